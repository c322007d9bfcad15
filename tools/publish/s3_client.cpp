// The S3 client: a libcurl multi loop on its own thread, signing, retries.
#include "tools/publish/s3_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <random>

#include "release/updater/formats/manifest.h"

namespace sk::publish {
namespace {

using Clock = std::chrono::steady_clock;

// Failures worth another attempt: the connection, not the request, went wrong.
bool transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// 0.25 s, 0.5 s, 1 s, 2 s ... with up to a quarter more at random, so that parallel retries
// spread out.
Clock::duration backoff(int attempt) {
  thread_local std::mt19937 gen{std::random_device{}()};
  const double base = 0.25 * static_cast<double>(1 << std::min(attempt - 1, 5));
  std::uniform_real_distribution<double> jitter(1.0, 1.25);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(base * jitter(gen)));
}

// libcurl's global setup, once per process; its result is kept for every later client.
CURLcode globalInit() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// The multi handle with at most `n` connections, or why there is none.
std::string makeMulti(void*& multi, long n) {
  if (const CURLcode init = globalInit(); init != CURLE_OK) return curl_easy_strerror(init);
  CURLM* m = curl_multi_init();
  if (m == nullptr) return "out of memory";
  CURLMcode mc = curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, n);
  if (mc == CURLM_OK) mc = curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, n);
  if (mc != CURLM_OK) {
    (void)curl_multi_cleanup(m);
    return curl_multi_strerror(mc);
  }
  multi = m;
  return {};
}

}  // namespace

std::string s3Encode(std::string_view text, bool keepSlash, bool lowerHex) {
  const char* const kHex = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct S3Client::Transfer {
  S3Request request;
  Done done;
  std::string payloadHash;
  int attempt = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::size_t offset = 0;  // of the body sent
  std::string response;
  bool cut = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() { release(); }
  void release() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
    easy = nullptr;
    headers = nullptr;
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    const std::size_t room = t->request.maxBody + 1 - std::min(t->response.size(), t->request.maxBody + 1);
    t->response.append(data, std::min(n, room));
    if (n > room) {
      t->cut = true;
      return 0;  // enough: the caller sees a body one byte longer than it accepts
    }
    return n;
  }
  static std::size_t read(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = std::min(size * count, t->request.body.size() - t->offset);
    std::memcpy(data, t->request.body.data() + t->offset, n);
    t->offset += n;
    return n;
  }
  static int seek(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->request.body.size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    t->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

S3Client::S3Client(S3Settings settings, TransferStats* stats)
    : settings_(std::move(settings)), stats_(stats) {
  broken_ = makeMulti(multi_, std::max(1, settings_.transfers));
  if (broken_.empty()) thread_ = std::thread([this] { run(); });
}

S3Client::~S3Client() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (!broken_.empty()) return;
  // A failed wakeup leaves the loop to notice at the end of its wait, a second at most.
  (void)curl_multi_wakeup(multi_);
  thread_.join();
  (void)curl_multi_cleanup(multi_);  // fails only for a handle that is not a multi handle
}

std::string S3Client::url(const S3Request& request) const {
  std::string out;
  if (settings_.pathStyle) {
    out = settings_.endpoint + "/" + settings_.bucket;
    if (!request.key.empty()) out += "/" + s3Encode(request.key, true);
  } else {
    out = "https://" + settings_.bucket + ".s3." + settings_.region + ".amazonaws.com/" +
          s3Encode(request.key, true);
  }
  if (!request.query.empty()) out += "?" + request.query;
  return out;
}

void S3Client::submit(S3Request request, Done done) {
  auto t = std::make_unique<Transfer>();
  t->payloadHash = updater::hash(request.body);
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(mu_);
    if (!broken_.empty()) {
      t->done(fail(Error::of(ErrorKind::Network, "cannot start the S3 client: " + broken_)));
      return;
    }
    if (stopping_) {
      t->done(fail("the S3 client has stopped"));
      return;
    }
    queue_.push_back(std::move(t));
  }
  (void)curl_multi_wakeup(multi_);  // on failure the loop takes it at the end of its wait
}

Result<S3Reply> S3Client::perform(S3Request request) {
  std::promise<Result<S3Reply>> promise;
  auto future = promise.get_future();
  submit(std::move(request), [&promise](Result<S3Reply> r) { promise.set_value(std::move(r)); });
  return future.get();
}

void S3Client::start(std::unique_ptr<Transfer> t) {
  t->release();
  t->response.clear();
  t->cut = false;
  t->offset = 0;
  t->error[0] = '\0';
  ++t->attempt;
  t->easy = curl_easy_init();
  const auto set = t->easy == nullptr ? CURLE_OUT_OF_MEMORY : static_cast<CURLcode>(configure(*t));
  const CURLMcode added = set == CURLE_OK ? curl_multi_add_handle(multi_, t->easy) : CURLM_OK;
  if (set != CURLE_OK || added != CURLM_OK) {
    const std::string why = set != CURLE_OK ? curl_easy_strerror(set) : curl_multi_strerror(added);
    t->done(fail(Error::of(ErrorKind::Network, "cannot start the S3 request: " + why)));
    return;
  }
  CURL* e = t->easy;
  running_[e] = std::move(t);
  if (stats_ != nullptr) stats_->inFlight = static_cast<int>(running_.size());
}

