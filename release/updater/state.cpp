/*
 * Reads, checks and re-encodes the installed state. readStatus loads the file, notes through
 * readMapForms how each high-water map was written, decodes the State, checks its directory names
 * and derives the executable path. The forms travel beside the State because an empty map cannot
 * tell whether its key was absent, null or an empty object; encodeState needs them to write the
 * same form back. The slot and frame classes serve that extra parse: FormsSlot opens the top
 * object, FormsFrame picks out the two keys, and a FormSlot records each form.
 */
#include "release/updater/state.h"

#include <array>

#include "release/updater/config.h"
#include "release/updater/formats/json.h"
#include "release/updater/platform/platform.h"
#include "release/updater/root/layout.h"

namespace sk::updater {

// One alphanumeric character plus up to 95 more. Requiring the first to be alphanumeric rules out
// "." and "..", and no separator is accepted, so a match is a single path component.
bool NamePattern::matches(std::string_view s) const noexcept {
  if (s.empty() || s.size() > 96) return false;
  auto alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (!alnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool HashPattern::matches(std::string_view s) const noexcept {
  if (s.size() != 64) return false;
  // One table lookup per character, no early exit: digests are checked by the ten thousand.
  static constexpr auto kLowerHex = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("0123456789abcdef")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  bool ok = true;
  // The cast matters because a plain char may be negative for bytes above 127 and would index
  // outside the table.
  for (char c : s) ok &= kLowerHex[static_cast<unsigned char>(c)];
  return ok;
}

namespace {

// Notes whether a value was null or an object; the object's content is skipped. Any other
// value fails, as it fails the state's own decoding.
class FormSlot final : public json::Slot {
 public:
  explicit FormSlot(MapForm& form) : form_(form) {}
  std::string_view typeName() const override { return "object"; }
  bool null(json::Decoder&) override {
    form_ = MapForm::Null;
    return true;
  }
  bool startObject(json::Decoder& d) override {
    form_ = MapForm::Object;
    d.push(std::make_unique<SkipFrame>());
    return true;
  }

 private:
  // Every member of the map is skipped.
  struct SkipFrame final : json::Frame {
    bool isArray() const override { return false; }
  };
  // Refers into the caller's MapForms, so a repeated key overwrites the earlier form and a key
  // that never appears stays Absent.
  MapForm& form_;
};

// Folds ASCII letters only, so "High_Water" equals "high_water"; other bytes must match exactly.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// key returns pointers to this frame's own members, so the slots are valid only while the frame
// lives.
class FormsFrame final : public json::Frame {
 public:
  explicit FormsFrame(MapForms& forms) : highWater_(forms.HighWater), hash_(forms.HighWaterHash) {}
  bool isArray() const override { return false; }
  json::Slot* key(json::Decoder&, std::string& k) override {
    if (sameKey(k, "high_water")) return &highWater_;
    if (sameKey(k, "high_water_hash")) return &hash_;
    return nullptr;
  }

 private:
  FormSlot highWater_, hash_;
};

class FormsSlot final : public json::Slot {
 public:
  explicit FormsSlot(MapForms& forms) : forms_(forms) {}
  std::string_view typeName() const override { return "object"; }
  bool startObject(json::Decoder& d) override {
    d.push(std::make_unique<FormsFrame>(forms_));
    return true;
  }

 private:
  MapForms& forms_;
};

// The leading comma is unconditional because fields that are always written, such as "sequence",
// come before the maps. With Null the map's content is ignored.
void writeMap(std::string& out, std::string_view key, MapForm form, const auto& map) {
  if (form == MapForm::Absent) return;
  out += ',';
  json::writeString(out, key);
  out += ':';
  if (form == MapForm::Null) {
    out += "null";
  } else {
    json::write(out, map);
  }
}

}  // namespace

MapForms readMapForms(std::string_view text) {
  MapForms forms;
  FormsSlot slot(forms);
  // Text the state decoder would refuse never reaches a rewrite; objects are the safe answer.
  if (!json::parse(text, slot, json::Mode::Lenient, json::Trailing::Refuse)) {
    return {MapForm::Object, MapForm::Object};
  }
  return forms;
}

std::string encodeState(const State& state, const MapForms& forms) {
  // The maps are the record's last two fields: the state without them, then each in its form.
  std::string out = json::encode(state);
  // Only the length of this tail is used, to cut both maps and the closing brace off the full
  // encoding. That holds while jsonFields lists these two maps last, in this order and without
  // omitEmpty. With forms Absent and Null, a state of sequence 7 ends in
  // "sequence":7,"high_water_hash":null}.
  const std::string tail = ",\"high_water\":" + json::encode(state.HighWater) +
                           ",\"high_water_hash\":" + json::encode(state.HighWaterHash) + "}";
  out.resize(out.size() - tail.size());
  writeMap(out, "high_water", forms.HighWater, state.HighWater);
  writeMap(out, "high_water_hash", forms.HighWaterHash, state.HighWaterHash);
  out += '}';
  return out;
}

StatusResult readStatus(const Config& config) { return readStatus(Layout::of(config)); }

StatusResult readStatus(const Layout& layout) {
  StatusResult out;
  auto data = platform::readFile(layout.current());
  if (!data) {
    out.error = data.error();
    return out;
  }
  out.forms = readMapForms(*data);
  if (auto decoded = json::decode(*data, out.state); !decoded) {
    out.error = decoded.error();
    return out;
  }
  // Checked before a name is joined into a path. An empty PreviousDirectory means there is no
  // previous version, but an empty Directory is refused.
  if (!namePattern.matches(out.state.Directory) ||
      (!out.state.PreviousDirectory.empty() && !namePattern.matches(out.state.PreviousDirectory))) {
    out.error = Error::text("invalid installed state");
    return out;
  }
  // Replaces whatever executable path the file stored with one derived from the directory name. If
  // no absolute path can be made, the field is left empty and the read still succeeds.
  auto absolute = platform::absolutePath(layout.version(out.state.Directory) / layout::kExecutable);
  out.state.Executable = absolute ? *absolute : std::string();
  return out;
}

Result<State> Status(const Config& config) {
  auto read = readStatus(config);
  if (read.error) return fail(*read.error);
  return read.state;
}

Result<State> installedOrEmpty(const Config& config) {
  auto status = Status(config);
  // Only a missing file counts as nothing installed; a damaged or unreadable one is still returned
  // as an error.
  if (!status && platform::isNotFound(status.error())) return State{};
  return status;
}

}  // namespace sk::updater
