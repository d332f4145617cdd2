#include "contacts/entry_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "help/help.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/contacts/key_script.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

namespace contacts {
namespace {

namespace keys = platform::keys;
using platform::BiosKey;
using test_support::screen_text;

// A script of keys built from texts and named keys; pause() starts a stage
// that is given only when the keys before it are used up (a question
// flushes the keys typed ahead).
struct Keys {
  std::vector<BiosKey> list;
  Keys& text(std::string_view s) {
    for (char c : s) list.push_back(platform::key_for_char(static_cast<uint8_t>(c)));
    return *this;
  }
  Keys& key(BiosKey k, int times = 1) {
    for (int i = 0; i < times; ++i) list.push_back(k);
    return *this;
  }
  Keys& pause() { return key(contacts_test::PAUSE); }
};

class EntryFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contacts_test::start_editor_test(1);
    engine::engine_init();
    open_database(nullptr);
    screen::main_frame();
    edit_mode = false;
    browse_active = false;
  }
  void TearDown() override { close_database(); }

  // Runs `run` on the keys; the script must be used up exactly.
  void drive(const Keys& k, void (*run)() = enter_contact) {
    contacts_test::script_in_stages(k.list);
    run();
    EXPECT_EQ(contacts_test::keys_left(), 0u);
  }

  int32_t stored_count() { return engine::file_length(main_database().data_file()) - 1; }
  FormFields stored(int32_t n) {
    ContactRecord record;
    engine::read_record(main_database().data_file(), n, &record);
    return record_to_fields(record);
  }

  test_support::ScratchDirectory dir;
};

// Every field in edit order; fields that fill up move on by themselves.
Keys whole_contact() {
  Keys k;
  k.text("Dr.").key(keys::ENTER);
  k.text("Ann").key(keys::ENTER);
  k.text("m");  // the middle initial: one position, upper-cased
  k.text("Baker").key(keys::ENTER);
  k.text("Golf").key(keys::ENTER);
  k.text("Chair").key(keys::ENTER);
  k.text("12 Elm St").key(keys::ENTER);
  k.text("Apt 4").key(keys::ENTER);
  k.text("Springfield").key(keys::ENTER);
  k.text("il");  // the state: two positions, upper-cased
  k.text("62704").key(keys::ENTER);
  k.text("usa").key(keys::ENTER);  // the country, then up to the first telephone
  k.text("2175550142");            // area, exchange, number
  k.text("3125569876");
  k.text("051288");       // last date: month, day, year
  k.key(keys::ENTER, 3);  // next date left blank
  k.text("K1").key(keys::ENTER);
  k.text("k2").key(keys::ENTER);
  k.text("note one").key(keys::ENTER);
  k.key(keys::ENTER, 2);
  k.text("last note");
  k.key(keys::F10);
  return k;
}

TEST_F(EntryFormTest, AWholeContactTypedInFieldOrderIsStoredAtF10) {
  drive(whole_contact());
  EXPECT_EQ(form_command, 10);
  ASSERT_EQ(stored_count(), 1);
  FormFields f = stored(1);
  const std::string expected[FIELD_COUNT] = {
      "Dr.",   "Ann",         "M",   "Baker", "Golf",     "Chair",    "12 Elm St",
      "Apt 4", "Springfield", "IL",  "62704", "usa",      "217",      "555",
      "0142",  "312",         "556", "9876",  "05/12/88", "  /  /  ", "K1",
      "k2",    "note one",    "",    "",      "last note"};
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    EXPECT_EQ(field_text(f, n), expected[n - 1]) << "field " << n;
  }
  EXPECT_EQ(help::HelpContext, 3);
}

TEST_F(EntryFormTest, TheFieldsAreDrawnAtTheirPlaces) {
  drive(whole_contact());
  EXPECT_EQ(screen_text(5, 8, 6), "Title:");
  EXPECT_EQ(screen_text(11, 8, 4), "Dr. ");
  EXPECT_EQ(screen_text(49, 8, 1), "M");
  EXPECT_EQ(screen_text(44, 12, 13), "(217)555-0142");
  EXPECT_EQ(screen_text(64, 12, 13), "(312)556-9876");
  EXPECT_EQ(screen_text(48, 14, 8), "05/12/88");
  EXPECT_EQ(screen_text(69, 14, 8), "  /  /  ");
  EXPECT_EQ(screen_text(1, 18, 10), "\xC7\xC4\xC4\xB4Notes\xC3");
  EXPECT_EQ(test_support::screen_attr(11, 8), 0x70);
  // The INSERT/OVERWRITE indicator is gone when the form ends.
  EXPECT_EQ(screen_text(71, 25, 10), std::string(10, ' '));
}

