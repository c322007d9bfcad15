#pragma once
// What the window's own files share beyond ui.h: the button subclass callback, the opening
// steps of the window (also used by in-process tests), and counters of the system calls that
// binding makes.
#include <vector>

#include "launcher/ui_windows/layout.h"
#include "launcher/ui_windows/rules.h"
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {

// The window procedure installed on every button; forwards to buttonProc of the current ui.
LRESULT CALLBACK buttonCallback(HWND h, UINT message, WPARAM wParam, LPARAM lParam);

// Opens the window of `u` (whose options are set): configuration, installed state, class,
// window, controls, DPI, position, first view, shown and focused; sets `cancel` when it is
// missing. Starts no worker. The caller must have initialised COM and registered the fonts;
// u must outlive the window.
Result<void> openWindow(ui& u);

// Every SetWindowTextW, EnableWindow and ShowWindow that binding made on this thread's window.
struct bindingCounters {
  long setText = 0;
  long enable = 0;
  long show = 0;
};
bindingCounters& bindingCalls();

// What the focus and keyboard rules need of each control, in creation order.
std::vector<controlFacts> factsOf(const std::vector<widget>& widgets);

// The id of a widget window, or none when `h` is not one of the controls.
std::optional<int> widgetIdOf(const ui& u, HWND h);

// GDI measurements on the window's measuring DC with its current fonts.
class gdiMetrics final : public textMetrics {
 public:
  explicit gdiMetrics(const ui& u) : u_(u) {}
  int measure(fontRole f, std::string_view s) const override;
  int wrapHeight(fontRole f, std::string_view s, int width, int maxLines) const override;
  int line(fontRole f) const override;

 private:
  const font& of(fontRole f) const;
  const ui& u_;
};

}  // namespace sk::launcher
