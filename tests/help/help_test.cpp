// show_help as the user sees it: the help window's 43 x 12 inside at each
// wait for a key, the pages of the menu bar help, the screen given back
// and the cursor rule.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "help/help.h"
#include "help/help_texts.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "tests/support/test_support.h"

namespace {

using platform::CursorShape;
using test_support::screen_text;

// Screen positions count from 1. The frame takes columns 1 and 45 and rows 3 and 16, which leaves
// columns 2 to 44 and rows 4 to 15: 44 - 2 + 1 = 43 wide and 15 - 4 + 1 = 12 high.
constexpr int WINDOW_LEFT = 2;  // the inside of the frame (1, 3)-(45, 16)
constexpr int WINDOW_TOP = 4;
// Each expected line must have exactly this length, trailing spaces included, because whole
// strings are compared.
constexpr int WINDOW_WIDTH = 43;
constexpr int WINDOW_HEIGHT = 12;

using Window = std::array<std::string, WINDOW_HEIGHT>;
using Pages = std::vector<Window>;

// What the window shows at each wait for a key, line by line. A line of 43
// characters fills the width: the cursor wraps and the line end after it
// leaves an empty line; past the bottom the window scrolls, so a page
// pushes the one before it up and out.
const Pages MENU_BAR_PAGES = {
    {{
        "                                           ",
        " To CHOOSE a menu option press enter.      ",
        "                                           ",
        " To EXIT the Valdoran's Velmar press ESC   ",
        " and then press \"Y\" to acknowledge your    ",
        " request.                                  ",
        "                                           ",
        " Use arrow keys to highlight desire item.  ",
        " FILE OPTIONS: Input, Display and Search   ",
        "   Editing may be done via each option.    ",
        "                                           ",
        " Press any key...                          ",
    }},
    {{
        "                                           ",
        "   built in Reports based on Name, Activity",
        "                                           ",
        "   Last Date contacted, Next Date to       ",
        "   contact, and for both Key fields.       ",
        "   Custom reports may also be developed    ",
        "   for the user.                           ",
        "                                           ",
        "   Within the REPORTS option the user can  ",
        "   direct output to either the printer or  ",
        "                                           ",
        " Press any key...                          ",
    }},
    {{
        " to the screen.  Report formats include    ",
        " a LONG FORM detailing all data, a SHORT   ",
        " FORM listing only Name, Activity, Phone   ",
        " #,'s and both Dates, as well as an option ",
        " of only name and address for MAILING      ",
        " LABELS.                                   ",
        "                                           ",
        "                                           ",
        "                                           ",
        "                                           ",
        "                                           ",
        " Press any key...                          ",
    }},
    {{
        " UTILITIES OPTIONS: Rebuild Indexes.       ",
        "    Rebuilding Indexes may be used when    ",
        "    data corruption is suspected.  This    ",
        "    option creates new index files based   ",
        "    on the current information in the      ",
        "    data file CORDEXA.DAT.                 ",
        "                                           ",
        " OTHER OPTIONS: Includes selecting the     ",
        "   default output device and colors.       ",
        "                                           ",
        "                                           ",
        " Press any key to return...                ",
    }},
};

// This text ends before the window is full, so the two rows under its prompt must still be blank;
// they are compared like the others.
const Pages FILE_MENU = {
    {{
        " FILE OPTIONS:  Use arrow keys to high-    ",
        "   light option, then press \"Enter\"        ",
        "                                           ",
        " INPUT: Input new record of data           ",
        "                                           ",
        " DISPLAY: Examine previously entered data  ",
        "                                           ",
        " SEARCH: Look-up by name, Activity, etc.   ",
        "                                           ",
        " Press any key...                          ",
        "                                           ",
        "                                           ",
    }},
};

// Shares context 3 with the File, Utilities and Options texts; the menu column alone tells them
// apart.
const Pages REPORTS_MENU = {
    {{
        " REPORT OPTIONS: Select the order which    ",
        "   the report is to be printed.  After     ",
        "   selecting the output order press        ",
        "   \"Enter.\"                                ",
        "                                           ",
        "   The following screen will set the       ",
        "   criterion for selection.                ",
        "                                           ",
        "                                           ",
        " Press any key...                          ",
        "                                           ",
        "                                           ",
    }},
};

// Wording, spelling and spacing stand exactly as the window shows them. A change to the help text
// has to be made here as well, or the comparison fails.
const Pages UTILITIES_MENU = {
    {{
        " UTILITY OPTIONS:                          ",
        "                                           ",
        " REFRESH DATA: Updates index files with    ",
        "   the current data.  Recliams any deleted ",
        "   space as well.  This option should be   ",
        "   selected if data corruption is          ",
        "   suspected.                              ",
        "                                           ",
        " BACKUP: Creates backup file on the A      ",
        "   for archival purposes.                  ",
        "                                           ",
        " Press any key...                          ",
    }},
};

// Fills all twelve rows with the prompt on the last one, yet nothing has scrolled: the heading is
// still on the first row, unlike on the later menu bar pages.
const Pages OPTIONS_MENU = {
    {{
        " OPTIONS:                                  ",
        "   OUTPUT TO: Selects the default output   ",
        "     location for report printing.         ",
        "                                           ",
        "   COLOR: Video display options            ",
        "                                           ",
        "   LABEL SPACING: Set spacing between each ",
        "     address for variable label types      ",
        "                                           ",
        "   KEY NAMES: Prompts for key fields       ",
        "                                           ",
        " Press any key...                          ",
    }},
};

// The text opens with an empty line, which puts the heading on screen row 5; the screen tests
// therefore look for it in their second help line.
const Pages RECORD_DISPLAY = {
    {{
        "                                           ",
        " DISPLAYING AND SEARCHING RECORDS:         ",
        "   From the display window the user may    ",
        "   view, edit, or delete records.          ",
        "                                           ",
        "   Press F3 to EDIT.                       ",
        "                                           ",
        "   Press F3 followed by F7 to delete a     ",
        "   record.                                 ",
        "                                           ",
        " Press any key...                          ",
        "                                           ",
    }},
};

const Pages RECORD_INPUT = {
    {{
        "                                           ",
        " INPUT DATA: Within the input window you   ",
        "   may enter data in any or all of the     ",
        "   fields displayed.                       ",
        "                                           ",
        "   To SAVE the record press F10.           ",
        "                                           ",
        "   To ESCAPE with out saving press ESC.    ",
        "             --------                      ",
        "                                           ",
        " Press any key...                          ",
        "                                           ",
    }},
};

// Belongs to context 6. The Reports pull-down text also begins with REPORT OPTIONS, so only the
// rest of the first line tells the two apart.
const Pages REPORT_SCREEN = {
    {{
        " REPORT OPTIONS: From the report window    ",
        "   the user may display or print data.     ",
        "                                           ",
        " F7 - Select report format                 ",
        "                                           ",
        " F8 - Select output location               ",
        "                                           ",
        " BEGIN & END - Select report bounds.  If   ",
        "   left blank no range checking is done on ",
        "   the blank field.                        ",
        "                                           ",
        " Press any key...                          ",
    }},
};

// The longest line reaches column 42 of 43, one short of wrapping, so no extra empty row follows
// it as one does in SEARCH_CODE.
const Pages DATE_FIELD = {
    {{
        " INPUT FIELDS FOR DATES:                   ",
        "   Date fields are in Month/Day/Year       ",
        "   format.                                 ",
        "                                           ",
        "   Input ranges are:                       ",
        "     Month: 0 through 12                   ",
        "       Day: Dependant on month, with       ",
        "            0 through a maximum of 31 (the ",
        "            max. for some months is 30.)   ",
        "      Year: 0 through 99                   ",
        "                                           ",
        " Press any key...                          ",
    }},
};

// The line ending in "not found" is 3 + 40 = 43 characters long. It wraps, and the line end after
// it leaves the empty row in the middle of the sentence.
const Pages SEARCH_CODE = {
    {{
        " SEARCH CODE:                              ",
        "                                           ",
        "   The search code is used to query the    ",
        "   database for the matching record.       ",
        "                                           ",
        "   In the event an exact match is not found",
        "                                           ",
        "   the next record higher than the search  ",
        "   code is displayed.                      ",
        "                                           ",
        "                                           ",
        " Press any key...                          ",
    }},
};

// --- Each wait of show_help: what it showed, then one key to answer it -----

struct Wait {
  Window window;
  // Taken while the window is open, so this is the shape during help, not the one left behind
  // after it.
  CursorShape cursor;
};
// Filled by answer_wait, one element for each time a key was wanted and the script had none. Index
// 0 is page 1 as long as no key was scripted beforehand.
std::vector<Wait> waits;
constexpr size_t MAX_WAITS = 8;  // a runaway help stops at the script's end

Window help_window() {
  Window window;
  for (int line = 0; line < WINDOW_HEIGHT; ++line) {
    window[line] = screen_text(WINDOW_LEFT, WINDOW_TOP + line, WINDOW_WIDTH);
  }
  return window;
}

// Called when a key is wanted and the script is empty, so the page is complete on the screen by
// then. The first seven waits get one Enter each; the eighth brings the size to MAX_WAITS and gets
// none.
void answer_wait() {
  waits.push_back({help_window(), platform::cursor_shape()});
  if (waits.size() < MAX_WAITS) platform::script_keys({platform::keys::ENTER});
}

// Gives each test a cleared screen, the menu bar context and a keyboard that answers one key per
// wait. Tests with a table of cases call SetUp again for each row, so state that one case changes
// and the next depends on must be reset there.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::install_throwing_exit_seam();
    platform::use_scripted_keyboard();
    platform::set_script_refill(answer_wait);
    platform::clear_video_memory();
    screen::init_console();
    screen::init_popups();
    waits.clear();
    menu_column = 0;
    // The heading is read through this pointer when help is shown, so a test can still change
    // menu_column between SetUp and show_help.
    help::set_menu_column_source(&menu_column);
    help::HelpContext = help::CONTEXT_MENU_BAR;
  }
  // The pointer aims at a member of this fixture, which is destroyed after the test; left in place
  // it would dangle.
  void TearDown() override { help::set_menu_column_source(nullptr); }

  int16_t menu_column = 0;
};

