/*
 * Checks pop-ups, frames, titles, key bars and the fixed parts of the screen by comparing cells
 * after each call. Pop-ups form a stack: close_popup undoes the latest open_popup and brings back
 * the screen, attribute, window and cursor from before it. The nested test proves this with
 * snapshots of the whole console, while the others look at chosen cells. Rectangles are given in
 * 1-based screen columns and rows, but window bounds are read 0-based.
 */
#include "screen/popup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "screen/furniture.h"
#include "screen/key_bars.h"
#include "screen/writer.h"
#include "tests/screen/screen_fixture.h"

namespace {

using test_support::screen_attr;
using test_support::screen_row;
using test_support::screen_text;

using PopupTest = ScreenTest;

// The console state that a pop-up must give back. Window bounds are 0-based in the order left,
// top, right, bottom, and x and y are relative to that window, so they mean little without it.
struct ConsoleSnapshot {
  std::array<uint8_t, platform::VIDEO_BYTES> image;
  uint8_t attribute;
  int window[4];
  int x, y;
};

ConsoleSnapshot snapshot() {
  ConsoleSnapshot s;
  std::memcpy(s.image.data(), platform::video_memory, platform::VIDEO_BYTES);
  s.attribute = screen::text_attribute;
  s.window[0] = screen::window_min.column;
  s.window[1] = screen::window_min.row;
  s.window[2] = screen::window_max.column;
  s.window[3] = screen::window_max.row;
  s.x = screen::where_x();
  s.y = screen::where_y();
  return s;
}

void expect_same(const ConsoleSnapshot& want, const char* step) {
  ConsoleSnapshot now = snapshot();
  EXPECT_TRUE(now.image == want.image) << step;
  EXPECT_EQ(now.attribute, want.attribute) << step;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(now.window[i], want.window[i]) << step;
  EXPECT_EQ(now.x, want.x) << step;
  EXPECT_EQ(now.y, want.y) << step;
}

TEST_F(PopupTest, NestedPopupsRestoreInTwoSteps) {
  screen::main_frame();
  // Window, blinking colour and cursor are set away from their start values, so a close that
  // merely reset them would not pass.
  screen::set_window(5, 5, 30, 12);
  screen::text_color(3 + 16);
  screen::text_background(2);
  screen::goto_xy(4, 3);
  ConsoleSnapshot before = snapshot();

  screen::open_popup(10, 8, 40, 14, 14, 0, 2, "Outer");
  screen::goto_xy(2, 2);
  screen::console_write("outer text");
  ConsoleSnapshot outer = snapshot();
  EXPECT_EQ(screen::text_attribute, 0x0E);
  EXPECT_EQ(screen::window_min.column, 10);  // inside the frame, 0-based
  EXPECT_EQ(screen::window_max.row, 12);

  // Overlaps the outer pop-up in columns 20 to 40 and rows 10 to 14, so its close has real content
  // to put back.
  screen::open_popup(20, 10, 60, 20, 15, 4, 1, "");
  screen::console_write("inner");
  EXPECT_EQ(screen::popup_depth(), 2);

  screen::close_popup();
  expect_same(outer, "after the inner close");
  EXPECT_EQ(screen::popup_depth(), 1);
  screen::close_popup();
  expect_same(before, "after the outer close");
  EXPECT_EQ(screen::popup_depth(), 0);

  screen::close_popup();  // nothing open: only the whole-screen window
  EXPECT_EQ(screen::window_min.column, 0);
  EXPECT_EQ(screen::window_max.column, 79);
  EXPECT_EQ(screen::window_max.row, 24);
}

TEST_F(PopupTest, FrameZeroIsBlankAndItsWindowIsTheWholeRectangle) {
  for (int i = 0; i < platform::VIDEO_BYTES; i += 2) platform::video_memory[i] = 'x';
  // Without a border the blanks reach the corners, and the window is the full rectangle: columns 2
  // to 78 are 1 to 77 when counted from 0.
  screen::open_popup(2, 11, 78, 21, 14, 0, 0, "");
  EXPECT_EQ(screen_text(1, 11, 3), "x  ");
  EXPECT_EQ(screen_text(77, 21, 3), "  x");
  EXPECT_EQ(screen_attr(2, 11), 0x0E);
  EXPECT_EQ(screen::window_min.column, 1);
  EXPECT_EQ(screen::window_min.row, 10);
  EXPECT_EQ(screen::window_max.column, 77);
  EXPECT_EQ(screen::window_max.row, 20);
  EXPECT_EQ(screen::where_x(), 1);
  EXPECT_EQ(screen::where_y(), 1);
}

TEST_F(PopupTest, FramesDrawTheirCharacters) {
  const struct {
    int frame;
    std::string top, side, bottom;
  } cases[] = {
      {1, "\xDA\xC4\xC4\xBF", "\xB3  \xB3", "\xC0\xC4\xC4\xD9"},
      {2, "\xC9\xCD\xCD\xBB", "\xBA  \xBA", "\xC8\xCD\xCD\xBC"},
      {3, "\xB0\xB0\xB0\xB0", "\xB0  \xB0", "\xB0\xB0\xB0\xB0"},
      {4, "\xB1\xB1\xB1\xB1", "\xB1  \xB1", "\xB1\xB1\xB1\xB1"},
      {5, "\xB2\xB2\xB2\xB2", "\xB2  \xB2", "\xB2\xB2\xB2\xB2"},
      {-1, "    ", "    ", "    "},
      {9, "    ", "    ", "    "},
  };
  for (const auto& c : cases) {
    // Four columns by three rows leave one row each for top, sides and bottom. The numbers -1 and
    // 9 give a blank border, and text 7 on background 1 makes 0x17.
    screen::open_popup(10, 3, 13, 5, 7, 1, c.frame, "");
    EXPECT_EQ(screen_text(10, 3, 4), c.top) << "frame " << c.frame;
    EXPECT_EQ(screen_text(10, 4, 4), c.side) << "frame " << c.frame;
    EXPECT_EQ(screen_text(10, 5, 4), c.bottom) << "frame " << c.frame;
    EXPECT_EQ(screen_attr(13, 5), 0x17) << "frame " << c.frame;
    screen::close_popup();
  }
}

TEST_F(PopupTest, FrameInTheLastCellDoesNotScroll) {
  screen::write_at(1, 1, 0, "top line");
  // The lower right corner is the last cell of the screen. Written as ordinary console text it
  // would scroll the screen and lose the line at the top.
  screen::open_popup(60, 19, 80, 25, 14, 0, 2, "");
  EXPECT_EQ(screen_text(1, 1, 8), "top line");
  EXPECT_EQ(screen_text(80, 25, 1), "\xBC");
}

TEST_F(PopupTest, TitleIsCentredOnTheTopEdge) {
  // Markers and blanks add 4 characters, so the title of 9 takes 13 and starts at (27 + 53 - 13) /
  // 2 = 33, rounded down; column 32 still shows the edge.
  screen::open_popup(27, 10, 53, 16, 14, 0, 1, "Key Names");
  EXPECT_EQ(screen_text(32, 10, 15), "\xC4\x10 Key Names \x11\xC4");
  EXPECT_EQ(screen_attr(33, 10), 0x0E);
  screen::close_popup();
  screen::open_popup(3, 4, 45, 18, 0, 7, 1, " Help ");
  // (3 + 45 - 10) / 2 = 19
  EXPECT_EQ(screen_text(19, 4, 10), "\x10  Help  \x11");
}

TEST_F(PopupTest, OutOfMemoryReportEndsTheProgram) {
  try {
    // In the tests the end of the program arrives as an exception, so reaching the next line means
    // that the call returned.
    screen::out_of_memory_stop();
    FAIL() << "returned";
  } catch (const test_support::ProgramEnded& ended) {
    EXPECT_EQ(ended.exit_code, screen::EXIT_OUT_OF_MEMORY);
  }
  EXPECT_EQ(screen_text(1, 25, 18), "Runtime error 203:");
  EXPECT_EQ(screen_text(80, 25, 1), " ") << "the line fits the row";
}

TEST_F(PopupTest, KeyBarsWriteKeysInStyleOneAndMeaningsInStyleZero) {
  const struct {
    void (*bar)();
    std::string row;
    int key_column, meaning_column;
  } cases[] = {
      {screen::key_bar_menu, "F1-Help   \x1B-\x1A-Move Bar   \x11\xC4\xD9-select   ESC-Exit", 26,
       29},
      {screen::key_bar_list, "F1-Help   \x18-\x19-Move Bar   \x11\xC4\xD9-select   ESC-Exit", 13,
       14},
      {screen::key_bar_pulldown,
       "F1-Help   \x1B-\x1A-\x18-\x19-Move Bar   \x11\xC4\xD9-select   ESC-Exit", 32, 33},
      {screen::key_bar_entry, "F1-Help   \x1B-\x1A-\x18-\x19-Move Cursor  F10-Save  ESC-Exit", 34,
       35},
      {screen::key_bar_edit,
       "F1-Help   \x1B-\x1A-\x18-\x19-Move Cursor  F7-Delete  F10-Save  ESC-Exit", 53, 56},
      {screen::key_bar_browse, "F1-Help  F3-Edit  F5-Previous  F6-Next   ESC or F10-Exit", 51, 52},
      {screen::key_bar_report,
       "F1-Help  F2-Print  F7-Format  F8-Output to F9-Clear F10 or ESC-Exit", 62, 63},
  };
  for (const auto& c : cases) {
    // The row is first filled with # in another style, so a cell that a bar fails to write shows
    // up in the text or the attribute.
    screen::write_at(1, 25, 5, std::string(80, '#'));
    c.bar();
    std::string row = c.row + std::string(80 - c.row.size(), ' ');
    EXPECT_EQ(screen_row(25), row) << c.row;
    EXPECT_EQ(screen_attr(1, 25), 0x70) << c.row;
    // Column 3 is the hyphen after F1, which belongs to the meaning and not to the key.
    EXPECT_EQ(screen_attr(3, 25), 0x1F) << c.row;
    EXPECT_EQ(screen_attr(c.key_column, 25), 0x70) << c.row;
    EXPECT_EQ(screen_attr(c.meaning_column, 25), 0x1F) << c.row;
    EXPECT_EQ(screen_attr(80, 25), 0x1F) << c.row;
  }
}

TEST_F(PopupTest, TitleBoxAndMainFrame) {
  screen::title_box();
  screen::main_frame();
  EXPECT_EQ(screen_text(55, 1, 26), "\xDA" + std::string(24, '\xC4') + "\xBF");
  EXPECT_EQ(screen_text(55, 2, 26), "\xB3   Valdoran's Velmar    \xB3");
  EXPECT_EQ(screen_text(55, 3, 26), "\xB3     Version  3.20      \xB3");
  EXPECT_EQ(screen_text(55, 4, 26), "\xB3 Tessaly Data Services  \xB3");
  EXPECT_EQ(screen_attr(59, 2), 0x1E);
  EXPECT_EQ(screen_attr(67, 2), 0x1E);
  EXPECT_EQ(screen_attr(56, 2), 0x1F);
  EXPECT_EQ(screen_row(6), "\xC9" + std::string(78, '\xCD') + "\xBB");
  EXPECT_EQ(screen_row(15), "\xBA" + std::string(78, ' ') + "\xBA");
  EXPECT_EQ(screen_row(23), "\xC8" + std::string(78, '\xCD') + "\xBC");

  // The banner is written over the frame's top edge in row 6, so erasing it means drawing the line
  // again.
  screen::mode_banner_edit();
  EXPECT_EQ(screen_text(35, 6, 10), "\xCD< EDIT >\xCD");
  screen::erase_banner();
  EXPECT_EQ(screen_row(6), "\xC9" + std::string(78, '\xCD') + "\xBB");
  screen::mode_banner_input();
  EXPECT_EQ(screen_text(34, 6, 11), "\xCD< INPUT >\xCD");

  for (int row = 7; row <= 23; ++row) screen::write_at(1, row, 0, std::string(80, 'x'));
  screen::clear_form_area();
  EXPECT_EQ(screen_row(7), std::string(80, 'x')) << "row 7 is left";
  // Only the inside of these rows is blanked; the x in columns 1 and 80 stays.
  for (int row : {8, 10, 12, 17, 19, 20}) {
    EXPECT_EQ(screen_row(row), "x" + std::string(78, ' ') + "x") << row;
  }
  // Here the side pieces are drawn again too, and row 23 gets its whole bottom edge back.
  for (int row : {11, 18, 21, 22}) {
    EXPECT_EQ(screen_row(row), "\xBA" + std::string(78, ' ') + "\xBA") << row;
  }
  EXPECT_EQ(screen_row(23), "\xC8" + std::string(78, '\xCD') + "\xBC");
}

TEST_F(PopupTest, ExitTitleBox) {
  // This box stands at the left of the screen, and its texts start one blank from the side instead
  // of being centred.
  screen::exit_title_box();
  EXPECT_EQ(screen_text(1, 2, 26), "\xB3 Valdoran's Velmar      \xB3");
  EXPECT_EQ(screen_text(1, 3, 26), "\xB3 Version  3.20          \xB3");
  EXPECT_EQ(screen_text(1, 4, 26), "\xB3" + std::string(24, ' ') + "\xB3");
  EXPECT_EQ(screen_text(1, 5, 26), "\xB3 Tessaly Data Services  \xB3");
  EXPECT_EQ(screen_text(1, 6, 26), "\xC0" + std::string(24, '\xC4') + "\xD9");
}

}  // namespace
