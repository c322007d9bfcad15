// The portable part of the platform layer.
#include "release/updater/platform/platform.h"
#include "release/updater/platform/platform_internal.h"

namespace sk::platform {

std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string fromPath(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it is empty
// or holds a space, tab or double quote; backslashes doubled only where they precede a quote.
void appendQuoted(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

Result<void> refuseNul(std::string_view program, const std::vector<std::string>& args,
                       std::string_view workdir) {
  const auto refuse = [&](const std::string& what) -> Result<void> {
    std::string shown(program.substr(0, program.find('\0')));
    return fail("start " + shown + ": " + what + " holds a NUL character");
  };
  if (program.find('\0') != std::string_view::npos) return refuse("the program path");
  if (workdir.find('\0') != std::string_view::npos) return refuse("the working directory");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].find('\0') != std::string::npos) {
      return refuse("argument " + std::to_string(i + 1));
    }
  }
  return {};
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  appendQuoted(out, program);
  for (const auto& arg : args) {
    out += ' ';
    appendQuoted(out, arg);
  }
  return out;
}

}  // namespace sk::platform
