// New contacts typed on a real terminal: File / Input, the whole record
// form, F10, "Input Another <Y or N>:", and the database files read back
// with the engine after the program has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "tests/contacts/index_entries.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

constexpr int WAIT_MS = e2e::APP_WAIT_MS;
constexpr const char* F10 = "\x1b[21~";
constexpr const char* UP = "\x1b[A";

using e2e::cells;

using contacts_test::index_file_entries;
using Entries = contacts_test::IndexEntries;

class ContactsEndToEnd : public ::testing::Test {
 protected:
  test_support::ScratchDirectory scratch;

  e2e::SessionPtr start_at_menu() { return e2e::start_at_menu(scratch.path); }

  // File / Input from the menu bar; waits for the empty form.
  static void open_entry_form(e2e::Session& s) {
    e2e::press_bytes(s, "\r");
    ASSERT_TRUE(e2e::wait_for_row_text(s, 6, "Search", WAIT_MS)) << e2e::screen_text(s);
    e2e::press_bytes(s, "\r");
    ASSERT_TRUE(e2e::wait_for_row_text(s, 6, "< INPUT >", WAIT_MS)) << e2e::screen_text(s);
    ASSERT_TRUE(e2e::wait_for_row_text(s, 8, "Title:", WAIT_MS)) << e2e::screen_text(s);
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }

  // The question flushes the keys typed ahead: answer it only once shown.
  static void answer_input_another(e2e::Session& s, const char* answer) {
    ASSERT_TRUE(e2e::wait_for_text(s, "Input Another <Y or N>: N", WAIT_MS)) << e2e::screen_text(s);
    e2e::press_bytes(s, answer);
    ASSERT_TRUE(e2e::wait_until(
        s, [&] { return !e2e::screen_contains(e2e::screen(s), "Input Another"); }, WAIT_MS));
    e2e::wait_for_quiet(s, 100, WAIT_MS);
  }

  static void leave_program(e2e::Session& s) {
    ASSERT_TRUE(e2e::wait_for_row_text(s, 6, "Search", WAIT_MS)) << e2e::screen_text(s);
    ASSERT_TRUE(e2e::exit_from_pulldown(s));
  }
};

TEST_F(ContactsEndToEnd, TwoContactsTypedAreStoredWithTheirSevenKeys) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  open_entry_form(*s);

  // Every field in edit order; fields that fill up move on by themselves.
  e2e::send(*s,
            "Dr.\rAnn\rm"
            "Baker\rGolf\rChair\r12 Elm St\rApt 4\rSpringfield\ril");
  e2e::send(*s,
            "62704\rusa\r"
            "2175550142"
            "3125569876"
            "051288"
            "\r\r\r");
  e2e::send(*s, "K1\rk2\rnote one\r\r\rlast note");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 22, "last note", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(cells(*s, 49, 8, 1), "M");  // upper-cased as typed
  EXPECT_EQ(cells(*s, 11, 15, 2), "IL");
  EXPECT_EQ(cells(*s, 44, 12, 13), "(217)555-0142");
  EXPECT_EQ(cells(*s, 48, 14, 8), "05/12/88");
  e2e::press_bytes(*s, F10);
  answer_input_another(*s, "Y");

  EXPECT_EQ(cells(*s, 11, 8, 4), "    ");  // an empty form again
  // A character beyond ASCII is stored as its CP437 byte (e-acute 82h).
  e2e::send(*s,
            "Ms.\rR\xC3\xA9"
            "e\rq"
            "adams\r");
  e2e::press_bytes(*s, F10);
  answer_input_another(*s, "n");
  EXPECT_EQ(cells(*s, 5, 8, 6), "      ");  // the form is gone
  leave_program(*s);

  engine::engine_init();
  engine::DataFile data;
  engine::open_data_file(data, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  ASSERT_TRUE(engine::engine_ok);
  ASSERT_EQ(engine::file_length(data), 3);
  contacts::ContactRecord records[2];
  engine::read_record(data, 1, &records[0]);
  engine::read_record(data, 2, &records[1]);
  engine::close_data_file(data);

  const std::string first[contacts::FIELD_COUNT] = {
      "Dr.",   "Ann",         "M",   "Baker", "Golf",     "Chair",    "12 Elm St",
      "Apt 4", "Springfield", "IL",  "62704", "usa",      "217",      "555",
      "0142",  "312",         "556", "9876",  "05/12/88", "  /  /  ", "K1",
      "k2",    "note one",    "",    "",      "last note"};
  contacts::FormFields one = contacts::record_to_fields(records[0]);
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    EXPECT_EQ(contacts::field_text(one, n), first[n - 1]) << "field " << n;
  }
  contacts::FormFields two = contacts::record_to_fields(records[1]);
  EXPECT_EQ(two.title, "Ms.");
  EXPECT_EQ(two.first_name,
            "R\x82"
            "e");
  EXPECT_EQ(two.middle_initial, "Q");
  EXPECT_EQ(two.last_name, "adams");
  EXPECT_EQ(two.last_date, "  /  /");
  EXPECT_EQ(records[0].status_word[0] | records[1].status_word[0], 0);

  contacts::ContactKeys keys1 = contacts::build_keys(records[0]);
  contacts::ContactKeys keys2 = contacts::build_keys(records[1]);
  EXPECT_EQ(keys1[0], "BakerAnnM");
  EXPECT_EQ(keys2[0],
            "adamsR\x82"
            "eQ");
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    Entries expected = {{keys1[i], 1}, {keys2[i], 2}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(index_file_entries(contacts::INDEX_FILE_NAMES[i], contacts::INDEX_KEY_LENGTHS[i]),
              expected)
        << contacts::INDEX_FILE_NAMES[i];
  }

  // Starting again opens the same files: a third contact joins the two.
  s = start_at_menu();
  ASSERT_NE(s, nullptr);
  open_entry_form(*s);
  e2e::type_text(*s, "Zed");
  e2e::press_bytes(*s, F10);
  answer_input_another(*s, "N");
  leave_program(*s);
  engine::engine_init();
  engine::open_data_file(data, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  ASSERT_TRUE(engine::engine_ok);
  ASSERT_EQ(engine::file_length(data), 4);
  contacts::ContactRecord third;
  engine::read_record(data, 3, &third);
  engine::close_data_file(data);
  EXPECT_EQ(contacts::record_to_fields(third).title, "Zed");
  contacts::ContactKeys keys3 = contacts::build_keys(third);
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    Entries expected = {{keys1[i], 1}, {keys2[i], 2}, {keys3[i], 3}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(index_file_entries(contacts::INDEX_FILE_NAMES[i], contacts::INDEX_KEY_LENGTHS[i]),
              expected)
        << contacts::INDEX_FILE_NAMES[i];
  }
}

