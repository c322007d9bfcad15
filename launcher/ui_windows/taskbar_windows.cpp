// Progress on the taskbar button, and the timer that animates the indeterminate bar.
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/window_internal.h"

// After windows.h (through ui.h).
#include <shobjidl.h>

namespace sk::launcher {

void ui::createTaskbar() {
  if (!taskbar) {
    ITaskbarList3* list = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ITaskbarList3, reinterpret_cast<void**>(&list));
    if (hr != S_OK || !list) {
      taskbar = nullptr;
      return;
    }
    taskbar = list;
    taskbar->HrInit();
  }
  // A new taskbar button knows nothing yet: send the current state again.
  taskState = kTaskbarUnsent;
  syncTaskbar();
}

void ui::syncTaskbar() {
  if (!taskbar) return;
  const taskbarSent next = taskbarFor(v, m.last, lastFraction);
  if (!taskbarChanged(taskState, next)) return;
  taskbar->SetProgressState(hwnd, static_cast<TBPFLAG>(next[0]));
  if (taskbarHasValue(next[0])) taskbar->SetProgressValue(hwnd, next[1], kTaskbarScale);
}

void ui::syncAnimation() {
  const bool animate = animates(v, still);
  if (animate && !animating) {
    animStart = std::chrono::steady_clock::now();
    SetTimer(hwnd, timerAnimation, 33, nullptr);
  }
  if (!animate && animating) KillTimer(hwnd, timerAnimation);
  animating = animate;
}

void ui::nextFrame() {
  const auto elapsed = std::chrono::steady_clock::now() - animStart;
  phase = animationPhase(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  if (const auto it = byID.find(idProgress); it != byID.end()) {
    // Only the rows the bar moves in (the whole control until it was painted once).
    const RECT rows = trackRows();
    InvalidateRect(it->second->hwnd, &rows, FALSE);
  }
}

}  // namespace sk::launcher
