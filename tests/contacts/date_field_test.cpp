/*
 * Runs the date editor on scripted keys and compares the stored date, the form's next field and
 * command, and the error windows with fixed expectations. A test queues its keys and calls
 * date_field, then reads the result string, the global form and edit state, and the screen
 * contents. That global state outlives a call, so SetUp has to run before each new scenario,
 * inside a table loop too. The error window and the day limits are also tested by direct calls,
 * without the editor.
 */
#include "contacts/date_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "help/help.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "tests/contacts/key_script.h"
#include "tests/support/test_support.h"

namespace contacts {
namespace {

namespace keys = platform::keys;
using namespace contacts_test;

constexpr int ROW = 14;
constexpr int COLUMN = 48;
// Leaving the date forward is expected to set form_field to 20 and leaving it backward to 18.
constexpr int16_t DATE_FIELD = 19;  // the date's number in the calling form

// Character 25 is Ctrl-Y, Y being the 25th letter. Several rows send it before retyping a part
// that still holds text, so that old and new digits do not mix: after 13 is refused, Ctrl-Y and 4
// give month 04.
const BiosKey CTRL_Y = platform::key_for_char(25);

class DateFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_editor_test(DATE_FIELD);
    edit_replace_first = false;  // as the record form leaves it
  }

  std::string date(const std::string& text, const Keys& k) {
    script_in_stages(k);
    // No row expects "unset", so a call that stores nothing cannot pass for one that stores a
    // blank date.
    std::string result = "unset";
    date_field(result, ROW, COLUMN, text);
    EXPECT_EQ(keys_left(), 0u) << "the date ended before the last key";
    return result;
  }
};

// One scripted edit and the state it must leave. The defaults describe a date left forward without
// a command, so such rows give only the first four values. Rows that leave backward name the
// field, and the two Esc rows alone set done and escaped.
struct DateCase {
  const char* name;
  std::string text;
  Keys keys;
  std::string result;
  int16_t field = DATE_FIELD + 1;
  int16_t command = FORM_COMMAND_NONE;
  bool done = false;
  bool escaped = false;
};

// One Enter for each part: month, day and year.
const Keys ENTER3 = {keys::ENTER, keys::ENTER, keys::ENTER};
const BiosKey DISMISS = keys::ENTER;  // the key that closes the error window

