// The install transaction against a loopback server serving published stores: the layout it
// leaves, the shortcut for an intact installation, repair, channel switches, progress, and
// what survives a cancellation or a failure.
#include "release/updater/install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "release/updater/formats/json.h"
#include "release/updater/platform/platform.h"
#include "release/updater/rollback.h"
#include "release/updater/store/atomic.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using test::namesIn;
using namespace std::chrono_literals;

using test::readAll;
using test::writeAll;

test::Release gameRelease(std::string version, std::int64_t sequence, unsigned seed,
                          std::string channel = "stable") {
  test::ReleaseOptions o;
  o.version = std::move(version);
  o.sequence = sequence;
  o.channel = std::move(channel);
  o.chunkSize = 64 * 1024;
  return test::makeRelease({{"Skerriwind.exe", "game " + std::to_string(seed)},
                            {"data/a.bin", randomBytes(200 * 1024, seed * 10, 61)},
                            {"data/sub/b.bin", randomBytes(70 * 1024, seed * 10 + 1, 61)},
                            {"readme.txt", "same in every release"}},
                           o);
}

class Install : public test::LoopbackStoreTest {
 protected:
  Install() : LoopbackStoreTest("sk-install") {}

  std::size_t chunkRequests() const { return server_->requestCount("/chunks/"); }
};

TEST_F(Install, FirstInstallLeavesTheLayoutAndTheCommittedState) {
  const auto r = gameRelease("1.0.0", 5, 1);
  publish(r);
  auto s = update();
  ASSERT_TRUE(s.has_value()) << s.error().message();

  EXPECT_TRUE(s->Directory.starts_with("release-")) << s->Directory;
  EXPECT_TRUE(namePattern.matches(s->Directory));
  EXPECT_EQ(namesIn(root_ / "versions"), std::set<std::string>{s->Directory});
  expectInstalled(*s, r);
  EXPECT_EQ(readAll(root_ / "manifests" / (s->Directory + ".json")), r.envelope);
  for (const auto& [digest, bytes] : r.chunks) {
    EXPECT_EQ(readAll(root_ / "cache" / digest), bytes) << digest;
  }

  EXPECT_EQ(s->Version, "1.0.0");
  EXPECT_EQ(s->Channel, "stable");
  EXPECT_EQ(s->Sequence, 5);
  EXPECT_EQ(s->Previous, "");
  EXPECT_EQ(s->PreviousDirectory, "");
  EXPECT_EQ(s->HighWater, (std::map<std::string, std::int64_t>{{"stable", 5}}));
  EXPECT_EQ(s->HighWaterHash, (std::map<std::string, std::string>{{"stable", hash(r.envelope)}}));
  EXPECT_TRUE(platform::toPath(s->Executable).is_absolute()) << s->Executable;
  EXPECT_EQ(fs::canonical(platform::toPath(s->Executable)),
            fs::canonical(versionDir(*s) / "Skerriwind.exe"));
  // The exact written form: compact, no previous keys, read back as the same record.
  const std::string text = readAll(root_ / "current.json");
  EXPECT_EQ(text, json::encode(*s));
  EXPECT_EQ(text.find("previous"), std::string::npos) << text;
  EXPECT_EQ(installed(), *s);

  // One report per chunk download, then "complete" with the totals as they stand.
  ASSERT_EQ(reports_.size(), r.chunks.size() + 1);
  std::int64_t last = 0;
  for (std::size_t i = 0; i + 1 < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].Phase, "download");
    EXPECT_TRUE(r.chunks.contains(reports_[i].Path)) << reports_[i].Path;
    EXPECT_GT(reports_[i].DownloadedBytes, last);
    EXPECT_EQ(reports_[i].TotalBytes, r.totalCompressed());
    EXPECT_EQ(reports_[i].HeldBytes, 0) << "nothing was on this PC before";
    last = reports_[i].DownloadedBytes;
  }
  EXPECT_EQ(reports_.back().Phase, "complete");
  EXPECT_EQ(reports_.back().DownloadedBytes, r.totalCompressed());
  EXPECT_EQ(reports_.back().TotalBytes, r.totalCompressed());
  EXPECT_EQ(reports_.back().Path, reports_[reports_.size() - 2].Path);
  EXPECT_FALSE(fs::exists(root_ / ".write-"));
  EXPECT_TRUE(fs::exists(root_ / "update.lock"));
}

