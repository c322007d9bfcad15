// The launcher window as a person meets it: the real SkerriwindLauncher.exe in its own process,
// against the loopback release server, read and driven through its controls.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "launcher/ui_windows/controls.h"
#include "release/updater/config.h"
#include "release/updater/platform/platform.h"
#include "release/updater/state.h"
#include "tests/support/process.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tests/window/probe_windows.h"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using namespace std::chrono_literals;
using launcher::idBeta;
using launcher::idCheck;
using launcher::idCode;
using launcher::idDetail;
using launcher::idEyebrow;
using launcher::idHeadline;
using launcher::idPrimary;
using launcher::idProgress;
using launcher::idRepair;
using launcher::idRollback;
using launcher::idSecondary;
using launcher::idStable;
using launcher::idWordmark;
using test::click;
using test::control;
using test::launcherProcess;
using test::textOf;
using test::waitUntil;

const std::string& exePath() {
  static const std::string path = test::hostPath(SK_LAUNCHER_EXE);
  return path;
}

// The stand-in game as the release's executable, and some data in many small chunks so that a
// download lasts long enough to be seen and interrupted.
test::Release gameRelease(const std::string& version, std::int64_t sequence, unsigned seed,
                          std::size_t dataBytes = 2 << 20) {
  static const std::string game = test::readAll(platform::toPath(test::hostPath(SK_TESTGAME_EXE)));
  test::ReleaseOptions o;
  o.version = version;
  o.sequence = sequence;
  o.chunkSize = 128 << 10;
  o.level = 1;
  return test::makeRelease({{"Skerriwind.exe", game}, {"data/world.bin", randomBytes(dataBytes, seed)}},
                           o);
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::Server();
    test::wineUnmanaged(true);
  }
  static void TearDownTestSuite() {
    test::wineUnmanaged(false);
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    base_ = test::scratchDir("sk window");
    store_ = base_ / "store";
    root_ = base_ / "root";
    fs::create_directories(store_);
    server_->setStore(store_);
    server_->setHook(nullptr);
    server_->resetCounters();
  }
  void TearDown() override {
    server_->setHook(nullptr);
    test::removeScratch(base_);
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"-install-dir", platform::fromPath(root_), "-allow-loopback-test",
                                  "-server", server_->url(), "-public-key",
                                  test::testKeys().publicHex()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  void publish(const test::Release& r) { ASSERT_TRUE(test::writeStore(store_, r)); }
  // Installs through the command line (quicker than through the window).
  void installByCommand(const std::string& action = "install") {
    auto r = test::runProgram(exePath(), args({"-action", action}));
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  }
  // Every chunk request takes this long: a download that can be watched and interrupted.
  void slowChunks(std::chrono::milliseconds each) {
    server_->setHook([each](const test::HttpRequestRecord& req, test::Reply&) {
      if (req.Target.starts_with("/chunks/")) std::this_thread::sleep_for(each);
    });
  }
  // The window of `app` once it shows release 1.0.0 and an install started there with Install
  // has asked for a few chunks; null (and a failure) when it does not get so far.
  HWND installStarted(launcherProcess& app) {
    HWND w = app.window();
    if (!w) return nullptr;
    expectShows(w, idHeadline, "Skerriwind 1.0.0");
    click(w, idPrimary);
    const bool asked = waitUntil([&] { return server_->requestCount("/chunks/") >= 4; });
    EXPECT_TRUE(asked) << "chunks asked for";
    return asked ? w : nullptr;
  }
  updater::State installed() {
    updater::Config c;
    c.Root = platform::fromPath(root_);
    auto s = updater::Status(c);
    return s ? *s : updater::State{};
  }

  // A button that just changed what it does ignores a press for half a second: a click that
  // follows such a change waits as long, as a person's would.
  static void settle() { std::this_thread::sleep_for(600ms); }
  static bool shows(HWND w, int id, const std::string& text) { return textOf(w, id) == text; }
  static void expectShows(HWND w, int id, const std::string& text,
                          std::chrono::milliseconds limit = 30s) {
    EXPECT_TRUE(waitUntil([&] { return shows(w, id, text); }, limit))
        << "control " << id << " shows \"" << textOf(w, id) << "\", want \"" << text << "\"";
  }

  static test::Server* server_;
  fs::path base_, store_, root_;
};

test::Server* Window::server_ = nullptr;

TEST_F(Window, FreshRootInstallsWithProgressAndOneOperationPerDoubleClick) {
  publish(gameRelease("1.0.0", 1, 1));
  slowChunks(40ms);
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Not installed");
  // The automatic check finds the release.
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  auto primary = control(w, idPrimary);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->text, "Install Skerriwind");
  EXPECT_TRUE(primary->visible && primary->enabled);
  EXPECT_EQ(textOf(w, idCode), platform::fromPath(root_)) << "the installation path is shown";
  EXPECT_FALSE(control(w, idCheck)->visible);
  EXPECT_EQ(control(w, idStable)->text, "Stable channel, selected");
  const auto latestBefore = server_->requestCount("/stable/latest.json");

  // A double click: the second press arrives as a double-click notification, which starts
  // nothing (and does not hit the Cancel button that the first click brought).
  test::doubleClick(w, idPrimary);
  EXPECT_TRUE(waitUntil([&] { return textOf(w, idProgress).starts_with("Downloading "); }))
      << textOf(w, idProgress);
  EXPECT_NE(textOf(w, idProgress).find(" MB left to download"), std::string::npos);
  EXPECT_EQ(textOf(w, idEyebrow), "Installing");
  EXPECT_EQ(control(w, idPrimary)->text, "Cancel and keep verified downloads");
  EXPECT_FALSE(control(w, idStable)->enabled) << "channels are locked while busy";
  expectShows(w, idEyebrow, "Installed");
  EXPECT_EQ(server_->requestCount("/stable/latest.json"), latestBefore + 1);
  EXPECT_EQ(control(w, idPrimary)->text, "Play");
  EXPECT_FALSE(control(w, idProgress)->visible);
  EXPECT_EQ(installed().Version, "1.0.0");
}

