// The install with its work overlapping, against a loopback server that delays, drops, stalls
// and lies: answers arriving out of order, the first error in manifest order winning over one
// met earlier in time, verified chunks kept past a failure, cancellation with requests in flight,
// and the connections a whole transaction opens.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "release/updater/install.h"
#include "release/updater/platform/platform.h"
#include "release/updater/transaction/pipeline.h"
#include "tests/support/loopback_store.h"
#include "tests/support/process.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tests/support/watchdog.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using test::namesIn;
using namespace std::chrono_literals;
using test::HttpRequestRecord;
using test::Reply;

// The chunk digest a request asks for, or empty.
std::string digestOf(const HttpRequestRecord& request) {
  return request.Target.starts_with("/chunks/") ? request.Target.substr(8) : std::string();
}

class Pipeline : public test::LoopbackStoreTest {
 protected:
  Pipeline() : LoopbackStoreTest("sk-pipeline") {}

  void SetUp() override {
    LoopbackStoreTest::SetUp();
    test::ReleaseOptions o;
    o.chunkSize = 16 * 1024;
    o.sequence = 2;
    // 4 files of 10 chunks each: 40 chunks, several in flight at once.
    release_ = test::makeRelease({{"Skerriwind.exe", randomBytes(160 * 1024, 1)},
                                  {"data/a.bin", randomBytes(160 * 1024, 2)},
                                  {"data/b.bin", randomBytes(160 * 1024, 3)},
                                  {"data/c/d.bin", randomBytes(160 * 1024, 4)}},
                                 o);
    publish(release_);
  }

  const Chunk& chunk(std::size_t file, std::size_t index) const {
    return release_.manifest.Files.at(file).Chunks.at(index);
  }
  // Nothing of the failed install is left but the cache.
  void expectNothingCommitted() {
    EXPECT_FALSE(fs::exists(root_ / "current.json"));
    EXPECT_TRUE(namesIn(root_ / "versions").empty());
    EXPECT_TRUE(namesIn(root_ / "manifests").empty());
  }
  void expectMonotonicReports() {
    for (std::size_t i = 1; i < reports_.size(); ++i) {
      EXPECT_GE(reports_[i].DownloadedBytes, reports_[i - 1].DownloadedBytes) << i;
    }
  }

  test::Release release_;
};

// Answers delayed at random (0 to 30 ms): they end out of order, yet every file is exact, the
// reports grow one chunk at a time, and the whole transaction (latest.json included) runs over
// no more connections than requests in flight.
TEST_F(Pipeline, OutOfOrderAnswersBuildExactFilesOverFewConnections) {
  server_->setHook([](const HttpRequestRecord& request, Reply& reply) {
    const auto d = digestOf(request);
    if (!d.empty()) reply.Delay = std::chrono::milliseconds(std::hash<std::string>{}(d) % 31);
  });
  auto s = update();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expectInstalled(*s, release_);
  EXPECT_EQ(server_->requestCount("/chunks/"), 40u);
  EXPECT_LE(server_->connectionCount(), static_cast<std::size_t>(internal::kRequestsInFlight));
  EXPECT_GE(server_->connectionCount(), 2u);  // requests did run at once
  ASSERT_EQ(reports_.size(), 41u);  // one per chunk, then "complete"
  expectMonotonicReports();
  EXPECT_EQ(reports_.back().Phase, "complete");
  EXPECT_EQ(reports_.back().DownloadedBytes, release_.totalCompressed());
  std::set<std::string> reported;
  for (std::size_t i = 0; i + 1 < reports_.size(); ++i) reported.insert(reports_[i].Path);
  EXPECT_EQ(reported.size(), 40u);
}

// A chunk of the first file fails its check after the chunks behind it have arrived: the
// install fails with the integrity error, commits nothing, and keeps the later chunks, so that
// the next run fetches only the bad one.
TEST_F(Pipeline, BadChunkWhileLaterOnesArrivedKeepsThemAndFailsFirst) {
  const Chunk& bad = chunk(0, 2);
  // Other random content of the same size: the same compressed size, another digest.
  const std::string impostor = test::compress(randomBytes(static_cast<std::size_t>(bad.Size), 99));
  ASSERT_EQ(impostor.size(), static_cast<std::size_t>(bad.CompressedSize));
  ASSERT_TRUE(test::writeChunk(store(), bad.SHA256, impostor).has_value());
  server_->setHook([&](const HttpRequestRecord& request, Reply& reply) {
    if (digestOf(request) == bad.SHA256) reply.Delay = 300ms;
  });
  auto s = update();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "chunk integrity failure");
  expectNothingCommitted();
  expectMonotonicReports();
  // The chunks behind the bad one that arrived were checked and kept in the cache.
  // (One that ended as the work stopped may wait as a complete partial file instead.)
  std::size_t kept = 0, complete = 0;
  for (const auto& [digest, bytes] : release_.chunks) {
    if (fs::exists(root_ / "cache" / digest)) {
      ++kept;
      EXPECT_EQ(test::readAll(root_ / "cache" / digest), bytes);
    } else if (test::readAll(root_ / "cache" / (digest + ".part")) == bytes) {
      ++complete;
    }
  }
  EXPECT_GE(kept, 5u) << "the chunks behind the bad one were not in flight";
  EXPECT_FALSE(fs::exists(root_ / "cache" / bad.SHA256));

  publish(release_);
  server_->setHook(nullptr);
  server_->resetCounters();
  auto again = update();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  expectInstalled(*again, release_);
  // Only the bad chunk and those not kept are fetched again.
  EXPECT_EQ(server_->requestCount("/chunks/"), 40u - kept - complete);
  EXPECT_EQ(server_->requestCount("/chunks/" + bad.SHA256), 1u);
}

