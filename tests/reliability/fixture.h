#pragma once
// Shared set-up of the reliability tests: an installation root with release A installed by the
// real updater, release B published on a loopback server, the real launcher executable, and
// the checks that must hold whatever happened to an update in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "release/updater/config.h"
#include "release/updater/install.h"
#include "release/updater/net/http.h"
#include "release/updater/platform/platform.h"
#include "release/updater/rollback.h"
#include "release/updater/state.h"
#include "tests/support/loopback_store.h"
#include "tests/support/process.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"

namespace sk::test {

namespace fs = std::filesystem;

// Bytes that compress to about half: neither trivial for the decoder nor incompressible.
inline std::string gameBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + gen() % 23);
  return s;
}

// A release of a few files cut into chunks of `chunkSize` bytes.
inline Release gameRelease(const std::string& version, std::int64_t sequence, unsigned seed,
                           std::size_t chunkSize = 64 * 1024, std::size_t scale = 1) {
  ReleaseOptions o;
  o.version = version;
  o.sequence = sequence;
  o.chunkSize = chunkSize;
  return makeRelease({{"Skerriwind.exe", "game " + version + gameBytes(20 * 1024, seed)},
                      {"data/levels/one.pak", gameBytes(150 * 1024 * scale, seed + 1)},
                      {"data/sounds.pak", gameBytes(100 * 1024 * scale, seed + 2)}},
                     o);
}

class ReliabilityTest : public LoopbackStoreTest {
 protected:
  ReliabilityTest() : LoopbackStoreTest("sk-reliability") {}

  void SetUp() override {
    LoopbackStoreTest::SetUp();
    config_ = loopbackConfig(server_->url(), root_, "stable", std::chrono::seconds(30));
  }

  // Installs `a` with the updater itself and remembers what it committed.
  void installA(const Release& a) {
    a_ = a;
    publish(a);
    auto s = updater::Update(Context(), config_, nullptr);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    stateA_ = *s;
    committedA_ = readAll(root_ / "current.json");
  }

  // The launcher's arguments for `action` against this root and server.
  std::vector<std::string> launcherArgs(const std::string& action, bool json = true) const {
    std::vector<std::string> args{"-install-dir", hostPath(platform::fromPath(root_)),
                                  "-action", action, "-channel", "stable",
                                  "-allow-loopback-test", "-server", server_->url(),
                                  "-public-key", testKeys().publicHex()};
    if (json) args.push_back("-json");
    return args;
  }
  static std::string launcher() { return hostPath(SK_LAUNCHER_EXE); }

  // Whatever happened to an update from A to B: current.json is A's exactly, or B's complete
  // state, and the version it names is intact.
  void expectConsistent(const Release& b, const std::string& when) {
    auto s = updater::Status(config_);
    ASSERT_TRUE(s.has_value()) << when << ": " << s.error().message();
    if (s->Version == a_.manifest.Version) {
      EXPECT_EQ(readAll(root_ / "current.json"), committedA_) << when;
      EXPECT_TRUE(updater::verifyInstalled(config_, *s, a_.manifest).has_value()) << when;
    } else {
      EXPECT_EQ(s->Version, b.manifest.Version) << when;
      EXPECT_EQ(s->PreviousDirectory, stateA_.Directory) << when;
      auto intact = updater::verifyInstalled(config_, *s, b.manifest);
      EXPECT_TRUE(intact.has_value()) << when << ": " << intact.error().message();
      EXPECT_EQ(readAll(root_ / "manifests" / (s->Directory + ".json")), b.envelope) << when;
    }
    EXPECT_TRUE(fs::exists(root_ / "versions" / stateA_.Directory)) << when;
  }

  // Compressed bytes of `b` that neither the cache nor a partial download holds.
  std::int64_t missingBytes(const Release& b, std::int64_t* partial = nullptr) const {
    std::int64_t missing = 0;
    for (const auto& [digest, bytes] : b.chunks) {
      const auto size = static_cast<std::int64_t>(bytes.size());
      std::error_code ec;
      const auto cached = fs::file_size(root_ / "cache" / digest, ec);
      if (!ec && static_cast<std::int64_t>(cached) == size) continue;
      const auto part = fs::file_size(root_ / "cache" / (digest + ".part"), ec);
      const std::int64_t have = ec ? 0 : std::min(static_cast<std::int64_t>(part), size);
      if (partial && have > 0 && have < size) ++*partial;
      missing += size - have;
    }
    return missing;
  }

  // Waits until the server has counted every byte it sent: a connection that a failed or
  // killed client left behind is counted by the server's thread when it ends, and answers
  // still waiting in a hook for requests the client had in flight are sent first.
  void settle() const {
    auto before = server_->bodyBytesSent();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = server_->bodyBytesSent();
      if (now == before && server_->answering() == 0) return;
      before = now;
    }
  }

  // Completes the update in this process and checks that it fetched only what was missing and
  // left no temporary file behind.
  void finishUpdate(const Release& b, const std::string& when) {
    const std::int64_t missing = missingBytes(b);
    settle();
    server_->resetCounters();
    auto s = updater::Update(Context(), config_, nullptr);
    ASSERT_TRUE(s.has_value()) << when << ": " << s.error().message();
    EXPECT_EQ(s->Version, b.manifest.Version) << when;
    settle();
    // Chunk bytes from the log: a request for latest.json that a killed launcher sent just
    // before it died may reach the server after the counters were reset, without its body.
    std::int64_t chunkBytes = 0;
    for (const auto& r : server_->requests()) {
      if (r.Target.starts_with("/chunks/")) chunkBytes += static_cast<std::int64_t>(r.BodyBytes);
    }
    EXPECT_EQ(chunkBytes, missing) << when;
    EXPECT_TRUE(updater::verifyInstalled(config_, *s, b.manifest).has_value()) << when;
    for (const auto& dir : {root_, root_ / "manifests"}) {
      for (const auto& name : namesIn(dir)) {
        EXPECT_FALSE(name.starts_with(".write-")) << when << ": " << name;
      }
    }
  }

  Release a_;
  updater::State stateA_;
  std::string committedA_;
};

}  // namespace sk::test
