// Reclaiming disk space after installs and rollbacks, and the space forecast before an install:
// only the current and the previous version stay, with their envelopes and chunks; links and
// names the updater never makes are left alone.
#include "release/updater/store/reclaim.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "release/updater/formats/json.h"
#include "release/updater/install.h"
#include "release/updater/platform/platform.h"
#include "release/updater/rollback.h"
#include "release/updater/transaction/forecast.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using test::namesIn;

using test::readAll;
using test::writeAll;

// Releases that share one file (and so its chunks) and differ in the others.
test::Release release(int n) {
  test::ReleaseOptions o;
  o.version = "1." + std::to_string(n) + ".0";
  o.sequence = n;
  o.chunkSize = 32 * 1024;
  return test::makeRelease({{"Skerriwind.exe", "game " + std::to_string(n)},
                            {"data/shared.bin", randomBytes(70 * 1024, 7)},
                            {"data/own.bin", randomBytes(90 * 1024, 100 + n)}},
                           o);
}

// A symbolic link at `link` to `target`; false when this system cannot make one.
bool makeLink(const fs::path& target, const fs::path& link, bool directory) {
#ifdef _WIN32
  // The MinGW runtime's std::filesystem makes no links on Windows; Wine reports success for
  // a link it never makes, so look.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code ec;
  if (directory) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
#endif
}

std::set<std::string> digestsOf(const std::vector<const test::Release*>& releases) {
  std::set<std::string> out;
  for (const auto* r : releases) {
    for (const auto& [digest, bytes] : r->chunks) out.insert(digest);
  }
  return out;
}

class Reclaim : public test::LoopbackStoreTest {
 protected:
  Reclaim() : LoopbackStoreTest("sk-reclaim") {}
};

TEST_F(Reclaim, ThreeUpdatesKeepTheCurrentAndThePreviousVersion) {
  const std::vector<test::Release> r{release(1), release(2), release(3), release(4)};
  State s = install(r[0]);
  for (std::size_t i = 1; i < r.size(); ++i) {
    s = install(r[i]);
    expectKept(s, r[i], r[i - 1], "after update " + std::to_string(i));
  }
  // A partial download and a half-built directory of a killed install go at the next action.
  writeAll(root_ / "cache" / (std::string(64, 'e') + ".part"), "partial");
  fs::create_directories(root_ / "versions" / "release-42" / "data");
  writeAll(root_ / "versions" / "release-42" / "data" / "own.bin", "half");

  // Rollback still re-verifies the previous version: a changed file is refused.
  const fs::path changed = root_ / "versions" / s.PreviousDirectory / "data" / "own.bin";
  const std::string original = readAll(changed);
  writeAll(changed, "changed");
  auto refused = Rollback(config_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "damaged file: data/own.bin");
  EXPECT_FALSE(fs::exists(root_ / "versions" / "release-42"));  // swept at the start
  writeAll(changed, original);
  auto back = Rollback(config_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Version, r[2].manifest.Version);
  expectKept(*back, r[2], r[3], "after rollback");

  // Repair builds the newest release again from the cache alone.
  server_->resetCounters();
  auto fixed = Repair(Context(), config_, nullptr);
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message();
  EXPECT_EQ(fixed->Version, r[3].manifest.Version);
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u);
  EXPECT_TRUE(verifyInstalled(config_, *fixed, r[3].manifest).has_value());
  expectKept(*fixed, r[3], r[2], "after repair");
}

