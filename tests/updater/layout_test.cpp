// The installation root's layout: where each name lies, and the one parser of the names met
// under the root, with the names it accepts and those it leaves to their owner.
#include "release/updater/root/layout.h"

#include <gtest/gtest.h>

#include <string>

namespace sk::updater {
namespace {

namespace fs = std::filesystem;

// Checks Layout in both directions: from a root and a name to a path, and from a bare name back to
// its kind and stem. Paths are compared as values, so the root need not exist and no disk is
// touched. The second test drives parseName from a table of accepted names and near misses, one
// row per name.
TEST(Layout, JoinsTheRootWithEachName) {
  const Layout layout(fs::path("root"));
  const std::string digest(64, 'a');
  EXPECT_EQ(layout.current(), fs::path("root") / "current.json");
  EXPECT_EQ(layout.lock(), fs::path("root") / "update.lock");
  EXPECT_EQ(layout.version("release-1"), fs::path("root") / "versions" / "release-1");
  EXPECT_EQ(layout.envelope("release-1"), fs::path("root") / "manifests" / "release-1.json");
  EXPECT_EQ(layout.chunk(digest), fs::path("root") / "cache" / digest);
  EXPECT_EQ(layout.partialChunk(digest), fs::path("root") / "cache" / (digest + ".part"));
  // Ties the makers of names to the parser: what releaseName and pendingWriteName produce must
  // come back as their own kind, or the updater would treat its own entries as foreign.
  EXPECT_EQ(parseName(releaseName("42")).kind, NameKind::Release);
  EXPECT_EQ(parseName(pendingWriteName("42").string()).kind, NameKind::PendingWrite);
}

TEST(Layout, ParsesEveryNameMetUnderTheRoot) {
  // 64 lower-case hex digits, with each digit value present, so the rows can cut or add one
  // character to reach 63 or 65.
  const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    NameKind kind;
    std::string stem;
  } cases[] = {
      {"release-1", NameKind::Release, "release-1"},
      {"release-0123456789", NameKind::Release, "release-0123456789"},
      {"release-", NameKind::Foreign, "release-"},
      {"Release-1", NameKind::Foreign, "Release-1"},
      {"release-1a", NameKind::Foreign, "release-1a"},
      {"release-" + std::string(89, '1'), NameKind::Foreign, ""},  // 97 characters: too long
      {".remove-7", NameKind::Removal, ".remove-7"},
      {".remove-", NameKind::Foreign, ".remove-"},
      {".write-123", NameKind::PendingWrite, ".write-123"},
      {".write-12x", NameKind::Foreign, ".write-12x"},
      {digest, NameKind::Chunk, digest},
      {digest + ".part", NameKind::PartialChunk, digest},
      {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", NameKind::Foreign, ""},
      {digest.substr(1), NameKind::Foreign, ""},  // 63 digits
      {digest + "0", NameKind::Foreign, ""},      // 65 digits
      {"x.part", NameKind::Foreign, "x.part"},
      {".part", NameKind::Foreign, ".part"},
      {"release-1.json", NameKind::Envelope, "release-1"},
      {"release-.json", NameKind::Foreign, "release-.json"},
      {"current.json", NameKind::Foreign, "current.json"},
      {"update.lock", NameKind::Foreign, "update.lock"},
      {"config.ini", NameKind::Foreign, "config.ini"},
      {"", NameKind::Foreign, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedName parsed = parseName(c.name);
    EXPECT_EQ(parsed.kind, c.kind);
    // An empty stem in a row means the stem is left unchecked, only the kind counts. Where it is
    // checked, ".part" and ".json" are stripped from accepted names, while a foreign name comes
    // back whole.
    if (!c.stem.empty()) EXPECT_EQ(parsed.stem, c.stem);
  }
}

}  // namespace
}  // namespace sk::updater