TEST_F(Window, UpdateAvailableThenUpdatedWithoutANewCheck) {
  publish(gameRelease("1.0.0", 1, 1));
  installByCommand();
  publish(gameRelease("1.1.0", 2, 2));
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Update available");
  EXPECT_EQ(control(w, idPrimary)->text, "Update to 1.1.0");
  EXPECT_EQ(control(w, idSecondary)->text, "Play 1.0.0");
  const auto latestBefore = server_->requestCount("/stable/latest.json");
  settle();
  click(w, idPrimary);
  expectShows(w, idEyebrow, "Updated");
  EXPECT_EQ(textOf(w, idDetail), "Stable channel \u00b7 up to date");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->requestCount("/stable/latest.json"), latestBefore + 1)
      << "only the update's own discovery";
  EXPECT_EQ(installed().Version, "1.1.0");
}

TEST_F(Window, EscCancelsASlowDownloadAndResumeFetchesOnlyWhatIsMissing) {
  const auto release = gameRelease("1.0.0", 1, 3);
  publish(release);
  slowChunks(120ms);
  launcherProcess app(exePath(), args());
  HWND w = installStarted(app);
  ASSERT_TRUE(w);
  test::press(w, VK_ESCAPE);
  expectShows(w, idEyebrow, "Paused");
  EXPECT_EQ(control(w, idPrimary)->text, "Resume install");
  test::press(w, VK_ESCAPE);  // nothing runs: nothing happens, the window stays
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(control(w, idPrimary)->text, "Resume install");
  const std::size_t chunks = release.chunks.size();
  ASSERT_LT(server_->requestCount("/chunks/"), chunks) << "cancelled before the end";
  // "Paused" shows once the cancelled run has returned, so what it left is final. The chunks
  // it finished are in the cache. Several requests run at once, so a chunk may also have
  // arrived whole just as the cancel came: it waits as a complete partial file, which the
  // resume only verifies. Other partial files resume with a range request.
  std::size_t kept = 0, complete = 0;
  for (const auto& [digest, bytes] : release.chunks) {
    if (fs::is_regular_file(root_ / "cache" / digest)) {
      ++kept;
    } else if (test::readAll(root_ / "cache" / (digest + ".part")) == bytes) {
      ++complete;
    }
  }
  EXPECT_GE(kept + complete, 1u);

  server_->resetCounters();
  slowChunks(5ms);
  settle();
  click(w, idPrimary);
  expectShows(w, idEyebrow, "Installed");
  // Only what the cache lacks is asked for, each chunk once.
  EXPECT_EQ(server_->requestCount("/chunks/"), chunks - kept - complete)
      << kept << " cached, " << complete << " complete partial files";
  EXPECT_TRUE(IsWindow(w));
}

