#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "common/text.h"
#include "launcher/main/entry.h"

namespace sk::launcher {

std::vector<std::string> processArguments(int, char**) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; argv && i < count; ++i) {
    const std::wstring_view w(argv[i]);
    out.push_back(utf16To8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size())));
  }
  if (argv) LocalFree(argv);
  return out;
}

void restrictLibrarySearch() {
  // Also removes the program's folder and the current directory from LoadLibrary's search and
  // from the delay-loaded imports, which are resolved through LoadLibrary.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {
bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void attachConsole() {
  const bool out = usable(STD_OUTPUT_HANDLE);
  const bool err = usable(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace sk::launcher
