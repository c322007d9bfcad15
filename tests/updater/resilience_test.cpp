// Installs that ride out a bad network: a loopback server that really cuts, resets, closes,
// stalls and answers 503/429 in the middle of one install, and what the install makes of it.
// Transient faults end in one run with a byte-exact installation, the resumed requests visible
// in the server's log and little more served than the release holds; what cannot get better
// ends with the error it always had.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "release/updater/install.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/chunks.h"
#include "tests/support/faults.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tests/support/watchdog.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
namespace fault = test::fault;
using namespace std::chrono_literals;

// Chunks of 20 to 64 KiB that compress to three quarters: a cut after 1000 bytes leaves most
// to resume.
test::Release release() {
  test::ReleaseOptions o;
  o.version = "1.0.0";
  o.sequence = 1;
  o.chunkSize = 64 * 1024;
  return test::makeRelease({{"Skerriwind.exe", test::randomBytes(20 * 1024, 10, 61)},
                            {"data/a.bin", test::randomBytes(300 * 1024, 11, 61)},
                            {"data/b.bin", test::randomBytes(100 * 1024, 12, 61)}},
                           o);
}

class Resilience_ : public test::LoopbackStoreTest {
 protected:
  Resilience_() : LoopbackStoreTest("sk-resilience") {}

  void SetUp() override {
    LoopbackStoreTest::SetUp();
    release_ = release();
    publish(release_);
  }

  Config config(Resilience resilience = test::quickRetries()) {
    resilience.OnRetry = [this](const RetryNotice& n) {
      std::lock_guard lock(mutex_);
      notices_.push_back(n);
    };
    return test::loopbackConfig(server_->url(), root_, "stable", 20s, std::move(resilience));
  }
  // DownloadedBytes never goes back, and ends at what was received: every byte of the release
  // exactly once however often its chunks were cut.
  void expectProgressTrue(std::int64_t downloaded) {
    std::int64_t last = 0;
    for (const auto& p : reports_) {
      EXPECT_GE(p.DownloadedBytes, last);
      last = p.DownloadedBytes;
    }
    EXPECT_EQ(last, downloaded);
  }
  // Chunk requests per chunk, in the order they came.
  std::map<std::string, std::vector<test::HttpRequestRecord>> chunkRequests() const {
    std::map<std::string, std::vector<test::HttpRequestRecord>> out;
    for (const auto& r : server_->requests()) {
      if (r.Target.starts_with("/chunks/")) out[r.Target.substr(8)].push_back(r);
    }
    return out;
  }
  std::uint64_t chunkBytesServed() const {
    EXPECT_TRUE(server_->waitUntilIdle());
    std::uint64_t n = 0;
    for (const auto& r : server_->requests())
      n += r.Target.starts_with("/chunks/") ? r.BodyBytes : 0;
    return n;
  }

  test::Release release_;
  std::mutex mutex_;
  std::vector<RetryNotice> notices_;
};

