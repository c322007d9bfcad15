// The publisher's file system calls on Windows. Renames are written through (the updater's
// atomic write), so there is no directory to flush.
#include "common/text.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {

Result<void> syncDirectory(const std::filesystem::path&) { return {}; }

Result<void> writeKeyFile(const std::filesystem::path& path, const SecretKey&, bool) {
  return fail("key file " + quote(path.string()) + ": key files are written by the native publisher");
}

}  // namespace sk::publish
