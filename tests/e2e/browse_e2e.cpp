// The record display on a real terminal: contacts typed through File /
// Input, File / Display by name stepped through and around, one of them
// edited and stored, and the new name found by File / Search; the database
// files read back afterwards agree with one another.
#include <gtest/gtest.h>

#include <string>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;

constexpr int WAIT_MS = 10000;

std::string cells(e2e::Session& s, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(e2e::cell_cp437(s, column + i, row));
  return text;
}

// The last name on the record form, without its trailing blanks.
std::string last_name_shown(e2e::Session& s) {
  std::string name = cells(s, 57, 8, 20);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

class BrowseEndToEnd : public ::testing::Test {
 protected:
  test_support::ScratchDirectory scratch;

  e2e::SessionPtr start_at_menu() {
    e2e::Options options;
    options.argv = {e2e::program_path("VLMR320B")};
    options.working_directory = scratch.path;
    auto s = e2e::start_program(options);
    if (s == nullptr) return s;
    EXPECT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::cell_attribute(*s, 6, 2) == 0x70 && cells(*s, 1, 25, 2) == "F1"; },
        WAIT_MS))
        << e2e::screen_text(*s);
    e2e::wait_for_quiet(*s, 100, WAIT_MS);
    return s;
  }

  // Every decisive key is read after a flush: send the next key only once
  // the screen shows that the last one was taken.
  static void key_then(e2e::Session& s, platform::BiosKey key, std::string_view text) {
    e2e::send_key(s, key);
    ASSERT_TRUE(e2e::wait_for_text(s, text, WAIT_MS)) << text << "\n" << e2e::screen_text(s);
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }
  static void key_then_shown(e2e::Session& s, platform::BiosKey key, const std::string& name) {
    e2e::send_key(s, key);
    ASSERT_TRUE(e2e::wait_until(
        s, [&] { return last_name_shown(s) == name; }, WAIT_MS))
        << name << "\n"
        << e2e::screen_text(s);
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }
  static void type(e2e::Session& s, std::string_view text) {
    for (char c : text) e2e::send_key(s, platform::key_for_char(static_cast<uint8_t>(c)));
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }

  // One contact on the open entry form: first and last name.
  static void enter_contact(e2e::Session& s, const std::string& first, const std::string& last,
                            const char* another) {
    type(s, "\r" + first + "\r\r" + last);
    ASSERT_EQ(last_name_shown(s), last) << e2e::screen_text(s);
    key_then(s, keys::F10, "Input Another <Y or N>: N");
    e2e::send(s, another);
    ASSERT_TRUE(e2e::wait_until(
        s, [&] { return !e2e::screen_contains(e2e::screen(s), "Input Another"); }, WAIT_MS));
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }

  static void press_esc(e2e::Session& s) {
    e2e::send(s, "\x1b");
    e2e::pump(s, 150);
  }

  // From the menu bar into the File pull-down.
  static void open_file_menu(e2e::Session& s) {
    e2e::send(s, "\r");
    ASSERT_TRUE(e2e::wait_for_row_text(s, 6, "Search", WAIT_MS)) << e2e::screen_text(s);
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }

  // From the open pull-down out of the program.
  static void leave_from_pulldown(e2e::Session& s) {
    press_esc(s);
    e2e::wait_for_quiet(s, 100, WAIT_MS);
    press_esc(s);
    ASSERT_TRUE(e2e::wait_for_text(s, "Exit Program <Y or N>:", WAIT_MS)) << e2e::screen_text(s);
    e2e::send(s, "y");
    EXPECT_EQ(e2e::wait_exit(s, WAIT_MS), 0);
  }
};

TEST_F(BrowseEndToEnd, DisplayByNameEditAndFindTheNewName) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);

  // File / Input: three contacts.
  open_file_menu(*s);
  key_then(*s, keys::ENTER, "< INPUT >");
  enter_contact(*s, "Ann", "Carter", "y");
  enter_contact(*s, "Bob", "Adams", "y");
  enter_contact(*s, "Cy", "Baker", "n");

  // File / Display, By Name: every contact, and around to the first again.
  e2e::send_key(*s, keys::DOWN);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  key_then(*s, keys::ENTER, "As Input");
  key_then(*s, keys::DOWN, "By Name");
  key_then(*s, keys::ENTER, "< DISPLAY BY NAME >");
  ASSERT_EQ(last_name_shown(*s), "Adams");
  key_then_shown(*s, keys::F6, "Baker");
  key_then_shown(*s, keys::F6, "Carter");
  key_then_shown(*s, keys::F6, "Adams");
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Wrapping")) << "no window in an index order";

  // F3: Adams becomes Zeller, stored with Y.
  key_then(*s, keys::F3, "< EDIT >");
  for (platform::BiosKey key : {keys::UP, keys::PGUP, keys::TAB, keys::TAB, keys::TAB}) {
    e2e::send_key(*s, key);
    e2e::pump(*s, 50);
  }
  e2e::send_key(*s, platform::key_for_char(25));  // Ctrl-Y empties the field
  type(*s, "Zeller");
  ASSERT_EQ(last_name_shown(*s), "Zeller") << e2e::screen_text(*s);
  key_then(*s, keys::F10, "Ok to Update <Y or N>:");
  key_then(*s, platform::key_for_char('Y'), "< DISPLAY BY NAME >");
  EXPECT_EQ(last_name_shown(*s), "Zeller");
  // The order starts again: Baker comes first now.
  key_then_shown(*s, keys::F6, "Baker");
  e2e::send_key(*s, keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return cells(*s, 30, 6, 5) == std::string(5, '\xCD'); }, WAIT_MS))
      << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);

  // File / Search offers By Name; the new name is found.
  e2e::send_key(*s, keys::DOWN);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  key_then(*s, keys::ENTER, "By Name");
  key_then(*s, keys::ENTER, "Input Search Code :");
  type(*s, "Ze\r");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "< SEARCH BY NAME >", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return last_name_shown(*s) == "Zeller"; }, WAIT_MS))
      << e2e::screen_text(*s);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  e2e::send_key(*s, keys::ESC);
  e2e::pump(*s, 150);

  // Leave the program.
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return cells(*s, 30, 6, 5) == std::string(5, '\xCD'); }, WAIT_MS));
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  leave_from_pulldown(*s);

  // Zeller kept the record number of Adams; the indexes follow.
  engine::engine_init();
  contacts::open_database(nullptr);
  EXPECT_EQ(engine::file_length(contacts::contact_file), 4);
  contacts::ContactRecord record;
  engine::read_record(contacts::contact_file, 2, &record);
  EXPECT_EQ(contacts::text_of(record.last_name), "Zeller");
  EXPECT_EQ(contacts::text_of(record.first_name), "Bob");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
}

// A first look at a new database: a message, and the program goes on.
TEST_F(BrowseEndToEnd, DisplayOnANewDatabaseShowsAMessageAndGoesOn) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  open_file_menu(*s);
  e2e::send_key(*s, keys::DOWN);
  e2e::wait_for_quiet(*s, 100, WAIT_MS);
  key_then(*s, keys::ENTER, "As Input");
  key_then(*s, keys::ENTER, "There are no contacts on file.");
  key_then(*s, keys::ENTER, "Display");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "no contacts"); }, WAIT_MS));
  EXPECT_TRUE(e2e::running(*s));
  leave_from_pulldown(*s);
}

}  // namespace
