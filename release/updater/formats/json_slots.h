/*
 * Connects decoder events to C++ values in place. makeSlot wraps a destination by reference; a
 * scalar slot stores the value it is handed, while a container slot pushes a frame that supplies a
 * child slot for each key or element, so nesting recurses through makeSlot. Destinations must
 * outlive their slots and frames, and values written before a later error stay written.
 */
#pragma once
// The slots under json.h for the value types records use: strings, integers, booleans, bytes,
// maps, lists and records (by their jsonFields). makeSlot picks the slot for a type.
// Callers include release/updater/formats/json.h.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "release/updater/formats/json_decode.h"
#include "release/updater/formats/json_fields.h"

namespace sk::json {

class StringSlot final : public Slot {
 public:
  explicit StringSlot(std::string& v) : v_(v) {}
  std::string_view typeName() const override { return "string"; }
  bool string(Decoder&, std::string& s) override {
    // Takes over the decoder's buffer instead of copying it, so the caller must not rely on the
    // contents of s afterwards.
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

// Declared ahead of the frames because their calls pass types such as std::string, for which
// argument-dependent lookup would not search this namespace.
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
  // Looks for an exact key first and only then ignores ASCII case, so an exact match wins wherever
  // it stands in the tuple. For Chunk, "Size" matches nothing in the first pass and index 1 in the
  // second. An unknown key yields nullptr, after reporting a failure in strict mode.
  Slot* key(Decoder& d, std::string& k) override {
    constexpr auto fields = jsonFields(static_cast<const Record*>(nullptr));
    int index = -1;
    int i = 0;
    // The index < 0 test keeps the first match, while ++i runs for every field so that positions
    // stay aligned with the tuple.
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
    // Fields differ in type, so the runtime index is compared against each in turn and only the
    // match builds a slot. Resetting the member first makes a repeated key replace the earlier
    // value rather than merge with it; members whose keys never appear keep what they held.
    std::apply(
        [&](const auto&... f) {
          ((i++ == index ? (r_.*(f.member) = {}, child_ = makeSlot(r_.*(f.member)), 0) : 0), ...);
        },
        fields);
    return child_.get();
  }

 private:
  // Folds A-Z only; other bytes must be identical, so the lengths must match too.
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
    // Creates the entry or finds the one a duplicate key left, then resets it so the last
    // occurrence wins. Map nodes do not move on insertion, so the child's reference holds.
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
  // Existing entries are kept here, unlike in a list; a map that is a record member was already
  // emptied by RecordFrame::key.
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
    // Growing the vector may move earlier elements, which invalidates the previous child's
    // reference; that child is replaced right here, so an element must be finished before the next
    // is requested.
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
    // Elements are appended, so old contents must go first; "[]" therefore gives an empty list.
    v_.clear();
    d.push(std::make_unique<ListFrame<T>>(v_));
    return true;
  }

 private:
  std::vector<T>& v_;
};

// Branch order matters: std::string and maps also have a value_type, and byte vectors would
// otherwise be read as arrays of numbers, so the specific cases precede the list. A type that fits
// no branch and has no jsonFields stops compilation.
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

}  // namespace sk::json