int S3Client::configure(Transfer& t) {
  CURL* e = t.easy;
  CURLcode result = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(e, option, value);
  };
  const std::string target = url(t.request);  // libcurl copies the strings it is given
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl would send even a loopback endpoint through http_proxy, and with it the signed
  // Authorization header and the session token, in clear text: a loopback store is reached
  // directly, whatever the environment says.
  if (settings_.loopback) set(CURLOPT_PROXY, "");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, t.error);
  set(CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that moves nothing for a minute has stalled.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, 60L);
  set(CURLOPT_WRITEFUNCTION, &Transfer::write);
  set(CURLOPT_WRITEDATA, &t);

  const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
  set(CURLOPT_AWS_SIGV4, sigv4.c_str());
  set(CURLOPT_USERNAME, settings_.credentials.accessKey.c_str());
  set(CURLOPT_PASSWORD, settings_.credentials.secretKey.c_str());

  // libcurl hashes only a body given as POST fields itself: the hash of any other body, and of
  // none, goes in this header, which it then signs with the rest.
  std::vector<std::string> lines = t.request.headers;
  lines.push_back("x-amz-content-sha256: " + t.payloadHash);
  if (!settings_.credentials.sessionToken.empty()) {
    lines.push_back("x-amz-security-token: " + settings_.credentials.sessionToken);
  }
  for (const auto& line : lines) {
    curl_slist* longer = curl_slist_append(t.headers, line.c_str());
    if (longer == nullptr) return CURLE_OUT_OF_MEMORY;  // t.headers is freed with the transfer
    t.headers = longer;
  }
  set(CURLOPT_HTTPHEADER, t.headers);

  if (t.request.method == "PUT") {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &Transfer::read);
    set(CURLOPT_READDATA, &t);
    set(CURLOPT_SEEKFUNCTION, &Transfer::seek);
    set(CURLOPT_SEEKDATA, &t);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
  } else if (t.request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  }
  return result;
}

void S3Client::finished(Transfer* t, int result) {
  const auto code = static_cast<CURLcode>(result);
  long status = 0;
  // Without a status a complete transfer reads as status 0, which no caller takes for success.
  if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  // Removal fails only inside a libcurl callback or for a handle it does not know; this runs on
  // the loop, for one of its own.
  (void)curl_multi_remove_handle(multi_, t->easy);
  auto node = running_.extract(t->easy);
  std::unique_ptr<Transfer> owned = std::move(node.mapped());
  if (stats_ != nullptr) stats_->inFlight = static_cast<int>(running_.size());
  const bool complete = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->cut);

  const bool retry = complete ? status >= 500 : transient(code);
  if (retry && t->attempt < settings_.attempts) {
    const auto when = Clock::now() + backoff(t->attempt);
    owned->release();
    std::lock_guard lock(mu_);
    delayed_.emplace(when, std::move(owned));
    return;
  }
  if (!complete) {
    const std::string detail = t->error[0] != '\0' ? t->error : curl_easy_strerror(code);
    const std::string where = settings_.pathStyle ? settings_.endpoint : "AWS region " + settings_.region;
    t->done(fail(Error::of(ErrorKind::Network,
                           withoutCredentials("cannot reach the S3 bucket \"" + settings_.bucket + "\" at " + where +
                                                  ": " + detail + " (" + std::to_string(t->attempt) + " attempts)",
                                              settings_.credentials))));
    return;
  }
  if (stats_ != nullptr && t->request.method == "PUT" && status >= 200 && status < 300) {
    stats_->uploadedBytes += static_cast<std::int64_t>(t->request.body.size());
  }
  t->done(S3Reply{status, std::move(t->response), t->attempt});
}

void S3Client::run() {
  std::optional<Error> broke;  // the multi handle failed: every transfer ends with this
  while (true) {
    std::vector<std::unique_ptr<Transfer>> starting;
    int timeoutMs = 1000;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      const auto now = Clock::now();
      while (!delayed_.empty() && delayed_.begin()->first <= now) {
        queue_.push_front(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
      }
      const std::size_t limit = static_cast<std::size_t>(std::max(1, settings_.transfers));
      while (running_.size() + starting.size() < limit && !queue_.empty()) {
        starting.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (!delayed_.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.begin()->first - now);
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(wait.count() + 1, 1, 1000));
      }
    }
    for (auto& t : starting) start(std::move(t));

    int active = 0;
    CURLMcode mc = curl_multi_perform(multi_, &active);
    int left = 0;
    bool freed = false;
    while (CURLMsg* m = mc == CURLM_OK ? curl_multi_info_read(multi_, &left) : nullptr) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = running_.find(m->easy_handle);
      if (it == running_.end()) continue;
      finished(it->second.get(), m->data.result);
      freed = true;
    }
    // A freed place is filled at once from the queue; otherwise sleep until a socket, a timer of
    // libcurl's, a retry or submit() wakes the loop.
    if (mc == CURLM_OK && !freed) mc = curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
    if (mc != CURLM_OK) {
      broke = Error::of(ErrorKind::Network, std::string("S3 client: ") + curl_multi_strerror(mc));
      std::lock_guard lock(mu_);
      stopping_ = true;  // later requests are refused
      break;
    }
  }

  // Stopping: abort what runs, refuse what waits.
  std::vector<std::unique_ptr<Transfer>> dropped;
  for (auto& [easy, t] : running_) {
    (void)curl_multi_remove_handle(multi_, static_cast<CURL*>(easy));  // as in finished()
    dropped.push_back(std::move(t));
  }
  running_.clear();
  {
    std::lock_guard lock(mu_);
    for (auto& t : queue_) dropped.push_back(std::move(t));
    for (auto& [when, t] : delayed_) dropped.push_back(std::move(t));
    queue_.clear();
    delayed_.clear();
  }
  const Error stopped =
      broke.value_or(Error::of(ErrorKind::Cancelled, "the S3 transfer was stopped"));
  for (auto& t : dropped) t->done(fail(stopped));
  if (stats_ != nullptr) stats_->inFlight = 0;
}

}  // namespace sk::publish
