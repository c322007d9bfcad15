// Release discovery against a loopback server serving a published store: status codes, the
// channel check, the per-channel high-water rule, size limits and transport failures.
#include "release/updater/discovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "release/updater/formats/json.h"
#include "release/updater/platform/platform.h"
#include "tests/support/faults.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tests/support/watchdog.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpRequestRecord;
using test::Reply;

// An empty version becomes "1." plus the sequence, so sequence 42 gives "1.42". The content
// depends on the sequence alone, so two releases with one number differ only in the version or
// channel passed in.
test::Release releaseOf(std::string channel, std::int64_t sequence, std::string version = "") {
  test::ReleaseOptions o;
  o.channel = std::move(channel);
  o.sequence = sequence;
  o.version = version.empty() ? "1." + std::to_string(sequence) : std::move(version);
  return test::simpleRelease("game " + std::to_string(sequence), o);
}

// The same signed envelope written with other bytes: members swapped, or spaced out.
std::string swappedMembers(const std::string& envelope) {
  // The text is joined by hand because nlohmann::json keeps object keys sorted: dumping the parsed
  // envelope would put payload before signature again, whatever order was asked for.
  const auto j = nlohmann::json::parse(envelope);
  return "{\"signature\":" + j["signature"].dump() + ",\"payload\":" + j["payload"].dump() + "}";
}
std::string spacedOut(const std::string& envelope) {
  // Only white space between tokens is added. The parsed values stay equal, so a comparison of
  // bytes can tell this envelope from the original but a comparison of values cannot.
  return nlohmann::json::parse(envelope).dump(2) + "\n";
}

class Discovery : public test::LoopbackStoreTest {
 protected:
  // The root has to exist from the start, since writeInstalled opens a file directly in it and an
  // ofstream creates no directories.
  Discovery() : LoopbackStoreTest("sk-discovery", RootAtStart::Made) {}

  // Writes `state` as current.json, as an install would have left it.
  void writeInstalled(State state) {
    // A caller that sets no directory gets a plain one, so that a test about sequences is not
    // stopped by the state's own validity check. A directory the caller did set is kept, which is
    // how a bad one can be written.
    if (state.Directory.empty()) state.Directory = "release-1";
    std::ofstream(root_ / "current.json", std::ios::binary | std::ios::trunc)
        << json::encode(state);
  }
};

TEST_F(Discovery, WithNothingInstalledAnySequenceIsAccepted) {
  for (std::int64_t sequence : {1, 1000}) {
    SCOPED_TRACE(sequence);
    const auto release = releaseOf("stable", sequence);
    publish(release);
    auto found = latest(Context(), config_);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->Envelope, release.envelope);
    EXPECT_EQ(found->Release, release.manifest);

    // Check goes through the same discovery but answers with a State. The expected one has just
    // version, channel and sequence set, so the envelope's hash, a directory or high-water marks
    // are not expected in the result.
    auto checked = Check(Context(), config_);
    ASSERT_TRUE(checked.has_value()) << checked.error().message();
    State expected;
    expected.Version = release.manifest.Version;
    expected.Channel = "stable";
    expected.Sequence = sequence;
    EXPECT_EQ(*checked, expected);
  }
  const auto request = server_->requests().back();
  EXPECT_EQ(request.Target, "/stable/latest.json");
  // libcurl adds an Accept header by default, so a count of one holds only while the client
  // suppresses such extras.
  ASSERT_EQ(request.Headers.size(), 1u);  // Host only
  EXPECT_EQ(request.Headers[0].first, "Host");
  // Discovery records nothing: after two calls of latest and two of Check there is still no state
  // file, which is also why sequence 1000 was judged as if nothing were installed.
  EXPECT_FALSE(fs::exists(root_ / "current.json"));
}

