/*
 * Answers HTTP requests from a directory, with a per-test hook between building an answer and
 * sending it. The acceptor thread starts one worker per connection; a worker reads a head, logs
 * it, takes the store's reply, lets the hook change it, then sends it according to its fault
 * fields. All threads share one State, whose mutex guards the log, counters, hook and store, while
 * the atomic `stopping` flag ends their loops. The destructor relies on that flag being checked
 * often, and joins the acceptor before the workers.
 */
#include "tests/support/server.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/socket_internal.h"
#include "tests/support/watchdog.h"

namespace sk::test {
namespace {

// Changes ASCII letters only, so header comparison does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Expects the head without its closing empty line. For "GET /a HTTP/1.1" the spaces are at 3 and
// 6, so the target is the two characters from 4, "/a". A first line with fewer than two spaces
// gives nullopt, and header lines without a colon are skipped.
std::optional<HttpRequestRecord> parseRequest(std::string_view head) {
  HttpRequestRecord r;
  const auto lineEnd = head.find("\r\n");
  const std::string_view first = head.substr(0, lineEnd);
  const auto s1 = first.find(' ');
  const auto s2 = first.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) return std::nullopt;
  r.Method = std::string(first.substr(0, s1));
  r.Target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.Headers.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

// The reflected CRC-32 that gzip uses, one table lookup per byte. The table is built on the first
// call, and static initialisation keeps that correct when several connection threads arrive
// together.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Least significant byte first: 0x1234 in 2 bytes becomes 0x34, 0x12.
void putLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<std::string> HttpRequestRecord::header(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (lower(n) == lower(name)) return v;
  }
  return std::nullopt;
}

void Reply::setHeader(std::string name, std::string value) {
  // Removing first, whatever the case of the name, leaves one header of that name, now last in the
  // list.
  removeHeader(name);
  Headers.emplace_back(std::move(name), std::move(value));
}

void Reply::removeHeader(std::string_view name) {
  std::erase_if(Headers, [&](const auto& h) { return lower(h.first) == lower(name); });
}

Reply storeReply(const std::filesystem::path& store, const HttpRequestRecord& request) {
  Reply notFound;
  notFound.Status = 404;
  notFound.Body = "not found\n";
  std::string path = request.Target.substr(0, request.Target.find('?'));
  // Any ".." is refused, even inside a name such as "a..b", which keeps the lookup from climbing
  // out of the store.
  if (store.empty() || request.Method != "GET" || path.empty() || path[0] != '/' ||
      path.find("..") != std::string::npos) {
    return notFound;
  }
  // The leading slash must go: joining a path that starts at the root would discard `store`.
  const auto file = store / std::filesystem::path(path.substr(1));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return notFound;
  Reply reply;
  std::ifstream in(file, std::ios::binary);
  reply.Body.resize(static_cast<std::size_t>(std::filesystem::file_size(file, ec)));
  in.read(reply.Body.data(), std::ssize(reply.Body));
  // Cut to what was really read, so the body and the lengths derived from it agree if the read
  // falls short.
  reply.Body.resize(static_cast<std::size_t>(in.gcount()));
  const std::uint64_t size = reply.Body.size();

  const auto range = request.header("Range");
  if (range && range->starts_with("bytes=") && range->ends_with("-")) {
    // Drops the 6 characters of "bytes=" and the final "-": "bytes=100-" has 10, leaving 3, "100".
    // Forms such as "bytes=0-5" or "bytes=-" do not get here or leave no digits, and are answered
    // with the whole file and 200.
    const std::string digits = range->substr(6, range->size() - 7);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      const std::uint64_t from = std::stoull(digits);
      // An offset equal to the size is already unsatisfiable, so an empty file answers "bytes=0-"
      // with 416.
      if (from >= size) {
        Reply unsatisfiable;
        unsatisfiable.Status = 416;
        unsatisfiable.setHeader("Content-Range", "bytes */" + std::to_string(size));
        return unsatisfiable;
      }
      // For a 10-byte file and offset 4, the body keeps 6 bytes and the header reads "bytes
      // 4-9/10".
      reply.Status = 206;
      reply.Body.erase(0, from);
      reply.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" +
                                           std::to_string(size - 1) + "/" + std::to_string(size));
    }
  }
  return reply;
}

