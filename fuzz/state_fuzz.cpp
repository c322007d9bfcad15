// The installed state as read from current.json: a state that is read has safe directory
// names and an executable under the root whatever the file said; it is written back and read
// again unchanged; a refused one leaves the record as far as decoded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "release/updater/config.h"
#include "release/updater/formats/json.h"
#include "release/updater/state.h"

namespace {

using sk::fuzz::check;
namespace up = sk::updater;

// One scratch root for the whole run, on a memory file system when there is one.
const std::filesystem::path& root() {
  static const std::filesystem::path dir = [] {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/sk-fuzz-state-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    // Removed at exit; the name outlives every static destructor that runs before.
    static const auto* made = new std::string(tmpl);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*made, ignored);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

void writeCurrent(std::string_view bytes) {
  std::ofstream out(root() / "current.json", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  up::Config config;
  config.Root = root().string();
  writeCurrent(sk::fuzz::text(data, size));
  const auto read = up::readStatus(config);
  if (read.error) {
    const auto& e = *read.error;
    check(e.is(sk::ErrorKind::Decode) || e.message() == "invalid installed state",
          "a refused state is a decoding error or an invalid name", e.message());
    return 0;
  }
  const up::State& s = read.state;
  check(up::namePattern.matches(s.Directory), "read: the directory is a safe name", s.Directory);
  check(s.PreviousDirectory.empty() || up::namePattern.matches(s.PreviousDirectory),
        "read: the previous directory is empty or a safe name", s.PreviousDirectory);
  const auto expected = root() / "versions" / s.Directory / "Skerriwind.exe";
  check(s.Executable == expected.string(), "read: the executable lies in the version's directory",
        s.Executable);

  // What an install or a rollback writes is read back as the same record.
  writeCurrent(sk::json::encode(s));
  const auto again = up::Status(config);
  check(again.has_value(), "the written state reads back",
        again ? std::string() : again.error().message());
  check(*again == s, "the written state reads back equal", sk::json::encode(s));
  return 0;
}
