// The batch: several transfers on one multi handle, driven by one thread.
#include <curl/curl.h>

#include <vector>

#include "release/updater/net/http.h"
#include "release/updater/net/http_internal.h"

namespace sk::updater {

struct HttpBatch::Item : internal::Transfer {
  using internal::Transfer::Transfer;

  Id id = 0;
  BodyFn body;
  bool aborted = false;

  std::size_t onBody(const char* data, std::size_t n) override {
    completeHead();
    if (aborted || !body(head(), std::span(reinterpret_cast<const std::uint8_t*>(data), n))) {
      aborted = true;
      return 0;  // ends the transfer with a write error
    }
    return n;
  }
};

namespace {

// Sets the multi handle's connection limits; the first failure is the result.
CURLMcode limitConnections(CURLM* m, long connections) {
  CURLMcode mc = curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  if (mc == CURLM_OK) mc = curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
  // Otherwise idle connections beyond four per running transfer are closed, and a moment
  // with one transfer running would cut the cache down to four.
  if (mc == CURLM_OK) mc = curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, connections);
  return mc;
}

}  // namespace

HttpBatch::HttpBatch(const HttpClient& client, long connections)
    : shared_(client.shared_),
      timeoutMs_(static_cast<long>(client.timeout().count())),
      redirects_(client.redirects()) {
  CURLM* m = curl_multi_init();
  // A batch that cannot hold its connection limit starts nothing (start() fails).
  if (m != nullptr && limitConnections(m, connections) != CURLM_OK) {
    (void)curl_multi_cleanup(m);
    m = nullptr;
  }
  multi_ = m;
}

HttpBatch::~HttpBatch() {
  while (!items_.empty()) release(items_.begin());
  // Fails only for a handle that is not a multi handle.
  if (multi_ != nullptr) (void)curl_multi_cleanup(static_cast<CURLM*>(multi_));
  held_.clear();  // their easy handles are no longer on the multi handle
}

Result<HttpBatch::Id> HttpBatch::start(const Context& context, std::string_view url,
                                       const std::vector<HttpHeader>& headers, BodyFn body) {
  auto item = std::make_unique<Item>(shared_, url, redirects_, context);
  item->body = std::move(body);
  if (auto r = item->open(headers, timeoutMs_); !r) return fail(r.error());
  auto* m = static_cast<CURLM*>(multi_);
  if (m == nullptr) {
    return fail(item->failure(Error::of(ErrorKind::Network, "cannot start a transfer")));
  }
  if (const CURLMcode mc = curl_multi_add_handle(m, item->easy()); mc != CURLM_OK) {
    return fail(item->failure(
        Error::wrap("cannot start a transfer: ", internal::multiError(mc), ErrorKind::Network)));
  }
  item->id = next_++;
  const Id id = item->id;
  items_.emplace(id, std::move(item));
  return id;
}

void HttpBatch::release(Items::iterator it) {
  std::unique_ptr<Item> item = std::move(it->second);
  items_.erase(it);
  // libcurl refuses only while one of its callbacks runs (a body function that cancels): the
  // transfer then stays on the multi handle, refusing its body, until the batch ends. One whose
  // body function runs from collect() is kept the same way, until that call has returned.
  if (item.get() == delivering_ ||
      curl_multi_remove_handle(static_cast<CURLM*>(multi_), item->easy()) != CURLM_OK) {
    item->aborted = true;
    held_.push_back(std::move(item));
  }
}

void HttpBatch::cancel(Id id) {
  if (auto it = items_.find(id); it != items_.end()) release(it);
}

void HttpBatch::wakeup() {
  // A wakeup that fails leaves the poll to end at its own time.
  if (multi_ != nullptr) (void)curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpBatch::finish(Items::iterator it, std::optional<Error> error,
                       std::vector<Finished>& done) {
  Item& item = *it->second;
  Finished f;
  f.id = it->first;
  f.aborted = item.aborted;
  if (!f.aborted) f.error = std::move(error);
  f.head = std::move(item.head());
  done.push_back(std::move(f));
  release(it);
}

void HttpBatch::collect(std::vector<Finished>& done) {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(static_cast<CURLM*>(multi_), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto* item = static_cast<Item*>(internal::Transfer::of(msg->easy_handle));
    if (item == nullptr) continue;
    auto it = items_.find(item->id);
    if (it == items_.end() || it->second.get() != item) {
      // A held transfer has ended: libcurl lets go of it now.
      std::erase_if(held_, [&](const std::unique_ptr<Item>& h) {
        return h.get() == item &&
               curl_multi_remove_handle(static_cast<CURLM*>(multi_), item->easy()) == CURLM_OK;
      });
      continue;
    }
    std::optional<Error> error;
    if (const CURLcode result = msg->data.result; result != CURLE_OK) {
      error = item->failure(item->transportError(result));
    } else if (auto redirected = item->followRedirect(); !redirected) {
      error = item->failure(redirected.error());
    } else if (*redirected) {
      // The same easy handle, readied for the redirect's target, goes on the multi handle again.
      auto* m = static_cast<CURLM*>(multi_);
      (void)curl_multi_remove_handle(m, item->easy());
      const CURLMcode mc = curl_multi_add_handle(m, item->easy());
      if (mc == CURLM_OK) continue;
      error = item->failure(
          Error::wrap("cannot start a transfer: ", internal::multiError(mc), ErrorKind::Network));
    } else {
      // A final 3xx answer's body goes to the body function now; it may cancel the transfer.
      const Id id = item->id;
      delivering_ = item;
      item->deliverHeld();
      delivering_ = nullptr;
      it = items_.find(id);
      if (it == items_.end()) {  // cancelled from its body function: let go of it now
        std::erase_if(held_, [&](const std::unique_ptr<Item>& h) {
          return h.get() == item &&
                 curl_multi_remove_handle(static_cast<CURLM*>(multi_), item->easy()) == CURLM_OK;
        });
        continue;
      }
      it->second->completeHead();
    }
    finish(it, std::move(error), done);
  }
}

void HttpBatch::finishEnded(std::vector<Finished>& done) {
  for (auto it = items_.begin(); it != items_.end();) {
    auto next = std::next(it);
    if (auto e = it->second->context().err()) finish(it, it->second->failure(*e), done);
    it = next;
  }
}

void HttpBatch::finishAll(const Error& cause, std::vector<Finished>& done) {
  while (!items_.empty()) finish(items_.begin(), items_.begin()->second->failure(cause), done);
}

std::vector<HttpBatch::Finished> HttpBatch::poll(std::chrono::milliseconds wait) {
  std::vector<Finished> done;
  auto* m = static_cast<CURLM*>(multi_);
  if (m == nullptr) return done;
  int running = 0;
  finishEnded(done);
  if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
    finishAll(internal::multiError(mc), done);
    return done;
  }
  collect(done);
  if (!done.empty()) return done;
  if (const CURLMcode mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
      mc != CURLM_OK) {
    finishAll(internal::multiError(mc), done);
    return done;
  }
  finishEnded(done);
  if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
    finishAll(internal::multiError(mc), done);
    return done;
  }
  collect(done);
  return done;
}

}  // namespace sk::updater
