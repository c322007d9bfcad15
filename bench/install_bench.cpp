// Install throughput: the real launcher installing a release of 256 MiB or 1 GiB with every chunk
// new, from a loopback server, measured as its own process (wall time, CPU seconds, peak
// memory); beside it, in the same run, the single-core limit of the design on the same chunks
// (Zstandard decoding, SHA-256 twice, writing the bytes), and the no-op update (the release
// installed and intact, every file read back through SHA-256) against SHA-256 alone. The
// install also runs from a server that waits 50 ms before each answer, and a repair finds
// every chunk in the cache.
//
// Each launcher case reports the CPU seconds (user + system) its process spent per GB installed
// and its wall MB/s; a summary of the cold, 50 ms and no-op cases follows the table, beside the
// single-core limit. SK_BENCH_LAUNCHER names another launcher executable to measure with the
// same corpus and server (an earlier build, for a side-by-side run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "release/updater/formats/manifest.h"
#include "release/updater/formats/sha256.h"
#include "release/updater/install.h"
#include "release/updater/net/http.h"
#include "release/updater/platform/platform.h"
#include "tests/support/server.h"
#include "tools/publish/publish.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace sk;

// Game-like content: runs of random bytes (textures, audio) between repetitive stretches
// (tables, text); compresses to a little over half at level 3.
void gameData(std::string& s, std::size_t n, std::mt19937_64& gen) {
  s.clear();
  s.reserve(n);
  static const std::string words = "vertex normal shader texture quest dialogue skerriwind ";
  while (s.size() < n) {
    const std::size_t run = 1024 + gen() % 8192;
    if (gen() % 2) {
      for (std::size_t i = 0; i < run; i += 8) {
        const std::uint64_t v = gen();
        s.append(reinterpret_cast<const char*>(&v), 8);
      }
    } else {
      for (std::size_t i = 0; i < run; ++i) s += words[(i + gen() % 3) % words.size()];
    }
  }
  s.resize(n);
}

publish::SecretKey benchKey() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(42);
  return publish::keyFromSeed(seed);
}

// A published store of `mib` MiB of game files in 64 MiB files, made once per size.
struct Store {
  fs::path dir;
  updater::Manifest manifest;
  std::int64_t contentBytes = 0;
  std::int64_t compressedBytes = 0;
};