TEST_F(Install, IntactInstallationIsLeftAloneAndDamageIsRebuilt) {
  const auto r = gameRelease("1.0.0", 5, 1);
  publish(r);
  auto first = update();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::string committed = readAll(root_ / "current.json");
  reports_.clear();
  server_->resetCounters();

  auto again = update();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(server_->requestCount(), 1u);  // latest.json only
  EXPECT_EQ(readAll(root_ / "current.json"), committed);
  EXPECT_EQ(namesIn(root_ / "versions").size(), 1u);

  // A missing game file is not reported: the release is built again from the cache.
  fs::remove(versionDir(*first) / "data" / "sub" / "b.bin");
  auto rebuilt = update();
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_NE(rebuilt->Directory, first->Directory);
  EXPECT_EQ(rebuilt->Version, "1.0.0");
  // The damaged copy is no rollback target: there was none before, and there is none now.
  EXPECT_EQ(rebuilt->Previous, "");
  EXPECT_EQ(rebuilt->PreviousDirectory, "");
  EXPECT_EQ(namesIn(root_ / "versions"), std::set<std::string>{rebuilt->Directory});
  expectInstalled(*rebuilt, r);
  EXPECT_EQ(chunkRequests(), 0u);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().Phase, "complete");
  EXPECT_EQ(reports_.back().DownloadedBytes, 0);
  EXPECT_EQ(reports_.back().Path, "");
}

TEST_F(Install, UpdateRecordsThePreviousVersionAndRepairKeepsIt) {
  const auto a = gameRelease("1.0.0", 5, 1);
  const auto b = gameRelease("1.1.0", 6, 2);
  publish(a);
  auto sa = update();
  ASSERT_TRUE(sa.has_value()) << sa.error().message();
  publish(b);
  server_->resetCounters();
  auto sb = update();
  ASSERT_TRUE(sb.has_value()) << sb.error().message();
  EXPECT_EQ(sb->Version, "1.1.0");
  EXPECT_EQ(sb->Previous, "1.0.0");
  EXPECT_EQ(sb->PreviousDirectory, sa->Directory);
  EXPECT_EQ(sb->HighWater.at("stable"), 6);
  EXPECT_EQ(sb->HighWaterHash.at("stable"), hash(b.envelope));
  expectInstalled(*sb, b);
  // The chunk of readme.txt was cached by the first install.
  EXPECT_EQ(chunkRequests(), b.chunks.size() - 1);

  reports_.clear();
  server_->resetCounters();
  auto fixed = repair();
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message();
  EXPECT_NE(fixed->Directory, sb->Directory);
  EXPECT_EQ(fixed->Previous, "1.0.0");
  EXPECT_EQ(fixed->PreviousDirectory, sa->Directory);
  EXPECT_EQ(fixed->HighWater, sb->HighWater);
  // The replaced copy is not offered for rollback, so it is reclaimed.
  EXPECT_EQ(namesIn(root_ / "versions"), (std::set<std::string>{sa->Directory, fixed->Directory}));
  expectInstalled(*fixed, b);
  EXPECT_EQ(chunkRequests(), 0u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], (Progress{"complete", "", 0, b.totalCompressed(), b.totalCompressed()}));
  EXPECT_EQ(installed(), *fixed);
}

TEST_F(Install, ChannelSwitchKeepsEachChannelsMark) {
  const auto stable = gameRelease("1.0.0", 5, 1);
  const auto beta = gameRelease("2.0.0-beta", 3, 7, "beta");
  publish(stable);
  publish(beta);
  auto s = update();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  config_.Channel = "beta";
  auto b = update();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->Channel, "beta");
  EXPECT_EQ(b->Previous, "1.0.0");
  EXPECT_EQ(b->PreviousDirectory, s->Directory);
  EXPECT_EQ(b->HighWater, (std::map<std::string, std::int64_t>{{"beta", 3}, {"stable", 5}}));
  EXPECT_EQ(b->HighWaterHash,
            (std::map<std::string, std::string>{{"beta", hash(beta.envelope)},
                                                {"stable", hash(stable.envelope)}}));
  // Repair on a channel other than the installed one is a plain install of it.
  config_.Channel = "stable";
  auto back = repair();
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Channel, "stable");
  EXPECT_EQ(back->Previous, "2.0.0-beta");
  EXPECT_EQ(back->PreviousDirectory, b->Directory);
}

