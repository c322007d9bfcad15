#pragma once
// The S3 REST client of the S3 store: one libcurl multi handle driven by its own thread, with a
// bounded number of transfers in flight, Signature V4 by libcurl (CURLOPT_AWS_SIGV4 with the
// payload's x-amz-content-sha256), and retries with backoff for server errors (5xx) and failed
// connections. Client errors (4xx) are final.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "tools/publish/s3.h"

namespace sk::publish {

struct S3Request {
  std::string method = "GET";         // GET, HEAD or PUT
  std::string key;                    // object key; empty for the bucket itself
  std::string query;                  // canonical query (sorted, encoded), without '?'
  std::string body;                   // PUT only
  std::vector<std::string> headers;   // further "Name: value" lines, all signed
  std::size_t maxBody = 1 << 20;      // response bytes kept; a longer body is cut to this + 1
};

struct S3Reply {
  long status = 0;
  std::string body;
  int attempts = 0;
};

// Percent-encoding of S3 keys and query values: every byte but A-Z a-z 0-9 - _ . ~ (and '/' when
// `keepSlash`); the hex digits in capitals, or in lower case with `lowerHex`.
std::string s3Encode(std::string_view text, bool keepSlash, bool lowerHex = false);

// The values of every <tag>...</tag> element in an XML text, entities decoded.
std::vector<std::string> xmlValues(std::string_view xml, std::string_view tag);

// The error code of a failed reply: <Code> of its XML body (any credential in it removed), else
// one made from the status.
std::string s3ErrorCode(const S3Reply& reply, const S3Credentials& credentials = {});
// One sentence for a reply that is not a success, naming the bucket, the S3 error code and the
// request; never a credential.
Error s3Failure(const S3Settings& settings, const S3Request& request, const S3Reply& reply);

class S3Client {
 public:
  using Done = std::function<void(Result<S3Reply>)>;

  // `stats` (may be null) receives the bodies sent and the transfers in flight.
  S3Client(S3Settings settings, TransferStats* stats);
  ~S3Client();  // aborts transfers still running; their callbacks get an error
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  // Queues a request. `done` runs on the client's thread with the final reply (any status) or a
  // transport failure after the last attempt.
  void submit(S3Request request, Done done);
  // submit, and wait for the outcome.
  Result<S3Reply> perform(S3Request request);

  std::string url(const S3Request& request) const;
  const S3Settings& settings() const { return settings_; }

 private:
  struct Transfer;
  void run();
  void start(std::unique_ptr<Transfer> t);
  // Sets up the transfer's easy handle; libcurl's code of the first setting that failed.
  int configure(Transfer& t);
  void finished(Transfer* t, int code);

  S3Settings settings_;
  TransferStats* stats_;
  void* multi_ = nullptr;  // CURLM*
  std::mutex mu_;
  std::deque<std::unique_ptr<Transfer>> queue_;
  std::multimap<std::chrono::steady_clock::time_point, std::unique_ptr<Transfer>> delayed_;
  std::map<void*, std::unique_ptr<Transfer>> running_;  // by CURL*; the client thread's alone
  bool stopping_ = false;
  // Why the client cannot run (libcurl could not be set up); every request fails with it.
  std::string broken_;
  std::thread thread_;
};

}  // namespace sk::publish
