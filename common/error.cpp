/*
 * Builds Error values through static factories that all end in of(), and answers questions about a
 * wrapped chain by walking from the outermost link through cause() until one matches.
 */
#include "common/error.h"

namespace sk {

Error Error::text(std::string message) { return of(ErrorKind::Text, std::move(message)); }

Error Error::system(std::error_code code) { return system(code, code.message()); }

Error Error::system(std::error_code code, std::string message) {
  Error e = of(ErrorKind::System, std::move(message));
  e.code_ = code;
  return e;
}

Error Error::of(ErrorKind kind, std::string message) {
  Error e;
  e.kind_ = kind;
  e.message_ = std::move(message);
  return e;
}

Error Error::wrap(std::string prefix, Error cause, ErrorKind kind) {
  // The prefix goes in front of the cause's text, which must be read before the next line moves
  // the cause away.
  Error e = of(kind, std::move(prefix) + cause.message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::is(ErrorKind kind) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::is(std::errc condition) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == ErrorKind::System && e->code_ == condition) return true;
  }
  return false;
}

bool Error::has(std::error_code code) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Links of other kinds hold a default, zero code, so without the kind test a zero code would
    // match them.
    if (e->kind_ == ErrorKind::System && e->code_ == code) return true;
  }
  return false;
}

}  // namespace sk