// A mouse click on Cancel, made through the system's input with the pointer resting on the
// button, acts as Esc does: the button is disabled and the amount stands still from then on,
// and the download pauses.
TEST_F(Window, AClickOnCancelIsAcknowledgedAndPausesTheDownload) {
  const auto release = gameRelease("1.0.0", 1, 3);
  publish(release);
  slowChunks(600ms);  // slow enough to outlast the moment a new Cancel ignores clicks
  launcherProcess app(exePath(), args());
  HWND w = installStarted(app);
  ASSERT_TRUE(w);
  ASSERT_EQ(control(w, idPrimary)->text, "Cancel and keep verified downloads");
  HWND cancel = GetDlgItem(w, idPrimary);
  settle();  // Install just became Cancel: a click meant for Cancel comes after that moment
  test::mouseClick(w, idPrimary);
  // Watched closely until "Paused": once the button shows disabled, every amount read while
  // the eyebrow does not yet say "Paused" (read after the amount) is the one shown then.
  std::optional<std::string> frozen;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 10s) {
    const bool acknowledged = !IsWindowEnabled(cancel);
    const std::string amount = textOf(w, idProgress);
    if (textOf(w, idEyebrow) == "Paused") break;
    if (acknowledged && !frozen) frozen = amount;
    if (frozen) {
      ASSERT_EQ(amount, *frozen) << "the amount stands still once the click is acknowledged";
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(textOf(w, idEyebrow), "Paused");
  EXPECT_EQ(control(w, idPrimary)->text, "Resume install");
  EXPECT_LT(server_->requestCount("/chunks/"), release.chunks.size()) << "cancelled before the end";
}

// "Downloading 12.3 MB left to download" -> 12.3.
double megabytesLeft(const std::string& progress) {
  const std::string prefix = "Downloading ";
  if (!progress.starts_with(prefix)) return -1;
  return std::atof(progress.c_str() + prefix.size());
}

// The bar measures getting the release onto this PC: what the cache already holds is done from
// the start, and a resumed download starts where the cancelled one stopped, not from 0.
TEST_F(Window, ProgressStartsAtWhatThisPCHoldsAndAResumeContinuesWhereItStopped) {
  const auto release = gameRelease("1.0.0", 1, 5, 3 << 20);
  publish(release);
  // Half of the chunks are in the cache already, as another release would have left them.
  fs::create_directories(root_ / "cache");
  std::int64_t held = 0;
  std::size_t n = 0;
  for (const auto& [digest, bytes] : release.chunks) {
    if (n++ % 2 != 0) continue;
    fs::copy_file(store_ / "chunks" / digest, root_ / "cache" / digest);
    held += std::ssize(bytes);
  }
  const std::int64_t total = release.totalCompressed();
  slowChunks(150ms);
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  click(w, idPrimary);
  std::string first;
  ASSERT_TRUE(waitUntil([&] {
    first = textOf(w, idProgress);
    return first.starts_with("Downloading ");
  }));
  EXPECT_NE(first.find(" MB left to download"), std::string::npos) << first;
  EXPECT_LE(megabytesLeft(first), (total - held) / 1e6 + 0.05) << first;
  // The bar already covers the cached share: its row is lit up to there.
  const RECT bar = test::clientRect(w, idProgress);
  const int track0 = bar.left + 8, trackW = (bar.right - bar.left) - 16, row = bar.top + 28;
  const int reached = track0 + static_cast<int>(trackW * static_cast<double>(held) / total) - 3;
  EXPECT_TRUE(waitUntil([&] { return test::capture(w).at(reached, row) == 0x5ff3ffu; }, 5s))
      << "the bar is lit up to the cached share";

  // Cancelled partway, then resumed: the resumed bar starts no lower than where it stopped.
  std::string before;
  ASSERT_TRUE(waitUntil([&] {
    before = textOf(w, idProgress);
    return megabytesLeft(before) >= 0 && megabytesLeft(before) < megabytesLeft(first);
  }));
  test::press(w, VK_ESCAPE);
  expectShows(w, idEyebrow, "Paused");
  settle();
  click(w, idPrimary);
  std::string resumed;
  ASSERT_TRUE(waitUntil([&] {
    resumed = textOf(w, idProgress);
    return resumed.starts_with("Downloading ");
  }));
  EXPECT_LE(megabytesLeft(resumed), megabytesLeft(before)) << resumed << " after " << before;
  expectShows(w, idEyebrow, "Installed");
  EXPECT_EQ(installed().Version, "1.0.0");
}

TEST_F(Window, RollBackThenTheAutomaticCheckOffersTheUpdate) {
  publish(gameRelease("1.0.0", 1, 1));
  installByCommand();
  publish(gameRelease("1.1.0", 2, 2));
  installByCommand("update");
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  auto rollback = control(w, idRollback);
  ASSERT_TRUE(rollback && rollback->visible && rollback->enabled);
  EXPECT_EQ(rollback->text, "Switch back to 1.0.0");
  // The check that follows the rollback is held until "Rolled back" has been seen.
  std::atomic<bool> hold{true};
  server_->setHook([&hold](const test::HttpRequestRecord& req, test::Reply&) {
    if (!req.Target.starts_with("/stable/latest.json")) return;
    for (int i = 0; i < 500 && hold; ++i) std::this_thread::sleep_for(10ms);
  });
  click(w, idRollback);
  expectShows(w, idEyebrow, "Rolled back");
  hold = false;
  expectShows(w, idEyebrow, "Update available");
  EXPECT_EQ(installed().Version, "1.0.0");
}

TEST_F(Window, BetaWithoutAReleaseAndALateStableResultIsDropped) {
  publish(gameRelease("1.0.0", 1, 1));
  std::atomic<bool> hold{true};
  std::atomic<int> stableAnswered{0};
  server_->setHook([&](const test::HttpRequestRecord& req, test::Reply&) {
    if (!req.Target.starts_with("/stable/latest.json")) return;
    for (int i = 0; i < 1000 && hold; ++i) std::this_thread::sleep_for(10ms);
    ++stableAnswered;
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitUntil([&] { return server_->requestCount("/stable/latest.json") == 1; }));
  click(w, idBeta);
  expectShows(w, idHeadline, "No Beta release yet");
  EXPECT_EQ(control(w, idBeta)->text, "Beta channel, selected");
  EXPECT_FALSE(control(w, idPrimary)->enabled);
  hold = false;  // the stable answer arrives after the switch
  ASSERT_TRUE(waitUntil([&] { return stableAnswered == 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(textOf(w, idHeadline), "No Beta release yet");
  EXPECT_EQ(textOf(w, idEyebrow), "Not installed");
}

TEST_F(Window, PlayStartsTheGameAndTheWindowClosesItself) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  click(w, idPrimary);
  expectShows(w, idEyebrow, "Starting");
  EXPECT_FALSE(control(w, idPrimary)->enabled);
  // Once the game has started the window says so and closes by itself 1.8 s later.
  expectShows(w, idDetail, "The game is opening. This window closes by itself.");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return app.windowGone(); }, 10s));
  const auto closedAfter = std::chrono::steady_clock::now() - started;
  std::printf("window closed %lld ms after the launch\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(closedAfter).count()));
  // 1.8 s after the launch; the margins absorb this probe's polling on a busy machine.
  EXPECT_GT(closedAfter, 1000ms);
  EXPECT_LT(closedAfter, 3000ms);
  EXPECT_EQ(app.wait(5s), DWORD{0});

  const fs::path game = platform::toPath(installed().Executable);
  const fs::path record = game.parent_path() / "launch-record.txt";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, 10s));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(fs::equivalent(platform::toPath(lines[0].substr(4)), game.parent_path())) << lines[0];
  EXPECT_EQ(lines[1], "arg=--");
  EXPECT_EQ(lines[3], "arg=--skerriwind-version=1.0.0");
  EXPECT_EQ(lines[4], "arg=--skerriwind-channel=stable");
}

TEST_F(Window, ResumeUpdateUpdatesLaunchesAndCloses) {
  publish(gameRelease("1.0.0", 1, 1));
  installByCommand();
  publish(gameRelease("1.1.0", 2, 2));
  slowChunks(60ms);
  launcherProcess app(exePath(), args({"-resume-update"}));
  HWND w = app.window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(waitUntil([&] { return shows(w, idEyebrow, "Updating"); }, 10s))
      << textOf(w, idEyebrow);
  ASSERT_TRUE(waitUntil([&] { return app.windowGone(); }, 30s));
  EXPECT_EQ(app.wait(5s), DWORD{0});
  EXPECT_EQ(installed().Version, "1.1.0");
  const fs::path record = platform::toPath(installed().Executable).parent_path() / "launch-record.txt";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, 10s));
  EXPECT_NE(test::readAll(record).find("arg=--skerriwind-version=1.1.0"), std::string::npos);
}

TEST_F(Window, AFailingResumeUpdateShowsTheFailureAndLaunchesNothing) {
  publish(gameRelease("1.0.0", 1, 1));
  installByCommand();
  server_->setHook([](const test::HttpRequestRecord& req, test::Reply& reply) {
    // A status the updater does not ask again for (a 500 would be retried for seconds).
    if (req.Target.starts_with("/stable/latest.json")) reply.Status = 501;
  });
  launcherProcess app(exePath(), args({"-resume-update"}));
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Update failed");
  // No check ran, so the primary command is Play (not the failed update) and stays usable.
  EXPECT_EQ(control(w, idPrimary)->text, "Play");
  EXPECT_TRUE(control(w, idPrimary)->enabled);
  EXPECT_NE(textOf(w, idCode).find("501"), std::string::npos) << textOf(w, idCode);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_FALSE(fs::exists(platform::toPath(installed().Executable).parent_path() /
                          "launch-record.txt"));
}

