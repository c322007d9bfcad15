// The publisher against hostile S3 servers and settings: whatever a server answers (credentials
// echoed in the error code, the message, headers, a listing or latest.json) and however the
// settings are written, nothing it prints holds the access key id, the secret or the session
// token; and a loopback endpoint is never reached through a proxy from the environment, which
// would carry the signed requests and the session token in clear text.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tools/publish/publish.h"

namespace sk::publish {
namespace {

namespace fs = std::filesystem;
using test::HttpRequestRecord;
using test::Reply;

// Credentials shaped like real ones: the secret and the token hold '/', '+' and '&', which
// percent-encoding and XML escaping change.
constexpr std::string_view kKeyId = "AKIDLEAK7Q2W3E4R";
constexpr std::string_view kSecret = "wJalr/XUtn+FEMI&K7MDENG/bPxRfiCYLeak";
constexpr std::string_view kToken = "IQoJb3JpZ2luTokenLeak/9+Zz==";

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string errorXml(std::string_view code, std::string_view message = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) + "</Code><Message>" +
         std::string(message) + "</Message></Error>";
}

class S3Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::scratchDir("sk-s3-hostile");
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    key_ = keyFromSeed(seed);
    ASSERT_TRUE(writeKeyFile(root_ / "release.key", key_, false));
    fs::create_directories(root_ / "game");
    test::writeAll(root_ / "game" / "Skerriwind.exe", "MZ game");
  }
  void TearDown() override { test::removeScratch(root_); }

  // Proxy variables are cleared unless a test sets them.
  std::vector<std::string> environment(const std::string& endpoint) const {
    return {"AWS_ACCESS_KEY_ID=" + std::string(kKeyId), "AWS_SECRET_ACCESS_KEY=" + std::string(kSecret),
            "AWS_SESSION_TOKEN=" + std::string(kToken), "AWS_REGION=us-east-1", "AWS_ENDPOINT_URL=" + endpoint,
            "http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=", "all_proxy=",
            "NO_PROXY=", "no_proxy="};
  }

  // publish, then verify, with `env`; what both printed, and whether both failed.
  struct Printed {
    std::string text;
    bool bothFailed = false;
  };
  Printed run(const std::vector<std::string>& env, const std::string& store = "s3://games/live") {
    const auto published = test::runProgram(
        SK_PUBLISH_PROGRAM, {"publish", "--key", (root_ / "release.key").string(), "--store", store, "--channel",
                             "stable", "--version", "1", (root_ / "game").string()},
        env);
    const auto verified =
        test::runProgram(SK_PUBLISH_PROGRAM, {"verify", "--public-key", key_.publicHex(), "--store", store}, env);
    return {published.out + published.err + verified.out + verified.err,
            published.exitCode == 1 && verified.exitCode == 1 && !published.err.empty() && !verified.err.empty()};
  }

  static void expectNoCredential(const std::string& text) {
    for (std::string_view secret : {kKeyId, kSecret, kToken}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " printed:\n" << text;
    }
  }

  fs::path root_;
  SecretKey key_;
};

TEST_F(S3Hostile, NoAnswerPutsACredentialInTheOutput) {
  const std::string keyId(kKeyId), secret(kSecret), token(kToken);
  const std::string all = keyId + ":" + secret + ":" + token;
  struct Case {
    const char* name;
    std::function<void(const HttpRequestRecord&, Reply&)> answer;
  };
  auto everyRequest = [](int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return [=](const HttpRequestRecord&, Reply& reply) {
      reply = Reply{};
      reply.Status = status;
      reply.Body = body;
      for (const auto& [name, value] : headers) reply.setHeader(name, value);
    };
  };
  const Case cases[] = {
      {"the code is the secret", everyRequest(403, errorXml(secret))},
      {"the code is the session token", everyRequest(400, errorXml(token))},
      {"the code holds all three", everyRequest(403, errorXml(all))},
      {"the token straddles where the code is cut", everyRequest(403, errorXml(std::string(195, 'A') + token))},
      {"the secret XML-escaped in the code", everyRequest(403, errorXml(xmlEscaped(secret)))},
      {"the secret percent-encoded in the code", everyRequest(403, errorXml(percentEncoded(secret)))},
      {"the message echoes the credentials",
       everyRequest(403, errorXml("Weird", "Credential=" + keyId + "/20260101/us-east-1/s3 token " + token +
                                               " secret " + xmlEscaped(secret)))},
      {"a known code with an echoing message", everyRequest(403, errorXml("AccessDenied", all))},
      {"headers echo them, no body",
       everyRequest(403, "", {{"x-amz-security-token", token}, {"x-amz-request-id", keyId}, {"WWW-Authenticate", secret}})},
      {"a redirect to them",
       everyRequest(301, "<Error><Code>PermanentRedirect</Code><Endpoint>" + xmlEscaped(secret) + "</Endpoint></Error>",
                    {{"Location", "http://" + keyId + ":" + percentEncoded(secret) + "@127.0.0.1/"}})},
      {"latest.json made of them",
       [&](const HttpRequestRecord& request, Reply& reply) {
         reply = Reply{};
         if (request.Target.find("latest.json") != std::string::npos) {
           reply.Body = "{\"payload\":\"" + token + "\",\"signature\":\"" + keyId + secret + "\"}";
         } else {
           reply.Status = 404;
           reply.Body = errorXml("NoSuchKey");
         }
       }},
      {"a listing whose continuation is echoed back",
       [&](const HttpRequestRecord& request, Reply& reply) {
         reply = Reply{};
         if (request.Target.find("latest.json") != std::string::npos) {
           reply.Status = 404;
           reply.Body = errorXml("NoSuchKey");
         } else if (request.Target.find("continuation-token=") == std::string::npos) {
           reply.Body = "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>live/chunks/" +
                        xmlEscaped(secret) + "</Key><Size>1</Size></Contents><NextContinuationToken>" +
                        xmlEscaped(token) + "</NextContinuationToken></ListBucketResult>";
         } else {
           reply.Status = 400;
           reply.Body = errorXml("InvalidArgument", "bad token in " + request.Target);
         }
       }},
  };
  test::Server server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setHook(c.answer);
    server.resetCounters();
    const auto printed = run(environment(server.url()));
    EXPECT_TRUE(printed.bothFailed) << printed.text;
    EXPECT_GT(server.requestCount(), 0u);
    expectNoCredential(printed.text);
  }
}