// For failure messages: the bars make trailing spaces visible, which may be the only difference
// between two windows.
std::string printable(const Window& window) {
  std::string text;
  for (const std::string& line : window) text += "|" + line + "|\n";
  return text;
}

TEST_F(HelpTest, StartsOnTheMenuBarContext) {
  // The value every program run begins with, before any screen sets one.
  EXPECT_EQ(help::HelpContext, 2);
}

TEST_F(HelpTest, EachContextShowsItsTextPageByPage) {
  struct Case {
    const char* name;
    int16_t context;
    int16_t column;
    // The size of the table is also the number of waits to expect: four for the menu bar, one for
    // each other text.
    const Pages* pages;
  };
  const Case cases[] = {
      {"menu bar", 2, 0, &MENU_BAR_PAGES},
      {"File pull-down", 3, 0, &FILE_MENU},
      {"Reports pull-down", 3, 1, &REPORTS_MENU},
      {"Utilities pull-down", 3, 2, &UTILITIES_MENU},
      {"Options pull-down", 3, 3, &OPTIONS_MENU},
      {"record display", 4, 0, &RECORD_DISPLAY},
      {"record input", 5, 0, &RECORD_INPUT},
      {"report screen", 6, 0, &REPORT_SCREEN},
      {"date field", 7, 0, &DATE_FIELD},
      {"search code", 8, 0, &SEARCH_CODE},
      // The menu bar context ignores the heading.
      {"menu bar, heading 2", 2, 2, &MENU_BAR_PAGES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties waits from the row before. Without it the second row would find 4 + 1 = 5 waits
    // where one is expected.
    SetUp();
    help::HelpContext = c.context;
    menu_column = c.column;
    help::show_help();
    // Has to stop the test on a mismatch, because the loop below indexes the expected pages by the
    // number of waits.
    ASSERT_EQ(waits.size(), c.pages->size());
    for (size_t page = 0; page < waits.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      EXPECT_EQ(waits[page].window, (*c.pages)[page]) << printable(waits[page].window);
      EXPECT_EQ(waits[page].cursor, CursorShape::underline);
    }
  }
}

TEST_F(HelpTest, MenuBarPagesEndWithTheirPrompts) {
  help::show_help();
  ASSERT_EQ(waits.size(), 4u);
  for (size_t page = 0; page < 3; ++page) {
    EXPECT_EQ(waits[page].window.back(), " Press any key...                          ");
  }
  EXPECT_EQ(waits[3].window.back(), " Press any key to return...                ");
}

TEST_F(HelpTest, FullWidthLineWrapsToAnEmptyLine) {
  // "   built in Reports based on Name, Activity" is 43 characters: the line
  // end after it leaves the next line empty, and the heading above it has
  // scrolled out by the time the page waits.
  help::show_help();
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[1].window[1], "   built in Reports based on Name, Activity");
  // This is the row the line end moved past after the wrap; the next line of text comes only at
  // index 3.
  EXPECT_EQ(waits[1].window[2], std::string(WINDOW_WIDTH, ' '));
  EXPECT_EQ(waits[1].window[3], "   Last Date contacted, Next Date to       ");
}