TEST_F(Resilience_, TransientFaultsEndInOneRunWithAByteExactInstallation) {
  struct Case {
    const char* name;
    std::vector<test::Fault> faults;         // dealt to the chunk requests as they come
    std::optional<std::uint64_t> resumedAt;  // the Range every faulted request is followed by
    std::optional<std::chrono::milliseconds> wait;  // what each notice says, when fixed
  } cases[] = {
      {"three bodies cut after 1000 bytes",
       {fault::cutAfter(1000), fault::cutAfter(1000), fault::cutAfter(1000)},
       1000,
       std::nullopt},
      {"two connections closed before any byte",
       {fault::closeBeforeAnyByte(), fault::closeBeforeAnyByte()},
       std::nullopt,
       std::nullopt},
      {"two connections reset after 500 bytes",
       {fault::resetAfter(500), fault::resetAfter(500)},
       500,
       std::nullopt},
      {"503 twice with Retry-After: 0",
       {fault::status(503, "0"), fault::status(503, "0")},
       std::nullopt,
       0ms},
      {"429 once with Retry-After: 1", {fault::status(429, "1")}, std::nullopt, 1000ms},
      {"500, 502, 504 and 408",
       {fault::status(500), fault::status(502), fault::status(504), fault::status(408)},
       std::nullopt,
       std::nullopt},
      {"a cut, then a 503 for the resume",
       {fault::cutAfter(2000), fault::status(503, "0")},
       std::nullopt,
       std::nullopt},
  };
  const std::int64_t total = release_.totalCompressed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::removeScratch(root_);
    server_->resetCounters();
    notices_.clear();
    reports_.clear();
    test::FaultPlan plan("/chunks/", c.faults);
    server_->setHook(plan.hook());

    auto s = update(config());
    ASSERT_TRUE(s.has_value()) << s.error().message();
    expectInstalled(*s, release_);
    EXPECT_EQ(plan.dealt(), c.faults.size());
    // libcurl itself sends a request once more when a connection it reused closes before any
    // byte of the answer: such a fault may cost no retry of ours.
    if (c.name == std::string_view("two connections closed before any byte")) {
      EXPECT_GE(notices_.size(), 1u);
      EXPECT_LE(notices_.size(), c.faults.size());
    } else {
      ASSERT_EQ(notices_.size(), c.faults.size());
    }
    for (const auto& n : notices_) {
      EXPECT_TRUE(n.What.starts_with("chunk ")) << n.What;
      if (c.wait) {
        EXPECT_EQ(n.Wait, *c.wait);
      }
    }
    expectProgressTrue(total);
    // Little more than the release went over the wire: the cuts are resumed, not repeated.
    EXPECT_LE(static_cast<double>(chunkBytesServed()), 1.25 * static_cast<double>(total));
    if (c.resumedAt) {
      std::size_t resumed = 0;
      for (const auto& [digest, requests] : chunkRequests()) {
        std::uint64_t held = 0;  // a chunk cut twice resumes where the second cut left it
        for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
          EXPECT_EQ(requests[i].BodyBytes, *c.resumedAt);
          held += requests[i].BodyBytes;
          EXPECT_EQ(requests[i + 1].header("Range"), "bytes=" + std::to_string(held) + "-");
          EXPECT_EQ(requests[i + 1].Status, 206);
          ++resumed;
        }
      }
      EXPECT_EQ(resumed, c.faults.size());
    }
  }
}