TEST_F(DateFieldTest, Cases) {
  // A second digit ends a part by itself, while a single digit needs Enter. In the row for
  // 02/29/99, "2" and Enter give the month, then "2999" fills the day with 29 and the year with
  // 99, which ends the date. Rows that provoke an error put DISMISS where the window opens: day 30
  // in month 2 exceeds the limit 29, the window is closed, and the day is typed again.
  const DateCase cases[] = {
      {"a blank date passed through stays blank", "  /  /  ", ENTER3, "  /  /  "},
      {"the cleared 6-character date reads as blank", "  /  /", ENTER3, "  /  /  "},
      {"a date passed through stays", "05/12/88", ENTER3, "05/12/88"},
      {"7 and Enter in the month of an empty date", "  /  /  ",
       typed("7") + Keys{keys::ENTER, keys::ENTER, keys::ENTER}, "07/  /  "},
      {"02/29/99", "  /  /  ", typed("2") + Keys{keys::ENTER} + typed("2999"), "02/29/99"},
      // The year 2000 could not be entered: a year typed as 0 was stored as
      // blanks, and passing over a stored 00 blanked it too.
      {"month 0 keeps the month, year 00 typed is 2000", "05/12/88",
       typed("0") + Keys{keys::ENTER, keys::ENTER} + typed("00"), "05/12/00"},
      {"01/15/00 typed into an empty date", "  /  /  ",
       typed("01") + typed("15") + typed("0") + Keys{keys::ENTER}, "01/15/00"},
      {"a stored year 00 passed over stays", "05/12/00", ENTER3, "05/12/00"},
      {"a blank year passed over stays blank", "05/12/  ", ENTER3, "05/12/  "},
      {"year 0 typed without a day gives no year", "  /  /  ",
       typed("7") + Keys{keys::ENTER, keys::ENTER} + typed("0") + Keys{keys::ENTER}, "07/  /  "},
      {"day 0 keeps the day", "05/12/88",
       Keys{keys::ENTER, CTRL_Y} + typed("0") + Keys{keys::ENTER, keys::ENTER}, "05/12/88"},
      {"month 0 with day 31 is accepted", "  /  /  ",
       Keys{keys::ENTER} + typed("31") + Keys{keys::ENTER}, "  /31/  "},
      {"Esc in the day after a month change", "05/12/88", typed("07") + Keys{keys::ESC}, "05/12/88",
       DATE_FIELD - 1, 20, true, true},
      {"Esc in the month", "05/12/88", typed("1") + Keys{keys::ESC}, "05/12/88", DATE_FIELD - 1, 20,
       true, true},
      {"F10 in the year stores the year", "05/12/88",
       Keys{keys::ENTER, keys::ENTER} + typed("9") + Keys{keys::F10}, "05/12/98", DATE_FIELD - 1,
       10},
      {"F2 in the month stores the month", "05/12/88", typed("6") + Keys{keys::F2}, "06/12/88",
       DATE_FIELD - 1, 2},
      {"Up in the month leaves backward", "05/12/88", typed("6") + Keys{keys::UP}, "06/12/88",
       DATE_FIELD - 1},
      {"Shift-Tab in the day goes to the month", "05/12/88",
       Keys{keys::ENTER, keys::SHIFT_TAB} + typed("3") + ENTER3, "03/12/88"},
      {"PgUp in the year goes to the month", "05/12/88",
       Keys{keys::ENTER, keys::ENTER, keys::PGUP} + typed("1") + ENTER3, "01/12/88"},
      {"PgDn in the month leaves forward", "05/12/88", typed("6") + Keys{keys::PGDN}, "06/12/88"},
      {"Down and Tab move on", "05/12/88", {keys::DOWN, keys::TAB, keys::DOWN}, "05/12/88"},
      {"a part that is no number is refused and edited again", "05/12/88",
       typed("ab") + Keys{CTRL_Y} + typed("4") + ENTER3, "04/12/88"},
      {"month 13 is reported and edited again", "05/12/88",
       typed("13") + Keys{DISMISS, PAUSE, CTRL_Y} + typed("4") + ENTER3, "04/12/88"},
      {"month 2 and day 30 are reported and the day edited again", "  /  /  ",
       typed("2") + Keys{keys::ENTER} + typed("30") + Keys{DISMISS, PAUSE} + typed("2999"),
       "02/29/99"},
      {"month 0 with day 32 reports the limit 31", "  /  /  ",
       Keys{keys::ENTER} + typed("32") + Keys{DISMISS, PAUSE} + typed("31") + Keys{keys::ENTER},
       "  /31/  "},
      {"month 0 keeps February for the day's limit", "02/10/88",
       typed("0") + Keys{keys::ENTER} + typed("30") + Keys{DISMISS, PAUSE} + typed("15") +
           Keys{keys::ENTER},
       "02/15/88"},
      {"a new month checks the day it keeps", "01/31/88",
       typed("2") + Keys{keys::ENTER, DISMISS, PAUSE} + typed("28") + Keys{keys::ENTER},
       "02/28/88"},
      {"a kept day that does not fit is not kept", "01/31/88",
       typed("2") + Keys{keys::ENTER, DISMISS, PAUSE, CTRL_Y} + typed("0") +
           Keys{keys::ENTER, DISMISS, PAUSE, CTRL_Y} + typed("9") + Keys{keys::ENTER, keys::ENTER},
       "02/09/88"},
      {"a stored day beyond its month is reported", "04/31/88",
       Keys{keys::ENTER, DISMISS, PAUSE} + typed("30") + Keys{keys::ENTER}, "04/30/88"},
      {"a command key on a refused month counts for nothing", "15/10/88",
       Keys{keys::F10, DISMISS, PAUSE, CTRL_Y} + typed("3") + ENTER3, "03/10/88"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp once for the whole test, not for each row. Without this call a
    // command or an Esc from one row would still be set in the next.
    SetUp();
    EXPECT_EQ(date(c.text, c.keys), c.result);
    EXPECT_EQ(form_field, c.field);
    EXPECT_EQ(form_command, c.command);
    EXPECT_EQ(form_done, c.done);
    EXPECT_EQ(edit_escaped, c.escaped);
    // Each error window opened during the row must have been closed again.
    EXPECT_EQ(screen::popup_depth(), 0);
    // Both edit flags must be true however the date was left, by Esc or a command key as well.
    EXPECT_TRUE(edit_cursor_at_end);
    EXPECT_TRUE(edit_insert_start);
  }
}

TEST_F(DateFieldTest, ResultMayBeTheTextItself) {
  std::string d = "05/12/88";
  platform::script_keys(typed("1") + Keys{keys::ENTER, keys::ENTER, keys::ENTER});
  // The same string is both source and destination. If date_field wrote the result before it had
  // finished reading the text, day 12 and year 88 would be lost.
  date_field(d, ROW, COLUMN, d);
  EXPECT_EQ(d, "01/12/88");
}

// Records the help context and the cursor while the date waits for keys.
std::vector<int> help_seen;
std::vector<int> columns_seen;
std::vector<platform::CursorShape> shapes_seen;
// Stands in for the editor's key mapper and takes one sample per key, then hands the key to
// map_edit_key so that editing goes on as usual. The cursor column counts from 0 and COLUMN from
// 1, hence the added 1.
EditAction recording_mapper(BiosKey key) {
  help_seen.push_back(help::HelpContext);
  columns_seen.push_back(platform::cursor_column() + 1);
  shapes_seen.push_back(platform::cursor_shape());
  return map_edit_key(key);
}

// The three parts are typed in overwrite mode from their first digit, at
// the column, column + 3 and column + 6; the slashes are not drawn.
TEST_F(DateFieldTest, PartsAndTheirPositions) {
  edit_key_mapper = recording_mapper;
  help::HelpContext = 5;
  // The vectors live at namespace scope, so samples from an earlier run would otherwise be counted
  // here.
  help_seen.clear();
  columns_seen.clear();
  shapes_seen.clear();
  EXPECT_EQ(date("05/12/88", ENTER3), "05/12/88");
  EXPECT_EQ(help_seen, (std::vector<int>{7, 7, 7}));
  // The caller's context, 5, must come back after the 7 seen at each of the three keys.
  EXPECT_EQ(help::HelpContext, 5);
  EXPECT_EQ(columns_seen, (std::vector<int>{COLUMN, COLUMN + 3, COLUMN + 6}));
  EXPECT_EQ(shapes_seen[0], platform::CursorShape::underline);
  // The month is drawn as "5" without its zero, though the result keeps "05". From column 48 the
  // cells are "5", a blank, the empty slash column, "12" from 51, another gap, and "88" from 54.
  EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 8), "5  12 88");
  EXPECT_EQ(test_support::screen_attr(COLUMN, ROW), 0x70);
  // Column 50 lies between month and day and keeps a different attribute from the parts.
  EXPECT_EQ(test_support::screen_attr(COLUMN + 2, ROW), 0x07);
}