TEST_F(HelpTest, OtherContextsShowTheWindowWithoutText) {
  // Contexts with a text run from 2 to 8, so 0, 1, 9 and -1 fall outside. Within context 3 the
  // headings with a text run from 0 to 3, so columns 4 and -1 fall outside too.
  struct Case {
    int16_t context;
    int16_t column;
  } const cases[] = {{0, 0}, {1, 0}, {9, 0}, {-1, 0}, {3, 4}, {3, -1}};
  const Window blank = [] {
    Window window;
    window.fill(std::string(WINDOW_WIDTH, ' '));
    return window;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE("context " + std::to_string(c.context) + ", column " + std::to_string(c.column));
    SetUp();
    help::HelpContext = c.context;
    menu_column = c.column;
    help::show_help();
    // With neither text nor prompt to show, the window still opens and waits for one key.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].window, blank) << printable(waits[0].window);
  }
}

TEST_F(HelpTest, WindowIsFramedBlackOnGreyWithTitle) {
  struct Seen {
    std::string top, bottom, side_left, side_right;
    uint8_t attr;
  };
  // Static because the callback captures nothing and could not reach an ordinary local. It is
  // filled at the wait, while the window is still on the screen.
  static Seen seen;
  // Replaces answer_wait for this test, so waits stays empty; the next SetUp installs answer_wait
  // again.
  platform::set_script_refill([] {
    seen = {screen_text(1, 3, 45), screen_text(1, 16, 45), screen_text(1, 10, 1),
            screen_text(45, 10, 1), test_support::screen_attr(10, 8)};
    platform::script_keys({platform::keys::ENTER});
  });
  help::HelpContext = help::CONTEXT_RECORD_INPUT;
  help::show_help();
  std::string top = "\xDA" + std::string(43, '\xC4') + "\xBF";
  // The title is 10 characters long in a frame of 45, which leaves 17 on its left and 18 on its
  // right. Index 17 counts from 0 and so is column 18.
  top.replace(17, 10, "\x10  Help  \x11");  // centred at column 18
  EXPECT_EQ(seen.top, top);
  EXPECT_EQ(seen.bottom, "\xC0" + std::string(43, '\xC4') + "\xD9");
  EXPECT_EQ(seen.side_left, "\xB3");
  EXPECT_EQ(seen.side_right, "\xB3");
  EXPECT_EQ(seen.attr, 0x70);
}

