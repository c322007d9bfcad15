/*
 * Keeps the tests' disk and configuration fixtures in one place. A test takes a folder from
 * scratchDir, fills and inspects it with the helpers here, and hands it back to removeScratch.
 * loopbackConfig joins that folder, a server's URL and the key that test releases are signed with
 * by default, so the updater accepts what those releases contain.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "release/updater/platform/platform.h"
#include "tests/support/releases.h"

namespace sk::test {

std::filesystem::path scratchDir(std::string_view prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto dir = std::filesystem::temp_directory_path() /
                   (std::string(prefix) + "-" + std::to_string(std::random_device{}()) + "-" +
                    (info ? info->name() : "outside"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Called without an error code, so a folder that cannot be created throws, while a failed
  // removal above is ignored.
  std::filesystem::create_directories(dir);
  return dir;
}

void removeScratch(const std::filesystem::path& dir) {
  std::error_code ec;
  // Restores the owner's rights in case a test took them away; this covers the folder itself, not
  // its entries.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), std::ssize(data));
}

updater::Resilience noRetries() {
  updater::Resilience r;
  r.Retries.Attempts = 1;
  return r;
}

updater::Resilience quickRetries() {
  using namespace std::chrono_literals;
  updater::Resilience r;
  r.Retries.FirstBackoff = 5ms;
  r.Retries.LongestBackoff = 40ms;
  r.Retries.RunWaiting = 5000ms;
  return r;
}

updater::Config loopbackConfig(const std::string& serverUrl, const std::filesystem::path& root,
                               std::string channel, std::chrono::seconds limit,
                               updater::Resilience resilience) {
  updater::Config c;
  c.Server = serverUrl;
  c.Root = platform::fromPath(root);
  c.Channel = std::move(channel);
  c.PublicKey = testKeys().publicBytes();
  c.Client = std::make_shared<updater::HttpClient>(limit, updater::Redirects::LoopbackHttp,
                                                   std::move(resilience));
  return c;
}

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // An error while advancing ends the loop too, leaving the names gathered so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(platform::fromPath(it->path().filename()));
  }
  return out;
}

std::string randomBytes(std::size_t n, unsigned seed, unsigned alphabet) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // The standard fixes mt19937's sequence, so a seed gives the same bytes on each platform.
  // `alphabet` must not be 0.
  for (auto& c : s) c = static_cast<char>(gen() % alphabet);
  return s;
}

}  // namespace sk::test
