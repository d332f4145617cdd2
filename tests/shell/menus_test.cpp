/*
 * Drives the menu bar, its pull-downs, the exit question and the command dispatcher with scripted
 * keys, then checks the screen cells and the program globals they leave behind. The fixture draws
 * the main screen, and a run ends when the script has no key left for the next wait, so the screen
 * stays as the last key left it. A run of n keys that reaches this end records n + 1 screens,
 * which the tests index to compare moments before and after a key. Column and row carry over
 * between runs through program::menu_column and program::menu_row, so tests that loop over cases
 * set them first.
 */
#include "shell/menus.h"

#include <gtest/gtest.h>

#include "contacts/record_display.h"
#include "help/help.h"
#include "screen/furniture.h"
#include "shell/dispatch.h"
#include "shell/menu_file.h"
#include "shell/startup.h"
#include "tests/shell/shell_fixture.h"

namespace {

namespace keys = platform::keys;
using platform::BiosKey;
using shell_test::answer_waits;
using shell_test::screens_at_wait;
using shell_test::text_of;
using test_support::screen_attr;
using test_support::screen_text;

constexpr int HEADING_WORD[] = {6, 16, 27, 40};  // first column of each word on row 2
// Lengths of the words alone: the blanks around a heading keep the normal colour even when it is
// selected, so they must stay out of the highlight check.
constexpr int WORD_LENGTH[] = {4, 7, 9, 7};
// Items of each pull-down, left to right. Item r is on screen row r + 3, so the bottom frame is on
// row count + 4: row 12 for the eight items of column 1.
constexpr int ITEM_COUNT[] = {3, 8, 2, 4};

// The cast keeps a character above 127 from turning negative where char is signed.
BiosKey key(char c) {
  return platform::key_for_char(static_cast<uint8_t>(c));
}

class MenusTest : public ShellTest {
 protected:
  // Runs before each test, so a test may replace the menu tree without affecting the next one. The
  // base set-up has to come first because it resets the console that the drawing calls below write
  // to.
  void SetUp() override {
    ShellTest::SetUp();
    shell::write_menu_file();
    shell::load_menu_tree();
    screen::text_background(1);
    screen::clear_window();
    screen::title_box();
    screen::main_frame();
  }

  // Looks the tree up on each call, so a test that assigns a new menu_tree before run_bar gets the
  // new menu.
  const shell::MenuBar& menu() const { return shell::menu_tree.menus[0]; }

  // Runs the bar with `keys`, one per wait, until they run out.
  void run_bar(std::initializer_list<BiosKey> keys) {
    answer_waits(keys);
    // The loop is left through the ending raised at the first wait without a key. Any other exit
    // code means that something else ended the program before the script ran out.
    int code = exit_code_of(
        [&] { shell::menu_bar_loop(menu(), program::menu_column, program::menu_row); });
    EXPECT_EQ(code, platform::EXIT_SCRIPT_EXHAUSTED);
  }

  // The only heading in the selection colours is `column`.
  static void expect_heading_selected(int column) {
    for (int c = 0; c < 4; ++c) {
      // 0x70 is black on light grey, the selection; 0x1E is yellow on blue, the normal heading
      // colour.
      uint8_t expected = c == column ? 0x70 : 0x1E;
      for (int i = 0; i < WORD_LENGTH[c]; ++i) {
        EXPECT_EQ(screen_attr(HEADING_WORD[c] + i, 2), expected) << "heading " << c;
      }
    }
  }

