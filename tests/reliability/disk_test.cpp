// Updates on a read-only installation root, on a disk too small for the update and on a disk
// that fills up during it, with a small tmpfs that the test mounts itself (natively, as root):
// a clear error, and the installed version untouched.
#include "tests/reliability/fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <tuple>

#include "release/updater/transaction/forecast.h"

namespace sk::test {
namespace {

class DiskTest : public ReliabilityTest {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    mountPoint_ = base_ / "mnt";
    fs::create_directories(mountPoint_);
    root_ = mountPoint_ / "root";
    config_.Root = platform::fromPath(root_);
  }
  void TearDown() override {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    ReliabilityTest::TearDown();
  }
  // (Re)mounts a tmpfs of `bytes` at the mount point; `readOnly` remounts it read-only.
  bool mount(std::size_t bytes, bool readOnly = false) {
    const std::string data = "size=" + std::to_string(bytes) + ",mode=0755";
    unsigned long flags = mounted_ ? MS_REMOUNT : 0;
    if (readOnly) flags |= MS_RDONLY;
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", flags, data.c_str()) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }
  // Bytes in use on the mounted file system.
  std::uint64_t used() const {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(mountPoint_.c_str(), &st), 0);
    return (st.f_blocks - st.f_bfree) * st.f_frsize;
  }
  std::uint64_t available() const {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(mountPoint_.c_str(), &st), 0);
    return st.f_bavail * st.f_frsize;
  }
  // What the forecast asks for the update to `r`.
  std::uint64_t neededFor(const Release& r) const {
    return updater::internal::spaceNeeded(updater::Layout(root_), r.manifest, r.envelope.size(),
                                          updater::internal::listDirectory(root_ / "cache"));
  }
  // Takes all but `left` bytes of what is free with a file beside the root. The update may be
  // writing at the same time (several chunks are in flight), so space can shrink between the
  // reading and the taking: then take again from what is free now.
  void fillLeaving(std::uint64_t left) {
    const int fd = ::open((mountPoint_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int result = ENOSPC;
    for (int attempt = 0; attempt < 20 && result == ENOSPC; ++attempt) {
      const std::uint64_t free = available();
      if (free <= left) {
        result = 0;
        break;
      }
      struct stat st {};
      ::fstat(fd, &st);
      const auto take = static_cast<off_t>((free - left) / 4096 * 4096);
      result = ::posix_fallocate(fd, st.st_size, take);
    }
    EXPECT_EQ(result, 0) << std::strerror(result);
    ::close(fd);
  }
  // The installed version can still be started: its state reads and every file is intact.
  void expectAIntact(const std::string& when) {
    EXPECT_EQ(readAll(root_ / "current.json"), committedA_) << when;
    auto s = updater::Status(config_);
    ASSERT_TRUE(s.has_value()) << when << ": " << s.error().message();
    EXPECT_EQ(*s, stateA_) << when;
    EXPECT_TRUE(fs::exists(platform::toPath(s->Executable))) << when;
    EXPECT_TRUE(updater::verifyInstalled(config_, *s, a_.manifest).has_value()) << when;
  }

  fs::path mountPoint_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(DiskTest, ReadOnlyRoot) {
  if (!mount(16 << 20)) GTEST_SKIP() << "cannot mount a tmpfs: " << error_;
  installA(gameRelease("1.0.0", 1, 100));
  publish(gameRelease("1.1.0", 2, 200));
  ASSERT_TRUE(mount(16 << 20, true));

  for (const bool repair : {false, true}) {
    auto s = repair ? updater::Repair(Context(), config_, nullptr)
                    : updater::Update(Context(), config_, nullptr);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().is(std::errc::read_only_file_system)) << s.error().message();
    EXPECT_NE(s.error().message().find("Read-only file system"), std::string::npos)
        << s.error().message();
    expectAIntact(repair ? "repair" : "update");
  }
  auto back = updater::Rollback(config_);
  ASSERT_FALSE(back.has_value());
  EXPECT_TRUE(back.error().is(std::errc::read_only_file_system)) << back.error().message();
  expectAIntact("rollback");
}

// An update that cannot fit is refused before any chunk is asked for, with nothing written;
// with exactly the forecast free, it completes without meeting a full disk.
TEST_F(DiskTest, ForecastRefusesAnUpdateThatCannotFit) {
  if (!mount(8 << 20)) GTEST_SKIP() << "cannot mount a tmpfs: " << error_;
  installA(gameRelease("1.0.0", 1, 100));
  const auto b = gameRelease("1.1.0", 2, 200, 64 * 1024, 4);
  publish(b);
  const std::uint64_t needed = neededFor(b);
  const std::uint64_t inUse = used();
  ASSERT_TRUE(mount(inUse + needed - 4096));  // one page short
  const std::uint64_t free = available();
  ASSERT_LT(free, needed);

  // Every entry under the root with its kind, size and modification time.
  const auto tree = [&] {
    std::map<std::string, std::tuple<int, std::uintmax_t, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      out[platform::fromPath(e.path())] = {static_cast<int>(e.symlink_status().type()),
                                           e.is_regular_file() ? e.file_size() : 0,
                                           e.last_write_time()};
    }
    return out;
  };
  const auto before = tree();
  server_->resetCounters();
  auto s = updater::Update(Context(), config_, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(std::errc::no_space_on_device)) << s.error().message();
  std::smatch m;
  const std::string text = s.error().message();
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(not enough space: (\d+) MB needed, (\d+) MB free)")))
      << text;
  EXPECT_EQ(std::stoull(m[1]), (needed + (1 << 20) - 1) >> 20) << text;
  EXPECT_EQ(std::stoull(m[2]), free >> 20) << text;
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target, "/stable/latest.json");
  EXPECT_EQ(tree(), before);
  expectAIntact("refused");

