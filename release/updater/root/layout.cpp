/*
 * Builds the paths and names used under the installation root and classifies names found there.
 * The builders and parseName share the same prefixes and suffixes, so releaseName("42") gives
 * "release-42", which parseName reports as Release; a change to one side must be matched on the
 * other. The builders do not check their arguments, so names and digests have to be validated
 * before they become paths.
 */
#include "release/updater/root/layout.h"

#include "release/updater/config.h"
#include "release/updater/platform/platform.h"

namespace sk::updater {
namespace {

bool isPrefixAndDigits(std::string_view name, std::string_view prefix) {
  // At least one digit must follow the prefix: ".write-7" passes, ".write-" and ".write-7a" do
  // not.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

// release-<digits> of a version name's length.
bool isReleaseName(std::string_view name) {
  // The pattern's limit of 96 characters leaves at most 88 digits after the 8-character prefix.
  return namePattern.matches(name) && isPrefixAndDigits(name, layout::kReleasePrefix);
}

}  // namespace

Layout Layout::of(const Config& config) { return Layout(platform::toPath(config.Root)); }

std::filesystem::path Layout::version(std::string_view directory) const {
  return versions() / platform::toPath(directory);
}

std::filesystem::path Layout::envelope(std::string_view directory) const {
  return manifests() / platform::toPath(std::string(directory) + ".json");
}

std::filesystem::path Layout::chunk(std::string_view digest) const {
  return cache() / platform::toPath(digest);
}

std::filesystem::path Layout::partialChunk(std::string_view digest) const {
  return cache() / platform::toPath(std::string(digest) + std::string(layout::kPartSuffix));
}

std::string releaseName(std::string_view digits) {
  return std::string(layout::kReleasePrefix) + std::string(digits);
}

std::filesystem::path pendingWriteName(std::string_view digits) {
  return platform::toPath(std::string(layout::kWritePrefix) + std::string(digits));
}

// The stem points into the caller's buffer, so that text must outlive the result.
// "release-42.json" gives Envelope with the stem "release-42".
ParsedName parseName(std::string_view name) {
  constexpr std::string_view kEnvelopeSuffix = ".json";
  if (isReleaseName(name)) return {NameKind::Release, name};
  if (isPrefixAndDigits(name, layout::kRemovalPrefix)) return {NameKind::Removal, name};
  if (isPrefixAndDigits(name, layout::kWritePrefix)) return {NameKind::PendingWrite, name};
  if (hashPattern.matches(name)) return {NameKind::Chunk, name};
  // A suffix alone is not enough: "notes.part" has no digest before it and falls through to
  // Foreign.
  if (name.ends_with(layout::kPartSuffix)) {
    const auto digest = name.substr(0, name.size() - layout::kPartSuffix.size());
    if (hashPattern.matches(digest)) return {NameKind::PartialChunk, digest};
  }
  if (name.ends_with(kEnvelopeSuffix)) {
    const auto directory = name.substr(0, name.size() - kEnvelopeSuffix.size());
    if (isReleaseName(directory)) return {NameKind::Envelope, directory};
  }
  return {NameKind::Foreign, name};
}

}  // namespace sk::updater
