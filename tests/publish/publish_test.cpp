// The release publisher: round trips through the launcher's own verification, chunk reuse and
// delta size, the rules checked before anything is written, key files, store verification, and
// the program itself (including one killed in the middle of a publish).
#include "tools/publish/publish.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <random>
#include <thread>

#include "release/updater/formats/manifest.h"

namespace sk::publish {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes on each run, and different seeds give unrelated data that
// does not compress. Whole groups of eight bytes are filled; if n is no multiple of 8, the last n
// % 8 bytes stay zero.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// Creates the parent directories as needed and replaces an existing file. Binary mode keeps the
// bytes as given.
void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of a store with its content: "unchanged" means equal snapshots.
std::map<std::string, std::string> snapshot(const fs::path& store) {
  std::map<std::string, std::string> out;
  // A store that does not exist yet equals an empty one.
  if (!fs::exists(store)) return out;
  for (const auto& e : fs::recursive_directory_iterator(store)) {
    // Directories are entered too, so even a new empty directory makes two snapshots differ.
    out[e.path().lexically_relative(store).string()] = e.is_regular_file() ? readFile(e.path()) : "<dir>";
  }
  return out;
}

// Gives each test an empty game folder, a store path that does not exist yet and a fixed signing
// key.
class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart. What an
    // earlier run left at this path is removed before use.
    root_ = fs::temp_directory_path() /
            ("sk-publish-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    game_ = root_ / "game";
    store_ = root_ / "store";
    fs::create_directories(game_);
    // A fixed seed gives the same key pair in each test, so signatures do not vary between runs.
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    key_ = keyFromSeed(seed);
  }
  void TearDown() override { fs::remove_all(root_); }

  PublishOptions options(std::string version, std::string channel = "stable") {
    PublishOptions o;
    o.store = store_;
    o.channel = std::move(channel);
    o.version = std::move(version);
    // A low compression level keeps the tests quick; a test that cares about the level sets its
    // own.
    o.level = 3;
    return o;
  }

  // Reads the channel's published manifest and passes it through the updater's own Verify, so a
  // test sees a release only if the launcher would accept its signature and content.
  Result<updater::Manifest> launcherView(std::string_view channel = "stable") {
    const auto pk = key_.publicKey();
    return updater::Verify(readFile(latestPath(store_, channel)), pk);
  }

  fs::path root_, game_, store_;
  SecretKey key_;
};

