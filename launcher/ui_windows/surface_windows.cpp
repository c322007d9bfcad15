// Off-screen surfaces (32-bit top-down DIB sections with their own memory DC) and the text
// operations that draw into them or measure on the window's measuring DC.
#include <algorithm>
#include <string>

#include "common/text.h"
#include "launcher/ui_windows/ui.h"

namespace sk::launcher {
namespace {

// The text as UTF-16 without a terminating zero; its size is the count GDI takes.
std::u16string utf16(std::string_view s) { return utf8To16(s); }

const wchar_t* chars(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.data()); }

}  // namespace

std::optional<surface> newSurface(int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  surface s;
  s.dc = CreateCompatibleDC(nullptr);
  if (!s.dc) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // negative: rows run top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  s.bitmap = CreateDIBSection(s.dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!s.bitmap || !pixels) {
    if (s.bitmap) DeleteObject(s.bitmap);
    DeleteDC(s.dc);
    return std::nullopt;
  }
  s.old = SelectObject(s.dc, s.bitmap);
  s.w = w;
  s.h = h;
  s.bits = {static_cast<std::uint8_t*>(pixels),
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4};
  return s;
}

void free(std::optional<surface>& s) {
  if (!s) return;
  SelectObject(s->dc, s->old);
  DeleteObject(s->bitmap);
  DeleteDC(s->dc);
  s.reset();
}

int ui::measure(const font& f, std::string_view s) const {
  if (s.empty()) return 0;
  const auto t = utf16(s);
  const HGDIOBJ prev = SelectObject(measureDC, f.handle);
  SetTextCharacterExtra(measureDC, f.tracking);
  SIZE size{0, 0};
  GetTextExtentPoint32W(measureDC, chars(t), static_cast<int>(t.size()), &size);
  SetTextCharacterExtra(measureDC, 0);
  SelectObject(measureDC, prev);
  // The tracking after the last character is not part of the width.
  return size.cx - f.tracking;
}

int ui::wrapHeight(const font& f, std::string_view s, int width, int maxLines) const {
  if (s.empty()) return 0;
  const auto t = utf16(s);
  RECT r{0, 0, width, 0};
  const HGDIOBJ prev = SelectObject(measureDC, f.handle);
  DrawTextW(measureDC, chars(t), static_cast<int>(t.size()), &r,
            DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS);
  SelectObject(measureDC, prev);
  return std::min<int>(r.bottom, f.line * maxLines);
}

void textAt(HDC dc, const font& f, std::string_view s, art::Color c, int x, int y) {
  if (s.empty()) return;
  const auto t = utf16(s);
  SelectObject(dc, f.handle);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, c.COLORREF());
  SetTextCharacterExtra(dc, f.tracking);
  SetTextAlign(dc, TA_LEFT | TA_BASELINE);
  TextOutW(dc, x, y, chars(t), static_cast<int>(t.size()));
}

void textBox(HDC dc, const font& f, std::string_view s, art::Color c, RECT r, UINT flags) {
  if (s.empty()) return;
  const auto t = utf16(s);
  SelectObject(dc, f.handle);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, c.COLORREF());
  SetTextCharacterExtra(dc, 0);
  SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  DrawTextW(dc, chars(t), static_cast<int>(t.size()), &r, flags);
}

}  // namespace sk::launcher
