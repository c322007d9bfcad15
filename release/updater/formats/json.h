#pragma once
// JSON for the updater's records, on nlohmann/json's SAX parser: values go straight into the
// records (no document tree), so memory stays bounded by the records themselves, whatever the
// input's nesting or element count.
//
// Decoding:
//   - a key matches a field when equal to its JSON key, else when equal ignoring ASCII case;
//     when a key appears twice the last one wins;
//   - lenient mode ignores unknown keys; strict mode refuses them at every level;
//   - integer fields take only integers in range: no fraction, no exponent, no overflow;
//   - byte fields (std::vector<std::uint8_t>) are strict standard Base64 strings;
//   - null leaves a field as it is (maps and lists become empty);
//   - objects and arrays nest at most kMaxDepth deep, skipped ones included: deeper input is
//     refused at once, before the parser has buffered it.
// Encoding is compact: record key order, map keys in byte order, '<' '>' '&' escaped as
// \u003c \u003e \u0026, no trailing newline.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "release/updater/formats/json_fields.h"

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

// ---- slots for the value types records use ----

class StringSlot final : public Slot {
 public:
  explicit StringSlot(std::string& v) : v_(v) {}
  std::string_view typeName() const override { return "string"; }
  bool string(Decoder&, std::string& s) override {
    v_ = std::move(s);
    return true;
  }

 private:
  std::string& v_;
};

class IntSlot final : public Slot {
 public:
  explicit IntSlot(std::int64_t& v) : v_(v) {}
  std::string_view typeName() const override { return "int64"; }
  bool integer(Decoder&, std::int64_t v) override {
    v_ = v;
    return true;
  }
  bool unsignedInteger(Decoder& d, std::uint64_t v) override;
  bool floating(Decoder& d, const std::string& text) override;

 private:
  std::int64_t& v_;
};

class BoolSlot final : public Slot {
 public:
  explicit BoolSlot(bool& v) : v_(v) {}
  std::string_view typeName() const override { return "bool"; }
  bool boolean(Decoder&, bool v) override {
    v_ = v;
    return true;
  }

 private:
  bool& v_;
};

class BytesSlot final : public Slot {
 public:
  explicit BytesSlot(std::vector<std::uint8_t>& v) : v_(v) {}
  std::string_view typeName() const override { return "base64 bytes"; }
  bool null(Decoder&) override {
    v_.clear();
    return true;
  }
  bool string(Decoder& d, std::string& s) override;

 private:
  std::vector<std::uint8_t>& v_;
};

template <class T>
std::unique_ptr<Slot> makeSlot(T& value);

template <class Record>
concept JsonRecord = requires(const Record* r) { jsonFields(r); };

template <class Record>
class RecordSlot final : public Slot {
 public:
  explicit RecordSlot(Record& r) : r_(r) {}
  std::string_view typeName() const override { return "object"; }
  bool startObject(Decoder& d) override;

 private:
  Record& r_;
};

template <class Record>
class RecordFrame final : public Frame {
 public:
  explicit RecordFrame(Record& r) : r_(r) {}
  bool isArray() const override { return false; }
  Slot* key(Decoder& d, std::string& k) override {
    constexpr auto fields = jsonFields(static_cast<const Record*>(nullptr));
    int index = -1;
    int i = 0;
    std::apply([&](const auto&... f) { ((f.key == k && index < 0 ? index = i : 0, ++i), ...); },
               fields);
    if (index < 0) {
      i = 0;
      std::apply([&](const auto&... f) { ((equalFold(f.key, k) && index < 0 ? index = i : 0, ++i), ...); },
                 fields);
    }
    if (index < 0) {
      if (d.mode() == Mode::Strict) d.failUnknown(k);
      return nullptr;
    }
    i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i++ == index ? (r_.*(f.member) = {}, child_ = makeSlot(r_.*(f.member)), 0) : 0), ...);
        },
        fields);
    return child_.get();
  }

 private:
  static bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }
  Record& r_;
  std::unique_ptr<Slot> child_;
};

