// The single request: one transfer on a multi handle of its own, its body read as a stream.
#include "release/updater/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "release/updater/net/http_internal.h"

namespace sk::updater {
namespace {

// The longest wait for the socket when libcurl has no timer of its own sooner: a cancellation
// wakes the wait at once (curl_multi_wakeup), and the deadline ends it.
constexpr long kLongestWaitMs = 1000;
// Body bytes held between the socket and the reader; above this the transfer pauses.
constexpr std::size_t kMaxPending = 256 * 1024;

}  // namespace

struct HttpResponse::Stream : internal::Transfer {
  using internal::Transfer::Transfer;

  CURLM* multi = nullptr;
  Context::CancelHook wake;  // ended before `multi` is
  bool added = false;  // the easy handle is on `multi`

  std::string pending;  // body bytes received and not yet read
  std::size_t pendingPos = 0;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  ~Stream() override {
    wake.reset();
    // Removal fails only for handles libcurl does not know; the easy handle is freed after.
    if (added) (void)curl_multi_remove_handle(multi, easy());
    if (multi != nullptr) (void)curl_multi_cleanup(multi);
  }

  Result<void> start(const std::vector<HttpHeader>& headers, long timeoutMs) {
    if (auto r = open(headers, timeoutMs); !r) return r;
    multi = curl_multi_init();
    if (multi == nullptr) {
      return fail(failure(Error::of(ErrorKind::Network, "cannot start a transfer: out of memory")));
    }
    // A cancellation wakes the poll at once. A wakeup that fails leaves the poll to end at its
    // slice, a second at most.
    wake = context().onCancel([m = multi] { (void)curl_multi_wakeup(m); });
    if (const CURLMcode mc = curl_multi_add_handle(multi, easy()); mc != CURLM_OK) {
      return fail(failure(Error::wrap("cannot start a transfer: ", internal::multiError(mc),
                                      ErrorKind::Network)));
    }
    added = true;
    return {};
  }

  std::size_t onBody(const char* data, std::size_t n) override {
    head().markComplete();
    if (pendingPos == pending.size()) {
      pending.clear();
      pendingPos = 0;
    }
    if (pending.size() - pendingPos >= kMaxPending) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    pending.append(data, n);
    return n;
  }

  // One step of the transfer: lets libcurl work (following a redirect once an answer has
  // ended), then waits at most one poll slice for the socket. Fails when the context has ended,
  // a redirect is not followed, or libcurl's multi layer fails.
  Result<void> step() {
    if (auto e = context().err()) return fail(*e);
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      return fail(internal::multiError(mc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy()) continue;
      if (msg->data.result == CURLE_OK) {
        auto redirected = followRedirect();
        if (!redirected) return fail(redirected.error());
        if (*redirected) return restart();
        deliverHeld();
      }
      finished = true;
      result = msg->data.result;
    }
    if (finished || pendingPos < pending.size() || (head().complete() && !running)) return {};
    long waitMs = kLongestWaitMs;
    if (auto deadline = context().deadline()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - Context::Clock::now());
      waitMs = std::clamp<long>(static_cast<long>(left.count()) + 1, 0, waitMs);
    }
    if (const CURLMcode mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
        mc != CURLM_OK) {
      return fail(internal::multiError(mc));
    }
    return {};
  }

  // Puts the easy handle, readied for a redirect's target, on the multi handle again.
  Result<void> restart() {
    (void)curl_multi_remove_handle(multi, easy());  // fails only for a handle not on it
    added = false;
    if (const CURLMcode mc = curl_multi_add_handle(multi, easy()); mc != CURLM_OK) {
      return fail(Error::wrap("cannot start a transfer: ", internal::multiError(mc),
                              ErrorKind::Network));
    }
    added = true;
    return {};
  }

  // Lets a paused transfer go on; it may hand over held data at once.
  Result<void> resume() {
    paused = false;
    if (const CURLcode r = curl_easy_pause(easy(), CURLPAUSE_CONT); r != CURLE_OK) {
      return fail(Error::of(ErrorKind::Network, curl_easy_strerror(r)));
    }
    return {};
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return stream_ ? stream_->head().status() : 0; }

const std::vector<HttpHeader>& HttpResponse::headers() const {
  static const std::vector<HttpHeader> none;
  return stream_ ? stream_->head().headers() : none;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  if (!stream_) return std::nullopt;
  return stream_->head().header(name);
}

Result<std::size_t> HttpResponse::read(std::span<std::uint8_t> buffer) {
  if (!stream_) return std::size_t{0};
  Stream& s = *stream_;
  while (s.pendingPos == s.pending.size()) {
    if (s.finished) {
      if (s.result != CURLE_OK) return fail(s.transportError(s.result));
      return std::size_t{0};
    }
    auto r = s.paused ? s.resume() : s.step();
    if (!r) return fail(r.error());
  }
  const std::size_t n = std::min(buffer.size(), s.pending.size() - s.pendingPos);
  std::memcpy(buffer.data(), s.pending.data() + s.pendingPos, n);
  s.pendingPos += n;
  return n;
}

Result<std::string> HttpResponse::readAll(std::size_t limit) {
  std::string body;
  std::uint8_t buffer[64 * 1024];
  while (body.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - body.size());
    auto n = read(std::span(buffer, want));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    body.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return body;
}

void HttpResponse::close() { stream_.reset(); }

HttpClient::HttpClient(std::chrono::milliseconds timeout, Redirects redirects,
                       Resilience resilience)
    : timeout_(timeout),
      redirects_(redirects),
      resilience_(std::move(resilience)),
      shared_(std::make_shared<Shared>()) {
  shared_->stall = resilience_.Stall;
}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::get(const Context& context, std::string_view url,
                                     const std::vector<HttpHeader>& headers) const {
  auto s = std::make_unique<HttpResponse::Stream>(shared_, url, redirects_, context);
  if (auto r = s->start(headers, static_cast<long>(timeout_.count())); !r) return fail(r.error());
  while (!s->head().complete() && !s->finished) {
    if (auto r = s->step(); !r) return fail(s->failure(r.error()));
  }
  if (!s->head().complete() && s->result != CURLE_OK) {
    return fail(s->failure(s->transportError(s->result)));
  }
  s->completeHead();
  return HttpResponse(std::move(s));
}

}  // namespace sk::updater
