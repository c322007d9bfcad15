#pragma once
// The launcher window: the one window object `ui`, its controls (`widget`), and the
// presentation records it draws with (`surface`, `font`, `fontSet`, `palette`).
//
// Everything here runs on the window thread, except post() and the progress callback, which
// worker tasks call. The methods are spread over one file per concern:
//   window_windows.cpp      lifetime, message loop, window and button procedures
//   instance_windows.cpp    one window per installation (instance.h)
//   controls_windows.cpp    the fourteen controls and binding the view to them
//   operations_windows.cpp  commands, operations and update checks on worker tasks
//   taskbar_windows.cpp     taskbar progress and the animation timer
//   surface_windows.cpp     off-screen surfaces and text output
//   dpi_windows.cpp         DPI, system appearance, fonts
//   layout_windows.cpp      placing the controls and the window (arithmetic in layout.h)
//   paint_windows.cpp       the background and the owner-drawn controls
//   paint_kinds_windows.cpp what each kind of control draws (paint_internal.h)
//   icons_windows.cpp       the window icons
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "launcher/art/raster.h"
#include "launcher/main/options.h"
#include "launcher/ui_windows/controls.h"
#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/workers.h"
#include "launcher/view/view.h"
#include "release/updater/state.h"

struct ITaskbarList3;

namespace sk::launcher {

// One off-screen 32-bit top-down DIB section with a memory DC of its own. `bits` is the
// pixel memory, w * h * 4 bytes in B, G, R, A order, rows without padding.
struct surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;  // what dc held before bitmap; put back by free
  int w = 0;
  int h = 0;
  std::span<std::uint8_t> bits;
};

// A surface of w x h pixels, uncleared; none for a non-positive size or when GDI fails.
std::optional<surface> newSurface(int w, int h);
// Puts the old bitmap back, deletes the DIB section, then the DC. None does nothing.
void free(std::optional<surface>& s);

// A GDI font and the metrics layout and painting need. The handle is owned by the fontSet.
struct font {
  HFONT handle = nullptr;
  int ascent = 0;    // tmAscent
  int line = 0;      // tmHeight + tmExternalLeading
  double cap = 0;    // capital height in device pixels
  int tracking = 0;  // extra space after every character
};

// The seven fonts at the current scale; owns their handles.
struct fontSet {
  font wordmark, button, label, small_, headline, body, mono;

  // The seven, in this order.
  std::array<font*, 7> members() {
    return {&wordmark, &button, &label, &small_, &headline, &body, &mono};
  }
};

struct palette {
  art::Color ground, text, sub, dim, disabled, accent, onAccent, warn, bad, hairline;
};
// The launcher's own colours, and the high-contrast palette from the system's colours now.
palette normalPalette();
palette highContrastPalette();

// Draws one line with its baseline starting at (x, y), with the font's tracking.
void textAt(HDC dc, const font& f, std::string_view s, art::Color c, int x, int y);
// Draws text formatted by DrawTextW inside r, without tracking.
void textBox(HDC dc, const font& f, std::string_view s, art::Color c, RECT r, UINT flags);

// One native child control and the values last bound to it.
struct widget {
  int id = 0;
  int kind = 0;
  HWND hwnd = nullptr;
  int x = 0, y = 0, w = 0, h = 0;  // as last placed by layout, client pixels
  std::string name;                // the window text: a static's text, a button's accessible name
  command cmd;                     // buttons only
  bool shown = false;
  bool enabled = true;
  std::string tip;  // the full text shown in a tooltip while the drawn text is shortened
  std::string painted;  // what the control was last drawn from (paintKey); refresh repaints on change
};

// The top-level window: fixed size (no sizing border, no maximize box), title bar, system menu.
inline constexpr DWORD kWindowStyle = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(kWindowStyle == 0x02CA0000);
inline constexpr UINT msgUpdate = WM_APP;
inline constexpr UINT_PTR timerAnimation = 1;
inline constexpr UINT_PTR timerClose = 2;

