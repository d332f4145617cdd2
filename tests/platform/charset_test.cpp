#include "platform/charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// What a Latin-1 or Latin-9 terminal is sent for CP437 codes: the set's own
// byte where it has the glyph, nothing (line drawing or a stand-in) else.
TEST(CharsetTest, LocaleSetsShowTheGlyphsTheyHave) {
  platform::Charset latin1 = platform::open_charset("ISO-8859-1");
  platform::Charset latin9 = platform::open_charset("ISO-8859-15");
  platform::Charset ascii = platform::open_charset("ANSI_X3.4-1968");
  auto g1 = platform::single_byte_glyphs(latin1);
  auto g9 = platform::single_byte_glyphs(latin9);
  auto ga = platform::single_byte_glyphs(ascii);
  struct Case {
    uint8_t code;
    char latin1, latin9, ascii;
  } cases[] = {
      {'A', 'A', 'A', 'A'},      {0x00, ' ', ' ', ' '},     {0x82, '\xE9', '\xE9', 0},
      {0x81, '\xFC', '\xFC', 0}, {0xA4, '\xF1', '\xF1', 0}, {0xE1, '\xDF', '\xDF', 0},
      {0xAC, '\xBC', 0, 0},      {0x9B, '\xA2', '\xA2', 0}, {0xCD, 0, 0, 0},
      {0x01, 0, 0, 0},           {0xFF, '\xA0', '\xA0', 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g1[c.code], c.latin1) << std::hex << int(c.code);
    EXPECT_EQ(g9[c.code], c.latin9) << std::hex << int(c.code);
    EXPECT_EQ(ga[c.code], c.ascii) << std::hex << int(c.code);
  }
  EXPECT_EQ(platform::encode_char(latin9, 0x20AC), "\xA4");  // the euro sign
  EXPECT_EQ(platform::encode_char(latin1, 0x20AC), "");
}

// The codeset comes from the locale; where the locale is not installed, its
// name still says what the terminal speaks (an uninstalled en_US.UTF-8 was
// taken for ASCII, and every frame drawn with stand-ins).
TEST(CharsetTest, CodesetOfTheUserLocale) {
  struct Case {
    const char* lc_all;
    const char* codeset;
  } cases[] = {
      {"C", "ANSI_X3.4-1968"},      {"C.UTF-8", "UTF-8"},
      {"xx_YY.UTF-8", "UTF-8"},  // not installed
      {"xx_YY.utf8@euro", "UTF-8"}, {"xx_YY.ISO-8859-15@euro", "ISO-8859-15"},
      {"xx_YY", "ANSI_X3.4-1968"},
  };
  std::string saved = getenv("LC_ALL") != nullptr ? getenv("LC_ALL") : "";
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(platform::user_codeset(), c.codeset) << c.lc_all;
  }
  if (saved.empty()) {
    unsetenv("LC_ALL");
  } else {
    setenv("LC_ALL", saved.c_str(), 1);
  }
  EXPECT_TRUE(platform::open_charset("utf8").utf8);
  EXPECT_FALSE(platform::open_charset("ISO-8859-1").utf8);
}

}  // namespace
