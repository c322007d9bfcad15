#include "release/updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "release/updater/http_internal.h"
#include "release/updater/platform.h"

namespace sk::updater {
namespace {

// How long one wait for the socket may last: the context is checked between waits, so a
// cancellation is noticed within this time.
constexpr long kPollSliceMs = 50;
// Body bytes held between the socket and the reader; above this the transfer pauses.
constexpr std::size_t kMaxPending = 256 * 1024;
constexpr long kMaxRedirects = 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl proxies even loopback hosts when a proxy variable is set, and an explicit no-proxy
// list replaces the environment's: so the environment's list is carried over with the
// loopback names added.
std::string noProxyList() {
  std::string list = platform::getEnv("NO_PROXY");
  if (list.empty()) list = platform::getEnv("no_proxy");
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  return list + "localhost,127.0.0.0/8,::1";
}

}  // namespace

struct HttpResponse::Transfer {
  std::string url;
  Context context;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* requestHeaders = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};

  // The response being received; a new status line (a redirect, a 1xx) starts it over.
  ResponseHead head;

  std::string pending;  // body bytes received and not yet read
  std::size_t pendingPos = 0;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (requestHeaders != nullptr) curl_slist_free_all(requestHeaders);
  }

  std::size_t onBody(const char* data, std::size_t n) {
    head.markComplete();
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

  static std::size_t headerCallback(char* data, std::size_t size, std::size_t n, void* self) {
    static_cast<Transfer*>(self)->head.addLine(std::string_view(data, size * n));
    return size * n;
  }
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t n, void* self) {
    return static_cast<Transfer*>(self)->onBody(data, size * n);
  }

  Error transportError() const {
    std::string text = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result);
    return Error::of(ErrorKind::Network, std::move(text));
  }

  // One step of the transfer: lets libcurl work, then waits at most one poll slice for the
  // socket. Fails only when the context has ended (or libcurl's multi layer fails).
  Result<void> step() {
    if (auto e = context.err()) return fail(*e);
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return fail(Error::of(ErrorKind::Network, curl_multi_strerror(mc)));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        finished = true;
        result = msg->data.result;
      }
    }
    if (finished || pendingPos < pending.size() || (head.complete() && !running)) return {};
    long waitMs = kPollSliceMs;
    if (auto deadline = context.deadline()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - Context::Clock::now());
      waitMs = std::clamp<long>(static_cast<long>(left.count()) + 1, 0, waitMs);
    }
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    if (mc != CURLM_OK) return fail(Error::of(ErrorKind::Network, curl_multi_strerror(mc)));
    return {};
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_ ? transfer_->head.status() : 0; }

const std::vector<HttpHeader>& HttpResponse::headers() const {
  static const std::vector<HttpHeader> none;
  return transfer_ ? transfer_->head.headers() : none;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  if (!transfer_) return std::nullopt;
  return transfer_->head.header(name);
}

Result<std::size_t> HttpResponse::read(std::span<std::uint8_t> buffer) {
  if (!transfer_) return std::size_t{0};
  Transfer& t = *transfer_;
  while (t.pendingPos == t.pending.size()) {
    if (t.finished) {
      if (t.result != CURLE_OK) return fail(t.transportError());
      return std::size_t{0};
    }
    if (t.paused) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand over held data at once
      continue;
    }
    if (auto r = t.step(); !r) return fail(r.error());
  }
  const std::size_t n = std::min(buffer.size(), t.pending.size() - t.pendingPos);
  std::memcpy(buffer.data(), t.pending.data() + t.pendingPos, n);
  t.pendingPos += n;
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

void HttpResponse::close() { transfer_.reset(); }

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) { globalInit(); }
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::get(const Context& context, std::string_view url,
                                     const std::vector<HttpHeader>& headers) const {
  const std::string prefix = "Get " + quote(url) + ": ";
  auto t = std::make_unique<HttpResponse::Transfer>();
  t->url = std::string(url);
  t->context = context;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) {
    return fail(Error::wrap(prefix, Error::of(ErrorKind::Network, "cannot start a transfer"),
                            ErrorKind::HttpRequest));
  }

  bool acceptGiven = false;
  for (const auto& h : headers) {
    if (asciiLower(h.Name) == "accept") acceptGiven = true;
    t->requestHeaders = curl_slist_append(t->requestHeaders, (h.Name + ": " + h.Value).c_str());
  }
  // libcurl sends "Accept: */*" unless told not to; the server needs none.
  if (!acceptGiven) t->requestHeaders = curl_slist_append(t->requestHeaders, "Accept:");
  const std::string noProxy = noProxyList();

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->requestHeaders);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer cancelled while a name is still being resolved would otherwise wait in cleanup
  // for the resolver thread (as long as the system resolver takes); this detaches it instead.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, internal::httpSslOptions());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::headerCallback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::writeCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
    return fail(Error::wrap(prefix, Error::of(ErrorKind::Network, "cannot start a transfer"),
                            ErrorKind::HttpRequest));
  }

  while (!t->head.complete() && !t->finished) {
    if (auto r = t->step(); !r) return fail(Error::wrap(prefix, r.error(), ErrorKind::HttpRequest));
  }
  if (!t->head.complete()) {
    if (t->result != CURLE_OK) {
      return fail(Error::wrap(prefix, t->transportError(), ErrorKind::HttpRequest));
    }
    t->head.markComplete();
  }
  if (t->head.status() == 0) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t->head.setStatus(static_cast<int>(code));
  }
  return HttpResponse(std::move(t));
}

}  // namespace sk::updater
