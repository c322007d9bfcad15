#include "release/updater/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>

#include "common/text.h"
#include "release/updater/net/http_internal.h"
#include "release/updater/net/url.h"
#include "release/updater/platform/platform.h"

namespace sk::updater {
namespace {

// The longest wait for the socket when libcurl has no timer of its own sooner: a cancellation
// wakes the wait at once (curl_multi_wakeup), and the deadline ends it.
constexpr long kLongestWaitMs = 1000;

// Wakes a libcurl multi handle's poll when the context is cancelled.
struct WakeMulti {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};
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

// What every request of one client shares: the connection cache (so that one transaction, and
// the check before it, talk over a handful of connections however many requests it sends),
// the resolved names and TLS sessions. libcurl locks it through these callbacks, so requests
// on several threads may use it at once.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Shared() {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockData);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockData);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lockData(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlockData(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

namespace {

// An easy handle with the client's settings for one GET of `url`. `url`, `headers` and
// `errorText` must outlive the handle.
CURL* newEasy(const std::string& url, curl_slist* headers, char* errorText, long timeoutMs,
              CURLSH* share) {
  CURL* e = curl_easy_init();
  if (e == nullptr) return nullptr;
  const std::string noProxy = noProxyList();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer cancelled while a name is still being resolved would otherwise wait in cleanup
  // for the resolver thread (as long as the system resolver takes); this detaches it instead.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());  // copied by libcurl
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, internal::httpSslOptions());
  if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
  return e;
}

// The request headers as libcurl takes them; curl's own "Accept: */*" is removed unless the
// caller gives an Accept header.
curl_slist* requestHeaderList(const std::vector<HttpHeader>& headers) {
  curl_slist* list = nullptr;
  bool acceptGiven = false;
  for (const auto& h : headers) {
    if (asciiLower(h.Name) == "accept") acceptGiven = true;
    list = curl_slist_append(list, (h.Name + ": " + h.Value).c_str());
  }
  if (!acceptGiven) list = curl_slist_append(list, "Accept:");
  return list;
}

// A redirect whose target the rule allows: HTTPS, or plain HTTP to a loopback host when the
// rule says so.
bool redirectAllowed(std::string_view target, Redirects rule) {
  const auto url = parseUrl(target);
  if (!url) return false;
  if (url->scheme == "https") return true;
  return rule == Redirects::LoopbackHttp && url->scheme == "http" &&
         isLoopbackHost(url->hostname());
}

// Called after each header line: when `line` ends the head of a redirect that libcurl is about
// to follow and its target breaks the rule, the target as libcurl would have requested it (the
// Location as sent when it cannot even be resolved).
std::optional<std::string> refusedRedirect(CURL* easy, const ResponseHead& head,
                                           std::string_view line, Redirects rule) {
  if (line.find_first_not_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  if (head.complete() || head.status() < 300 || head.status() >= 400) return std::nullopt;
  const auto location = head.header("Location");
  if (!location || location->empty()) return std::nullopt;
  const char* current = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  const auto target = resolveUrl(current != nullptr ? current : "", *location);
  if (target && redirectAllowed(*target, rule)) return std::nullopt;
  return target.value_or(*location);
}

Error redirectError(const std::string& target, Redirects rule) {
  return Error::of(ErrorKind::Network,
                   "redirect to " + quote(target) + " refused: " +
                       (rule == Redirects::LoopbackHttp
                            ? "only HTTPS, or plain HTTP to a loopback host, is followed"
                            : "only HTTPS is followed"));
}

Error transferError(const char* errorText, CURLcode result) {
  std::string text = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result);
  return Error::of(ErrorKind::Network, std::move(text));
}

}  // namespace

struct HttpResponse::Transfer {
  std::shared_ptr<HttpClient::Shared> shared;  // outlives the easy handle
  std::string url;
  Redirects redirects = Redirects::HttpsOnly;
  std::optional<std::string> refused;  // a redirect target the rule refused
  Context context;
  CURLM* multi = nullptr;
  std::optional<std::stop_callback<WakeMulti>> wake;  // ended before `multi` is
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
    wake.reset();
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (requestHeaders != nullptr) curl_slist_free_all(requestHeaders);
  }
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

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
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * n);
    t->head.addLine(line);
    if (auto target = refusedRedirect(t->easy, t->head, line, t->redirects)) {
      t->refused = std::move(target);
      return 0;  // ends the transfer before the redirect is followed
    }
    return size * n;
  }
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t n, void* self) {
    return static_cast<Transfer*>(self)->onBody(data, size * n);
  }

  Error transportError() const {
    if (refused) return redirectError(*refused, redirects);
    return transferError(errorText, result);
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
    long waitMs = kLongestWaitMs;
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

HttpClient::HttpClient(std::chrono::milliseconds timeout, Redirects redirects)
    : timeout_(timeout), redirects_(redirects) {
  globalInit();
  shared_ = std::make_shared<Shared>();
}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::get(const Context& context, std::string_view url,
                                     const std::vector<HttpHeader>& headers) const {
  const std::string prefix = "Get " + quote(url) + ": ";
  auto t = std::make_unique<HttpResponse::Transfer>();
  t->shared = shared_;
  t->url = std::string(url);
  t->redirects = redirects_;
  t->context = context;
  t->requestHeaders = requestHeaderList(headers);
  t->multi = curl_multi_init();
  if (t->multi != nullptr) t->wake.emplace(context.token(), WakeMulti{t->multi});
  t->easy = newEasy(t->url, t->requestHeaders, t->errorText, static_cast<long>(timeout_.count()),
                    shared_->share);
  if (t->multi == nullptr || t->easy == nullptr) {
    return fail(Error::wrap(prefix, Error::of(ErrorKind::Network, "cannot start a transfer"),
                            ErrorKind::HttpRequest));
  }
  CURL* e = t->easy;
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

struct HttpBatch::Item {
  std::shared_ptr<HttpClient::Shared> shared;
  std::string url;
  Redirects redirects = Redirects::HttpsOnly;
  std::optional<std::string> refused;  // a redirect target the rule refused
  Context context;
  CURL* easy = nullptr;
  curl_slist* requestHeaders = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  ResponseHead head;
  BodyFn body;
  bool aborted = false;

  Item() = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  ~Item() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (requestHeaders != nullptr) curl_slist_free_all(requestHeaders);
  }

  void completeHead() {
    head.markComplete();
    if (head.status() == 0) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      head.setStatus(static_cast<int>(code));
    }
  }
  Error wrapped(Error cause) const {
    if (head.complete()) return cause;
    return Error::wrap("Get " + quote(url) + ": ", std::move(cause), ErrorKind::HttpRequest);
  }

  static std::size_t headerCallback(char* data, std::size_t size, std::size_t n, void* self) {
    auto* item = static_cast<Item*>(self);
    const std::string_view line(data, size * n);
    item->head.addLine(line);
    if (auto target = refusedRedirect(item->easy, item->head, line, item->redirects)) {
      item->refused = std::move(target);
      return 0;  // ends the transfer before the redirect is followed
    }
    return size * n;
  }
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t n, void* self) {
    auto* item = static_cast<Item*>(self);
    item->completeHead();
    if (item->aborted ||
        !item->body(item->head, std::span(reinterpret_cast<const std::uint8_t*>(data), size * n))) {
      item->aborted = true;
      return 0;  // ends the transfer with a write error
    }
    return size * n;
  }
};

