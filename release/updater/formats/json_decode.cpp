#include "release/updater/formats/json_decode.h"

#include "common/text.h"
#include "release/updater/formats/json_internal.h"

namespace sk::json {

// ---- Slot defaults: every value kind is a type error unless a slot takes it ----

bool Slot::boolean(Decoder& d, bool) { return d.failType("bool", *this); }
bool Slot::integer(Decoder& d, std::int64_t) { return d.failType("number", *this); }
bool Slot::unsignedInteger(Decoder& d, std::uint64_t) { return d.failType("number", *this); }
bool Slot::floating(Decoder& d, const std::string&) { return d.failType("number", *this); }
bool Slot::string(Decoder& d, std::string&) { return d.failType("string", *this); }
bool Slot::startObject(Decoder& d) { return d.failType("object", *this); }
bool Slot::startArray(Decoder& d) { return d.failType("array", *this); }

// ---- Decoder ----

bool Decoder::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool Decoder::failType(std::string_view jsonKind, const Slot& into) {
  std::string message = "json: cannot decode ";
  message += jsonKind;
  message += " into ";
  message += field_.empty() ? std::string("value") : "field " + quote(field_);
  message += " of type ";
  message += into.typeName();
  return fail(std::move(message));
}

bool Decoder::failUnknown(std::string_view key) { return fail("json: unknown field " + quote(key)); }

Slot* Decoder::next() {
  if (frames_.empty()) {
    if (rootUsed_) return nullptr;
    rootUsed_ = true;
    return root_;
  }
  Frame& top = *frames_.back();
  if (top.isArray()) return top.element(*this);
  Slot* slot = pending_;
  pending_ = nullptr;
  return slot;
}

// Skipped values (unknown keys in lenient mode) are only counted, never stored, so a deeply
// nested unknown value costs no memory. Returns true when the event was consumed.
bool Decoder::skipping(bool opens, bool closes) {
  if (skipDepth_ > 0) {
    if (opens) ++skipDepth_;
    if (closes) --skipDepth_;
    return true;
  }
  if (pendingSkip_) {
    pendingSkip_ = false;
    if (opens) skipDepth_ = 1;
    return true;
  }
  return false;
}

#define SK_SCALAR(call)                    \
  if (skipping(false, false)) return true; \
  Slot* slot = next();                     \
  if (slot == nullptr) return true;        \
  return slot->call;

bool Decoder::null() { SK_SCALAR(null(*this)) }
bool Decoder::boolean(bool v) { SK_SCALAR(boolean(*this, v)) }
bool Decoder::number_integer(std::int64_t v) { SK_SCALAR(integer(*this, v)) }
bool Decoder::number_unsigned(std::uint64_t v) { SK_SCALAR(unsignedInteger(*this, v)) }
bool Decoder::number_float(double, const std::string& text) { SK_SCALAR(floating(*this, text)) }
bool Decoder::string(std::string& v) { SK_SCALAR(string(*this, v)) }
#undef SK_SCALAR

bool Decoder::tooDeep() {
  if (frames_.size() + skipDepth_ < kMaxDepth) return false;
  fail("json: exceeded max depth " + std::to_string(kMaxDepth));
  return true;
}

bool Decoder::open(bool (Slot::*start)(Decoder&)) {
  if (tooDeep()) return false;
  if (skipping(true, false)) return true;
  Slot* slot = next();
  if (slot == nullptr) {
    skipDepth_ = 1;
    return true;
  }
  return (slot->*start)(*this);
}

bool Decoder::start_object(std::size_t) { return open(&Slot::startObject); }

bool Decoder::start_array(std::size_t) { return open(&Slot::startArray); }

bool Decoder::key(std::string& k) {
  if (skipDepth_ > 0) return true;
  field_ = k;
  pending_ = frames_.back()->key(*this, k);
  if (failed()) return false;
  pendingSkip_ = pending_ == nullptr;
  return true;
}

bool Decoder::end_object() {
  if (skipDepth_ > 0) {
    --skipDepth_;
    return true;
  }
  frames_.pop_back();
  return true;
}

bool Decoder::end_array() { return end_object(); }

bool Decoder::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
  std::string_view what = ex.what();
  // "[json.exception.parse_error.101] parse error at ..." -> "json: parse error at ..."
  if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  // nlohmann quotes every structural character read since the last scalar ("last read:
  // '[[[[...'"), which for hostile input is the whole document: keep only its end, without
  // copying the rest.
  constexpr std::string_view kLastRead = "; last read: '";
  if (auto at = what.find(kLastRead); at != std::string_view::npos) {
    const std::size_t start = at + kLastRead.size();
    const std::size_t end = what.rfind('\'');
    if (end != std::string_view::npos && end > start && end - start > kMaxExcerpt) {
      std::string message = "json: ";
      message += what.substr(0, start);
      message += "...";
      message += what.substr(end - kMaxExcerpt);
      return fail(std::move(message));
    }
  }
  return fail("json: " + std::string(what));
}

namespace {

// Inputs up to this size go straight to the parser: its error path costs a few times the input.
constexpr std::size_t kPrecheckAbove = 8u << 20;

}  // namespace

Result<void> parse(std::string_view text, Slot& root, Mode mode, Trailing trailing) {
  if (text.size() > kPrecheckAbove) {
    if (auto bad = syntaxError(text, trailing == Trailing::Refuse)) {
      return fail(Error::of(ErrorKind::Decode, std::move(*bad)));
    }
  }
  Decoder decoder(mode, root);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &decoder,
                                   nlohmann::json::input_format_t::json,
                                   trailing == Trailing::Refuse);
  } catch (const std::exception& e) {
    decoder.fail(std::string("json: ") + e.what());
  }
  if (!ok || decoder.failed()) {
    return fail(Error::of(ErrorKind::Decode,
                          decoder.failed() ? decoder.error() : std::string("json: invalid input")));
  }
  return {};
}

}  // namespace sk::json