TEST_F(Window, ClosingDuringAnUpdateCancelsItAndTheNextUpdateResumes) {
  publish(gameRelease("1.0.0", 1, 1));
  installByCommand();
  const std::string before = test::readAll(root_ / "current.json");
  const auto first = gameRelease("1.0.0", 1, 1);
  const auto next = gameRelease("1.1.0", 2, 2);
  publish(next);
  std::size_t newChunks = 0;
  for (const auto& [digest, bytes] : next.chunks) newChunks += first.chunks.count(digest) == 0;
  server_->resetCounters();
  // A stalled chunk after a few good ones: the worker is busy in a transfer when the window goes.
  constexpr int kComplete = 3;
  std::atomic<int> served{0};
  server_->setHook([&](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (req.Target.starts_with("/chunks/") && ++served > kComplete) reply.StallAfter = 10;
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Update available");
  settle();
  click(w, idPrimary);
  ASSERT_TRUE(waitUntil([&] { return served > kComplete; }));
  // Requests run several at a time: wait until the complete ones have been verified and kept
  // (or wait whole as partial files), so that what the next run fetches is known exactly.
  const auto arrived = [&] {
    std::size_t n = 0;
    for (const auto& [digest, bytes] : next.chunks) {
      if (first.chunks.count(digest)) continue;
      n += fs::is_regular_file(root_ / "cache" / digest) ||
           test::readAll(root_ / "cache" / (digest + ".part")) == bytes;
    }
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return arrived() >= kComplete; }));
  const auto closing = std::chrono::steady_clock::now();
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait(10s), DWORD{0});
  const auto exitAfter = std::chrono::steady_clock::now() - closing;
  std::printf("process ended %lld ms after WM_CLOSE during a stalled download\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(exitAfter).count()));
  EXPECT_LT(exitAfter, 2000ms);
  EXPECT_EQ(test::readAll(root_ / "current.json"), before) << "the installed state is intact";
  EXPECT_EQ(arrived(), static_cast<std::size_t>(kComplete)) << "the stalled ones never completed";

  server_->setHook(nullptr);
  server_->resetCounters();
  installByCommand("update");
  EXPECT_EQ(installed().Version, "1.1.0");
  EXPECT_EQ(server_->requestCount("/chunks/"), newChunks - kComplete)
      << "verified chunks are not fetched again";
}

// Chunks answered 503 past the retries read as a busy server, not as a damaged release; the
// code line says what happened in words a player can search for.
TEST_F(Window, ABusyServerIsNotADamagedRelease) {
  publish(gameRelease("1.0.0", 1, 1));
  server_->setHook([](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (!req.Target.starts_with("/chunks/")) return;
    reply = test::Reply{};
    reply.Status = 503;
    reply.setHeader("Retry-After", "0");
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  click(w, idPrimary);
  expectShows(w, idEyebrow, "Install failed", 60s);
  EXPECT_EQ(textOf(w, idHeadline), "The release server is busy");
  EXPECT_EQ(textOf(w, idDetail), "Verified downloads are kept. Try again in a few minutes.");
  EXPECT_NE(textOf(w, idCode).find("HTTP 503 Service Unavailable"), std::string::npos)
      << textOf(w, idCode);
  EXPECT_EQ(textOf(w, idCode).find("verification"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "current.json"));
}

// Waits say what they wait for: chunks answered 503 with Retry-After show the busy server and
// the time to the next attempt while Cancel stays; once the server answers the install ends.
// A manual check against a server that refuses connections gives up after its second attempt.
TEST_F(Window, RetriesSayWhatTheyWaitFor) {
  publish(gameRelease("1.0.0", 1, 1));
  std::atomic<bool> busy{true};
  server_->setHook([&busy](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (!busy || !req.Target.starts_with("/chunks/")) return;
    reply = test::Reply{};
    reply.Status = 503;
    reply.setHeader("Retry-After", "3");
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  click(w, idPrimary);
  expectShows(w, idProgress, "The release server is busy \u2014 trying again in 3 s", 10s);
  EXPECT_EQ(textOf(w, idEyebrow), "Installing");
  EXPECT_TRUE(control(w, idPrimary)->enabled);
  EXPECT_EQ(control(w, idPrimary)->text, "Cancel and keep verified downloads");
  busy = false;
  EXPECT_TRUE(waitUntil([&] { return textOf(w, idProgress).starts_with("Downloading"); }, 10s))
      << textOf(w, idProgress);
  expectShows(w, idEyebrow, "Installed");
  EXPECT_EQ(installed().Version, "1.0.0");
}

TEST_F(Window, AManualCheckGivesUpSoonerOnARefusedConnection) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  // A server of its own, which goes away once the window's first check has succeeded.
  auto own = std::make_unique<test::Server>(store_);
  std::vector<std::string> a = args();
  a[4] = own->url();
  launcherProcess app(exePath(), a);
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  own.reset();
  std::this_thread::sleep_for(600ms);
  const auto clicked = std::chrono::steady_clock::now();
  click(w, idCheck);
  expectShows(w, idDetail, "Stable channel \u00b7 couldn't check for updates", 20s);
  const auto took = std::chrono::steady_clock::now() - clicked;
  std::printf("[   INFO   ] the manual check gave up after %lld ms: %s\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              textOf(w, idCode).c_str());
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(textOf(w, idCode).empty());
  EXPECT_EQ(textOf(w, idCode).find("cancel"), std::string::npos) << "the connection's failure stands";
}

TEST_F(Window, WithoutAValidReleaseServerDownloadsAreUnavailable) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  // The overrides count only in loopback-test mode: without it this build has no server.
  launcherProcess app(exePath(), {"-install-dir", platform::fromPath(root_), "-server",
                                  server_->url(), "-public-key", test::testKeys().publicHex()});
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Downloads unavailable");
  EXPECT_FALSE(textOf(w, idCode).empty());
  auto primary = control(w, idPrimary);
  EXPECT_TRUE(primary->visible);
  EXPECT_FALSE(primary->enabled);
  EXPECT_TRUE(control(w, idBeta)->enabled);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(Window, KeysMoveTheFocusActivateTheFocusedButtonAndEscNeverCloses) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  EXPECT_EQ(test::focusedId(w), idPrimary) << "the first usable button has the focus";
  test::press(w, VK_ESCAPE);
  test::press(w, VK_TAB);
  ASSERT_TRUE(waitUntil([&] { return test::focusedId(w) == idStable; }, 5s))
      << test::focusedId(w);
  test::press(w, VK_TAB);
  ASSERT_TRUE(waitUntil([&] { return test::focusedId(w) == idBeta; }, 5s));
  test::press(w, VK_RETURN);  // the focused Beta button, not the primary Install
  expectShows(w, idHeadline, "No Beta release yet");
  EXPECT_EQ(textOf(w, idEyebrow), "Not installed");
  EXPECT_TRUE(IsWindow(w)) << "Esc never closes the window";
  EXPECT_FALSE(fs::exists(root_ / "current.json"));
}

// ---- focus, one window per installation, the clipboard ----

std::array<RECT, 3> linkRects(HWND w) {
  return {test::clientRect(w, idCheck), test::clientRect(w, idRepair),
          test::clientRect(w, idRollback)};
}
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(Window, TheLinkRowStaysPutWhileACheckRuns) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  publish(gameRelease("1.1.0", 2, 2, 1000));
  installByCommand("update");
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  ASSERT_TRUE(control(w, idRollback)->visible);
  const auto before = linkRects(w);
  // The manual check is held until its rectangles have been read.
  std::atomic<bool> hold{true};
  server_->setHook([&hold](const test::HttpRequestRecord& req, test::Reply&) {
    if (!req.Target.starts_with("/stable/latest.json")) return;
    for (int i = 0; i < 1000 && hold; ++i) std::this_thread::sleep_for(10ms);
  });
  click(w, idCheck);
  expectShows(w, idDetail, "Stable channel \u00b7 checking for updates\u2026");
  EXPECT_FALSE(control(w, idCheck)->enabled);
  const auto during = linkRects(w);
  hold = false;
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  ASSERT_TRUE(waitUntil([&] { return control(w, idCheck)->enabled; }, 10s));
  const auto after = linkRects(w);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(during[i] == before[i]) << "link " << i << " moved while checking";
    EXPECT_TRUE(after[i] == before[i]) << "link " << i << " moved after the check";
  }
}

TEST_F(Window, EnterTwiceOnCheckForUpdatesChecksTwiceAndNeverDownloads) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  publish(gameRelease("1.1.0", 2, 2, 1000));
  server_->resetCounters();
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Update available");
  // Update, Play 1.0.0, then Check for updates.
  test::press(w, VK_TAB);
  test::press(w, VK_TAB);
  ASSERT_TRUE(waitUntil([&] { return test::focusedId(w) == idCheck; }, 5s)) << test::focusedId(w);
  const auto checks = server_->requestCount("/stable/latest.json");
  for (std::size_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    test::press(w, VK_RETURN);
    ASSERT_TRUE(waitUntil([&] { return server_->requestCount("/stable/latest.json") == checks + n; }))
        << server_->requestCount("/stable/latest.json");
    expectShows(w, idEyebrow, "Update available");
    ASSERT_TRUE(waitUntil([&] { return control(w, idCheck)->enabled; }, 10s));
    // The check control had the focus and nothing else took it: it has it again.
    EXPECT_TRUE(waitUntil([&] { return test::focusedId(w) == idCheck; }, 5s))
        << "focus on " << test::focusedId(w);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u) << "no download started";
  EXPECT_EQ(textOf(w, idEyebrow), "Update available");
  EXPECT_EQ(installed().Version, "1.0.0");
}

