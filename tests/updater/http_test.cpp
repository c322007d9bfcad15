// The HTTP client against the loopback test server: what it sends, what it follows, how its
// failures keep their kinds, and that a cancelled or limited read really stops the transfer.
#include "release/updater/net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/text.h"
#include "tests/support/process.h"
#include "tests/support/server.h"
#include "tests/support/watchdog.h"

namespace sk::updater {
namespace {

using namespace std::chrono_literals;
using test::HttpRequestRecord;
using test::Reply;
using test::Server;

// Opening the request and reading its body can each fail, and both failures come back through the
// one Result. The status is not looked at, so a 404 with a body counts as success here. The cap of
// 1 << 30 bytes is far above any body these tests serve.
Result<std::string> getBody(const HttpClient& client, const std::string& url,
                            const std::vector<HttpHeader>& headers = {}) {
  auto r = client.get(Context(), url, headers);
  if (!r) return fail(r.error());
  return r->readAll(1 << 30);
}

// A body the hook serves at every path.
Server::Hook serve(std::string body, int status = 200) {
  // The closure owns the body, moved in, so the hook stays valid after this function returns and
  // can answer any number of requests with a fresh copy.
  return [body = std::move(body), status](const HttpRequestRecord&, Reply& reply) {
    // Starting from a default Reply keeps anything already in it out of the answer.
    reply = Reply{};
    reply.Status = status;
    reply.Body = body;
  };
}

// Waits (briefly) for something the server's threads report after the client has moved on.
template <class F>
bool eventually(F condition) {
  // At most 200 waits of 25 ms, so about 5 seconds. The condition is evaluated once more after the
  // loop, so a change during the last wait still counts; it must therefore bear being called
  // repeatedly.
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
  return condition();
}

TEST(Http, SendsOnlyHostAndTheGivenHeaders) {
  Server server;
  server.setHook(serve("hello"));
  HttpClient client(10s);
  auto r = client.get(Context(), server.url() + "/a/b?x=1", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->header("content-length"), "5");
  auto body = r->readAll(100);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "hello");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/a/b?x=1");
  // The names are compared as a whole list in the order sent. libcurl adds an Accept header of its
  // own unless told not to, and an extra name like that would fail the comparison.
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].Headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept-Encoding"}));
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
}

TEST(Http, ErrorStatusesAreResponsesNotFailures) {
  Server server;
  HttpClient client(10s);
  // 304 is in the list because it is a 3xx status that must come back as an answer and not be
  // treated as a redirect. It is served without a body, as HTTP requires for that status.
  for (int status : {404, 416, 500, 503, 304}) {
    SCOPED_TRACE(status);
    server.setHook(serve(status == 304 ? "" : "nope", status));
    auto r = client.get(Context(), server.url() + "/x");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status(), status);
  }
}

TEST(Http, RefusedConnectionIsAWrappedNetworkError) {
  std::string url;
  {
    // Once this block ends the server is gone, but its port number is still in the URL, so
    // connecting there is refused at once instead of timing out.
    Server closed;  // take a free port, then give it back
    url = closed.url() + "/stable/latest.json";
  }
  HttpClient client(10s);
  auto r = client.get(Context(), url);
  ASSERT_FALSE(r.has_value());
  // The error has two layers: kind() names the outer one, which carries the URL, while is() also
  // finds the cause inside it. Code that wants to know why a request failed has to ask is().
  EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
  EXPECT_TRUE(r.error().is(ErrorKind::Network));
  EXPECT_FALSE(r.error().is(ErrorKind::Cancelled));
  EXPECT_TRUE(r.error().message().starts_with("Get \"" + url + "\": ")) << r.error().message();
}

