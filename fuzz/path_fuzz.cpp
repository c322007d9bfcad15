// The path rule for file paths from a manifest, as a property: a path it accepts names a file
// inside the installation root under the POSIX reading and under the Windows reading of the
// path, and names there exactly the file it spells (no device, no stream, no name that Windows
// trims).
#include <algorithm>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "release/updater/formats/manifest.h"

namespace {

using sk::fuzz::check;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// A name Windows opens as a device, whatever the directory: the part before the first dot,
// with trailing spaces dropped, compared without regard to case.
bool windowsDevice(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string name = upper(base);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
  if (name == "CONIN$" || name == "CONOUT$") return true;
  const bool family = name.starts_with("COM") || name.starts_with("LPT");
  if (!family) return false;
  const std::string_view digit = std::string_view(name).substr(3);
  if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // superscript 1, 2, 3
}

void posixReading(const std::string& path) {
  check(path.front() != '/', "posix: relative", path);
  const std::filesystem::path p(path);
  check(p.is_relative() && !p.has_root_path(), "posix: no root", path);
  check(p.lexically_normal().generic_string() == path, "posix: already in normal form", path);
  // Joined to a root and normalised, it stays below that root.
  const std::filesystem::path root("/install/root");
  const auto joined = (root / p).lexically_normal();
  const auto rel = joined.lexically_relative(root);
  check(!rel.empty() && *rel.begin() != "..", "posix: stays under the root", path);
  for (const auto& part : p) {
    check(part != ".." && part != "." && !part.empty(), "posix: no dot segment", path);
  }
}

void windowsReading(const std::string& path) {
  // Both separators count on Windows; none of these may appear: drive letters, streams
  // (a colon), \\?\ and \\.\ prefixes, UNC names and root-relative paths (a leading separator).
  check(path.find('\\') == std::string::npos && path.find(':') == std::string::npos,
        "windows: no backslash, no colon", path);
  check(path.front() != '/', "windows: not rooted, not UNC", path);
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    const std::string_view seg = std::string_view(path).substr(start, end == std::string::npos
                                                                          ? std::string::npos
                                                                          : end - start);
    check(!seg.empty(), "windows: no empty segment", path);
    // Windows drops trailing dots and spaces: "x." would open "x", "..." or ". ." the parent.
    check(seg.back() != '.' && seg.back() != ' ', "windows: no segment Windows trims", path);
    check(seg.find_first_of("<>\"|?*") == std::string::npos, "windows: no wildcard or pipe", path);
    check(seg.find('\0') == std::string::npos, "windows: no NUL", path);
    const bool device = windowsDevice(seg);
    check(!device, "windows: no device name", path);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The Windows reading of the same path under a Windows root stays under it.
  std::string windows = path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  check(!windows.starts_with("\\\\") && windows.find("..\\") == std::string::npos &&
            windows != ".." && !windows.ends_with("\\.."),
        "windows: stays under the root", windows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(sk::fuzz::text(data, size));
  if (!sk::updater::safePath(path)) return 0;
  check(!path.empty() && path != ".release.json", "accepted: not empty, not the release file");
  posixReading(path);
  windowsReading(path);
  return 0;
}
