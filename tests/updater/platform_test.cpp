/*
 * Checks that arguments survive being joined into one Windows command line, and that UTF-8 names
 * survive conversion to a filesystem path and back.
 */
#include "release/updater/platform/platform.h"

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

TEST(WindowsCommandLine, QuotesAsTheRuntimeParserReadsBack) {
  // Backslashes are doubled only before a quote: in a\\"b the two become four, plus one to escape
  // the quote itself. A trailing backslash in a quoted argument is doubled too, or it would escape
  // the closing quote.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, R"(C:\Games\Skerriwind.exe)"},
      {{"--", "--skerriwind-version=1.4.2"}, R"(C:\Games\Skerriwind.exe -- --skerriwind-version=1.4.2)"},
      {{"--skerriwind-launcher=C:\\Program Files\\Sk\\SkerriwindLauncher.exe"},
       R"(C:\Games\Skerriwind.exe "--skerriwind-launcher=C:\Program Files\Sk\SkerriwindLauncher.exe")"},
      {{""}, R"(C:\Games\Skerriwind.exe "")"},
      {{"tab\there"}, "C:\\Games\\Skerriwind.exe \"tab\there\""},
      {{R"(say "hi")"}, R"(C:\Games\Skerriwind.exe "say \"hi\"")"},
      {{R"(C:\dir with space\)"}, R"(C:\Games\Skerriwind.exe "C:\dir with space\\")"},
      {{R"(a\\"b)"}, R"(C:\Games\Skerriwind.exe "a\\\\\"b")"},
      {{R"(no\space\)"}, R"(C:\Games\Skerriwind.exe no\space\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsCommandLine("C:\\Games\\Skerriwind.exe", c.args), c.want);
  }
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Skerriwind.exe", {}),
            "\"C:\\Program Files\\Skerriwind.exe\"");
}

TEST(Paths, Utf8RoundTrip) {
  // Holds characters of two, three and four UTF-8 bytes; the last needs a surrogate pair where
  // paths are UTF-16.
  const std::string name = "Sk\xc3\xa5rriwind \xe2\x80\xa6 \xf0\x9f\x8e\xae";
  EXPECT_EQ(fromPath(toPath(name)), name);
  EXPECT_EQ(toPath(name + "/data"), toPath(name) / "data");
  EXPECT_EQ(toPath(name).filename(), toPath(name));
}

}  // namespace
}  // namespace sk::platform