TEST_F(Publish, RoundTripAndReuse) {
  // 3 MiB of data that does not compress, next to about 2 MiB of text that does.
  const std::string big = randomBytes(3 << 20, 1);
  const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < (2 << 20); ++i) s += "line " + std::to_string(i) + " of the game's text\n";
    return s;
  }();
  writeFile(game_ / "Skerriwind.exe", "MZ game");
  writeFile(game_ / "data" / "big.bin", big);
  writeFile(game_ / "data" / "text.txt", text);
  writeFile(game_ / "data" / "copy.bin", big);  // same content: chunks stored once
  writeFile(game_ / "empty", "");

  auto first = publishFolder(game_, key_, options("1.0"));
  ASSERT_TRUE(first) << first.error().message();
  // The empty file counts as a file although it has no chunks.
  EXPECT_EQ(first->files, 5);
  // The first publish finds an empty store, so each chunk it needs is new. The copy of big.bin
  // adds nothing to either count.
  EXPECT_EQ(first->newChunks, first->chunks);
  EXPECT_GT(first->newRawBytes, first->newBytes);  // the text compresses

  auto m = launcherView();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, first->manifest);
  EXPECT_EQ(m->Sequence, 1);
  std::vector<std::string> paths;
  for (const auto& f : m->Files) paths.push_back(f.Path);
  // The paths are in byte order, where the capital S comes before the small letters. The indexes
  // below depend on it: 1 is big.bin, 2 is copy.bin and 4 is empty.
  EXPECT_EQ(paths, (std::vector<std::string>{"Skerriwind.exe", "data/big.bin", "data/copy.bin", "data/text.txt", "empty"}));
  EXPECT_EQ(m->Files[1].SHA256, updater::hash(big));
  // Equal content is cut at the same places, so both files list the same chunks.
  EXPECT_EQ(m->Files[1].Chunks, m->Files[2].Chunks);
  EXPECT_TRUE(m->Files[4].Chunks.empty());
  for (const auto& f : m->Files) {
    for (std::size_t i = 0; i < f.Chunks.size(); ++i) {
      EXPECT_LE(f.Chunks[i].Size, 4 << 20);
      // A chunk holds at most 4 MiB and at least 256 KiB. The last one of a file is exempt from
      // the minimum, because it takes whatever is left.
      if (i + 1 < f.Chunks.size()) {
        EXPECT_GE(f.Chunks[i].Size, 256 << 10) << f.Path;
      }
    }
  }
  const auto pk = key_.publicKey();
  auto checked = verifyStore(store_, pk, "stable");
  ASSERT_TRUE(checked) << checked.error().message();
  // The store check, which starts from the published manifest, must arrive at the publisher's own
  // count.
  EXPECT_EQ(checked->chunks, first->chunks);

  // The same game again: nothing new is stored, the sequence goes up by one.
  auto second = publishFolder(game_, key_, options("1.1"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->newChunks, 0);
  EXPECT_EQ(second->newBytes, 0);
  // Reused bytes are counted in their stored, compressed size, so they equal what the first
  // publish wrote.
  EXPECT_EQ(second->reusedBytes, first->newBytes);
  EXPECT_EQ(launcherView()->Sequence, 2);

  // Another channel has its own sequence; an explicit sequence must be above the published one.
  auto beta = publishFolder(game_, key_, options("2.0-beta", "beta"));
  ASSERT_TRUE(beta) << beta.error().message();
  EXPECT_EQ(launcherView("beta")->Sequence, 1);
  auto o = options("1.2");
  // The last release on stable has sequence 2, and an equal number is refused just like a lower
  // one.
  o.sequence = 2;
  auto stale = publishFolder(game_, key_, o);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "sequence 2 is not above the published sequence 2 of stable");
  // Gaps are allowed: 40 may follow 2.
  o.sequence = 40;
  ASSERT_TRUE(publishFolder(game_, key_, o));
  EXPECT_EQ(launcherView()->Sequence, 40);
}

// Each chunk is probed at level 1 first: what that frame cannot shrink by a 32nd is stored as
// it, the rest at the level asked for. Either way the stored frame decodes to the file's bytes.
TEST_F(Publish, StoresWhatDoesNotCompressAtTheProbeLevel) {
  // 200 KiB lies below the 256 KiB minimum, so no file here is cut in two.
  const std::size_t n = 200 << 10;  // one chunk per file
  const std::string text = [&] {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "quest " + std::to_string(i % 977) + " dialogue line\n";
    return s.substr(0, n);
  }();
  // Random bytes followed by text, n bytes in total. The share of text sets how much the chunk can
  // shrink.
  const auto mixed = [&](std::size_t textBytes) {
    return randomBytes(n - textBytes, 7) + text.substr(0, textBytes);
  };
  // storedAt is the level whose frame must end up in the store. A 32nd of the 204800 bytes is
  // 6400. nearly-random.bin holds 3200 bytes of text and could not save 6400 even if they
  // vanished; partly-text.bin holds 25600, which compress to far less.
  struct Case {
    std::string name;
    std::string content;
    int storedAt;
  } cases[] = {
      {"random.bin", randomBytes(n, 3), kProbeLevel},
      {"nearly-random.bin", mixed(n / 64), kProbeLevel},  // saves under a 32nd
      {"partly-text.bin", mixed(n / 8), 19},
      {"text.txt", text, 19},
  };
  writeFile(game_ / "Skerriwind.exe", "MZ game");
  for (const auto& c : cases) writeFile(game_ / c.name, c.content);
  PublishOptions o = options("1.0");
  // A level well away from the probe's, so the two possible frames of a chunk can be told apart.
  o.level = 19;
  auto published = publishFolder(game_, key_, o);
  ASSERT_TRUE(published) << published.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = std::find_if(published->manifest.Files.begin(), published->manifest.Files.end(),
                                   [&](const updater::File& f) { return f.Path == c.name; });
    ASSERT_NE(file, published->manifest.Files.end());
    // The comparison below takes the whole file as one chunk, so this must hold first.
    ASSERT_EQ(file->Chunks.size(), 1u);
    const std::string stored = readFile(chunkPath(store_, file->Chunks[0].SHA256));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size());
    // Compresses the same bytes again at the expected level. The stored frame must match it byte
    // for byte, not just in size.
    const std::string expected = *compressChunk(bytes, c.storedAt);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 200 KiB of binary
    // data.
    EXPECT_TRUE(stored == expected) << "stored " << stored.size() << " bytes; the level-"
                                    << c.storedAt << " frame is " << expected.size();
    EXPECT_EQ(static_cast<std::int64_t>(stored.size()), file->Chunks[0].CompressedSize);
    // With one chunk per file the chunk's hash is the hash of the file, so the content's own hash
    // can be used here.
    const auto checked = checkChunk(stored, file->Chunks[0].Size, updater::hash(c.content));
    EXPECT_TRUE(checked) << checked.error().message();
  }
  // The high level gains on what compresses: its frame is smaller than the probe's.
  const auto textBytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_LT(compressForStore(textBytes, 19)->size(), compressChunk(textBytes, kProbeLevel)->size());
  const auto pk = key_.publicKey();
  auto checked = verifyStore(store_, pk, "stable");
  EXPECT_TRUE(checked) << checked.error().message();
}

