#pragma once
// Small fixtures shared by the tests: a fresh folder per test, whole-file reads and writes, folder
// listings, random data, and the Config of a launcher pointed at the loopback release server.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "release/updater/config.h"
#include "release/updater/net/retry.h"

namespace sk::test {

// An empty folder for the running test, "<temp>/<prefix>-<random>-<test name>", created now.
std::filesystem::path scratchDir(std::string_view prefix);
// Removes a scratch folder; failures are ignored (a test may leave files held open).
void removeScratch(const std::filesystem::path& dir);

// A whole file's bytes (empty when it cannot be read), and a file written whole (truncated
// first); plain stream I/O for checking what the code under test wrote.
std::string readAll(const std::filesystem::path& path);
void writeAll(const std::filesystem::path& path, std::string_view data);
// The names of a folder's entries (empty when it cannot be read).
std::set<std::string> namesIn(const std::filesystem::path& dir);

// n pseudo-random bytes from `seed`, each below `alphabet`: 256 gives incompressible data, a
// smaller alphabet (61, say) data that compresses, but not trivially.
std::string randomBytes(std::size_t n, unsigned seed, unsigned alphabet = 256);

// One attempt per request: what a test of a single request's outcome wants.
updater::Resilience noRetries();
// Retries as the product makes them, with waits of a few milliseconds (at most 40 ms between
// two attempts, 5 s of waiting per run), so that a test of many retries stays short.
updater::Resilience quickRetries();

// A Config for a loopback server at `serverUrl`: the test key, the channel, and its own HTTP
// client with the given limit per request and the given retries.
updater::Config loopbackConfig(const std::string& serverUrl, const std::filesystem::path& root,
                               std::string channel = "stable",
                               std::chrono::seconds limit = std::chrono::seconds(20),
                               updater::Resilience resilience = noRetries());

}  // namespace sk::test