// The server drops the connection in the middle of a chunk of the second file, once a chunk of
// the third file has failed with 404: the error is the dropped transfer's, the one met first in
// manifest order, although the other came earlier. The next run resumes the dropped chunk with a
// range request.
TEST_F(Pipeline, FirstErrorInManifestOrderWinsOverAnEarlierOne) {
  const Chunk& dropped = chunk(1, 8);
  const Chunk& missing = chunk(2, 1);
  server_->setHook([&](const HttpRequestRecord& request, Reply& reply) {
    const auto d = digestOf(request);
    if (d == dropped.SHA256) {
      // Requests run several at a time: the later chunk is asked for (and fails) first, so the
      // order of the two errors in time is known, however slow the machine.
      for (int i = 0; i < 1000 && server_->requestCount("/chunks/" + missing.SHA256) == 0; ++i) {
        std::this_thread::sleep_for(5ms);
      }
      reply.Delay = 50ms;
      reply.DropAfter = 1000;
    } else if (d == missing.SHA256) {
      reply = Reply{};
      reply.Status = 404;
    }
  });
  auto s = update();
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(ErrorKind::Network)) << s.error().message();
  EXPECT_FALSE(s.error().is(ErrorKind::HttpRequest)) << s.error().message();
  EXPECT_EQ(server_->requestCount("/chunks/" + missing.SHA256), 1u)
      << "the later failure was not in flight";
  expectNothingCommitted();
  expectMonotonicReports();
  EXPECT_EQ(fs::file_size(root_ / "cache" / (dropped.SHA256 + ".part")), 1000u);

  server_->setHook(nullptr);
  server_->resetCounters();
  auto again = update();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  expectInstalled(*again, release_);
  bool resumed = false;
  for (const auto& r : server_->requests()) {
    if (digestOf(r) == dropped.SHA256) resumed = r.header("Range") == "bytes=1000-";
  }
  EXPECT_TRUE(resumed);
}

// Every chunk answer stalls after its first bytes: cancelling ends the install with the
// context's error at once, with no thread of the install left and no partial file open, and
// what arrived stays for the next run.
TEST_F(Pipeline, CancelWithChunksInFlightStopsEverything) {
  server_->setHook([](const HttpRequestRecord& request, Reply& reply) {
    if (!digestOf(request).empty()) reply.StallAfter = 500;
  });
  test::startWatching();  // its thread lives as long as the program
  const std::size_t threadsBefore = test::threadCount();
  ASSERT_GT(threadsBefore, 0u);
  Context context;
  std::thread canceller([&] {
    // Requests start one at a time and grow with the answers: wait for all of them.
    const auto all = static_cast<std::size_t>(internal::kRequestsInFlight);
    for (int i = 0; i < 2000 && server_->requestCount("/chunks/") < all; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    context.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto s = test::within(60s, "the cancelled install to end", [&] { return update(context); });
  const auto took = std::chrono::steady_clock::now() - start;
  test::within(10s, "the cancelling thread to end", [&] { canceller.join(); });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled)) << s.error().message();
  EXPECT_EQ(server_->requestCount("/chunks/"), static_cast<std::size_t>(internal::kRequestsInFlight));
  EXPECT_LT(took, 5s);
  // The server's threads for the closed connections end within a few polls of theirs.
  for (int i = 0; i < 100 && test::threadCount() > threadsBefore; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(test::threadCount(), threadsBefore);
  EXPECT_EQ(test::openFilesIn(root_ / "cache", ".part"), 0u);
  expectNothingCommitted();
  std::size_t partials = 0;
  for (const auto& name : namesIn(root_ / "cache")) {
    if (name.ends_with(".part")) {
      ++partials;
      EXPECT_EQ(fs::file_size(root_ / "cache" / name), 500u) << name;
    }
  }
  EXPECT_EQ(partials, static_cast<std::size_t>(internal::kRequestsInFlight));
  // The open-file check sees a partial file held open.
  std::string held;
  for (const auto& name : namesIn(root_ / "cache")) {
    if (name.ends_with(".part")) held = name;
  }
  ASSERT_FALSE(held.empty());
  std::ifstream holder(root_ / "cache" / held, std::ios::binary);
  ASSERT_TRUE(holder.is_open());
  EXPECT_EQ(test::openFilesIn(root_ / "cache", ".part"), 1u);
}

}  // namespace
}  // namespace sk::updater
