#pragma once
// A loopback HTTP/1.1 server for tests: serves a release store from a directory (with range
// requests answered 206 or 416) and lets each test change any answer to a fault: another
// status, wrong headers, a connection closed before any byte or after N body bytes, a reset,
// extra bytes, a stall. It counts connections, requests and body bytes sent and keeps every
// request's headers and the body bytes its answer delivered.
//
// One thread accepts on 127.0.0.1 (or another loopback address) with a free port; each connection gets a thread of its own
// (keep-alive is honoured). The destructor stops everything, stalled answers included.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk::test {

struct HttpRequestRecord {
  std::string Method;
  std::string Target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> Headers;  // in order, names as sent
  int Status = 0;               // of the answer, once decided (after the hook)
  std::uint64_t BodyBytes = 0;  // body bytes of the answer the client's stack accepted

  std::optional<std::string> header(std::string_view name) const;  // any case
};

// The answer the server is about to send; a fault hook may change any of it.
struct Reply {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;  // besides Content-Length
  std::string Body;
  // Content-Length as sent; by default the body's length. Absent with NoContentLength, then the
  // connection is closed after the body.
  std::optional<std::uint64_t> ContentLength;
  bool NoContentLength = false;
  // Sends the headers and this many body bytes, then closes the connection.
  std::optional<std::size_t> DropAfter;
  // Closes the connection without sending a single byte.
  bool CloseBeforeHeaders = false;
  // Sends the headers and this many body bytes, then resets the connection (RST).
  std::optional<std::size_t> ResetAfter;
  // Sends the headers and this many body bytes, then stalls until the client goes away or the
  // server stops. StallBeforeHeaders sends nothing at all.
  std::optional<std::size_t> StallAfter;
  bool StallBeforeHeaders = false;
  // After the body, keeps sending filler bytes until the client goes away or the server stops
  // (sent without Content-Length).
  bool Endless = false;
  // Waits this long before sending anything (a distant server's latency).
  std::chrono::milliseconds Delay{0};
  // Sent as it stands in place of the head made from Status and Headers (status line, header
  // lines and the empty line, each with its CR LF): a head no well-behaved server would send.
  // The body follows as usual.
  std::optional<std::string> RawHead;

  void setHeader(std::string name, std::string value);
  void removeHeader(std::string_view name);
};

class Server {
 public:
  // Serves files under `store` (may be empty: every path is then 404), listening on `address`,
  // an IPv4 address of the loopback range ("127.0.0.2" is a second host on the same machine).
  explicit Server(std::filesystem::path store = {}, std::string address = "127.0.0.1");
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://<address>:<port>"
  std::string url() const;
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  void setStore(std::filesystem::path store);

  // Called for every request with the answer the store would give; may rewrite it. Runs on the
  // connection's thread.
  using Hook = std::function<void(const HttpRequestRecord&, Reply&)>;
  void setHook(Hook hook);

  std::size_t requestCount() const;
  std::uint64_t bodyBytesSent() const;
  std::vector<HttpRequestRecord> requests() const;
  // Requests whose target begins with the prefix.
  std::size_t requestCount(std::string_view targetPrefix) const;
  // Connections that ended because the client closed them while an answer was being sent.
  std::size_t abortedByClient() const;
  // Requests whose answer is still being prepared (a hook, a delay) or sent; a stalled answer
  // counts until the client goes away.
  std::size_t answering() const;
  // Waits until no answer is being prepared or sent, so that the counts and the log include
  // every byte of the answers a client has finished reading; false when `limit` passes first
  // (a stalled answer, say).
  bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Connections accepted since the start (or the last resetCounters).
  std::size_t connectionCount() const;
  void resetCounters();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string address_;
  std::uint16_t port_ = 0;
};

// The store's answer to one request: GET of a file under `store`, "Range: bytes=N-" honoured.
Reply storeReply(const std::filesystem::path& store, const HttpRequestRecord& request);

// A gzip member holding `data` in stored (uncompressed) deflate blocks: what a server applying
// Content-Encoding: gzip might send.
std::string gzipStored(std::string_view data);

}  // namespace sk::test