TEST_F(Resilience_, WhatCannotGetBetterEndsTheRunWithItsOwnError) {
  const Chunk& chunk = release_.manifest.Files[0].Chunks[0];
  const std::string first = chunk.SHA256;
  // What the check of the first chunk says of it damaged as the fault damages it: the
  // decoder's error, or "chunk integrity failure".
  auto corruptError = [&] {
    test::Reply damaged;
    damaged.Body = release_.chunk(first);
    fault::corrupt()(damaged);
    Decoder decoder;
    auto decoded = decode(
        std::span(reinterpret_cast<const std::uint8_t*>(damaged.Body.data()), damaged.Body.size()),
        first, chunk.Size, chunk.CompressedSize, decoder);
    return decoded ? std::string("decoded") : decoded.error().message();
  };
  struct Case {
    const char* name;
    test::FaultPlan plan;
    std::string error;
    std::size_t requestsOfTheFailingChunk;
  } cases[] = {
      {"404 for good", test::FaultPlan::always("/chunks/", fault::status(404)),
       "chunk HTTP/range mismatch: 404", 1},
      {"403", test::FaultPlan::always("/chunks/", fault::status(403)),
       "chunk HTTP/range mismatch: 403", 1},
      {"410", test::FaultPlan::always("/chunks/", fault::status(410)),
       "chunk HTTP/range mismatch: 410", 1},
      {"503 for good", test::FaultPlan::always("/chunks/", fault::status(503)),
       "chunk HTTP 503 Service Unavailable: the release server is busy", 6},
      {"a corrupt chunk, twice", test::FaultPlan::always("/chunks/" + first, fault::corrupt()),
       corruptError(), 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::removeScratch(root_);
    // A server of its own: a request of an earlier case that was cancelled on its way is not
    // counted here.
    server_ = std::make_unique<test::Server>(store());
    server_->setHook(c.plan.hook());
    auto s = update(config());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_FALSE(fs::exists(root_ / "current.json"));
    // The first chunk in manifest order decides; no chunk was asked for more often.
    const auto requests = chunkRequests();
    ASSERT_TRUE(requests.contains(first));
    EXPECT_EQ(requests.at(first).size(), c.requestsOfTheFailingChunk);
    for (const auto& [digest, r] : requests)
      EXPECT_LE(r.size(), c.requestsOfTheFailingChunk) << digest;
  }
}

// A body that stops after 1000 bytes is noticed once the stall window has passed without the
// rule's rate (shortened here to two seconds), and resumed where it stopped.
// Every first answer for a chunk is cut halfway, and every resume is answered 200 with the whole
// chunk: the half that the new answer threw away is not counted twice, so the amount reaches the
// release's size only with the last chunk.
TEST_F(Resilience_, AResumeAnsweredWithTheWholeChunkIsCountedOnce) {
  std::mutex cutMutex;
  std::set<std::string> cut;
  server_->setHook([&](const test::HttpRequestRecord& r, test::Reply& reply) {
    if (!r.Target.starts_with("/chunks/")) return;
    if (r.header("Range")) {
      test::HttpRequestRecord whole = r;
      std::erase_if(whole.Headers, [](const auto& h) { return h.first == "Range"; });
      reply = test::storeReply(store(), whole);
      return;
    }
    std::lock_guard lock(cutMutex);
    if (cut.insert(r.Target).second) fault::cutHalfway()(reply);
  });
  auto s = update(config());
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expectInstalled(*s, release_);
  EXPECT_EQ(cut.size(), release_.chunks.size());
  std::size_t full = 0;
  for (const auto& p : reports_) {
    EXPECT_LE(p.HeldBytes + p.DownloadedBytes, p.TotalBytes) << p.Path;
    if (p.Phase == "download" && p.HeldBytes + p.DownloadedBytes == p.TotalBytes) ++full;
  }
  EXPECT_EQ(full, 1u);  // the last download only
  expectProgressTrue(release_.totalCompressed());
}

TEST_F(Resilience_, AStalledBodyIsNoticedAndResumed) {
  const std::string first = release_.manifest.Files[0].Chunks[0].SHA256;
  test::FaultPlan plan("/chunks/" + first, {fault::stallAfter(1000)});
  server_->setHook(plan.hook());
  auto resilience = test::quickRetries();
  resilience.Stall = {2s, 1024};
  auto s = update(config(resilience));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expectInstalled(*s, release_);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_TRUE(notices_[0].Cause.message().starts_with("Operation too slow"))
      << notices_[0].Cause.message();
  const auto requests = chunkRequests().at(first);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=1000-");
  expectProgressTrue(release_.totalCompressed());
}

// A chunk damaged on its way once is fetched again from its start, then used.
TEST_F(Resilience_, ACorruptChunkIsFetchedOnceMoreFromScratch) {
  const std::string first = release_.manifest.Files[0].Chunks[0].SHA256;
  test::FaultPlan plan("/chunks/" + first, {fault::corrupt()});
  server_->setHook(plan.hook());
  auto s = update(config());
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expectInstalled(*s, release_);
  const auto requests = chunkRequests().at(first);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].header("Range"));
}

