// File replacement on Windows: write a temporary file, flush it, move it over the target with
// write-through.
#include <windows.h>

#include <fstream>

#include "common/text.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {

Result<void> syncDirectory(const std::filesystem::path&) { return {}; }

Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes, bool) {
  const auto temp = temporaryName(target.parent_path().empty() ? "." : target.parent_path());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return fail("write " + target.string() + ": cannot write the file");
    }
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return fail(Error::system(std::error_code(static_cast<int>(code), std::system_category())));
  }
  return {};
}

Result<void> writeKeyFile(const std::filesystem::path& path, const SecretKey&, bool) {
  return fail("key file " + quote(path.string()) + ": key files are written by the native publisher");
}

}  // namespace sk::publish