// A server that redirects the release to another host (one the launcher would refuse to be
// given) is not followed there: the release served at 127.0.0.2 is never read, the error
// names the refused target, and the request is not sent again (a retry would be refused the
// same way). A redirect on the same server is followed.
TEST_F(Discovery, RedirectsStayWithinTheServerRule) {
  const auto release = releaseOf("stable", 3);
  publish(release);
  // The second server serves the same store, so following the redirect would succeed. A failure
  // below therefore comes from the refusal and not from a missing release.
  test::Server other(store(), "127.0.0.2");
  for (bool sameHost : {false, true}) {
    SCOPED_TRACE(sameHost ? "same host" : "other host");
    const std::string target = (sameHost ? server_->url() + "/moved" : other.url()) + "/stable/latest.json";
    // Requests under /moved/ get the store's answer and all others a 302. Without the first branch
    // the same-host redirect would lead to another redirect and never reach the release.
    server_->setHook([&](const HttpRequestRecord& request, Reply& reply) {
      if (request.Target.starts_with("/moved/")) {
        // Six is the length of "/moved": "/moved/stable/latest.json" becomes
        // "/stable/latest.json", the path under which the store holds the release.
        reply = test::storeReply(store(), HttpRequestRecord{request.Method, request.Target.substr(6), {}});
        return;
      }
      reply = Reply{};
      reply.Status = 302;
      reply.setHeader("Location", target);
    });
    server_->resetCounters();
    // Retries are switched on here on purpose; the single request counted below shows that a
    // refused redirect is not retried only if a retry was possible.
    auto found = latest(Context(), test::loopbackConfig(server_->url(), root_, "stable", 20s,
                                                        test::quickRetries()));
    if (sameHost) {
      ASSERT_TRUE(found.has_value()) << found.error().message();
      EXPECT_EQ(found->Release, release.manifest);
      continue;
    }
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().message().find("redirect to " + quote(target) + " refused"), std::string::npos)
        << found.error().message();
    EXPECT_EQ(server_->requestCount("/stable/latest.json"), 1u) << "not retried";
  }
  // Connections are counted rather than requests, so even opening a socket to the refused host
  // would fail the test.
  EXPECT_EQ(other.connectionCount(), 0u);
}

TEST_F(Discovery, ServerBaseWithAPath) {
  const auto release = releaseOf("beta", 3);
  // The envelope is written by hand because it must lie below the base path: the server URL plus
  // "/releases", then "/beta/latest.json". A client that dropped the base's path would ask for a
  // file that is not there.
  fs::create_directories(store() / "releases" / "beta");
  std::ofstream(store() / "releases" / "beta" / "latest.json", std::ios::binary)
      << release.envelope;
  config_.Server += "/releases";
  config_.Channel = "beta";
  auto found = Check(Context(), config_);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->Sequence, 3);
}

TEST_F(Discovery, StatusOtherThan200) {
  // The list includes 206 and 304 so that neither another success code nor "not modified" passes
  // for a 200.
  for (int status : {404, 503, 304, 500, 206}) {
    SCOPED_TRACE(status);
    server_->setHook([status](const HttpRequestRecord&, Reply& reply) {
      reply = Reply{};
      reply.Status = status;
      // HTTP allows no body in a 304 answer; the other statuses carry one, which must not replace
      // the status in the error text.
      if (status != 304) reply.Body = "{}";
    });
    auto r = Check(Context(), config_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "manifest HTTP " + std::to_string(status));
  }
}