TEST_F(S3Hostile, NoSettingPutsACredentialInTheOutput) {
  test::Server server;
  server.setHook([](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.Status = 403;
    reply.Body = errorXml("AccessDenied");
  });
  const std::string keyId(kKeyId), secret(kSecret), token(kToken);
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::string setting;  // NAME=value, replacing the environment's
    std::string store;    // empty: s3://games/live
  };
  const Case cases[] = {
      {"user and password behind a single slash", "AWS_ENDPOINT_URL=https:/" + keyId + ":" + secret + "@" + hostPort},
      {"user and password in the endpoint", "AWS_ENDPOINT_URL=http://" + keyId + ":" + secret + "@" + hostPort},
      {"user without a scheme", "AWS_ENDPOINT_URL=" + keyId + "@" + hostPort},
      {"the secret as the endpoint", "AWS_ENDPOINT_URL=" + secret},
      {"the token as the endpoint's host", "AWS_ENDPOINT_URL=http://" + token},
      {"the key id as a plain-HTTP host", "AWS_ENDPOINT_URL=http://" + keyId + ".example:9000"},
      {"the token as the region", "AWS_REGION=" + token},
      {"the secret as the bucket", "", "s3://" + secret + "/live"},
      {"the key id as the prefix", "", "s3://games/" + keyId},
      {"the key id as the bucket", "", "s3://" + keyId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment("http://" + hostPort);
    if (!c.setting.empty()) {
      const std::string name = c.setting.substr(0, c.setting.find('='));
      for (auto& e : env) {
        if (e.starts_with(name + "=")) e = c.setting;
      }
    }
    const auto printed = run(env, c.store.empty() ? "s3://games/live" : c.store);
    EXPECT_TRUE(printed.bothFailed) << printed.text;
    expectNoCredential(printed.text);
  }
}

// A loopback endpoint with every proxy variable pointing at a listener on 127.0.0.2: the
// requests go straight to the store (with their session token), and the listener sees nothing.
TEST_F(S3Hostile, LoopbackEndpointsAreNeverProxied) {
  test::Server proxy({}, "127.0.0.2");
  test::Server store;
  store.setHook([](const HttpRequestRecord& request, Reply& reply) {
    reply = Reply{};
    if (request.Target.find("latest.json") != std::string::npos) {
      reply.Status = 404;
      reply.Body = errorXml("NoSuchKey");
    } else {
      reply.Body = "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>";
    }
  });
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    store.resetCounters();
    auto env = environment("http://" + host + ":" + std::to_string(store.port()));
    for (auto& e : env) {
      const std::string name = e.substr(0, e.find('='));
      if (asciiLower(name).ends_with("_proxy") && asciiLower(name) != "no_proxy") e = name + "=" + proxy.url();
    }
    const auto r = test::runProgram(SK_PUBLISH_PROGRAM,
                                    {"verify", "--public-key", key_.publicHex(), "--store", "s3://games/live"}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("holds no published release"), std::string::npos) << r.err;
    const auto requests = store.requests();
    ASSERT_EQ(requests.size(), 2u);  // latest.json of both channels
    for (const auto& request : requests) EXPECT_EQ(request.header("x-amz-security-token"), std::string(kToken));
  }
  EXPECT_EQ(proxy.connectionCount(), 0u);
}

}  // namespace
}  // namespace sk::publish