std::string gzipStored(std::string_view data) {
  // The explicit length is needed because the literal contains zero bytes, where a plain C string
  // would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t pos = 0;
  // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The body
  // runs at least once, because empty data still needs a final block.
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    putLe(out, static_cast<std::uint32_t>(n), 2);
    // The format wants the length followed by its one's complement, which decoders check.
    putLe(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  // The trailer covers the uncompressed data: its CRC, then its length modulo 2^32.
  putLe(out, crc32(data), 4);
  putLe(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

// Held by shared_ptr from the Server and its threads. `listener` is set before the acceptor
// starts, so it is read without the mutex.
struct Server::State {
  mutable std::mutex mutex;
  mutable std::condition_variable idle;  // notified when an answer ends
  std::filesystem::path store;
  Hook hook;
  std::vector<HttpRequestRecord> log;
  std::uint64_t bytes = 0;
  std::size_t aborted = 0;
  std::size_t accepted = 0;
  std::size_t answering = 0;  // requests whose answer is being prepared or sent
  std::uint64_t generation = 0;  // grows with resetCounters, which empties the log

  std::atomic<bool> stopping{false};
  sock::Handle listener = sock::kInvalid;
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::set<sock::Handle> open;

  // The log entry of the request being answered, while the log has not been reset since.
  struct Entry {
    std::uint64_t generation = 0;
    std::size_t index = 0;
  };

  void addBytes(Entry at, std::size_t n) {
    std::lock_guard lock(mutex);
    bytes += n;
    // An answer that outlives resetCounters still adds to the new total, but the generation check
    // keeps it from being credited to a newer request at the same index.
    if (at.generation == generation && at.index < log.size()) log[at.index].BodyBytes += n;
  }

  // Sends body[from, to) in pieces, counting what the peer's stack accepted.
  bool sendBody(sock::Handle c, Entry at, const std::string& body, std::size_t from,
                std::size_t to) {
    // Sending in pieces lets a long body notice `stopping` and keeps the byte counts current while
    // it is under way.
    constexpr std::size_t kPiece = 64 * 1024;
    while (from < to && !stopping) {
      const std::size_t n = std::min(kPiece, to - from);
      // A piece that fails is not counted at all, even if part of it went out.
      if (!sock::sendAll(c, body.data() + from, n)) {
        std::lock_guard lock(mutex);
        ++aborted;
        return false;
      }
      addBytes(at, n);
      from += n;
    }
    // False during shutdown as well, so callers do not go on to stall or send filler.
    return !stopping;
  }

  // Waits until the client goes away or the server stops.
  void stall(sock::Handle c) {
    char scratch[4096];
    while (!stopping) {
      if (!sock::waitReadable(c, 20)) continue;
      // Bytes the client still sends are read and thrown away; only a close or an error ends the
      // wait early.
      if (sock::receive(c, scratch, sizeof scratch) <= 0) return;
    }
  }

  enum class Ending { Close, Reset };

  // Handles one connection's requests in turn. The result tells the worker thread whether to end
  // the socket in an orderly way or with a reset; the socket is not closed here.
  Ending serve(sock::Handle c) {
    constexpr Ending kClose = Ending::Close;
    std::string buffer;
    char scratch[16 * 1024];
    while (!stopping) {
      auto end = buffer.find("\r\n\r\n");
      while (end == std::string::npos) {
        // Caps a head that never ends at roughly 256 KiB.
        if (stopping || buffer.size() > 256 * 1024) return kClose;
        if (!sock::waitReadable(c, 20)) continue;
        const long n = sock::receive(c, scratch, sizeof scratch);
        if (n <= 0) return kClose;
        buffer.append(scratch, static_cast<std::size_t>(n));
        end = buffer.find("\r\n\r\n");
      }
      auto request = parseRequest(std::string_view(buffer).substr(0, end));
      // Bytes after the head stay in the buffer, so a request sent early is found there by the
      // next round before anything is received.
      buffer.erase(0, end + 4);
      if (!request) return kClose;

      Hook h;
      std::filesystem::path root;
      Entry at;
      {
        std::lock_guard lock(mutex);
        log.push_back(*request);
        at = {generation, log.size() - 1};
        // Hook and store are copied under the lock and used after it is released. The hook may
        // therefore call the server's own methods without deadlock, and replacing it affects later
        // requests.
        h = hook;
        root = store;
        ++answering;
      }
      // Its destructor lowers `answering` on each return below and at the end of the round, so no
      // path can leave waitUntilIdle hanging. It runs before the worker closes the socket, so idle
      // does not mean disconnected.
      struct Answered {
        State* state;
        ~Answered() {
          std::lock_guard lock(state->mutex);
          --state->answering;
          state->idle.notify_all();
        }
      } answered{this};
      Reply reply = storeReply(root, *request);
      if (h) h(*request, reply);
      // Slept in 2 ms steps so that a long delay does not hold up the destructor.
      for (auto until = std::chrono::steady_clock::now() + reply.Delay;
           !stopping && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }

      {
        std::lock_guard lock(mutex);
        if (at.generation == generation) log[at.index].Status = reply.Status;
      }
      // From here the first fault that is set wins: with both DropAfter and ResetAfter, the
      // connection is dropped, not reset.
      if (reply.CloseBeforeHeaders) return kClose;
      if (reply.StallBeforeHeaders) {
        stall(c);
        return kClose;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reason(reply.Status) +
                         "\r\n";
      for (const auto& [name, value] : reply.Headers) head += name + ": " + value + "\r\n";
      if (!reply.NoContentLength && !reply.Endless) {
        head += "Content-Length: " +
                std::to_string(reply.ContentLength.value_or(reply.Body.size())) + "\r\n";
      } else {
        head += "Connection: close\r\n";
      }
      head += "\r\n";
      // Only the bytes sent are replaced; the fields of the reply still decide how the body is
      // sent and whether the connection closes.
      if (reply.RawHead) head = *reply.RawHead;
      if (!sock::sendAll(c, head.data(), head.size())) return kClose;

      if (reply.DropAfter) {
        // Limited to the body's size: DropAfter 10 with a 4-byte body sends 4. The head has
        // already announced the full length, so a smaller limit gives the client a truncated
        // answer.
        sendBody(c, at, reply.Body, 0, std::min(*reply.DropAfter, reply.Body.size()));
        return kClose;
      }
      if (reply.ResetAfter) {
        sendBody(c, at, reply.Body, 0, std::min(*reply.ResetAfter, reply.Body.size()));
        return Ending::Reset;
      }
      if (reply.StallAfter) {
        if (sendBody(c, at, reply.Body, 0, std::min(*reply.StallAfter, reply.Body.size()))) {
          stall(c);
        }
        return kClose;
      }
      if (!sendBody(c, at, reply.Body, 0, reply.Body.size())) return kClose;
      if (reply.Endless) {
        const std::string filler(64 * 1024, ' ');
        while (sendBody(c, at, filler, 0, filler.size())) {
        }
        return kClose;
      }
      // An explicit ContentLength may disagree with the body, and the client would then misread
      // where a next answer starts, so the connection is not reused.
      if (reply.NoContentLength || reply.ContentLength ||
          lower(request->header("Connection").value_or("")) == "close") {
        return kClose;
      }
    }
    return kClose;
  }

  void acceptLoop(const std::shared_ptr<State>& self) {
    while (!stopping) {
      if (!sock::waitReadable(listener, 20)) continue;
      const sock::Handle c = sock::acceptOne(listener);
      if (c == sock::kInvalid) continue;
      std::lock_guard lock(mutex);
      // Checked again under the lock, so that a connection accepted during shutdown gets no
      // worker.
      if (stopping) {
        sock::closeSocket(c);
        break;
      }
      open.insert(c);
      ++accepted;
      // The captured `self` keeps State alive for as long as the worker runs.
      workers.emplace_back([self, c] {
        const Ending ending = self->serve(c);
        {
          std::lock_guard lock(self->mutex);
          // Taken out of `open` before closing: the system may reuse a closed handle, and the
          // destructor would then shut down an unrelated socket.
          self->open.erase(c);
        }
        if (ending == Ending::Reset) return sock::resetSocket(c);
        sock::shutdownBoth(c);
        sock::closeSocket(c);
      });
    }
  }
};

namespace {

// "a.b.c.d" in host order; throws on anything else.
std::uint32_t ipv4(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t start = 0;
  while (parts < 4) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view n = text.substr(start, end - start);
    // The length and digit checks come first, so stoi sees one to three digits and cannot throw.
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(n)) > 255) {
      break;
    }
    value = (value << 8) | static_cast<std::uint32_t>(std::stoi(std::string(n)));
    ++parts;
    start = end + 1;
    if (end == text.size()) break;
  }
  if (parts != 4 || start != text.size() + 1) {
    throw std::invalid_argument("test server address " + std::string(text));
  }
  return value;
}

}  // namespace

Server::Server(std::filesystem::path store, std::string address)
    : state_(std::make_shared<State>()), address_(std::move(address)) {
  state_->store = std::move(store);
  state_->listener = sock::listenLoopback(port_, ipv4(address_));
  if (state_->listener == sock::kInvalid) throw std::runtime_error("test server cannot listen");
  // Started last, when store and listener are in place; the thread holds its own reference to
  // State.
  state_->acceptor = std::thread([s = state_] { s->acceptLoop(s); });
}

Server::~Server() {
  // Every loop of the server's threads looks at `stopping` at least every 20 ms; only a hook
  // that never returns holds them.
  WaitingFor waiting("the test server on " + url() + " to stop its threads",
                     std::chrono::seconds(30));
  state_->stopping = true;
  // Once the acceptor has ended, no worker or open socket can be added, so the lists taken below
  // are complete.
  state_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    // Wakes workers blocked in a send, which cannot look at `stopping` themselves.
    for (auto c : state_->open) sock::shutdownBoth(c);
    workers.swap(state_->workers);
  }
  // Joined without the mutex, which each worker needs to remove its socket from `open`; holding it
  // here would deadlock.
  for (auto& w : workers) w.join();
  sock::closeSocket(state_->listener);
}

