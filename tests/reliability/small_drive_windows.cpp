// Updates on a small drive that fills up at one chosen step: while the staging directory is
// made, while a chunk is written to the cache, while a game file is written and while the
// state is stored. Each fails with the system's own disk-full text, and the installed version
// stays as it was. The drive is a small file system that tests/reliability/small_drive.sh
// mounts and maps to a drive letter, named by SK_SMALL_DRIVE ("S:"); without it the tests skip.
#include <windows.h>

#include <atomic>
#include <functional>

#include "release/updater/platform/system_error.h"
#include "tests/reliability/fixture.h"

namespace sk::test {
namespace {

class SmallDrive : public ReliabilityTest {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    const std::string drive = platform::getEnv("SK_SMALL_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "no small drive (tests/reliability/small_drive.sh maps one)";
    drive_ = platform::toPath(drive + "\\");
    root_ = drive_ / "root";
    fill_ = drive_ / "fill";
    fs::remove_all(root_);
    fs::remove_all(fill_);
    fs::create_directories(fill_);
    config_.Root = platform::fromPath(root_);
  }
  void TearDown() override {
    if (!drive_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
      fs::remove_all(fill_, ec);
    }
    ReliabilityTest::TearDown();
  }

  std::uint64_t available() const {
    ULARGE_INTEGER free{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(drive_.c_str(), &free, nullptr, nullptr));
    return free.QuadPart;
  }
  // Creates empty files until the drive has no file entry left; the error that ended it.
  DWORD takeAllEntries() {
    for (;;) {
      const fs::path p = fill_ / ("e" + std::to_string(entries_));
      const HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return GetLastError();
      CloseHandle(h);
      ++entries_;
    }
  }
  // Gives back `n` of the entries takeAllEntries took.
  void freeEntries(int n) {
    for (int i = 0; i < n && entries_ > 0; ++i) {
      --entries_;
      EXPECT_TRUE(DeleteFileW((fill_ / ("e" + std::to_string(entries_))).c_str()));
    }
  }
  // Takes all but `left` bytes of what is free with one file; the error if it failed early.
  DWORD takeSpaceLeaving(std::uint64_t left) {
    const std::uint64_t free = available();
    if (free <= left) return 0;
    std::uint64_t take = free - left;
    const HANDLE h = CreateFileW((fill_ / "bytes").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    const std::string block(1 << 20, 'f');
    DWORD error = 0;
    while (take > 0 && error == 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(take, block.size()));
      DWORD wrote = 0;
      if (!WriteFile(h, block.data(), want, &wrote, nullptr)) error = GetLastError();
      take -= wrote;
    }
    CloseHandle(h);
    return error;
  }
  void giveBack() {
    std::error_code ec;
    fs::remove_all(fill_, ec);
    fs::create_directories(fill_);
    entries_ = 0;
  }
  // Puts every chunk of `b` in the cache but `missing` (if any), which is fetched.
  void cacheAllBut(const Release& b, const std::string& missing) {
    for (const auto& [digest, bytes] : b.chunks) {
      const fs::path entry = root_ / "cache" / digest;
      fs::path part = entry;
      part += ".part";
      fs::remove(part);
      if (digest == missing) {
        fs::remove(entry);
      } else {
        writeAll(entry, bytes);
      }
    }
  }
  void expectAIntact(const std::string& when) {
    EXPECT_EQ(readAll(root_ / "current.json"), committedA_) << when;
    auto s = updater::Status(config_);
    ASSERT_TRUE(s.has_value()) << when << ": " << s.error().message();
    EXPECT_EQ(*s, stateA_) << when;
    EXPECT_TRUE(updater::verifyInstalled(config_, *s, a_.manifest).has_value()) << when;
    EXPECT_EQ(namesIn(root_ / "versions"), std::set<std::string>{stateA_.Directory}) << when;
  }

