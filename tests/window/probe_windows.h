#pragma once
// A test-only probe that drives the launcher window of another process as a person would: it
// finds the window by its class, reads each control (id, window text, visibility, enabled
// state, rectangle), clicks buttons and sends keys to the focused control.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sk::test {

struct controlInfo {
  int id = 0;
  HWND hwnd = nullptr;
  std::string text;  // the window text: a static's text, a button's accessible name
  bool visible = false;
  bool enabled = false;
  RECT rect{};  // screen coordinates
};

// One running launcher process.
class launcherProcess {
 public:
  launcherProcess(const std::string& exe, const std::vector<std::string>& args);
  ~launcherProcess();  // closes the window and ends the process if still running
  launcherProcess(const launcherProcess&) = delete;
  launcherProcess& operator=(const launcherProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // The launcher's top-level window, waited for up to `limit`; null when none appeared.
  HWND window(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool windowGone() const;
  // Waits for the process to end; its exit code, or none on timeout.
  std::optional<DWORD> wait(std::chrono::milliseconds limit);
  DWORD pid() const { return pid_; }
  DWORD thread() const { return thread_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  DWORD thread_ = 0;
  HWND window_ = nullptr;
};

std::vector<controlInfo> controlsOf(HWND window);
std::optional<controlInfo> control(HWND window, int id);
std::string textOf(HWND window, int id);

// Clicks a button as the system does for a mouse click (BM_CLICK).
void click(HWND window, int id);
// A double click with the left button at the control's centre, as the mouse sends it: down,
// up, double-click, up.
void doubleClick(HWND window, int id);
// A click as a person makes it, through the system's input (SendInput): the window brought to
// the front, the pointer moved onto the control's centre and resting there (it hovers) for
// `rest`, then the left button pressed and released; the pointer then goes back where it was,
// so that no later window opens under it.
void mouseClick(HWND window, int id, std::chrono::milliseconds rest = std::chrono::milliseconds(100));
// A key press and release posted to the control with the keyboard focus (or the window).
void press(HWND window, UINT virtualKey);
// The id of the control with the keyboard focus in the window's thread; 0 for none, -1 for
// the window itself.
int focusedId(HWND window);
// Brings the window to the front and types a key with a modifier held (Ctrl+C) as the
// keyboard does, so that the window's thread sees the modifier down.
void chord(HWND window, UINT modifier, UINT virtualKey);
// The clipboard's text, or none when it holds no text; and emptying it.
std::optional<std::string> clipboardText();
void emptyClipboard();
// The number of launcher windows open on the desktop.
int launcherWindows();

// The window's client area as the screen shows it, 0xRRGGBB per pixel, row by row.
struct picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
  // Writes a 24-bit BMP file.
  bool save(const std::string& path) const;
};
picture capture(HWND window);
// A control's rectangle in the window's client coordinates.
RECT clientRect(HWND window, int id);

// Wine on a display without a window manager waits 2 s for one to confirm every hidden
// top-level window (its "managed" mode), which would hide the launcher's own timing. Turns that
// mode off for windows of processes whose first window comes later (on), or back (off).
void wineUnmanaged(bool on);

// Polls `done` every 20 ms until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace sk::test
