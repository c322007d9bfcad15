#pragma once
// Shared between the publisher's own files.
#include <string>

#include "tools/publish/publish.h"

namespace sk::publish {

// The key file's content for `key`.
std::string keyFileText(const SecretKey& key);
// A fresh temporary name for a file in `dir`.
std::filesystem::path temporaryName(const std::filesystem::path& dir);

}  // namespace sk::publish
