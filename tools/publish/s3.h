#pragma once
// Release stores in S3-compatible object storage, named s3://BUCKET/PREFIX. The endpoint, region
// and credentials come from the conventional environment: AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY, optional AWS_SESSION_TOKEN, AWS_REGION (default us-east-1) and
// AWS_ENDPOINT_URL for a store other than AWS (addressed path-style there).
//
// Objects: <PREFIX>/chunks/<digest> with "Cache-Control: public, max-age=31536000, immutable"
// and <PREFIX>/<channel>/latest.json with "Cache-Control: no-cache", the latter written only after
// every chunk it names has been confirmed present in the bucket.
//
// Requests are signed with AWS Signature V4 by libcurl. Credentials never appear in a message.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "tools/publish/store.h"

namespace sk::publish {

// Transfers in flight at once through the one connection pool.
inline constexpr int kS3Transfers = 8;

struct S3Credentials {
  std::string accessKey;
  std::string secretKey;
  std::string sessionToken;  // empty: none
};

struct S3Settings {
  std::string bucket;
  std::string prefix;           // no leading or trailing '/'; may be empty
  std::string region = "us-east-1";
  std::string endpoint;         // scheme://host[:port], no trailing '/'
  bool pathStyle = true;        // endpoint/bucket/key rather than bucket.endpoint/key
  bool loopback = false;        // the endpoint is a loopback host: never reached through a proxy
  S3Credentials credentials;
  int transfers = kS3Transfers;
  int attempts = 5;             // per request, for server errors and failed connections
  int listPageSize = 1000;      // keys per listing page (S3's largest)
};

// `text` with every occurrence of the access key id, the secret and the session token (as
// written and percent-encoded) replaced by "***": what goes through this may be printed.
std::string withoutCredentials(std::string text, const S3Credentials& credentials);

// The credentials the environment holds (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,
// AWS_SESSION_TOKEN), checked or not.
using Environment = std::function<const char*(const char*)>;
S3Credentials credentialsFrom(const Environment& env);

// True for "s3://..." store names.
bool isS3Url(std::string_view store);

// The settings for `url` ("s3://BUCKET/PREFIX") from the environment; `env` is getenv or a
// stand-in. Refuses plain http:// to anything but a loopback address. Its errors never hold a
// credential.
Result<S3Settings> s3Settings(std::string_view url, const Environment& env);

// What a running publish has sent, for its progress line.
struct TransferStats {
  std::atomic<std::int64_t> uploadedBytes{0};   // request bodies stored (chunks and latest.json)
  std::atomic<std::int64_t> uploadedChunks{0};
  std::atomic<std::int64_t> uploadedChunkBytes{0};
  std::atomic<int> inFlight{0};
};

class S3Store : public Store {
 public:
  virtual const TransferStats& stats() const = 0;
};

std::unique_ptr<S3Store> s3Store(S3Settings settings);

}  // namespace sk::publish
