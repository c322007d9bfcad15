// The three carried fonts, registered for the process, resolve by name at both scales.
#include <string>

#include "tests/ui/presentation_fixture.h"

namespace sk::launcher::testing {
namespace {

// Asks GDI which font it really selected, since it substitutes another face without an error when
// the requested one is missing.
class Fonts : public presentation {
 protected:
  // The face GDI chose for the font, and the size of the font file behind it.
  std::pair<std::wstring, DWORD> resolved(const font& f) {
    const HGDIOBJ prev = SelectObject(u.measureDC, f.handle);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(u.measureDC, LF_FACESIZE, face);
    // Table 0 with offset 0 and no buffer asks for the size of the whole font file, which tells a
    // carried file from an installed font of the same name.
    const DWORD size = GetFontData(u.measureDC, 0, 0, nullptr, 0);
    // GDI objects must not be deleted while selected, and the fallback test deletes its font after
    // this call.
    SelectObject(u.measureDC, prev);
    return {face, size};
  }
};

TEST_F(Fonts, EachCarriedFaceResolvesByName) {
  struct row {
    const font* f;
    const wchar_t* face;
    DWORD bytes;
  };
  for (const row r : {row{&u.fonts.wordmark, L"Michroma", 62968}, row{&u.fonts.label, L"Michroma", 62968},
                      row{&u.fonts.headline, L"IBM Plex Sans", 140088},
                      row{&u.fonts.body, L"IBM Plex Sans", 140088},
                      row{&u.fonts.mono, L"IBM Plex Mono", 133796}}) {
    const auto [face, size] = resolved(*r.f);
    EXPECT_EQ(face, r.face);
    EXPECT_EQ(size, r.bytes) << "the carried file, not a system font";
  }
}

TEST_F(Fonts, MetricsAtEachScale) {
  struct row {
    UINT dpi;
    const font* f;
    int ascent, line;
  };
  const row rows[] = {
      {96, &u.fonts.wordmark, 22, 26}, {96, &u.fonts.headline, 36, 45}, {96, &u.fonts.body, 17, 21},
      {96, &u.fonts.mono, 13, 17},     {144, &u.fonts.wordmark, 34, 40}, {144, &u.fonts.headline, 54, 67},
      {144, &u.fonts.body, 26, 32},    {144, &u.fonts.mono, 21, 27},
  };
  for (const auto& r : rows) {
    // Rows are grouped by DPI, so the call is made at most once per group. Each row points to its
    // font instead of copying it, so the metrics are read after the change.
    if (u.dpi != r.dpi) at(r.dpi);
    EXPECT_EQ(r.f->ascent, r.ascent) << r.dpi << " DPI";
    EXPECT_EQ(r.f->line, r.line) << r.dpi << " DPI";
  }
}

TEST_F(Fonts, AnUnregisteredFaceFallsBack) {
  const font f = u.makeFont(L"Skerriwind Missing Face", 15, 0.698, 0);
  // A missing face still yields a handle, so only the resolved name shows the substitution.
  ASSERT_NE(f.handle, nullptr);
  const auto [face, size] = resolved(f);
  EXPECT_NE(face, L"Skerriwind Missing Face");
  EXPECT_GT(f.line, 0);
  EXPECT_GT(u.measure(f, "Fallback"), 0);
  DeleteObject(f.handle);
}

}  // namespace
}  // namespace sk::launcher::testing
