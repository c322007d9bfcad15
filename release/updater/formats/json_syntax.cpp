#include "release/updater/formats/json_internal.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/updater/formats/json_decode.h"

// nlohmann's lexer keeps every structural character read since the last scalar and copies that
// text several times into its error, so for large malformed input the syntax is checked here
// first, by a walk that keeps nothing but its nesting stack.
namespace sk::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What is wrong at the current byte, if anything.
using Fault = std::optional<std::string_view>;

// Walks the first value of a text token by token. Each reader starts at its token and, when the
// token is malformed, stops at the first byte that cannot belong to it: that byte is the one
// the error names.
class SyntaxWalk {
 public:
  explicit SyntaxWalk(std::string_view text) : text_(text) {}

  // A value a turn: in an object its key first, then a scalar or an opening bracket; after a
  // complete value, the containers it completes and the ',' before the next one.
  std::optional<std::string> run(bool whole) {
    bool member = false;  // the next value is an object member's: its key and ':' come first
    for (;;) {
      if (member) {
        if (const Fault f = key()) return error(*f);
      }
      skipSpace();
      if (atEnd()) return error("unexpected end of input");
      if (text_[i_] == '{' || text_[i_] == '[') {
        // Deeper than the decoder goes: it stops there by itself, at its first wrong type or at
        // its depth limit, before the lexer has kept much.
        if (stack_.size() >= Decoder::kMaxDepth) return std::nullopt;
        if (open()) {
          member = inObject();
          continue;
        }
      } else if (const Fault f = scalar()) {
        return error(*f);
      }
      if (const Fault f = closeOrSeparate()) return error(*f);
      if (stack_.empty()) return whole ? rest() : std::nullopt;
      member = inObject();
    }
  }

 private:
  bool atEnd() const { return i_ >= text_.size(); }
  bool inObject() const { return stack_.back(); }

  void skipSpace() {
    while (i_ < text_.size() && isSpace(text_[i_])) ++i_;
  }

  // At '{' or '[': opens the container; true when a member or element follows, false when the
  // container closed at once ("{}", "[ ]").
  bool open() {
    const char closer = text_[i_] == '{' ? '}' : ']';
    stack_.push_back(text_[i_] == '{');
    ++i_;
    skipSpace();
    if (i_ < text_.size() && text_[i_] == closer) {
      ++i_;
      stack_.pop_back();
      return false;
    }
    return true;
  }

  // A string, a number or a literal.
  Fault scalar() {
    const char c = text_[i_];
    if (c == '"') {
      if (!string()) return "invalid string";
    } else if (c == '-' || isDigit(c)) {
      if (!number()) return "invalid number";
    } else if (text_.substr(i_, 4) == "true" || text_.substr(i_, 4) == "null") {
      i_ += 4;
    } else if (text_.substr(i_, 5) == "false") {
      i_ += 5;
    } else {
      return "invalid value";
    }
    return std::nullopt;
  }

  // An object member's key and colon, up to its value.
  Fault key() {
    skipSpace();
    if (atEnd() || text_[i_] != '"' || !string()) return "expected a key";
    skipSpace();
    if (atEnd() || text_[i_] != ':') return "expected ':'";
    ++i_;
    return std::nullopt;
  }

  // After a complete value: closes the containers it completes, then reads the ',' before the
  // next value. Stops with the stack empty when the first value is complete.
  Fault closeOrSeparate() {
    while (!stack_.empty()) {
      skipSpace();
      if (atEnd()) return "unexpected end of input";
      if (text_[i_] == (inObject() ? '}' : ']')) {
        ++i_;
        stack_.pop_back();
        continue;
      }
      if (text_[i_] != ',') return "expected ',' or the end of a container";
      ++i_;
      return std::nullopt;
    }
    return std::nullopt;
  }

  // After the first value, when nothing but white space may follow.
  std::optional<std::string> rest() {
    skipSpace();
    if (!atEnd()) return error("unexpected data after the value");
    return std::nullopt;
  }

  // At the opening quote; ends after the closing one.
  bool string() {
    for (++i_; i_ < text_.size(); ++i_) {
      const char c = text_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\' && !escape()) return false;
    }
    return false;
  }

  // At the backslash; ends on the escape's last character.
  bool escape() {
    if (++i_ >= text_.size()) return false;
    if (text_[i_] == 'u') {
      for (int k = 0; k < 4; ++k) {
        if (++i_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[i_]))) {
          return false;
        }
      }
      return true;
    }
    return std::string_view("\"\\/bfnrt").find(text_[i_]) != std::string_view::npos;
  }

  // Sign, integer part without leading zeros, then optional fraction and exponent.
  bool number() {
    if (text_[i_] == '-') ++i_;
    if (atEnd() || !isDigit(text_[i_])) return false;
    if (text_[i_] == '0') {
      ++i_;
    } else {
      digits();
    }
    if (i_ < text_.size() && text_[i_] == '.') {
      ++i_;
      if (atEnd() || !isDigit(text_[i_])) return false;
      digits();
    }
    if (i_ < text_.size() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      ++i_;
      if (i_ < text_.size() && (text_[i_] == '+' || text_[i_] == '-')) ++i_;
      if (atEnd() || !isDigit(text_[i_])) return false;
      digits();
    }
    return true;
  }

  void digits() {
    while (i_ < text_.size() && isDigit(text_[i_])) ++i_;
  }

  std::optional<std::string> error(std::string_view what) const {
    return "json: syntax error at byte " + std::to_string(i_) + ": " + std::string(what);
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::vector<bool> stack_;  // true: inside an object
};

}  // namespace

std::optional<std::string> syntaxError(std::string_view text, bool whole) {
  return SyntaxWalk(text).run(whole);
}

}  // namespace sk::json
