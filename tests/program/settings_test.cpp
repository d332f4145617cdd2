/*
 * Checks how the settings file CORDEXA.def is encoded, loaded, created and rewritten. The tests
 * build a record with the helpers below, write its bytes into the test directory, call
 * load_settings, and then read the result from the global variables in screen and from the file
 * itself. Those globals outlive a single load, so some tests first set one to a value that the
 * load must replace. File faults are armed just before the call under test, because they are
 * counted by file operation.
 */
#include "program/settings.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/shell/shell_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using test_support::read_file;
using test_support::screen_row;
using test_support::write_file;

// Gives the encoded record as a string so that tests can compare it with read_file, cut it with
// substr or append a tail to it.
std::string record_bytes(const program::SettingsRecord& record) {
  program::SettingsBytes bytes = program::encode_settings(record);
  return std::string(bytes.begin(), bytes.end());
}

// The captions go through set_caption, which sets length and text together, so a record built here
// has matching length bytes. A test that needs a wrong length must patch the encoded bytes
// afterwards.
program::SettingsRecord with(char letter, int16_t spacing, const std::string& key1 = "   Key #1",
                             const std::string& key2 = "   Key #2") {
  program::SettingsRecord record;
  record.scheme_letter = letter;
  record.label_spacing = spacing;
  program::set_caption(key1, &record.key1_length, &record.key1);
  program::set_caption(key2, &record.key2_length, &record.key2);
  return record;
}

class SettingsTest : public ShellTest {};

// Pins the offsets: scheme length at 0, letter at 1, spacing at 2 and 3, then each caption as a
// length byte and a nine-byte field, at 4 and 14. That makes 1 + 1 + 2 + 10 + 10 = 24 bytes, and a
// shift in one field would misread existing files.
TEST_F(SettingsTest, RecordLayoutIsTheTwentyFourBytesOfTheFile) {
  // The two bytes of 0x1234 differ, so a swapped order shows. One caption is shorter than its
  // field and the other fills all nine bytes.
  program::SettingsRecord record = with('R', 0x1234, "Abc", "Defghijkl");
  std::string bytes = record_bytes(record);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 'R');
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]), 0x34);  // little-endian
  EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0x12);
  EXPECT_EQ(bytes[4], 3);
  EXPECT_EQ(bytes.substr(5, 3), "Abc");
  EXPECT_EQ(bytes[14], 9);
  EXPECT_EQ(bytes.substr(15, 9), "Defghijkl");

  program::SettingsBytes raw = program::encode_settings(record);
  program::SettingsRecord back = program::decode_settings(raw);
  EXPECT_EQ(back.scheme_letter, 'R');
  EXPECT_EQ(back.label_spacing, 0x1234);
  EXPECT_EQ(program::caption_text(back.key1_length, back.key1), "Abc");
  EXPECT_EQ(program::caption_text(back.key2_length, back.key2), "Defghijkl");
}

TEST_F(SettingsTest, MissingFileIsCreatedWithTheDefaultsAndTheBlueScheme) {
  // Cleared first, so that the 0x1F expected below can only come from this load.
  screen::normal_attr = 0;
  program::load_settings();
  std::string bytes = read_file(dir.file("CORDEXA.def"));
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes, record_bytes(program::SettingsRecord{}));
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 'B');
  // Each caption is the length 9, three blanks and the six characters of "Key #1" or "Key #2", so
  // the two together take 20 bytes.
  EXPECT_EQ(bytes.substr(4, 20), std::string("\x09   Key #1\x09   Key #2"));
  EXPECT_EQ(screen::normal_attr, 0x1F);
  EXPECT_EQ(screen::highlight_attr, 0x1E);
  EXPECT_EQ(screen::text_attribute & 0x70, 0x10);  // background blue
  EXPECT_EQ(screen::label_spacing, 3);
  EXPECT_EQ(screen::key1_label, "   Key #1");
  EXPECT_EQ(screen::key2_label, "   Key #2");
}

