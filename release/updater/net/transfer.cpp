// The record of one GET, shared by the single request and the batch: the easy handle's
// settings, the redirects it follows (each target checked with the rule before it is
// requested), and the texts of failures.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "common/text.h"
#include "release/updater/net/http_internal.h"
#include "release/updater/net/url.h"
#include "release/updater/platform/platform.h"

namespace sk::updater {
namespace {

constexpr int kMaxRedirects = 10;
// The body of a 3xx answer is held until the answer turns out not to be a redirect; one longer
// than this fails the request.
constexpr std::size_t kMaxHeldBody = 1 << 20;

// libcurl's global setup, once per process; its result is kept for every later transfer.
CURLcode globalInit() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

void lockData(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HttpClient::Shared*>(self)->locks[data].lock();
}
void unlockData(CURL*, curl_lock_data data, void* self) {
  static_cast<HttpClient::Shared*>(self)->locks[data].unlock();
}

}  // namespace

HttpClient::Shared::Shared() {
  if (globalInit() != CURLE_OK) return;  // every transfer fails with the reason
  share = curl_share_init();
  if (share == nullptr) return;
  // Without its locks or the connection cache the share is of no use: requests run without it.
  const bool usable = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockData) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockData) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) ==
                          CURLSHE_OK;
  if (!usable) {
    curl_share_cleanup(share);
    share = nullptr;
    return;
  }
  // Names and TLS sessions are only saved work: a libcurl that cannot share them resolves and
  // shakes hands per connection.
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    (void)curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
}

HttpClient::Shared::~Shared() {
  // Fails only while a handle still uses the share, and every handle holds the share's owner.
  if (share != nullptr) (void)curl_share_cleanup(share);
}

namespace internal {
namespace {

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

// The request headers as libcurl takes them; curl's own "Accept: */*" is removed unless the
// caller gives an Accept header. Null when libcurl could not make the list.
curl_slist* requestHeaderList(const std::vector<HttpHeader>& headers) {
  curl_slist* list = nullptr;
  bool acceptGiven = false;
  auto append = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) {
      curl_slist_free_all(list);
      return false;
    }
    list = longer;
    return true;
  };
  for (const auto& h : headers) {
    if (asciiLower(h.Name) == "accept") acceptGiven = true;
    if (!append(h.Name + ": " + h.Value)) return nullptr;
  }
  if (!acceptGiven && !append("Accept:")) return nullptr;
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

// A header line that ends a head: nothing but its line break.
bool endsHead(std::string_view line) {
  return line.find_first_not_of("\r\n") == std::string_view::npos;
}

// Sets options one after another until one fails; the first failure is kept.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  Options& set(CURLoption option, T value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

Error multiError(CURLMcode code) { return Error::of(ErrorKind::Network, curl_multi_strerror(code)); }

Transfer::Transfer(std::shared_ptr<HttpClient::Shared> shared, std::string_view url,
                   Redirects redirects, const Context& context)
    : shared_(std::move(shared)), url_(url), redirects_(redirects), context_(context) {}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (requestHeaders_ != nullptr) curl_slist_free_all(requestHeaders_);
}

Result<void> Transfer::open(const std::vector<HttpHeader>& headers, long timeoutMs) {
  timeoutMs_ = timeoutMs;
  started_ = std::chrono::steady_clock::now();
  auto cannotStart = [this](const char* why) {
    return fail(failure(Error::of(ErrorKind::Network, std::string("cannot start a transfer: ") + why)));
  };
  if (const CURLcode init = globalInit(); init != CURLE_OK) {
    return cannotStart(curl_easy_strerror(init));
  }
  requestHeaders_ = requestHeaderList(headers);
  if (requestHeaders_ == nullptr) return cannotStart("out of memory");
  easy_ = curl_easy_init();
  if (easy_ == nullptr) return cannotStart("out of memory");
  if (const CURLcode result = configure(timeoutMs); result != CURLE_OK) {
    return cannotStart(curl_easy_strerror(result));
  }
  return {};
}