HttpBatch::HttpBatch(const HttpClient& client, long connections)
    : shared_(client.shared_),
      timeoutMs_(static_cast<long>(client.timeout().count())),
      redirects_(client.redirects()) {
  CURLM* m = curl_multi_init();
  if (m != nullptr) {
    curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    // Otherwise idle connections beyond four per running transfer are closed, and a moment
    // with one transfer running would cut the cache down to four.
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, connections);
  }
  multi_ = m;
}

HttpBatch::~HttpBatch() {
  auto* m = static_cast<CURLM*>(multi_);
  for (auto& [id, item] : items_) {
    if (m != nullptr) curl_multi_remove_handle(m, item->easy);
  }
  items_.clear();
  if (m != nullptr) curl_multi_cleanup(m);
}

Result<HttpBatch::Id> HttpBatch::start(const Context& context, std::string_view url,
                                       const std::vector<HttpHeader>& headers, BodyFn body) {
  auto item = std::make_unique<Item>();
  item->shared = shared_;
  item->url = std::string(url);
  item->redirects = redirects_;
  item->context = context;
  item->body = std::move(body);
  item->requestHeaders = requestHeaderList(headers);
  item->easy = newEasy(item->url, item->requestHeaders, item->errorText, timeoutMs_,
                       shared_->share);
  auto* m = static_cast<CURLM*>(multi_);
  if (m == nullptr || item->easy == nullptr) {
    return fail(item->wrapped(Error::of(ErrorKind::Network, "cannot start a transfer")));
  }
  CURL* e = item->easy;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Item::headerCallback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, item.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Item::writeCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, item.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, item.get());
  if (curl_multi_add_handle(m, e) != CURLM_OK) {
    return fail(item->wrapped(Error::of(ErrorKind::Network, "cannot start a transfer")));
  }
  const Id id = next_++;
  items_.emplace(id, std::move(item));
  return id;
}

void HttpBatch::cancel(Id id) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->second->easy);
  items_.erase(it);
}

void HttpBatch::wakeup() {
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::vector<HttpBatch::Finished> HttpBatch::poll(std::chrono::milliseconds wait) {
  std::vector<Finished> done;
  auto* m = static_cast<CURLM*>(multi_);
  if (m == nullptr) return done;
  auto finish = [&](std::map<Id, std::unique_ptr<Item>>::iterator it, std::optional<Error> error) {
    Item& item = *it->second;
    Finished f;
    f.id = it->first;
    f.aborted = item.aborted;
    if (!f.aborted) f.error = std::move(error);
    curl_multi_remove_handle(m, item.easy);
    f.head = std::move(item.head);
    done.push_back(std::move(f));
    items_.erase(it);
  };
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* p = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
      auto it = std::find_if(items_.begin(), items_.end(),
                             [&](const auto& entry) { return entry.second.get() == p; });
      if (it == items_.end()) continue;
      Item& item = *it->second;
      const CURLcode result = msg->data.result;
      std::optional<Error> error;
      if (item.refused) {
        error = item.wrapped(redirectError(*item.refused, item.redirects));
      } else if (result != CURLE_OK) {
        error = item.wrapped(transferError(item.errorText, result));
      } else {
        item.completeHead();
      }
      finish(it, std::move(error));
    }
  };
  auto ended = [&] {
    for (auto it = items_.begin(); it != items_.end();) {
      auto next = std::next(it);
      if (auto e = it->second->context.err()) finish(it, it->second->wrapped(*e));
      it = next;
    }
  };

  ended();
  int running = 0;
  if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
    const Error e = Error::of(ErrorKind::Network, curl_multi_strerror(mc));
    while (!items_.empty()) finish(items_.begin(), items_.begin()->second->wrapped(e));
    return done;
  }
  collect();
  if (!done.empty()) return done;
  curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  ended();
  curl_multi_perform(m, &running);
  collect();
  return done;
}

}  // namespace sk::updater
