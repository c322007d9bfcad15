// The loopback server's faults as the HTTP client meets them: each one a real socket event
// (a close before any byte or after some, a reset, another status), with the request log
// showing what each request asked for and what its answer delivered.
#include <gtest/gtest.h>

#include <chrono>

#include "release/updater/net/http.h"
#include "release/updater/net/retry.h"
#include "tests/support/faults.h"
#include "tests/support/server.h"

namespace sk::updater {
namespace {

using namespace std::chrono_literals;
using test::FaultPlan;
using test::HttpRequestRecord;
using test::Reply;
using test::Server;
namespace fault = test::fault;

// A 2000-byte resource at every path, answered as the store answers (ranges honoured).
Server::Hook resource(Server::Hook then) {
  return [then = std::move(then)](const HttpRequestRecord& request, Reply& reply) {
    std::string body(2000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    reply = Reply{};
    reply.Body = body;
    if (const auto range = request.header("Range")) {
      const std::size_t from = std::stoul(range->substr(6));
      reply.Status = 206;
      reply.Body.erase(0, from);
      reply.setHeader("Content-Range", "bytes " + std::to_string(from) + "-1999/2000");
    }
    if (then) then(request, reply);
  };
}

TEST(Faults, EachFaultIsARealSocketEventTheClientSees) {
  struct Case {
    const char* name;
    test::Fault fault;
    bool response;         // status and headers arrived
    int status;            // of the answer
    std::size_t body;      // body bytes the client read before the end
    bool bodyError;        // the body ended with a network error
  } cases[] = {
      {"closed before any byte", fault::closeBeforeAnyByte(), false, 200, 0, false},
      {"cut after 1000 bytes", fault::cutAfter(1000), true, 200, 1000, true},
      {"cut halfway", fault::cutHalfway(), true, 200, 1000, true},
      {"reset after 300 bytes", fault::resetAfter(300), true, 200, 300, true},
      {"503 with Retry-After", fault::status(503, "1"), true, 503, 11, false},
      {"a corrupt body", fault::corrupt(), true, 200, 2000, false},
  };
  HttpClient client(20s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    FaultPlan plan("/x", {c.fault});
    server.setHook(resource(plan.hook()));
    auto r = client.get(Context(), server.url() + "/x");
    ASSERT_EQ(r.has_value(), c.response) << (r ? "" : r.error().message());
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::HttpRequest);
      EXPECT_TRUE(r.error().is(ErrorKind::Network)) << r.error().message();
    } else {
      EXPECT_EQ(r->status(), c.status);
      std::string got;
      std::uint8_t buffer[4096];
      Result<std::size_t> n = std::size_t{0};
      while ((n = r->read(buffer)) && *n > 0) got.append(reinterpret_cast<char*>(buffer), *n);
      EXPECT_EQ(got.size(), c.body);
      EXPECT_EQ(!n.has_value(), c.bodyError);
      if (!n) {
        EXPECT_TRUE(n.error().is(ErrorKind::Network)) << n.error().message();
      }
      if (c.status == 503) {
        EXPECT_EQ(r->header("Retry-After"), "1");
      }
    }
    ASSERT_TRUE(server.waitUntilIdle());
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Status, c.status);
    EXPECT_EQ(log[0].BodyBytes, c.body);
    EXPECT_EQ(plan.dealt(), 1u);
  }
}

TEST(Faults, APlanDealsItsFaultsInTurnThenTheStoreAnswers) {
  Server server;
  FaultPlan plan("/chunks/", {fault::cutAfter(700), fault::status(429, "0")});
  server.setHook(resource(plan.hook()));
  HttpClient client(20s);
  auto get = [&](std::string path, std::vector<HttpHeader> headers = {}) -> std::string {
    auto r = client.get(Context(), server.url() + path, headers);
    if (!r) return "no response";
    auto body = r->readAll(1 << 20);
    return std::to_string(r->status()) + ":" + (body ? std::to_string(body->size()) : "cut");
  };
  EXPECT_EQ(get("/other"), "200:2000");  // not under the prefix: no fault dealt
  EXPECT_EQ(get("/chunks/a"), "200:cut");
  EXPECT_EQ(get("/chunks/a", {{"Range", "bytes=700-"}}), "429:11");
  EXPECT_EQ(get("/chunks/a", {{"Range", "bytes=700-"}}), "206:1300");
  EXPECT_EQ(plan.dealt(), 2u);

  ASSERT_TRUE(server.waitUntilIdle());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_FALSE(log[1].header("Range"));
  EXPECT_EQ(log[1].BodyBytes, 700u);
  EXPECT_EQ(log[3].header("Range"), "bytes=700-");
  EXPECT_EQ(log[3].Status, 206);
  EXPECT_EQ(log[3].BodyBytes, 1300u);
  EXPECT_EQ(server.bodyBytesSent(), 2000u + 700u + 11u + 1300u);
}

// A transfer that stops sending ends as a network failure once the stall window has passed
// without the rule's rate, whether it stopped in the body or before its head, in a single
// request as in a batch; the window here is shortened to one second.
TEST(Stall, AStalledTransferEndsAsANetworkFailure) {
  Resilience resilience;
  resilience.Stall = {std::chrono::seconds(1), 1024};
  HttpClient client(60s, Redirects::HttpsOnly, resilience);
  Server server;
  server.setHook(resource([](const HttpRequestRecord& request, Reply& reply) {
    if (request.Target == "/head") reply.StallBeforeHeaders = true;
    if (request.Target == "/body" || request.Target == "/batch") reply.StallAfter = 1000;
  }));

  auto r = client.get(Context(), server.url() + "/body");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto body = r->readAll(1 << 20);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), ErrorKind::Network);
  EXPECT_TRUE(body.error().message().starts_with("Operation too slow")) << body.error().message();

  auto head = client.get(Context(), server.url() + "/head");
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind(), ErrorKind::HttpRequest);
  EXPECT_TRUE(head.error().is(ErrorKind::Network)) << head.error().message();
  EXPECT_TRUE(transientError(head.error()));

  HttpBatch batch(client, 2);
  std::size_t received = 0;
  auto id = batch.start(Context(), server.url() + "/batch", {},
                        [&](const ResponseHead&, std::span<const std::uint8_t> data) {
                          received += data.size();
                          return true;
                        });
  ASSERT_TRUE(id.has_value()) << id.error().message();
  std::optional<HttpBatch::Finished> finished;
  while (!finished) {
    for (auto& f : batch.poll(1000ms)) finished = std::move(f);
  }
  EXPECT_EQ(received, 1000u);
  ASSERT_TRUE(finished->error.has_value());
  EXPECT_TRUE(finished->error->is(ErrorKind::Network));
  EXPECT_TRUE(transientError(*finished->error));
}

}  // namespace
}  // namespace sk::updater