TEST_F(EntryFormTest, F10AtOnceStoresAnEmptyContactWithClearedDates) {
  drive(Keys().key(keys::F10));
  ASSERT_EQ(stored_count(), 1);
  FormFields f = stored(1);
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    EXPECT_EQ(field_text(f, n), n == 19 || n == 20 ? "  /  /" : "") << "field " << n;
  }
}

TEST_F(EntryFormTest, EscLeavesWithoutStoring) {
  drive(Keys().text("Dr.").key(keys::ENTER).text("Ann").key(keys::ESC));
  EXPECT_EQ(form_command, 20);
  EXPECT_EQ(stored_count(), 0);
  EXPECT_EQ(form_fields.title, "Dr.");    // typed values stay, unstored
  EXPECT_EQ(form_fields.first_name, "");  // the field being left gets its old value
}

TEST_F(EntryFormTest, EscInADateLeavesWithoutStoring) {
  drive(Keys().key(keys::ENTER, 18).text("05").key(keys::ESC));
  EXPECT_EQ(stored_count(), 0);
  EXPECT_EQ(form_fields.last_date, "  /  /");
}

struct MoveCase {
  const char* name;
  Keys keys;
  int field;  // the field that receives "x"
};

TEST_F(EntryFormTest, MovesWrapAroundTheForm) {
  const MoveCase cases[] = {
      {"Up on the title goes to the last note line", Keys().key(keys::UP), 26},
      {"Enter on the last note line goes to the title", Keys().key(keys::PGDN).key(keys::ENTER), 1},
      {"PgDn goes to the last note line", Keys().key(keys::PGDN), 26},
      {"the country goes on to the first telephone number",
       Keys().key(keys::ENTER, 11).text("USA").key(keys::ENTER), 13},
      {"Up on the first telephone number goes back to the country",
       Keys().key(keys::ENTER, 12).key(keys::UP), 12},
      {"Up on the last date goes to the last telephone part",
       Keys().key(keys::ENTER, 18).key(keys::UP), 18},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Keys k = c.keys;
    k.text("x").key(keys::F10);
    drive(k);
    FormFields f = stored(stored_count());
    EXPECT_EQ(field_text(f, c.field), "x");
  }
}

TEST_F(EntryFormTest, OtherCommandKeysEditTheSameFieldAgain) {
  drive(Keys()
            .text("A")
            .key(keys::F2)
            .text("B")
            .key(keys::F3)
            .text("C")
            .key(keys::F7)
            .text("D")
            .key(keys::F8)
            .key(keys::F9)
            .text("E")
            .key(keys::F10));
  ASSERT_EQ(stored_count(), 1);
  EXPECT_EQ(stored(1).title, "ABCD");  // four characters fill the title
  EXPECT_EQ(stored(1).first_name, "E");
}

// In a date too: the part being typed is stored, then the same date is
// edited again from its month (not the field before it).
TEST_F(EntryFormTest, OtherCommandKeysInADateEditTheSameDateAgain) {
  for (BiosKey command : {keys::F2, keys::F3, keys::F7, keys::F8, keys::F9}) {
    SCOPED_TRACE(command);
    // To the last date; month 07, then the command key in the day.
    drive(Keys()
              .key(keys::ENTER, 18)
              .text("07")
              .key(command)
              .text("121588")    // month, day and year of the same date
              .key(keys::F10));  // in the next date
    FormFields f = stored(stored_count());
    EXPECT_EQ(f.last_date, "12/15/88");
    EXPECT_EQ(f.next_date, "  /  /  ");
    EXPECT_EQ(f.phone2_number, "");
  }
  // A command key given earlier in the form does not count for a date left
  // with Enter.
  drive(Keys()
            .key(keys::F2)
            .key(keys::ENTER, 18)
            .text("0101")
            .key(keys::ENTER, 4)
            .text("k")
            .key(keys::F10));
  FormFields f = stored(stored_count());
  EXPECT_EQ(f.last_date, "01/01/  ");
  EXPECT_EQ(f.key1, "k");
}