// Each block makes a different limit the shortest one, so the error can only come from that limit:
// a cancel after 200 ms against a 60 s client, a 300 ms context against a 60 s client, then a 300
// ms client with a context that has no deadline.
TEST(Http, StalledRequestEndsWithItsCause) {
  Server server;
  server.setHook([](const HttpRequestRecord&, Reply& reply) { reply.StallBeforeHeaders = true; });

  {
    SCOPED_TRACE("cancelled from another thread");
    HttpClient client(60s);
    // The context is shared with the cancelling thread by reference, so that thread is joined
    // before the block ends and the context goes away.
    Context ctx;
    std::thread canceller([&] {
      std::this_thread::sleep_for(200ms);
      ctx.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = test::within(20s, "the request cancelled from another thread to end",
                          [&] { return client.get(ctx, server.url() + "/x"); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    test::within(10s, "the cancelling thread to end", [&] { canceller.join(); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
    EXPECT_FALSE(r.error().is(ErrorKind::Network));
    EXPECT_LT(elapsed, 10s);  // not the client's 60-second limit
  }
  {
    SCOPED_TRACE("context deadline");
    HttpClient client(60s);
    auto r = test::within(20s, "the request to end at its context's deadline", [&] {
      return client.get(Context().withTimeout(300ms), server.url() + "/x");
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
    EXPECT_TRUE(r.error().is(ErrorKind::Deadline));
  }
  {
    SCOPED_TRACE("the client's own time limit");
    // Running into the client's own limit counts as a network failure, not as a deadline. That
    // lets a caller tell a slow server from its own context's time running out.
    HttpClient client(300ms);
    auto r = test::within(20s, "the request to end at the client's time limit",
                          [&] { return client.get(Context(), server.url() + "/x"); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
    EXPECT_TRUE(r.error().is(ErrorKind::Network));
    EXPECT_FALSE(r.error().is(ErrorKind::Deadline));
  }
}

TEST(Http, CancellingDuringTheBodyStopsTheRead) {
  Server server;
  server.setHook([](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.Body = std::string(100000, 'x');
    // The head and the first 1000 of 100000 bytes go out and then nothing more, so get() returns
    // normally and it is readAll() that is waiting when the cancel comes.
    reply.StallAfter = 1000;
  });
  HttpClient client(60s);
  Context ctx;
  auto r = client.get(ctx, server.url() + "/x");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.cancel();
  });
  auto body = test::within(20s, "the read cancelled from another thread to end",
                           [&] { return r->readAll(1 << 20); });
  test::within(10s, "the cancelling thread to end", [&] { canceller.join(); });
  ASSERT_FALSE(body.has_value());
  // The kind is Cancelled itself, with no HttpRequest around it: errors are wrapped with the URL
  // only until the response has been handed to the caller.
  EXPECT_EQ(body.error().kind(), ErrorKind::Cancelled);
}

TEST(Http, DroppedBodyIsANetworkErrorAfterTheBytesThatCame) {
  Server server;
  server.setHook([](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.Body = std::string(2000, 'x');
    reply.DropAfter = 500;
  });
  HttpClient client(10s);
  auto r = client.get(Context(), server.url() + "/x");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::uint8_t buffer[4096];
  std::size_t got = 0;
  // It starts as a success of zero bytes only so that the loop can assign to it. The loop ends on
  // a read of 0, the normal end of a body, or on an error; the check below tells which, and the
  // bytes from earlier reads stay counted in got.
  Result<std::size_t> n = std::size_t{0};
  while ((n = r->read(buffer)) && *n > 0) got += *n;
  EXPECT_EQ(got, 500u);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().is(ErrorKind::Network)) << n.error().message();
}

TEST(Http, FollowsTenRedirectsToHttpOnly) {
  Server server;
  // /hop/<n> redirects to /hop/<n-1>; /hop/0 answers. /ftp and /file redirect elsewhere.
  server.setHook([&](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    if (request.Target.starts_with("/hop/")) {
      // "/hop/" is five characters long, so "/hop/10" gives 10.
      const int n = std::stoi(request.Target.substr(5));
      if (n == 0) {
        reply.Body = "arrived";
      } else {
        // Odd hops answer 302 and even ones 307, so both kinds of redirect are met along one
        // chain.
        reply.Status = n % 2 ? 302 : 307;
        reply.setHeader("Location", "/hop/" + std::to_string(n - 1));
      }
    } else if (request.Target == "/ftp") {
      reply.Status = 301;
      reply.setHeader("Location", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
    } else if (request.Target == "/file") {
      reply.Status = 302;
      reply.setHeader("Location", "file:///etc/hostname");
    }
  });
  // The test server speaks plain HTTP, so the rule must allow loopback HTTP; with HttpsOnly the
  // very first hop would be refused.
  HttpClient client(10s, Redirects::LoopbackHttp);

  auto ten = getBody(client, server.url() + "/hop/10", {{"Range", "bytes=0-"}});
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(*ten, "arrived");
  // Eleven requests are the first one plus ten redirects, from /hop/10 down to /hop/0.
  EXPECT_EQ(server.requestCount(), 11u);
  // Headers the caller set travel with every hop.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=0-");

  server.resetCounters();
  // The requests run from /hop/11 down to /hop/1, which makes eleven. The answer to /hop/1 is the
  // eleventh redirect, and it turns the whole request into an error instead of being returned as a
  // 302.
  auto eleven = client.get(Context(), server.url() + "/hop/11");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind(), ErrorKind::HttpRequest);
  EXPECT_EQ(server.requestCount(), 11u);  // the 11th redirect is not followed

  // Redirects to other schemes end as errors after the one request that received them; the caller
  // does not get the 301 or 302 itself as an answer.
  for (const char* path : {"/ftp", "/file"}) {
    SCOPED_TRACE(path);
    server.resetCounters();
    auto r = client.get(Context(), server.url() + path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

// Every redirect target is held to the rule the release server is held to: HTTPS, or plain HTTP
// to a loopback host in the loopback test mode. 127.0.0.2 is another host on this machine,
// one the rule does not call loopback and a launcher refuses to be given directly.
TEST(Http, RedirectsAreFollowedOnlyWhereTheServerRuleAllows) {
  Server first;
  Server second({}, "127.0.0.2");
  second.setHook(serve("from the other host"));
  const std::string samePort = std::to_string(first.port());
  const std::map<std::string, std::string> locations = {
      {"/other-host", second.url() + "/stable/latest.json"},
      {"/same-host", first.url() + "/arrived"},
      {"/relative", "../arrived"},
      {"/localhost", "http://localhost:" + samePort + "/arrived"},
      {"/numeric-other-host", "http://2130706434:" + std::to_string(second.port()) + "/x"},
  };
  first.setHook([&](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    if (auto it = locations.find(request.Target); it != locations.end()) {
      reply.Status = 302;
      reply.setHeader("Location", it->second);
    } else if (request.Target == "/arrived") {
      reply.Body = "arrived";
    } else {
      reply.Status = 404;
    }
  });

  struct Case {
    const char* path;
    Redirects rule;
    const char* refusedTarget;  // null: followed to /arrived
  };
  const std::string other = second.url() + "/stable/latest.json";
  // 127 × 2^24 + 2 = 2130706434. The refusal is expected to name the dotted address, so the rule
  // is applied to the host after libcurl has normalised it, not to the text in the Location
  // header.
  const std::string numeric = second.url() + "/x";  // libcurl reads 2130706434 as 127.0.0.2
  const std::string plain = first.url() + "/arrived";
  // The cases hold bare pointers into the three strings above, so those strings must stay alive
  // and unchanged for as long as the table is used.
  const Case cases[] = {
      {"/other-host", Redirects::LoopbackHttp, other.c_str()},
      {"/numeric-other-host", Redirects::LoopbackHttp, numeric.c_str()},
      {"/same-host", Redirects::LoopbackHttp, nullptr},
      {"/relative", Redirects::LoopbackHttp, nullptr},
      {"/localhost", Redirects::LoopbackHttp, nullptr},
      // A shipping client (HTTPS server) never steps down to plain HTTP, not even on loopback.
      {"/same-host", Redirects::HttpsOnly, plain.c_str()},
      {"/relative", Redirects::HttpsOnly, plain.c_str()},
      {"/other-host", Redirects::HttpsOnly, other.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) +
                 (c.rule == Redirects::HttpsOnly ? " (HTTPS only)" : " (loopback HTTP)"));
    first.resetCounters();
    // The redirect rule is fixed when a client is built, so each case gets its own client. That
    // also keeps a connection left over from one case out of the next.
    HttpClient client(10s, c.rule);
    const std::string start = first.url() + c.path;

    auto r = getBody(client, start);
    HttpBatch batch(client, 2);
    std::optional<HttpBatch::Finished> finished;
    std::string batchBody;
    // The body arrives in pieces, so each is appended. Returning true lets the transfer go on.
    auto id = batch.start(Context(), start, {}, [&](const ResponseHead&, auto data) {
      batchBody.append(reinterpret_cast<const char*>(data.data()), data.size());
      return true;
    });
    ASSERT_TRUE(id.has_value()) << id.error().message();
    // The loop gives up after 400 polls, about 20 seconds if each waits its full 50 ms, so a
    // transfer that never ends fails the assertion below instead of hanging the test.
    for (int i = 0; i < 400 && !finished; ++i) {
      for (auto& f : batch.poll(50ms)) finished = std::move(f);
    }
    ASSERT_TRUE(finished.has_value());

    if (c.refusedTarget == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, "arrived");
      // The text after << is evaluated only when the expectation fails, which is exactly when
      // there is an error to dereference.
      EXPECT_FALSE(finished->error.has_value()) << finished->error->message();
      EXPECT_EQ(batchBody, "arrived");
      // One arrival comes from the single request and one from the batch; the counters were reset
      // at the start of the case.
      EXPECT_EQ(first.requestCount("/arrived"), 2u);
      continue;
    }
    // The message names the target as an absolute URL. For /relative the header says only
    // "../arrived", yet the expected text holds the first server's full URL ending in /arrived.
    const std::string expected = "Get " + quote(start) + ": redirect to " + quote(c.refusedTarget) +
                                 " refused: ";
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
    EXPECT_FALSE(r.error().is(ErrorKind::Network)) << "a refusal, not a network that may recover";
    EXPECT_TRUE(r.error().message().starts_with(expected)) << r.error().message();
    ASSERT_TRUE(finished->error.has_value());
    EXPECT_EQ(finished->error->kind(), ErrorKind::HttpRequest);
    EXPECT_TRUE(finished->error->message().starts_with(expected)) << finished->error->message();
    // The body function must see nothing at all when a redirect is refused, neither the redirect's
    // own body nor anything from its target.
    EXPECT_EQ(batchBody, "");
    EXPECT_EQ(first.requestCount("/arrived"), 0u);
  }
  // Nothing ever reached the other host.
  EXPECT_EQ(second.connectionCount(), 0u);
  EXPECT_EQ(second.requestCount(), 0u);
}

// A GET through a batch of its own, run to its end: how it finished, and the body it delivered.
std::pair<std::optional<HttpBatch::Finished>, std::string> batchGet(const HttpClient& client,
                                                                    const std::string& url) {
  // The batch allows two connections but runs a single transfer. The returned optional is empty
  // when the start failed or the transfer did not end in time, so callers must check it before
  // they use it.
  HttpBatch batch(client, 2);
  std::optional<HttpBatch::Finished> finished;
  std::string body;
  auto id = batch.start(Context(), url, {}, [&](const ResponseHead&, auto data) {
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    return true;
  });
  if (!id) {
    // GoogleTest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one; this records the failure and returns an empty result instead.
    ADD_FAILURE() << id.error().message();
    return {};
  }
  for (int i = 0; i < 400 && !finished; ++i) {
    for (auto& f : batch.poll(50ms)) finished = std::move(f);
  }
  return {std::move(finished), std::move(body)};
}

// The rule is held to the target libcurl itself reads from the head, whatever another reading
// of the same bytes makes of it: an empty Location before the real one, a "Location :" line
// (which is no Location header) before it, a status line with two spaces. None of them takes a
// request to the host the rule refuses.
TEST(Http, RedirectRuleHoldsForTheTargetAsLibcurlReadsIt) {
  Server front;
  Server other({}, "127.0.0.2");
  other.setHook(serve("from the other host"));
  const std::string target = other.url() + "/stable/latest.json";
  // An explicit length of zero and the blank line complete the head, so the client does not wait
  // for a body before it deals with the redirect.
  const std::string tail = "Content-Length: 0\r\n\r\n";
  const std::map<std::string, std::string> heads = {
      {"/plain", "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\n" + tail},
      {"/empty-location-first",
       "HTTP/1.1 302 Found\r\nLocation:\r\nLocation: " + target + "\r\n" + tail},
      {"/spaced-location-first",
       "HTTP/1.1 302 Found\r\nLocation : /arrived\r\nLocation: " + target + "\r\n" + tail},
      {"/two-spaces-in-status-line", "HTTP/1.1  302 Found\r\nLocation: " + target + "\r\n" + tail},
  };
  front.setHook([&](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    if (auto it = heads.find(request.Target); it != heads.end()) {
      // These heads are given as raw bytes because their odd spacing and doubled lines are the
      // very thing under test.
      reply.RawHead = it->second;
    } else {
      // All other paths answer successfully, so a client that took "Location : /arrived" for the
      // real target would end in a visible success and add to the /arrived count checked at the
      // end.
      reply.Body = "arrived";
    }
  });
  for (const Redirects rule : {Redirects::LoopbackHttp, Redirects::HttpsOnly}) {
    HttpClient client(10s, rule);
    for (const auto& [path, head] : heads) {
      SCOPED_TRACE(path + (rule == Redirects::HttpsOnly ? " (HTTPS only)" : " (loopback HTTP)"));
      const std::string start = front.url() + path;
      const std::string expected =
          "Get " + quote(start) + ": redirect to " + quote(target) + " refused: ";

      // Resetting for each path ties any contact with the other host to the head that caused it.
      other.resetCounters();

      auto single = client.get(Context(), start);
      // A wrong success is recorded without leaving the test, so the batch and the remaining heads
      // are still tried.
      if (single.has_value()) {
        ADD_FAILURE() << "the request followed to an answer " << single->status();
      } else {
        EXPECT_EQ(single.error().kind(), ErrorKind::HttpRequest);
        EXPECT_FALSE(single.error().is(ErrorKind::Network));
        EXPECT_TRUE(single.error().message().starts_with(expected)) << single.error().message();
      }

      auto [finished, body] = batchGet(client, start);
      ASSERT_TRUE(finished.has_value());
      if (!finished->error) {
        ADD_FAILURE() << "the batch followed to " << quote(body);
      } else {
        EXPECT_EQ(finished->error->kind(), ErrorKind::HttpRequest);
        EXPECT_FALSE(finished->error->is(ErrorKind::Network));
        EXPECT_TRUE(finished->error->message().starts_with(expected))
            << finished->error->message();
      }
      EXPECT_EQ(body, "");
      // Connections are checked as well as requests, because a connection opened and then dropped
      // before any request was sent would not show in the request count.
      EXPECT_EQ(other.connectionCount(), 0u);
      EXPECT_EQ(other.requestCount(), 0u);
    }
  }
  // This count is never reset, so it covers both rules, all four heads, and the single and batch
  // request for each: 16 requests in all.
  EXPECT_EQ(front.requestCount("/arrived"), 0u);
}

// A 3xx answer without a target libcurl would follow is the answer itself: its status, headers
// and body reach the caller, from the single request and the batch alike.
TEST(Http, ARedirectStatusWithoutATargetIsTheAnswer) {
  Server server;
  server.setHook([](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    // 300 is in the redirect range but comes without a Location header, so there is nothing to
    // follow and nothing for the redirect rule to refuse.
    reply.Status = 300;
    reply.setHeader("X-Choice", "none");
    reply.Body = "pick one";
  });
  HttpClient client(10s, Redirects::LoopbackHttp);
  auto single = client.get(Context(), server.url() + "/x");
  ASSERT_TRUE(single.has_value()) << single.error().message();
  EXPECT_EQ(single->status(), 300);
  EXPECT_EQ(single->header("X-Choice"), "none");
  // A failed read turns into an empty string here, which then fails the comparison instead of
  // dereferencing a missing value.
  EXPECT_EQ(single->readAll(100).value_or(""), "pick one");

  auto [finished, body] = batchGet(client, server.url() + "/x");
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->error.has_value()) << finished->error->message();
  EXPECT_EQ(finished->head.status(), 300);
  EXPECT_EQ(finished->head.header("X-Choice"), "none");
  EXPECT_EQ(body, "pick one");
  // One request each from the single GET and the batch; a retry or a followed redirect would raise
  // the count.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(Http, HugeResponseHeaderIsRefused) {
  Server server;
  server.setHook([](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    // A single header of 1 MiB. The request has to fail as a whole and not return a response whose
    // header was cut short or left out.
    reply.setHeader("X-Padding", std::string(1 << 20, 'a'));
    reply.Body = "body";
  });
  HttpClient client(10s);
  auto r = client.get(Context(), server.url() + "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
}

TEST(Http, ContentEncodingIsNotUndone) {
  const std::string plain(5000, 'z');
  // The server sends gzip although the request asks for identity. The body must equal the encoded
  // bytes; a client that unpacked it would return the 5000 letters instead.
  const std::string gzip = test::gzipStored(plain);
  Server server;
  server.setHook([&](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.setHeader("Content-Encoding", "gzip");
    reply.Body = gzip;
  });
  HttpClient client(10s);
  auto body = getBody(client, server.url() + "/x", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, gzip);
}

TEST(Http, ReadingStopsAtTheLimitAndTheConnectionCloses) {
  // 32 MiB plus one byte. Reaching the limit is a success with exactly that many bytes, not an
  // error, so a caller that accepts at most 32 MiB asks for one byte more and recognises an
  // oversized body by its length.
  constexpr std::size_t kLimit = (32u << 20) + 1;
  Server server;
  server.setHook([&](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.Body = std::string(40u << 20, 'b');
    reply.Endless = true;  // and then some, for as long as anyone listens
  });
  HttpClient client(60s);
  auto r = client.get(Context(), server.url() + "/big");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto body = r->readAll(kLimit);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(body->size(), kLimit);
  // The body has no end, so the connection can only be given up. Closing it here, while the
  // response is still in scope, is what the server then reports as an abort.
  r->close();
  EXPECT_TRUE(eventually([&] { return server.abortedByClient() == 1; }));
}

TEST(Http, ProxiesFromTheEnvironmentButNeverForLoopback) {
  Server target;
  target.setHook(serve("direct"));
  Server proxy;
  proxy.setHook(serve("via proxy"));
  HttpClient client(10s);
  // The destructor runs on every way out, including the early return of a failed ASSERT, so later
  // tests in this process do not go through a proxy that no longer exists.
  struct Restore {
    ~Restore() {
      test::setEnvironment("http_proxy", "");
      test::setEnvironment("NO_PROXY", "");
    }
  } restore;
  // The client was built before this variable is set, and NO_PROXY changes further down for the
  // same client. The test thus relies on the proxy settings being looked up after construction,
  // not fixed in the constructor.
  test::setEnvironment("http_proxy", proxy.url());

  auto loopback = getBody(client, target.url() + "/x");
  ASSERT_TRUE(loopback.has_value()) << loopback.error().message();
  EXPECT_EQ(*loopback, "direct");
  auto named = getBody(client, "http://localhost:" + std::to_string(target.port()) + "/x");
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(*named, "direct");
  EXPECT_EQ(proxy.requestCount(), 0u);

  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy. A proxy is sent the whole URL as its request target, as checked below.
  auto remote = getBody(client, "http://release.example.invalid/stable/latest.json");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  EXPECT_EQ(*remote, "via proxy");
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].Target, "http://release.example.invalid/stable/latest.json");

  // The entry is the parent domain, and it must also exclude the host release.example.invalid
  // beneath it.
  test::setEnvironment("NO_PROXY", "example.invalid");
  auto excluded = client.get(Context(), "http://release.example.invalid/x");
  EXPECT_FALSE(excluded.has_value());  // no proxy, and the name does not resolve
  EXPECT_EQ(proxy.requestCount(), 1u);
}

TEST(Http, SharedClientServesThreadsAtOnce) {
  Server server;
  server.setHook([](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    // Echoing the path lets each thread notice an answer that belongs to another thread's request.
    reply.Body = request.Target;
  });
  HttpClient client(10s);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the thread is already
    // running. The threads only count successes; the verdict, 8 × 5 = 40, is taken after all of
    // them are joined.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        const std::string path = "/t" + std::to_string(i) + "/" + std::to_string(k);
        auto body = getBody(client, server.url() + path);
        if (body && *body == path) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace sk::updater

namespace sk::updater {
namespace {

TEST(Http, OneClientReusesItsConnection) {
  Server server;
  server.setHook([](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    reply.Body = request.Target;
  });
  HttpClient client(10s);
  // The requests run one after another and getBody reads each body to its end, which is what
  // leaves the connection free for the next one.
  for (int k = 0; k < 20; ++k) {
    const std::string path = "/r" + std::to_string(k);
    auto body = getBody(client, server.url() + path);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, path);
  }
  EXPECT_EQ(server.requestCount(), 20u);
  EXPECT_EQ(server.connectionCount(), 1u);
  // A body left unread closes its connection; the next request opens a new one.
  server.setHook(serve(std::string(1 << 20, 'x')));
  {
    auto r = client.get(Context(), server.url() + "/big");
    ASSERT_TRUE(r);
  }
  server.setHook(serve("ok"));
  EXPECT_EQ(getBody(client, server.url() + "/after").value_or(""), "ok");
  // Two in total: /big went out on the connection the first twenty requests had used and took it
  // down unread, so /after needed a new one.
  EXPECT_EQ(server.connectionCount(), 2u);
}

// Answers delayed in reverse order of the requests: the batch reports each transfer as it ends,
// with its own body, and never opens more connections than it is allowed.
TEST(Http, BatchRunsRequestsAtOnceOverFewConnections) {
  // Each request is answered only once all four of its round are at the server together, so a
  // batch that sent them one after another would hold the first for the whole wait and fail.
  std::mutex mutex;
  // The hook runs on the server's threads, so the mutex guards both counters below as well as this
  // condition.
  std::condition_variable arrived;
  int arrivals = 0;
  int togetherRounds = 0;
  Server server;
  server.setHook([&](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    reply.Body = request.Target;
    std::unique_lock lock(mutex);
    // Arrivals 0 to 3 belong to round 0, 4 to 7 to round 1 and 8 to 11 to round 2. A request in
    // round 1 therefore waits until the count reaches 8.
    const int round = arrivals++ / 4;
    // The fourth arrival finds its own condition already true and does not wait; this call is what
    // wakes the three before it.
    arrived.notify_all();
    if (arrived.wait_for(lock, 5s, [&] { return arrivals >= 4 * (round + 1); }) &&
        arrivals == 4 * (round + 1)) {
      ++togetherRounds;  // counted once per request of a round that met
    }
  });
  HttpClient client(10s);
  HttpBatch batch(client, 4);
  std::map<std::string, std::string> bodies;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 4; ++n) {
      const std::string path = "/b" + std::to_string(n);
      // The same four paths are used in every round and the body function appends, so without this
      // the second round would compare "/b0/b0" with "/b0".
      bodies[path].clear();
      // The path is captured by value, because the body function runs during poll(), after this
      // loop's string is gone.
      auto id = batch.start(Context(), server.url() + path, {},
                            [&bodies, path](const ResponseHead& head, auto data) {
                              EXPECT_EQ(head.status(), 200);
                              bodies[path].append(reinterpret_cast<const char*>(data.data()),
                                                  data.size());
                              return true;
                            });
      ASSERT_TRUE(id);
    }
    // The poll loop below is bounded by 20 seconds, so a batch that gets stuck shows up as a wrong
    // count here and not as a hang.
    std::size_t finished = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (batch.running() > 0 && std::chrono::steady_clock::now() < until) {
      for (auto& f : batch.poll(50ms)) {
        if (f.error) ADD_FAILURE() << f.error->message();
        EXPECT_EQ(f.head.status(), 200);
        ++finished;
      }
    }
    ASSERT_EQ(finished, 4u);
    for (const auto& [path, body] : bodies) EXPECT_EQ(body, path);
  }
  // Three rounds of four requests, each adding one if its round met. A round that timed out would
  // leave the sum below 12.
  EXPECT_EQ(togetherRounds, 12);
  EXPECT_EQ(server.requestCount(), 12u);
  EXPECT_LE(server.connectionCount(), 4u);
}

TEST(Http, BatchKeepsFailureKindsAndStopsOnCancel) {
  Server server;
  server.setHook([](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    reply.Body = std::string(100000, 'x');
    if (request.Target == "/drop") reply.DropAfter = 500;
    if (request.Target == "/stall") reply.StallBeforeHeaders = true;
    if (request.Target == "/slowbody") reply.StallAfter = 1000;
  });
  // The client's 10 s limit is longer than the 5 s loop below, so within this test the two stalled
  // transfers can end only through the cancel.
  HttpClient client(10s);
  HttpBatch batch(client, 4);
  Context context;
  std::map<HttpBatch::Id, std::string> names;
  std::map<std::string, std::size_t> received;
  // All four transfers share one context, so a single cancel reaches every one still running. It
  // is held back until /drop and /refuse have ended, so that their results show their own causes.
  for (const std::string path : {"/drop", "/stall", "/slowbody", "/refuse"}) {
    auto id = batch.start(context, server.url() + path, {},
                          [&received, path](const ResponseHead&, auto data) {
                            received[path] += data.size();
                            return path != "/refuse";
                          });
    ASSERT_TRUE(id);
    names[*id] = path;
  }
  std::map<std::string, HttpBatch::Finished> ended;
  const auto start = std::chrono::steady_clock::now();
  while (batch.running() > 0 && std::chrono::steady_clock::now() < start + 5s) {
    // Once the stalled body has begun and the other two have ended.
    if (ended.size() == 2 && received["/slowbody"] > 0 && !context.done()) context.cancel();
    for (auto& f : batch.poll(50ms)) ended[names[f.id]] = std::move(f);
  }
  // Transfers stopped through their context are still reported by poll(), so all four turn up
  // here, unlike one ended with the batch's own cancel().
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Dropped mid-body: the cause itself, after the bytes that came.
  ASSERT_TRUE(ended["/drop"].error);
  EXPECT_TRUE(ended["/drop"].error->is(ErrorKind::Network));
  EXPECT_EQ(received["/drop"], 500u);
  // The body function said no: aborted, no error.
  EXPECT_TRUE(ended["/refuse"].aborted);
  EXPECT_FALSE(ended["/refuse"].error);
  // Cancelled before any response: wrapped with the URL; during the body: the context's error.
  ASSERT_TRUE(ended["/stall"].error);
  EXPECT_TRUE(ended["/stall"].error->is(ErrorKind::HttpRequest));
  EXPECT_TRUE(ended["/stall"].error->is(ErrorKind::Cancelled));
  ASSERT_TRUE(ended["/slowbody"].error);
  EXPECT_FALSE(ended["/slowbody"].error->is(ErrorKind::HttpRequest));
  EXPECT_TRUE(ended["/slowbody"].error->is(ErrorKind::Cancelled));
}

// A body function may cancel its own transfer: it is not called again and the transfer is not
// reported, while the others in the batch run on to their end.
TEST(Http, BatchTransferCancelledFromItsOwnBodyFunctionEndsQuietly) {
  Server server;
  // The body is long so that it takes many pieces to deliver; a transfer that kept running after
  // its cancel would call its body function again and be counted.
  server.setHook(serve(std::string(300000, 'x')));
  HttpClient client(10s);
  HttpBatch batch(client, 2);
  std::optional<HttpBatch::Id> self;
  std::size_t selfCalls = 0;
  std::size_t otherBytes = 0;
  auto cancelling = batch.start(Context(), server.url() + "/self", {},
                                [&](const ResponseHead&, auto) {
                                  ++selfCalls;
                                  batch.cancel(*self);
                                  // Returning true makes the cancel the only reason for the
                                  // transfer to end. Returning false would end it as well, but as
                                  // an aborted transfer that poll() reports.
                                  return true;
                                });
  ASSERT_TRUE(cancelling);
  // The id is known only once start() has returned, and the body function dereferences it, so it
  // has to be stored before the first poll().
  self = *cancelling;
  auto other = batch.start(Context(), server.url() + "/other", {},
                           [&](const ResponseHead&, auto data) {
                             otherBytes += data.size();
                             return true;
                           });
  ASSERT_TRUE(other);
  std::vector<HttpBatch::Finished> ended;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (batch.running() > 0 && std::chrono::steady_clock::now() < until) {
    for (auto& f : batch.poll(50ms)) ended.push_back(std::move(f));
  }
  EXPECT_EQ(selfCalls, 1u);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, *other);
  EXPECT_FALSE(ended[0].error);
  EXPECT_EQ(otherBytes, 300000u);
}

}  // namespace
}  // namespace sk::updater
