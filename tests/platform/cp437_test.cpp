#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437Test, EveryCodeFrom01hRoundTripsThroughUtf8) {
  std::set<char32_t> seen;
  for (int code = 1; code < 256; ++code) {
    char32_t u = platform::cp437_to_unicode(static_cast<uint8_t>(code));
    // The insert reports false for a code point already seen; two codes sharing one could not both
    // map back to themselves.
    EXPECT_TRUE(seen.insert(u).second) << "two codes show as U+" << std::hex << uint32_t(u);
    std::string utf8;
    platform::append_utf8(utf8, u);
    char32_t back = 0;
    ASSERT_EQ(platform::decode_utf8(utf8, &back), static_cast<int>(utf8.size())) << code;
    uint8_t cp = 0;
    ASSERT_TRUE(platform::unicode_to_cp437(back, &cp)) << "code " << code;
    // The control range has two Unicode forms; its glyph maps back to itself.
    EXPECT_EQ(cp, code) << "code " << code;
  }
  // 00h is a blank on screen, never a NUL sent to the terminal.
  EXPECT_EQ(platform::cp437_to_unicode(0), U' ');
}

TEST(Cp437Test, GlyphsOfTheControlRangeAndLineDrawing) {
  struct Case {
    uint8_t code;
    char32_t unicode;
    const char* utf8;
  } cases[] = {
      {0x01, 0x263A, "\u263A"}, {0x04, 0x2666, "\u2666"}, {0x10, 0x25BA, "\u25BA"},
      {0x11, 0x25C4, "\u25C4"}, {0x18, 0x2191, "\u2191"}, {0x19, 0x2193, "\u2193"},
      {0x1A, 0x2192, "\u2192"}, {0x1B, 0x2190, "\u2190"}, {0x7F, 0x2302, "\u2302"},
      {0xB3, 0x2502, "\u2502"}, {0xC9, 0x2554, "\u2554"}, {0xCD, 0x2550, "\u2550"},
      {0xDB, 0x2588, "\u2588"}, {0x81, 0x00FC, "\u00FC"}, {0xE1, 0x00DF, "\u00DF"},
      {0xFF, 0x00A0, "\u00A0"}, {'A', 'A', "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::cp437_to_unicode(c.code), c.unicode) << "code " << int(c.code);
    std::string utf8;
    platform::append_utf8(utf8, c.unicode);
    EXPECT_EQ(utf8, c.utf8) << "code " << int(c.code);
  }
}

TEST(Cp437Test, UnicodeWithoutCp437FormIsRefused) {
  uint8_t code = 0;
  EXPECT_FALSE(platform::unicode_to_cp437(0x20AC, &code));   // euro sign
  EXPECT_FALSE(platform::unicode_to_cp437(0x1F600, &code));  // emoji
  // The reverse mapping is many to one: U+00DF and U+03B2 both give E1h, while E1h itself shows as
  // U+00DF.
  EXPECT_TRUE(platform::unicode_to_cp437(0x03B2, &code));    // beta, typed for sharp s
  EXPECT_EQ(code, 0xE1);
}

// The result is the length of the first character, 0 when the bytes are a valid start that needs
// more, and -1 when no further byte could help. So C3h alone gives 0, but C3h followed by "("
// gives -1. Overlong forms (C0h AFh), surrogates (EDh A0h 80h) and values above U+10FFFF (F5h) are
// refused too.
TEST(Cp437Test, Utf8DecoderRejectsMalformedInput) {
  struct Case {
    std::string bytes;
    int length;
  } cases[] = {
      {"\xC3\xA9", 2},          {"\xC3", 0},          {"\xE2\x94", 0}, {"\x80", -1},
      {"\xC0\xAF", -1},         {"\xED\xA0\x80", -1}, {"\xC3(", -1},   {"\xF0\x9F\x98\x80", 4},
      {"\xF5\x80\x80\x80", -1},
  };
  for (const Case& c : cases) {
    char32_t u;
    EXPECT_EQ(platform::decode_utf8(c.bytes, &u), c.length) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Cp437Test, StandInsForTerminalsWithoutUtf8) {
  EXPECT_EQ(platform::cp437_acs_char(0xC4), 'q');
  EXPECT_EQ(platform::cp437_acs_char(0xCD), 'q');  // double lines drawn single
  EXPECT_EQ(platform::cp437_acs_char(0xC9), 'l');
  EXPECT_EQ(platform::cp437_acs_char(0xBC), 'j');
  EXPECT_EQ(platform::cp437_acs_char(0x82), 0);
  EXPECT_EQ(platform::cp437_ascii_stand_in(0x82), 'e');
  EXPECT_EQ(platform::cp437_ascii_stand_in(0xCD), '=');
  EXPECT_EQ(platform::cp437_ascii_stand_in(0xBA), '|');
  EXPECT_EQ(platform::cp437_ascii_stand_in(0xFF), ' ');
  for (int code = 0; code < 256; ++code) {
    char c = platform::cp437_ascii_stand_in(static_cast<uint8_t>(code));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "code " << code;
  }
}

}  // namespace
