// Store paths and reading what a store already holds.
#include "common/text.h"
#include "release/updater/formats/json.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/atomic.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {

Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes) {
  return updater::atomicWrite(platform::fromPath(target), bytes);
}

std::filesystem::path latestPath(const std::filesystem::path& store, std::string_view channel) {
  return store / std::string(channel) / "latest.json";
}

std::filesystem::path chunkPath(const std::filesystem::path& store, std::string_view digest) {
  return store / "chunks" / std::string(digest);
}

// Decodes in two steps: latest.json gives the envelope, and the envelope's payload holds the
// manifest as JSON. An empty optional means only that the channel has no release yet. A file that
// exists but does not decode is an error, so a damaged release is not mistaken for a first
// publish.
Result<std::optional<std::int64_t>> publishedSequence(Store& store, std::string_view channel) {
  auto text = store.readLatest(channel);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<std::int64_t>{};
  const std::string latest = store.where(std::string(channel) + "/latest.json");
  updater::Envelope envelope;
  updater::Manifest manifest;
  auto r = json::decode(**text, envelope);
  if (r) {
    // The payload is viewed as text in place, so the view is valid only while envelope lives.
    r = json::decode(std::string_view(reinterpret_cast<const char*>(envelope.Payload.data()),
                                      envelope.Payload.size()),
                     manifest, json::Mode::Lenient, json::Trailing::Ignore);
  }
  // r holds the first step that failed, since the second runs only after the first succeeded.
  if (!r) return fail("cannot read the published release " + latest + ": " + r.error().message());
  return std::optional<std::int64_t>{manifest.Sequence};
}

}  // namespace sk::publish
