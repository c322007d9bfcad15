#pragma once
// The HTTP client every request of the updater goes through, over libcurl. Shared by all
// copies of a Config and safe for use from several threads at once. All its requests share one
// connection cache: a connection that a finished request leaves open serves the next request to
// the same server, so a transaction of many requests opens about as many connections as it has
// requests in flight at once.
//
// What it does by itself, and nothing more:
//   - one overall time limit per request (connecting, sending, waiting and reading the body);
//   - redirects followed, at most 10 in a row, each target under the client's `Redirects` rule
//     (the rule the release server itself is held to) before it is requested; any other target
//     fails the request. The target is the URL libcurl reads from the answer (libcurl follows
//     nothing by itself), with the same request headers and the rest of the time limit;
//   - proxies taken from the environment (http_proxy, HTTPS_PROXY, NO_PROXY, ...), but never
//     for loopback hosts;
//   - no request headers besides Host and those the caller gives (curl's "Accept: */*" is
//     removed); no transfer compression is offered or undone.
//
// Failures keep their kinds. A request that produced no response fails with
// `Get "<url>": <cause>`, of kind HttpRequest, wrapping a Network error (resolve, connect,
// reset, time limit, refused redirect: `redirect to "<target>" refused: ...`), or the context's Cancelled or Deadline error. A failure
// while reading the body of a response is the cause itself (Network, Cancelled or Deadline).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/net/http_head.h"
#include "release/updater/net/retry.h"

namespace sk::updater {

// A response whose status and headers have arrived; the body is read from it as a stream.
// Destroying it (or close()) ends the transfer and closes the connection when the body was
// not read to its end, whatever the server keeps sending.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // The final response's headers (after redirects), in the order received.
  const std::vector<HttpHeader>& headers() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;

  // Reads up to buffer.size() bytes of the body; 0 means the body has ended.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Reads the rest of the body, but at most `limit` bytes; what lies beyond is not read.
  Result<std::string> readAll(std::size_t limit);

  void close();

 private:
  friend class HttpClient;
  struct Stream;
  explicit HttpResponse(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

// Where a client follows redirects: HTTPS anywhere, and with LoopbackHttp also plain HTTP to
// a loopback host ("localhost", "127.0.0.1" or "::1", as written), which only the loopback test
// mode allows. A target is read with libcurl's URL parser, resolved as libcurl resolves it.
enum class Redirects { HttpsOnly, LoopbackHttp };

class HttpClient {
 public:
  // `timeout` bounds each whole request: connecting, sending, waiting and reading the body.
  // `resilience` says how the updater retries through this client and when a transfer has
  // stalled.
  explicit HttpClient(std::chrono::milliseconds timeout,
                      Redirects redirects = Redirects::HttpsOnly, Resilience resilience = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::chrono::milliseconds timeout() const { return timeout_; }
  Redirects redirects() const { return redirects_; }
  const Resilience& resilience() const { return resilience_; }
  // Who hears of each retry; set before the client is shared.
  void onRetry(RetryFn fn) { resilience_.OnRetry = std::move(fn); }

  struct Shared;

  // Sends a GET request bound to `context`: cancelling the context, or its deadline passing,
  // aborts the request and any later read of its body within about 100 ms. Returns once the
  // final response's status and headers have arrived.
  Result<HttpResponse> get(const Context& context, std::string_view url,
                           const std::vector<HttpHeader>& headers = {}) const;

 private:
  friend class HttpBatch;
  std::chrono::milliseconds timeout_;
  Redirects redirects_;
  Resilience resilience_;
  std::shared_ptr<Shared> shared_;
};

// Several GET requests in flight at once over one libcurl multi handle, through the connection
// cache of their client. One thread owns the batch and drives it with poll(); wakeup() may be
// called from any thread. Destroying the batch ends every transfer still running.
class HttpBatch {
 public:
  using Id = std::uint64_t;
  // Receives the body as it arrives, with the final response's complete head. Returning false
  // ends the transfer; it then finishes with `aborted` set and no error.
  using BodyFn = std::function<bool(const ResponseHead& head, std::span<const std::uint8_t> data)>;

  struct Finished {
    Id id = 0;
    ResponseHead head;  // complete when a response arrived
    // A request that produced no response: `Get "<url>": <cause>` (HttpRequest). A failure
    // while the body came: the cause itself (Network, or the context's Cancelled/Deadline).
    std::optional<Error> error;
    bool aborted = false;
  };

  // At most `connections` connections to one host at once.
  HttpBatch(const HttpClient& client, long connections);
  ~HttpBatch();
  HttpBatch(const HttpBatch&) = delete;
  HttpBatch& operator=(const HttpBatch&) = delete;

  // Starts a GET bound to `context`; the request runs as poll() is called.
  Result<Id> start(const Context& context, std::string_view url,
                   const std::vector<HttpHeader>& headers, BodyFn body);
  // Lets every transfer work, waiting at most `wait` for the network or a wakeup, and returns
  // those that ended (a transfer whose context ended finishes with the context's error).
  std::vector<Finished> poll(std::chrono::milliseconds wait);
  // Ends a transfer without reporting it.
  void cancel(Id id);
  // Makes a poll() waiting on another thread return early.
  void wakeup();
  std::size_t running() const { return items_.size(); }

 private:
  struct Item;
  using Items = std::map<Id, std::unique_ptr<Item>>;
  // Takes the transfer off the multi handle and frees it.
  void release(Items::iterator it);
  // Reports the transfer as ended, with `error` unless it was aborted, and releases it.
  void finish(Items::iterator it, std::optional<Error> error, std::vector<Finished>& done);
  // Reports the transfers libcurl has finished.
  void collect(std::vector<Finished>& done);
  // Reports the transfers whose context has ended.
  void finishEnded(std::vector<Finished>& done);
  // Reports every transfer as failed with the multi handle's failure.
  void finishAll(const Error& cause, std::vector<Finished>& done);

  std::shared_ptr<HttpClient::Shared> shared_;
  long timeoutMs_ = 0;
  Redirects redirects_ = Redirects::HttpsOnly;
  void* multi_ = nullptr;  // CURLM
  Id next_ = 1;
  Items items_;
  // Transfers that libcurl would not let go of (a cancel from inside a body function): they
  // refuse their body and are freed when they end, or with the batch.
  std::vector<std::unique_ptr<Item>> held_;
  Item* delivering_ = nullptr;  // whose body function collect() is calling
};

}  // namespace sk::updater
