// The plan of an install: where each chunk occurrence's bytes come from, decided from the cache
// as it stands before any work starts.
#include "release/updater/transaction/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace sk::updater::internal {
namespace {

namespace fs = std::filesystem;

// Puts all the files on disk first, then makes one plan for the whole table, so each row is judged
// with the other rows' files and earlier occurrences in place.
TEST(Plan, SaysWhereEachOccurrenceComesFrom) {
  const fs::path base = test::scratchDir("sk-plan");
  const fs::path cache = base / "root" / "cache";
  fs::create_directories(cache);
  const Config config = test::loopbackConfig("http://127.0.0.1:9", base / "root");
  // Letters a to f give well-formed hex digests, which also serve as file names in the cache.
  const auto digest = [](char c) { return std::string(64, c); };
  // The length cache files are measured against, not the unpacked size of 20: an entry of 10 bytes
  // is usable and one of 11 is not, a partial of 4 can be resumed and one of 12 cannot.
  constexpr std::int64_t kCompressed = 10;

  struct Case {
    const char* name;
    std::string digest;
    std::string cached;   // the cache entry's content; "" for none
    // Optional, because an empty partial file is a case of its own, distinct from having none.
    std::optional<std::string> partial;  // the partial file's content
    Source expected;
  };
  // Order matters: a Repeat row must follow the first row with its digest. The third row finds the
  // first row's entry in the cache, yet Repeat wins over Cached.
  const Case cases[] = {
      {"cache entry of the right length", digest('a'), std::string(10, 'x'), std::nullopt,
       Source::Cached},
      {"partial file shorter than the chunk", digest('b'), "", std::string(4, 'x'),
       Source::Partial},
      {"second occurrence of a cached chunk", digest('a'), "", std::nullopt, Source::Repeat},
      {"nothing on disk", digest('c'), "", std::nullopt, Source::Download},
      {"cache entry of the wrong length", digest('d'), std::string(11, 'x'), std::nullopt,
       Source::Download},
      {"partial file longer than the chunk", digest('e'), "", std::string(12, 'x'),
       Source::Download},
      {"empty partial file", digest('f'), "", std::string(), Source::Download},
      {"digest that is no hash", "../escape", "", std::nullopt, Source::Download},
      {"second occurrence of a downloaded chunk", digest('c'), "", std::nullopt, Source::Repeat},
      {"second occurrence of a partial chunk", digest('b'), "", std::nullopt, Source::Repeat},
  };
  // Two files: the cases split between them, so that positions run across files.
  Manifest manifest;
  manifest.Files.resize(2);
  std::vector<PlannedChunk> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (!c.cached.empty()) test::writeAll(cache / c.digest, c.cached);
    if (c.partial) test::writeAll(cache / (c.digest + ".part"), *c.partial);
    // Rows 0 to 3 go to the first file. Rows 8 and 9 repeat digests from rows 3 and 1, so a repeat
    // is also recognised across files.
    File& file = manifest.Files[i < 4 ? 0 : 1];
    file.Chunks.push_back({c.digest, 20, kCompressed});
  }
  const Plan plan = makePlan(manifest, Layout::of(config));
  ASSERT_EQ(plan.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(plan[i].file, i < 4 ? 0u : 1u);
    EXPECT_EQ(plan[i].index, i < 4 ? i : i - 4);
    // The plan points into the manifest rather than copying chunks, so the manifest must outlive
    // it and its vectors must not grow.
    EXPECT_EQ(plan[i].chunk, &manifest.Files[plan[i].file].Chunks[plan[i].index]);
    EXPECT_EQ(plan[i].source, cases[i].expected);
  }
  // Planning changes nothing on disk.
  EXPECT_EQ(test::readAll(cache / (digest('e') + ".part")), std::string(12, 'x'));
  EXPECT_EQ(test::readAll(cache / digest('d')), std::string(11, 'x'));
  test::removeScratch(base);
}

}  // namespace
}  // namespace sk::updater::internal