const Store& store(int mib) {
  static std::map<int, Store> made;
  if (auto it = made.find(mib); it != made.end()) return it->second;
  Store s;
  const fs::path base = fs::temp_directory_path() / ("sk-bench-install-" + std::to_string(::getpid()));
  s.dir = base / ("store-" + std::to_string(mib));
  const fs::path game = base / "game";
  fs::remove_all(game);
  fs::create_directories(game / "data");
  std::ofstream(game / "Skerriwind.exe", std::ios::binary) << "bench game";
  std::mt19937_64 gen(static_cast<std::uint64_t>(mib));
  std::string data;
  for (int i = 0; i < mib / 64; ++i) {
    gameData(data, std::size_t{64} << 20, gen);
    std::ofstream(game / "data" / ("pack" + std::to_string(i) + ".bin"), std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  publish::PublishOptions o;
  o.store = s.dir;
  o.channel = "stable";
  o.version = "1.0.0";
  o.level = 3;
  auto published = publish::publishFolder(game, benchKey(), o);
  fs::remove_all(game);
  if (!published) {
    std::fprintf(stderr, "publish: %s\n", published.error().message().c_str());
    std::exit(1);
  }
  s.manifest = published->manifest;
  s.contentBytes = published->bytes;
  s.compressedBytes = published->newBytes;
  return made.emplace(mib, std::move(s)).first->second;
}

fs::path rootDir() {
  return fs::temp_directory_path() / ("sk-bench-install-" + std::to_string(::getpid())) / "root";
}

struct ChildUsage {
  int status = -1;
  double cpuSeconds = 0;
  double peakMiB = 0;
};

// The launcher measured: this build's, or the one SK_BENCH_LAUNCHER names.
std::string launcherExe() {
  const char* other = std::getenv("SK_BENCH_LAUNCHER");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(SK_LAUNCHER_EXE);
}

// The figures of one case for the summary printed after the table.
struct Figures {
  double cpuPerGB = 0;  // CPU seconds (user + system) per GB of content
  double wallMBps = 0;  // MB of content per second of wall time
};
std::map<std::string, Figures>& summary() {
  static std::map<std::string, Figures> figures;
  return figures;
}

// Sets the per-GB counters of a launcher case and records it for the summary.
void report(benchmark::State& state, const std::string& name, std::int64_t contentBytes,
            double cpuSeconds, double wallSeconds) {
  const double iterations = static_cast<double>(state.iterations());
  const double gb = static_cast<double>(contentBytes) / 1e9 * iterations;
  Figures f{cpuSeconds / gb, gb * 1e3 / wallSeconds};
  state.counters["cpu_s_per_GB"] = f.cpuPerGB;
  summary()[name] = f;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

ChildUsage runLauncher(const std::vector<std::string>& args) {
  std::vector<std::string> store{launcherExe()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ChildUsage u;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return u;
  // ru_maxrss would also count this process's memory from before the exec: read the child's
  // own high-water mark while it runs instead.
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  struct rusage ru {};
  for (;;) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) {
        u.peakMiB = std::max(u.peakMiB, std::strtod(line.c_str() + 6, nullptr) / 1024.0);
      }
    }
    if (::wait4(pid, &u.status, WNOHANG, &ru) == pid) break;
    ::usleep(5000);
  }
  u.cpuSeconds = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  return u;
}

// The launcher process installing the release into an empty root (chunk cache empty too), with
// `delay` before each answer (a distant server) and, with `perMille` above 0, that share of the
// chunk requests (every n-th) answered with a body cut halfway, as a flaky link would; a retry
// resumes each.
void install(benchmark::State& state, std::chrono::milliseconds delay, std::int64_t perMille) {
  const Store& s = store(static_cast<int>(state.range(0)));
  test::Server server(s.dir);
  auto chunkRequests = std::make_shared<std::atomic<std::int64_t>>(0);
  server.setHook(
      [delay, perMille, chunkRequests](const test::HttpRequestRecord& request, test::Reply& reply) {
        reply.Delay = delay;
        if (perMille > 0 && request.Target.starts_with("/chunks/") &&
            (++*chunkRequests % (1000 / perMille)) == 0) {
          reply.DropAfter = reply.Body.size() / 2;
        }
      });
  const std::vector<std::string> args{"-install-dir", platform::fromPath(rootDir()), "-action",
                                      "install", "-channel", "stable", "-allow-loopback-test",
                                      "-server", server.url(), "-public-key",
                                      benchKey().publicHex(), "-json"};
  double cpu = 0, peak = 0, wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(rootDir());
    ::sync();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const ChildUsage u = runLauncher(args);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (u.status != 0) {
      state.SkipWithError("the launcher failed");
      return;
    }
    cpu += u.cpuSeconds;
    peak = std::max(peak, u.peakMiB);
  }
  if (perMille == 0) {
    report(state,
           "cold install " + std::to_string(state.range(0)) + " MiB, " +
               std::to_string(delay.count()) + " ms per answer",
           s.contentBytes, cpu, wall);
  }
  state.SetBytesProcessed(state.iterations() * s.contentBytes);
  state.counters["content_MB"] = static_cast<double>(s.contentBytes) / 1e6;
  state.counters["wire_MB"] = static_cast<double>(s.compressedBytes) / 1e6;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_MiB"] = peak;
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(s.contentBytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["connections"] =
      static_cast<double>(server.connectionCount()) / static_cast<double>(state.iterations());
  if (perMille > 0) {
    state.counters["cut_answers"] = static_cast<double>(*chunkRequests / (1000 / perMille)) /
                                    static_cast<double>(state.iterations());
  }
}

// Arguments: MiB, then the wait before each answer in milliseconds.
void BM_Install(benchmark::State& state) {
  install(state, std::chrono::milliseconds(state.range(1)), 0);
}

// Arguments: MiB, the wait before each answer in milliseconds, and the cut answers per
// thousand chunk requests; compare with the same case at 0.
void BM_InstallWithFaults(benchmark::State& state) {
  install(state, std::chrono::milliseconds(state.range(1)), state.range(2));
}

// Repair of an installed release with every chunk in the cache: no download, every chunk read
// from the cache, decoded, checked and written again.
void BM_RepairFromCache(benchmark::State& state) {
  const Store& s = store(static_cast<int>(state.range(0)));
  test::Server server(s.dir);
  std::vector<std::string> args{"-install-dir", platform::fromPath(rootDir()), "-action",
                                "install", "-channel", "stable", "-allow-loopback-test",
                                "-server", server.url(), "-public-key",
                                benchKey().publicHex(), "-json"};
  fs::remove_all(rootDir());
  if (runLauncher(args).status != 0) {
    state.SkipWithError("the install failed");
    return;
  }
  args[3] = "repair";
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
    const ChildUsage u = runLauncher(args);
    if (u.status != 0) {
      state.SkipWithError("the repair failed");
      return;
    }
    cpu += u.cpuSeconds;
    peak = std::max(peak, u.peakMiB);
  }
  state.SetBytesProcessed(state.iterations() * s.contentBytes);
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_MiB"] = peak;
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(s.contentBytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(rootDir());
}

// The single-core limit of the same work: every chunk of the store decoded, hashed twice (the
// chunk check and the file's running digest) and written to a file flushed at the end, with
// the compressed chunks already in memory.
void BM_DesignLimit(benchmark::State& state) {
  const Store& s = store(static_cast<int>(state.range(0)));
  std::vector<std::pair<std::string, std::int64_t>> chunks;  // compressed bytes, size
  for (const auto& f : s.manifest.Files) {
    for (const auto& c : f.Chunks) {
      std::ifstream in(s.dir / "chunks" / c.SHA256, std::ios::binary);
      chunks.emplace_back(std::string(std::istreambuf_iterator<char>(in), {}), c.Size);
    }
  }
  const fs::path out = rootDir().parent_path() / "limit.bin";
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<std::uint8_t> buffer(std::size_t{4} << 20);
  std::int64_t content = 0;
  struct rusage startUsage {}, endUsage {};
  ::getrusage(RUSAGE_THREAD, &startUsage);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    updater::Sha256 file;
    for (const auto& [compressed, size] : chunks) {
      const std::size_t n = ZSTD_decompressDCtx(dctx, buffer.data(), buffer.size(),
                                                compressed.data(), compressed.size());
      if (ZSTD_isError(n) || static_cast<std::int64_t>(n) != size) {
        state.SkipWithError("decode failed");
        break;
      }
      const std::span<const std::uint8_t> bytes(buffer.data(), n);
      benchmark::DoNotOptimize(updater::hash(bytes));
      file.update(bytes);
      if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write");
      content += size;
    }
    benchmark::DoNotOptimize(file.hexDigest());
    ::fdatasync(fd);
    ::close(fd);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::getrusage(RUSAGE_THREAD, &endUsage);
  ZSTD_freeDCtx(dctx);
  fs::remove(out);
  state.SetBytesProcessed(content);
  const double cpu = seconds(endUsage.ru_utime) - seconds(startUsage.ru_utime) +
                     seconds(endUsage.ru_stime) - seconds(startUsage.ru_stime);
  const double gb = static_cast<double>(content) / 1e9;
  state.counters["cpu_s_per_GB"] = cpu / gb;
  summary()["single-core limit (one thread, chunks in memory)"] = Figures{cpu / gb, gb * 1e3 / wall};
}

// The launcher's update with the release installed and intact: verifyInstalled reads every
// file, nothing is downloaded or written.
void BM_NoopUpdate(benchmark::State& state) {
  const Store& s = store(static_cast<int>(state.range(0)));
  test::Server server(s.dir);
  std::vector<std::string> args{"-install-dir", platform::fromPath(rootDir()), "-action",
                                "install", "-channel", "stable", "-allow-loopback-test",
                                "-server", server.url(), "-public-key",
                                benchKey().publicHex(), "-json"};
  fs::remove_all(rootDir());
  if (runLauncher(args).status != 0) {
    state.SkipWithError("the install failed");
    return;
  }
  const auto versions = [] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(rootDir() / "versions")) found.push_back(e.path());
    return found;
  };
  const auto installed = versions();
  args[3] = "update";
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const ChildUsage u = runLauncher(args);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (u.status != 0 || versions() != installed) {
      state.SkipWithError("the no-op update rebuilt or failed");
      return;
    }
    cpu += u.cpuSeconds;
  }
  state.SetBytesProcessed(state.iterations() * s.contentBytes);
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(s.contentBytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  report(state, "no-op update " + std::to_string(state.range(0)) + " MiB", s.contentBytes, cpu, wall);
  fs::remove_all(rootDir());
}

// SHA-256 alone over 64 MiB in memory.
void BM_Sha256Alone(benchmark::State& state) {
  std::mt19937_64 gen(7);
  std::string data;
  gameData(data, std::size_t{64} << 20, gen);
  for (auto _ : state) benchmark::DoNotOptimize(updater::hash(data));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

}  // namespace

BENCHMARK(BM_DesignLimit)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Install)
    ->Args({256, 0})
    ->Args({1024, 0})
    ->Args({1024, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_InstallWithFaults)
    ->Args({256, 100, 0})
    ->Args({256, 100, 20})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_RepairFromCache)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoopUpdate)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!summary().empty()) {
    std::printf("\nlauncher: %s\n%-52s %14s %10s\n", launcherExe().c_str(), "case",
                "CPU-s per GB", "wall MB/s");
    for (const auto& [name, f] : summary()) {
      std::printf("%-52s %14.2f %10.1f\n", name.c_str(), f.cpuPerGB, f.wallMBps);
    }
  }
  std::error_code ec;
  fs::remove_all(rootDir().parent_path(), ec);
  return 0;
}
