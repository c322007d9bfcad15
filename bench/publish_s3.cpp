// Publishing to S3 beside publishing to a folder, in one run on the same ~1 GiB game: MB/s of
// each and their ratio, the S3 publish with 1, 4, 8 and 16 uploads in flight, and a re-publish
// after four files changed: the bytes uploaded against the folder form's new bytes.
//
// The S3 server is s3rver on loopback (installed by scripts/bootstrap), without the tests'
// signature-checking proxy, so the figures are the publisher's and the server's own.
//
//   publish_s3 [--level L] [--dir DIR]      (default level 3, DIR a fresh temporary folder)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_data.h"
#include "tools/publish/publish.h"
#include "tools/publish/s3.h"

namespace {

namespace fs = std::filesystem;
using namespace sk;
using bench::randomBytes;
using bench::textBytes;
using bench::writeFile;

class S3rver {
 public:
  explicit S3rver(const fs::path& data) {
    const char* deps = std::getenv("SKERRIWIND_DEPS");
    const fs::path cache = deps != nullptr && *deps != '\0' ? fs::path(deps) : fs::path(std::getenv("HOME")) / ".cache/skerriwind-deps";
    const std::string script = (cache / "s3rver/node_modules/s3rver/bin/s3rver.js").string();
    fs::create_directories(data);
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("node", "node", script.c_str(), "-d", data.c_str(), "-a", "127.0.0.1", "-p", "0", "-s",
               "--configure-bucket", "bench", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // "S3rver listening on 127.0.0.1:PORT" is printed even when silent.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.find("listening on") != std::string::npos) break;
      line.clear();
    }
    fd_ = out[0];
    port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
    if (port_ <= 0) {
      std::fprintf(stderr, "s3rver did not start (%s); run scripts/bootstrap\n", script.c_str());
      std::exit(1);
    }
  }
  ~S3rver() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int level = 3;
  fs::path dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--level") == 0) level = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  const bool ownDir = dir.empty();
  if (ownDir) dir = fs::temp_directory_path() / ("sk-publish-s3-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path game = dir / "game";

  // 1 GiB: eight 128 MiB files, half incompressible, half text.
  std::mt19937_64 gen(42);
  writeFile(game / "Skerriwind.exe", randomBytes(1 << 20, gen));
  for (int i = 0; i < 8; ++i) {
    const std::size_t size = (128u << 20) - (i == 0 ? (1u << 20) : 0u);
    writeFile(game / "data" / ("pak" + std::to_string(i) + ".bin"), i % 2 == 0 ? randomBytes(size, gen) : textBytes(size, gen));
  }
  std::int64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    if (e.is_regular_file()) total += static_cast<std::int64_t>(e.file_size());
  }
  const double mb = static_cast<double>(total) / 1e6;
  std::printf("game: %.1f MB in 9 files, Zstandard level %d, %u cores\n", mb, level, std::thread::hardware_concurrency());

  S3rver server(dir / "s3");
  const auto key = publish::generateKey();
  publish::PublishOptions options;
  options.channel = "stable";
  options.level = level;

  auto settingsFor = [&](const std::string& prefix, int transfers) {
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    auto s = publish::s3Settings("s3://bench/" + prefix, [&](const char* name) -> const char* {
      if (std::strcmp(name, "AWS_ACCESS_KEY_ID") == 0 || std::strcmp(name, "AWS_SECRET_ACCESS_KEY") == 0) return "S3RVER";
      if (std::strcmp(name, "AWS_ENDPOINT_URL") == 0) return endpoint.c_str();
      return nullptr;
    });
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      std::exit(1);
    }
    s->transfers = transfers;
    return *s;
  };

