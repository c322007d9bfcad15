// The window icons, drawn at the system's sizes for the DPI and handed to a real window.
#include "launcher/art/brand.h"
#include "tests/ui/presentation_fixture.h"

namespace sk::launcher::testing {
namespace {

// The 32-bit colour bitmap of an icon as B, G, R, A bytes, top-down, and its width.
std::pair<int, std::vector<std::uint8_t>> colourBits(HICON icon) {
  // GetIconInfo hands out copies of the colour and mask bitmaps that the caller must delete, hence
  // the two DeleteObject calls below.
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {0, {}};
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = bm.bmWidth;
  // A negative height asks for top-down rows, so that byte 0 belongs to the top left pixel as in
  // the art image.
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 4);
  const HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, bits.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return {bm.bmWidth, bits};
}

class Icons : public presentation {
 protected:
  void SetUp() override {
    presentation::SetUp();
    // The window lacks WS_VISIBLE and so stays hidden; it only has to exist before makeIcons, so
    // that there is something to hand the icons to.
    u.hwnd = CreateWindowExW(0, L"STATIC", L"icons", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(u.hwnd, nullptr);
    u.makeIcons();
  }
  void TearDown() override {
    // The window goes first, so that it never refers to a destroyed icon.
    DestroyWindow(u.hwnd);
    for (HICON& i : u.icons) {
      if (i) DestroyIcon(i);
    }
    presentation::TearDown();
  }
};

TEST_F(Icons, SizesForTheDpiHandedToTheWindow) {
  for (const UINT dpi : {96u, 144u}) {
    at(dpi);
    const int small = GetSystemMetricsForDpi(SM_CXSMICON, dpi), big = GetSystemMetricsForDpi(SM_CXICON, dpi);
    ASSERT_NE(u.icons[0], nullptr);
    ASSERT_NE(u.icons[1], nullptr);
    EXPECT_EQ(colourBits(u.icons[0]).first, small) << dpi;
    EXPECT_EQ(colourBits(u.icons[1]).first, big) << dpi;
    // The window must return the very handles held in u.icons, not just icons of the right size.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(u.hwnd, WM_GETICON, ICON_SMALL, 0)), u.icons[0]);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(u.hwnd, WM_GETICON, ICON_BIG, 0)), u.icons[1]);
  }
  // Fixed values for 96 DPI, as the loop above only compares with what the system reports.
  EXPECT_EQ(GetSystemMetricsForDpi(SM_CXSMICON, 96), 16);
  EXPECT_EQ(GetSystemMetricsForDpi(SM_CXICON, 96), 32);
}

TEST_F(Icons, ReplacedIconsAreDestroyed) {
  // The handles are copied, because makeIcons replaces the ones in u.icons.
  const std::array<HICON, 2> before = u.icons;
  u.makeIcons();
  ASSERT_NE(u.icons[0], nullptr);
  ICONINFO info{};
  for (const HICON old : before) {
    // GetIconInfo fails on a handle that no longer names an icon, which serves as the test for
    // destruction.
    EXPECT_FALSE(GetIconInfo(old, &info)) << "the replaced icon is destroyed";
  }
  for (const HICON now : u.icons) {
    ASSERT_TRUE(GetIconInfo(now, &info));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
}

TEST_F(Icons, PixelsAreTheArtIconWithStraightAlpha) {
  const auto [n, bits] = colourBits(u.icons[1]);
  ASSERT_EQ(n, 32);
  const art::RgbaImage img = art::Icon(32).Image();
  int transparent = 0, opaque = 0;
  for (std::size_t j = 0; j < 32u * 32u; ++j) {
    // The bitmap is B, G, R, A and the image R, G, B, A, so bytes 0 and 2 swap places. Exact
    // equality also rules out colours premultiplied by alpha.
    ASSERT_EQ(bits[4 * j], img.Pix[4 * j + 2]) << j;
    ASSERT_EQ(bits[4 * j + 1], img.Pix[4 * j + 1]) << j;
    ASSERT_EQ(bits[4 * j + 2], img.Pix[4 * j]) << j;
    ASSERT_EQ(bits[4 * j + 3], img.Pix[4 * j + 3]) << j;
    transparent += img.Pix[4 * j + 3] == 0;
    opaque += img.Pix[4 * j + 3] == 255;
  }
  // Without both extremes in the image, the alpha comparison would prove little.
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 0);
}

TEST(IconsWithoutWindow, NothingIsMade) {
  // No window handle is set here, and makeIcons must then leave both slots null.
  ui u;
  u.dpi = 96;
  u.makeIcons();
  EXPECT_EQ(u.icons[0], nullptr);
  EXPECT_EQ(u.icons[1], nullptr);
}

}  // namespace
}  // namespace sk::launcher::testing
