// The launcher window under Wine, measured from outside as a person would see it:
//   - time from starting SkerriwindLauncher.exe to its first painted frame (the ground and the
//     eyebrow's square on the screen), several runs;
//   - CPU time of the launcher process while the indeterminate bar animates (an install held
//     at its discovery by the loopback server), beside the same window idle.
//   - how quickly a cancel is acknowledged (the Cancel button disabled) and takes effect (the
//     window shows "Paused") during a slow download, for the Esc key and for a mouse click on
//     the Cancel button, both sent as input through the system (SendInput).
// Usage: window_bench [runs [launcher.exe]]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "release/updater/platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"
#include "tests/window/probe_windows.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double seconds(FILETIME f) {
  return (static_cast<unsigned long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7;
}

double cpuSeconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  return seconds(kernel) + seconds(user);
}

// CPU seconds of each thread of the process, by thread id.
std::vector<std::pair<DWORD, double>> threadSeconds(DWORD pid) {
  std::vector<std::pair<DWORD, double>> out;
  for (const std::uint32_t id : sk::test::threadsOf(pid)) {
    const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!thread) continue;
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
      out.emplace_back(id, seconds(kernel) + seconds(user));
    }
    CloseHandle(thread);
  }
  return out;
}

std::uint32_t screenPixel(int x, int y) {
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return static_cast<std::uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

// Keyboard or mouse input as the system delivers it to the window with the focus.
void sendKey(WORD vk) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string exe = argc > 2 ? std::string(argv[2]) : sk::test::hostPath(SK_LAUNCHER_EXE);
  const auto base = sk::test::scratchDir("sk window bench");
  const auto store = base / "store";
  const auto root = base / "root";
  if (!sk::test::writeStore(store, sk::test::simpleRelease())) return 1;
  sk::test::Server server(store);
  std::atomic<bool> hold{false};
  server.setHook([&](const sk::test::HttpRequestRecord& req, sk::test::Reply&) {
    while (hold && req.Target.starts_with("/stable/latest.json")) std::this_thread::sleep_for(5ms);
  });
  const std::vector<std::string> args = {"-install-dir", sk::platform::fromPath(root),
                                         "-allow-loopback-test", "-server", server.url(),
                                         "-public-key", sk::test::testKeys().publicHex()};
  sk::test::wineUnmanaged(true);

  // Start to first painted frame.
  std::vector<double> firstFrame;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = clock_type::now();
    sk::test::launcherProcess app(exe, args);
    HWND w = nullptr;
    POINT origin{};
    bool painted = false;
    while (clock_type::now() - t0 < 10s && !painted) {
      if (!w) w = app.window(0ms);
      if (w && IsWindowVisible(w)) {
        origin = {0, 0};
        ClientToScreen(w, &origin);
        // The ground at (10, 10) and the eyebrow's square at (59, 124), in units at 96 DPI.
        painted = screenPixel(origin.x + 10, origin.y + 10) == 0x03050a &&
                  screenPixel(origin.x + 59, origin.y + 124) == 0x5ff3ff;
      }
      if (!painted) std::this_thread::sleep_for(1ms);
    }
    const double t = ms(clock_type::now() - t0);
    if (!painted) {
      std::printf("run %d: no painted frame within 10 s\n", i + 1);
      continue;
    }
    firstFrame.push_back(t);
    PostMessageW(w, WM_CLOSE, 0, 0);
    app.wait(5s);
  }
  std::sort(firstFrame.begin(), firstFrame.end());
  if (!firstFrame.empty()) {
    std::printf("start to first painted frame over %zu runs: best %.0f ms, median %.0f ms, worst %.0f ms (target <= 300 ms)\n",
                firstFrame.size(), firstFrame.front(), firstFrame[firstFrame.size() / 2],
                firstFrame.back());
  }

  // CPU while idle, then while the indeterminate bar animates.
  {
    sk::test::launcherProcess app(exe, args);
    HWND w = app.window();
    if (!w) return 1;
    sk::test::waitUntil([&] { return sk::test::textOf(w, 206) == "Install Skerriwind"; });
    std::this_thread::sleep_for(500ms);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, app.pid());
    // The process's share of one core over `span`, and each thread's that used any.
    const auto measure = [&](std::chrono::seconds span) {
      const double c0 = cpuSeconds(process);
      const auto before = threadSeconds(app.pid());
      const auto t0 = clock_type::now();
      std::this_thread::sleep_for(span);
      const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
      for (const auto& [id, seconds] : threadSeconds(app.pid())) {
        double start = 0;
        for (const auto& [id0, s0] : before) {
          if (id0 == id) start = s0;
        }
        if (seconds - start > 0) std::printf("  thread %lu: %.2f %%\n", id, 100.0 * (seconds - start) / wall);
      }
      return 100.0 * (cpuSeconds(process) - c0) / wall;
    };
    std::printf("window thread %lu\nphase idle\n", GetWindowThreadProcessId(w, nullptr));
    std::fflush(stdout);
    const double idle = measure(5s);
    hold = true;
    sk::test::click(w, 206);
    sk::test::waitUntil([&] { return sk::test::textOf(w, 208) == "Verifying"; });
    std::this_thread::sleep_for(300ms);
    std::printf("phase animating\n");
    std::fflush(stdout);
    const double animating = measure(5s);
    std::printf("phase end\n");
    std::fflush(stdout);
    hold = false;
    std::printf("launcher CPU, %% of one core: idle %.2f %%, indeterminate bar animating %.2f %% (target < 2 %%)\n",
                idle, animating);
    CloseHandle(process);
  }

  // Cancel during a slow download: Esc, then a click on the Cancel button.
  {
    sk::test::ReleaseOptions o;
    o.chunkSize = 64 << 10;
    o.level = 1;
    const auto slow = sk::test::makeRelease(
        {{"Skerriwind.exe", "game"}, {"data/world.bin", sk::test::randomBytes(6 << 20, 9)}}, o);
    const auto slowStore = base / "slow-store";
    if (!sk::test::writeStore(slowStore, slow)) return 1;
    sk::test::Server slowServer(slowStore);
    slowServer.setHook([](const sk::test::HttpRequestRecord& req, sk::test::Reply&) {
      if (req.Target.starts_with("/chunks/")) std::this_thread::sleep_for(150ms);
    });
    const std::vector<std::string> slowArgs = {"-install-dir", sk::platform::fromPath(base / "slow-root"),
                                               "-allow-loopback-test", "-server", slowServer.url(),
                                               "-public-key", sk::test::testKeys().publicHex()};
    for (const bool click : {false, true}) {
      std::vector<double> acked, paused;
      for (int i = 0; i < std::max(3, runs / 2); ++i) {
        std::error_code ec;
        std::filesystem::remove_all(base / "slow-root", ec);
        sk::test::launcherProcess app(exe, slowArgs);
        HWND w = app.window();
        if (!w) return 1;
        sk::test::waitUntil([&] { return sk::test::textOf(w, 206) == "Install Skerriwind"; });
        SetForegroundWindow(w);
        sk::test::click(w, 206);
        if (!sk::test::waitUntil([&] { return sk::test::textOf(w, 208).starts_with("Downloading "); })) {
          std::printf("no download seen\n");
          continue;
        }
        std::this_thread::sleep_for(300ms);
        HWND cancel = GetDlgItem(w, 206);
        SetForegroundWindow(w);
        std::this_thread::sleep_for(100ms);
        // The pointer rests on the button before the press (it hovers, as a person's would);
        // the time counts from the press.
        clock_type::time_point t0;
        if (click) {
          sk::test::mouseClick(w, 206, 100ms);
          t0 = clock_type::now();
        } else {
          t0 = clock_type::now();
          sendKey(VK_ESCAPE);
        }
        double ack = -1;
        while (clock_type::now() - t0 < 10s) {
          if (ack < 0 && !IsWindowEnabled(cancel)) ack = ms(clock_type::now() - t0);
          if (sk::test::textOf(w, 202) == "Paused") break;
          std::this_thread::sleep_for(1ms);
        }
        const double done = ms(clock_type::now() - t0);
        if (ack >= 0) acked.push_back(ack);
        paused.push_back(done);
        PostMessageW(w, WM_CLOSE, 0, 0);
        app.wait(5s);
      }
      std::sort(acked.begin(), acked.end());
      std::sort(paused.begin(), paused.end());
      const auto median = [](const std::vector<double>& v) { return v.empty() ? -1.0 : v[v.size() / 2]; };
      std::printf("cancel by %s: Cancel disabled after %.0f ms (median of %zu), \"Paused\" after %.0f ms (median of %zu, worst %.0f ms)\n",
                  click ? "a click on the button" : "Esc", median(acked), acked.size(), median(paused),
                  paused.size(), paused.empty() ? -1.0 : paused.back());
    }
  }
  sk::test::wineUnmanaged(false);
  sk::test::removeScratch(base);
  return 0;
}
