/*
 * Checks the writer's direct screen output, its key reading, the cursor shapes and the string
 * helpers. write_at takes a screen position and a style number that selects the attribute, and
 * leaves the console's window and cursor alone. Key tests script the input first and then look at
 * the result or at what is left in the queue. The helper tests use plain TEST, as they work on
 * strings and need no screen.
 */
#include "screen/writer.h"

#include <gtest/gtest.h>

#include "tests/screen/screen_fixture.h"

namespace {

using platform::bios_key;
using test_support::screen_attr;
using test_support::screen_text;
namespace keys = platform::keys;

using WriterTest = ScreenTest;

TEST_F(WriterTest, WriteAtWrapsPastColumn80AndLeavesTheCursor) {
  screen::set_window(10, 10, 20, 20);
  screen::goto_xy(2, 2);
  screen::write_at(80, 1, screen::STYLE_BAR, "ab");
  EXPECT_EQ(screen_text(80, 1, 1), "a");
  EXPECT_EQ(screen_text(1, 2, 1), "b");
  EXPECT_EQ(screen_attr(1, 2), 0x70);
  EXPECT_EQ(screen::where_x(), 2);
  EXPECT_EQ(screen::where_y(), 2);
  screen::write_at(79, 25, screen::STYLE_BAR, "xyz");  // beyond the screen: dropped
  EXPECT_EQ(screen_text(79, 25, 2), "xy");
}

TEST_F(WriterTest, StylesSelectTheirAttributes) {
  // Style 0 follows normal_attr and style 2 follows highlight_attr, so both are changed here to
  // show it. The styles tried from 9 up give 0x0A.
  screen::normal_attr = 0x70;
  screen::highlight_attr = 0x0F;
  const struct {
    screen::WriteStyle style;
    uint8_t attribute;
  } cases[] = {{0, 0x70}, {1, 0x70}, {2, 0x0F}, {3, 0x4F}, {4, 0x74},   {5, 0x0A},
               {6, 0x8E}, {7, 0xC6}, {8, 0xCE}, {9, 0x0A}, {100, 0x0A}, {255, 0x0A}};
  for (const auto& c : cases) {
    screen::write_at(1, 1, c.style, "x");
    EXPECT_EQ(screen_attr(1, 1), c.attribute) << "style " << int(c.style);
  }
}

TEST_F(WriterTest, GetKeyClassifiesKeys) {
  // Keys that are not ordinary carry the same number twice: the scan code for F1, 59, or the
  // control character for Enter, 13. An ordinary key has its character in one field and the scan
  // code in the other. With scan code 0, character 13 counts as ordinary, unlike Enter.
  const struct {
    platform::BiosKey key;
    bool ordinary;
    uint8_t character;
    uint16_t code;
  } cases[] = {
      {keys::F1, false, 59, 59},
      {keys::ENTER, false, 13, 13},
      {platform::key_for_char('q'), true, 'q', 0x10},
      {keys::ESC, false, 27, 27},
      {keys::TAB, false, 9, 9},
      {keys::SHIFT_TAB, false, 15, 15},
      {keys::BACKSPACE, false, 8, 8},
      {keys::DOWN, false, 80, 80},
      {keys::CTRL_BREAK, false, 0, 0},
      {bios_key(0, 13), true, 13, 0},     // typed by its number: ordinary
      {bios_key(0, 0x81), true, 0x81, 0}  // a character beyond ASCII
  };
  for (const auto& c : cases) {
    platform::script_keys({c.key});
    screen::KeyPress key = screen::get_key();
    EXPECT_EQ(key.ordinary, c.ordinary) << std::hex << c.key;
    EXPECT_EQ(key.character, c.character) << std::hex << c.key;
    EXPECT_EQ(key.code, c.code) << std::hex << c.key;
  }
}

TEST_F(WriterTest, FlushAndWaitAnyKeyEmptyTheBuffer) {
  platform::script_keys({keys::F1, keys::ENTER});
  screen::flush_keyboard();
  EXPECT_EQ(platform::scripted_keys_left(), 0u);

  // Keys typed ahead are dropped; the key of the wait is taken and dropped.
  platform::script_keys({keys::F5, keys::F6});
  // ESC arrives only at a wait, so one recorded wait proves that F5 and F6 were dropped and did
  // not end it.
  waits::answer_each_wait({keys::ESC});
  screen::wait_any_key();
  ASSERT_EQ(waits::shapes.size(), 1u);
  EXPECT_EQ(waits::shapes[0], platform::CursorShape::underline) << "shown while it waits";
  EXPECT_EQ(platform::scripted_keys_left(), 0u);
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::hidden);
}

TEST_F(WriterTest, CursorScanLinesMapToShapes) {
  using platform::CursorShape;
  // A start with 0x20 set hides the cursor whatever the end line. In the other rows two
  // neighbouring lines give an underline, a start at 0 or 1 a block, and 4-7 and 3-5 a bar.
  const struct {
    int start, end;
    CursorShape shape;
  } cases[] = {{0x3F, 0, CursorShape::hidden}, {0x20, 7, CursorShape::hidden},
               {6, 7, CursorShape::underline}, {10, 11, CursorShape::underline},
               {1, 7, CursorShape::block},     {1, 14, CursorShape::block},
               {0, 7, CursorShape::block},     {4, 7, CursorShape::bar},
               {3, 5, CursorShape::bar}};
  for (const auto& c : cases) {
    screen::set_cursor_shape(c.start, c.end);
    EXPECT_EQ(platform::cursor_shape(), c.shape) << c.start << "-" << c.end;
  }
  screen::show_tall_cursor();
  EXPECT_EQ(platform::cursor_shape(), CursorShape::block);
  screen::show_cursor();
  EXPECT_EQ(platform::cursor_shape(), CursorShape::underline);
}

TEST(TextHelpers, StripLeadingBlanks) {
  const struct {
    std::string text, left;
    int count;
  } cases[] = {
      {"   word", "word", 3}, {"  ", "", 2}, {"", "", 0}, {"a b ", "a b ", 0}, {" x", "x", 1}};
  for (const auto& c : cases) {
    // A copy, because the helper shortens its argument in place and returns how many blanks it
    // took.
    std::string text = c.text;
    EXPECT_EQ(screen::strip_leading_blanks(text), c.count) << '"' << c.text << '"';
    EXPECT_EQ(text, c.left) << '"' << c.text << '"';
  }
}

TEST(TextHelpers, PadToWidth) {
  // A width at or below the length, even a negative one, leaves the text whole, and padding stops
  // at 255 characters.
  const struct {
    std::string text;
    char fill;
    int width;
    std::string padded;
  } cases[] = {{"ab", '.', 5, "ab..."},
               {"ab", '.', 1, "ab"},
               {"ab", '.', 2, "ab"},
               {"", '-', 3, "---"},
               {"abc", '.', 0, "abc"},
               {"x", '.', -4, "x"},
               {"", ' ', 300, std::string(255, ' ')}};
  for (const auto& c : cases) {
    EXPECT_EQ(screen::pad_to_width(c.text, c.fill, c.width), c.padded)
        << '"' << c.text << "\" to " << c.width;
  }
  EXPECT_EQ(screen::pad_with_blanks("Key", 6), "Key   ");
}

}  // namespace