// One stored record and the screen state it must lead to. The background is a plain colour number
// from 0 to 7, not an attribute byte.
struct LoadCase {
  const char* name;
  program::SettingsRecord record;
  uint8_t normal, highlight, background, box_text, box_back;
  int16_t spacing;
  std::string key1_label, key2_label;
};

// Spacings from 1 to 100 are taken as stored and others become 3, with both edges tested. Captions
// are right-aligned in nine columns, so "Region" gets 9 - 6 = 3 blanks.
TEST_F(SettingsTest, StoredRecordGivesSchemeSpacingAndCaptions) {
  const LoadCase cases[] = {
      {"blue", with('B', 3), 0x1F, 0x1E, 1, 0, 7, 3, "   Key #1", "   Key #2"},
      {"red", with('R', 3), 0x4F, 0x4E, 4, 0, 7, 3, "   Key #1", "   Key #2"},
      {"reverse", with('A', 3), 0x70, 0x7F, 7, 7, 0, 3, "   Key #1", "   Key #2"},
      {"mono", with('M', 3), 0x07, 0x0E, 0, 0, 7, 3, "   Key #1", "   Key #2"},
      {"lower-case letter is mono", with('b', 3), 0x07, 0x0E, 0, 0, 7, 3, "   Key #1", "   Key #2"},
      {"unknown letter is mono", with('X', 3), 0x07, 0x0E, 0, 0, 7, 3, "   Key #1", "   Key #2"},
      {"spacing 0 is used as 3", with('B', 0), 0x1F, 0x1E, 1, 0, 7, 3, "   Key #1", "   Key #2"},
      {"spacing 66 stays", with('B', 66), 0x1F, 0x1E, 1, 0, 7, 66, "   Key #1", "   Key #2"},
      {"spacing 1 stays", with('B', 1), 0x1F, 0x1E, 1, 0, 7, 1, "   Key #1", "   Key #2"},
      {"spacing 100 stays", with('B', 100), 0x1F, 0x1E, 1, 0, 7, 100, "   Key #1", "   Key #2"},
      {"spacing 101 is used as 3", with('B', 101), 0x1F, 0x1E, 1, 0, 7, 3, "   Key #1",
       "   Key #2"},
      {"negative spacing is used as 3", with('B', -5), 0x1F, 0x1E, 1, 0, 7, 3, "   Key #1",
       "   Key #2"},
      {"six-letter caption gets three blanks", with('B', 3, "Region", "Source"), 0x1F, 0x1E, 1, 0,
       7, 3, "   Region", "   Source"},
      {"empty captions are nine blanks", with('B', 3, "", ""), 0x1F, 0x1E, 1, 0, 7, 3,
       std::string(9, ' '), std::string(9, ' ')},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stored = record_bytes(c.record);
    write_file(dir.file("CORDEXA.def"), stored);
    // No case expects background 5, so a load that left the background alone would fail in each of
    // them.
    screen::text_background(5);
    program::load_settings();
    EXPECT_EQ(screen::normal_attr, c.normal);
    EXPECT_EQ(screen::highlight_attr, c.highlight);
    // Bits 4 to 6 hold the background: for 0x1F, the shift gives 1, which is blue.
    EXPECT_EQ((screen::text_attribute >> 4) & 7, c.background);
    EXPECT_EQ(screen::box_text_color, c.box_text);
    EXPECT_EQ(screen::box_back_color, c.box_back);
    EXPECT_EQ(screen::label_spacing, c.spacing);
    EXPECT_EQ(screen::key1_label, c.key1_label);
    EXPECT_EQ(screen::key2_label, c.key2_label);
    // The file keeps what it holds: letter, spacing and captions.
    EXPECT_EQ(read_file(dir.file("CORDEXA.def")), stored);
  }
}