CURLcode Transfer::configure(long timeoutMs) {
  const std::string noProxy = noProxyList();  // copied by libcurl
  Options options(easy_);
  options.set(CURLOPT_URL, url_.c_str())
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_HTTPHEADER, requestHeaders_)
      .set(CURLOPT_ERRORBUFFER, errorText_)
      .set(CURLOPT_NOSIGNAL, 1L)
      // A transfer cancelled while a name is still being resolved would otherwise wait in
      // cleanup for the resolver thread (as long as the system resolver takes); this detaches it.
      .set(CURLOPT_QUICK_EXIT, 1L)
      .set(CURLOPT_TIMEOUT_MS, timeoutMs)
      // Redirects are followed here (followRedirect), each target checked with the rule on the
      // URL libcurl itself names; libcurl never follows one by itself.
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR,
           redirects_ == Redirects::HttpsOnly ? "https" : "http,https")
      .set(CURLOPT_NOPROXY, noProxy.c_str())
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      .set(CURLOPT_BUFFERSIZE, 128L * 1024)
      .set(CURLOPT_SSL_OPTIONS, httpSslOptions())
      .set(CURLOPT_HEADERFUNCTION, &Transfer::headerCallback)
      .set(CURLOPT_HEADERDATA, this)
      .set(CURLOPT_WRITEFUNCTION, &Transfer::writeCallback)
      .set(CURLOPT_WRITEDATA, this)
      .set(CURLOPT_PRIVATE, this);
  // A transfer slower than the stall rule's rate over its whole window (no byte at all, or a
  // trickle) ends as a network failure ("Operation too slow"), which a retry resumes, instead
  // of holding the install until the overall limit.
  if (shared_->stall.Window.count() > 0) {
    options.set(CURLOPT_LOW_SPEED_LIMIT, shared_->stall.MinBytesPerSecond)
        .set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(shared_->stall.Window.count()));
  }
  if (shared_->share != nullptr) options.set(CURLOPT_SHARE, shared_->share);
  return options.result();
}

Transfer* Transfer::of(CURL* easy) {
  void* self = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &self) != CURLE_OK) return nullptr;
  return static_cast<Transfer*>(self);
}

void Transfer::completeHead() {
  head_.markComplete();
  if (head_.status() != 0) return;
  long code = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
  head_.setStatus(static_cast<int>(code));
}

Error Transfer::transportError(CURLcode result) const {
  // A refused redirect is the server's answer, not a network that may recover: it is not
  // retried.
  if (heldTooLong_) {
    return Error::text("the body of a " + std::to_string(head_.status()) +
                       " answer is longer than " + std::to_string(kMaxHeldBody) + " bytes");
  }
  if (refused_) {
    return Error::text("redirect to " + quote(*refused_) + " refused: " +
                         (redirects_ == Redirects::LoopbackHttp
                              ? "only HTTPS, or plain HTTP to a loopback host, is followed"
                              : "only HTTPS is followed"));
  }
  std::string text = errorText_[0] != '\0' ? std::string(errorText_) : curl_easy_strerror(result);
  return Error::of(ErrorKind::Network, std::move(text));
}

Error Transfer::failure(Error cause) const {
  if (head_.complete()) return cause;
  return Error::wrap("Get " + quote(url_) + ": ", std::move(cause), ErrorKind::HttpRequest);
}

Result<bool> Transfer::followRedirect() {
  if (!redirecting_) return false;
  redirecting_ = false;
  char* next = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
    head_.markComplete();  // a 3xx that is not a redirect (no Location libcurl would follow)
    return false;
  }
  if (!redirectAllowed(next, redirects_)) {
    refused_ = next;
    return fail(transportError(CURLE_OK));
  }
  if (++followed_ > kMaxRedirects) {
    return fail(Error::of(ErrorKind::Network,
                          "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
  }
  // The time limit bounds the whole request, its redirects included.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  const long left = std::max<long>(1, timeoutMs_ - static_cast<long>(spent.count()));
  Options options(easy_);
  options.set(CURLOPT_URL, next).set(CURLOPT_TIMEOUT_MS, left);
  if (redirects_ == Redirects::HttpsOnly) options.set(CURLOPT_PROTOCOLS_STR, "https");
  if (options.result() != CURLE_OK) {
    return fail(Error::of(ErrorKind::Network, curl_easy_strerror(options.result())));
  }
  head_ = ResponseHead{};
  held_.clear();
  errorText_[0] = '\0';
  return true;
}

void Transfer::deliverHeld() {
  if (held_.empty()) return;
  const std::string body = std::move(held_);
  held_.clear();
  (void)onBody(body.data(), body.size());
}

std::size_t Transfer::headerCallback(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::string_view line(data, size * n);
  if (t->head_.complete()) return size * n;  // trailers
  if (!endsHead(line)) {
    t->head_.addLine(line);
    return size * n;
  }
  // The end of a head, read as libcurl reads it: its status, and later (followRedirect) the
  // URL it would follow. A 1xx is followed by another head; a 3xx may be a redirect, so its
  // body is held until the transfer ends.
  long code = 0;
  if (curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
  if (code >= 100 && code < 200) return size * n;
  t->head_.setStatus(static_cast<int>(code));
  if (code >= 300 && code < 400) {
    t->redirecting_ = true;
  } else {
    t->head_.markComplete();
  }
  return size * n;
}

std::size_t Transfer::writeCallback(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  if (t->redirecting_) {
    if (t->held_.size() + size * n > kMaxHeldBody) {
      t->heldTooLong_ = true;
      return 0;  // ends the transfer
    }
    t->held_.append(data, size * n);
    return size * n;
  }
  return t->onBody(data, size * n);
}

}  // namespace internal
}  // namespace sk::updater
