/*
 * Turns a version's envelope on disk into a manifest, verified anew on each call.
 */
#include "release/updater/store/stored_release.h"

#include "release/updater/platform/platform.h"

namespace sk::updater::internal {

Result<Manifest> storedRelease(const Layout& layout, const std::vector<std::uint8_t>& publicKey,
                               std::string_view directory) {
  auto envelope = platform::readFile(layout.envelope(directory));
  // A failure here or in Verify makes keepInstalled clear digestsKnown, so reclaimCache deletes
  // nothing.
  if (!envelope) return fail(envelope.error());
  return Verify(*envelope, publicKey);
}

}  // namespace sk::updater::internal