// Keys and clicks land only where the player aimed: while a check is held by the server the
// offer stays (its button disabled), and the focus of the disabled check control waits on the
// window, so that a second Enter presses nothing; a button that just changed what it does
// (Update turning into Cancel, Cancel into Resume) ignores a press for a moment, keys and
// clicks alike.
TEST_F(Window, KeysAndClicksLandOnlyWhereThePlayerAimed) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  publish(gameRelease("1.1.0", 2, 2));
  server_->resetCounters();
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Update available");
  test::press(w, VK_TAB);
  test::press(w, VK_TAB);
  ASSERT_TRUE(waitUntil([&] { return test::focusedId(w) == idCheck; }, 5s)) << test::focusedId(w);

  // The check, and later the chunks, are held by the server while keys and clicks arrive.
  std::atomic<bool> hold{true}, holdChunks{true};
  std::atomic<int> chunksAsked{0};
  server_->setHook([&](const test::HttpRequestRecord& req, test::Reply&) {
    const bool chunk = req.Target.starts_with("/chunks/");
    if (chunk) ++chunksAsked;
    if (!chunk && !req.Target.starts_with("/stable/latest.json")) return;
    std::atomic<bool>& held = chunk ? holdChunks : hold;
    for (int i = 0; i < 1500 && held; ++i) std::this_thread::sleep_for(10ms);
  });
  const auto checks = server_->requestCount("/stable/latest.json");
  test::press(w, VK_RETURN);
  ASSERT_TRUE(waitUntil([&] { return server_->requestCount("/stable/latest.json") == checks + 1; }));
  EXPECT_EQ(textOf(w, idEyebrow), "Update available") << "the offer stays while checking";
  EXPECT_EQ(control(w, idPrimary)->text, "Update to 1.1.0");
  EXPECT_FALSE(control(w, idPrimary)->enabled) << "but it is not taken until the check ends";
  EXPECT_TRUE(control(w, idSecondary)->enabled);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(test::focusedId(w), -1) << "the focus waits on the window";
  test::press(w, VK_RETURN);
  test::press(w, VK_SPACE);
  click(w, idPrimary);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(chunksAsked, 0) << "no download started";
  EXPECT_TRUE(IsWindow(w)) << "and no game started";
  EXPECT_EQ(textOf(w, idEyebrow), "Update available");
  hold = false;
  ASSERT_TRUE(waitUntil([&] { return control(w, idCheck)->enabled; }, 10s));
  EXPECT_TRUE(waitUntil([&] { return test::focusedId(w) == idCheck; }, 5s))
      << "the focus is back on the check control: " << test::focusedId(w);
  ASSERT_TRUE(waitUntil([&] { return control(w, idPrimary)->enabled; }, 5s));

  // Enter twice on Update: the second comes while the button has just become Cancel.
  for (int i = 0; i < 12 && test::focusedId(w) != idPrimary; ++i) {
    test::press(w, VK_TAB);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(test::focusedId(w), idPrimary);
  std::this_thread::sleep_for(600ms);
  test::press(w, VK_RETURN);
  ASSERT_TRUE(waitUntil([&] { return control(w, idPrimary)->text == "Cancel and keep verified downloads"; }, 10s));
  test::press(w, VK_RETURN);
  std::this_thread::sleep_for(150ms);
  test::press(w, VK_SPACE);
  std::this_thread::sleep_for(150ms);
  click(w, idPrimary);
  // The first chunk request is held (the client asks one before it opens more connections).
  ASSERT_TRUE(waitUntil([&] { return chunksAsked >= 1; }, 10s)) << textOf(w, idEyebrow);
  EXPECT_EQ(textOf(w, idEyebrow), "Updating") << "not cancelled by a press meant for Update";
  EXPECT_TRUE(control(w, idPrimary)->enabled);

  // Once Cancel has stood for a moment, Enter cancels; then Enter twice on Resume resumes.
  std::this_thread::sleep_for(600ms);
  test::press(w, VK_RETURN);
  expectShows(w, idEyebrow, "Paused");
  ASSERT_EQ(control(w, idPrimary)->text, "Resume update");
  ASSERT_TRUE(waitUntil([&] { return test::focusedId(w) == idPrimary; }, 5s)) << test::focusedId(w);
  std::this_thread::sleep_for(600ms);
  test::press(w, VK_RETURN);
  ASSERT_TRUE(waitUntil([&] { return textOf(w, idEyebrow) == "Updating"; }, 10s));
  test::press(w, VK_SPACE);
  click(w, idPrimary);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(textOf(w, idEyebrow), "Updating") << "the resumed update was not cancelled";
  holdChunks = false;
  expectShows(w, idEyebrow, "Updated");
  EXPECT_EQ(installed().Version, "1.1.0");
}