TEST_F(Install, CancelledDuringTheThirdFileKeepsWhatWasVerified) {
  test::ReleaseOptions o;
  o.chunkSize = 32 * 1024;
  o.sequence = 2;
  const auto r = test::makeRelease({{"Skerriwind.exe", randomBytes(40 * 1024, 11, 61)},
                                    {"a1.bin", randomBytes(70 * 1024, 12, 61)},
                                    {"a2.bin", randomBytes(70 * 1024, 13, 61)},
                                    // More chunks than requests in flight: some are never
                                    // requested before the cancellation.
                                    {"a3.bin", randomBytes(400 * 1024, 14, 61)}},
                                   o);
  const auto& files = r.manifest.Files;  // in byte order: Skerriwind.exe, a1, a2, a3
  ASSERT_EQ(files.size(), 4u);
  const File& third = files[2];
  publish(r);
  // An installed version that must survive untouched.
  const auto old = gameRelease("0.9.0", 1, 3);
  {
    test::Server other(base_ / "old");
    ASSERT_TRUE(test::writeStore(base_ / "old", old).has_value());
    Config c = config_;
    c.Server = other.url();
    ASSERT_TRUE(Update(Context(), c, nullptr).has_value());
  }
  const std::string committed = readAll(root_ / "current.json");
  const auto versionsBefore = namesIn(root_ / "versions");

  Context context;
  auto s = Update(context, config_, [&](Progress p) {
    if (p.Path == third.Chunks[0].SHA256) context.cancel();
  });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled)) << s.error().message();
  EXPECT_EQ(readAll(root_ / "current.json"), committed);
  EXPECT_EQ(namesIn(root_ / "versions"), versionsBefore);
  EXPECT_EQ(namesIn(root_ / "manifests").size(), 1u);
  for (std::size_t i = 0; i < 2; ++i) {
    for (const Chunk& c : files[i].Chunks) {
      EXPECT_TRUE(fs::exists(root_ / "cache" / c.SHA256)) << files[i].Path;
    }
  }
  ASSERT_TRUE(Status(config_).has_value());
  EXPECT_TRUE(verifyInstalled(config_, installed(), old.manifest).has_value());

  // The next update fetches only the chunks it never got. What the cancelled run left is
  // final once it returned: the chunks it finished are in the cache, and with several requests
  // in flight a chunk may also have arrived whole just as the cancel came, as a complete
  // partial file that the next run only verifies.
  std::set<std::string> missing;
  for (const auto& [digest, bytes] : r.chunks) {
    const bool cached = fs::is_regular_file(root_ / "cache" / digest);
    if (!cached && readAll(root_ / "cache" / (digest + ".part")) != bytes) missing.insert(digest);
  }
  EXPECT_FALSE(missing.empty());
  server_->resetCounters();
  auto done = update();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(chunkRequests(), missing.size());
  expectInstalled(*done, r);
}

// What the cache and partial downloads hold counts as held from the first report on, so held
// and downloaded bytes together end exactly at the total.
TEST_F(Install, HeldBytesCountCacheEntriesAndPartialFiles) {
  const auto a = gameRelease("1.0.0", 5, 1);
  const auto b = gameRelease("1.1.0", 6, 2);
  publish(a);
  ASSERT_TRUE(update().has_value());
  publish(b);
  std::int64_t held = 0;
  std::string planted;
  for (const auto& [digest, bytes] : b.chunks) {
    if (fs::exists(root_ / "cache" / digest)) {
      held += std::ssize(bytes);
    } else if (planted.empty()) {
      // Half of a chunk, as an interrupted download leaves it.
      planted = digest;
      std::ofstream(root_ / "cache" / (digest + ".part"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
      held += std::ssize(bytes) / 2;
    }
  }
  ASSERT_GT(held, 0);
  ASSERT_FALSE(planted.empty());
  reports_.clear();
  auto s = update();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expectInstalled(*s, b);
  ASSERT_GE(reports_.size(), 2u);
  for (const Progress& p : reports_) {
    EXPECT_EQ(p.HeldBytes, held) << p.Phase << " " << p.Path;
    EXPECT_EQ(p.TotalBytes, b.totalCompressed());
  }
  EXPECT_EQ(reports_.back().HeldBytes + reports_.back().DownloadedBytes, b.totalCompressed());
}

TEST_F(Install, WrongFileDigestFailsAfterCachingItsChunks) {
  const auto r = gameRelease("1.0.0", 5, 1);
  auto m = r.manifest;
  File* a = nullptr;
  for (auto& f : m.Files) {
    if (f.Path == "data/a.bin") a = &f;
  }
  ASSERT_NE(a, nullptr);
  a->SHA256 = hash(std::string_view("something else"));
  publish(r, test::signManifest(m));
  auto s = update();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "file hash mismatch: data/a.bin");
  for (const Chunk& c : a->Chunks) EXPECT_TRUE(fs::exists(root_ / "cache" / c.SHA256));
  EXPECT_TRUE(namesIn(root_ / "versions").empty());
  EXPECT_FALSE(fs::exists(root_ / "current.json"));
  EXPECT_FALSE(fs::exists(root_ / "manifests"));
}

TEST_F(Install, SharedChunkIsFetchedOnceAndCountedOnce) {
  const std::string same = randomBytes(100 * 1024, 21, 61);
  const auto r = test::makeRelease({{"Skerriwind.exe", same}, {"copy/of/game.bin", same}});
  ASSERT_EQ(r.chunks.size(), 1u);
  publish(r);
  auto s = update();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(chunkRequests(), 1u);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_.back().TotalBytes, std::ssize(r.chunks.begin()->second));
  EXPECT_EQ(reports_.back().DownloadedBytes, reports_.back().TotalBytes);
  expectInstalled(*s, r);
}

