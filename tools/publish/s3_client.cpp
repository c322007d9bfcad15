// The S3 client: a libcurl multi loop on its own thread, signing, retries.
#include "tools/publish/s3_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <future>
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

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
  globalInit();
  multi_ = curl_multi_init();
  const long n = std::max(1, settings_.transfers);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, n);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, n);
  thread_ = std::thread([this] { run(); });
}

S3Client::~S3Client() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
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
    if (stopping_) {
      t->done(fail("the S3 client has stopped"));
      return;
    }
    queue_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_);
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
  CURL* e = curl_easy_init();
  t->easy = e;
  const std::string target = url(t->request);
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl would send even a loopback endpoint through http_proxy, and with it the signed
  // Authorization header and the session token, in clear text: a loopback store is reached
  // directly, whatever the environment says.
  if (settings_.loopback) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that moves nothing for a minute has stalled.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
  curl_easy_setopt(e, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(e, CURLOPT_USERNAME, settings_.credentials.accessKey.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, settings_.credentials.secretKey.c_str());

  // libcurl hashes only a body given as POST fields itself: the hash of any other body, and of
  // none, goes in this header, which it then signs with the rest.
  std::vector<std::string> lines = t->request.headers;
  lines.push_back("x-amz-content-sha256: " + t->payloadHash);
  if (!settings_.credentials.sessionToken.empty()) {
    lines.push_back("x-amz-security-token: " + settings_.credentials.sessionToken);
  }
  for (const auto& line : lines) t->headers = curl_slist_append(t->headers, line.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  if (t->request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::read);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
  } else if (t->request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  }
  curl_multi_add_handle(multi_, e);
  running_[e] = std::move(t);
  if (stats_ != nullptr) stats_->inFlight = static_cast<int>(running_.size());
}

void S3Client::finished(Transfer* t, int result) {
  const auto code = static_cast<CURLcode>(result);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi_, t->easy);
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
    curl_multi_perform(multi_, &active);
    int left = 0;
    bool freed = false;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      void* self = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &self);
      finished(static_cast<Transfer*>(self), m->data.result);
      freed = true;
    }
    // A freed place is filled at once from the queue; otherwise sleep until a socket, a timer of
    // libcurl's, a retry or submit() wakes the loop.
    if (!freed) curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
  }

  // Stopping: abort what runs, refuse what waits.
  std::vector<std::unique_ptr<Transfer>> dropped;
  for (auto& [easy, t] : running_) {
    curl_multi_remove_handle(multi_, static_cast<CURL*>(easy));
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
  for (auto& t : dropped) t->done(fail(Error::of(ErrorKind::Cancelled, "the S3 transfer was stopped")));
  if (stats_ != nullptr) stats_->inFlight = 0;
}

}  // namespace sk::publish
