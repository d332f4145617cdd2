/*
 * Builds the world a report test runs in and turns expected and actual output into comparable
 * bytes. SetUp brings up console, engine and database and resets the global state. A test then
 * adds contacts through the form, scripts its keys and runs a report. Keys reach the program
 * either all at once through run_with_keys or wait by wait through answer_waits, whose callback
 * also keeps the screen of that moment. Golden files are decoded to DOS bytes, and as_utf8_text
 * derives the text form from such bytes.
 */
#include "tests/reports/report_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "contacts/contact_record.h"
#include "contacts/field_editor.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "program/state.h"
#include "reports/output_device.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/support/file_faults.h"

#ifndef REPORTS_GOLDEN_DIR
#error "REPORTS_GOLDEN_DIR must name tests/reports/golden"
#endif

namespace reports::testing {

// Built once and shared by all tests. The order matters: add_fixture adds in it and tests pick
// entries by index, such as [1] for Ann Brown's three-line label.
const std::vector<Contact>& fixture_contacts() {
  // clang-format off
  static const std::vector<Contact> contacts = {
      // 1: both dates never touched since the form was cleared; 4-line label.
      {"Mr", "John", "Q", "Adams", "Sales", "Manager", "12 Oak Street", "Suite 4", "Boston", "MA",
       "02110", "USA", {"617", "555", "1234"}, {"617", "555", "9876"}, "  /  /", "  /  /",
       "EAST", "GOLD", {"First note", "", "Third note", ""}},
      // 2: both dates blank ("  /  /  "); no phones, keys or country; 3 lines.
      {"", "Ann", "", "Brown", "Legal", "", "5 Elm Road", "", "Denver", "CO", "80202", "",
       {"", "", ""}, {"", "", ""}, "  /  /  ", "  /  /  ", "", "", {"", "", "", ""}},
      // 3: a real last date of 01/02/01, printed as a blank.
      {"Ms", "Carla", "B", "Clark", "Consulting", "Partner", "77 Pine Ave", "", "Austin", "TX",
       "73301", "", {"512", "555", "0101"}, {"", "", ""}, "01/02/01", "03/15/90", "WEST", "",
       {"", "", "", ""}},
      // 4: a last date with a blank year: never reported.
      {"", "Dan", "", "Davis", "Retail", "", "1 Main St", "", "Reno", "NV", "89501", "",
       {"", "", ""}, {"", "", ""}, "05/12/  ", "  /  /  ", "", "", {"", "", "", ""}},
      // 5: a next date of April 31: never reported.
      {"", "Eve", "", "Evans", "Banking", "", "2 Bank St", "", "Dover", "DE", "19901", "",
       {"", "", ""}, {"", "", ""}, "06/10/89", "04/31/88", "", "", {"", "", "", ""}},
      // 6: February 29 of a year that has none; no first name or initial.
      {"Dr", "", "", "Fox", "Medicine", "Surgeon", "9 Hill Rd", "", "Salem", "OR", "97301", "",
       {"503", "555", "7777"}, {"", "", ""}, "02/29/87", "  /  /  ", "", "", {"", "", "", ""}},
      // 7: the longest names with a short activity.
      {"", "Maximilianusjohan", "X", "Wolfeschlegelsteinha", "IT", "Engineer", "400 Long Road",
       "Building 7", "Springfield", "IL", "62701", "", {"217", "555", "4321"},
       {"217", "555", "8765"}, "03/03/85", "01/01/92", "", "", {"", "", "", ""}},
      // 8: a city and state over 23 characters.
      {"Mrs", "Helen", "", "Hill", "Teaching", "Principal", "3 School Lane", "",
       "Stratford upon Avon Town", "WA", "98001", "UK", {"", "", ""}, {"", "", ""}, "07/04/90",
       "12/31/99", "", "", {"", "", "", ""}},
      // 9: freed after the fixture is built; its index entries stay.
      {"", "Gary", "", "Ghost", "Haunting", "", "13 Elm St", "", "Gotham", "NY", "10001", "",
       {"", "", ""}, {"", "", ""}, "01/01/95", "01/01/95", "", "", {"", "", "", ""}},
      // 10: every field, notes included.
      {"Prof", "Yvonne", "Z", "Young", "Research", "Director", "88 Lake Drive", "Floor 2",
       "Toronto", "ON", "M5V 2T6", "CAN", {"416", "555", "2020"}, {"416", "555", "3030"},
       "08/08/88", "12/01/91", "NORTH", "SILVER",
       {"Met at conference", "Send catalogue", "", "Call in spring"}},
  };
  // clang-format on
  return contacts;
}

// Works through the global form and record buffer, so whatever a test had placed in either is
// overwritten.
int add_fixture_contact(const Contact& c) {
  contacts::FormFields& f = contacts::form_fields;
  f = contacts::FormFields{};
  f.title = c.title;
  f.first_name = c.first;
  f.middle_initial = c.middle;
  f.last_name = c.last;
  f.activity = c.activity;
  f.position = c.position;
  f.address1 = c.address1;
  f.address2 = c.address2;
  f.city = c.city;
  f.state = c.state;
  f.zip_code = c.zip;
  f.country = c.country;
  f.phone1_area = c.phone1[0];
  f.phone1_exchange = c.phone1[1];
  f.phone1_number = c.phone1[2];
  f.phone2_area = c.phone2[0];
  f.phone2_exchange = c.phone2[1];
  f.phone2_number = c.phone2[2];
  f.last_date = c.last_date;
  f.next_date = c.next_date;
  f.key1 = c.key1;
  f.key2 = c.key2;
  for (int i = 0; i < 4; ++i) f.notes[static_cast<size_t>(i)] = c.notes[i];
  // Fills record_buffer from the form, so it has to come before add_contact, which is handed that
  // buffer.
  contacts::form_to_record();
  return contacts::main_database().add_contact(contacts::record_buffer);
}

// A contact with letters beyond ASCII, box drawing and a stored ESC @ (as
// CP437 bytes): é 82h, ü 81h, ö 94h, ╔ C9h, ═ CDh, ╗ BBh, ║ BAh, ╚ C8h,
// ╝ BCh, │ B3h, ░ B0h.
Contact accented_contact() {
  Contact c{};
  // A hex escape takes in every hex digit after it, so each one here is followed by another
  // escape, a character that is no hex digit, or the closing quote.
  c.first = "Jos\x82";
  c.last = "M\x81ller";
  c.activity = "Caf\x82";
  c.position = "Chef\x1b@";
  c.address1 = "1 Caf\x82 \xc9\xcd\xbb";
  c.city = "K\x94ln";
  c.state = "NW";
  c.zip = "50667";
  c.country = "DE";
  c.last_date = "03/04/90";
  c.next_date = "  /  /  ";
  c.notes[0] = "\xc9\xcd\xcd\xbb";
  c.notes[1] = "\xba\xb3\xb0\xba";
  c.notes[2] = "\xc8\xcd\xcd\xbc";
  return c;
}

void add_fixture() {
  int ghost = 0;
  for (const Contact& c : fixture_contacts()) {
    int n = add_fixture_contact(c);
    // The record to free is found by last name, so the list must keep an entry called Ghost.
    if (c.last == "Ghost") ghost = n;
  }
  // Deleting in the data file bypasses the contact database. A report still reaches the record
  // through an index and has to notice that it is no longer in use.
  engine::delete_record(contacts::main_database().data_file(), ghost);
}

// One pass from left to right: "Ann{3}<ESC>@|" and a newline become "Ann", three blanks, 1Bh, "@",
// CR LF. A bar elsewhere in a line and a newline without a bar are copied as they are. The
// notation has no escape for a literal "{", and each one must open a number closed by "}".
std::string decode_golden(std::string_view notation) {
  std::string bytes;
  for (size_t i = 0; i < notation.size(); ++i) {
    char c = notation[i];
    if (c == '{') {
      size_t close = notation.find('}', i);
      bytes.append(std::stoul(std::string(notation.substr(i + 1, close - i - 1))), ' ');
      // Each branch leaves i on the last character it used, since the loop adds one more: hence 4
      // for the five characters of <ESC> and 3 for <FF>.
      i = close;
    } else if (notation.substr(i, 5) == "<ESC>") {
      bytes += '\x1b';
      i += 4;
    } else if (notation.substr(i, 4) == "<FF>") {
      bytes += '\x0c';
      i += 3;
    } else if (c == '|' && i + 1 < notation.size() && notation[i + 1] == '\n') {
      bytes += "\r\n";
      ++i;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

// Read in binary so that line ends arrive untranslated. A missing or empty file fails the test but
// does not stop it; the caller then compares with an empty string.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(REPORTS_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "missing golden file " << name;
  return decode_golden(text.str());
}

std::string as_utf8_text(std::string_view dos) {
  std::string text;
  for (size_t i = 0; i < dos.size(); ++i) {
    // Resets and form feeds count only when they fill a line of their own. After a reset, i moves
    // past ESC and "@", and the next round turns the CR LF into LF. An ESC @ stored inside a
    // field, as in "Chef" ESC "@", is not at a line start and comes out as two glyphs.
    bool line_start = i == 0 || dos[i - 1] == '\n';
    if (line_start && dos.substr(i, 4) == "\x1b@\r\n") {
      i += 1;  // the reset; its line end follows
    } else if (line_start && dos.substr(i, 3) == "\f\r\n") {
      text += '\f';  // the form feed, a page break in text too
    } else if (dos.substr(i, 2) == "\r\n") {
      text += '\n';
      i += 1;
    } else {
      platform::append_utf8(text, platform::cp437_to_unicode(static_cast<uint8_t>(dos[i])));
    }
  }
  return text;
}

ScopedVariable::ScopedVariable(const char* variable) : name(variable) {
  const char* value = std::getenv(name);
  // Keeps an unset variable apart from one set to an empty text. The value is copied because a
  // later setenv may invalidate the pointer from getenv; the name is not, so it must outlive this
  // object.
  was_set = value != nullptr;
  if (was_set) old_value = value;
}

ScopedVariable::~ScopedVariable() {
  if (was_set) {
    setenv(name, old_value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

void ScopedVariable::set(const char* value) {
  setenv(name, value, 1);
}

namespace {

// State of answer_next_wait, which takes no arguments. Groups before `next` have been taken;
// `screens` grows by one at each call.
struct WaitAnswers {
  std::vector<std::vector<platform::BiosKey>> groups;
  size_t next = 0;
  std::vector<std::string> screens;
};
WaitAnswers answers;

// The screen is kept before the keys are handed over, and also when no group is left, so there can
// be more screens than groups.
void answer_next_wait() {
  std::string kept;
  for (int row = 1; row <= 25; ++row) kept += test_support::screen_row(row);
  answers.screens.push_back(kept);
  if (answers.next < answers.groups.size()) platform::script_keys(answers.groups[answers.next++]);
}

}  // namespace

void answer_waits(std::vector<std::vector<platform::BiosKey>> groups) {
  // Drops the earlier groups and screens, so references taken from wait_screens() before this call
  // are no longer valid.
  answers = WaitAnswers{};
  answers.groups = std::move(groups);
  platform::set_script_refill(answer_next_wait);
}

void answer_waits_one_by_one(const std::vector<platform::BiosKey>& keys) {
  std::vector<std::vector<platform::BiosKey>> groups;
  // ENTER, ESC becomes two groups of one key, so ESC is not handed over until a second wait asks
  // for it.
  for (platform::BiosKey key : keys) groups.push_back({key});
  answer_waits(std::move(groups));
}

const std::vector<std::string>& wait_screens() {
  return answers.screens;
}

std::string kept_text(const std::string& kept, int column, int row, int length) {
  // Rows and columns count from 1 and the rows lie end to end, 80 characters each: column 2 of row
  // 8 is at offset 7 * 80 + 1 = 561.
  return kept.substr(static_cast<size_t>((row - 1) * 80 + column - 1), static_cast<size_t>(length));
}

size_t unanswered_waits() {
  return answers.groups.size() - answers.next;
}

Keys& Keys::text(std::string_view s) {
  // The cast keeps CP437 codes from 80h up positive where char is signed.
  for (char c : s) list.push_back(platform::key_for_char(static_cast<uint8_t>(c)));
  return *this;
}

Keys& Keys::key(platform::BiosKey k, int times) {
  for (int i = 0; i < times; ++i) list.push_back(k);
  return *this;
}

void ReportTest::SetUpTestSuite() {
  // Makes the program's end arrive as a ProgramEnded exception, which a test can catch, instead of
  // ending the test process.
  test_support::install_throwing_exit_seam();
  platform::use_scripted_keyboard();
}

void ReportTest::SetUp() {
  screen::init_console();
  screen::init_popups();
  contacts::init_field_editor();
  engine::engine_init();
  contacts::open_database(nullptr);
  screen::main_frame();
  // These settings are globals that outlive a test, so each test starts from the same values; a
  // test wanting another label spacing changes it after this.
  screen::key1_label = "   Key #1";
  screen::key2_label = "   Key #2";
  screen::label_spacing = 3;
  program::reset_run_state();
  clear_report_ranges();
  report_counter = 0;
  // Installs the callback with no groups and forgets the previous test's screens.
  answer_waits({});
  // Output to AUX lands in this scratch file, where tests read it back as the serial port's bytes.
  setenv("CORDEXA_SERIAL", scratch.file("ttyS0").c_str(), 1);
  // Set again for each test, because a test of the text form leaves it unset.
  setenv(DOS_TEXT_VARIABLE, "1", 1);
  test_support::write_file(scratch.file("ttyS0"), "");
}

void ReportTest::TearDown() {
  // The callback is removed first, so that nothing after this point takes groups left over from
  // the test.
  platform::set_script_refill(nullptr);
  contacts::close_database();
  file_faults::clear_file_faults();
}

// `run` is a plain function pointer, so a lambda passed here can't capture. If `run` throws, the
// check for leftover keys is not reached.
void ReportTest::run_with_keys(const Keys& keys, void (*run)()) {
  platform::script_keys(keys.list);
  run();
  EXPECT_EQ(platform::scripted_keys_left(), 0u) << "keys left over";
}

}  // namespace reports::testing
