// Rollback and file verification on installations made by the real install transaction.
#include "release/updater/rollback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "release/updater/atomic.h"
#include "release/updater/discovery.h"
#include "release/updater/install.h"
#include "release/updater/json.h"
#include "release/updater/platform.h"
#include "tests/support/releases.h"
#include "tests/support/server.h"
#include "tests/support/scratch.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::readAll;
using test::writeAll;

test::Release gameRelease(std::string version, std::int64_t sequence, std::string channel = "stable") {
  test::ReleaseOptions o;
  o.version = version;
  o.sequence = sequence;
  o.channel = std::move(channel);
  std::mt19937 gen(static_cast<unsigned>(sequence));
  std::string data(150 * 1024, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  return test::makeRelease({{"Skerriwind.exe", "game " + version},
                            {"data/levels/one.bin", data},
                            {"notes.txt", "release " + version}},
                           o);
}

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::scratchDir("sk-rollback");
    root_ = base_ / "root";
    server_ = std::make_unique<test::Server>(base_ / "store");
    config_ = test::loopbackConfig(server_->url(), root_);
  }
  void TearDown() override {
    server_.reset();
    test::removeScratch(base_);
  }

  State installRelease(const test::Release& r) {
    EXPECT_TRUE(test::writeStore(base_ / "store", r).has_value());
    config_.Channel = r.manifest.Channel;
    auto s = Update(Context(), config_, nullptr);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(State{});
  }
  // A installed (sequence 5), then B (sequence 6).
  void installAThenB() {
    a_ = installRelease(ra_);
    b_ = installRelease(rb_);
    committed_ = readAll(root_ / "current.json");
  }
  fs::path versionDir(const State& s) const { return root_ / "versions" / s.Directory; }

  fs::path base_, root_;
  std::unique_ptr<test::Server> server_;
  Config config_;
  test::Release ra_ = gameRelease("1.0.0", 5), rb_ = gameRelease("1.1.0", 6);
  State a_, b_;
  std::string committed_;
};

TEST_F(RollbackTest, SwapsTheTwoVersionsBackAndForth) {
  installAThenB();
  auto back = Rollback(config_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Version, "1.0.0");
  EXPECT_EQ(back->Previous, "1.1.0");
  EXPECT_EQ(back->Directory, a_.Directory);
  EXPECT_EQ(back->PreviousDirectory, b_.Directory);
  EXPECT_EQ(back->Sequence, 5);
  EXPECT_EQ(back->Channel, "stable");
  EXPECT_EQ(back->HighWater, b_.HighWater);  // still 6: the marks are never lowered
  EXPECT_EQ(back->HighWaterHash, b_.HighWaterHash);
  EXPECT_EQ(fs::canonical(platform::toPath(back->Executable)),
            fs::canonical(versionDir(a_) / "Skerriwind.exe"));
  EXPECT_EQ(readAll(root_ / "current.json"), json::encode(*back));
  auto read = Status(config_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, *back);

  auto forth = Rollback(config_);
  ASSERT_TRUE(forth.has_value()) << forth.error().message();
  EXPECT_EQ(forth->Version, "1.1.0");
  EXPECT_EQ(forth->Previous, "1.0.0");
  EXPECT_EQ(forth->Directory, b_.Directory);
  EXPECT_EQ(forth->PreviousDirectory, a_.Directory);
  EXPECT_EQ(forth->Sequence, 6);
  EXPECT_EQ(readAll(root_ / "current.json"), committed_);
}

TEST_F(RollbackTest, FreshnessAfterRollingBack) {
  installAThenB();
  ASSERT_TRUE(Rollback(config_).has_value());
  // B's envelope unchanged is still acceptable, and installs into a new directory from the
  // cache; A's envelope is now stale.
  auto check = Check(Context(), config_);
  ASSERT_TRUE(check.has_value()) << check.error().message();
  EXPECT_EQ(check->Version, "1.1.0");
  server_->resetCounters();
  auto again = Update(Context(), config_, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->Version, "1.1.0");
  EXPECT_NE(again->Directory, b_.Directory);
  EXPECT_EQ(again->PreviousDirectory, a_.Directory);
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u);
  // B's former directory is named by nothing any more: reclaimed.
  EXPECT_FALSE(fs::exists(versionDir(b_)));
  EXPECT_TRUE(fs::exists(versionDir(a_)));

  ASSERT_TRUE(test::writeStore(base_ / "store", ra_).has_value());
  auto stale = Update(Context(), config_, nullptr);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "stale or conflicting signed release; use explicit rollback");
}

