#include "platform/terminal_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/charset.h"
#include "tests/e2e/virtual_screen.h"

namespace {

using platform::CursorShape;
using platform::CursorState;
using platform::OutputCaps;
using platform::TerminalShadow;

OutputCaps caps_with(int colors, bool utf8 = true) {
  OutputCaps caps;
  caps.colors = colors;
  caps.utf8 = utf8;
  if (!utf8) caps.acs_chars = "`afgjklmnqtuvwxyz{|}~0+,-.";
  return caps;
}

struct Screen {
  uint8_t cells[platform::VIDEO_BYTES];
  Screen() {
    for (int i = 0; i < platform::VIDEO_BYTES; i += 2) cells[i] = ' ', cells[i + 1] = 0x1F;
  }
  void put(int column, int row, const char* text, uint8_t attr) {
    for (; *text != '\0'; ++text, ++column) {
      cells[(row * 80 + column) * 2] = static_cast<uint8_t>(*text);
      cells[(row * 80 + column) * 2 + 1] = attr;
    }
  }
};

std::string update(TerminalShadow& shadow, const Screen& screen, CursorState cursor,
                   const OutputCaps& caps, long bells = 0) {
  std::string out;
  platform::render_update(shadow, screen.cells, cursor, bells, caps, out);
  return out;
}

const CursorState HIDDEN{0, 0, CursorShape::hidden};

TEST(TerminalOutputTest, AttributeChangesInPcColourOrder) {
  struct Case {
    int from, to, colors;
    const char* sgr;
  } cases[] = {
      {-1, 0x1F, 256, "\x1b[0;97;44m"},  // bright white on blue
      {-1, 0x4E, 256, "\x1b[0;93;41m"},  // yellow on red
      {-1, 0x07, 256, "\x1b[0;37;40m"},
      {-1, 0x8F, 256, "\x1b[0;97;40;5m"},  // blinking
      {-1, 0x1F, 8, "\x1b[0;1;37;44m"},    // bright as bold
      {0x1F, 0x17, 8, "\x1b[22m"},
      {0x17, 0x1F, 8, "\x1b[1m"},
      {0x1F, 0x4F, 256, "\x1b[41m"},  // only the background
      {0x1F, 0x1E, 256, "\x1b[93m"},  // only the foreground
      {0x8F, 0x0F, 256, "\x1b[25m"},  // blink off
      {0x1F, 0x1F, 256, ""},
      {0x01, 0x04, 16, "\x1b[31m"},  // PC red is ANSI 1
      {0x04, 0x01, 16, "\x1b[34m"},
      // Monochrome: reverse where the background is the lighter, bright as
      // bold, every change whole (a VT100 has no SGR 27).
      {-1, 0x70, 2, "\x1b[0;7m"},  // the selection bar
      {0x70, 0x07, 2, "\x1b[0m"},
      {0x70, 0x1E, 0, "\x1b[0;1m"},  // blue scheme: headings on blue stay plain
      {0x1F, 0x1E, 0, ""},           // alike without colours
      {0x7F, 0x70, 0, "\x1b[0;7m"},  // reverse scheme: highlight, then the bar
      {0x0E, 0x8E, 0, "\x1b[0;1;5m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::attribute_change(c.from, c.to, caps_with(c.colors)), c.sgr)
        << std::hex << c.from << " -> " << c.to << " colours " << std::dec << c.colors;
  }
}

TEST(TerminalOutputTest, UnchangedScreenSendsNothing) {
  TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  Screen screen;
  OutputCaps caps;
  std::string first = update(shadow, screen, HIDDEN, caps);
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "a full redraw starts clean";
  EXPECT_EQ(update(shadow, screen, HIDDEN, caps), "");
}

TEST(TerminalOutputTest, OnlyChangedRunsAreSent) {
  TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  Screen screen;
  OutputCaps caps;
  update(shadow, screen, HIDDEN, caps);
  screen.put(10, 4, "AB", 0x1F);
  screen.put(14, 4, "C", 0x1F);  // two unchanged cells between: written through
  screen.put(0, 20, "Z", 0x4E);
  EXPECT_EQ(update(shadow, screen, HIDDEN, caps), "\x1b[5;11HAB  C\x1b[21H\x1b[93;41mZ");
}

TEST(TerminalOutputTest, MovingTheMenuHighlightIsCheap) {
  TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  Screen screen;
  screen.put(1, 0, " File  Reports  Utilities  Options ", 0x1F);
  screen.put(1, 0, " File ", 0x4E);
  OutputCaps caps;
  update(shadow, screen, HIDDEN, caps);
  screen.put(1, 0, " File ", 0x1F);
  screen.put(7, 0, " Reports ", 0x4E);
  std::string out = update(shadow, screen, HIDDEN, caps);
  EXPECT_LT(out.size(), 60u) << ::testing::PrintToString(out);
}

TEST(TerminalOutputTest, CursorShapesVisibilityAndBells) {
  TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  Screen screen;
  OutputCaps caps;
  update(shadow, screen, HIDDEN, caps);
  EXPECT_EQ(update(shadow, screen, {4, 2, CursorShape::underline}, caps),
            "\x1b[3;5H\x1b[?25h\x1b[3 q");
  EXPECT_EQ(update(shadow, screen, {4, 2, CursorShape::bar}, caps), "\x1b[5 q");
  EXPECT_EQ(update(shadow, screen, {6, 2, CursorShape::bar}, caps), "\x1b[2C");
  EXPECT_EQ(update(shadow, screen, {6, 2, CursorShape::hidden}, caps, 2), "\a\a\x1b[?25l");
  EXPECT_EQ(update(shadow, screen, {6, 2, CursorShape::hidden}, caps), "");
}

TEST(TerminalOutputTest, WithoutUtf8LineDrawingUsesTheAlternateSet) {
  TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  Screen screen;
  OutputCaps caps = caps_with(8, false);
  update(shadow, screen, HIDDEN, caps);
  const uint8_t text[] = {0xC9, 0xCD, 'x', 0x82, 0};
  screen.put(0, 1, reinterpret_cast<const char*>(text), 0x1F);
  EXPECT_EQ(update(shadow, screen, HIDDEN, caps), "\x1b[2H\x1b(0lq\x1b(Bxe");
}

// Under screen or tmux in a Latin-1 locale every frame came out as
// "lqqqk": the alternate set was switched in (smacs) but never enabled
// (enacs), and accented letters were ASCII stand-ins.
TEST(TerminalOutputTest, LocaleSetLettersAndTheAlternateSetEnabledFirst) {
  OutputCaps caps = caps_with(8, false);
  caps.enable_acs = "\x1b(B\x1b)0";  // screen's terminfo
  caps.enter_acs = "\x0e";
  caps.exit_acs = "\x0f";
  platform::Charset latin1 = platform::open_charset("ISO-8859-1");
  caps.locale_glyphs = platform::single_byte_glyphs(latin1);
  TerminalShadow shadow{};
  platform::forget_shadow(shadow);
  Screen screen;
  update(shadow, screen, HIDDEN, caps);
  // Frame, e acute, u umlaut, sharp s, n tilde, a smiley (no Latin-1 form),
  // the no-break space, a frame again.
  const uint8_t text[] = {0xC9, 0xCD, 0x82, 0x81, 0xE1, 0xA4, 0x01, 0xFF, 0xBA, 0};
  screen.put(0, 1, reinterpret_cast<const char*>(text), 0x1F);
  EXPECT_EQ(update(shadow, screen, HIDDEN, caps),
            "\x1b[2H\x1b(B\x1b)0\x0elq\x0f\xe9\xfc\xdf\xf1o\xa0\x0ex");
  // Enabled once; again after the terminal was lent to another program.
  screen.put(0, 2, reinterpret_cast<const char*>(text), 0x1F);
  EXPECT_EQ(update(shadow, screen, HIDDEN, caps).find("\x1b)0"), std::string::npos);
  platform::forget_shadow(shadow);
  EXPECT_NE(update(shadow, screen, HIDDEN, caps).find("\x1b(B\x1b)0\x0e"), std::string::npos);
}

// Random changes, each update fed to a terminal emulator: the emulator must
// show exactly the cells (as CP437 and PC attributes) and the cursor.
TEST(TerminalOutputTest, TerminalShowsExactlyVideoMemoryAfterEveryUpdate) {
  for (int colors : {256, 8}) {
    SCOPED_TRACE(colors);
    OutputCaps caps = caps_with(colors);
    TerminalShadow shadow{};
    platform::forget_shadow(shadow);
    e2e::VirtualScreen vs(80, 25);
    Screen screen;
    std::mt19937 random(colors);
    for (int round = 0; round < 40; ++round) {
      int changes = round == 0 ? 0 : static_cast<int>(random() % 200);
      for (int i = 0; i < changes; ++i) {
        int cell = static_cast<int>(random() % 2000);
        int run = static_cast<int>(random() % 12);
        uint8_t attr = static_cast<uint8_t>(random());
        for (int k = 0; k < run && cell + k < 2000; ++k) {
          screen.cells[(cell + k) * 2] = static_cast<uint8_t>(random());
          screen.cells[(cell + k) * 2 + 1] = attr;
        }
      }
      CursorState cursor{static_cast<int>(random() % 80), static_cast<int>(random() % 25),
                         CursorShape::underline};
      e2e::feed(vs, update(shadow, screen, cursor, caps));
      for (int cell = 0; cell < 2000; ++cell) {
        int column = cell % 80 + 1;
        int row = cell / 80 + 1;
        uint8_t code = screen.cells[cell * 2] == 0 ? ' ' : screen.cells[cell * 2];
        ASSERT_EQ(e2e::cell_cp437(vs, column, row), code) << "round " << round << " cell " << cell;
        ASSERT_EQ(e2e::cell_attribute(vs, column, row), screen.cells[cell * 2 + 1])
            << "round " << round << " cell " << cell;
      }
      e2e::CursorPosition at = e2e::cursor_position(vs);
      ASSERT_EQ(at.column, cursor.column + 1);
      ASSERT_EQ(at.row, cursor.row + 1);
    }
  }
}

TEST(TerminalOutputTest, SizeNoticeAndReset) {
  TerminalShadow shadow{};
  OutputCaps caps;
  std::string out;
  platform::render_size_notice(shadow, 70, 20, caps, out);
  EXPECT_NE(out.find("80 x 25"), std::string::npos);
  EXPECT_NE(out.find("70 x 20"), std::string::npos);
  EXPECT_NE(out.find("Resize it to 80 x 25 to go on"), std::string::npos);
  EXPECT_NE(out.find("Ctrl-C or Esc ends the program."), std::string::npos);
  EXPECT_FALSE(shadow.cells_known);
  EXPECT_EQ(platform::reset_sequence(caps), "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h");
}

}  // namespace