TEST_F(HelpTest, ScreenBelowComesBackUnchanged) {
  for (int i = 0; i < platform::VIDEO_BYTES; ++i) {
    // Neighbouring bytes differ: 3, 10, 17 and so on up to 255 at index 36, then 6 at index 37
    // once the cast has cut 262 to a byte. The pattern repeats only every 256 bytes, so a screen
    // put back at another offset would show up.
    platform::video_memory[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  std::array<uint8_t, platform::VIDEO_BYTES> before;
  std::memcpy(before.data(), platform::video_memory, before.size());
  // Differs from the help window at all four edges, so a window setting left over from help cannot
  // pass for this one.
  screen::set_window(10, 5, 60, 20);
  screen::text_color(14);
  screen::text_background(1);
  screen::goto_xy(7, 3);
  const uint8_t attribute = screen::text_attribute;

  help::show_help();  // four pages

  EXPECT_EQ(std::memcmp(before.data(), platform::video_memory, before.size()), 0);
  // Depth 0 shows that the help popup was closed again and not merely painted over.
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(screen::text_attribute, attribute);
  // These bounds count from 0 while set_window counts from 1, so 10, 5, 60, 20 reads back as 9, 4,
  // 59, 19.
  EXPECT_EQ(screen::window_min.column, 9);
  EXPECT_EQ(screen::window_min.row, 4);
  EXPECT_EQ(screen::window_max.column, 59);
  EXPECT_EQ(screen::window_max.row, 19);
  EXPECT_EQ(screen::where_x(), 7);
  EXPECT_EQ(screen::where_y(), 3);
}

// Contexts 2 and 3 end with the cursor hidden even if one was shown, and 5 to 8 end with the
// underline even if it was hidden or a bar. Context 4 covers both the display and its edit form,
// so there the shape before help decides: hidden stays hidden and underline stays underline.
TEST_F(HelpTest, CursorHiddenAfterCommandScreensShownAfterFields) {
  struct Case {
    int16_t context;
    CursorShape before;
    CursorShape after;
  } const cases[] = {
      {2, CursorShape::hidden, CursorShape::hidden},        // menu bar
      {3, CursorShape::hidden, CursorShape::hidden},        // pull-down
      {4, CursorShape::hidden, CursorShape::hidden},        // record display
      {2, CursorShape::underline, CursorShape::hidden},     // menu bar, whatever was shown
      {3, CursorShape::block, CursorShape::hidden},         // pull-down, whatever was shown
      {4, CursorShape::underline, CursorShape::underline},  // a field of the display's edit form
      {5, CursorShape::underline, CursorShape::underline},  // entry form field
      {6, CursorShape::bar, CursorShape::underline},        // report screen field
      {7, CursorShape::underline, CursorShape::underline},  // date field
      {8, CursorShape::hidden, CursorShape::underline},     // search code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("context " + std::to_string(c.context));
    SetUp();
    help::HelpContext = c.context;
    // Set after SetUp, so that no step of the reset comes between this shape and show_help.
    platform::set_cursor_shape(c.before);
    help::show_help();
    EXPECT_EQ(platform::cursor_shape(), c.after);
    EXPECT_EQ(help::HelpContext, c.context);  // show_help only reads it
  }
}

TEST_F(HelpTest, KeyThatEndsHelpAndKeysTypedAheadAreDropped) {
  // The key goes to the help window, not to the screen below: nothing is
  // left for the field or menu that called it.
  platform::script_keys({platform::keys::F10, platform::keys::ESC, platform::key_for_char('y')});
  help::HelpContext = help::CONTEXT_RECORD_INPUT;
  help::show_help();
  EXPECT_TRUE(waits.empty());  // the first key answered the only wait
  // The wait took F10 only, so a count of 0 shows that Esc and y were discarded and not left for
  // the caller.
  EXPECT_EQ(platform::scripted_keys_left(), 0u);
}

TEST_F(HelpTest, EachMenuBarPageWaitsForItsOwnKey) {
  // Keys typed ahead are dropped at every page end, so each page waits.
  platform::script_keys({platform::keys::ENTER, platform::keys::ENTER, platform::keys::ENTER});
  help::show_help();
  // The first Enter answers page 1 and the other two are dropped with it. If they were kept, they
  // would answer pages 2 and 3, and only page 4 would be recorded: 1 wait instead of 3.
  EXPECT_EQ(waits.size(), 3u);  // pages 2, 3 and 4 each waited for a key
}

}  // namespace