TEST_F(RollbackTest, RollsBackAcrossChannels) {
  a_ = installRelease(ra_);
  b_ = installRelease(gameRelease("2.0.0", 2, "beta"));
  auto back = Rollback(config_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Channel, "stable");
  EXPECT_EQ(back->Version, "1.0.0");
  EXPECT_NE(readAll(root_ / "current.json").find(R"("channel":"stable")"), std::string::npos);
}

// Every refusal leaves current.json byte for byte as it was.
TEST_F(RollbackTest, RefusalsChangeNothing) {
  installAThenB();
  const fs::path storedA = root_ / "manifests" / (a_.Directory + ".json");
  const fs::path fileA = versionDir(a_) / "data" / "levels" / "one.bin";
  const std::string original = readAll(fileA);
  const std::string envelope = readAll(storedA);

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;  // expected text; empty: the platform's not-found error
  } cases[] = {
      {"one byte of a file changed",
       [&] {
         std::string changed = original;
         changed[1000] ^= 1;
         writeAll(fileA, changed);
       },
       "damaged file: data/levels/one.bin"},
      {"a byte appended", [&] { writeAll(fileA, original + "x"); }, "damaged file: data/levels/one.bin"},
      {"a file missing", [&] { fs::remove(fileA); }, ""},
      {"stored envelope missing", [&] { fs::remove(storedA); }, ""},
      {"stored envelope tampered with",
       [&] { writeAll(storedA, test::tamperedPayload(ra_)); },
       "release signature is invalid"},
      {"stored envelope by another key",
       [&] { writeAll(storedA, test::signPayload(ra_.payload, &test::otherKeys())); },
       "release signature is invalid"},
  };
  for (const auto& c : cases) {
    c.damage();
    auto r = Rollback(config_);
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.message.empty()) {
      EXPECT_TRUE(platform::isNotFound(r.error())) << c.name << ": " << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    EXPECT_EQ(readAll(root_ / "current.json"), committed_) << c.name;
    writeAll(fileA, original);
    writeAll(storedA, envelope);
  }
  // Repaired, the rollback goes through; files the manifest does not list do not matter.
  writeAll(versionDir(a_) / "extra.log", "written by the game");
  EXPECT_TRUE(Rollback(config_).has_value());
}

TEST_F(RollbackTest, NothingToGoBackTo) {
  auto none = Rollback(config_);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(platform::isNotFound(none.error())) << none.error().message();

  installRelease(ra_);
  const std::string committed = readAll(root_ / "current.json");
  auto first = Rollback(config_);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "no previous release");
  EXPECT_EQ(readAll(root_ / "current.json"), committed);

  auto held = lock(config_.Root);
  ASSERT_TRUE(held.has_value());
  auto busy = Rollback(config_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().message().starts_with("another update is active: "))
      << busy.error().message();
}

TEST_F(RollbackTest, VerifyInstalledStopsAtTheFirstBadFile) {
  a_ = installRelease(ra_);
  ASSERT_TRUE(verifyInstalled(config_, a_, ra_.manifest).has_value());
  // Files are checked in manifest order: Skerriwind.exe, data/levels/one.bin, notes.txt.
  writeAll(versionDir(a_) / "notes.txt", "changed");
  writeAll(versionDir(a_) / "Skerriwind.exe", "game 1.0.1");
  auto r = verifyInstalled(config_, a_, ra_.manifest);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "damaged file: Skerriwind.exe");
  // Files are checked two at a time; a later file found damaged first does not mask an
  // earlier one that cannot be opened.
  writeAll(versionDir(a_) / "Skerriwind.exe", "game 1.0.0");
  fs::remove(versionDir(a_) / "data" / "levels" / "one.bin");
  auto missing = verifyInstalled(config_, a_, ra_.manifest);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::isNotFound(missing.error())) << missing.error().message();

  State outside = a_;
  outside.Directory = "..";
  auto refused = verifyInstalled(config_, outside, ra_.manifest);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid installed state");
}

}  // namespace
}  // namespace sk::updater