  // The pull-down of `column` is open with only item `row` selected.
  static void expect_item_selected(int column, int row) {
    int x = shell::pulldown_left(column);
    // The corner is a T-piece because the top edge of the pull-down lies on row 3, the bottom line
    // of the bar.
    EXPECT_EQ(screen_text(x, 3, 1), "\xC2");
    EXPECT_EQ(screen_text(x, ITEM_COUNT[column] + 4, 14),
              "\xC0" + std::string(12, '\xC4') + "\xD9");
    for (int r = 1; r <= ITEM_COUNT[column]; ++r) {
      // Checking the first and the last of the 12 inner cells shows that the highlight spans the
      // full width, not just the item's text.
      EXPECT_EQ(screen_attr(x + 1, r + 3), r == row ? 0x70 : 0x1E) << "item " << r;
      EXPECT_EQ(screen_attr(x + 12, r + 3), r == row ? 0x70 : 0x1E) << "item " << r;
    }
  }
};

TEST_F(MenusTest, BarShowsTheFourHeadingsInTheBlueScheme) {
  run_bar({});
  EXPECT_EQ(screen_text(1, 1, 52), "\xDA" + std::string(50, '\xC4') + "\xBF");
  EXPECT_EQ(screen_text(1, 2, 52),
            "\xB3    File      Reports    Utilities    Options" + std::string(5, ' ') + "\xB3");
  EXPECT_EQ(screen_text(1, 3, 52), "\xC0" + std::string(50, '\xC4') + "\xD9");
  EXPECT_EQ(screen_attr(1, 1), 0x1F);
  EXPECT_EQ(screen_attr(2, 2), 0x1E);  // the blanks of a heading are style 2 too
  expect_heading_selected(0);
  // The menu key bar.
  EXPECT_EQ(screen_text(1, 25, 2), "F1");
  EXPECT_EQ(screen_text(39, 25, 8), "ESC-Exit");
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::hidden);
}

