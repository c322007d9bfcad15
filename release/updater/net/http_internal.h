#pragma once
// What the files of the HTTP client share: the per-platform TLS setting (http_posix.cpp,
// http_windows.cpp), the client's shared caches, and the record of one GET that the single
// request (http.cpp) and the batch (http_batch.cpp) both drive (transfer.cpp).
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/net/http.h"
#include "release/updater/net/http_head.h"

namespace sk::updater {

// What every request of one client shares: the connection cache (so that one transaction, and
// the check before it, talk over a handful of connections however many requests it sends),
// the resolved names and TLS sessions. libcurl locks it through these callbacks, so requests
// on several threads may use it at once. `share` is null when libcurl could not set it up;
// requests then run without it.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  StallRule stall;  // the client's, for every transfer (its batches' too)

  Shared();
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

namespace internal {

// CURLOPT_SSL_OPTIONS for every request.
long httpSslOptions();

// A libcurl multi handle's failure, as a Network error.
Error multiError(CURLMcode code);

// One GET: its easy handle with the client's settings, the head of the response as it arrives,
// the redirects it follows (libcurl follows none by itself: the driver asks followRedirect
// after each transfer that ends without error, and adds the handle to its multi handle again
// when it says so), and the texts of its failures. Where the body goes is the driver's:
// onBody. The easy handle's CURLOPT_PRIVATE is the record (of()).
class Transfer {
 public:
  Transfer(std::shared_ptr<HttpClient::Shared> shared, std::string_view url, Redirects redirects,
           const Context& context);
  virtual ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Makes the easy handle: a GET of the url with `headers` (curl's own "Accept: */*" removed
  // unless they have an Accept) under the time limit. Fails with
  // `Get "<url>": cannot start a transfer: <libcurl's text>` (HttpRequest).
  Result<void> open(const std::vector<HttpHeader>& headers, long timeoutMs);

  // The record an easy handle made by open() belongs to.
  static Transfer* of(CURL* easy);

  CURL* easy() const { return easy_; }
  const Context& context() const { return context_; }
  ResponseHead& head() { return head_; }
  const ResponseHead& head() const { return head_; }

  // Marks the head complete (the body has begun, or the transfer ended), taking the status
  // from libcurl when no status line was read.
  void completeHead();
  // After libcurl has ended the transfer without error. When it read the answer as a redirect
  // (a 3xx with a Location it would follow), checks the URL libcurl names with the client's
  // rule and readies the easy handle to request it, with the same headers and what is left of
  // the time limit: true. False when the answer is the final one; its head is then complete,
  // and a 3xx answer's body, held until now, is handed over by deliverHeld(). Fails with the
  // cause (the refused redirect, the 11th in a row) when the target is not requested.
  Result<bool> followRedirect();
  // Hands the held body of a final 3xx answer to onBody.
  void deliverHeld();
  // Why a transfer that libcurl ended with `result` failed: the refused redirect, a held 3xx
  // body that grew too long, or libcurl's own text (Network).
  Error transportError(CURLcode result) const;
  // `cause` as this request's failure: before the head is complete it produced no response,
  // `Get "<url>": <cause>` (HttpRequest); after, it is the cause itself.
  Error failure(Error cause) const;

 protected:
  // Receives `n` bytes of the body; returns n to go on, 0 to end the transfer or
  // CURL_WRITEFUNC_PAUSE to pause it.
  virtual std::size_t onBody(const char* data, std::size_t n) = 0;

 private:
  static std::size_t headerCallback(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t n, void* self);
  CURLcode configure(long timeoutMs);

  std::shared_ptr<HttpClient::Shared> shared_;  // outlives the easy handle
  std::string url_;
  Redirects redirects_;
  Context context_;
  std::optional<std::string> refused_;  // a redirect target the rule refused
  long timeoutMs_ = 0;
  std::chrono::steady_clock::time_point started_;
  int followed_ = 0;          // redirects followed in a row
  bool redirecting_ = false;  // the answer is a 3xx: it may be a redirect
  std::string held_;          // the body of that 3xx, until the transfer ends
  bool heldTooLong_ = false;
  CURL* easy_ = nullptr;
  curl_slist* requestHeaders_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
  // The response being received; a new status line (a 1xx) or a redirect starts it over.
  ResponseHead head_;
};

}  // namespace internal
}  // namespace sk::updater