std::string Server::url() const { return "http://" + address_ + ":" + std::to_string(port_); }

void Server::setStore(std::filesystem::path store) {
  std::lock_guard lock(state_->mutex);
  state_->store = std::move(store);
}

void Server::setHook(Hook hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

std::size_t Server::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

std::size_t Server::requestCount(std::string_view targetPrefix) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& r : state_->log) n += r.Target.starts_with(targetPrefix) ? 1 : 0;
  return n;
}

std::uint64_t Server::bodyBytesSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

std::vector<HttpRequestRecord> Server::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t Server::abortedByClient() const {
  std::lock_guard lock(state_->mutex);
  return state_->aborted;
}

std::size_t Server::answering() const {
  std::lock_guard lock(state_->mutex);
  return state_->answering;
}

bool Server::waitUntilIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Returns at once when nothing is being answered. A request whose head has not been fully read
  // does not count yet.
  return state_->idle.wait_for(lock, limit, [&] { return state_->answering == 0; });
}

std::size_t Server::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

void Server::resetCounters() {
  std::lock_guard lock(state_->mutex);
  // Grows together with clearing the log, so entries held by running answers become stale.
  // `answering` is left alone, since those answers will still decrement it and a zeroed count
  // would wrap around.
  ++state_->generation;
  state_->accepted = 0;
  state_->log.clear();
  state_->bytes = 0;
  state_->aborted = 0;
}

}  // namespace sk::test
