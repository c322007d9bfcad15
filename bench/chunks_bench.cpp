// Chunk throughput: decode() of 4 MiB chunks beside its two parts (SHA-256 alone, Zstandard
// alone) in the same run, and fetching a 256 MiB set of chunks from a loopback server into an
// empty cache.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "release/updater/formats/manifest.h"
#include "release/updater/net/http.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/chunks.h"
#include "tests/support/releases.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using sk::updater::Decoder;

// Size of one chunk, 4 MiB (4,194,304 bytes). The single-chunk benchmarks also report it as bytes
// processed, and the buffer, the expected decode size and the test release's chunk size all follow
// it, so change it only here. It must stay a multiple of 8 for the fill loop in BM_FetchChunkSet.
constexpr std::size_t kChunk = 4u << 20;

// Game-like content: runs of random bytes (textures, audio) between repetitive stretches
// (tables, padding, text); compresses to roughly half at level 3.
std::string gameData(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so timings and ratios of two runs can be
  // compared.
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n);
  const std::string words = "vertex normal shader texture quest dialogue skerriwind ";
  while (s.size() < n) {
    // Run lengths fall between 1024 and 9215 bytes.
    const std::size_t run = 1024 + gen() % 8192;
    if (gen() % 2) {
      for (std::size_t i = 0; i < run; ++i) s += static_cast<char>(gen());
    } else {
      // The index walks through the 55 characters of the word list, moved ahead by 0 to 2 at
      // random, so the stretch is repetitive without being an exact copy of itself.
      for (std::size_t i = 0; i < run; ++i) s += words[(i + gen() % 3) % words.size()];
    }
  }
  // The last run usually overshoots n; the excess is cut off here.
  s.resize(n);
  return s;
}

// The span borrows the string's memory, so the string must outlive it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Members are initialised in the order they are declared, and both the compressed form and the
// digest are computed from content, so content has to stay first.
struct Sample {
  std::string content = gameData(kChunk, 1);
  std::string compressed = sk::test::compress(content, 3);
  std::string digest = sk::updater::hash(content);
};
// Built on the first call and then shared, so hashing, decompression and decode() all work on the
// same chunk. The benchmarks call it before their timing loop, which keeps generation and
// compression out of the figures.
const Sample& sample() {
  static const Sample s;
  return s;
}

void BM_Sha256Alone(benchmark::State& state) {
  const auto& s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(sk::updater::hash(s.content));
  // Throughput counts uncompressed bytes here and in the two benchmarks below, so the three rates
  // can be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

void BM_ZstdAlone(benchmark::State& state) {
  const auto& s = sample();
  // One context and one output buffer serve all iterations, so their allocation is not timed.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::string out(kChunk, '\0');
  for (auto _ : state) {
    const std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), s.compressed.data(),
                                              s.compressed.size());
    // On failure zstd returns an error code in place of a length; comparing with the full chunk
    // size catches that as well as a short result.
    if (n != kChunk) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeDCtx(dctx);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

void BM_Decode(benchmark::State& state) {
  const auto& s = sample();
  Decoder decoder;
  for (auto _ : state) {
    auto out = sk::updater::decode(bytes(s.compressed), s.digest, static_cast<std::int64_t>(kChunk),
                                   static_cast<std::int64_t>(s.compressed.size()), decoder);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
  // Compressed size over raw size, so 0.5 means the chunk shrank to half.
  state.counters["ratio"] = static_cast<double>(s.compressed.size()) / kChunk;
}

// 64 chunks of 4 MiB. Random content, so the set is 256 MiB on the wire too.
void BM_FetchChunkSet(benchmark::State& state) {
  // The random suffix keeps runs that share the temporary folder apart.
  const fs::path base =
      fs::temp_directory_path() / ("sk-bench-chunks-" + std::to_string(std::random_device{}()));
  fs::remove_all(base);
  std::vector<sk::test::TestFile> files{{"Skerriwind.exe", "bench"}};
  for (int i = 0; i < 64; ++i) {
    // A different seed per file makes every file's content differ, so no two of them share a chunk
    // digest.
    std::mt19937_64 gen(100 + i);
    std::string data(kChunk, '\0');
    for (std::size_t k = 0; k < kChunk; k += 8) {
      const std::uint64_t v = gen();
      std::memcpy(data.data() + k, &v, 8);
    }
    files.push_back({"data/" + std::to_string(i) + ".bin", std::move(data)});
  }
  sk::test::ReleaseOptions options;
  options.chunkSize = kChunk;
  // Random bytes do not shrink at any level, so a low one just keeps the preparation short.
  options.level = 1;
  const auto release = sk::test::makeRelease(files, options);
  if (!sk::test::writeStore(base / "store", release)) {
    state.SkipWithError("cannot write the store");
    return;
  }
  sk::test::Server server(base / "store");
  sk::updater::Config config;
  config.Server = server.url();
  config.Root = sk::platform::fromPath(base / "root");
  config.Channel = "stable";
  config.PublicKey = sk::test::testKeys().publicBytes();
  config.Client = std::make_shared<sk::updater::HttpClient>(std::chrono::seconds(120));

  std::int64_t wire = 0, content = 0;
  for (auto _ : state) {
    // Removing the root empties the cache, so each iteration downloads everything again; the pause
    // keeps the deletion out of the measured time.
    state.PauseTiming();
    fs::remove_all(base / "root");
    state.ResumeTiming();
    Decoder decoder;
    // Progress starts from zero in each iteration, so adding its total to wire below counts no
    // download twice.
    sk::updater::Progress progress;
    for (const auto& file : release.manifest.Files) {
      for (const auto& chunk : file.Chunks) {
        auto out = sk::updater::fetchChunk(sk::Context(), chunk.SHA256, chunk.Size,
                                           chunk.CompressedSize, decoder, progress, nullptr, config);
        if (!out) {
          state.SkipWithError(out.error().message().c_str());
          break;
        }
        content += chunk.Size;
      }
    }
    wire += progress.DownloadedBytes;
  }
  // The main rate is based on downloaded bytes, while content_MBps uses the uncompressed chunk
  // sizes; with random content the two stay close.
  state.SetBytesProcessed(wire);
  state.counters["content_MBps"] =
      benchmark::Counter(static_cast<double>(content) / 1e6, benchmark::Counter::kIsRate);
  fs::remove_all(base);
}

// The HTTP client alone: 64 bodies of 4 MiB read and dropped, for comparison with the above.
void BM_HttpGetOnly(benchmark::State& state) {
  // The hook below captures this string by reference. It is declared before the server so that it
  // is destroyed after it.
  const std::string body = gameData(kChunk, 2);
  sk::test::Server server;
  server.setHook([&](const sk::test::HttpRequestRecord&, sk::test::Reply& reply) {
    reply = sk::test::Reply{};
    reply.Body = body;
  });
  sk::updater::HttpClient client(std::chrono::seconds(120));
  std::vector<std::uint8_t> buffer(128 * 1024);
  std::int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      // The hook ignores the request and always answers with the same body, so the path is
      // arbitrary.
      auto r = client.get(sk::Context(), server.url() + "/chunks/x");
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      // A read of 0 bytes marks the end of the body. With a 128 KiB buffer, a 4 MiB body takes at
      // least 32 reads.
      for (auto n = r->read(buffer); n && *n > 0; n = r->read(buffer)) total += *n;
    }
  }
  state.SetBytesProcessed(total);
}

}  // namespace

// Real time is used because much of the work is waiting for the loopback transfer, which this
// thread's CPU time would leave out. The iteration count is fixed since each pass moves 256 MiB.
BENCHMARK(BM_HttpGetOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchChunkSet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
