#pragma once
// The decoding engine under json.h: nlohmann/json's SAX events handed to slots, one slot per
// value and one frame per open object or array, with the depth limit and the error texts.
// Callers include release/updater/formats/json.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace sk::json {

enum class Mode { Lenient, Strict };
enum class Trailing { Refuse, Ignore };  // bytes after the first value

class Decoder;

// Receives one JSON value. The default refuses every kind of value with a type error.
class Slot {
 public:
  virtual ~Slot() = default;
  virtual std::string_view typeName() const = 0;
  virtual bool null(Decoder&) { return true; }
  virtual bool boolean(Decoder& d, bool);
  virtual bool integer(Decoder& d, std::int64_t);
  virtual bool unsignedInteger(Decoder& d, std::uint64_t);
  virtual bool floating(Decoder& d, const std::string& text);
  virtual bool string(Decoder& d, std::string&);
  virtual bool startObject(Decoder& d);
  virtual bool startArray(Decoder& d);
};

// An open object or array: hands out the slot for each member or element.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual bool isArray() const = 0;
  // Object frames: the slot for the value of `key`, or nullptr to skip the value (the frame
  // may also fail the decoding through d.failUnknown()).
  virtual Slot* key(Decoder&, std::string&) { return nullptr; }
  // Array frames: the slot for the next element.
  virtual Slot* element(Decoder&) { return nullptr; }
};

class Decoder {
 public:
  static constexpr std::size_t kMaxDepth = 10000;
  static constexpr std::size_t kMaxExcerpt = 64;  // characters of input quoted in a parse error

  Decoder(Mode mode, Slot& root) : mode_(mode), root_(&root) {}

  Mode mode() const { return mode_; }
  void push(std::unique_ptr<Frame> frame) { frames_.push_back(std::move(frame)); }
  // Records the first error; returns false so callers can `return d.fail(...)`.
  bool fail(std::string message);
  bool failType(std::string_view jsonKind, const Slot& into);
  bool failUnknown(std::string_view key);
  const std::string& field() const { return field_; }

  // nlohmann SAX interface.
  bool null();
  bool boolean(bool v);
  bool number_integer(std::int64_t v);
  bool number_unsigned(std::uint64_t v);
  bool number_float(double, const std::string& text);
  bool string(std::string& v);
  bool binary(std::vector<std::uint8_t>&) { return fail("json: unexpected binary value"); }
  bool start_object(std::size_t);
  bool key(std::string& k);
  bool end_object();
  bool start_array(std::size_t);
  bool end_array();
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex);

  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  Slot* next();  // the slot for the value that starts now, or nullptr to skip it
  bool skipping(bool opens, bool closes);
  bool tooDeep();
  // An object or array begins: refused when too deep, skipped inside a skipped value or for an
  // unknown key, else handed to the slot through `start`.
  bool open(bool (Slot::*start)(Decoder&));

  Mode mode_;
  Slot* root_;
  bool rootUsed_ = false;
  Slot* pending_ = nullptr;   // slot chosen by the last key
  bool pendingSkip_ = false;  // the last key's value is skipped
  std::size_t skipDepth_ = 0; // > 0 while inside a skipped object or array
  std::vector<std::unique_ptr<Frame>> frames_;
  std::string field_;  // the key being decoded, for messages
  std::string error_;
};

// Parses `text` into `root`. The error is the decoder's own text, kind Decode.
Result<void> parse(std::string_view text, Slot& root, Mode mode, Trailing trailing);

}  // namespace sk::json