TEST_F(Window, TheFocusSurvivesDeactivationAndMinimising) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  // Play, Check for updates, Repair.
  test::press(w, VK_TAB);
  test::press(w, VK_TAB);
  ASSERT_TRUE(waitUntil([&] { return test::focusedId(w) == idRepair; }, 5s)) << test::focusedId(w);

  // Another window takes the front, then the launcher comes back.
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_POPUP | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(other);
  SetForegroundWindow(other);
  ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == other; }, 5s));
  SetForegroundWindow(w);
  EXPECT_TRUE(waitUntil([&] { return test::focusedId(w) == idRepair; }, 5s))
      << "after activation the focus is on " << test::focusedId(w);
  DestroyWindow(other);

  // Minimised and restored.
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(waitUntil([&] { return IsIconic(w) != FALSE; }, 5s));
  ShowWindow(w, SW_RESTORE);
  SetForegroundWindow(w);
  ASSERT_TRUE(waitUntil([&] { return !IsIconic(w); }, 5s));
  EXPECT_TRUE(waitUntil([&] { return test::focusedId(w) == idRepair; }, 5s))
      << "after restoring the focus is on " << test::focusedId(w);
}

TEST_F(Window, ASecondStartBringsTheOpenWindowForwardAndEnds) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  launcherProcess first(exePath(), args());
  HWND w = first.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 up to date");
  ASSERT_EQ(test::launcherWindows(), 1);
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(waitUntil([&] { return IsIconic(w) != FALSE; }, 5s));

  launcherProcess second(exePath(), args());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(20s), DWORD{0});
  EXPECT_FALSE(IsIconic(w)) << "the open window was restored";
  EXPECT_EQ(GetForegroundWindow(), w) << "and brought to the front";
  EXPECT_EQ(test::launcherWindows(), 1) << "no second window";
  // The same folder spelled another way is the same installation.
  const std::string root = platform::fromPath(root_);
  std::string upper = root + "\\";
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  wchar_t shortName[MAX_PATH];
  const DWORD shortLength = GetShortPathNameW(root_.c_str(), shortName, MAX_PATH);
  ASSERT_GT(shortLength, 0u);
  ASSERT_LT(shortLength, DWORD{MAX_PATH});
  const std::string shortForm = platform::fromPath(fs::path(shortName));
  ASSERT_NE(shortForm, root) << "the scratch folder's name has a short form of its own";
  const struct {
    const char* what;
    std::string root;
  } spellings[] = {
      {"upper case, a trailing separator", upper},
      {"the short 8.3 name", shortForm},
      {"the \\\\?\\ prefix", "\\\\?\\" + root},
      {"the \\\\?\\ prefix and the short name", "\\\\?\\" + shortForm},
  };
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling.what);
    std::vector<std::string> other = args();
    other[1] = spelling.root;
    launcherProcess third(exePath(), other);
    EXPECT_EQ(third.wait(20s), DWORD{0}) << spelling.root;
    EXPECT_EQ(test::launcherWindows(), 1) << spelling.root;
  }

  // Actions from the command line still run beside the open window.
  auto check = test::runProgram(exePath(), args({"-action", "check"}));
  EXPECT_EQ(check.exitCode, 0) << check.err << check.out;
  auto repair = test::runProgram(exePath(), args({"-action", "repair"}));
  EXPECT_EQ(repair.exitCode, 0) << repair.err << repair.out;

  // Another installation has a window of its own.
  std::vector<std::string> elsewhere = args();
  elsewhere[1] = platform::fromPath(base_ / "other root");
  launcherProcess fourth(exePath(), elsewhere);
  HWND w4 = fourth.window();
  EXPECT_TRUE(w4 && w4 != w);
  EXPECT_TRUE(IsWindow(w));
}

// A second start brings the open window forward; when what it shows may be stale (here its
// check failed) it checks again, and a check that just succeeded is not repeated.
TEST_F(Window, ASecondStartChecksAgainWhenTheWindowMayBeStale) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  installByCommand();
  std::atomic<bool> down{true};
  server_->setHook([&down](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (down && req.Target.starts_with("/stable/latest.json")) reply.Status = 501;  // not retried
  });
  launcherProcess first(exePath(), args());
  HWND w = first.window();
  ASSERT_TRUE(w);
  expectShows(w, idDetail, "Stable channel \u00b7 couldn't check for updates");
  down = false;
  publish(gameRelease("1.1.0", 2, 2, 1000));
  const auto checks = server_->requestCount("/stable/latest.json");
  launcherProcess second(exePath(), args());
  EXPECT_EQ(second.wait(20s), DWORD{0});
  expectShows(w, idEyebrow, "Update available");
  EXPECT_EQ(server_->requestCount("/stable/latest.json"), checks + 1);

  // The check has just succeeded: a third start brings the window forward and asks nothing.
  launcherProcess third(exePath(), args());
  EXPECT_EQ(third.wait(20s), DWORD{0});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server_->requestCount("/stable/latest.json"), checks + 1);
  EXPECT_EQ(test::launcherWindows(), 1);
}