TEST_F(Reclaim, LinksAndForeignNamesAreLeftAlone) {
  const auto a = release(1), b = release(2);
  install(a);
  const State s = install(b);
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside / "dir");
  writeAll(outside / "dir" / "precious.txt", "mine");
  writeAll(outside / "file.bin", "mine too");

  const fs::path versions = root_ / "versions", cache = root_ / "cache";
  // A leftover version directory holding links that lead outside.
  fs::create_directories(versions / "release-777" / "data");
  writeAll(versions / "release-777" / "data" / "own.bin", "half");
  writeAll(root_ / "manifests" / "release-777.json", "{}");
  const bool links = makeLink(outside / "dir", versions / "release-777" / "data" / "levels", true);
  if (links) {
    ASSERT_TRUE(makeLink(outside / "file.bin", versions / "release-777" / "Skerriwind.exe", false));
    ASSERT_TRUE(makeLink(outside / "dir", versions / "release-999", true));
    ASSERT_TRUE(makeLink(outside / "file.bin", cache / std::string(64, 'a'), false));
    ASSERT_TRUE(makeLink(outside / "file.bin", cache / (std::string(64, 'b') + ".part"), false));
  }
  // A version directory whose removal began before a process was killed.
  fs::create_directories(versions / ".remove-55" / "data");
  writeAll(versions / ".remove-55" / "data" / "own.bin", "half removed");
  // Names the updater never makes.
  for (const char* dir : {"notes", "release-12a", "release-", ".remove-5x"}) {
    fs::create_directories(versions / dir);
    writeAll(versions / dir / "f", "x");
  }
  for (const std::string& name : std::vector<std::string>{
           "readme.txt", std::string(64, 'F'), std::string(63, 'c'), std::string(64, 'c') + ".tmp"}) {
    writeAll(cache / name, "x");
  }
  writeAll(root_ / "manifests" / "notes.json", "{}");
  // Unreferenced entries of the updater's own kinds.
  writeAll(cache / std::string(64, 'd'), "stale chunk");
  writeAll(cache / (std::string(64, 'e') + ".part"), "stale partial");

  // The newest release is installed and intact: the update only finishes the reclaim.
  auto again = Update(Context(), config_, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, s);
  std::set<std::string> wantVersions{s.Directory, s.PreviousDirectory, "notes", "release-12a",
                                     "release-", ".remove-5x"};
  if (links) wantVersions.insert("release-999");
  EXPECT_EQ(namesIn(versions), wantVersions);
  EXPECT_EQ(namesIn(root_ / "manifests"),
            (std::set<std::string>{s.Directory + ".json", s.PreviousDirectory + ".json",
                                   "notes.json"}));
  std::set<std::string> wantCache = digestsOf({&a, &b});
  wantCache.insert({"readme.txt", std::string(64, 'F'), std::string(63, 'c'),
                    std::string(64, 'c') + ".tmp"});
  if (links) wantCache.insert({std::string(64, 'a'), std::string(64, 'b') + ".part"});
  EXPECT_EQ(namesIn(cache), wantCache);
  EXPECT_EQ(readAll(outside / "dir" / "precious.txt"), "mine");
  EXPECT_EQ(readAll(outside / "file.bin"), "mine too");
  if (!links) GTEST_SKIP() << "symbolic links cannot be made here; the rest passed";
}

