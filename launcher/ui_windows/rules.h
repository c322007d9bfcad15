#pragma once
// The window's rules that need no window system: binding a view to control records, what a
// WM_COMMAND activates, where the keyboard focus goes, and what the taskbar button shows.
// Portable, so that they are tested natively; the Windows files apply them to real controls.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "launcher/ui_windows/controls.h"
#include "launcher/ui_windows/layout.h"
#include "launcher/view/view.h"

namespace sk::launcher {

// ---- binding ----
//
// The binders below work on any control record with the fields `name`, `cmd`, `shown` and
// `enabled`, and reach the system only through `calls`:
//   calls.setText(w, text)    calls.enable(w, on)    calls.show(w, shown)
//   calls.unhover(w)          forget w as the button under the pointer (no system call)
// A system call is made only when the bound value differs from the recorded one.

template <class W, class Calls>
void showControl(W& w, bool shown, Calls& calls) {
  if (!shown) calls.unhover(w);
  if (shown == w.shown) return;
  w.shown = shown;
  calls.show(w, shown);
}

// Binds a text to a static control; an empty text hides it.
template <class W, class Calls>
void bindTextTo(W& w, const std::string& text, Calls& calls) {
  if (text != w.name) {
    w.name = text;
    calls.setText(w, text);
  }
  showControl(w, !text.empty(), calls);
}

// Binds a command to a button: its name becomes the window text, and its enabled state and
// visibility follow the command. True when the button now does something else than before
// (another action, or the same action on another target, which its name tells).
template <class W, class Calls>
bool bindCommandTo(W& w, const command& c, Calls& calls) {
  const bool retargeted = c.action != w.cmd.action || c.name != w.cmd.name;
  w.cmd = c;
  if (c.name != w.name) {
    w.name = c.name;
    calls.setText(w, c.name);
  }
  if (c.enabled != w.enabled) {
    w.enabled = c.enabled;
    calls.enable(w, c.enabled);
    calls.unhover(w);
  }
  showControl(w, c.visible, calls);
  return retargeted;
}

// The progress control's text: phase and amount, or empty (hidden) without a bar.
std::string progressText(const progressView& p);

// Binds a tooltip text to a control: `calls.tip(w, before, text)` makes, changes or (for an
// empty text) removes its tooltip, only when the text differs from the one recorded.
template <class W, class Calls>
void bindTipTo(W& w, const std::string& text, Calls& calls) {
  if (text == w.tip) return;
  const std::string before = std::move(w.tip);
  w.tip = text;
  calls.tip(w, before, text);
}

// The tooltip of each control that can show one: the full text of a control whose text is
// drawn shortened, empty otherwise. A button's tooltip is its label (its accessible name
// stays the command's name).
struct tipText {
  int id = 0;
  std::string text;
  friend bool operator==(const tipText&, const tipText&) = default;
};
std::array<tipText, 8> tooltipsFor(const view& v, const shortenedTexts& shortened);

// ---- commands and focus ----

// What the rules need to know of one control.
struct controlFacts {
  int id = 0;
  bool shown = false;
  bool enabled = false;
  std::string action;  // the bound command's action; empty for static controls
};

inline constexpr unsigned kIdOk = 1;      // Enter, through dialog-style key handling
inline constexpr unsigned kIdCancel = 2;  // Esc

// The action a WM_COMMAND asks for, or empty for none. `notification` and `id` are the high
// and low words of wParam; `focused` is the id of the control with the keyboard focus, if it
// is one of ours. Enter acts on the focused button only: with the focus on the window itself
// (where it waits while the button that had it is disabled) it does nothing.
std::string commandAction(unsigned notification, unsigned id, const view& v,
                          std::span<const controlFacts> controls, std::optional<int> focused);
// The control a WM_COMMAND comes from: the button clicked or pressed with Space, or for Enter
// the focused one; none for Esc and for anything that is not a press of one of ours.
std::optional<int> commandSource(unsigned notification, unsigned id,
                                 std::optional<int> focused);

// When each button last changed what it does (bindCommandTo said so, or the window moved the
// focus onto it), so that a press meant for what was there before is not taken by what is
// there now: a button ignores presses, clicks and keys alike, for kSettle after a change.
class aimGuard {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettle{500};