// Every fixed text of the form at its place, in its style.
TEST_F(EntryFormTest, TheLabelsAndRulesOfTheLayout) {
  drive(Keys().key(keys::ESC));
  const uint8_t LABEL = screen::highlight_attr, GREY = 0x70;
  struct Case {
    int column, row;
    std::string text;
    uint8_t attr;
  } cases[] = {
      {5, 8, "Title:", LABEL},
      {17, 8, "First:", LABEL},
      {42, 8, "Middle:", LABEL},
      {52, 8, "Last:", LABEL},
      {2, 10, "Activity:", LABEL},
      {48, 10, "Position:", LABEL},
      {1, 11, "\xC7" + std::string(78, '\xC4') + "\xB6", screen::normal_attr},
      {3, 12, "Address:", LABEL},
      {38, 12, "Ph.#1:", LABEL},
      {44, 12, "(   )   -    ", GREY},
      {58, 12, "Ph.#2:", LABEL},
      {64, 12, "(   )   -    ", GREY},
      {6, 14, "City:", LABEL},
      {38, 14, "Last Date:", LABEL},
      {48, 14, "  /  /  ", GREY},
      {59, 14, "Next Date:", LABEL},
      {69, 14, "  /  /  ", GREY},
      {5, 15, "State:", LABEL},
      {17, 15, "Zip:", LABEL},
      {3, 16, "Country:", LABEL},
      {38, 16, screen::key1_label + ":", LABEL},
      {59, 16, screen::key2_label + ":", LABEL},
      {1, 18, "\xC7\xC4\xC4\xB4Notes\xC3" + std::string(69, '\xC4') + "\xB6", screen::normal_attr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(screen_text(c.column, c.row, static_cast<int>(c.text.size())), c.text);
    for (int i = 0; i < static_cast<int>(c.text.size()); ++i) {
      ASSERT_EQ(test_support::screen_attr(c.column + i, c.row), c.attr)
          << "column " << c.column + i;
    }
  }
  // The fields' backgrounds, grey over their widths.
  const int widths[] = {4, 17, 1, 20, 30, 20, 25, 25, 25, 2, 10, 4};
  const int places[][2] = {{11, 8},  {23, 8},  {49, 8},  {57, 8},  {11, 10}, {57, 10},
                           {11, 12}, {11, 13}, {11, 14}, {11, 15}, {21, 15}, {11, 16}};
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n + 1);
    EXPECT_EQ(screen_text(places[n][0], places[n][1], widths[n]), std::string(widths[n], ' '));
    EXPECT_EQ(test_support::screen_attr(places[n][0], places[n][1]), GREY);
    EXPECT_EQ(test_support::screen_attr(places[n][0] + widths[n] - 1, places[n][1]), GREY);
    EXPECT_NE(test_support::screen_attr(places[n][0] + widths[n], places[n][1]), GREY);
  }
  for (int row = 19; row <= 22; ++row) {
    EXPECT_EQ(screen_text(3, row, 76), std::string(76, ' '));
    EXPECT_EQ(test_support::screen_attr(3, row), GREY);
    EXPECT_EQ(test_support::screen_attr(78, row), GREY);
  }
}

TEST_F(EntryFormTest, OnlyTheMiddleInitialAndStateAreUpperCased) {
  drive(Keys()
            .text("dr")
            .key(keys::ENTER)
            .text("ann")
            .key(keys::ENTER)
            .text("x")
            .text("baker")
            .key(keys::ENTER, 6)
            .text("ny")
            .text("ab")
            .key(keys::F10));
  FormFields f = stored(1);
  EXPECT_EQ(f.title, "dr");
  EXPECT_EQ(f.first_name, "ann");
  EXPECT_EQ(f.middle_initial, "X");
  EXPECT_EQ(f.last_name, "baker");
  EXPECT_EQ(f.state, "NY");
  EXPECT_EQ(f.zip_code, "ab");
  EXPECT_FALSE(edit_upper_case);
}