  // Folder, then S3 with 8 in flight (the publisher's number), each timed as a whole publish.
  options.version = "1";
  options.store = dir / "folder";
  auto t0 = std::chrono::steady_clock::now();
  auto folder = publish::publishFolder(game, key, options);
  const double folderSeconds = seconds(std::chrono::steady_clock::now() - t0);
  if (!folder) {
    std::fprintf(stderr, "folder publish: %s\n", folder.error().message().c_str());
    return 1;
  }
  std::printf("folder publish:      %6.2f s  %7.1f MB/s  (%lld chunks, %.1f MB stored)\n", folderSeconds,
              mb / folderSeconds, static_cast<long long>(folder->chunks), static_cast<double>(folder->newBytes) / 1e6);

  double s3Seconds8 = 0;
  std::int64_t uploaded8 = 0;
  for (const int transfers : {8, 1, 4, 16}) {
    auto store = publish::s3Store(settingsFor("t" + std::to_string(transfers), transfers));
    t0 = std::chrono::steady_clock::now();
    auto s3 = publish::publishRelease(game, key, options, *store);
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    if (!s3) {
      std::fprintf(stderr, "S3 publish: %s\n", s3.error().message().c_str());
      return 1;
    }
    std::printf("S3 publish, %2d in flight: %6.2f s  %7.1f MB/s  ratio to folder %.2f  (uploaded %lld bytes)\n",
                transfers, s, mb / s, folderSeconds / s, static_cast<long long>(store->stats().uploadedChunkBytes));
    if (transfers == 8) {
      s3Seconds8 = s;
      uploaded8 = store->stats().uploadedChunkBytes;
    }
  }
  std::printf("first publish: folder %.1f MB/s, S3 %.1f MB/s, S3/folder throughput %.2f; S3 chunk bytes %lld = folder new bytes %lld: %s\n",
              mb / folderSeconds, mb / s3Seconds8, folderSeconds / s3Seconds8, static_cast<long long>(uploaded8),
              static_cast<long long>(folder->newBytes), uploaded8 == folder->newBytes ? "equal" : "DIFFERENT");

  // Four changed files: 1 byte inserted at the start, 1 MiB overwritten in the middle, 10 MiB
  // appended, one new 50 MiB file.
  {
    auto edit = [&](const fs::path& p, auto&& change) {
      std::ifstream in(p, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(in)), {});
      change(s);
      writeFile(p, s);
    };
    edit(game / "data/pak0.bin", [](std::string& s) { s.insert(s.begin(), 'x'); });
    edit(game / "data/pak2.bin", [&](std::string& s) { s.replace(s.size() / 2, 1 << 20, randomBytes(1 << 20, gen)); });
    edit(game / "data/pak3.bin", [&](std::string& s) { s += textBytes(10 << 20, gen); });
    writeFile(game / "data/new.bin", randomBytes(50 << 20, gen));
  }
  options.version = "2";
  t0 = std::chrono::steady_clock::now();
  auto folder2 = publish::publishFolder(game, key, options);
  const double folder2Seconds = seconds(std::chrono::steady_clock::now() - t0);
  auto store = publish::s3Store(settingsFor("t8", 8));
  t0 = std::chrono::steady_clock::now();
  auto s32 = publish::publishRelease(game, key, options, *store);
  const double s32Seconds = seconds(std::chrono::steady_clock::now() - t0);
  if (!folder2 || !s32) {
    std::fprintf(stderr, "re-publish failed: %s\n", (!folder2 ? folder2.error() : s32.error()).message().c_str());
    return 1;
  }
  const auto up = store->stats().uploadedChunkBytes.load();
  std::printf("re-publish, four files changed: folder %.2f s, %lld new chunks, %lld new bytes; S3 %.2f s, %lld chunks uploaded, "
              "%lld bytes uploaded (+%lld latest.json), %lld bytes skipped: %s\n",
              folder2Seconds, static_cast<long long>(folder2->newChunks), static_cast<long long>(folder2->newBytes), s32Seconds,
              static_cast<long long>(store->stats().uploadedChunks.load()), static_cast<long long>(up),
              static_cast<long long>(store->stats().uploadedBytes - up), static_cast<long long>(s32->reusedBytes),
              up == folder2->newBytes ? "equal" : "DIFFERENT");
  if (ownDir) fs::remove_all(dir);
  return 0;
}
