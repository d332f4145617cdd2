// Dates on both sides of 2000 on a real terminal: contacts dated 1988,
// 1999, 2000, 2005 and 2027 and empty dates, one more typed with the date
// 01/15/00; every step of Display, the searches and the reports By Last
// Date and By Next Date come in calendar order; the date indexes hold the
// bytes the engine gives those contacts, their keys YYMMDD.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/contacts/index_entries.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;

using e2e::APP_WAIT_MS;
using e2e::last_name_shown;
using e2e::press_then_shown;

struct Dated {
  const char* first;
  const char* last;
  const char* last_date;
  const char* next_date;
};

// Record numbers 1 to 6 in this order; the seventh is typed.
const Dated FIXTURE[] = {
    {"Al", "Ames", "01/04/27", "03/15/88"},  {"Bo", "Baker", "12/31/99", "01/01/00"},
    {"Cy", "Cole", "01/01/00", "01/04/27"},  {"Di", "Drake", "05/12/88", "06/30/05"},
    {"Ed", "Evans", "06/30/05", "12/31/99"}, {"Fe", "Ford", "  /  /  ", "  /  /"},
};
const Dated TYPED = {"Gus", "Gale", "01/15/00", "  /  /  "};

// The orders the window gives (undated, 1969-1999, 2000-2068).
const std::vector<std::string> BY_LAST_DATE = {"Ford", "Drake", "Baker", "Cole",
                                               "Gale", "Evans", "Ames"};
const std::vector<std::string> BY_NEXT_DATE = {"Ford",  "Gale",  "Ames", "Evans",
                                               "Baker", "Drake", "Cole"};

void add_dated(const Dated& d) {
  contacts::clear_form();
  contacts::form_fields.first_name = d.first;
  contacts::form_fields.last_name = d.last;
  contacts::form_fields.last_date = d.last_date;
  contacts::form_fields.next_date = d.next_date;
  contacts::form_to_record();
  contacts::main_database().add_contact(contacts::record_buffer);
}

// The File pull-down's item on `row` (4 Input, 5 Display, 6 Search)
// marked, moving the bar as needed.
[[nodiscard]] bool to_file_item(e2e::Session& s, int row) {
  auto marked = [&](int r) { return e2e::cell_attribute(s, 3, r) == 0x70; };
  for (int moves = 0; moves < 3 && !marked(row); ++moves) {
    int before = marked(4) ? 4 : marked(5) ? 5 : 6;
    e2e::press(s, row > before ? keys::DOWN : keys::UP);
    e2e::wait_until(
        s, [&] { return !marked(before); }, APP_WAIT_MS);
  }
  EXPECT_TRUE(marked(row)) << e2e::screen_text(s);
  return marked(row);
}

[[nodiscard]] bool end_display(e2e::Session& s) {
  e2e::press(s, keys::F10);
  bool gone = e2e::wait_until(
      s, [&] { return e2e::banner_erased(s); }, APP_WAIT_MS);
  EXPECT_TRUE(gone) << e2e::screen_text(s);
  return gone;
}

// From the File pull-down: Display (or Search) in order 5 or 6, up to the
// first contact shown or the search prompt.
void open_order(e2e::Session& s, int item, int order, const char* banner) {
  ASSERT_TRUE(to_file_item(s, item));
  ASSERT_TRUE(e2e::press_then_text(s, keys::ENTER, "As Input"));
  ASSERT_TRUE(e2e::press_to_order(s, keys::DOWN, order));
  ASSERT_TRUE(e2e::press_then_text(s, keys::ENTER, banner));
}

// Display in `order`: the first contact, then F6 through every one and
// around, then F5 back through every one and around.
void walk_both_ways(e2e::Session& s, int order, const char* banner,
                    const std::vector<std::string>& names) {
  SCOPED_TRACE(banner);
  ASSERT_NO_FATAL_FAILURE(open_order(s, 5, order, banner));
  ASSERT_TRUE(e2e::wait_until(
      s, [&] { return last_name_shown(s) == names[0]; }, APP_WAIT_MS))
      << e2e::screen_text(s);
  for (size_t i = 1; i <= names.size(); ++i) {
    ASSERT_TRUE(press_then_shown(s, keys::F6, names[i % names.size()])) << "F6 " << i;
  }
  for (size_t i = names.size(); i-- > 0;) {
    ASSERT_TRUE(press_then_shown(s, keys::F5, names[i])) << "F5 " << i;
  }
  ASSERT_TRUE(end_display(s));
}

