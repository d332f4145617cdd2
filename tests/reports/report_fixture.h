// Shared set-up of the report tests: a scratch database in the current
// directory, the scripted keyboard, the console and pop-ups, and the
// contacts that cover the edge cases of the formats.
//
// Expected outputs live in tests/reports/golden/, written by hand in a
// notation that keeps blanks and controls visible: "{n}" stands for n
// blanks, "<ESC>" for 1Bh, "<FF>" for 0Ch, and "|" at the end of a line for
// the line end CR LF. decode_golden turns a file into the exact bytes: the
// DOS bytes, which report files keep under CORDEXA_DOS_TEXT=1 (set for every
// test of the fixture; a test of the text form unsets it).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "tests/support/test_support.h"

namespace reports::testing {

// One contact of the fixture; the dates as stored.
struct Contact {
  std::string title, first, middle, last, activity, position, address1, address2, city, state, zip,
      country;
  std::string phone1[3], phone2[3];
  std::string last_date, next_date, key1, key2;
  std::string notes[4];
};

// The fixture: ten contacts, added in this order; the ninth (Ghost) is
// freed afterwards while its index entries stay. Records 4 (blank year)
// and 5 (April 31) are never reported.
const std::vector<Contact>& fixture_contacts();

// A contact with letters beyond ASCII, box drawing and a stored ESC @ (as
// CP437 bytes): José Müller, Café, Köln, boxes in the notes.
Contact accented_contact();

// Adds one contact through the form fields; returns its record number.
int add_fixture_contact(const Contact& contact);
// Adds the whole fixture, frees the Ghost record behind the indexes' back.
void add_fixture();

// The bytes a golden file stands for.
std::string decode_golden(std::string_view notation);
std::string golden(const std::string& name);
// The text form of a report's DOS bytes in UTF-8, worked out on its own:
// each CP437 code as its glyph, CR LF as LF, the form feeds' lines kept and
// the printer reset's lines without the reset.
std::string as_utf8_text(std::string_view dos);

// An environment variable set for one test and given back its value (or
// unset again) when the test ends.
struct ScopedVariable {
  explicit ScopedVariable(const char* name);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  void set(const char* value);

  const char* name;
  bool was_set;
  std::string old_value;
};

// A script of keys built from texts and named keys.
struct Keys {
  std::vector<platform::BiosKey> list;
  Keys& text(std::string_view s);
  Keys& key(platform::BiosKey k, int times = 1);
};

// Answers the program's waits for a key one group at a time: every wait
// that finds the script used up takes the next group, after the screen of
// that moment has been kept. (The screens flush the keyboard before most
// keys, so keys typed ahead would be dropped.) When the groups are used up
// the next wait ends the program (test_support::ProgramEnded).
void answer_waits(std::vector<std::vector<platform::BiosKey>> groups);
// One key per wait.
void answer_waits_one_by_one(const std::vector<platform::BiosKey>& keys);
// The screen at each wait so far: 25 rows of 80 characters.
const std::vector<std::string>& wait_screens();
// Row `row` (1-25) of a kept screen, from `column` on, `length` long.
std::string kept_text(const std::string& kept, int column, int row, int length);
// How many groups were never taken.
size_t unanswered_waits();

class ReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Puts the keys in the script; after `run` the script must be used up.
  void run_with_keys(const Keys& keys, void (*run)());

  test_support::ScratchDirectory scratch;
};

}  // namespace reports::testing
