#pragma once
// Shared between the publisher's own files.
#include <string>

#include "tools/publish/publish.h"

namespace sk::publish {

// The key file's content for `key`.
std::string keyFileText(const SecretKey& key);

}  // namespace sk::publish
