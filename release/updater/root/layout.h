#pragma once
// The installation root's layout: the one place that joins the root with the names under it,
// and the one parser of the names met there. Everything the updater keeps under the root:
//
//   current.json                  the installed state
//   update.lock                   the update lock
//   versions/release-<digits>     a version directory
//   versions/.remove-<digits>     a version directory an older updater began to remove
//   manifests/<directory>.json    the stored envelope of a version directory
//   cache/<digest>                a verified compressed chunk
//   cache/<digest>.part           a partial chunk download
//   .write-<digits>               a pending atomic write (in the root and in manifests/)
//
// Any other name is foreign and never touched.
#include <filesystem>
#include <string>
#include <string_view>

#include "release/updater/state.h"

namespace sk::updater {

struct Config;

class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}
  // The layout of config.Root.
  static Layout of(const Config& config);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path current() const { return root_ / layout::kCurrent; }
  std::filesystem::path lock() const { return root_ / layout::kLock; }

  std::filesystem::path versions() const { return root_ / layout::kVersions; }
  // versions/<directory>; `directory` is a name the caller has checked (namePattern).
  std::filesystem::path version(std::string_view directory) const;

  std::filesystem::path manifests() const { return root_ / layout::kManifests; }
  // manifests/<directory>.json: the envelope stored beside a version directory.
  std::filesystem::path envelope(std::string_view directory) const;

  std::filesystem::path cache() const { return root_ / layout::kCache; }
  // cache/<digest> and cache/<digest>.part; `digest` is a checked hash (hashPattern).
  std::filesystem::path chunk(std::string_view digest) const;
  std::filesystem::path partialChunk(std::string_view digest) const;

 private:
  std::filesystem::path root_;
};

// The names the updater gives what it makes, from fresh random digits: "release-<digits>" for a
// new version directory, ".write-<digits>" for a pending write beside the file it replaces.
std::string releaseName(std::string_view digits);
std::filesystem::path pendingWriteName(std::string_view digits);

// What a name met directly under one of the root's folders is.
enum class NameKind {
  Release,       // release-<digits>, a version directory the updater made
  Removal,       // .remove-<digits>
  PendingWrite,  // .write-<digits>
  Chunk,         // <64 lower-case hexadecimal digits>
  PartialChunk,  // <digest>.part
  Envelope,      // release-<digits>.json
  Foreign,       // anything else: the player's, or another program's
};
struct ParsedName {
  NameKind kind = NameKind::Foreign;
  // The digest of a chunk or partial chunk, the directory name of an envelope; otherwise the
  // whole name.
  std::string_view stem;
};
// The kind of `name` by its spelling alone (a view into `name`). Which folder it lies in is the
// caller's to check.
ParsedName parseName(std::string_view name);

}  // namespace sk::updater