struct ui {
  options o;
  model m;
  struct view v;
  HWND hwnd = nullptr;
  HINSTANCE instance = nullptr;
  Context ctx;
  std::function<void()> cancel;
  std::function<void()> opCancel;  // empty while no operation runs
  closureQueue<std::function<void(ui&)>> updates{256};
  // A msgUpdate is on its way: workers post another only after the window thread took this one,
  // so that a flood of progress reports never fills the message queue ahead of the user's input.
  std::atomic<bool> wakePending{false};
  waitGroup wg;
  std::int64_t checkSeq = 0;
  // When the last check (or an operation that found the newest release) finished; none yet.
  std::optional<std::chrono::steady_clock::time_point> checkedAt;
  UINT broughtForwardMsg = 0;  // a second start brought this window to the front
  std::vector<widget> widgets;  // creation order; never resized after createWidgets
  std::map<int, widget*> byID;
  std::map<HWND, widget*> byHwnd;
  std::map<HWND, WNDPROC> baseProc;
  HWND hot = nullptr;
  UINT dpi = 96;
  double k = 1;
  fontSet fonts;
  HDC measureDC = nullptr;
  std::optional<surface> bg;
  std::uint64_t bgGeneration = 0;  // grows with every renderBackground
  // The progress control's backdrop (shaded under its texts) as last painted whole, and the
  // first row below its texts: each frame of the indeterminate bar redraws only those rows.
  struct {
    std::optional<art::Canvas> base;
    std::string key;  // paintKey when it was painted
    int band = 0;
  } trackCache;
  std::optional<surface> trackSurface;  // the rows of one animation frame
  HCURSOR hand = nullptr;
  bool contrast = false;
  bool still = false;
  palette pal;
  std::chrono::steady_clock::time_point animStart;
  bool animating = false;
  double phase = 0;
  double lastFraction = 0;
  std::array<HICON, 2> icons{};
  ITaskbarList3* taskbar = nullptr;
  UINT taskbarMsg = 0;
  std::array<std::uint64_t, 2> taskState{~std::uint64_t{0}, 0};
  HWND tooltip = nullptr;       // the standard tooltip control of the shortened texts
  shortenedTexts shortened;     // as the last layout found them
  focusMemory focusReturn;      // a control the focus goes back to when it is usable again
  aimGuard aim;                 // when each button last changed what it does
  std::optional<int> savedFocus;  // the focused control when the window was deactivated
  bool movingFocus = false;     // the window itself is moving the focus
  std::wstring claim;           // the property naming this window's installation root
  // When set, told about every text a control paint draws (for measuring what is drawn): the
  // control, the text's colour, the text, and the control's B, G, R, A pixels (rows of w) just
  // before and just after that text was drawn.
  std::function<void(const widget&, art::Color, std::string_view text,
                     std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                     int w, int h)>
      onText;

  ui() = default;
  ui(const ui&) = delete;
  ui& operator=(const ui&) = delete;

  // Lifetime and message loop.
  LRESULT windowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT buttonProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
  void release();

  // Controls and binding.
  void createWidgets();
  void refresh();
  void bindText(int id, const std::string& text);
  void bindCommand(int id, const command& c);
  void show(widget& w, bool shown);
  void keepFocus(std::optional<int> focusedBefore = std::nullopt);
  void focusFirst();
  // Sets the focus to the control `id` (none: the main window) as the window's own move.
  void focusTo(std::optional<int> id);
  // On activation: the control focused when the window was deactivated, or the first usable.
  void restoreFocus();
  // Tooltips of the texts drawn shortened.
  void createTooltip();
  void bindTips();
  // Puts the monospaced line (the raw error) on the clipboard; false when there is none.
  bool copyCode();

  // Operations.
  void activate(const std::string& name);
  void start(const std::string& action, const std::string& channel);
  void finish(const std::string& action, const std::optional<Error>& err,
              const updater::State& state);
  void startCheck(bool manual);
  // A second start for the same installation brought the window forward: it checks again
  // when what it shows may be stale.
  void broughtForward();
  void post(std::function<void(ui&)> closure);

  // Taskbar and animation.
  void createTaskbar();
  void syncTaskbar();
  void syncAnimation();
  // A tick of the animation timer: the phase from the time since the animation started, and
  // the bar's rows invalidated.
  void nextFrame();

  // Text measurement on measureDC.
  int measure(const font& f, std::string_view s) const;
  int wrapHeight(const font& f, std::string_view s, int width, int maxLines) const;

  // DPI, appearance, fonts.
  void readSystem();
  void styleCaption();
  void applyDPI(UINT newDpi);
  // WM_DPICHANGED: the new scale, the window resized at the system's suggested corner.
  void dpiChanged(UINT newDpi, const RECT& suggested);
  font makeFont(std::wstring_view face, double size, double capRatio, double trackingDip);
  int px(double dip) const;

  // Layout.
  void layout();
  void place(int id, int x, int y, int w, int h);
  std::pair<int, int> outerSize() const;
  void center();

  // Painting.
  void renderBackground();
  void paint(const widget& w, const DRAWITEMSTRUCT& item);
  // Everything the control's painting depends on besides hover, focus and press (which the
  // system repaints for): equal keys give equal pictures.
  std::string paintKey(const widget& w) const;
  // One frame of the indeterminate bar over the cached backdrop, when the system asked for no
  // more than the rows it moves in; false when the control must be painted whole.
  bool paintTrackFrame(const widget& w, const DRAWITEMSTRUCT& item);
  // The rows of the progress control an animation frame repaints, in its client coordinates.
  RECT trackRows() const;
  // Wakes the window thread to drain `updates` unless a wake-up is already on its way.
  void wake();

  // Icons.
  void makeIcons();
};

// Declares per-monitor DPI awareness when the system offers the call.
void setDPIAwareness();
// Registers the carried fonts for this process.
void registerFonts();

// A NUL-terminated UTF-16 copy of text; a text containing NUL gives an empty optional, which
// callers pass to the system as NULL.
std::optional<std::wstring> wide(std::string_view text);
// The installed state at root, or an empty State when it cannot be read.
updater::State readInstalled(const std::string& root);

}  // namespace sk::launcher
