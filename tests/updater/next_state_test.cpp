// The state an install commits, from what is installed and what is installed next.
#include "release/updater/transaction/next_state.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace sk::updater::internal {
namespace {

// Runs nextState over a table of installed states and manifests and compares the result field by
// field. The rows spell out only what depends on the installed state: the previous version with
// its directory, and the marks of each channel. The remaining fields are checked against the
// manifest or the fixed arguments of the call.
State installedState(std::string version, std::string channel, std::string directory,
                     std::string previous, std::string previousDirectory) {
  State s;
  s.Version = std::move(version);
  s.Channel = std::move(channel);
  s.Sequence = 4;
  s.Directory = std::move(directory);
  s.Previous = std::move(previous);
  s.PreviousDirectory = std::move(previousDirectory);
  // Stable's mark equals the installed sequence; beta's belongs to a channel not installed now, so
  // its loss or change would show.
  s.HighWater = {{"stable", 4}, {"beta", 9}};
  s.HighWaterHash = {{"stable", "hash-stable-4"}, {"beta", "hash-beta-9"}};
  return s;
}

Manifest release(std::string version, std::string channel, std::int64_t sequence) {
  Manifest m;
  m.Version = std::move(version);
  m.Channel = std::move(channel);
  m.Sequence = sequence;
  return m;
}

TEST(NextState, PreviousVersionAndMarksFollowWhatIsInstalledNext) {
  // A default State stands for a root with no install: no previous version and no marks to carry
  // over.
  const State nothing;
  const State current = installedState("1.0", "stable", "release-10", "0.9", "release-9");
  struct Case {
    const char* name;
    State installed;
    Manifest manifest;
    std::string previous, previousDirectory;
    std::map<std::string, std::int64_t> highWater;
    std::map<std::string, std::string> highWaterHash;
  } cases[] = {
      {"first install", nothing, release("1.0", "stable", 4), "", "",
       {{"stable", 4}}, {{"stable", "new-hash"}}},
      {"update", current, release("1.1", "stable", 5), "1.0", "release-10",
       {{"stable", 5}, {"beta", 9}}, {{"stable", "new-hash"}, {"beta", "hash-beta-9"}}},
      {"the installed version built again (a repair, or an update that found it damaged) "
       "keeps its previous",
       current, release("1.0", "stable", 4), "0.9", "release-9",
       {{"stable", 4}, {"beta", 9}}, {{"stable", "new-hash"}, {"beta", "hash-beta-9"}}},
      {"the same version on another channel is a switch", current, release("1.0", "beta", 10),
       "1.0", "release-10",
       {{"stable", 4}, {"beta", 10}}, {{"stable", "hash-stable-4"}, {"beta", "new-hash"}}},
      {"channel switch keeps the other channel's mark", current, release("2.0-b", "beta", 10),
       "1.0", "release-10",
       {{"stable", 4}, {"beta", 10}}, {{"stable", "hash-stable-4"}, {"beta", "new-hash"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is new in each row, even when the version is not. In the repair row release-77
    // replaces release-10, yet the previous stays 0.9 in release-9; taking 1.0 there would make a
    // version its own predecessor.
    const State next = nextState(c.installed, c.manifest, "new-hash", "release-77");
    EXPECT_EQ(next.Version, c.manifest.Version);
    EXPECT_EQ(next.Channel, c.manifest.Channel);
    EXPECT_EQ(next.Sequence, c.manifest.Sequence);
    EXPECT_EQ(next.Directory, "release-77");
    EXPECT_EQ(next.Previous, c.previous);
    EXPECT_EQ(next.PreviousDirectory, c.previousDirectory);
    // Only the manifest's channel takes the new sequence and hash: a switch to beta at 10 moves
    // beta from 9 and leaves stable at 4 with its old hash.
    EXPECT_EQ(next.HighWater, c.highWater);
    EXPECT_EQ(next.HighWaterHash, c.highWaterHash);
    EXPECT_TRUE(next.Executable.empty());
  }
}

}  // namespace
}  // namespace sk::updater::internal
