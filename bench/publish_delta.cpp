// Delta efficiency of the publisher: how many compressed bytes a second release stores (and so
// every player downloads) on a ~1 GB game-like folder, about half of it incompressible, after
// four changes: 1 byte inserted at the start of a 200 MiB file, 1 MiB overwritten in the middle
// of a 96 MiB file, 10 MiB appended to a 64 MiB text file, and a new 50 MiB file. Fixed 4 MiB
// chunks of the same data are measured beside it.
//
//   publish_delta [--level L] [--dir DIR]      (default level 3, DIR a fresh temporary folder)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <unistd.h>

#include "bench/bench_data.h"
#include "release/updater/formats/manifest.h"
#include "tools/publish/publish.h"

namespace {

namespace fs = std::filesystem;
using namespace sk;
using bench::randomBytes;
using bench::textBytes;
using bench::writeFile;

// Alternating blocks of incompressible and text-like bytes.
std::string mixedBytes(std::size_t n, std::mt19937_64& gen) {
  std::string s;
  s.reserve(n);
  for (bool random = true; s.size() < n; random = !random) {
    const std::size_t block = std::min<std::size_t>(512 << 10, n - s.size());
    s += random ? randomBytes(block, gen) : textBytes(block, gen);
  }
  return s;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fixed 4 MiB chunks of every file: digests seen, and the compressed bytes of the new ones.
std::int64_t fixedChunks(const fs::path& game, std::set<std::string>& seen, int level) {
  std::int64_t stored = 0;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    if (!e.is_regular_file()) continue;
    const std::string data = readFile(e.path());
    for (std::size_t i = 0; i < data.size(); i += 4 << 20) {
      const auto piece = std::string_view(data).substr(i, 4 << 20);
      if (seen.insert(updater::hash(piece)).second) stored += static_cast<std::int64_t>(publish::compressChunk(bytes(piece), level)->size());
    }
  }
  return stored;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int level = 3;
  fs::path dir = fs::temp_directory_path() / ("sk-publish-delta-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--level") level = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  }
  fs::remove_all(dir);
  const fs::path game = dir / "game", store = dir / "store";
  std::mt19937_64 gen(42);
  std::printf("generating the game folder in %s ...\n", game.c_str());
  writeFile(game / "Skerriwind.exe", mixedBytes(20 << 20, gen));
  writeFile(game / "paks" / "textures.pak", mixedBytes(200 << 20, gen));
  writeFile(game / "paks" / "audio.pak", randomBytes(96 << 20, gen));
  writeFile(game / "scripts" / "dialogue.txt", textBytes(64 << 20, gen));
  for (int i = 0; i < 8; ++i) writeFile(game / "paks" / ("level" + std::to_string(i) + ".pak"), mixedBytes(64 << 20, gen));
  for (int i = 0; i < 100; ++i) writeFile(game / "config" / ("table" + std::to_string(i) + ".txt"), textBytes(100 << 10, gen));

  std::array<std::uint8_t, 32> seed{};
  const auto key = publish::keyFromSeed(seed);
  publish::PublishOptions o;
  o.store = store;
  o.channel = "stable";
  o.version = "1";
  o.level = level;
  auto t = std::chrono::steady_clock::now();
  auto first = publish::publishFolder(game, key, o);
  if (!first) {
    std::fprintf(stderr, "publish: %s\n", first.error().message().c_str());
    return 1;
  }
  const double firstSeconds = seconds(t);
  std::printf("first release: %.1f MB in %lld chunks, %.1f MB stored, %.1f s (%.0f MB/s, level %d, 2 threads)\n",
              static_cast<double>(first->bytes) / 1e6, static_cast<long long>(first->chunks),
              static_cast<double>(first->newBytes) / 1e6, firstSeconds,
              static_cast<double>(first->bytes) / 1e6 / firstSeconds, level);

  std::set<std::string> fixedSeen;
  fixedChunks(game, fixedSeen, level);

  // The four changes.
  {
    std::string s = readFile(game / "paks" / "textures.pak");
    s.insert(s.begin(), '!');
    writeFile(game / "paks" / "textures.pak", s);
    s = readFile(game / "paks" / "audio.pak");
    const std::string patch = randomBytes(1 << 20, gen);
    s.replace(s.size() / 2, patch.size(), patch);
    writeFile(game / "paks" / "audio.pak", s);
    s = readFile(game / "scripts" / "dialogue.txt");
    s += textBytes(10 << 20, gen);
    writeFile(game / "scripts" / "dialogue.txt", s);
    writeFile(game / "paks" / "dlc.pak", mixedBytes(50 << 20, gen));
  }

  o.version = "2";
  t = std::chrono::steady_clock::now();
  auto second = publish::publishFolder(game, key, o);
  if (!second) {
    std::fprintf(stderr, "publish: %s\n", second.error().message().c_str());
    return 1;
  }
  const double secondSeconds = seconds(t);
  const std::int64_t fixed = fixedChunks(game, fixedSeen, level);
  std::printf("second release: %lld new chunks of %lld, %.1f MB raw, %.1f s\n",
              static_cast<long long>(second->newChunks), static_cast<long long>(second->chunks),
              static_cast<double>(second->newRawBytes) / 1e6, secondSeconds);
  std::printf("new compressed bytes: content-defined %.1f MB, fixed 4 MiB chunks %.1f MB (level %d)\n",
              static_cast<double>(second->newBytes) / 1e6, static_cast<double>(fixed) / 1e6, level);
  fs::remove_all(dir);
  return 0;
}