template <class Record>
bool RecordSlot<Record>::startObject(Decoder& d) {
  d.push(std::make_unique<RecordFrame<Record>>(r_));
  return true;
}

template <class V>
class MapFrame final : public Frame {
 public:
  explicit MapFrame(std::map<std::string, V>& m) : m_(m) {}
  bool isArray() const override { return false; }
  Slot* key(Decoder&, std::string& k) override {
    V& v = m_[k];
    v = V{};
    child_ = makeSlot(v);
    return child_.get();
  }

 private:
  std::map<std::string, V>& m_;
  std::unique_ptr<Slot> child_;
};

template <class V>
class MapSlot final : public Slot {
 public:
  explicit MapSlot(std::map<std::string, V>& m) : m_(m) {}
  std::string_view typeName() const override { return "object"; }
  bool null(Decoder&) override {
    m_.clear();
    return true;
  }
  bool startObject(Decoder& d) override {
    d.push(std::make_unique<MapFrame<V>>(m_));
    return true;
  }

 private:
  std::map<std::string, V>& m_;
};

template <class T>
class ListFrame final : public Frame {
 public:
  explicit ListFrame(std::vector<T>& v) : v_(v) {}
  bool isArray() const override { return true; }
  Slot* element(Decoder&) override {
    child_ = makeSlot(v_.emplace_back());
    return child_.get();
  }

 private:
  std::vector<T>& v_;
  std::unique_ptr<Slot> child_;
};

template <class T>
class ListSlot final : public Slot {
 public:
  explicit ListSlot(std::vector<T>& v) : v_(v) {}
  std::string_view typeName() const override { return "array"; }
  bool null(Decoder&) override {
    v_.clear();
    return true;
  }
  bool startArray(Decoder& d) override {
    v_.clear();
    d.push(std::make_unique<ListFrame<T>>(v_));
    return true;
  }

 private:
  std::vector<T>& v_;
};

template <class T>
std::unique_ptr<Slot> makeSlot(T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::make_unique<StringSlot>(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::make_unique<IntSlot>(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return std::make_unique<BoolSlot>(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return std::make_unique<BytesSlot>(value);
  } else if constexpr (requires { typename T::mapped_type; }) {
    return std::make_unique<MapSlot<typename T::mapped_type>>(value);
  } else if constexpr (requires { typename T::value_type; }) {
    return std::make_unique<ListSlot<typename T::value_type>>(value);
  } else {
    static_assert(JsonRecord<T>, "no JSON mapping for this type");
    return std::make_unique<RecordSlot<T>>(value);
  }
}

// Decodes `text` into a record of type T (or any supported type).
template <class T>
Result<void> decode(std::string_view text, T& out, Mode mode = Mode::Lenient,
                    Trailing trailing = Trailing::Refuse) {
  auto slot = makeSlot(out);
  return parse(text, *slot, mode, trailing);
}

// ---- encoding ----

void writeString(std::string& out, std::string_view s);
void writeBytes(std::string& out, const std::vector<std::uint8_t>& bytes);

template <class T>
void write(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    writeString(out, value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    writeBytes(out, value);
  } else if constexpr (requires { typename T::mapped_type; }) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {  // std::map<std::string, ...> iterates in byte order
      if (!first) out += ',';
      first = false;
      writeString(out, k);
      out += ':';
      write(out, v);
    }
    out += '}';
  } else if constexpr (requires { typename T::value_type; }) {
    out += '[';
    bool first = true;
    for (const auto& v : value) {
      if (!first) out += ',';
      first = false;
      write(out, v);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& v = value.*(f.member);
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                  if (f.omitEmpty && v.empty()) return;
                }
                if (!first) out += ',';
                first = false;
                writeString(out, f.key);
                out += ':';
                write(out, v);
              }(),
              ...);
        },
        jsonFields(static_cast<const T*>(nullptr)));
    out += '}';
  }
}

template <class T>
std::string encode(const T& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace sk::json
