// The file layer under the chunk cache, the install and the lock: only a plain file is opened,
// never what a link leads to, never a directory or a pipe; handles close exactly once; a
// version directory held for removal renames without replacing anything.
#include "release/updater/platform/file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>

#include "release/updater/platform/platform.h"
#include "release/updater/platform/tree.h"
#include "tests/support/scratch.h"

namespace sk::updater::internal {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::writeAll;

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::scratchDir("sk-file"); }
  void TearDown() override { test::removeScratch(dir_); }

  // Symbolic links need a privilege on Windows; false (and a note) where they cannot be made.
  bool link(const fs::path& target, const fs::path& at) {
    std::error_code ec;
    fs::create_symlink(target, at, ec);
    if (ec) std::cout << "[ SKIPPED  ] no symbolic links here: " << ec.message() << "\n";
    return !ec;
  }

  fs::path dir_;
};

// Every kind of entry through openPlain, readRegularFile, InputFile and PartWriter: a plain file
// opens (with its size and links), anything else is refused without touching what a link
// points to, and a second hard link is refused for writing.
TEST_F(FileLayer, OnlyAPlainFileIsOpened) {
  const fs::path outside = dir_ / "outside";
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    bool plain;
    std::uint64_t links;
  } cases[] = {
      {"plain file", [](const fs::path& p) { writeAll(p, "12345"); return true; }, true, 1},
      {"file with a second hard link",
       [&](const fs::path& p) {
         writeAll(p, "12345");
         std::error_code ec;
         fs::create_hard_link(p, dir_ / "second", ec);
         return !ec;
       },
       true, 2},
      {"directory", [](const fs::path& p) { return fs::create_directory(p); }, false, 0},
      {"link to a file", [&](const fs::path& p) { return link(outside, p); }, false, 0},
      {"dangling link", [&](const fs::path& p) { return link(dir_ / "nowhere", p); }, false, 0},
#ifndef _WIN32
      {"named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, false, 0},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "entry");
    fs::remove(dir_ / "second");
    writeAll(outside, "elsewhere");
    const fs::path entry = dir_ / "entry";
    if (!c.make(entry)) continue;

    for (const Access access : {Access::Read, Access::Write, Access::ReadWrite, Access::Sync}) {
      auto opened = openPlain(entry, {.access = access, .create = true});
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      ASSERT_EQ(opened->has_value(), c.plain);
      if (c.plain) {
        EXPECT_EQ((*opened)->size, 5u);
        EXPECT_EQ((*opened)->links, c.links);
      }
    }

    auto read = readRegularFile(entry);
    auto input = InputFile::open(entry);
    ASSERT_TRUE(input.has_value()) << input.error().message();
    EXPECT_EQ(input->has_value(), c.plain);
    auto writer = PartWriter::open(entry, 5, false);
    if (c.plain) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(std::string(read->begin(), read->end()), "12345");
      EXPECT_EQ(writer.has_value(), c.links == 1);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_TRUE(read.error().message().starts_with("open " + platform::fromPath(entry) + ": "))
          << read.error().message();
      EXPECT_FALSE(writer.has_value());
    }
    if (c.links > 1) {
      EXPECT_EQ(writer.error().message(),
                "open " + platform::fromPath(entry) + ": the file has other links");
    }
    EXPECT_EQ(readAll(outside), "elsewhere");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  }
}

TEST_F(FileLayer, AMissingFileIsCreatedOnlyWhenAsked) {
  const fs::path entry = dir_ / "new";
  auto absent = openPlain(entry, {.access = Access::Write});
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(platform::isNotFound(absent.error())) << absent.error().message();
  EXPECT_FALSE(fs::exists(entry));

  auto made = openPlain(entry, {.access = Access::Write, .create = true});
  ASSERT_TRUE(made.has_value() && made->has_value());
  EXPECT_EQ((*made)->size, 0u);
  const std::string data(70000, 'x');  // more than one read of readToEnd's steps
  ASSERT_TRUE((*made)->file.writeAll({reinterpret_cast<const std::uint8_t*>(data.data()),
                                       data.size()}));
  ASSERT_TRUE((*made)->file.close());
  EXPECT_TRUE((*made)->file.close()) << "a second close does nothing";
  auto back = readRegularFile(entry);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(std::string(back->begin(), back->end()), data);

  auto again = createNew(entry, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(nameTaken(again.error())) << again.error().message();
  EXPECT_TRUE(again.error().message().starts_with("open " + platform::fromPath(entry) + ": "));
}

#ifndef _WIN32
// A moved handle is closed once, by its last owner, and never leaks.
TEST_F(FileLayer, AHandleClosesOnceByItsLastOwner) {
  const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    Handle first(fd);
    Handle second(std::move(first));
    EXPECT_FALSE(first);
    first = Handle();  // assigning to the moved-from handle closes nothing
    EXPECT_TRUE(isOpen(fd));
    Handle third;
    third = std::move(second);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}
#endif

// A held version directory is removed whole, and nothing beside it.
TEST_F(FileLayer, AHeldDirectoryIsRemovedWhole) {
  fs::create_directories(dir_ / "release-1" / "data" / "deeper");
  writeAll(dir_ / "release-1" / "data" / "game.pak", "pak");
  writeAll(dir_ / "release-1" / "data" / "deeper" / "level.pak", "level");
  fs::create_directory(dir_ / "kept");
  writeAll(dir_ / "kept" / "file", "kept");

  {
    auto held = HeldDirectory::hold(dir_ / "release-1");
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(held->remove());
  }
  // Gone once let go (Windows may keep a name marked for deletion until its last handle closes).
  EXPECT_EQ(test::namesIn(dir_), std::set<std::string>{"kept"});
  EXPECT_EQ(readAll(dir_ / "kept" / "file"), "kept");
}

}  // namespace
}  // namespace sk::updater::internal
