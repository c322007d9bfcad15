// Store paths and reading what a store already holds.
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "common/text.h"
#include "release/updater/json.h"
#include "tools/publish/publish_internal.h"

namespace sk::publish {

std::filesystem::path temporaryName(const std::filesystem::path& dir) {
  std::array<std::uint8_t, 8> r{};
  if (sodium_init() < 0) std::abort();
  randombytes_buf(r.data(), r.size());
  return dir / (".tmp-" + hexEncode(r));
}

std::filesystem::path latestPath(const std::filesystem::path& store, std::string_view channel) {
  return store / std::string(channel) / "latest.json";
}

std::filesystem::path chunkPath(const std::filesystem::path& store, std::string_view digest) {
  return store / "chunks" / std::string(digest);
}

Result<std::optional<std::int64_t>> publishedSequence(const std::filesystem::path& store,
                                                      std::string_view channel) {
  const auto path = latestPath(store, channel);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<std::int64_t>{};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return fail("cannot read the published release " + quote(path.string()));
  updater::Envelope envelope;
  updater::Manifest manifest;
  auto r = json::decode(text.str(), envelope);
  if (r) {
    r = json::decode(std::string_view(reinterpret_cast<const char*>(envelope.Payload.data()),
                                      envelope.Payload.size()),
                     manifest, json::Mode::Lenient, json::Trailing::Ignore);
  }
  if (!r) {
    return fail("cannot read the published release " + quote(path.string()) + ": " +
                r.error().message());
  }
  return std::optional<std::int64_t>{manifest.Sequence};
}

}  // namespace sk::publish