  void changed(int id, clock::time_point now) { changedAt_[id] = now; }
  // True when the button's action has stood for kSettle by `now`.
  bool settled(int id, clock::time_point now) const {
    const auto it = changedAt_.find(id);
    return it == changedAt_.end() || now - it->second >= kSettle;
  }

 private:
  std::map<int, clock::time_point> changedAt_;
};

// The first button of focusOrder that is shown and enabled; none means the main window.
std::optional<int> firstFocus(std::span<const controlFacts> controls);
// True when the focused control is one of ours and can keep the focus (shown and enabled).
bool focusHolds(std::span<const controlFacts> controls, std::optional<int> focused);

// A control that lost the keyboard focus because it was disabled or hidden, and where the
// focus went instead (none: the main window). The focus goes back to it when it can take the
// focus again, unless the focus moved elsewhere meanwhile.
struct focusMemory {
  std::optional<int> returnTo;
  std::optional<int> parkedAt;
  friend bool operator==(const focusMemory&, const focusMemory&) = default;
};

// Where the focus goes after a view was bound: `move` false leaves it; otherwise `to` (none:
// the main window).
struct focusMove {
  bool move = false;
  std::optional<int> to;
  friend bool operator==(const focusMove&, const focusMove&) = default;
};
// `before` is the control focused before binding, `now` the one focused after it (none when
// the focus is not on one of the controls). Updates `memory`. While `waiting` (a check or an
// operation runs, and the buttons change as it ends) a focus that must move waits on the main
// window, where no key presses another button; otherwise it goes to the first usable button.
focusMove keepFocusRule(std::span<const controlFacts> controls, std::optional<int> before,
                        std::optional<int> now, focusMemory& memory, bool waiting = false);

// ---- one window per installation ----

// The name that marks the window of the installation whose root folder the system knows by
// this volume serial number and file index: one folder has one pair however its path is
// spelled (letter case, a short 8.3 name, a \\?\ prefix, a trailing separator).
std::string instanceName(std::uint32_t volumeSerial, std::uint64_t fileIndex);

// The same from the root's absolute path, when the folder cannot be opened: the same for the
// spellings that differ only in letter case, / or \, trailing separators and a \\?\ or
// \\?\UNC\ prefix. Free of backslashes so that it serves as a kernel object's name.
std::string instanceName(std::string_view fullRoot);

// ---- taskbar ----

// Taskbar progress states (TBPFLAG values).
inline constexpr std::uint64_t tbpfNoProgress = 0;
inline constexpr std::uint64_t tbpfIndeterminate = 1;
inline constexpr std::uint64_t tbpfNormal = 2;
inline constexpr std::uint64_t tbpfError = 4;
inline constexpr std::uint64_t tbpfPaused = 8;
inline constexpr std::uint64_t kTaskbarScale = 1000;

// The state and value last sent; (all bits, 0) means nothing sent, so the next one goes out.
using taskbarSent = std::array<std::uint64_t, 2>;
inline constexpr taskbarSent kTaskbarUnsent{~std::uint64_t{0}, 0};

// The taskbar state and value (0..1000) for the view, the last outcome and the download
// fraction the last downloading operation reached.
taskbarSent taskbarFor(const view& v, const outcome& last, double lastFraction);
// Records `next` in `sent` and returns true when it differs from what was sent before.
bool taskbarChanged(taskbarSent& sent, const taskbarSent& next);
// Whether the state carries a value (normal, error, paused).
constexpr bool taskbarHasValue(std::uint64_t state) { return state >= tbpfNormal; }

// The indeterminate bar animates while it is shown and motion is allowed.
bool animates(const view& v, bool still);
// Its phase in [0, 1): one cycle every 1.8 seconds since the animation started.
double animationPhase(std::int64_t elapsedNanoseconds);

}  // namespace sk::launcher
