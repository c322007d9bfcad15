#pragma once
// The HTTP client every request of the updater goes through, over libcurl. Shared by all
// copies of a Config and safe for use from several threads at once.
//
// What it does by itself, and nothing more:
//   - one overall time limit per request (connecting, sending, waiting and reading the body);
//   - redirects followed, at most 10 in a row, to http and https only;
//   - proxies taken from the environment (http_proxy, HTTPS_PROXY, NO_PROXY, ...), but never
//     for loopback hosts;
//   - no request headers besides Host and those the caller gives (curl's "Accept: */*" is
//     removed); no transfer compression is offered or undone.
//
// Failures keep their kinds. A request that produced no response fails with
// `Get "<url>": <cause>`, of kind HttpRequest, wrapping a Network error (resolve, connect,
// reset, time limit, refused redirect), or the context's Cancelled or Deadline error. A failure
// while reading the body of a response is the cause itself (Network, Cancelled or Deadline).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "release/updater/http_head.h"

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
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  // `timeout` bounds each whole request: connecting, sending, waiting and reading the body.
  explicit HttpClient(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::chrono::milliseconds timeout() const { return timeout_; }

  // Sends a GET request bound to `context`: cancelling the context, or its deadline passing,
  // aborts the request and any later read of its body within about 100 ms. Returns once the
  // final response's status and headers have arrived.
  Result<HttpResponse> get(const Context& context, std::string_view url,
                           const std::vector<HttpHeader>& headers = {}) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace sk::updater
