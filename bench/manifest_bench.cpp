// Manifest verification and the publisher's stages: Verify of a 10,000-file manifest, and the
// throughput of chunking, hashing and compression (MB/s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "release/updater/formats/manifest.h"
#include "tools/publish/publish.h"

namespace {

using namespace sk;

// Fills whole 8-byte words only: with n = 20, bytes 16 to 19 would stay zero. The callers here
// pass multiples of 8.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// Text-like bytes: words from a small vocabulary, about 3:1 with Zstandard.
std::string textBytes(std::size_t n, unsigned seed) {
  // The modulo in the loop below must match the 20 entries of this table.
  static const char* words[] = {"sword", "shield", "quest", "dragon", "the", "of", "and", "village",
                                "npc_dialogue", "texture", "mesh", "0.125", "1.0", "true", "false",
                                "spawn", "<entity id=", "/>", "\n", "    "};
  std::mt19937 gen(seed);
  std::string s;
  // The longest word has 12 characters plus a space, so the overshoot past n fits in the extra 32
  // bytes and the string never reallocates.
  s.reserve(n + 32);
  while (s.size() < n) {
    s += words[gen() % 20];
    s += ' ';
  }
  s.resize(n);
  return s;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 10,000 files of state.range(0) chunks each.
void BM_Verify10000Files(benchmark::State& state) {
  updater::Manifest m{1, "1.0.0", "stable", 1, "Skerriwind.exe", {}};
  for (int i = 0; i < 10000; ++i) {
    updater::File f;
    // Spreads the files over 50 directories; i = 123 gives data/dir23/file123.pak. File 0 takes
    // the executable name given in the manifest above.
    f.Path = i == 0 ? "Skerriwind.exe" : "data/dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".pak";
    for (int c = 0; c < state.range(0); ++c) {
      // With at most 3 chunks per file, i * 3 + c is unique: file 2 gets 6, 7 and 8, file 3 starts
      // at 9. A larger argument would make neighbouring files share digests.
      f.Chunks.push_back({updater::hash(std::to_string(i * 3 + c)), 1 << 20, 700000});
      f.Size += 1 << 20;
    }
    f.SHA256 = updater::hash(f.Path);
    m.Files.push_back(std::move(f));
  }
  // The loop does not produce path order: dir1/file1 comes before dir0/file50, and the
  // executable's capital S sorts ahead of "data".
  std::sort(m.Files.begin(), m.Files.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
  std::array<std::uint8_t, 32> seed{};
  const auto key = publish::keyFromSeed(seed);
  const std::string payload = publish::encodeManifest(m);
  // The signature covers the exact payload bytes placed in the envelope. Encoding and signing
  // happen once, before the loop, so only Verify is timed.
  const std::string envelope = publish::encodeEnvelope(payload, publish::sign(payload, key));
  const auto pk = key.publicKey();
  for (auto _ : state) {
    auto r = updater::Verify(envelope, pk);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["envelope_MB"] = static_cast<double>(envelope.size()) / 1e6;
}
BENCHMARK(BM_Verify10000Files)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);  // chunks per file

void BM_Chunking(benchmark::State& state) {
  const std::string data = randomBytes(256 << 20, 1);
  for (auto _ : state) {
    auto rest = bytes(data);
    std::size_t n = 0;
    while (!rest.empty()) {
      // cutPoint gives the length of the next chunk, and the rest is cut again until nothing is
      // left. The loop ends only if each cut is at least one byte long.
      rest = rest.subspan(publish::cutPoint(rest));
      ++n;
    }
    // Mean chunk size of one pass: 256 chunks from the 256 MiB would give 1024 KiB.
    state.counters["avg_chunk_KiB"] = static_cast<double>(data.size()) / static_cast<double>(n) / 1024;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Chunking)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  const std::string data = randomBytes(256 << 20, 2);
  for (auto _ : state) benchmark::DoNotOptimize(updater::hash(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

// One thread compressing 1 MiB chunks of half random, half text-like data at a level.
void BM_Compress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  // The halves are joined, not interleaved, so of the 16 chunks the first 8 are purely random and
  // the last 8 purely text.
  const std::string data = randomBytes(8 << 20, 3) + textBytes(8 << 20, 4);
  std::int64_t out = 0;
  for (auto _ : state) {
    // Reset for each pass, so the ratio compares one pass of output with one pass of input.
    out = 0;
    for (std::size_t i = 0; i < data.size(); i += 1 << 20) {
      auto c = publish::compressChunk(bytes(std::string_view(data).substr(i, 1 << 20)), level);
      out += static_cast<std::int64_t>(c->size());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // Raw size over compressed size, so higher means better compression.
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(out);
}
// A single pass is enough to time, as level 19 is far slower than level 3.
BENCHMARK(BM_Compress)->Arg(3)->Arg(19)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
