#pragma once
// The installed state (current.json), the progress record, the name patterns and the names of
// the installation root's layout. Record header: pulls in no third-party library.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"
#include "release/updater/formats/json_fields.h"

namespace sk::updater {

struct Config;

// What is installed, as stored in current.json. A State returned by Check is not an installed
// state: only Version, Channel and Sequence are set there.
struct State {
  std::string Version;
  std::string Previous;
  std::string Channel;
  std::string Executable;
  std::string Directory;
  std::string PreviousDirectory;
  std::int64_t Sequence = 0;
  std::map<std::string, std::int64_t> HighWater;
  std::map<std::string, std::string> HighWaterHash;

  bool operator==(const State&) const = default;
};

constexpr auto jsonFields(const State*) {
  using json::field;
  return std::tuple{field("version", &State::Version),
                    field("previous", &State::Previous, json::omitEmpty),
                    field("channel", &State::Channel),
                    field("executable", &State::Executable),
                    field("directory", &State::Directory),
                    field("previous_directory", &State::PreviousDirectory, json::omitEmpty),
                    field("sequence", &State::Sequence),
                    field("high_water", &State::HighWater),
                    field("high_water_hash", &State::HighWaterHash)};
}

// Reported by install, update and repair while they work.
struct Progress {
  std::string Phase;  // "download" while fetching chunks, "complete" once committed
  std::string Path;   // digest of the chunk most recently downloaded
  std::int64_t DownloadedBytes = 0;  // compressed bytes received in this transaction
  std::int64_t TotalBytes = 0;       // compressed size of the release's distinct chunks
  // Of TotalBytes, what the chunk cache and partial downloads already held when the transaction
  // began: HeldBytes + DownloadedBytes reaches TotalBytes once every chunk is on this PC.
  std::int64_t HeldBytes = 0;

  bool operator==(const Progress&) const = default;
};

// May be empty (no reports wanted).
using ProgressFn = std::function<void(Progress)>;

// ^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$ : version names and version directory names.
struct NamePattern {
  bool matches(std::string_view s) const noexcept;
};
// ^[0-9a-f]{64}$ : SHA-256 digests.
struct HashPattern {
  bool matches(std::string_view s) const noexcept;
};
inline constexpr NamePattern namePattern{};
inline constexpr HashPattern hashPattern{};

// Names in the installation root; root/layout.h builds and parses them.
namespace layout {
inline constexpr std::string_view kCurrent = "current.json";
inline constexpr std::string_view kLock = "update.lock";
inline constexpr std::string_view kVersions = "versions";
inline constexpr std::string_view kManifests = "manifests";
inline constexpr std::string_view kCache = "cache";
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kWritePrefix = ".write-";
inline constexpr std::string_view kReleasePrefix = "release-";
// A version directory an earlier updater had begun to remove: this prefix plus decimal digits.
inline constexpr std::string_view kRemovalPrefix = ".remove-";
inline constexpr std::string_view kExecutable = "Skerriwind.exe";
}  // namespace layout

// How a current.json held each high-water map: left out, null, or an object. A rewrite that
// keeps the marks (rollback) writes each back in the form it was read in; an install writes
// objects.
enum class MapForm { Absent, Null, Object };
struct MapForms {
  MapForm HighWater = MapForm::Absent;
  MapForm HighWaterHash = MapForm::Absent;
};
// The forms in a state file's text (keys matched as the decoder matches them; the last of a
// repeated key counts). Text the state decoder refuses gives both Object.
MapForms readMapForms(std::string_view text);
// `state` as JSON with the two maps written in the given forms (an empty map where Object).
std::string encodeState(const State& state, const MapForms& forms);

// Reads and checks <Root>/current.json; uses only config.Root. On failure the record is
// returned as far as it was decoded (see StatusResult).
struct StatusResult {
  State state;
  MapForms forms;  // how the file held the marks
  std::optional<Error> error;
};
StatusResult readStatus(const Config& config);
class Layout;
StatusResult readStatus(const Layout& layout);
// The installed state, or the read, decode or check error ("invalid installed state").
// A missing file gives the platform's not-found error (platform::isNotFound).
Result<State> Status(const Config& config);
// Status, except that nothing installed (no current.json) is an empty State rather than an
// error; every other failure is Status's.
Result<State> installedOrEmpty(const Config& config);

}  // namespace sk::updater