TEST_F(EntryFormTest, F10InsideADateStoresThePartTyped) {
  drive(Keys().key(keys::ENTER, 18).text("0").key(keys::F10));
  ASSERT_EQ(stored_count(), 1);
  EXPECT_EQ(stored(1).last_date.substr(0, 3), "  /");  // month 0 keeps its blanks
  drive(Keys().key(keys::ENTER, 18).text("07").text("4").key(keys::F10));
  ASSERT_EQ(stored_count(), 2);
  EXPECT_EQ(stored(2).last_date.substr(0, 6), "07/04/");
}

TEST_F(EntryFormTest, StoreNewContactDoesNothingWhileBrowsing) {
  browse_active = true;
  drive(Keys().text("x").key(keys::F10));
  EXPECT_EQ(form_command, 10);
  EXPECT_EQ(stored_count(), 0);
}

TEST_F(EntryFormTest, EditModeStartsAtTheLastDateAndEndsOnF7) {
  edit_mode = true;
  form_fields = FormFields{};
  form_fields.last_name = "Baker";
  form_fields.last_date = "05/12/88";
  form_fields.next_date = "  /  /  ";
  platform::script_keys(Keys().text("06").key(keys::F7).list);
  entry_form();
  EXPECT_EQ(form_command, 7);
  EXPECT_EQ(form_fields.last_date, "06/12/88");
  EXPECT_EQ(stored_count(), 0);
  EXPECT_EQ(screen_text(57, 8, 5), "Baker");  // the contact is shown
}

TEST_F(EntryFormTest, TheEntryLoopAsksInputAnotherUntilYOrN) {
  Keys k;
  k.text("One").key(keys::F10).pause();
  k.text("x").pause();  // echoed, and the question asked again
  k.text("y").pause();
  k.text("Two").key(keys::F10).pause();
  k.key(keys::ENTER);  // Enter answers N
  drive(k, run_entry_loop);
  ASSERT_EQ(stored_count(), 2);
  EXPECT_EQ(stored(1).title, "One");
  EXPECT_EQ(stored(2).title, "Two");
  EXPECT_EQ(screen::popup_depth(), 0);
  // The banner and the form are gone.
  EXPECT_EQ(screen_text(35, 6, 9), std::string(9, '\xCD'));
  EXPECT_EQ(screen_text(5, 8, 6), std::string(6, ' '));
}

// The contact saved before "Input Another" was on disk only when the
// system got round to it: a power cut after the answer could lose what the
// user saw confirmed. The answer now commits it.
TEST_F(EntryFormTest, TheAnsweredQuestionCommitsTheContact) {
  const std::string empty = test_support::read_file("CORDEXA.DAT");
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::write_file("CORDEXA.DAT", empty);
    int status = file_faults::run_until_power_loss(0, seed, [] {
      contacts_test::script_in_stages(
          Keys().text("One").key(keys::F10).pause().key(keys::ENTER).list);
      run_entry_loop();
    });
    ASSERT_TRUE(file_faults::power_lost(status)) << status;
    std::string bytes = test_support::read_file("CORDEXA.DAT");
    ASSERT_GE(bytes.size(), 2u * CONTACT_RECORD_SIZE);
    EXPECT_EQ(bytes.substr(CONTACT_RECORD_SIZE, 8), std::string("\0\0\0\0\x03One", 8));
  }
}

TEST_F(EntryFormTest, TheEntryLoopShowsTheQuestion) {
  Keys k;
  k.key(keys::F10);
  platform::script_keys(k.list);
  // The script ends at the question: the program would wait there.
  EXPECT_THROW(run_entry_loop(), test_support::ProgramEnded);
  EXPECT_EQ(screen_text(12, 14, 23), "Input Another <Y or N>:");
  EXPECT_EQ(screen_text(35, 14, 3), " N ");
  EXPECT_EQ(screen_text(35, 6, 9), "< INPUT >");
  while (screen::popup_depth() > 0) screen::close_popup();
}

TEST_F(EntryFormTest, EscInTheEntryLoopEndsItWithoutTheQuestion) {
  drive(Keys().text("Dr.").key(keys::ESC), run_entry_loop);
  EXPECT_EQ(stored_count(), 0);
  EXPECT_EQ(screen::popup_depth(), 0);
}

}  // namespace
}  // namespace contacts
