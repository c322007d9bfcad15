// Disk space: the reclaim after an update with 100,000 cache entries of which half no kept
// release names, and the space forecast for a 10,000-file release.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "release/updater/formats/manifest.h"
#include "release/updater/platform/platform.h"
#include "release/updater/state.h"
#include "release/updater/config.h"
#include "release/updater/store/reclaim.h"
#include "release/updater/transaction/forecast.h"
#include "tests/support/releases.h"

namespace {

using namespace sk;
namespace fs = std::filesystem;

std::string digest(int n) { return updater::hash(std::to_string(n)); }

// 10,000 files of three chunks each, with the chunk digests firstChunk, firstChunk + 1, ...
updater::Manifest bigManifest(const std::string& version, int firstChunk) {
  updater::Manifest m{1, version, "stable", 1, "Skerriwind.exe", {}};
  for (int i = 0; i < 10000; ++i) {
    updater::File f;
    f.Path = i == 0 ? "Skerriwind.exe"
                    : "data/dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".pak";
    for (int c = 0; c < 3; ++c) {
      f.Chunks.push_back({digest(firstChunk + i * 3 + c), 1 << 20, 700000});
      f.Size += 1 << 20;
    }
    f.SHA256 = updater::hash(f.Path);
    m.Files.push_back(std::move(f));
  }
  std::sort(m.Files.begin(), m.Files.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
  return m;
}

void touch(const fs::path& path) { std::ofstream(path, std::ios::binary); }

fs::path benchRoot(const char* name) {
  const fs::path root = fs::temp_directory_path() / (std::string("sk-bench-") + name);
  fs::remove_all(root);
  fs::create_directories(root / "cache");
  fs::create_directories(root / "manifests");
  fs::create_directories(root / "versions");
  return root;
}

// Current and previous releases name 50,000 distinct chunks (30,000 each, 10,000 shared); the
// cache also holds 50,000 chunks that neither names, which the reclaim removes. Cache entries
// are empty files: the figure is the cost of listing, matching and unlinking, not of freeing
// the data blocks of large files.
void BM_Reclaim100000CacheEntries(benchmark::State& state) {
  const fs::path root = benchRoot("reclaim");
  updater::Config config;
  config.Root = platform::fromPath(root);
  config.PublicKey = test::testKeys().publicBytes();
  updater::State installed;
  installed.Directory = "release-2";
  installed.PreviousDirectory = "release-1";
  std::ofstream(root / "manifests" / "release-1.json") << test::signManifest(bigManifest("1.0.0", 0));
  std::ofstream(root / "manifests" / "release-2.json")
      << test::signManifest(bigManifest("1.1.0", 20000));
  for (const char* dir : {"release-1", "release-2"}) fs::create_directories(root / "versions" / dir);
  for (int n = 0; n < 50000; ++n) touch(root / "cache" / digest(n));
  for (auto _ : state) {
    state.PauseTiming();
    for (int n = 50000; n < 100000; ++n) touch(root / "cache" / digest(n));
    state.ResumeTiming();
    const updater::Layout layout(root);
    updater::internal::reclaim(layout,
                               updater::internal::keepInstalled(layout, config.PublicKey, installed));
  }
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "cache")) ++left;
  if (left != 50000) state.SkipWithError("the reclaim did not leave exactly the kept chunks");
  fs::remove_all(root);
}
BENCHMARK(BM_Reclaim100000CacheEntries)->Iterations(3)->Unit(benchmark::kMillisecond);

// The forecast of a 10,000-file release (30,000 chunks) of which half the chunks are cached,
// and the free space of the volume; no request. "cached" is the number of cache entries:
// 15,000 (only this release's), or 60,000 (with the chunks of the two versions installed).
void BM_Forecast10000Files(benchmark::State& state) {
  const fs::path root = benchRoot("forecast");
  const updater::Manifest m = bigManifest("1.0.0", 0);
  for (int n = 0; n < state.range(0); ++n) {
    const int chunk = n < 15000 ? n : 100000 + n;
    touch(root / "cache" / digest(chunk));
    fs::resize_file(root / "cache" / digest(chunk), 700000);  // sparse: a hit, without the bytes
  }
  // Before an install the cache is listed once by the reclaim that runs anyway, which hands
  // the listing on; state.range(1) says whether the listing is timed here too.
  const auto listing = updater::internal::listDirectory(root / "cache");
  const std::uint64_t needed = updater::internal::spaceNeeded(updater::Layout(root), m, 3 << 20, listing);
  for (auto _ : state) {
    if (state.range(1)) {
      auto room = updater::internal::checkSpace(
          updater::Layout(root), m, 3 << 20, updater::internal::listDirectory(root / "cache"));
      benchmark::DoNotOptimize(room);
    } else {
      auto room = updater::internal::checkSpace(updater::Layout(root), m, 3 << 20, listing);
      benchmark::DoNotOptimize(room);
    }
  }
  state.counters["needed_GB"] = static_cast<double>(needed) / 1e9;
  fs::remove_all(root);
}
BENCHMARK(BM_Forecast10000Files)
    ->ArgNames({"cached", "listed"})
    ->ArgsProduct({{15000, 60000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
