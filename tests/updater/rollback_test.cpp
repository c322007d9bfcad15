// Rollback and file verification on installations made by the real install transaction.
#include "release/updater/rollback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <functional>
#include <iostream>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

#include "release/updater/discovery.h"
#include "release/updater/formats/json.h"
#include "release/updater/install.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"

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

// A file of `size` bytes that takes no room on a file system that keeps holes.
bool makeSparse(const fs::path& path, std::int64_t size) {
#ifdef _WIN32
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  const bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
#else
  writeAll(path, "");
  std::error_code ec;
  fs::resize_file(path, static_cast<std::uintmax_t>(size), ec);
  return !ec;
#endif
}

class RollbackTest : public test::LoopbackStoreTest {
 protected:
  RollbackTest() : LoopbackStoreTest("sk-rollback") {}

  // A installed (sequence 5), then B (sequence 6).
  void installAThenB() {
    a_ = install(ra_);
    b_ = install(rb_);
    committed_ = readAll(root_ / "current.json");
  }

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

  publish(ra_);
  auto stale = Update(Context(), config_, nullptr);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "stale or conflicting signed release; use explicit rollback");
}

TEST_F(RollbackTest, RollsBackAcrossChannels) {
  a_ = install(ra_);
  b_ = install(gameRelease("2.0.0", 2, "beta"));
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

// The high-water maps are written back in the form they were read in: left out, null or an
// object; an install afterwards writes both as objects.
TEST_F(RollbackTest, HighWaterMapsKeepTheirForm) {
  installAThenB();
  const std::size_t cut = committed_.find(",\"high_water\":");
  ASSERT_NE(cut, std::string::npos);
  const std::string head = committed_.substr(0, cut);
  const std::string marks = R"(,"high_water":{"stable":6})";
  const std::string hashes = R"(,"high_water_hash":{"stable":")" + b_.HighWaterHash.at("stable") + "\"}";
  ASSERT_EQ(committed_, head + marks + hashes + "}");
  struct Case {
    std::string highWater, highWaterHash;  // as written after the other keys
  } cases[] = {{"", ""},
               {R"(,"high_water":null)", R"(,"high_water_hash":null)"},
               {"", R"(,"high_water_hash":null)"},
               {R"(,"high_water":null)", ""},
               {marks, R"(,"high_water_hash":null)"},
               {"", hashes},
               {marks, hashes}};
  for (const auto& c : cases) {
    const std::string tail = c.highWater + c.highWaterHash + "}";
    SCOPED_TRACE(tail);
    writeAll(root_ / "current.json", head + tail);
    auto back = Rollback(config_);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    const std::string after = readAll(root_ / "current.json");
    EXPECT_TRUE(after.ends_with(tail)) << after;
    ASSERT_GE(after.size(), tail.size());
    EXPECT_EQ(after.substr(0, after.size() - tail.size()).find("high_water"), std::string::npos);
    auto forth = Rollback(config_);
    ASSERT_TRUE(forth.has_value()) << forth.error().message();
    EXPECT_EQ(readAll(root_ / "current.json"), head + tail);
  }

  // Marks left out and hashes null: rolled back to A, B installs again with both as objects.
  writeAll(root_ / "current.json", head + R"(,"high_water_hash":null})");
  ASSERT_TRUE(Rollback(config_).has_value());
  auto again = Update(Context(), config_, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(readAll(root_ / "current.json").ends_with(marks + hashes + "}"))
      << readAll(root_ / "current.json");
}

// A file of the installed version missing, or replaced by something that is not a plain file,
// or by one far longer than the manifest says: the check neither hangs nor follows a link nor
// reads past the size and one byte. Update rebuilds the release and releases the lock; the
// intact older version stays the rollback target (the damaged copy goes), and going back to it
// works.
TEST_F(RollbackTest, AnUpdateThatRebuildsADamagedVersionKeepsTheIntactPrevious) {
  installAThenB();
  const fs::path outside = base_ / "outside.bin";
  const std::string outsideContent = "not part of the game";
  writeAll(outside, outsideContent);
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> plant;  // false: not possible on this system
  } cases[] = {
      {"missing", [](const fs::path&) { return true; }},
      {"symbolic link to a file outside",
       [&](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink(outside, p, ec);
         return !ec && fs::is_symlink(p);
       }},
      {"directory",
       [&](const fs::path& p) {
         fs::create_directory(p);
         writeAll(p / "inside.bin", "x");
         return true;
       }},
      {"file of a terabyte", [&](const fs::path& p) { return makeSparse(p, std::int64_t{1} << 40); }},
#ifndef _WIN32
      {"symbolic link to /dev/zero",
       [&](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink("/dev/zero", p, ec);
         return !ec;
       }},
      {"named pipe", [&](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
#endif
  };
  State current = b_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = versionDir(current) / "data" / "levels" / "one.bin";
    fs::remove(target);
    if (!c.plant(target)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
      writeAll(target, rb_.files.at("data/levels/one.bin"));
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    auto rebuilt = Update(Context(), config_, nullptr);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_NE(rebuilt->Directory, current.Directory);
    EXPECT_EQ(rebuilt->Previous, "1.0.0");
    EXPECT_EQ(rebuilt->PreviousDirectory, a_.Directory);
    EXPECT_TRUE(verifyInstalled(config_, *rebuilt, rb_.manifest).has_value());
    EXPECT_TRUE(lock(Layout::of(config_)).has_value());  // released
    EXPECT_EQ(test::namesIn(root_ / "versions"),
              (std::set<std::string>{a_.Directory, rebuilt->Directory}));
    EXPECT_EQ(readAll(outside), outsideContent);
    current = *rebuilt;
  }
  auto back = Rollback(config_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Version, "1.0.0");
  EXPECT_EQ(back->Directory, a_.Directory);
  expectInstalled(*back, ra_);
}

TEST_F(RollbackTest, NothingToGoBackTo) {
  auto none = Rollback(config_);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(platform::isNotFound(none.error())) << none.error().message();

  install(ra_);
  const std::string committed = readAll(root_ / "current.json");
  auto first = Rollback(config_);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "no previous release");
  EXPECT_EQ(readAll(root_ / "current.json"), committed);

  auto held = lock(Layout::of(config_));
  ASSERT_TRUE(held.has_value());
  auto busy = Rollback(config_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().message().starts_with("another update is active: "))
      << busy.error().message();
}

TEST_F(RollbackTest, VerifyInstalledStopsAtTheFirstBadFile) {
  a_ = install(ra_);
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