TEST_F(Discovery, RefusedEnvelopesAndChannels) {
  const auto stable = releaseOf("stable", 5);
  const auto beta = releaseOf("beta", 5);
  const auto foreign = test::simpleRelease("x", {.keys = &test::otherKeys()});
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  // The beta envelope is properly signed and has the same sequence as the stable one, so only its
  // channel can be at fault. The oversized body is 40 << 20 = 41,943,040 spaces and gets the same
  // text as an envelope that cannot be decoded.
  const Case cases[] = {
      {"beta manifest served as stable", beta.envelope, "release channel mismatch"},
      {"bad signature", test::badSignature(stable), "release signature is invalid"},
      {"signed by another key", foreign.envelope, "release signature is invalid"},
      {"40 MiB body", std::string(40u << 20, ' '), "invalid manifest or public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The release is published under its own channel, stable, with the case's body in place of its
    // envelope. This is how a beta manifest comes to be served at the stable path.
    publish(stable, c.body);
    server_->resetCounters();
    auto r = latest(Context(), config_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }

  // A server that never stops sending: reading ends at the limit and the connection closes.
  // A client of its own, so that connections the cases above left in the shared client's cache
  // cannot end during the count.
  server_->setHook([](const HttpRequestRecord&, Reply& reply) { reply.Endless = true; });
  // An answer of the cases above that the client stopped reading may still be ending (slowly
  // under Wine): let it end before counting.
  for (int i = 0; i < 200 && server_->answering() > 0; ++i) std::this_thread::sleep_for(25ms);
  server_->resetCounters();
  Config own = config_;
  own.Client = nullptr;
  auto endless = latest(Context(), own);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "invalid manifest or public key");
  // The server notices the closed connection some time after latest has returned, so the count is
  // polled, for at most 200 × 25 ms = 5 s.
  for (int i = 0; i < 200 && server_->abortedByClient() == 0; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(server_->abortedByClient(), 1u);
}

TEST_F(Discovery, HighWaterMarksDecidePerChannel) {
  const auto at42 = releaseOf("stable", 42);
  State installed;
  installed.Version = "1.42";
  installed.Channel = "stable";
  installed.Sequence = 42;
  installed.HighWater = {{"stable", 42}};
  // The hash covers the envelope's bytes, not its parsed content. That is what separates the
  // identical envelope from the swapped and spaced ones in the cases below.
  installed.HighWaterHash = {{"stable", hash(at42.envelope)}};
  writeInstalled(installed);

  const auto at41 = releaseOf("stable", 41);
  const auto at43 = releaseOf("stable", 43);
  // Correctly signed, with the same number and game content as at42; only the version text
  // differs.
  const auto other42 = releaseOf("stable", 42, "1.42-rebuilt");
  const auto beta7 = releaseOf("beta", 7);
  const std::string stale = "stale or conflicting signed release; use explicit rollback";
  struct Case {
    const char* name;
    const test::Release* release;
    std::string envelope;
    std::string channel;
    std::string error;  // empty: accepted
  };
  // Below the channel's mark a release is refused, above it accepted. At the mark it is accepted
  // only if its bytes hash to the recorded value. A channel without a mark has no lower bound, so
  // beta 7 passes although stable stands at 42.
  const Case cases[] = {
      {"41 below the mark", &at41, at41.envelope, "stable", stale},
      {"42 byte-identical", &at42, at42.envelope, "stable", ""},
      {"42 members swapped", &at42, swappedMembers(at42.envelope), "stable", stale},
      {"42 with white space", &at42, spacedOut(at42.envelope), "stable", stale},
      {"another release numbered 42", &other42, other42.envelope, "stable", stale},
      {"43 above the mark", &at43, at43.envelope, "stable", ""},
      {"beta 7 beside stable 42", &beta7, beta7.envelope, "beta", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(*c.release, c.envelope);
    // The channel selects the path asked for and the mark compared with, so it has to follow the
    // release just published.
    config_.Channel = c.channel;
    auto r = latest(Context(), config_);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->Envelope, c.envelope);
      EXPECT_EQ(r->Release.Sequence, c.release->manifest.Sequence);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(Discovery, UnreadableInstalledStateStopsDiscovery) {
  // A good release is on offer, so the failures below can only come from the installed state.
  publish(releaseOf("stable", 2));
  State broken;
  broken.Version = "1";
  broken.Channel = "stable";
  // The literal is ..\evil, a path out of the root written with a backslash. The state is
  // well-formed JSON and is refused for its content.
  broken.Directory = "..\\evil";
  writeInstalled(broken);
  auto r = Check(Context(), config_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid installed state");

  // Cut-off JSON fails in the decoder, hence an error kind is checked here instead of the "invalid
  // installed state" text.
  std::ofstream(root_ / "current.json", std::ios::binary | std::ios::trunc) << "{";
  auto garbled = Check(Context(), config_);
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error().kind(), ErrorKind::Decode) << garbled.error().message();
}

TEST_F(Discovery, ConfigurationIsCheckedBeforeAnyRequest) {
  config_.Server = "http://example.com";
  auto r = Check(Context(), config_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "release server requires HTTPS (HTTP is allowed only on loopback)");
  // What libcurl's parser refuses is refused by the check, with the check's own text.
  const std::string port = std::to_string(server_->port());
  // In order: brackets around an IPv4 address, a port above 65535, a space in the path, an empty
  // fragment, an empty query, and a single slash after the scheme. All name the loopback address,
  // so the HTTPS rule is not what refuses them.
  for (const std::string& server :
       {"http://[127.0.0.1]:" + port, std::string("http://127.0.0.1:99999"),
        "http://127.0.0.1:" + port + "/a b", "http://127.0.0.1:" + port + "/#",
        "http://127.0.0.1:" + port + "/?", std::string("https:/user:pass@127.0.0.1")}) {
    SCOPED_TRACE(server);
    config_.Server = server;
    auto bad = Check(Context(), config_);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid release server URL");
  }
  // The good URL is restored first, leaving the shortened key as the only thing wrong.
  config_.Server = server_->url();
  config_.PublicKey.pop_back();
  auto noKey = Check(Context(), config_);
  ASSERT_FALSE(noKey.has_value());
  EXPECT_EQ(noKey.error().message(), "invalid updater configuration");
  // The count spans the whole test: none of the eight calls of Check sent a request to this
  // server.
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(Discovery, TransportFailuresKeepTheirKinds) {
  server_->setHook([](const HttpRequestRecord&, Reply& reply) { reply.StallBeforeHeaders = true; });
  // The check action's deadline, shortened.
  auto stalled = Check(Context().withTimeout(300ms), config_);
  ASSERT_FALSE(stalled.has_value());
  // kind() gives the outermost kind while is() also finds the cause within, so one error is both a
  // failed request and an expired deadline.
  EXPECT_EQ(stalled.error().kind(), ErrorKind::HttpRequest);
  EXPECT_TRUE(stalled.error().is(ErrorKind::Deadline));
  EXPECT_EQ(stalled.error().message(),
            "Get \"" + server_->url() + "/stable/latest.json\": context deadline exceeded");

  server_->setHook([](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.Body = std::string(1000, ' ');
    // The head and 10 of the 1000 bytes arrive before the connection ends, so this failure comes
    // while the body is being read.
    reply.DropAfter = 10;
  });
  auto dropped = Check(Context(), config_);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().is(ErrorKind::Network)) << dropped.error().message();

  // The URL in config_ now points at a port nobody listens on. This step comes last because
  // server_ is null from here on.
  server_.reset();
  auto refused = Check(Context(), config_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::HttpRequest);
  EXPECT_TRUE(refused.error().is(ErrorKind::Network));
}

// The channel's envelope is asked for again after failures that may pass, within the run's
// retries; what cannot get better fails at once with the text it always had.
TEST_F(Discovery, TransientFailuresAreRetriedUntilTheEnvelopeArrives) {
  namespace fault = test::fault;
  const auto release = releaseOf("stable", 3);
  publish(release);
  struct Case {
    const char* name;
    std::vector<test::Fault> faults;
  } cases[] = {
      {"503 twice with Retry-After: 0", {fault::status(503, "0"), fault::status(503, "0")}},
      {"429 once", {fault::status(429, "0")}},
      {"408, 500, 502 and 504", {fault::status(408), fault::status(500), fault::status(502), fault::status(504)}},
      {"closed before any byte twice", {fault::closeBeforeAnyByte(), fault::closeBeforeAnyByte()}},
      {"cut halfway", {fault::cutHalfway()}},
      {"reset after 10 bytes", {fault::resetAfter(10)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RetryNotice> notices;
    auto resilience = test::quickRetries();
    resilience.OnRetry = [&](const RetryNotice& n) { notices.push_back(n); };
    const Config config = test::loopbackConfig(server_->url(), root_, "stable", 20s, resilience);
    // Each matching request uses up one fault and the store answers once none are left. Four
    // statuses thus take five requests and give four notices, still within the limit of six
    // attempts that the next test checks.
    test::FaultPlan plan("/stable/latest.json", c.faults);
    server_->setHook(plan.hook());
    server_->resetCounters();
    auto found = latest(Context(), config);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->Envelope, release.envelope);
    EXPECT_EQ(server_->requestCount(), c.faults.size() + 1);
    ASSERT_EQ(notices.size(), c.faults.size());
    for (const auto& n : notices) {
      EXPECT_EQ(n.What, "latest.json");
      // A notice carries the failure that caused the retry: a status error for the 4xx and 5xx
      // answers, a network error for the closed, cut and reset connections.
      EXPECT_TRUE(n.Cause.message().starts_with("manifest HTTP 5") ||
                  n.Cause.message().starts_with("manifest HTTP 4") || n.Cause.is(ErrorKind::Network))
          << n.Cause.message();
    }
  }
}

TEST_F(Discovery, WhatCannotGetBetterFailsAtOnceAndTransientFailuresEndAfterSixAttempts) {
  publish(releaseOf("stable", 3));
  struct Case {
    int status;
    std::size_t requests;
  } cases[] = {{404, 1}, {403, 1}, {410, 1}, {400, 1}, {501, 1}, {503, 6}, {500, 6}};
  // Being a 5xx is not enough for a retry: 501 fails after one request, while 500 and 503 use all
  // six. The error reports the status of the last answer, without a word about the attempts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const Config config =
        test::loopbackConfig(server_->url(), root_, "stable", 20s, test::quickRetries());
    server_->setHook(test::FaultPlan::always("/stable/", test::fault::status(c.status)).hook());
    server_->resetCounters();
    auto found = latest(Context(), config);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message(), "manifest HTTP " + std::to_string(c.status));
    EXPECT_EQ(server_->requestCount(), c.requests);
  }
  // A refused connection, six times over, keeps its kinds.
  const Config config =
      test::loopbackConfig(server_->url(), root_, "stable", 20s, test::quickRetries());
  // The config had to be built first, as it takes the URL from the server that is destroyed here.
  server_.reset();
  auto refused = latest(Context(), config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::HttpRequest);
  EXPECT_TRUE(refused.error().is(ErrorKind::Network));
}

// A wait that the deadline would cut short is not begun: the check ends with the server's
// answer, not with a deadline that says nothing of it.
TEST_F(Discovery, AWaitPastTheDeadlineIsNotBegun) {
  publish(releaseOf("stable", 3));
  // Default resilience instead of the quick retries, so that the server's Retry-After of 30 s
  // counts in full. It exceeds the 20 s deadline below, and the first answer is returned without a
  // second request.
  const Config config = test::loopbackConfig(server_->url(), root_, "stable", 20s, Resilience{});
  server_->setHook(test::FaultPlan::always("/stable/", test::fault::status(503, "30")).hook());
  auto found = latest(Context().withTimeout(20s), config);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "manifest HTTP 503");
  EXPECT_EQ(server_->requestCount(), 1u);
}

TEST_F(Discovery, ACancelEndsTheWaitBeforeARetryAtOnce) {
  publish(releaseOf("stable", 3));
  // Guards retrying, which the notice sets on the thread running latest and the cancelling thread
  // reads. The flag, not the notification, carries the news, so a notice that comes before the
  // other thread waits is not lost.
  std::mutex mutex;
  std::condition_variable waiting;
  bool retrying = false;
  Resilience resilience;  // the product's: this wait is 30 s, as the server asks
  resilience.OnRetry = [&](const RetryNotice&) {
    std::lock_guard lock(mutex);
    retrying = true;
    waiting.notify_all();
  };
  const Config config = test::loopbackConfig(server_->url(), root_, "stable", 20s, resilience);
  server_->setHook(test::FaultPlan::always("/stable/", test::fault::status(503, "30")).hook());
  // No deadline is set: with one shorter than 30 s the wait would not be begun and there would be
  // nothing to cancel.
  Context context;
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    waiting.wait_for(lock, 30s, [&] { return retrying; });  // bounded: a failure, not a hang
    lock.unlock();
    std::this_thread::sleep_for(100ms);  // well inside the wait
    context.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto found = test::within(60s, "the check cancelled during its retry wait to end",
                            [&] { return latest(context, config); });
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT, because a failing ASSERT returns from the test and destroying
  // a thread that is still joinable terminates the program. The thread also uses this function's
  // locals by reference.
  test::within(10s, "the cancelling thread to end", [&] { canceller.join(); });
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), ErrorKind::Cancelled);
  // The cancelled wait leads to no further request; the one counted is the 503 that started it.
  EXPECT_EQ(server_->requestCount(), 1u);
  EXPECT_LT(took, 20s);  // the 30 s wait did not run out
}

}  // namespace
}  // namespace sk::updater