// Search in `order` for `date` (typed as six digits, or Esc when empty):
// the contact found, then the one a step `then` reaches.
void search(e2e::Session& s, int order, const char* banner, const std::string& digits,
            const std::string& found, platform::BiosKey then, const std::string& after) {
  SCOPED_TRACE(std::string(banner) + " " + digits);
  ASSERT_NO_FATAL_FAILURE(open_order(s, 6, order, "Input Search Date :"));
  if (digits.empty()) {
    e2e::press_esc(s);
  } else {
    e2e::type_text(s, digits);
  }
  ASSERT_TRUE(e2e::wait_for_row_text(s, 6, banner, APP_WAIT_MS)) << e2e::screen_text(s);
  ASSERT_TRUE(e2e::wait_until(
      s, [&] { return last_name_shown(s) == found; }, APP_WAIT_MS))
      << e2e::screen_text(s);
  e2e::settle(s);
  ASSERT_TRUE(press_then_shown(s, then, after));
  ASSERT_TRUE(end_display(s));
}

// The last names of the short form lines in the report window, top down.
std::vector<std::string> names_on_screen(e2e::Session& s) {
  std::vector<std::string> names;
  for (int row = 7; row <= 22; ++row) {
    std::string text = e2e::row_text(s, row);
    for (const Dated& d : FIXTURE) {
      if (text.find(std::string(d.last) + ", ") != std::string::npos) names.push_back(d.last);
    }
    if (text.find(std::string(TYPED.last) + ", ") != std::string::npos) names.push_back(TYPED.last);
  }
  return names;
}

// In the Reports pull-down, `downs` items down and that report in short
// form on the screen; the names of its two pages.
std::vector<std::string> short_report(e2e::Session& s, int downs, const char* banner) {
  std::vector<std::string> names;
  for (int i = 0; i < downs; ++i) e2e::press(s, keys::DOWN);
  e2e::press(s, keys::ENTER);
  EXPECT_TRUE(e2e::wait_for_row_text(s, 6, banner, APP_WAIT_MS)) << e2e::screen_text(s);
  if (!e2e::screen_contains(e2e::screen(s), "SHORT FORM")) {
    EXPECT_TRUE(e2e::press_then_text(s, keys::F7, "Short Form"));
    e2e::press(s, keys::DOWN);
    e2e::press(s, keys::ENTER);
    EXPECT_TRUE(e2e::wait_for_row_text(s, 22, "SHORT FORM", APP_WAIT_MS)) << e2e::screen_text(s);
  }
  e2e::press(s, keys::F2);
  // Five records, the pause; two more and Report Complete.
  EXPECT_TRUE(e2e::wait_for_text(s, "Press any key for next record", APP_WAIT_MS))
      << e2e::screen_text(s);
  names = names_on_screen(s);
  bool typed_date_shown = e2e::screen_contains(e2e::screen(s), "Last:01/15/00");
  e2e::press_bytes(s, " ");
  EXPECT_TRUE(e2e::wait_for_text(s, "Report Complete", APP_WAIT_MS)) << e2e::screen_text(s);
  for (const std::string& name : names_on_screen(s)) names.push_back(name);
  typed_date_shown = typed_date_shown || e2e::screen_contains(e2e::screen(s), "Last:01/15/00");
  EXPECT_TRUE(typed_date_shown) << "the date typed for Gale";
  e2e::press_bytes(s, " ");
  EXPECT_TRUE(e2e::wait_until(
      s, [&] { return !e2e::screen_contains(e2e::screen(s), banner); }, APP_WAIT_MS))
      << e2e::screen_text(s);
  return names;
}

