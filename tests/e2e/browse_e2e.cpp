// The record display on a real terminal: contacts typed through File /
// Input, File / Display by name stepped through and around, one of them
// edited and stored, and the new name found by File / Search; the database
// files read back afterwards agree with one another.
#include <gtest/gtest.h>

#include <string>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;

using e2e::APP_WAIT_MS;
using e2e::banner_erased;
using e2e::cells;
using e2e::last_name_shown;
using e2e::order_marked;
using e2e::press_then_shown;
using e2e::press_to_order;

// One contact on the open entry form: first and last name, F10, and the
// answer to "Input Another".
void enter_contact(e2e::Session& s, const std::string& first, const std::string& last,
                   platform::BiosKey another) {
  e2e::type_text(s, "\r" + first + "\r\r" + last);
  ASSERT_EQ(last_name_shown(s), last) << e2e::screen_text(s);
  ASSERT_TRUE(e2e::press_then_text(s, keys::F10, "Input Another <Y or N>: N"));
  ASSERT_TRUE(e2e::press_until_gone(s, another, "Input Another"));
}

// The File pull-down's items and the order list, as the default (blue)
// scheme marks them.
constexpr int DISPLAY_ROW = 5;
constexpr int SEARCH_ROW = 6;
bool item_marked(e2e::Session& s, int row) {
  return e2e::cell_attribute(s, 3, row) == 0x70;
}
// The key, then the pull-down's bar on `row`.
[[nodiscard]] bool press_to_item(e2e::Session& s, platform::BiosKey key, int row) {
  e2e::press(s, key);
  bool marked = e2e::wait_until(
      s, [&] { return item_marked(s, row); }, APP_WAIT_MS);
  EXPECT_TRUE(marked) << "item on row " << row << "\n" << e2e::screen_text(s);
  return marked;
}
// The title in the order list's top edge.
std::string list_title(e2e::Session& s) {
  std::string edge = cells(s, 31, 5, 17);
  size_t open = edge.find('\x10');
  size_t close = edge.find('\x11');
  if (open == std::string::npos || close == std::string::npos || close < open + 2) return "";
  return edge.substr(open + 2, close - open - 3);
}

class BrowseEndToEnd : public ::testing::Test {
 protected:
  test_support::ScratchDirectory scratch;
};

TEST_F(BrowseEndToEnd, DisplayByNameEditAndFindTheNewName) {
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);

  // File / Input: three contacts.
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "< INPUT >"));
  enter_contact(*s, "Ann", "Carter", platform::key_for_char('y'));
  enter_contact(*s, "Bob", "Adams", platform::key_for_char('y'));
  enter_contact(*s, "Cy", "Baker", platform::key_for_char('n'));

  // File / Display, By Name: every contact, and around to the first again.
  ASSERT_TRUE(press_to_item(*s, keys::DOWN, DISPLAY_ROW));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "As Input"));
  EXPECT_EQ(list_title(*s), "Display");
  ASSERT_TRUE(press_to_order(*s, keys::DOWN, 2));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "< DISPLAY BY NAME >"));
  ASSERT_EQ(last_name_shown(*s), "Adams");
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Baker"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Carter"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Adams"));
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Wrapping")) << "no window in an index order";

  // F3: Adams becomes Zeller, stored with Y. The edit form takes keys typed
  // ahead, one field after another.
  ASSERT_TRUE(e2e::press_then_text(*s, keys::F3, "< EDIT >"));
  for (platform::BiosKey key : {keys::UP, keys::PGUP, keys::TAB, keys::TAB, keys::TAB}) {
    e2e::press(*s, key);
  }
  e2e::press(*s, platform::key_for_char(25));  // Ctrl-Y empties the field
  e2e::type_text(*s, "Zeller");
  ASSERT_EQ(last_name_shown(*s), "Zeller") << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::press_then_text(*s, keys::F10, "Ok to Update <Y or N>:"));
  ASSERT_TRUE(e2e::press_then_text(*s, platform::key_for_char('Y'), "< DISPLAY BY NAME >"));
  EXPECT_EQ(last_name_shown(*s), "Zeller");
  // The order starts again: Baker comes first now.
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Baker"));
  e2e::press(*s, keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return banner_erased(*s); }, APP_WAIT_MS))
      << e2e::screen_text(*s);

  // File / Search offers By Name; the new name is found.
  ASSERT_TRUE(press_to_item(*s, keys::DOWN, SEARCH_ROW));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "By Name"));
  EXPECT_EQ(list_title(*s), "Search");
  EXPECT_TRUE(order_marked(*s, 2)) << "the last order is offered";
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Input Search Code :"));
  e2e::type_text(*s, "Ze\r");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "< SEARCH BY NAME >", APP_WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return last_name_shown(*s) == "Zeller"; }, APP_WAIT_MS))
      << e2e::screen_text(*s);
  e2e::press_esc(*s);

  // Leave the program.
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return banner_erased(*s); }, APP_WAIT_MS));
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  // Zeller kept the record number of Adams; the indexes follow.
  engine::engine_init();
  contacts::open_database(nullptr);
  EXPECT_EQ(engine::file_length(contacts::main_database().data_file()), 4);
  contacts::ContactRecord record;
  engine::read_record(contacts::main_database().data_file(), 2, &record);
  EXPECT_EQ(contacts::text_of(record.last_name), "Zeller");
  EXPECT_EQ(contacts::text_of(record.first_name), "Bob");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
}

// A first look at a new database: a message, and the program goes on, for
// Display and for Search.
TEST_F(BrowseEndToEnd, DisplayAndSearchOnANewDatabaseShowAMessageAndGoOn) {
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  for (int item : {DISPLAY_ROW, SEARCH_ROW}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(press_to_item(*s, keys::DOWN, item));
    ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "As Input"));
    ASSERT_TRUE(press_to_order(*s, keys::DOWN, 3));  // By Activity
    ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "There are no contacts on file."));
    EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Input Search Code"));
    ASSERT_TRUE(e2e::press_until_gone(*s, keys::ENTER, "no contacts"));
    EXPECT_TRUE(e2e::running(*s));
    EXPECT_TRUE(item_marked(*s, item)) << "back in the pull-down\n" << e2e::screen_text(*s);
  }
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));
}

}  // namespace
