// The fonts the window carries in the program's resources, registered for this process alone.
#include "launcher/resources/resource_ids.h"
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {

void registerFonts() {
  for (int id : {SK_FONT_MICHROMA, SK_FONT_PLEX_SANS, SK_FONT_PLEX_MONO}) {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!res) continue;
    HGLOBAL data = LoadResource(nullptr, res);
    void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) continue;
    DWORD count = 0;
    // The handle is not kept: the fonts stay registered until the process ends.
    AddFontMemResourceEx(bytes, SizeofResource(nullptr, res), nullptr, &count);
  }
}

}  // namespace sk::launcher
