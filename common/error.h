#pragma once
// Errors are values: a text, a kind and an optional wrapped cause. Callers test kinds
// through the whole chain (is()), never by parsing text.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace sk {

enum class ErrorKind : std::uint8_t {
  Text,         // a fixed English text of ours ("no previous release")
  System,       // an OS or library failure; carries std::error_code
  Cancelled,    // the operation's context was cancelled
  Deadline,     // the context's deadline passed
  Network,      // resolve, connect, reset, network time-out
  HttpRequest,  // a request that produced no response (method and URL in the text)
  Decode,       // malformed input (JSON, Base64, Zstandard): the decoder's own text
};

class Error {
 public:
  Error() = default;

  // A fixed text of ours.
  static Error text(std::string message);
  // A platform failure; the message is code.message() unless one is given.
  static Error system(std::error_code code);
  static Error system(std::error_code code, std::string message);
  static Error of(ErrorKind kind, std::string message);
  // message = prefix + cause.message(); the cause stays reachable for is().
  static Error wrap(std::string prefix, Error cause, ErrorKind kind = ErrorKind::Text);

  const std::string& message() const noexcept { return message_; }
  ErrorKind kind() const noexcept { return kind_; }
  std::error_code code() const noexcept { return code_; }
  const Error* cause() const noexcept { return cause_.get(); }

  // True when this link or any wrapped one has the kind.
  bool is(ErrorKind kind) const noexcept;
  // True when this link or any wrapped one is a System error matching the condition.
  bool is(std::errc condition) const noexcept;
  // True when this link or any wrapped one is exactly this error code (raw OS codes).
  bool has(std::error_code code) const noexcept;

 private:
  ErrorKind kind_ = ErrorKind::Text;
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;  // immutable, so copies are cheap and thread-safe
};

// A result that warns when dropped (a plain alias of std::expected does not).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error::text(std::move(text)));
}

}  // namespace sk
