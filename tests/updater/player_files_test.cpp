// The player's files in the game's folder (settings, mods, saves): what the release does not
// list moves with the game through every update, repair and rollback, and a path the next
// release claims keeps the player's file beside the release's.
#include "release/updater/transaction/player_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "release/updater/install.h"
#include "release/updater/rollback.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using test::readAll;

// Writes a file, making its folders.
void writeAll(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  test::writeAll(path, content);
}

Manifest listing(std::initializer_list<std::string> paths) {
  Manifest m;
  for (const auto& p : paths) m.Files.push_back(File{p, 1, std::string(64, '0'), {}});
  return m;
}

TEST(PlayerFiles, WhatTheReleaseDoesNotListMovesAtItsPath) {
  const fs::path base = test::scratchDir("sk-player-files");
  const fs::path from = base / "from", to = base / "to";
  const Manifest old = listing({"Skerriwind.exe", "data/a.pak", "mods/base.pak"});
  const Manifest next = listing({"Skerriwind.exe", "data/a.pak", "mods/extra.pak", "saves"});
  for (const auto& [path, content] : std::map<std::string, std::string>{
           {"Skerriwind.exe", "game"}, {"data/a.pak", "a"}, {"mods/base.pak", "base"},
           {"config.ini", "vsync=on"}, {"data/user/notes.txt", "nested"},
           {"mods/extra.pak", "the player's mod"}, {"saves/slot1.sav", "save"},
           {"logs/readonly.log", "log"}}) {
    writeAll(from / path, content);
  }
  fs::permissions(from / "logs" / "readonly.log", fs::perms::owner_read);
  writeAll(to / "Skerriwind.exe", "new game");
  writeAll(to / "mods" / "extra.pak", "the release's mod");
  writeAll(to / "saves", "a release file where the player had a folder");
  writeAll(to / "config.ini", "an earlier copy of the player's file");

  auto carried = internal::carryPlayerFiles(from, old, to, next);
  ASSERT_TRUE(carried.has_value()) << carried.error().message();
  struct Case {
    const char* path;
    std::string content;
  } cases[] = {
      {"config.ini", "vsync=on"},                       // unlisted: carried, the older copy replaced
      {"data/user/notes.txt", "nested"},                // nested folders made
      {"logs/readonly.log", "log"},                     // read-only
      {"mods/extra.pak", "the release's mod"},          // the release's file stays ...
      {"mods/extra.pak.player", "the player's mod"},    // ... the player's beside it
      {"saves", "a release file where the player had a folder"},
      {"saves.player/slot1.sav", "save"},               // its folder is a release file
      {"Skerriwind.exe", "new game"},                   // listed by both: the release's
      {"mods/base.pak", ""},                            // the old release's: not carried
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.content.empty()) {
      EXPECT_FALSE(fs::exists(to / c.path));
    } else {
      EXPECT_EQ(readAll(to / c.path), c.content);
    }
  }
  EXPECT_EQ(carried->keptAside, (std::vector<std::string>{"mods/extra.pak", "saves/slot1.sav"}));
  EXPECT_EQ(readAll(from / "config.ini"), "vsync=on");  // the source keeps its files
  fs::permissions(from / "logs" / "readonly.log", fs::perms::owner_all);
  fs::permissions(to / "logs" / "readonly.log", fs::perms::owner_all);
  test::removeScratch(base);
}

test::Release gameRelease(const std::string& version, std::int64_t sequence,
                          std::map<std::string, std::string> extra = {}) {
  test::ReleaseOptions o;
  o.version = version;
  o.sequence = sequence;
  std::vector<test::TestFile> files{{"Skerriwind.exe", "game " + version},
                                    {"data/levels/one.bin", "level " + version}};
  for (auto& [path, content] : extra) files.push_back({path, content});
  return test::makeRelease(files, o);
}

class PlayerFilesThroughActions : public test::LoopbackStoreTest {
 protected:
  PlayerFilesThroughActions() : LoopbackStoreTest("sk-player-actions") {}

  void expectPlayerFiles(const State& s, const std::string& when) {
    const fs::path dir = versionDir(s);
    EXPECT_EQ(readAll(dir / "config.ini"), "resolution=2560x1440") << when;
    EXPECT_EQ(readAll(dir / "saves" / "slot1.sav"), "chapter 3") << when;
  }
};

TEST_F(PlayerFilesThroughActions, StayWithTheGameThroughUpdatesRepairsAndRollbacks) {
  const State a = install(gameRelease("1.0.0", 1));
  writeAll(versionDir(a) / "config.ini", "resolution=2560x1440");
  writeAll(versionDir(a) / "saves" / "slot1.sav", "chapter 3");
  writeAll(versionDir(a) / "mods" / "extra.pak", "the player's mod");

  const auto b = gameRelease("1.1.0", 2, {{"mods/extra.pak", "the release's mod"}});
  const State sb = install(b);
  expectPlayerFiles(sb, "after an update");
  EXPECT_EQ(readAll(versionDir(sb) / "mods" / "extra.pak"), "the release's mod");
  EXPECT_EQ(readAll(versionDir(sb) / "mods" / "extra.pak.player"), "the player's mod");

  auto repaired = repair();
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message();
  expectPlayerFiles(*repaired, "after a repair");

  auto back = Rollback(config_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  expectPlayerFiles(*back, "after a rollback");
  EXPECT_EQ(readAll(versionDir(*back) / "mods" / "extra.pak"), "the player's mod");

  // Two more updates reclaim every directory the player's files ever lay in.
  auto again = Rollback(config_);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  const State c = install(gameRelease("1.2.0", 3));
  const State d = install(gameRelease("1.3.0", 4));
  expectPlayerFiles(d, "two updates later");
  EXPECT_FALSE(fs::exists(versionDir(a)));
  EXPECT_FALSE(fs::exists(versionDir(sb)));
  // Once set aside, the player's mod keeps its marked name.
  EXPECT_EQ(readAll(versionDir(d) / "mods" / "extra.pak.player"), "the player's mod");
  EXPECT_NE(c.Directory, d.Directory);
}

}  // namespace
}  // namespace sk::updater