// A contact confirmed and then the program killed (kill -9) before any
// flush: its index pages were only in the page cache, and the next start
// said nothing while the contact was missing from every order. The start
// now finds the "in use" mark and rebuilds the indexes.
TEST_F(ContactsEndToEnd, AContactConfirmedBeforeAKillIsInEveryOrderAtTheNextStart) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  open_entry_form(*s);
  e2e::send(*s, "Dr.\rAnn\rmBaker\r");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 8, "Baker", WAIT_MS)) << e2e::screen_text(*s);
  e2e::press_bytes(*s, F10);
  answer_input_another(*s, "n");
  e2e::send_signal(*s, SIGKILL);
  ASSERT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + SIGKILL);
  s.reset();

  s = start_at_menu();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::exit_from_menu_bar(*s));
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    EXPECT_EQ(
        index_file_entries(contacts::INDEX_FILE_NAMES[i], contacts::INDEX_KEY_LENGTHS[i]).size(),
        1u)
        << contacts::INDEX_FILE_NAMES[i];
  }
  EXPECT_EQ(test_support::read_file("CORDEXA.DAT").substr(14, 555), std::string(555, '\0'))
      << "the mark goes at the clean exit";
}

TEST_F(ContactsEndToEnd, UpOnTheTitleGoesToTheLastNoteAndEscStoresNothing) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  open_entry_form(*s);
  e2e::send(*s, UP);
  e2e::send(*s, "zz");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 22, "zz", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(cells(*s, 3, 22, 2), "zz");
  e2e::press_esc(*s);
  // Back in the pull-down, without the question.
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return cells(*s, 35, 6, 9) == std::string(9, '\xCD'); }, WAIT_MS))
      << e2e::screen_text(*s);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Input Another"));
  leave_program(*s);

  engine::engine_init();
  engine::DataFile data;
  engine::open_data_file(data, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::file_length(data), 1);
  engine::close_data_file(data);
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    EXPECT_TRUE(
        index_file_entries(contacts::INDEX_FILE_NAMES[i], contacts::INDEX_KEY_LENGTHS[i]).empty());
  }
}

// Alt-a in a field abandoned the contact being typed: ESC and the letter
// were read as Esc, then the letter. Alt keys do nothing in a field.
TEST_F(ContactsEndToEnd, AltKeysInAFieldDoNothing) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  open_entry_form(*s);
  e2e::send(*s, "Dr.\rAnn");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 8, "Ann", WAIT_MS)) << e2e::screen_text(*s);
  for (const char* alt : {"\033a", "\033F", "\0337", "\xb1"}) {
    e2e::press_bytes(*s, alt);
    e2e::pump(*s, 100);
  }
  e2e::send(*s, "e");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 8, "Anne", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), "< INPUT >"));
  e2e::press_bytes(*s, F10);
  answer_input_another(*s, "n");
  leave_program(*s);

  engine::engine_init();
  engine::DataFile data;
  engine::open_data_file(data, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  ASSERT_TRUE(engine::engine_ok);
  ASSERT_EQ(engine::file_length(data), 2);
  contacts::ContactRecord record;
  engine::read_record(data, 1, &record);
  engine::close_data_file(data);
  contacts::FormFields fields = contacts::record_to_fields(record);
  EXPECT_EQ(fields.title, "Dr.");
  EXPECT_EQ(fields.first_name, "Anne");
}

// One program per database: while another holds the directory's lock, the
// program says so and ends before it touches any file, the settings file
// (the first it would write) included.
TEST_F(ContactsEndToEnd, ADirectoryLockedByAnotherProgramStaysUntouched) {
  int held = ::open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto s = e2e::start_main_program(scratch.path);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(e2e::wait_exit(*s, WAIT_MS), 0);
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), "is in use by another program"))
      << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::cooked_mode(*s));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
  ::close(held);

  // Once the lock is free the program starts and makes its files.
  s = start_at_menu();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::exit_from_menu_bar(*s));
  EXPECT_TRUE(test_support::file_exists(scratch.file("CORDEXA.DAT")));
}

}  // namespace