TEST_F(Reclaim, UnverifiableEnvelopeLeavesTheCacheAlone) {
  const auto a = release(1), b = release(2);
  install(a);
  const State s = install(b);
  writeAll(root_ / "cache" / std::string(64, 'd'), "stale chunk");
  fs::create_directories(root_ / "versions" / "release-42");
  // Which chunks A needs is now unknown: no chunk may go, but the leftover directory may.
  writeAll(root_ / "manifests" / (s.PreviousDirectory + ".json"), "damaged");
  auto again = Update(Context(), config_, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(fs::exists(root_ / "cache" / std::string(64, 'd')));
  EXPECT_FALSE(fs::exists(root_ / "versions" / "release-42"));
  EXPECT_EQ(namesIn(root_ / "versions"), (std::set<std::string>{s.Directory, s.PreviousDirectory}));

  // A state that cannot be read names nothing for sure: nothing is removed at all.
  fs::create_directories(root_ / "versions" / "release-43");
  writeAll(root_ / "current.json", "{");
  ASSERT_FALSE(Update(Context(), config_, nullptr).has_value());
  ASSERT_FALSE(Rollback(config_).has_value());
  EXPECT_EQ(namesIn(root_ / "versions"),
            (std::set<std::string>{s.Directory, s.PreviousDirectory, "release-43"}));
}

// The directories a state names are kept in every spelling that reaches them: on Windows
// another case or a trailing dot (the system drops it from a path segment); everywhere a link
// in the versions folder to the directory. A trailing space makes the state unreadable, which
// stops every action before anything is removed. Each action that succeeds ends with exactly
// the directories its state names.
TEST_F(Reclaim, EverySpellingOfAKeptDirectoryKeepsIt) {
  enum class Spelling { UpperCase, TrailingDot, TrailingSpace, Link };
  struct Row {
    Spelling spelling;
    const char* what;
    bool windowsOnly;  // a spelling only the Windows name rules resolve
  };
  const Row rows[] = {{Spelling::UpperCase, "upper case", true},
                      {Spelling::TrailingDot, "trailing dot", true},
                      {Spelling::TrailingSpace, "trailing space", false},
                      {Spelling::Link, "link", false}};
  // One installation of A then B, copied afresh for every case.
  install(release(1));
  const State installed = install(release(2));
  const fs::path model = base_ / "installed";
  fs::copy(root_, model, fs::copy_options::recursive);
  int checked = 0;
  for (const Row& row : rows) {
#ifdef _WIN32
    if (row.spelling == Spelling::Link) continue;  // Wine makes no symbolic links
#else
    if (row.windowsOnly) continue;
#endif
    for (const bool current : {true, false}) {
      for (const std::string action : {"update", "repair", "rollback"}) {
        const std::string when =
            std::string(row.what) + (current ? ", current, " : ", previous, ") + action;
        test::removeScratch(root_);
        fs::copy(model, root_, fs::copy_options::recursive);
        State s = installed;
        std::string& named = current ? s.Directory : s.PreviousDirectory;
        const std::string real = named;
        switch (row.spelling) {
          case Spelling::UpperCase: named[0] = 'R'; break;
          case Spelling::TrailingDot: named += '.'; break;
          case Spelling::TrailingSpace: named += ' '; break;
          case Spelling::Link:
            named = "alias-of-" + real;
            ASSERT_TRUE(makeLink(root_ / "versions" / real, root_ / "versions" / named, true));
            break;
        }
        writeAll(root_ / "current.json", json::encode(s));
        // A directory of a killed install, for the sweep at the start.
        fs::create_directories(root_ / "versions" / "release-42");
        const auto before = namesIn(root_ / "versions");

        Result<State> done = action == "update"   ? Update(Context(), config_, nullptr)
                             : action == "repair" ? Repair(Context(), config_, nullptr)
                                                  : Rollback(config_);
        ++checked;
        if (row.spelling == Spelling::TrailingSpace) {
          ASSERT_FALSE(done.has_value()) << when;
          EXPECT_EQ(done.error().message(), "invalid installed state") << when;
          EXPECT_EQ(namesIn(root_ / "versions"), before) << when;
          continue;
        }
        if (action == "rollback" && !current &&
            (row.spelling == Spelling::TrailingDot || row.spelling == Spelling::Link)) {
          // The envelope is stored under the real name only: the previous version cannot be
          // verified, so the rollback fails, and the sweep before it kept both versions.
          ASSERT_FALSE(done.has_value()) << when;
          EXPECT_TRUE(platform::isNotFound(done.error())) << when << ": " << done.error().message();
          std::set<std::string> want = before;
          want.erase("release-42");
          EXPECT_EQ(namesIn(root_ / "versions"), want) << when;
          continue;
        }
        ASSERT_TRUE(done.has_value()) << when << ": " << done.error().message();
        std::set<std::string> want;
        if (row.spelling == Spelling::Link) want.insert(named);  // a link is never removed
        for (const std::string& dir : {done->Directory, done->PreviousDirectory}) {
          EXPECT_TRUE(fs::is_directory(root_ / "versions" / dir)) << when << ": " << dir;
          want.insert(dir == named ? real : dir);
        }
        EXPECT_EQ(namesIn(root_ / "versions"), want) << when;
        EXPECT_TRUE(action == "repair" && current ? !fs::exists(root_ / "manifests" / (real + ".json"))
                                                  : fs::exists(root_ / "manifests" / (real + ".json")))
            << when;
      }
    }
  }
  EXPECT_GE(checked, 12);
}

// With no current.json (a user told to remove a damaged one), an install that cannot reach
// its server and a rollback fail and leave every version directory and envelope in place.
TEST_F(Reclaim, WithoutAStateAFailedActionRemovesNothing) {
  install(release(1));
  install(release(2));
  fs::create_directories(root_ / "versions" / "release-42");
  fs::remove(root_ / "current.json");
  const auto versions = namesIn(root_ / "versions");
  const auto manifests = namesIn(root_ / "manifests");
  ASSERT_EQ(versions.size(), 3u);
  server_.reset();  // offline

  const std::pair<const char*, std::function<Result<State>()>> actions[] = {
      {"install offline", [&] { return Update(Context(), config_, nullptr); }},
      {"rollback", [&] { return Rollback(config_); }},
  };
  for (const auto& [what, run] : actions) {
    auto done = run();
    EXPECT_FALSE(done.has_value()) << what;
    EXPECT_EQ(namesIn(root_ / "versions"), versions) << what;
    EXPECT_EQ(namesIn(root_ / "manifests"), manifests) << what;
  }
}

TEST(Forecast, CountsWhatTheCacheLacksAndEveryFile) {
  const auto base = test::scratchDir("sk-forecast");
  const auto r = release(1);
  const Manifest& m = r.manifest;
  const auto need = [&] {
    return internal::spaceNeeded(Layout(base), m, r.envelope.size(), internal::listDirectory(base / "cache"));
  };
  std::uint64_t fileBytes = 0;
  for (const File& f : m.Files) fileBytes += static_cast<std::uint64_t>(f.Size);
  const std::uint64_t empty = need();
  // At least every file's bytes, every chunk's compressed bytes and the envelope.
  EXPECT_GE(empty, fileBytes + static_cast<std::uint64_t>(r.totalCompressed()) + r.envelope.size());

  fs::create_directories(base / "cache");
  for (const auto& [digest, bytes] : r.chunks) writeAll(base / "cache" / digest, bytes);
  const std::uint64_t cached = need();
  // Each chunk present in the cache takes its compressed size and its entry off the forecast.
  EXPECT_EQ(empty - cached, static_cast<std::uint64_t>(r.totalCompressed()) + 4096 * r.chunks.size());
  EXPECT_GE(cached, fileBytes + r.envelope.size());

  const auto& [digest, bytes] = *std::max_element(
      r.chunks.begin(), r.chunks.end(),
      [](const auto& x, const auto& y) { return x.second.size() < y.second.size(); });
  const auto size = static_cast<std::uint64_t>(bytes.size());
  fs::remove(base / "cache" / digest);
  writeAll(base / "cache" / (digest + ".part"), bytes.substr(0, 1000));
  EXPECT_EQ(need(), cached + size - 1000 + 4096) << "a partial download lacks only its rest";
  writeAll(base / "cache" / (digest + ".part"), bytes + "x");
  EXPECT_EQ(need(), cached + size + 4096) << "a partial file too long is downloaded again";

  // This disk has room for it (a disk without room: tests/reliability).
  EXPECT_TRUE(
      internal::checkSpace(Layout(base), m, r.envelope.size(), internal::listDirectory(base / "cache"))
          .has_value());
  test::removeScratch(base);
}

// A release that declares more than the disk holds (one 4 MiB chunk of zeros, repeated) is
// refused before any chunk request, with nothing written under the root but the lock file;
// natively through statvfs, under Wine through GetDiskFreeSpaceExW.
TEST_F(Reclaim, ForecastRefusesAReleaseLargerThanTheDisk) {
  fs::create_directories(root_);
  auto free = platform::freeSpace(platform::fromPath(root_));
  ASSERT_TRUE(free.has_value()) << free.error().message();
  constexpr std::uint64_t kChunk = 4 << 20;
  const std::uint64_t count = (*free + (std::uint64_t{1} << 30)) / kChunk + 1;
  if (count > 200000) GTEST_SKIP() << "this disk is too large to outgrow with one release";
  const std::string zeros(kChunk, '\0');
  const std::string compressed = test::compress(zeros);
  Manifest m{1, "9.0.0", "stable", 9, "Skerriwind.exe", {}};
  File& f = m.Files.emplace_back();
  f.Path = "Skerriwind.exe";
  f.Size = static_cast<std::int64_t>(count * kChunk);
  f.SHA256 = std::string(64, '0');  // never reached
  f.Chunks.assign(count, Chunk{hash(zeros), static_cast<std::int64_t>(kChunk),
                               static_cast<std::int64_t>(compressed.size())});
  test::Release r;
  r.manifest = m;
  r.chunks[hash(zeros)] = compressed;
  publish(r, test::signManifest(m));
  // Were the forecast to let it through, the download stops at once instead of filling the disk.
  server_->setHook([](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (req.Target.starts_with("/chunks/")) reply = test::Reply{.Status = 404};
  });

  auto s = Update(Context(), config_, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(std::errc::no_space_on_device)) << s.error().message();
  const std::string text = s.error().message();
  EXPECT_TRUE(text.starts_with("not enough space: ")) << text;
  EXPECT_NE(text.find(" MB needed, "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" MB free")) << text;
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target, "/stable/latest.json");
  EXPECT_EQ(namesIn(root_), std::set<std::string>{"update.lock"});
}

}  // namespace
}  // namespace sk::updater
