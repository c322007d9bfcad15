#pragma once
// The status and headers of an HTTP response as its header lines arrive, and the check of a
// resumed download's Content-Range. Pure: no transfer, no socket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk::updater {

struct HttpHeader {
  std::string Name;
  std::string Value;
};

// One response's head, fed line by line (each line as received, with its CR LF). A status
// line ("HTTP/...") starts it over, so that a redirect or a 1xx is replaced by the response
// that follows; the empty line of a final response completes it, and later lines (trailers)
// are ignored. Folded lines continue the previous header's value.
class ResponseHead {
 public:
  void addLine(std::string_view line);

  // The status code of the last status line; 0 when none was read or it had no code.
  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }
  // The head of the final response has ended (or the body has begun: markComplete).
  bool complete() const { return complete_; }
  void markComplete() { complete_ = true; }

  // In the order received.
  const std::vector<HttpHeader>& headers() const { return headers_; }
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;

 private:
  int status_ = 0;
  std::vector<HttpHeader> headers_;
  bool complete_ = false;
};

// True when a 206 answer's Content-Range is exactly "bytes <offset>-<total - 1>/<total>", the
// rest of a resource of `total` bytes from `offset` on (offset < total).
bool contentRangeMatches(std::string_view header, std::uint64_t offset, std::uint64_t total);

}  // namespace sk::updater