// Faults of the server and of the installation: each fails with its error, and leaves the
// installed version and current.json exactly as they were, with no staging directory behind.
TEST_F(Install, FailuresLeaveTheInstalledVersionAlone) {
  const auto a = gameRelease("1.0.0", 5, 1);
  const auto b = gameRelease("1.1.0", 6, 2);
  publish(a);
  auto sa = update();
  ASSERT_TRUE(sa.has_value()) << sa.error().message();
  publish(b);
  std::string bigChunk;  // a chunk of b that a has not
  for (const auto& [digest, bytes] : b.chunks) {
    if (!a.chunks.contains(digest) && bytes.size() > 1000) bigChunk = digest;
  }
  ASSERT_FALSE(bigChunk.empty());
  const std::string committed = readAll(root_ / "current.json");

  struct Case {
    const char* name;
    std::function<void(test::Reply&, const test::HttpRequestRecord&)> fault;
    std::string message;  // a prefix of the expected error text
  } cases[] = {
      {"chunk missing on the server",
       [&](test::Reply& reply, const test::HttpRequestRecord& req) {
         if (req.Target.ends_with(bigChunk)) {
           reply.Status = 404;
           reply.Body = "gone";
         }
       },
       "chunk HTTP/range mismatch: 404"},
      {"connection dropped inside a chunk",
       [&](test::Reply& reply, const test::HttpRequestRecord& req) {
         if (req.Target.ends_with(bigChunk)) reply.DropAfter = 100;
       },
       ""},
      {"chunk content changed on the server",
       [&](test::Reply& reply, const test::HttpRequestRecord& req) {
         if (req.Target.ends_with(bigChunk) && !reply.Body.empty()) {
           reply.Body[reply.Body.size() / 2] ^= 0x55;
         }
       },
       ""},
  };
  for (const auto& c : cases) {
    server_->setHook([&](const test::HttpRequestRecord& req, test::Reply& reply) {
      c.fault(reply, req);
    });
    auto s = update();
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_TRUE(s.error().message().starts_with(c.message)) << c.name << ": " << s.error().message();
    EXPECT_EQ(readAll(root_ / "current.json"), committed) << c.name;
    EXPECT_EQ(namesIn(root_ / "versions"), std::set<std::string>{sa->Directory}) << c.name;
    EXPECT_TRUE(verifyInstalled(config_, installed(), a.manifest).has_value()) << c.name;
  }

  // Another holder of the lock: refused at once, nothing fetched.
  {
    auto held = lock(Layout::of(config_));
    ASSERT_TRUE(held.has_value());
    server_->resetCounters();
    auto s = update();
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message().starts_with("another update is active: "))
        << s.error().message();
    EXPECT_EQ(server_->requestCount(), 0u);
  }

  // The dropped download resumes where it stopped; the fault gone, the update completes.
  server_->setHook(nullptr);
  server_->resetCounters();
  auto sb = update();
  ASSERT_TRUE(sb.has_value()) << sb.error().message();
  expectInstalled(*sb, b);
  EXPECT_EQ(sb->PreviousDirectory, sa->Directory);
}

TEST_F(Install, DamagedStateBlocksTheInstall) {
  publish(gameRelease("1.0.0", 5, 1));
  fs::create_directories(root_);
  writeAll(root_ / "current.json", R"({"version":"1","channel":"stable","directory":"..","sequence":1})");
  auto s = update();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "invalid installed state");
  EXPECT_FALSE(fs::exists(root_ / "versions"));
}

TEST_F(Install, LeftoverTemporaryFilesAreRemoved) {
  publish(gameRelease("1.0.0", 5, 1));
  fs::create_directories(root_ / "manifests");
  writeAll(root_ / ".write-123", "half");
  writeAll(root_ / "manifests" / ".write-456", "half");
  writeAll(root_ / ".write-notmine", "kept");
  ASSERT_TRUE(update().has_value());
  EXPECT_FALSE(fs::exists(root_ / ".write-123"));
  EXPECT_FALSE(fs::exists(root_ / "manifests" / ".write-456"));
  EXPECT_TRUE(fs::exists(root_ / ".write-notmine"));
}

}  // namespace
}  // namespace sk::updater
