// A report to the screen on a real terminal: Reports / By Name, F2, the
// " Report Screen " window with its pauses, Esc at a pause and the
// "  Report Complete" box, then back to the menus.
#include <gtest/gtest.h>

#include <string>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

constexpr int WAIT_MS = 10000;
constexpr const char* PAUSE = "Press any key for next record, <Esc> to quit ...";

void add_contact(const char* first, const char* last, const char* city) {
  contacts::clear_form();
  contacts::form_fields.first_name = first;
  contacts::form_fields.last_name = last;
  contacts::form_fields.city = city;
  contacts::form_to_record();
  contacts::add_contact();
}

TEST(ReportsEndToEnd, ScreenReportPausesStopsOnEscAndSaysReportComplete) {
  test_support::ScratchDirectory scratch;
  engine::engine_init();
  contacts::open_database(nullptr);
  add_contact("Carl", "Clark", "Austin");
  add_contact("Ann", "Adams", "Boston");
  add_contact("Bob", "Brown", "Denver");
  contacts::close_database();

  e2e::Options options;
  options.argv = {e2e::program_path("VLMR320B")};
  options.working_directory = scratch.path;
  auto s = e2e::start_program(options);
  ASSERT_NE(s, nullptr);
  // The menu bar is ready when File is highlighted.
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cell_attribute(*s, 6, 2) == 0x70; }, WAIT_MS))
      << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // Reports / By Name.
  e2e::send_key(*s, platform::keys::RIGHT);
  e2e::pump(*s, 150);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  e2e::send(*s, "\r");
  ASSERT_TRUE(e2e::wait_for_text(*s, "By Name", WAIT_MS)) << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  e2e::send(*s, "\r");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "< REPORT BY NAME >", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 22, "LONG FORM", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 22, "SCREEN", WAIT_MS)) << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // F2: the first contact in name order, then the pause.
  e2e::send_key(*s, platform::keys::F2);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "Report Screen", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 21, PAUSE, WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 8, "Ann Adams", WAIT_MS)) << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // A key: the window is emptied and the second contact shown.
  e2e::send(*s, " ");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 8, "Bob Brown", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 21, PAUSE, WAIT_MS)) << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // Esc: the report ends after Brown; Clark never comes.
  e2e::send(*s, "\x1b");
  e2e::pump(*s, 150);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Report Complete", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Carl Clark"));
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 23, "Press any key ...", WAIT_MS)) << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // A key closes the box and the report window; the report screen is left.
  e2e::send(*s, " ");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "Report Complete"); }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "REPORT BY NAME"); }, WAIT_MS))
      << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // Leave the program: the pull-down, the menu bar, Y.
  e2e::send(*s, "\x1b");
  e2e::pump(*s, 150);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  e2e::send(*s, "\x1b");
  e2e::pump(*s, 150);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Exit Program <Y or N>:", WAIT_MS)) << e2e::screen_text(*s);
  e2e::send(*s, "y");
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);
  EXPECT_TRUE(e2e::cooked_mode(*s));
}

}  // namespace