TEST(DatesEndToEnd, BothSidesOf2000InCalendarOrderInEveryOrderSearchAndReport) {
  test_support::ScratchDirectory scratch;
  test_support::ScratchDirectory reference;  // the same contacts by the engine alone
  engine::engine_init();
  contacts::open_database(nullptr);
  for (const Dated& d : FIXTURE) add_dated(d);
  add_dated(TYPED);
  contacts::close_database();
  std::string expected_ix3 = test_support::read_file(reference.file("CORDEXA.IX3"));
  std::string expected_ix4 = test_support::read_file(reference.file("CORDEXA.IX4"));
  ASSERT_FALSE(expected_ix3.empty());

  ASSERT_EQ(chdir(scratch.path.c_str()), 0);
  engine::engine_init();
  contacts::open_database(nullptr);
  for (const Dated& d : FIXTURE) add_dated(d);
  contacts::close_database();

  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);

  // File / Input: Gale with the last date 01/15/00, typed digit by digit
  // (the year 00 typed is 2000); F10 in the next date stores the contact.
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "< INPUT >"));
  e2e::type_text(
      *s, std::string("\r") + TYPED.first + "\r\r" + TYPED.last + std::string(15, '\r') + "011500");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cells(*s, 48, 14, 8) == "01/15/00"; }, APP_WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::press_then_text(*s, keys::F10, "Input Another <Y or N>: N"));
  ASSERT_TRUE(e2e::press_until_gone(*s, platform::key_for_char('n'), "Input Another"));

  // Display in both date orders, forward and back around the ends.
  ASSERT_NO_FATAL_FAILURE(walk_both_ways(*s, 5, "< DISPLAY BY LAST DATE >", BY_LAST_DATE));
  ASSERT_NO_FATAL_FAILURE(walk_both_ways(*s, 6, "< DISPLAY BY NEXT DATE >", BY_NEXT_DATE));

  // Searches on either side of 2000 and across it.
  const char* LAST = "< SEARCH BY LAST DATE >";
  const char* NEXT = "< SEARCH BY NEXT DATE >";
  ASSERT_NO_FATAL_FAILURE(search(*s, 5, LAST, "010100", "Cole", keys::F5, "Baker"));
  ASSERT_NO_FATAL_FAILURE(search(*s, 5, LAST, "010190", "Baker", keys::F6, "Cole"));
  ASSERT_NO_FATAL_FAILURE(search(*s, 5, LAST, "011000", "Gale", keys::F6, "Evans"));
  ASSERT_NO_FATAL_FAILURE(search(*s, 6, NEXT, "010100", "Baker", keys::F5, "Evans"));
  // Esc searches from the window's first day: 1988 first, the undated
  // before it.
  ASSERT_NO_FATAL_FAILURE(search(*s, 6, NEXT, "", "Ames", keys::F5, "Gale"));

  // A date after every date of the window finds none; the display begins
  // at the first contact of the order.
  ASSERT_NO_FATAL_FAILURE(open_order(*s, 6, 5, "Input Search Date :"));
  e2e::type_text(*s, "010128");
  ASSERT_TRUE(e2e::wait_for_text(*s, "No close date found to : 01/01/28", APP_WAIT_MS))
      << e2e::screen_text(*s);
  e2e::press(*s, keys::ENTER);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return last_name_shown(*s) == "Ford"; }, APP_WAIT_MS))
      << e2e::screen_text(*s);
  e2e::settle(*s);
  ASSERT_TRUE(end_display(*s));

  // Reports By Last Date and By Next Date with every range blank: every
  // contact, in calendar order, the 2000 ones included.
  e2e::press(*s, keys::RIGHT);
  ASSERT_TRUE(e2e::wait_for_text(*s, "By Last Date", APP_WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(short_report(*s, 3, "< REPORT BY LAST DATE >"), BY_LAST_DATE);
  EXPECT_EQ(short_report(*s, 1, "< REPORT BY NEXT DATE >"), BY_NEXT_DATE);
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  // Gale's date is stored as typed; the date indexes are byte for byte
  // those the engine builds for the same contacts, their keys YYMMDD.
  engine::engine_init();
  contacts::open_database(nullptr);
  contacts::ContactRecord record;
  engine::read_record(contacts::main_database().data_file(), 7, &record);
  EXPECT_EQ(contacts::text_of(record.last_name), "Gale");
  EXPECT_EQ(contacts::text_of(record.last_date), "01/15/00");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
  EXPECT_EQ(test_support::read_file(scratch.file("CORDEXA.IX3")), expected_ix3);
  EXPECT_EQ(test_support::read_file(scratch.file("CORDEXA.IX4")), expected_ix4);
  contacts_test::IndexEntries by_bytes = {{"      ", 6}, {"000101", 3}, {"000115", 7},
                                          {"050630", 5}, {"270104", 1}, {"880512", 4},
                                          {"991231", 2}};
  EXPECT_EQ(contacts_test::index_file_entries(scratch.file("CORDEXA.IX3"), 8), by_bytes);
}

}  // namespace
