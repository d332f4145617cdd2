// Refresh data on a real terminal: a database with removed contacts is
// packed and its seven indexes rebuilt through Utilities / Refresh data;
// the files read back afterwards have no free record and agree with one
// another.
#include <gtest/gtest.h>

#include <string>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

constexpr int WAIT_MS = e2e::APP_WAIT_MS;

// Five contacts stored, the second and fourth removed, as the record
// display would remove them.
void make_database_with_gaps() {
  engine::engine_init();
  contacts::open_database(nullptr);
  for (int tag = 1; tag <= 5; ++tag) {
    contacts::form_fields = contacts::FormFields{};
    contacts::form_fields.last_name = "Last" + std::to_string(tag);
    contacts::form_fields.first_name = "First" + std::to_string(tag);
    contacts::form_fields.last_date = contacts::form_fields.next_date =
        std::string(contacts::CLEARED_DATE);
    contacts::form_to_record();
    contacts::add_contact();
  }
  for (int n : {2, 4}) {
    engine::read_record(contacts::contact_file, n, &contacts::record_buffer);
    contacts::record_to_form();
    contacts::save_old_keys();
    contacts::remove_contact(n);
  }
  contacts::close_database();
}

bool heading_selected(e2e::Session& s, int column) {
  return e2e::cell_attribute(s, column, 2) == 0x70;
}

TEST(UtilitiesEndToEnd, RefreshDataPacksTheFileAndRebuildsTheIndexes) {
  test_support::ScratchDirectory scratch;
  make_database_with_gaps();

  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);

  // Utilities / Refresh data, one key at a time.
  e2e::press(*s, platform::keys::RIGHT);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 16); }, WAIT_MS));
  e2e::press(*s, platform::keys::RIGHT);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 27); }, WAIT_MS));
  ASSERT_TRUE(e2e::press_then_text(*s, platform::keys::ENTER, "Refresh data"));
  ASSERT_TRUE(e2e::press_then_text(*s, platform::keys::ENTER, "Press any key..."));
  EXPECT_TRUE(e2e::wait_for_text(*s, "Building Index Files.", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::press_until_gone(*s, platform::key_for_char(' '), "Building Index"));

  // Leave: Esc closes the pull-down, Esc asks, y.
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  // Old records 1, 5, 3 are now 1, 2, 3; no free record; every index has
  // exactly the keys of the three.
  engine::engine_init();
  contacts::open_database(nullptr);
  EXPECT_EQ(engine::file_length(contacts::contact_file), 4);
  EXPECT_EQ(contacts::contact_file.first_free, -1);
  EXPECT_EQ(contacts::contact_file.free_count, 0);
  contacts::ContactRecord record;
  engine::read_record(contacts::contact_file, 2, &record);
  EXPECT_EQ(contacts::text_of(record.last_name), "Last5");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
}

}  // namespace