// A cancel during the wait before a retry ends the install at once; what arrived stays.
TEST_F(Resilience_, ACancelDuringABackoffWaitReturnsAtOnceAndKeepsThePartialFile) {
  const auto& chunk = release_.manifest.Files[0].Chunks[0];
  test::FaultPlan plan("/chunks/" + chunk.SHA256, {fault::cutAfter(1000)});
  server_->setHook([&, cut = plan.hook(), wait = fault::status(503, "30")](
                       const test::HttpRequestRecord& request, test::Reply& reply) {
    if (plan.dealt() == 0) return cut(request, reply);
    if (request.Target == "/chunks/" + chunk.SHA256) wait(reply);
  });
  std::condition_variable_any waiting;
  bool retrying = false;
  Resilience product;  // the product's policy: the server's 30 s are waited for
  Config c = config(product);
  c.Client->onRetry([&](const RetryNotice& n) {
    std::lock_guard lock(mutex_);
    notices_.push_back(n);
    if (n.Wait >= 30s) retrying = true;
    waiting.notify_all();
  });
  Context context;
  std::thread canceller([&] {
    std::unique_lock lock(mutex_);
    waiting.wait_for(lock, 30s, [&] { return retrying; });  // bounded: a failure, not a hang
    lock.unlock();
    std::this_thread::sleep_for(100ms);
    context.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto s = test::within(60s, "the install cancelled during its retry wait to end",
                        [&] { return update(c, context); });
  const auto took = std::chrono::steady_clock::now() - start;
  test::within(10s, "the cancelling thread to end", [&] { canceller.join(); });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled)) << s.error().message();
  EXPECT_LT(took, 20s);  // the 30 s wait did not run out
  EXPECT_EQ(fs::file_size(root_ / "cache" / (chunk.SHA256 + ".part")), 1000u);
  EXPECT_FALSE(fs::exists(root_ / "current.json"));
}

// An overloaded server (503 with Retry-After) gets fewer requests at once: the room for requests
// in flight is halved for each such answer and grows by one with each answer after, so the
// requests that are let go bring no new ones until the room has grown past those in flight.
// The server holds the requests for chunks from the 25th on, in manifest order, until the test
// lets them go; the first 24 pass, which opens the room to its full 12.
TEST_F(Resilience_, AnOverloadedServerGetsFewerRequestsAtOnce) {
  test::ReleaseOptions o;
  o.version = "1.0.0";
  o.sequence = 1;
  o.chunkSize = 16 * 1024;
  release_ = test::makeRelease({{"Skerriwind.exe", test::randomBytes(20 * 1024, 20, 61)},
                                {"data/a.bin", test::randomBytes(800 * 1024, 21, 61)}},
                               o);
  publish(release_);
  ASSERT_GT(release_.chunks.size(), 40u);
  std::map<std::string, std::size_t> position;  // digest -> place in the manifest
  for (const auto& f : release_.manifest.Files) {
    for (const auto& c : f.Chunks) position.emplace(c.SHA256, position.size());
  }
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0, held = 0, letGo = 0, overloaded = 0;
  bool open = false;
  server_->setHook([&](const test::HttpRequestRecord& request, test::Reply& reply) {
    if (!request.Target.starts_with("/chunks/")) return;
    std::unique_lock lock(m);
    ++arrived;
    if (position.at(request.Target.substr(8)) < 24 || open) return;
    ++held;
    cv.notify_all();
    cv.wait(lock, [&] { return open || letGo > 0 || overloaded > 0; });
    --held;
    if (overloaded > 0) {
      --overloaded;
      fault::status(503, "2")(reply);
    } else if (letGo > 0) {
      --letGo;
    }
    cv.notify_all();
  });
  const auto arrivals = [&] {
    std::lock_guard lock(m);
    return arrived;
  };
  Result<State> s = fail("not run");
  std::thread install([&] { s = update(config()); });
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return held == 12; })) << held << " held";
    overloaded = 4;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return held == 8 && overloaded == 0; }));
  }
  // Four wait with their room kept (12 in flight). Halved four times, the room is 3: each of
  // the first three let go makes it one larger and frees one place, still no room to spare.
  // Without the halving each would bring a new request at once.
  const int before = arrivals();
  for (int i = 0; i < 3; ++i) {
    {
      std::lock_guard lock(m);
      ++letGo;
    }
    cv.notify_all();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(arrivals(), before) << "after " << i + 1 << " let go";
  }
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  install.join();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expectInstalled(*s, release_);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(notices_.size(), 4u);
}

}  // namespace
}  // namespace sk::updater
