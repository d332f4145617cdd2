/*
 * Checks the console calls by writing through them and reading back video memory, the cursor and
 * the attribute. The fixture starts a new screen session before each test with a scripted
 * keyboard, so keys must be queued before the call that reads them. Positions passed to the calls
 * are 1-based, while window_min, window_max and the platform cursor are 0-based, so expected
 * values there are one lower.
 */
#include <gtest/gtest.h>

#include "screen/console.h"
#include "tests/screen/screen_fixture.h"

namespace {

using platform::bios_key;
using test_support::screen_attr;
using test_support::screen_text;
namespace keys = platform::keys;

using ConsoleTest = ScreenTest;

TEST_F(ConsoleTest, WriteWrapsAndScrollsInsideTheWindow) {
  screen::set_window(11, 3, 15, 4);  // 5 columns, 2 rows
  screen::text_color(14);
  screen::text_background(1);
  screen::console_write("abcdefg");
  EXPECT_EQ(screen_text(11, 3, 5), "abcde");
  EXPECT_EQ(screen_text(11, 4, 5), "fg   ");
  EXPECT_EQ(screen::where_x(), 3);
  EXPECT_EQ(screen::where_y(), 2);
  EXPECT_EQ(screen_attr(12, 4), 0x1E);
  EXPECT_EQ(screen_attr(16, 3), 0x07) << "nothing outside the window";

  // With fg already in row 2, hij fills it; fghij then moves up and kl starts the new row. Window
  // column 3 is now screen column 13, which the hardware cursor counts as 12.
  screen::console_write("hijkl");  // fills row 2 and scrolls
  EXPECT_EQ(screen_text(11, 3, 5), "fghij");
  EXPECT_EQ(screen_text(11, 4, 5), "kl   ");
  EXPECT_EQ(screen_attr(15, 4), 0x1E) << "the new row is blank in text_attribute";
  EXPECT_EQ(screen_text(10, 3, 1), " ");
  EXPECT_EQ(screen_text(16, 4, 1), " ");
  EXPECT_EQ(platform::cursor_column(), 12);  // hardware cursor, 0-based
  EXPECT_EQ(platform::cursor_row(), 3);

  // Both line ends start from the bottom row, so each scrolls: the first lifts kl to row 1, the
  // second pushes it out.
  screen::console_line_end();
  screen::console_line_end();
  EXPECT_EQ(screen_text(11, 3, 5), "     ");
  EXPECT_EQ(screen::where_x(), 1);
  EXPECT_EQ(screen::where_y(), 2);
}

TEST_F(ConsoleTest, IntegersAndCharactersAreWritten) {
  screen::console_write(-42);
  screen::console_write(123456789L);
  screen::console_write('\x1B');  // a control byte shows as its glyph
  EXPECT_EQ(screen_text(1, 1, 13), "-42123456789\x1B");
}

TEST_F(ConsoleTest, GotoOutsideTheWindowIsIgnored) {
  screen::set_window(10, 5, 20, 8);
  screen::goto_xy(3, 2);
  EXPECT_EQ(screen::where_x(), 3);
  EXPECT_EQ(screen::where_y(), 2);
  // The window is 11 columns by 4 rows, so column 12 and row 5 are each one too far, and 0 is one
  // too low.
  for (auto [column, row] : {std::pair{12, 1}, {0, 1}, {1, 5}, {1, 0}}) {
    screen::goto_xy(column, row);
    EXPECT_EQ(screen::where_x(), 3) << column << "," << row;
    EXPECT_EQ(screen::where_y(), 2) << column << "," << row;
  }
  // Screen positions are not bound by the window, so this cell outside it is reached.
  screen::goto_screen_xy(1, 25);
  EXPECT_EQ(platform::cursor_column(), 0);
  EXPECT_EQ(platform::cursor_row(), 24);
}

TEST_F(ConsoleTest, InvalidWindowChangesNothing) {
  screen::set_window(5, 5, 10, 10);
  // In turn: left edge 0, right edge past 80, left beyond right, top below bottom, bottom edge
  // past 25.
  for (auto r :
       {std::array{0, 1, 10, 10}, {5, 5, 81, 10}, {10, 5, 5, 10}, {5, 10, 10, 5}, {5, 5, 10, 26}}) {
    screen::set_window(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(screen::window_min.column, 4);
    EXPECT_EQ(screen::window_max.row, 9);
  }
}

TEST_F(ConsoleTest, ColoursAndBlink) {
  screen::text_attribute = 0;
  // Adding 16 asks for blinking: 14 + 16 gives 0x8E, and background 4 adds 0x40, which makes 0xCE.
  screen::text_color(14 + 16);
  screen::text_background(4);
  EXPECT_EQ(screen::text_attribute, 0xCE);
  screen::text_color(7);
  EXPECT_EQ(screen::text_attribute, 0x47) << "a colour below 16 clears the blink";
  screen::text_color(0x80 | 15);
  screen::dim_attribute();
  EXPECT_EQ(screen::text_attribute, 0x47);
}

TEST_F(ConsoleTest, ClearWindowAndClearToEndOfLine) {
  for (int i = 0; i < platform::VIDEO_BYTES; i += 2) platform::video_memory[i] = 'x';
  screen::set_window(3, 2, 6, 3);
  screen::text_background(2);
  screen::clear_window();
  EXPECT_EQ(screen_text(2, 2, 6), "x    x");
  EXPECT_EQ(screen_text(3, 4, 4), "xxxx");
  EXPECT_EQ(screen_attr(3, 3), 0x27);
  screen::set_window(1, 1, 80, 25);
  screen::goto_xy(75, 10);
  screen::clear_to_eol();
  EXPECT_EQ(screen_text(74, 10, 7), "x      ");
  EXPECT_EQ(screen::where_x(), 75);
}

TEST_F(ConsoleTest, ReadLineEchoesTakesBackspaceAndDropsExcess) {
  screen::goto_xy(5, 3);
  platform::script_text("abc");
  platform::script_keys({keys::BACKSPACE, keys::F1});
  platform::script_text("xyz12");
  platform::script_keys({keys::ENTER});
  // With room for four, c is erased, F1 is ignored, x and y fill the line, and z12 is neither
  // stored nor echoed. Enter still works on the full line.
  EXPECT_EQ(screen::console_read_line(4), "abxy");
  EXPECT_EQ(screen_text(5, 3, 6), "abxy  ");
  EXPECT_EQ(screen::where_x(), 1) << "Enter ends the line";
  EXPECT_EQ(screen::where_y(), 4);
}

TEST_F(ConsoleTest, ReadLineBackspaceOnEmptyLineDoesNothing) {
  screen::goto_xy(5, 3);
  platform::script_keys({keys::BACKSPACE, keys::ENTER});
  EXPECT_EQ(screen::console_read_line(10), "");
  EXPECT_EQ(screen_text(4, 3, 1), " ");
}

TEST_F(ConsoleTest, ReadKeyGivesZeroThenScanForExtendedKeys) {
  platform::script_keys({keys::F1, platform::key_for_char('a')});
  EXPECT_TRUE(screen::key_pressed());
  EXPECT_EQ(screen::read_key(), 0);
  EXPECT_TRUE(screen::key_pressed()) << "the scan code is still to come";
  EXPECT_EQ(screen::read_key(), 0x3B);
  EXPECT_EQ(screen::read_key(), 'a');
  EXPECT_FALSE(screen::key_pressed());
}

TEST_F(ConsoleTest, BiosPeekLeavesTheKey) {
  EXPECT_FALSE(screen::bios_peek_key().has_value());
  platform::script_keys({keys::UP});
  EXPECT_EQ(screen::bios_peek_key(), keys::UP);
  EXPECT_EQ(screen::bios_wait_key(), keys::UP);
  EXPECT_FALSE(screen::bios_peek_key().has_value());
}

TEST_F(ConsoleTest, ConsoleFileTakesCrLfAsLineEnd) {
  screen::ConsoleFile file;
  screen::assign_console(file);
  screen::set_window(2, 2, 10, 3);
  screen::console_file_write(file, "one\r\ntwo");
  screen::console_file_write_line(file, "!");  // the last line end scrolls
  // The rows held one and two!; the line end in the bottom row pushed one out and moved two! to
  // the top.
  EXPECT_EQ(screen_text(2, 2, 5), "two! ");
  EXPECT_EQ(screen_text(2, 3, 5), "     ");
  // A carriage return alone goes back to column 1 of the same row, so T overwrites t and the
  // cursor ends in column 2.
  screen::console_file_write(file, "three\rT");
  EXPECT_EQ(screen_text(2, 3, 5),
            "Thre"
            "e");
  EXPECT_EQ(screen::where_x(), 2);
}

TEST_F(ConsoleTest, FastWritesStoreCellsAndLeaveTheCursor) {
  screen::set_window(10, 5, 20, 8);
  screen::goto_xy(2, 2);
  screen::fast_write_window("ab", 3, 2, 0x4E);
  // This position is the screen's: c takes the last cell of row 1 and d goes on in column 1 of row
  // 2.
  screen::fast_write_screen("cd", 80, 1, 0x12);
  EXPECT_EQ(screen_text(12, 6, 2), "ab");
  EXPECT_EQ(screen_attr(13, 6), 0x4E);
  EXPECT_EQ(screen_text(80, 1, 2), "cd");
  EXPECT_EQ(screen_attr(1, 2), 0x12);
  EXPECT_EQ(screen::where_x(), 2);
  EXPECT_EQ(screen::where_y(), 2);
  screen::fast_write_screen("xyz", 79, 25, 0x07);  // beyond the last cell: dropped
  EXPECT_EQ(screen_text(79, 25, 2), "xy");
}

TEST_F(ConsoleTest, CursorStateRestoresPositionAndShape) {
  screen::goto_screen_xy(30, 12);
  screen::cursor_shape_insert();
  screen::CursorState saved = screen::save_cursor_state();
  // Position and shape are both changed after the save, so the restore has to bring back each of
  // them.
  screen::goto_screen_xy(1, 1);
  screen::cursor_shape_block();
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::block);
  screen::restore_cursor_state(saved);
  EXPECT_EQ(platform::cursor_column(), 29);
  EXPECT_EQ(platform::cursor_row(), 11);
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::bar);
}

TEST_F(ConsoleTest, SoundIsTheBell) {
  long before = platform::beep_count();
  // On, delay and off together count as a single beep.
  screen::sound_on(220);
  screen::delay_ms(200);
  screen::sound_off();
  EXPECT_EQ(platform::beep_count(), before + 1);
}

}  // namespace