TEST_F(MenusTest, BarMovesAndWrapsBothWays) {
  struct Case {
    const char* name;
    std::initializer_list<BiosKey> keys;
    int column;
  };
  const Case cases[] = {
      {"right", {keys::RIGHT}, 1},
      {"right from Options wraps to File", {keys::RIGHT, keys::RIGHT, keys::RIGHT, keys::RIGHT}, 0},
      {"left from File wraps to Options", {keys::LEFT}, 3},
      {"tab", {keys::TAB}, 1},
      {"shift-tab", {keys::SHIFT_TAB}, 3},
      {"ordinary characters are ignored", {key('x'), keys::RIGHT, key('Q'), key('1')}, 1},
      {"other command keys are ignored", {keys::UP, keys::DOWN, keys::F10, keys::HOME}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its own column behind, so each case starts again from File.
    program::menu_column = 0;
    program::menu_row = 2;
    run_bar(c.keys);
    EXPECT_EQ(program::menu_column, c.column);
    expect_heading_selected(c.column);
  }
}

// Starts on row 3, so the final 1 can only come from the move to another heading. Enter then opens
// Reports on its first item.
TEST_F(MenusTest, BarMoveResetsTheRow) {
  program::menu_row = 3;
  run_bar({keys::RIGHT, keys::ENTER});
  EXPECT_EQ(program::menu_row, 1);
  expect_item_selected(1, 1);
}

TEST_F(MenusTest, PulldownMovesAndWrapsBothWays) {
  struct Case {
    const char* name;
    std::initializer_list<BiosKey> keys;
    int column, row;
  };
  // The last two numbers are the expected column and row. For tab and shift-tab, Enter opens
  // column 0, two Tabs lead to 2 and Shift-Tab goes back to 1; each change of column puts the row
  // at 1.
  const Case cases[] = {
      {"enter opens on item 1", {keys::ENTER}, 0, 1},
      {"down", {keys::ENTER, keys::DOWN}, 0, 2},
      {"up on the first item goes to the last", {keys::ENTER, keys::UP}, 0, 3},
      {"down on the last item goes to the first",
       {keys::ENTER, keys::DOWN, keys::DOWN, keys::DOWN},
       0,
       1},
      {"right opens the next pull-down on item 1", {keys::ENTER, keys::DOWN, keys::RIGHT}, 1, 1},
      {"left from File wraps to Options", {keys::ENTER, keys::LEFT}, 3, 1},
      {"right from Options wraps to File", {keys::LEFT, keys::ENTER, keys::RIGHT}, 0, 1},
      {"tab and shift-tab", {keys::ENTER, keys::TAB, keys::TAB, keys::SHIFT_TAB}, 1, 1},
      {"up wraps in the eight reports", {keys::RIGHT, keys::ENTER, keys::UP}, 1, 8},
      {"ordinary characters are ignored", {keys::ENTER, key('x'), keys::DOWN, key(' ')}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program::menu_column = 0;
    program::menu_row = 1;
    run_bar(c.keys);
    EXPECT_EQ(program::menu_column, c.column);
    EXPECT_EQ(program::menu_row, c.row);
    expect_heading_selected(c.column);
    expect_item_selected(c.column, c.row);
    EXPECT_EQ(screen_text(30, 25, 1), "\x11");  // the pull-down key bar
  }
}

TEST_F(MenusTest, PulldownsShowTheItemsInPlace) {
  run_bar({keys::RIGHT, keys::ENTER});
  EXPECT_EQ(screen_text(13, 3, 14), "\xC2" + std::string(12, '\xC4') + "\xC2");
  EXPECT_EQ(screen_text(13, 4, 14),
            "\xB3"
            "By Name     "
            "\xB3");
  // By Key #1 is item 6 and so on row 6 + 3 = 9. Names are padded with blanks to the 12 inner
  // cells.
  EXPECT_EQ(screen_text(14, 9, 12), "By Key #1   ");
  EXPECT_EQ(screen_text(14, 10, 12), "By Key #2   ");
  EXPECT_EQ(screen_text(13, 12, 14), "\xC0" + std::string(12, '\xC4') + "\xD9");
  EXPECT_EQ(screen_attr(13, 4), 0x1F);  // frame in style 0
  // File's pull-down starts at column 2, the others at i * 12 + 1.
  EXPECT_EQ(shell::pulldown_left(0), 2);
  EXPECT_EQ(shell::pulldown_left(3), 37);
}

// Esc closes a pull-down and leaves the screen exactly as before it opened.
TEST_F(MenusTest, EscErasesThePulldownCompletely) {
  for (int column = 0; column < 4; ++column) {
    SCOPED_TRACE(column);
    program::menu_column = static_cast<int16_t>(column);
    program::menu_row = 1;
    run_bar({keys::ENTER, keys::DOWN, keys::ESC});
    // Waits: 0 the bar, 1 the open pull-down, 2 after Down, 3 after Esc.
    ASSERT_EQ(screens_at_wait.size(), 4u);
    // Without this check the comparison below would also pass if the pull-down had never been
    // drawn.
    EXPECT_NE(screens_at_wait[0], screens_at_wait[1]);
    EXPECT_EQ(shell_test::screen_difference(screens_at_wait[0], screens_at_wait[3]), "");
    expect_heading_selected(column);
  }
}

// A menu with one item more under Utilities: its code (123) has no command,
// so Enter on it returns at once, as every command does in the end.
TEST_F(MenusTest, PulldownReopensOnTheSameItemAfterACommand) {
  // Utilities is the third heading, column 2, and Spare its third item, which gives 100 + 2 * 10 +
  // 3 = 123. A line starting with a blank is an item of the heading above it.
  shell::menu_tree = shell::parse_menu_tree(
      "* t\r\nFile\r\n Input\r\nReports\r\n By Name\r\nUtilities\r\n Refresh data\r\n"
      " Backup to A:\r\n Spare\r\n* end\r\n");
  // Enter opens Utilities on item 1, Up wraps to item 3 and the second Enter runs it. Five keys
  // make six waits: screen 4 is the one before the command, screen 5 the one after it.
  run_bar({keys::RIGHT, keys::RIGHT, keys::ENTER, keys::UP, keys::ENTER});
  EXPECT_EQ(program::MenuCode, 123);
  ASSERT_EQ(screens_at_wait.size(), 6u);
  EXPECT_EQ(shell_test::screen_difference(screens_at_wait[4], screens_at_wait[5]), "");
  // Cells are checked directly because ITEM_COUNT describes the standard menu, where Utilities has
  // two items, not three. The frame is at column 2 * 12 + 1 = 25, so the text starts at 26.
  EXPECT_EQ(test_support::screen_text(26, 6, 12), "Spare       ");
  EXPECT_EQ(screen_attr(26, 6), 0x70);
  EXPECT_EQ(screen_attr(26, 4), 0x1E);
  EXPECT_EQ(screen_attr(27, 2), 0x70);
  EXPECT_EQ(screen_text(30, 25, 1), "\x11");  // the pull-down key bar again
}

TEST_F(MenusTest, F1ShowsHelpForTheBarAndThePulldown) {
  // Any x left over once help has closed falls to the bar, which ignores ordinary characters, so
  // the script may hold more keys than help needs.
  run_bar({keys::F1, key('x'), key('x'), key('x'), key('x'), key('x')});
  EXPECT_EQ(help::HelpContext, 2);
  // Compares every byte, colours of blanks included, so help must put back exactly what it
  // covered.
  EXPECT_EQ(screens_at_wait.front(), screens_at_wait.back());
  run_bar({keys::ENTER, keys::F1, key('x'), key('x'), key('x'), key('x')});
  EXPECT_EQ(help::HelpContext, 3);
  expect_item_selected(0, 1);
}

TEST_F(MenusTest, ExitQuestionTakesYOrNAndEchoesOtherKeys) {
  struct Case {
    const char* name;
    std::initializer_list<BiosKey> answers;
    bool exits;
  };
  const Case cases[] = {
      {"Enter answers N", {keys::ENTER}, false},
      {"lower-case y", {key('y')}, true},
      {"upper-case Y", {key('Y')}, true},
      {"lower-case n", {key('n')}, false},
      {"other keys ask again", {key('x'), keys::DOWN, key('N')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case answered with Y leaves its pop-up open, so the stack is emptied before the next one.
    screen::init_popups();
    // Set beforehand, as a pending exit would be: answering N has to clear it, while Y leaves it
    // true.
    program::exit_requested = true;
    shell_test::Screen before = shell_test::current_screen();
    answer_waits(c.answers);
    EXPECT_EQ(shell::confirm_exit(), c.exits);
    EXPECT_EQ(program::exit_requested, c.exits);
    // Every wait showed the question with the " N " default in swapped colours.
    for (const shell_test::Screen& s : screens_at_wait) {
      EXPECT_EQ(text_of(s, 12, 15, 25), "Exit Program <Y or N>: N ");
    }
    // Each answer uses one wait and the deciding one is the last, so the question returns without
    // asking for a further key.
    EXPECT_EQ(screens_at_wait.size(), c.answers.size());
    if (c.exits) {
      EXPECT_EQ(screen::popup_depth(), 1);
      EXPECT_EQ(screen_text(12, 15, 25), "   Closing Files ...     ");
      // Cursor positions count from 0 and screen_text columns from 1. The message's last dot is in
      // column 31, so the cursor at 31 stands just after it, on the same screen row 15.
      EXPECT_EQ(platform::cursor_column(), 31);
      EXPECT_EQ(platform::cursor_row(), 14);
      EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::underline);
    } else {
      EXPECT_EQ(screen::popup_depth(), 0);
      EXPECT_EQ(shell_test::screen_difference(shell_test::current_screen(), before), "");
    }
  }
}

TEST_F(MenusTest, ExitFlowEndsOnTheExitScreenWithTheCursorOnLine8) {
  program::set_database_closer(shell_test::count_database_close);
  // Starts away from File, so that the column 0 expected at the end shows a real reset.
  program::menu_column = 2;
  // Esc, Enter (N), Esc, y.
  answer_waits({keys::ESC, keys::ENTER, keys::ESC, key('y')});
  // Returns normally once y is given, so no exit code is caught here; a fifth wait would find no
  // key and end the test with an uncaught ending.
  shell::main_loop();
  ASSERT_EQ(screens_at_wait.size(), 4u);
  EXPECT_EQ(text_of(screens_at_wait[1], 12, 15, 22), "Exit Program <Y or N>:");
  EXPECT_EQ(shell_test::screen_difference(screens_at_wait[0], screens_at_wait[2]),
            "");  // N closed it
  EXPECT_TRUE(program::exit_requested);
  EXPECT_EQ(program::menu_column, 0);
  EXPECT_EQ(program::menu_row, 1);
  for (int i = 0; i < WORD_LENGTH[2]; ++i) EXPECT_EQ(screen_attr(HEADING_WORD[2] + i, 2), 0x1E);

  shell::shutdown();
  EXPECT_EQ(shell_test::database_closes, 1);
  // The fixture's set-up wrote this file, so its absence shows that it was deleted on the way out.
  EXPECT_FALSE(test_support::file_exists(dir.file("CORDEXA.MNU")));
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(screen_text(1, 1, 26), "\xDA" + std::string(24, '\xC4') + "\xBF");
  EXPECT_EQ(screen_text(1, 3, 26), "\xB3 Version  3.20          \xB3");
  EXPECT_EQ(screen_text(1, 6, 26), "\xC0" + std::string(24, '\xC4') + "\xD9");
  for (int row = 7; row <= 25; ++row) {
    EXPECT_EQ(test_support::screen_row(row), std::string(80, ' ')) << row;
    EXPECT_EQ(screen_attr(40, row), 0x07) << row;
  }
  EXPECT_EQ(screen_attr(40, 1), 0x07);
  EXPECT_EQ(platform::cursor_row(), 7);
  EXPECT_EQ(platform::cursor_column(), 0);
}

TEST_F(MenusTest, DispatchKnowsTheWholeMenuCodeTable) {
  // The codes are 100 + column * 10 + row, and the 17 of them match the 3 + 8 + 2 + 4 items of the
  // menus.
  const int16_t known[] = {101, 102, 103, 111, 112, 113, 114, 115, 116,
                           117, 118, 121, 122, 131, 132, 133, 134};
  for (int16_t code : known) EXPECT_TRUE(shell::is_menu_command(code)) << code;
  // Mostly the neighbours of each valid range, such as 104 after File's three items and 110 before
  // the first report.
  for (int16_t code : {100, 104, 110, 119, 120, 123, 130, 135, 141, 201}) {
    EXPECT_FALSE(shell::is_menu_command(code)) << code;
  }
  // Positions with a command: the command of that code starts (it is
  // stopped at its first wait for a key).
  struct Started {
    int16_t column, row;
    const char* shows;  // on the screen at the command's first wait
    int16_t report_order;
    bool search_mode;
  };
  const Started started[] = {
      {0, 1, "< INPUT >", 0, false},
      {0, 2, "Display", 0, false},
      {0, 3, "Search", 0, true},
      {1, 1, "Last Name:", 1, false},
      {1, 2, "Last Name:", 2, false},
      {1, 3, "Last Name:", 3, false},
      {1, 4, "Last Name:", 4, false},
      {1, 5, "Last Name:", 5, false},
      {1, 6, "Last Name:", 6, false},
      {1, 7, "Last Name:", 7, false},
      {1, 8, "Custom reports are reports", 0, false},
  };
  for (const Started& c : started) {
    SCOPED_TRACE(c.shows);
    program::reset_run_state();
    // Starts at the opposite of the expected value, so the check below passes only if the command
    // itself sets the mode.
    contacts::search_mode = !c.search_mode;
    program::menu_column = c.column;
    program::menu_row = c.row;
    answer_waits({});
    // The exit code is not looked at: with no keys scripted, the command is cut off at its first
    // wait, and the recorded screen is what counts.
    exit_code_of([] { shell::dispatch_command(); });
    EXPECT_EQ(program::MenuCode, 100 + c.column * 10 + c.row);
    ASSERT_FALSE(screens_at_wait.empty());
    std::string shown;
    // Joins all 25 rows so that the text is found wherever the command puts it.
    for (int row = 1; row <= 25; ++row) shown += text_of(screens_at_wait.front(), 1, row, 80);
    EXPECT_NE(shown.find(c.shows), std::string::npos);
    EXPECT_EQ(program::ReportOrder, c.report_order);
    // Only Display and Search are held to a search mode; for the other commands the table's value
    // merely picks the starting one.
    if (c.column == 0 && c.row > 1) {
      EXPECT_EQ(contacts::search_mode, c.search_mode);
    }
    // A command stopped half-way may leave pop-ups open, which would pile up over the cases.
    screen::init_popups();
  }
  program::reset_run_state();

  // Positions without a command: MenuCode is computed, nothing runs.
  struct Case {
    int16_t column, row, code;
  };
  // Rows just past the end of a menu: column 2, row 5 still computes 100 + 20 + 5 = 125, although
  // no command has that code.
  const Case cases[] = {{0, 4, 104}, {2, 5, 125}, {3, 5, 135}, {1, 9, 119}};
  for (const Case& c : cases) {
    program::menu_column = c.column;
    program::menu_row = c.row;
    shell_test::Screen before = shell_test::current_screen();
    shell::dispatch_command();
    EXPECT_EQ(program::MenuCode, c.code);
    EXPECT_EQ(shell_test::current_screen(), before) << c.code;
  }
}

}  // namespace