TEST_F(Window, CtrlCCopiesTheWholeRawError) {
  server_->setHook([](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (req.Target.starts_with("/stable/latest.json")) reply.Status = 501;  // not retried
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Not installed");
  click(w, idPrimary);
  expectShows(w, idEyebrow, "Install failed");
  const std::string raw = textOf(w, idCode);
  ASSERT_NE(raw.find("501"), std::string::npos) << raw;
  test::emptyClipboard();
  // The window must be in front for the keys to reach it.
  SetForegroundWindow(w);
  ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == w; }, 5s));
  test::chord(w, VK_CONTROL, 'C');
  EXPECT_TRUE(waitUntil([&] { return test::clipboardText() == raw; }, 5s))
      << "clipboard: " << test::clipboardText().value_or("(no text)");
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(textOf(w, idEyebrow), "Install failed") << "nothing else happened";
}

}  // namespace
}  // namespace sk

namespace sk {
namespace {

// ---- how the window looks: screenshots of the running window with checks at points that
// follow from the layout (lengths in units times the scale) and from the art's colours ----

constexpr std::uint32_t kNight = 0x03050a, kCyan = 0x5ff3ff, kAmber = 0xffa030, kEmber = 0xff3b4a;

bool colourNear(std::uint32_t got, std::uint32_t want, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}
int red(std::uint32_t c) { return (c >> 16) & 0xff; }
int green(std::uint32_t c) { return (c >> 8) & 0xff; }
int blue(std::uint32_t c) { return c & 0xff; }
std::string hex(std::uint32_t c) {
  char b[8];
  std::snprintf(b, sizeof b, "%06x", static_cast<unsigned>(c));
  return b;
}

// Sets the system DPI that new processes start with (Wine reads it at process start).
class systemDpi {
 public:
  explicit systemDpi(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                    KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr);
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
  }
  ~systemDpi() {
    if (had_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                     sizeof old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 96;
  bool had_ = false;
};

int px(double k, double units) { return static_cast<int>(std::lround(units * k)); }

// Saves the picture when SK_WINDOW_SHOTS names a folder (for eyes).
void keep(const test::picture& p, const std::string& name) {
  if (const char* dir = std::getenv("SK_WINDOW_SHOTS"); dir && *dir) {
    p.save(std::string(dir) + "\\" + name + ".bmp");
  }
}

// The checks every picture gets: size, wordmark and eyebrow where the layout puts them, the
// mark and the wordmark's text drawn, the eyebrow's square in the tone's colour.
void checkCommon(HWND w, const test::picture& p, double k, std::uint32_t tone) {
  EXPECT_EQ(p.w, px(k, 768));
  EXPECT_EQ(p.h, px(k, 480));
  const RECT mark = test::clientRect(w, idWordmark);
  EXPECT_EQ(mark.left, px(k, 56));
  EXPECT_EQ(mark.top, px(k, 26));
  const RECT eb = test::clientRect(w, idEyebrow);
  EXPECT_EQ(eb.left, px(k, 56));
  EXPECT_EQ(eb.top, px(k, 114));

  // The brand mark fills the first 28 units of the wordmark; the letters follow after 42.
  int markPixels = 0, letterPixels = 0;
  for (int y = mark.top; y < mark.bottom && y < p.h; ++y) {
    for (int x = mark.left; x < mark.right && x < p.w; ++x) {
      const auto c = p.at(x, y);
      if (x < mark.left + px(k, 28) && green(c) > 150 && blue(c) > 150) ++markPixels;
      if (x >= mark.left + px(k, 42) && red(c) > 180 && green(c) > 180 && blue(c) > 180) {
        ++letterPixels;
      }
    }
  }
  EXPECT_GT(markPixels, px(k, 20)) << "the brand mark";
  EXPECT_GT(letterPixels, px(k, 100)) << "the wordmark's letters";

  // The ground: the scene's night colour in the top-left corner, above its light.
  EXPECT_TRUE(colourNear(p.at(px(k, 10), px(k, 10)), kNight, 4)) << hex(p.at(px(k, 10), px(k, 10)));

  const auto square = p.at(eb.left + px(k, 3), (eb.top + eb.bottom) / 2);
  EXPECT_TRUE(colourNear(square, tone, 24)) << "eyebrow square " << hex(square) << ", tone " << hex(tone);
}

TEST_F(Window, LooksAt96And144Dpi) {
  publish(gameRelease("1.0.0", 1, 1, 1000));
  for (DWORD dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    const double k = dpi / 96.0;
    systemDpi scale(dpi);
    launcherProcess app(exePath(), args());
    HWND w = app.window();
    ASSERT_TRUE(w);
    expectShows(w, idHeadline, "Skerriwind 1.0.0");
    std::this_thread::sleep_for(200ms);  // the last repaint after the check
    const auto p = test::capture(w);
    keep(p, "not-installed-" + std::to_string(dpi));
    checkCommon(w, p, k, kCyan);

    // The filled plate of the primary button: inside its chamfered top band, away from the text.
    const RECT pr = test::clientRect(w, idPrimary);
    EXPECT_EQ(pr.left, px(k, 44));
    EXPECT_EQ(pr.top, px(k, 280));
    const auto plate = p.at(pr.left + px(k, 12) + px(k, 14), pr.top + px(k, 12) + px(k, 6));
    EXPECT_TRUE(red(plate) < 0x90 && green(plate) > 0xc0 && blue(plate) > 0xd0)
        << "plate " << hex(plate);
  }
}

// A version of the longest length a release may have.
std::string longVersion(int patch) {
  std::string v = "1.0." + std::to_string(patch) + "-RELEASE-CANDIDATE.20261216.NORTHERN";
  while (v.size() < 96) v += "-LIGHTS";
  v.resize(96);
  return v;
}

TEST_F(Window, LongVersionsStayInsideTheWindowAndKeepTheirFullNames) {
  const std::string v1 = longVersion(1), v2 = longVersion(2), v3 = longVersion(3);
  publish(gameRelease(v1, 1, 1, 1000));
  installByCommand();
  publish(gameRelease(v2, 2, 2, 1000));
  installByCommand("update");
  publish(gameRelease(v3, 3, 3, 1000));
  for (DWORD dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    systemDpi scale(dpi);
    launcherProcess app(exePath(), args());
    HWND w = app.window();
    ASSERT_TRUE(w);
    expectShows(w, idEyebrow, "Update available");
    std::this_thread::sleep_for(200ms);
    keep(test::capture(w), "long-versions-" + std::to_string(dpi));
    // The full labels stay the controls' names.
    EXPECT_EQ(textOf(w, idHeadline), "Skerriwind " + v3);
    EXPECT_EQ(control(w, idPrimary)->text, "Update to " + v3);
    EXPECT_EQ(control(w, idSecondary)->text, "Play " + v2);
    EXPECT_EQ(control(w, idRollback)->text, "Switch back to " + v1);
    // Every shown control inside the client area, none over another.
    RECT client{};
    GetClientRect(w, &client);
    std::vector<std::pair<int, RECT>> shown;
    for (const auto& c : test::controlsOf(w)) {
      if (c.visible) shown.emplace_back(c.id, test::clientRect(w, c.id));
    }
    ASSERT_GE(shown.size(), 10u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto& [id, r] = shown[i];
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
          << "control " << id << " at " << r.left << ", " << r.top << " to " << r.right << ", "
          << r.bottom;
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        const RECT& s = shown[j].second;
        EXPECT_FALSE(r.left < s.right && s.left < r.right && r.top < s.bottom && s.top < r.bottom)
            << "controls " << id << " and " << shown[j].first << " overlap";
      }
    }
  }
}

TEST_F(Window, EyebrowColourFollowsTheTone) {
  // Warn: no valid release server.
  {
    launcherProcess app(exePath(), {"-install-dir", platform::fromPath(root_)});
    HWND w = app.window();
    ASSERT_TRUE(w);
    expectShows(w, idEyebrow, "Downloads unavailable");
    std::this_thread::sleep_for(100ms);
    const auto p = test::capture(w);
    keep(p, "downloads-unavailable-96");
    checkCommon(w, p, 1, kAmber);
  }
  // Bad: a failed install.
  server_->setHook([](const test::HttpRequestRecord& req, test::Reply& reply) {
    if (req.Target.starts_with("/stable/latest.json")) reply.Status = 501;  // not retried
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idEyebrow, "Not installed");
  click(w, idPrimary);
  expectShows(w, idEyebrow, "Install failed");
  std::this_thread::sleep_for(100ms);
  const auto p = test::capture(w);
  keep(p, "install-failed-96");
  checkCommon(w, p, 1, kEmber);
}

}  // namespace
}  // namespace sk

namespace sk {
namespace {

// The window on a small drive (tests/reliability/small_drive.sh mounts one and names its
// letter in SK_SMALL_DRIVE; without it these tests skip): a disk that fills during the download
// is recognised by the error's kind, whatever the system's words, and named.
class WindowSmallDrive : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    drive_ = platform::getEnv("SK_SMALL_DRIVE");
    if (drive_.empty()) GTEST_SKIP() << "no small drive (tests/reliability/small_drive.sh maps one)";
    root_ = platform::toPath(drive_ + "\\root");
    fill_ = platform::toPath(drive_ + "\\fill");
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(fill_, ec);
    fs::create_directories(fill_);
  }
  void TearDown() override {
    if (!drive_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
      fs::remove_all(fill_, ec);
    }
    Window::TearDown();
  }
  // Takes all but `left` bytes of the drive's free space with one file.
  void takeSpaceLeaving(std::uint64_t left) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(platform::toPath(drive_ + "\\").c_str(), &free, nullptr, nullptr)) return;
    if (free.QuadPart <= left) return;
    std::uint64_t take = free.QuadPart - left;
    const HANDLE h = CreateFileW((fill_ / "bytes").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::string block(1 << 20, 'f');
    while (take > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(take, block.size()));
      DWORD wrote = 0;
      if (!WriteFile(h, block.data(), want, &wrote, nullptr) || wrote == 0) break;
      take -= wrote;
    }
    CloseHandle(h);
  }

  // The drive's letter as the window names it.
  std::string letter() const {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive_[0]))));
  }

  // Presses Install in the window `w` and waits for the failure: "Not enough disk space", with
  // advice that begins with `advice` and names the drive.
  void expectSpaceAdvice(HWND w, const std::string& advice) {
    click(w, idPrimary);
    expectShows(w, idEyebrow, "Install failed", 60s);
    EXPECT_EQ(textOf(w, idHeadline), "Not enough disk space") << textOf(w, idCode);
    const std::string detail = textOf(w, idDetail);
    EXPECT_TRUE(detail.starts_with(advice)) << detail;
    EXPECT_NE(detail.find(" MB on drive " + letter() + ":, then try again."), std::string::npos)
        << detail;
    std::printf("[   INFO   ] %s | %s\n", detail.c_str(), textOf(w, idCode).c_str());
  }

  std::string drive_;
  fs::path fill_;
};

// A release that cannot fit is refused before the download, with the forecast's shortfall.
TEST_F(WindowSmallDrive, AReleaseThatCannotFitNamesTheShortfall) {
  publish(gameRelease("1.0.0", 1, 5, 4 << 20));
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  expectSpaceAdvice(w, "Free about ");
  EXPECT_EQ(server_->requestCount("/chunks/"), 0u);
}

TEST_F(WindowSmallDrive, ADiskThatFillsDuringTheDownloadIsNamed) {
  publish(gameRelease("1.0.0", 1, 5, 512 << 10));
  // After a few chunks, something else takes the drive's space.
  std::atomic<int> served{0};
  server_->setHook([&](const test::HttpRequestRecord& req, test::Reply&) {
    if (req.Target.starts_with("/chunks/") && ++served == 4) takeSpaceLeaving(4096);
  });
  launcherProcess app(exePath(), args());
  HWND w = app.window();
  ASSERT_TRUE(w);
  expectShows(w, idHeadline, "Skerriwind 1.0.0");
  expectSpaceAdvice(w, "Free at least ");
  EXPECT_FALSE(fs::exists(root_ / "current.json"));
}

}  // namespace
}  // namespace sk
