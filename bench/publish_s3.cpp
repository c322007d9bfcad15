// Publishing to S3 beside publishing to a folder, in one run on the same ~1 GiB game: MB/s of
// each and their ratio, the S3 publish with 1, 4, 8 and 16 uploads in flight, and a re-publish
// after four files changed: the bytes uploaded against the folder form's new bytes.
//
// The S3 store is a single-node Ceph RADOS Gateway on loopback (tests/publish/rgw/rgw.py, the
// tests' own, BlueStore on a sparse file), started in DIR/rgw for this run and ended after it:
// a real object store that checks every signature.
//
//   publish_s3 [--level L] [--dir DIR]      (default level 3, DIR a fresh temporary folder)
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_data.h"
#include "release/updater/formats/manifest.h"
#include "tools/publish/publish.h"
#include "tools/publish/s3.h"

namespace {

namespace fs = std::filesystem;
using namespace sk;
using bench::randomBytes;
using bench::textBytes;
using bench::writeFile;

// Ties the cluster's lifetime to a scope: the constructor returns only with the cluster running
// and the bucket made, and otherwise ends the process. The accessors read what the start script
// wrote to rgw.env, so they work only after that file has been parsed.
class Rgw {
 public:
  explicit Rgw(const fs::path& dir) : dir_(dir) {
    // The single quotes keep a path with spaces as one shell argument.
    const std::string start = "/usr/bin/python3 '" + std::string(SK_RGW_SCRIPT) + "' start '" + dir_.string() + "'";
    if (std::system(start.c_str()) != 0) {
      std::fprintf(stderr, "the RGW cluster did not start (see above)\n");
      std::exit(1);
    }
    std::ifstream in(dir_ / "rgw.env");
    for (std::string line; std::getline(in, line);) {
      // Splits at the first '=' only, so a value that itself contains '=' stays whole: "a=b=c"
      // gives key "a" and value "b=c". Lines without '=' are ignored.
      if (const auto eq = line.find('='); eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The bucket, made by its owner with a signed PUT.
    CURL* e = curl_easy_init();
    // libcurl keeps a pointer to this list and does not copy it, so the list may be freed only
    // after the transfer.
    curl_slist* headers = curl_slist_append(nullptr, ("x-amz-content-sha256: " + updater::hash("")).c_str());
    const std::string url = endpoint() + "/bench";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // libcurl signs the request itself, for region us-east-1 and service s3, taking the user name
    // as the access key and the password as the secret key. It copies string options, so the
    // temporaries behind c_str() may die at the end of each statement.
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(e, CURLOPT_USERNAME, accessKey().c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, secretKey().c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // Stays 0 when the transfer itself fails, so a connection error and a refusal by the server
    // both end in the check below, the first printed as HTTP 0.
    long status = 0;
    if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(e);
    curl_slist_free_all(headers);
    if (status != 200) {
      std::fprintf(stderr, "creating the bucket failed (HTTP %ld)\n", status);
      // Needed here because std::exit does not unwind the stack, and an object whose constructor
      // has not finished gets no destructor call; the cluster would go on running.
      stop();
      std::exit(1);
    }
  }
  ~Rgw() { stop(); }
  void stop() {
    const std::string command = "/usr/bin/python3 '" + std::string(SK_RGW_SCRIPT) + "' stop '" + dir_.string() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "stopping the RGW cluster failed\n");
  }
  // These three throw std::out_of_range if rgw.env lacked the key.
  std::string endpoint() const { return values_.at("endpoint"); }
  std::string accessKey() const { return values_.at("access_key"); }
  std::string secretKey() const { return values_.at("secret_key"); }

 private:
  fs::path dir_;
  std::map<std::string, std::string> values_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each result as soon as it is measured, even when the output goes to a
  // file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int level = 3;
  fs::path dir;
  // Arguments are read in pairs of flag and value; an unknown pair is skipped, and so is a last
  // flag without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--level") == 0) level = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  // Recorded before dir is filled in, since only a folder chosen here is deleted at the end.
  const bool ownDir = dir.empty();
  if (ownDir) dir = fs::temp_directory_path() / ("sk-publish-s3-" + std::to_string(::getpid()));
  // Empties a folder given with --dir too: chunks left by an earlier run would be reused and make
  // the first publish look faster.
  fs::remove_all(dir);
  const fs::path game = dir / "game";

  // 1 GiB: eight 128 MiB files, half incompressible, half text.
  std::mt19937_64 gen(42);
  writeFile(game / "Skerriwind.exe", randomBytes(1 << 20, gen));
  for (int i = 0; i < 8; ++i) {
    // The first pak gives up the 1 MiB that the executable takes: 1 + 127 + 7 * 128 = 1024 MiB.
    const std::size_t size = (128u << 20) - (i == 0 ? (1u << 20) : 0u);
    writeFile(game / "data" / ("pak" + std::to_string(i) + ".bin"), i % 2 == 0 ? randomBytes(size, gen) : textBytes(size, gen));
  }
  std::int64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    if (e.is_regular_file()) total += static_cast<std::int64_t>(e.file_size());
  }
  const double mb = static_cast<double>(total) / 1e6;
  std::printf("game: %.1f MB in 9 files, Zstandard level %d, %u cores\n", mb, level, std::thread::hardware_concurrency());

  const auto rgwStarted = std::chrono::steady_clock::now();
  Rgw server(dir / "rgw");
  std::printf("RGW cluster started in %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - rgwStarted).count());
  const auto key = publish::generateKey();
  publish::PublishOptions options;
  options.channel = "stable";
  options.level = level;

  // Builds the settings for one prefix of the bucket. The lambda stands in for the environment, so
  // the caller's own AWS variables play no part; the local strings keep the returned pointers
  // valid during the call.
  auto settingsFor = [&](const std::string& prefix, int transfers) {
    const std::string endpoint = server.endpoint(), access = server.accessKey(), secret = server.secretKey();
    auto s = publish::s3Settings("s3://bench/" + prefix, [&](const char* name) -> const char* {
      if (std::strcmp(name, "AWS_ACCESS_KEY_ID") == 0) return access.c_str();
      if (std::strcmp(name, "AWS_SECRET_ACCESS_KEY") == 0) return secret.c_str();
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
  // A prefix for each count means every publish starts with no chunks stored and uploads them all.
  for (const int transfers : {8, 1, 4, 16}) {
    auto store = publish::s3Store(settingsFor("t" + std::to_string(transfers), transfers));
    t0 = std::chrono::steady_clock::now();
    auto s3 = publish::publishRelease(game, key, options, *store);
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    if (!s3) {
      std::fprintf(stderr, "S3 publish: %s\n", s3.error().message().c_str());
      return 1;
    }
    // Both publishes handle the same data, so the ratio of times is the ratio of throughputs: 4 s
    // for the folder and 8 s here give 0.50.
    std::printf("RGW publish, %2d in flight: %6.2f s  %7.1f MB/s  ratio to folder %.2f  (uploaded %lld bytes)\n",
                transfers, s, mb / s, folderSeconds / s, static_cast<long long>(store->stats().uploadedChunkBytes));
    if (transfers == 8) {
      s3Seconds8 = s;
      uploaded8 = store->stats().uploadedChunkBytes;
    }
  }
  std::printf("first publish of the same folder: folder store %.1f MB/s, RGW %.1f MB/s, RGW/folder throughput %.2f; RGW chunk bytes %lld = folder new bytes %lld: %s\n",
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
    // Shifts every later byte by one, so chunks cut at fixed offsets would no longer match the
    // stored ones.
    edit(game / "data/pak0.bin", [](std::string& s) { s.insert(s.begin(), 'x'); });
    // Replaces as many bytes as it removes, so the file keeps its size and the data after the
    // overwritten part stays in place.
    edit(game / "data/pak2.bin", [&](std::string& s) { s.replace(s.size() / 2, 1 << 20, randomBytes(1 << 20, gen)); });
    edit(game / "data/pak3.bin", [&](std::string& s) { s += textBytes(10 << 20, gen); });
    writeFile(game / "data/new.bin", randomBytes(50 << 20, gen));
  }
  options.version = "2";
  t0 = std::chrono::steady_clock::now();
  auto folder2 = publish::publishFolder(game, key, options);
  const double folder2Seconds = seconds(std::chrono::steady_clock::now() - t0);
  // Must be the prefix of the first run with 8 in flight, which holds version 1, just as
  // options.store still names the folder that holds it; only then do both count new chunks alone.
  auto store = publish::s3Store(settingsFor("t8", 8));
  t0 = std::chrono::steady_clock::now();
  auto s32 = publish::publishRelease(game, key, options, *store);
  const double s32Seconds = seconds(std::chrono::steady_clock::now() - t0);
  if (!folder2 || !s32) {
    std::fprintf(stderr, "re-publish failed: %s\n", (!folder2 ? folder2.error() : s32.error()).message().c_str());
    return 1;
  }
  // One reading of the atomic counter serves the printed figure, the subtraction and the
  // comparison, so they agree with each other.
  const auto up = store->stats().uploadedChunkBytes.load();
  std::printf("re-publish, four files changed: folder %.2f s, %lld new chunks, %lld new bytes; RGW %.2f s, %lld chunks uploaded, "
              "%lld bytes uploaded (+%lld latest.json), %lld bytes skipped: %s\n",
              folder2Seconds, static_cast<long long>(folder2->newChunks), static_cast<long long>(folder2->newBytes), s32Seconds,
              static_cast<long long>(store->stats().uploadedChunks.load()), static_cast<long long>(up),
              static_cast<long long>(store->stats().uploadedBytes - up), static_cast<long long>(s32->reusedBytes),
              up == folder2->newBytes ? "equal" : "DIFFERENT");
  // Stopped before the folder is removed, because the cluster keeps its files in dir/rgw; the
  // destructor would run only after the removal.
  server.stop();
  if (ownDir) fs::remove_all(dir);
  return 0;
}
