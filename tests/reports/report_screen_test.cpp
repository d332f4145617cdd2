/*
 * Drives the report screen, and the menu items that open it, with scripted keys and compares what
 * stood on the screen at the key waits with the expected text. The answers are queued before the
 * screen runs; with one key per wait, wait n (from 0) shows the effect of the n keys before it.
 * Other checks read what a run leaves in report_ranges, report_format and OutputDevice, or call
 * the banner and range functions directly. A run must use up its keys and leave no pop-up open.
 */
#include "reports/report_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/form_state.h"
#include "platform/keyboard.h"
#include "program/state.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/dispatch.h"
#include "tests/reports/report_fixture.h"

namespace reports::testing {
namespace {

namespace keys = platform::keys;
using platform::BiosKey;

// The order and the answers are set before run_report_screen, which returns only when the keys
// have led out of it. A script therefore has to end with a key that closes the screen, such as Esc
// or an accepted F2.
class ReportScreenTest : public ReportTest {
 protected:
  // Runs the report screen of `order`, one key per wait.
  void run_screen(int order, const Keys& k) {
    program::ReportOrder = static_cast<int16_t>(order);
    answer_waits_one_by_one(k.list);
    run_report_screen();
    EXPECT_EQ(unanswered_waits(), 0u) << "the screen was left before all keys were used";
    EXPECT_EQ(screen::popup_depth(), 0);
  }
  // Needs at least one wait in the run. The screen was kept before the last key acted, so that
  // key's own effect is not in it.
  const std::string& last_wait() { return wait_screens().back(); }
};

TEST_F(ReportScreenTest, BannersAndTheirColumns) {
  // Banners are centred on 80 columns: 18 characters give (80 - 18) / 2 = 31. Where the rest is
  // odd, the fixed captions round down and the key labels round up: LAST DATE and TERRITORY both
  // make 23 characters, or 28.5, but stand at 28 and 29.
  const struct {
    int order;
    const char* key1_label;
    const char* text;
    int column;
  } cases[] = {
      {1, "   Key #1", "< REPORT BY NAME >", 31},
      {2, "   Key #1", "< REPORT BY ACTIVITY >", 29},
      {3, "   Key #1", "< REPORT BY ZIP CODE >", 29},
      {4, "   Key #1", "< REPORT BY LAST DATE >", 28},
      {5, "   Key #1", "< REPORT BY NEXT DATE >", 28},
      {6, "   Key #1", "< REPORT BY KEY #1 >", 30},
      {6, "   Region", "< REPORT BY REGION >", 30},
      {6, "Territory", "< REPORT BY TERRITORY >", 29},
      {6, "        a", "< REPORT BY A >", 33},
      {6, "         ", "< REPORT BY   >", 33},
  };
  for (const auto& c : cases) {
    // Order 6 takes its caption from this label, without its leading blanks and in capitals. A
    // label of nine blanks still leaves one blank, hence the three blanks before the closing
    // bracket.
    screen::key1_label = c.key1_label;
    EXPECT_EQ(report_banner_text(c.order), c.text) << c.order << " " << c.key1_label;
    EXPECT_EQ(report_banner_column(c.order), c.column) << c.text;
  }
  screen::key2_label = "    Group";
  EXPECT_EQ(report_banner_text(7), "< REPORT BY GROUP >");
}

TEST_F(ReportScreenTest, ScreenShowsBannerLabelsKeyBarAndCaptions) {
  screen::key1_label = "   Region";
  program::report_format = 3;
  program::OutputDevice = "a-rather-long-report-file-name.txt";
  run_screen(6, Keys().key(keys::ESC));
  // This is the form as it stood when Esc was awaited; the last check of the test reads the live
  // screen instead.
  const std::string& s = last_wait();
  EXPECT_EQ(kept_text(s, 30, 6, 20), "< REPORT BY REGION >");
  EXPECT_EQ(kept_text(s, 12, 20, 10), "   Region:");
  EXPECT_EQ(kept_text(s, 44, 20, 10), "   Key #2:");
  EXPECT_EQ(kept_text(s, 20, 8, 10), "Last Name:");
  EXPECT_EQ(kept_text(s, 47, 14, 8), "(Begin )");
  // Row 21 is a dividing line in the code page 437 box characters: a left joint at column 1, a
  // branch down at 39 and a right joint at 80. The branch continues in row 22 as the bar between
  // format and device.
  EXPECT_EQ(kept_text(s, 1, 21, 1), "\xC7");
  EXPECT_EQ(kept_text(s, 39, 21, 1), "\xC2");
  EXPECT_EQ(kept_text(s, 80, 21, 1), "\xB6");
  EXPECT_EQ(kept_text(s, 39, 22, 2), "\xB3 ");
  EXPECT_EQ(kept_text(s, 8, 22, 29), "Report Format: MAILING LABELS");
  // The caption takes 10 columns and the name gets 24, so the 34-character name is cut after "fil"
  // and two blanks follow: 10 + 24 + 2 = 36.
  EXPECT_EQ(kept_text(s, 44, 22, 36), "Output to:a-rather-long-report-fil  ");
  EXPECT_EQ(kept_text(s, 12, 25, 6), "-Print");
  EXPECT_EQ(kept_text(s, 53, 25, 15), "F10 or ESC-Exit");
  // Leaving clears the form area and the banner.
  EXPECT_EQ(test_support::screen_text(30, 6, 20), std::string(20, '\xCD'));
}

TEST_F(ReportScreenTest, RangeErrorOrderLetsTheNameTestCountLast) {
  const struct {
    void (*set)(ReportRanges&);
    int error;
    // Fields are numbered two to a range, begin before end, so error n sends the cursor to field
    // 2n - 1: the zip range is error 3 and field 5.
    int field;
  } cases[] = {
      {[](ReportRanges&) {}, 0, 0},
      {[](ReportRanges& r) {
         // Name and zip are both out of order here, and the lower error number wins. The next case
         // shows the same for zip over next date.
         r.name_begin = "Smith";
         r.name_end = "Brown";
         r.zip_begin = "99";
         r.zip_end = "10";
       },
       1, 1},
      {[](ReportRanges& r) {
         r.zip_begin = "99";
         r.zip_end = "10";
         r.next_date_begin = "05/01/90";
         r.next_date_end = "04/01/90";
       },
       3, 5},
      {[](ReportRanges& r) {
         // The two differ only in case, so this is an error only because small letters sort after
         // capitals ('b' is 98, 'B' is 66).
         r.activity_begin = "b";
         r.activity_end = "B";
       },
       2, 3},
      {[](ReportRanges& r) {
         r.last_date_begin = "12/01/88";
         r.last_date_end = "01/15/88";
       },
       4, 7},
      {[](ReportRanges& r) {
         // Compared as plain text, "12/01/88" would sort after "01/15/89" and be refused; with the
         // year first the range is in order.
         r.last_date_begin = "12/01/88";
         r.last_date_end = "01/15/89";
       },
       0, 0},
      {[](ReportRanges& r) {
         r.next_date_begin = "05/01/90";
         r.next_date_end = "04/01/90";
       },
       5, 9},
      // Only the end given: the begin is the lowest bound.
      {[](ReportRanges& r) { r.name_end = "M"; }, 0, 0},
  };
  for (const auto& c : cases) {
    ReportRanges ranges;
    c.set(ranges);
    // Blank bounds have to be filled before the check, so that a range with one side given is
    // compared with the lowest or highest bound and not with an empty string.
    fill_range_defaults(ranges);
    RangeCheck check = find_range_error(ranges);
    EXPECT_EQ(check.range_error, c.error) << "case with error " << c.error;
    EXPECT_EQ(check.field, c.field) << "case with error " << c.error;
  }
}

TEST_F(ReportScreenTest, NameAndZipOutOfOrderNameTheNameFieldAndTheCursorGoesThere) {
  Keys k;
  // Enter moves on one field: the names fill fields 1 and 2, two Enters pass the activity fields,
  // and the zip codes fill 5 and 6.
  k.text("Smith").key(keys::ENTER).text("Brown").key(keys::ENTER);
  k.key(keys::ENTER, 2).text("99").key(keys::ENTER).text("10").key(keys::F2);
  // One key answers one wait, so the number of keys so far is the index of the next wait:
  // 5+1+5+1+2+2+1+2+1 = 20, the wait of the error window that F2 opens.
  size_t error_wait = k.list.size();
  k.key(keys::ENTER);  // closes the error window
  // The form comes back in field 1: what is typed now is the name's begin.
  k.text("Abel").key(keys::F10);
  run_screen(1, k);
  const std::string& error = wait_screens()[error_wait];
  EXPECT_NE(kept_text(error, 23, 8, 35).find("Data Entry ERROR"), std::string::npos);
  EXPECT_EQ(kept_text(error, 24, 10, 23), "         - Name Field -");
  EXPECT_EQ(kept_text(error, 24, 12, 30), " Data Range <low vs. high> out");
  EXPECT_EQ(kept_text(error, 24, 13, 10), " of order.");
  EXPECT_EQ(kept_text(error, 24, 15, 18), " Press any key ...");
  EXPECT_EQ(report_ranges.name_begin, "Abel");
  EXPECT_EQ(report_ranges.zip_begin, "99");
}

TEST_F(ReportScreenTest, LastDatesCompareByYearFirstAndTheCursorGoesToTheBeginDate) {
  // 12/01/88 to 01/15/88: error 4; the begin date is typed again.
  Keys k;
  // Six Enters lead from field 1 to field 7, the last-date begin. A date takes six digits without
  // its slashes and moves on by itself when full, so no Enter stands between the two dates.
  k.key(keys::ENTER, 6).text("120188").text("011588").key(keys::F2);
  size_t error_wait = k.list.size();
  k.key(keys::ENTER);
  // The sixth digit completes the begin date, so the Esc that follows no longer undoes it.
  k.text("010188").key(keys::ESC);
  run_screen(4, k);
  EXPECT_EQ(kept_text(wait_screens()[error_wait], 24, 10, 26), "       - Last Date Field -");
  EXPECT_EQ(report_ranges.last_date_begin, "01/01/88");
  EXPECT_EQ(report_ranges.last_date_end, "01/15/88");

  // 12/01/88 to 01/15/89 is in order: F2 starts the report at once (an
  // empty index prints nothing) and the screen closes.
  clear_report_ranges();
  Keys ok;
  // No key follows F2, so an error window would be left without an answer.
  ok.key(keys::ENTER, 6).text("120188").text("011589").key(keys::F2);
  run_screen(4, ok);
}

TEST_F(ReportScreenTest, DefaultBoundsShowBlankAndActLikeBlank) {
  // The bounds are the window's first and last day, typed by hand here.
  report_ranges.last_date_begin = "01/01/69";
  // Two-digit years run from 69 up to 99 and then from 00 to 68, which makes 12/31/68 the latest
  // day and not one before 01/01/69.
  report_ranges.next_date_end = "12/31/68";
  report_ranges.name_begin = "Lee";
  run_screen(1, Keys().key(keys::ESC));
  const std::string& s = last_wait();
  EXPECT_EQ(kept_text(s, 22, 17, 8), "  /  /  ");
  EXPECT_EQ(kept_text(s, 54, 18, 8), "  /  /  ");
  EXPECT_EQ(kept_text(s, 30, 8, 20), "Lee                 ");
  // Leaving keeps the values with their bounds filled in.
  EXPECT_EQ(report_ranges.name_end, "\xFF");
  EXPECT_EQ(report_ranges.last_date_begin, "01/01/69");
  EXPECT_EQ(report_ranges.last_date_end, "12/31/68");
  // The next screen, of another order, shows them blank again.
  run_screen(2, Keys().key(keys::ESC));
  // The name end still holds the \xFF filled in by the run before, yet the field has to come up
  // empty.
  EXPECT_EQ(kept_text(last_wait(), 30, 9, 20), std::string(20, ' '));
  EXPECT_EQ(kept_text(last_wait(), 30, 8, 3), "Lee");
}

TEST_F(ReportScreenTest, F9ClearsEveryValueAndKeepsFormatAndDevice) {
  program::report_format = 2;
  program::OutputDevice = "keep.txt";
  report_ranges.activity_begin = "Sales";
  report_ranges.key2_value = "GOLD";
  report_ranges.next_date_begin = "03/03/90";
  run_screen(1, Keys().key(keys::F9).key(keys::ESC));
  const std::string& s = last_wait();
  EXPECT_EQ(kept_text(s, 25, 11, 30), std::string(30, ' '));
  EXPECT_EQ(kept_text(s, 54, 20, 8), std::string(8, ' '));
  EXPECT_EQ(kept_text(s, 54, 17, 8), "  /  /  ");
  EXPECT_EQ(kept_text(s, 16, 11, 9), "Activity:");
  // Leaving the screen has filled the cleared ranges with their bounds again; these are turned
  // back into blanks so that the comparison with an empty string can hold.
  blank_range_defaults(report_ranges);
  EXPECT_EQ(report_ranges.activity_begin, "");
  EXPECT_EQ(report_ranges.key2_value, "");
  EXPECT_EQ(program::report_format, 2);
  EXPECT_EQ(program::OutputDevice, "keep.txt");
}

TEST_F(ReportScreenTest, F7ChoosesTheFormatAndEscInTheListKeepsIt) {
  program::report_format = 2;
  // The first Esc closes only the list, the second the report screen.
  run_screen(1, Keys().key(keys::F7).key(keys::ESC).key(keys::ESC));
  EXPECT_EQ(program::report_format, 2);
  EXPECT_EQ(kept_text(last_wait(), 23, 22, 10), "SHORT FORM");
  // The list opens on its first item, whatever the format.
  EXPECT_EQ(kept_text(wait_screens()[1], 35, 6, 10), "Long Form ");

  // Two steps down from the first item reach the third, and the format becomes that item's number
  // counted from 1. Format 2 is still set here, so a list opening on the current format would end
  // elsewhere.
  run_screen(1, Keys().key(keys::F7).key(keys::DOWN, 2).key(keys::ENTER).key(keys::ESC));
  EXPECT_EQ(program::report_format, 3);
  EXPECT_EQ(kept_text(last_wait(), 23, 22, 14), "MAILING LABELS");
}

TEST_F(ReportScreenTest, F8ChangesTheDeviceCaption) {
  // The third choice asks for a file name, which is why text and a second Enter follow before Esc
  // leaves the form.
  run_screen(1, Keys()
                    .key(keys::F8)
                    .key(keys::DOWN, 2)
                    .key(keys::ENTER)
                    .text("out.txt")
                    .key(keys::ENTER)
                    .key(keys::ESC));
  EXPECT_EQ(program::OutputDevice, "out.txt");
  EXPECT_EQ(kept_text(last_wait(), 54, 22, 8), "out.txt ");
}

TEST_F(ReportScreenTest, F10LeavesFromATextFieldButNotFromADateField) {
  run_screen(1, Keys().key(keys::F10));
  // In the last-date begin field F10 only ends the date; Esc then leaves.
  run_screen(1, Keys().key(keys::ENTER, 6).key(keys::F10).key(keys::ESC));
  // The count covers the second run alone: 6 Enters, F10 and Esc. Had F10 closed the screen there,
  // only 7 waits would have been kept.
  EXPECT_EQ(wait_screens().size(), 8u);
}

TEST_F(ReportScreenTest, EscInATextFieldPutsBackItsValueAndKeepsTheOthers) {
  // End puts the cursor behind the stored "Lee", so "s" is appended. Typing at once would replace
  // the value, as "Abel" replaces "Smith" in the name and zip test.
  report_ranges.name_begin = "Lee";
  // Field 1 edited and left with Enter; field 2 typed into, then Esc.
  run_screen(1, Keys().key(keys::END).text("s").key(keys::ENTER).text("Zed").key(keys::ESC));
  EXPECT_EQ(report_ranges.name_begin, "Lees");
  EXPECT_EQ(report_ranges.name_end, "\xFF");  // blank again, with its bound
}

TEST_F(ReportScreenTest, F2WithBlankRangesReportsEveryContactInUse) {
  add_fixture();
  program::report_format = 2;
  program::OutputDevice = "all.txt";
  // The blank ranges get their widest bounds, so no contact in use is filtered out, and the file
  // must match the expected short form byte for byte.
  run_screen(1, Keys().key(keys::F2));
  EXPECT_EQ(test_support::read_file(scratch.file("all.txt")), golden("short_by_name.txt"));
}

TEST_F(ReportScreenTest, CustomReportsNoticeShowsTwoPagesAndCloses) {
  answer_waits_one_by_one({keys::ENTER, keys::ENTER});
  custom_reports_notice();
  EXPECT_EQ(unanswered_waits(), 0u);
  // Stops the test here if no page was shown, since the next line takes the first kept screen.
  ASSERT_EQ(wait_screens().size(), 2u);
  const std::string& first = wait_screens()[0];
  EXPECT_NE(kept_text(first, 1, 6, 80).find("Custom Reports"), std::string::npos);
  EXPECT_EQ(kept_text(first, 2, 8, 69),
            "        Valdoran's Velmar Custom Reports: NO CUSTOM REPORTS AVAILABLE");
  EXPECT_EQ(kept_text(first, 2, 9, 76), "  " + std::string(74, '\xC4'));
  EXPECT_EQ(screen::popup_depth(), 0);
}

// --- The Reports menu and Options / Output to --------------------------------

class ReportDispatchTest : public ReportTest {
 protected:
  // Dispatches the item at (column, row) and answers its first wait with
  // Esc (a second one too when asked); the screen of the first wait.
  std::string dispatch(int column, int row, int waits = 1) {
    program::menu_column = static_cast<int16_t>(column);
    program::menu_row = static_cast<int16_t>(row);
    // Each inner list answers one wait, so this gives a single Esc to each expected wait.
    std::vector<std::vector<platform::BiosKey>> groups(static_cast<size_t>(waits), {keys::ESC});
    answer_waits(groups);
    shell::dispatch_command();
    EXPECT_EQ(unanswered_waits(), 0u);
    EXPECT_EQ(screen::popup_depth(), 0);
    // An item that never waits yields an empty string, which lets the caller's text checks fail
    // instead of reading past the end of the list.
    return wait_screens().empty() ? std::string() : wait_screens()[0];
  }
};

TEST_F(ReportDispatchTest, ReportsMenuItemsOpenTheReportScreenOfTheirOrder) {
  // Key #1 keeps its default label, so the banners of rows 6 and 7 can be told apart.
  screen::key2_label = "   Region";
  const struct {
    int row;
    const char* banner;
  } cases[] = {
      {1, "< REPORT BY NAME >"},      {2, "< REPORT BY ACTIVITY >"},  {3, "< REPORT BY ZIP CODE >"},
      {4, "< REPORT BY LAST DATE >"}, {5, "< REPORT BY NEXT DATE >"}, {6, "< REPORT BY KEY #1 >"},
      {7, "< REPORT BY REGION >"},
  };
  for (const auto& c : cases) {
    std::string shown = dispatch(1, c.row);
    // The code is 100 + 10 * column + row with columns counted from 0: Reports is column 1, so its
    // first item gives 111, and row 1 of Options, column 3, gives 131.
    EXPECT_EQ(program::MenuCode, 110 + c.row);
    EXPECT_EQ(program::ReportOrder, c.row);
    EXPECT_NE(kept_text(shown, 1, 6, 80).find(c.banner), std::string::npos) << c.banner;
    EXPECT_EQ(kept_text(shown, 20, 8, 10), "Last Name:") << c.banner;
  }
}

TEST_F(ReportDispatchTest, CustomShowsTheNoticeAndOutputToTheChoicesList) {
  std::string notice = dispatch(1, 8, 2);
  EXPECT_EQ(program::MenuCode, 118);
  EXPECT_NE(kept_text(notice, 1, 6, 80).find("Custom Reports"), std::string::npos);

  program::OutputDevice = "keep.txt";
  // The Esc given by dispatch leaves the list without a choice, so the device set above must
  // survive.
  std::string choices = dispatch(3, 1);
  EXPECT_EQ(program::MenuCode, 131);
  EXPECT_NE(choices.find("Choices"), std::string::npos);
  EXPECT_NE(choices.find("   COM1   "), std::string::npos);
  EXPECT_EQ(program::OutputDevice, "keep.txt");
}

}  // namespace
}  // namespace reports::testing