TEST_F(SettingsTest, DamagedLengthBytesAreCutToTheField) {
  // The first caption fills its field, so cutting the length 200 to 9 must give back all nine
  // letters and nothing of the second caption.
  std::string bytes = record_bytes(with('B', 3, "ABCDEFGHI", "Zip"));
  bytes[0] = 0;                       // an empty scheme text is no letter: mono
  bytes[4] = static_cast<char>(200);  // key 1 length beyond its 9 bytes
  write_file(dir.file("CORDEXA.def"), bytes);
  program::load_settings();
  EXPECT_EQ(screen::normal_attr, 0x07);
  EXPECT_EQ(screen::key1_label, "ABCDEFGHI");
  EXPECT_EQ(screen::key2_label, "      Zip");
}

TEST_F(SettingsTest, ShortOrUnreadableFileIsReplacedByTheDefaults) {
  struct Case {
    const char* name;
    std::string stored;
    long fault_at;  // file operation to fail (0: none); 1 = open, 2 = read
  };
  // Scheme R and spacing 9 both differ from the defaults, so a load that still used the stored
  // record would show 0x4F or 9.
  const Case cases[] = {
      {"empty file", "", 0},
      {"one byte short", record_bytes(with('R', 9)).substr(0, 23), 0},
      {"open refused", record_bytes(with('R', 9)), 1},
      {"read fails", record_bytes(with('R', 9)), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tail makes the file longer than a record. The exact comparison below then proves that
    // the replacement also drops the old bytes after the first 24.
    write_file(dir.file("CORDEXA.def"), c.stored + (c.fault_at ? "tail beyond the record" : ""));
    if (c.fault_at) file_faults::inject_file_fault(c.fault_at, c.fault_at == 1 ? EACCES : EIO);
    program::load_settings();
    file_faults::clear_file_faults();
    EXPECT_EQ(read_file(dir.file("CORDEXA.def")), record_bytes(program::SettingsRecord{}));
    EXPECT_EQ(screen::normal_attr, 0x1F);
    EXPECT_EQ(screen::label_spacing, 3);
  }
}

TEST_F(SettingsTest, FileIsFoundInAnyCaseAndLongerFilesUseTheFirstRecord) {
  write_file(dir.file("cordexa.DEF"), record_bytes(with('R', 7, "Region")) + "second record...");
  program::load_settings();
  EXPECT_EQ(screen::normal_attr, 0x4F);
  EXPECT_EQ(screen::label_spacing, 7);
  EXPECT_EQ(screen::key1_label, "   Region");
  // On a file system that tells case apart, this shows that the existing file was used and no
  // second one was created beside it.
  EXPECT_FALSE(test_support::file_exists(dir.file("CORDEXA.def")));
}

TEST_F(SettingsTest, FailedCreateEndsWithTheIoErrorReport) {
  // No file: operation 1 is the failing open, 2 the create.
  file_faults::inject_file_fault(2, ENOSPC);
  // The failed create ends the program from inside load_settings, so the call runs under
  // exit_code_of, which hands back the exit code.
  int code = exit_code_of([] { program::load_settings(); });
  EXPECT_EQ(code, platform::EXIT_IO_ERROR);
  // The line was cut mid-word at the screen's edge ("on" + "device."): it
  // breaks between words.
  EXPECT_EQ(screen_row(11).substr(0, 8), "device. ");
  // The text up to and including "on" is exactly 80 characters, so "device." starts the next row.
  EXPECT_EQ(test_support::screen_lines(10, 11),
            "Could not create the settings file CORDEXA.def - DOS error 101: No space left on "
            "device.");
}

TEST_F(SettingsTest, WriterKeepsTheOtherFieldsAndTheRestOfTheFile) {
  write_file(dir.file("CORDEXA.def"), record_bytes(with('A', 5)) + "extra");
  program::SettingsRecord record;
  ASSERT_TRUE(program::read_settings_record(&record));
  // Zero is written as it stands. Only loading turns it into 3, so the file must hold 0 here.
  record.label_spacing = 0;
  ASSERT_TRUE(program::write_settings_record(record));
  EXPECT_EQ(read_file(dir.file("CORDEXA.def")), record_bytes(with('A', 0)) + "extra");
}

}  // namespace