TEST_F(DateFieldTest, WindowRelativeWhenTheCallerAsksForIt) {
  screen::set_window(10, 10, 53, 14);
  edit_in_window = true;
  script_in_stages(typed("7") + ENTER3);
  std::string result;
  // Row 2, column 22 count from 1 inside the window, so the month lands on screen column 10 + 22 -
  // 1 = 31 and row 10 + 2 - 1 = 11.
  date_field(result, 2, 22, "  /  /  ");
  // The blank day and year appear as 0 on the screen but must be stored as blanks.
  EXPECT_EQ(result, "07/  /  ");
  // The month at (22, 2) of the window, which starts at (10, 10).
  EXPECT_EQ(test_support::screen_text(31, 11, 7), "7  0  0");
}

// The error window, caught while it waits for its key.
TEST_F(DateFieldTest, ErrorWindows) {
  struct Case {
    // Kind 1 reports the month and its text shows no limit; kind 2 reports the day and prints the
    // limit as the end of the range.
    int kind;
    int limit;
    std::string line2, line3;
  } cases[] = {
      {1, 0, "        - Invalid Month -", "    Valid months are 1 thru 12"},
      {2, 29, "        - Invalid Day -", "       Date Range: 1 to 29"},
      {2, 31, "        - Invalid Day -", "       Date Range: 1 to 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line3);
    SetUp();
    // No key is scripted, so the wait for one throws and leaves the window on the screen for the
    // checks below.
    EXPECT_THROW(show_date_error(c.kind, c.limit), test_support::ProgramEnded);
    // Double frame, the title centred between the triangles.
    std::string top = "\xC9" + std::string(6, '\xCD') + "\x10 Data Entry ERROR \x11" +
                      std::string(7, '\xCD') + "\xBB";
    // The frame is 35 columns wide: two corners, 6 + 7 bars and a 20-character title. The inside
    // is therefore 33 columns, from 24 to 56.
    EXPECT_EQ(test_support::screen_text(23, 8, 35), top);
    EXPECT_EQ(test_support::screen_text(24, 9, 33), std::string(33, ' '));
    EXPECT_EQ(test_support::screen_text(24, 10, c.line2.size()), c.line2);
    EXPECT_EQ(test_support::screen_text(24, 11, c.line3.size()), c.line3);
    EXPECT_EQ(test_support::screen_text(24, 12, 33), std::string(33, ' '));
    EXPECT_EQ(test_support::screen_text(24, 13, 18), " Press any key ...");
    EXPECT_EQ(test_support::screen_attr(24, 10), 0x4F);
    // Column 24 holds the blank before the prompt, so 25 is its first letter.
    EXPECT_EQ(test_support::screen_attr(25, 13), 0x47);
    EXPECT_EQ(test_support::screen_attr(23, 9), 0x4F);
    // The exception skipped the normal closing, so the test closes the window itself.
    screen::close_popup();
  }
  // With a key it closes and gives the screen back.
  SetUp();
  // Two Enters are queued and both must be gone afterwards, so a key waiting behind the one that
  // closes the window does not reach the next field.
  platform::script_keys({keys::ENTER, keys::ENTER});
  show_date_error(2, 30);
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(keys_left(), 0u);
  EXPECT_EQ(test_support::screen_text(23, 8, 35), std::string(35, ' '));
}

TEST(DaysInMonthTest, FebruaryAlwaysAllows29) {
  // Indexed by month, with 0 and 13 added at the ends; both allow 31 days. Month 0 matters because
  // a day may be entered without a month, as in "  /31/  ". The function receives no year, so
  // February allows 29 even for 1999.
  const int limits[] = {31, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31};
  for (int month = 0; month <= 13; ++month) {
    EXPECT_EQ(days_in_month(month), limits[month]) << month;
  }
}

}  // namespace
}  // namespace contacts