  ASSERT_TRUE(mount(inUse + needed));
  auto done = updater::Update(Context(), config_, nullptr);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_TRUE(updater::verifyInstalled(config_, *done, b.manifest).has_value());
}

// The forecast passes, and then the disk fills (another program takes the space) at a
// different step of the update in each run: while a chunk is downloaded, while a game file is
// written, while the envelope or the state is stored. Every run either completes or fails with
// the system's disk-full error, and a failed one leaves A untouched.
TEST_F(DiskTest, FullDiskAtEveryStep) {
  const auto a = gameRelease("1.0.0", 1, 100);
  const auto b = gameRelease("1.1.0", 2, 200, 64 * 1024, 4);  // about 1 MiB of game files
  publish(b);
  int failed = 0, completed = 0;
  std::set<std::string> failingSteps;
  for (std::size_t extra = 0; extra <= (3200u << 10); extra += 100u << 10) {
    if (mounted_) {
      ASSERT_EQ(::umount2(mountPoint_.c_str(), MNT_DETACH), 0);
      mounted_ = false;
    }
    // First room for A alone; then room for the update, which the first chunk request takes
    // away again but for `extra` bytes.
    if (!mount(4 << 20)) GTEST_SKIP() << "cannot mount a tmpfs: " << error_;
    publish(a);
    installA(a);
    if (HasFatalFailure()) return;
    publish(b);
    ASSERT_TRUE(mount(used() + neededFor(b)));
    std::atomic<bool> filled{false};
    server_->setHook([&](const HttpRequestRecord& req, Reply&) {
      if (req.Target.starts_with("/chunks/") && !filled.exchange(true)) fillLeaving(extra);
    });
    const std::string when = "room for " + std::to_string(extra >> 10) + " KiB more";

    auto s = updater::Update(Context(), config_, nullptr);
    server_->setHook(nullptr);
    EXPECT_TRUE(filled) << when;
    if (s) {
      ++completed;
      EXPECT_TRUE(updater::verifyInstalled(config_, *s, b.manifest).has_value()) << when;
      continue;
    }
    ++failed;
    EXPECT_TRUE(s.error().is(std::errc::no_space_on_device)) << when << ": " << s.error().message();
    const std::string& text = s.error().message();
    failingSteps.insert(text.find("/cache/") != std::string::npos      ? "chunk download"
                        : text.find("/versions/") != std::string::npos ? "game file"
                        : text.find("/manifests/") != std::string::npos ? "envelope"
                                                                        : "state or other");
    expectAIntact(when);
    EXPECT_EQ(namesIn(root_ / "versions"), std::set<std::string>{stateA_.Directory}) << when;
    // With room again, the update completes from what the cache already holds.
    fs::remove(mountPoint_ / "filler");
    ASSERT_TRUE(mount(64 << 20));
    finishUpdate(b, when);
  }
  EXPECT_GT(failed, 3);
  EXPECT_GT(completed, 0);
  // Downloads and game files at least.
  EXPECT_GE(failingSteps.size(), 2u) << ::testing::PrintToString(failingSteps);
}

}  // namespace
}  // namespace sk::test
#endif
