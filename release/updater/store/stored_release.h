#pragma once
// The release a version directory holds, as its stored envelope says.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "release/updater/formats/manifest.h"
#include "release/updater/root/layout.h"

namespace sk::updater::internal {

// Reads manifests/<directory>.json and verifies it with `publicKey` (no freshness or channel
// rule: it was accepted when installed). Errors: the read error, Verify's.
Result<Manifest> storedRelease(const Layout& layout, const std::vector<std::uint8_t>& publicKey,
                               std::string_view directory);

}  // namespace sk::updater::internal