TEST_F(Publish, InsertionStoresOnlyTheChunksAroundIt) {
  // 50 MiB at about 1 MiB a chunk gives some 50 chunks; the bounds below leave a factor of two on
  // both sides.
  std::string data = randomBytes(50 << 20, 2);
  writeFile(game_ / "Skerriwind.exe", "MZ");
  writeFile(game_ / "pak0.bin", data);
  auto first = publishFolder(game_, key_, options("1"));
  ASSERT_TRUE(first) << first.error().message();
  const auto chunks = first->chunks;
  EXPECT_GT(chunks, 25);  // about 1 MiB on average
  EXPECT_LT(chunks, 100);

  // One byte at the front moves the rest of the file by one. Blocks cut at fixed offsets would
  // then all differ; boundaries that follow the content fall into place again after the insertion.
  data.insert(data.begin(), 'x');
  writeFile(game_ / "pak0.bin", data);
  auto second = publishFolder(game_, key_, options("2"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_LE(second->newChunks, 2) << "of " << second->chunks;
  // Two new chunks of at most 4 MiB each cannot exceed 8 MiB.
  EXPECT_LT(second->newRawBytes, 8 << 20);
  const auto pk = key_.publicKey();
  EXPECT_TRUE(verifyStore(store_, pk, "stable"));
}

// Publishes one good release first, so there is something to damage, and then compares the store
// with that state after each refused attempt.
TEST_F(Publish, BadInputLeavesTheStoreUnchanged) {
  writeFile(game_ / "Skerriwind.exe", "MZ");
  ASSERT_TRUE(publishFolder(game_, key_, options("1")));
  const auto before = snapshot(store_);

  // make adds a fault to a folder that already has a valid executable, and expect is the complete
  // message.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // builds a bad game folder
    std::string expect;
  } cases[] = {
      {"reserved name", [](const fs::path& g) { writeFile(g / "CON.txt", "x"); }, "invalid file \"CON.txt\""},
      {"trailing dot", [](const fs::path& g) { writeFile(g / "data" / "name.", "x"); }, "invalid file \"data/name.\""},
      {"colon", [](const fs::path& g) { writeFile(g / "a:b", "x"); }, "invalid file \"a:b\""},
      {"case duplicate", [](const fs::path& g) {
         // Two names that differ only in case are one file on Windows. "A.txt" sorts first, so the
         // second name, "a.txt", is the one reported.
         writeFile(g / "A.txt", "x");
         writeFile(g / "a.txt", "y");
       },
       "invalid file \"a.txt\""},
      {"file over 2^40 bytes", [](const fs::path& g) {
         writeFile(g / "huge.bin", "");
         // One byte above the limit. The file is only extended, not written, so on a file system
         // with sparse files it takes almost no space.
         fs::resize_file(g / "huge.bin", (std::uintmax_t{1} << 40) + 1);
       },
       "invalid file \"huge.bin\""},
      {"too many files", [](const fs::path& g) {
         // With Skerriwind.exe this makes 10001 files.
         for (int i = 0; i < 10000; ++i) writeFile(g / "many" / std::to_string(i), "");
       },
       "unsupported release metadata"},
      {"executable not at the top", [](const fs::path& g) {
         // The executable must lie directly in the game folder; the one in bin does not count.
         fs::rename(g / "Skerriwind.exe", g / "bin.exe");
         writeFile(g / "bin" / "Skerriwind.exe", "MZ");
       },
       "missing game executable"},
      {"symbolic link", [](const fs::path& g) { fs::create_symlink("/etc/passwd", g / "link"); },
       "unsupported file type: \"link\""},
  };
  for (const auto& c : cases) {
    // The row's position in the table names the folder: bad-0, bad-1 and so on.
    const fs::path g = root_ / ("bad-" + std::to_string(&c - cases));
    writeFile(g / "Skerriwind.exe", "MZ");
    c.make(g);
    // Version 2 on stable would be accepted with a good folder, so the refusal comes from the
    // folder alone.
    auto r = publishFolder(g, key_, options("2"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.expect) << c.name;
    EXPECT_EQ(snapshot(store_), before) << c.name;
    fs::remove_all(g);
  }
  // From here on the fault lies in the arguments: a folder that does not exist, a version with a
  // slash and an unknown channel.
  auto missing = publishFolder(root_ / "nowhere", key_, options("2"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("cannot read game folder")) << missing.error().message();
  EXPECT_EQ(snapshot(store_), before);
  auto badVersion = publishFolder(game_, key_, options("1/2"));
  ASSERT_FALSE(badVersion);
  EXPECT_EQ(snapshot(store_), before);
  auto badChannel = publishFolder(game_, key_, options("2", "alpha"));
  ASSERT_FALSE(badChannel);
  EXPECT_EQ(snapshot(store_), before);
}

// A file that cannot be replaced (a directory stands at its name) fails with the path and the
// system's text, leaves what stood there and no temporary file beside it; a file that can is
// replaced whole.
TEST_F(Publish, AtomicWriteReplacesWholeOrFailsWithTheSystemText) {
  // A directory that is not empty cannot be replaced by renaming a file over it, so the write must
  // fail.
  fs::create_directories(root_ / "taken" / "inside");
  auto refused = atomicWrite(root_ / "taken", "new");
  ASSERT_FALSE(refused);
  // The path in the message tells the user which file was refused.
  EXPECT_NE(refused.error().message().find((root_ / "taken").string()), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(refused.error().kind(), ErrorKind::System) << refused.error().message();
  EXPECT_TRUE(fs::is_directory(root_ / "taken" / "inside"));

  writeFile(root_ / "file", "old content");
  ASSERT_TRUE(atomicWrite(root_ / "file", "new"));
  EXPECT_EQ(readFile(root_ / "file"), "new");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The complete listing shows that neither the failed nor the successful write left a temporary
  // file. The store is absent because nothing was published here.
  EXPECT_EQ(names, (std::vector<std::string>{"file", "game", "taken"}));
}

TEST_F(Publish, KeyFiles) {
  const fs::path file = root_ / "release.key";
  // A random key, unlike the fixture's fixed one, so two generated keys can be expected to differ.
  const SecretKey key = generateKey();
  ASSERT_TRUE(writeKeyFile(file, key, false));
  // Exactly read and write for the owner: the file holds the secret key, and nobody else may read
  // it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto back = readKeyFile(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->bytes, key.bytes);
  EXPECT_EQ(key.publicHex().size(), 64u);

  // Never replaced by accident.
  auto again = writeKeyFile(file, generateKey(), false);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("already exists"), std::string::npos);
  EXPECT_EQ(readKeyFile(file)->bytes, key.bytes);
  // The last argument allows replacing. The new file must get the same narrow permissions as the
  // first.
  ASSERT_TRUE(writeKeyFile(file, generateKey(), true));
  EXPECT_NE(readKeyFile(file)->bytes, key.bytes);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::string text = readFile(file);
  // Cutting five characters off the end leaves a file that still begins like a key file, so the
  // reader has to check all of it.
  for (auto [name, content] : {std::pair{"damaged", text.substr(0, text.size() - 5)},
                               std::pair{"not a key", std::string("hello\n")},
                               std::pair{"empty", std::string()}}) {
    writeFile(file, content);
    auto r = readKeyFile(file);
    EXPECT_FALSE(r) << name;
  }
  EXPECT_FALSE(readKeyFile(root_ / "missing.key"));
}

TEST_F(Publish, VerifyFindsDamagedStores) {
  // 5 MiB is more than the 4 MiB a chunk may hold, so there are at least two.
  writeFile(game_ / "Skerriwind.exe", randomBytes(5 << 20, 3));  // at least two chunks
  auto published = publishFolder(game_, key_, options("1"));
  ASSERT_TRUE(published);
  const auto pk = key_.publicKey();
  ASSERT_TRUE(verifyStore(store_, pk, "stable"));
  ASSERT_GE(published->manifest.Files[0].Chunks.size(), 2u);
  const auto& c = published->manifest.Files[0].Chunks[0];
  const fs::path chunk = chunkPath(store_, c.SHA256);
  const std::string good = readFile(chunk);

  std::string flipped = good;
  // Flips a single bit in the middle and keeps the length, so a check of the size alone would not
  // notice.
  flipped[flipped.size() / 2] ^= 0x40;
  // The truncated copy lacks its first byte. The other chunk is an intact frame from the same
  // store, so it can be told apart only by comparing it with what the manifest says about this
  // name.
  for (auto [name, content] : {std::pair{"flipped byte", flipped}, std::pair{"truncated", good.substr(1)},
                               std::pair{"other chunk", readFile(chunkPath(store_, published->manifest.Files[0].Chunks[1].SHA256))}}) {
    writeFile(chunk, content);
    auto r = verifyStore(store_, pk, "stable");
    EXPECT_FALSE(r) << name;
  }
  fs::remove(chunk);
  // An absent chunk must be named as missing.
  auto missing = verifyStore(store_, pk, "stable");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing"), std::string::npos);
  // With the right bytes back the store passes again, which shows that the failures came from this
  // one file.
  writeFile(chunk, good);
  EXPECT_TRUE(verifyStore(store_, pk, "stable"));

  // The store is intact now; only the key differs from the one that signed it.
  const auto other = generateKey().publicKey();
  auto wrongKey = verifyStore(store_, other, "stable");
  ASSERT_FALSE(wrongKey);
  EXPECT_NE(wrongKey.error().message().find("release signature is invalid"), std::string::npos);
  // Nothing was published on beta, and a channel asked for by name must exist.
  EXPECT_FALSE(verifyStore(store_, pk, "beta"));
}

// ---- the program ----

struct Run {
  // Stays -1 when the program did not exit by itself, for instance after a signal.
  int code = -1;
  std::string out, err;
};

// Runs the publisher through the shell and collects its exit code and both outputs. Arguments are
// put in single quotes, so they may hold spaces but no single quote. The output files are named
// after this process, so calls must follow one another.
Run run(const std::vector<std::string>& args) {
  const auto dir = fs::temp_directory_path();
  const auto out = dir / ("sk-publish-out-" + std::to_string(::getpid()));
  const auto err = dir / ("sk-publish-err-" + std::to_string(::getpid()));
  std::string cmd = SK_PUBLISH_PROGRAM;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + out.string() + " 2>" + err.string();
  const int status = std::system(cmd.c_str());
  // Both files are read before they are removed. The exit code is taken from the status only if
  // the program ended normally.
  Run r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

TEST_F(Publish, Program) {
  const std::string keyFile = (root_ / "k.key").string();
  auto keygen = run({"keygen", "--out", keyFile});
  ASSERT_EQ(keygen.code, 0) << keygen.err;
  ASSERT_EQ(keygen.out.size(), 65u);  // 64 hex digits and a line break
  // Leaves out the line break; the digits are passed to verify below.
  const std::string pub = keygen.out.substr(0, 64);
  auto twice = run({"keygen", "--out", keyFile});
  EXPECT_EQ(twice.code, 1);
  // A refusal prints one line, the message, and no usage text.
  EXPECT_EQ(std::count(twice.err.begin(), twice.err.end(), '\n'), 1) << twice.err;

  writeFile(game_ / "Skerriwind.exe", "MZ");
  writeFile(game_ / "data.bin", randomBytes(2 << 20, 4));
  auto pub1 = run({"publish", "--key", keyFile, "--store", store_.string(), "--channel", "beta",
                   "--version", "0.9", "--level", "5", game_.string()});
  ASSERT_EQ(pub1.code, 0) << pub1.err;
  EXPECT_NE(pub1.out.find("published beta 0.9, sequence 1"), std::string::npos) << pub1.out;
  // No channel is given, and the one that exists is still checked and listed.
  auto ver = run({"verify", "--public-key", pub, "--store", store_.string()});
  EXPECT_EQ(ver.code, 0) << ver.err;
  EXPECT_NE(ver.out.find("beta: 0.9 sequence 1"), std::string::npos) << ver.out;

  // LPT1 is a device name on Windows and stays reserved with an extension.
  writeFile(game_ / "LPT1.dat", "x");
  const auto before = snapshot(store_);
  auto bad = run({"publish", "--key", keyFile, "--store", store_.string(), "--channel", "beta",
                  "--version", "1.0", game_.string()});
  EXPECT_EQ(bad.code, 1);
  // The program adds its own name in front of the message, and nothing else is printed.
  EXPECT_EQ(bad.err, "skerriwind-publish: invalid file \"LPT1.dat\"\n");
  EXPECT_EQ(snapshot(store_), before);
  fs::remove(game_ / "LPT1.dat");

  // Well formed as a key, but not the one that signed the store.
  auto wrongKey = run({"verify", "--public-key", std::string(64, 'a'), "--store", store_.string()});
  EXPECT_EQ(wrongKey.code, 1);
  // A command line without its required arguments ends with 1 as well.
  auto usage = run({"publish", "--store", store_.string()});
  EXPECT_EQ(usage.code, 1);
}

TEST_F(Publish, KilledPublishLeavesTheStoreValid) {
  writeFile(game_ / "Skerriwind.exe", "MZ");
  ASSERT_TRUE(publishFolder(game_, key_, options("1")));
  // The published manifest of release 1, kept to compare with what the killed run leaves behind.
  const std::string latest = readFile(latestPath(store_, "stable"));
  const std::string keyFile = (root_ / "k.key").string();
  // The program gets the fixture's key, so its releases and those made by publishFolder verify
  // with the same public key.
  ASSERT_TRUE(writeKeyFile(keyFile, key_, false));
  // 64 MiB at level 19 keeps the child busy long enough to be caught in the middle.
  writeFile(game_ / "big.bin", randomBytes(64 << 20, 5));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(SK_PUBLISH_PROGRAM, SK_PUBLISH_PROGRAM, "publish", "--key", keyFile.c_str(), "--store",
            store_.c_str(), "--channel", "stable", "--version", "2", "--level", "19", game_.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Kill it once it has stored some chunks, in the middle of its work.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until enough chunks are stored, for at most 60 seconds, so that a child that makes no
  // progress cannot hang the test.
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t n = 0;
    // Finished chunks are named by the 64 hex digits of their hash, so files with names of another
    // length are not counted. Release 1 already stored one, and a count of 3 means the child has
    // added at least two.
    for (const auto& e : fs::directory_iterator(store_ / "chunks")) n += e.path().filename().string().size() == 64;
    if (n >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that finished before the signal would make the checks below meaningless, so that ends
  // the test.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the publish ended before it was killed";

  // The channel still points at release 1, byte for byte: its manifest may change only after the
  // new chunks are in place.
  EXPECT_EQ(readFile(latestPath(store_, "stable")), latest);
  const auto pk = key_.publicKey();
  // Chunks that no manifest names yet must not make the store invalid.
  auto checked = verifyStore(store_, pk, "stable");
  EXPECT_TRUE(checked) << checked.error().message();
  // A new publish completes over the leftovers.
  auto again = publishFolder(game_, key_, options("2"));
  ASSERT_TRUE(again) << again.error().message();
  // Skerriwind.exe has not changed since release 1, so at least its chunk is reused.
  EXPECT_GT(again->reusedBytes, 0);
  EXPECT_TRUE(verifyStore(store_, pk, "stable"));
}

}  // namespace
}  // namespace sk::publish
