#pragma once
// One window per installation root (Windows): a second start for the same installation brings
// the open window to the front and ends.
#include <windows.h>

#include <string>

#include "common/error.h"

namespace sk::launcher {

// The name claimed for the installation root `root` (absolute or relative to the current
// directory): from the root folder's identity, which every spelling of its path shares. The
// folder is made when missing; when it cannot be opened the name comes from its long path.
std::string rootInstanceName(const std::string& root);

// The launcher window (of class `className`) that carries the property `claim`, once it is
// shown; null when none.
HWND windowClaiming(const std::wstring& claim, const wchar_t* className);

// The message a second start posts to the window it brought forward (RegisterWindowMessage).
inline constexpr wchar_t kBroughtForwardMessage[] = L"SkerriwindLauncher.BroughtForward";

// Makes sure one window per installation root is open. Owner: this process shows the window
// and holds `mutex` until it ends. Forwarded: another process's window for the same root was
// brought to the front instead, and told so with kBroughtForwardMessage.
enum class claimResult { owner, forwarded };
Result<claimResult> claimRoot(const std::wstring& claim, const wchar_t* className,
                              HANDLE& mutex);

}  // namespace sk::launcher