  fs::path drive_, fill_;
  int entries_ = 0;
};

TEST_F(SmallDrive, FullDiskReadsAsTheSystemSaysIt) {
  const auto a = gameRelease("1.0.0", 1, 100);
  const auto b = gameRelease("1.1.0", 2, 200);
  installA(a);
  if (HasFatalFailure()) return;
  publish(b);
  const std::string diskFull = platform::windowsMessage(ERROR_DISK_FULL);
  const std::string handleDiskFull = platform::windowsMessage(ERROR_HANDLE_DISK_FULL);
  std::cout << "[   INFO   ] ERROR_DISK_FULL reads \"" << diskFull
            << "\", ERROR_HANDLE_DISK_FULL reads \"" << handleDiskFull << "\"\n";

  const auto& exe = b.manifest.Files.at(0);  // Skerriwind.exe: its one chunk comes first
  ASSERT_EQ(exe.Path, "Skerriwind.exe");
  ASSERT_EQ(exe.Chunks.size(), 1u);
  const auto pages = [](std::int64_t bytes) { return (static_cast<std::uint64_t>(bytes) + 4095) / 4096 * 4096; };

  // The installation fetches at most the game program's one chunk, so that the steps of the
  // update happen in a known order: the game files are written in manifest order, the game
  // program first, and the first failure in manifest order is the one reported.
  const std::string exeChunk = exe.Chunks[0].SHA256;
  struct Step {
    const char* name;
    std::string missing;        // the chunk not in the cache, fetched during the update
    std::string requestPrefix;  // the request during which the disk fills
    std::function<DWORD()> fill;
    std::string where;  // a part of the failing path
  } steps[] = {
      {"directory creation", exeChunk, "/stable/latest.json", [&] { return takeAllEntries(); },
       "\\versions\\release-"},
      // One page: the partial file opens, its content does not fit.
      {"cache write", exeChunk, "/chunks/", [&] { return takeSpaceLeaving(4096); }, "\\cache\\"},
      // Room for the compressed chunk, not for the game file it becomes.
      {"game file write", exeChunk, "/chunks/",
       [&] { return takeSpaceLeaving(pages(exe.Chunks[0].CompressedSize)); },
       "\\versions\\release-"},
      // Entries for the staging directory, its two folders, the three game files and the
      // stored envelope; none for the state.
      {"state write", "", "/stable/latest.json",
       [&] {
         const DWORD e = takeAllEntries();
         freeEntries(7);
         return e;
       },
       "\\root\\.write-"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    cacheAllBut(b, step.missing);
    std::atomic<bool> filled{false};
    DWORD fillError = 0;
    server_->setHook([&](const HttpRequestRecord& req, Reply&) {
      if (!req.Target.starts_with(step.requestPrefix)) return;
      if (!filled.exchange(true)) fillError = step.fill();
    });
    auto s = updater::Update(Context(), config_, nullptr);
    server_->setHook(nullptr);
    ASSERT_TRUE(filled);
    EXPECT_TRUE(fillError == ERROR_DISK_FULL || fillError == ERROR_HANDLE_DISK_FULL || fillError == 0)
        << "filling the drive ended with " << fillError << ": " << platform::windowsMessage(fillError);
    ASSERT_FALSE(s.has_value()) << "the update completed";
    const std::string& text = s.error().message();
    const bool full112 = s.error().has(std::error_code(ERROR_DISK_FULL, std::system_category()));
    const bool full39 = s.error().has(std::error_code(ERROR_HANDLE_DISK_FULL, std::system_category()));
    EXPECT_TRUE(full112 || full39) << text;
    EXPECT_NE(text.find(full39 ? handleDiskFull : diskFull), std::string::npos) << text;
    EXPECT_NE(text.find(step.where), std::string::npos) << text;
    // Windows words both codes "There is not enough space on the disk."; the window's wording
    // rule looks for that text.
    if (diskFull.find("not enough space") != std::string::npos) {
      EXPECT_NE(text.find("not enough space"), std::string::npos) << text;
    }
    std::cout << "[   INFO   ] " << step.name << ": " << text << "\n";
    expectAIntact(step.name);
    giveBack();
  }

  // With room again the update completes.
  auto done = updater::Update(Context(), config_, nullptr);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_TRUE(updater::verifyInstalled(config_, *done, b.manifest).has_value());
}

}  // namespace
}  // namespace sk::test
