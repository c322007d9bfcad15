#include "release/updater/state.h"

#include <array>

#include "release/updater/config.h"
#include "release/updater/json.h"
#include "release/updater/platform.h"

namespace sk::updater {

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
  for (char c : s) ok &= kLowerHex[static_cast<unsigned char>(c)];
  return ok;
}

StatusResult readStatus(const Config& config) {
  StatusResult out;
  const std::string file = platform::fromPath(platform::toPath(config.Root) / layout::kCurrent);
  auto data = platform::readFile(file);
  if (!data) {
    out.error = data.error();
    return out;
  }
  if (auto decoded = json::decode(*data, out.state); !decoded) {
    out.error = decoded.error();
    return out;
  }
  if (!namePattern.matches(out.state.Directory) ||
      (!out.state.PreviousDirectory.empty() && !namePattern.matches(out.state.PreviousDirectory))) {
    out.error = Error::text("invalid installed state");
    return out;
  }
  const auto exe = platform::toPath(config.Root) / layout::kVersions /
                   platform::toPath(out.state.Directory) / layout::kExecutable;
  auto absolute = platform::absolutePath(platform::fromPath(exe));
  out.state.Executable = absolute ? *absolute : std::string();
  return out;
}

Result<State> Status(const Config& config) {
  auto read = readStatus(config);
  if (read.error) return fail(*read.error);
  return read.state;
}

}  // namespace sk::updater
