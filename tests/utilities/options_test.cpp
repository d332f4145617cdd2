/*
 * Runs the label spacing, colour scheme and key name screens on scripted keys and checks the two
 * places they change: the values in memory and the record in the settings file. Most tests first
 * put a known record into the file with store_settings, run one screen, and read the record back
 * with stored_settings. Keys go in through script_keys where only the outcome matters, and through
 * answer_waits where the pictures in screens_at_wait are examined afterwards. A call of
 * program::load_settings plays the next start of the program, when stored values take effect.
 */
#include "utilities/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "program/settings.h"
#include "program/state.h"
#include "reports/report_screen.h"
#include "screen/choice_list.h"
#include "screen/scheme.h"
#include "shell/menu_file.h"
#include "tests/support/test_support.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

using platform::BiosKey;
namespace keys = platform::keys;
using test_support::file_exists;
using test_support::read_file;
using utilities_test::answer_waits;
using utilities_test::row_has;
using utilities_test::screens_at_wait;
using utilities_test::text_of;

// A failed read counts as a test failure but does not stop the test: the record is returned all
// the same, so comparisons after it may fail as well.
program::SettingsRecord stored_settings() {
  program::SettingsRecord record;
  EXPECT_TRUE(program::read_settings_record(&record));
  return record;
}

// Members not set here keep the values a new SettingsRecord has. The ASSERT leaves only this
// function when the write fails; the calling test goes on.
void store_settings(char letter, int16_t spacing, const std::string& key1,
                    const std::string& key2) {
  program::SettingsRecord record;
  record.scheme_letter = letter;
  record.label_spacing = spacing;
  program::set_caption(key1, &record.key1_length, &record.key1);
  program::set_caption(key2, &record.key2_length, &record.key2);
  ASSERT_TRUE(program::write_settings_record(record));
}

// --- Label spacing ----------------------------------------------------------

struct SpacingCase {
  // Put into memory only, just before the screen opens; the file keeps its own value.
  int16_t start;
  std::vector<BiosKey> keys;  // the last one ends the screen
  int16_t in_memory;
  int16_t stored;  // in the file afterwards (it held 5)
};

TEST_F(UtilitiesTest, LabelSpacingStaysWithinItsLimitsAndOnlyEnterStoresIt) {
  // From 65, the first Up gives 66, the second is held at 66, and Down gives 65; without the upper
  // limit the result would be 66. The last row shows that keys without a meaning here change
  // nothing.
  const std::vector<SpacingCase> cases = {
      {66, {keys::UP, keys::ENTER}, 66, 66},
      {0, {keys::DOWN, keys::ENTER}, 0, 0},
      {65, {keys::UP, keys::UP, keys::DOWN, keys::ENTER}, 65, 65},
      {3, {keys::UP, keys::ESC}, 4, 5},  // Esc: in memory only
      {3, {keys::LEFT, keys::TAB, keys::F2, keys::ESC}, 3, 5},
  };
  for (const SpacingCase& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.start) + ", " + std::to_string(c.keys.size()) +
                 " keys");
    // The 5 in the file differs from each start and each expected value in memory, so a 5 found
    // afterwards proves that nothing was stored.
    store_settings('R', 5, "Golf", "Tennis");
    screen::label_spacing = c.start;
    // Ordinary characters are ignored as well.
    std::vector<BiosKey> script = {platform::key_for_char('x')};
    script.insert(script.end(), c.keys.begin(), c.keys.end());
    platform::script_keys(script);

    label_spacing_screen();

    EXPECT_EQ(screen::label_spacing, c.in_memory);
    program::SettingsRecord stored = stored_settings();
    EXPECT_EQ(stored.label_spacing, c.stored);
    EXPECT_EQ(stored.scheme_letter, 'R') << "the letter stays as read";
    EXPECT_EQ(screen::popup_depth(), 0);
  }
}

TEST_F(UtilitiesTest, LabelSpacingScreenShowsTheValueAsItChanges) {
  screen::label_spacing = 9;
  // One picture is taken for each wait: the first before Up is handed over, the second after Up
  // has acted and before Esc.
  answer_waits({keys::UP, keys::ESC});
  label_spacing_screen();
  ASSERT_EQ(screens_at_wait.size(), 2u);
  // The pop-up's window starts at column 19, row 9.
  EXPECT_EQ(utilities_test::text_of(screens_at_wait[0], 25, 10, 30),
            "Current Spacing Between Labels");
  EXPECT_EQ(utilities_test::text_of(screens_at_wait[0], 39, 12, 4), "9   ");
  // Going from 9 to 10 adds a digit, so the four columns also show that the blanks after the
  // number are right.
  EXPECT_EQ(utilities_test::text_of(screens_at_wait[1], 39, 12, 4), "10  ");
  EXPECT_EQ(utilities_test::text_of(screens_at_wait[0], 20, 14, 40),
            "\x18-Increment   \x19-Decrement    <CR>-Update");
}

// A spacing of 0 stored with Enter is used as 3 at the next start.
TEST_F(UtilitiesTest, StoredSpacingZeroIsReadAsThreeAtTheNextStart) {
  store_settings('B', 3, "Golf", "Tennis");
  // One Down from 1 reaches 0, a value that differs from the 3 in the file.
  screen::label_spacing = 1;
  platform::script_keys({keys::DOWN, keys::ENTER});
  label_spacing_screen();
  EXPECT_EQ(screen::label_spacing, 0);
  // Needed before the reload: if the 0 had not been stored, the 3 read below could simply be the
  // one written at the start.
  EXPECT_EQ(stored_settings().label_spacing, 0);

  program::load_settings();
  EXPECT_EQ(screen::label_spacing, 3);
}

TEST_F(UtilitiesTest, SavingWithoutASettingsFileWritesNothing) {
  screen::label_spacing = 7;
  platform::script_keys({keys::ENTER});
  label_spacing_screen();
  // Where file names are case-sensitive these are two different files, so both spellings are
  // checked.
  EXPECT_FALSE(file_exists("CORDEXA.def"));
  EXPECT_FALSE(file_exists("Cordexa.def"));
}

// --- Colour scheme ------------------------------------------------------------

struct ColorCase {
  char stored;
  std::vector<BiosKey> keys;  // in the list
  char written;
  // Whether the "Video Change" notice is expected, which waits for one more key.
  bool notice;
};

TEST_F(UtilitiesTest, ColorListWritesTheChosenLetterAndAnnouncesAChange) {
  // The items run M, A, B, R. Two Downs from M therefore reach B, and Up from the first item wraps
  // round to R. The notice depends on the letter written differing from the one stored, not on the
  // key that ended the list.
  const std::vector<ColorCase> cases = {
      {'B', {keys::ESC}, 'M', true},  // Esc counts as Mono
      {'B', {keys::ENTER}, 'B', false},
      {'A', {keys::ENTER}, 'A', false},
      {'M', {keys::DOWN, keys::DOWN, keys::ENTER}, 'B', true},
      {'x', {keys::UP, keys::ENTER}, 'R', true},  // unknown letters highlight Mono
      {'R', {keys::ESC}, 'M', true},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(std::string("stored ") + c.stored + ", written " + c.written);
    store_settings(c.stored, 12, "Golf", "Tennis");
    std::vector<BiosKey> script = c.keys;
    // The extra key is added only where a notice must take it; a key too many would be found by
    // the scripted_keys_left check below.
    if (c.notice) script.push_back(keys::ENTER);
    answer_waits(script);

    color_scheme_screen();

    program::SettingsRecord stored = stored_settings();
    EXPECT_EQ(stored.scheme_letter, c.written);
    EXPECT_EQ(stored.label_spacing, 12);
    EXPECT_EQ(program::caption_text(stored.key1_length, stored.key1), "Golf");
    bool shown = false;
    // The notice comes after a number of waits that depends on the case, so all pictures are
    // searched for it.
    for (const auto& seen : screens_at_wait) {
      if (row_has(seen, 10, "Video Change") &&
          row_has(seen, 12, " Restart VELMAR to effect video") && row_has(seen, 13, " changes.") &&
          row_has(seen, 15, " Press any key...")) {
        shown = true;
      }
    }
    EXPECT_EQ(shown, c.notice);
    ASSERT_FALSE(screens_at_wait.empty());
    bool listed = false;
    // The list's position is left open: wherever the title stands, Mono must be one row below it
    // and Red, the fourth item, four rows below.
    for (int row = 1; row <= 25; ++row) {
      listed = listed || (row_has(screens_at_wait[0], row, "Choices") &&
                          row_has(screens_at_wait[0], row + 1, "  Mono    ") &&
                          row_has(screens_at_wait[0], row + 4, "  Red     "));
    }
    EXPECT_TRUE(listed) << "the \"Choices\" list with the four items";
    EXPECT_EQ(screen::popup_depth(), 0);
    EXPECT_EQ(platform::scripted_keys_left(), 0u);
  }
}

TEST_F(UtilitiesTest, ColorListCreatesAMissingSettingsFileWithTheCurrentValues) {
  // The buffer as no command has read it: the default letter B highlighted.
  options_record = program::SettingsRecord{};
  // A spacing of 0 must reach the new file as 0; the replacement by 3 belongs to loading.
  screen::label_spacing = 0;
  screen::key1_label = "Golf";
  answer_waits({keys::UP, keys::ENTER, keys::ENTER});  // Reverse, then the notice

  color_scheme_screen();

  EXPECT_EQ(read_file("Cordexa.def").size(), program::SETTINGS_RECORD_SIZE);
  program::SettingsRecord stored = stored_settings();
  EXPECT_EQ(stored.scheme_length, 1);
  EXPECT_EQ(stored.scheme_letter, 'A');
  EXPECT_EQ(stored.label_spacing, 0);
  EXPECT_EQ(program::caption_text(stored.key1_length, stored.key1), "Golf");
  EXPECT_EQ(program::caption_text(stored.key2_length, stored.key2), "   Key #2");
}

TEST_F(UtilitiesTest, ColorsOnScreenStayUntilTheNextStart) {
  store_settings('B', 3, "Golf", "Tennis");
  answer_waits({keys::DOWN, keys::ENTER, keys::ENTER});
  color_scheme_screen();
  // The high digit of a text attribute is the background: 0x1F is white on blue, still in use
  // although red has been chosen, and 0x4F is white on red.
  EXPECT_EQ(screen::normal_attr, 0x1F);
  program::load_settings();
  EXPECT_EQ(screen::normal_attr, 0x4F) << "red at the next start";
}

// --- Key names ----------------------------------------------------------------

TEST_F(UtilitiesTest, UnchangedKeyNamesShowNoNoticeAndWriteNothing) {
  // The file holds other captions than those in memory: a write would show.
  store_settings('B', 3, "Stored1", "Stored2");
  std::string before = read_file("CORDEXA.def");
  answer_waits({keys::ENTER, keys::ENTER});

  key_names_screen();

  EXPECT_EQ(read_file("CORDEXA.def"), before);
  EXPECT_EQ(screen::key1_label, "   Key #1");
  ASSERT_EQ(screens_at_wait.size(), 2u) << "no notice waited for a key";
  // The pop-up's window starts at column 28, row 11; the fields at its
  // column 10.
  EXPECT_TRUE(row_has(screens_at_wait[0], 10, "Key Names"));
  // The window's column 10 is screen column 37, so "Key #1: " fills columns 29 to 36 and the nine
  // characters of the caption follow.
  EXPECT_EQ(text_of(screens_at_wait[0], 29, 12, 17), "Key #1:    Key #1");
  EXPECT_EQ(text_of(screens_at_wait[1], 29, 14, 17), "Key #2:    Key #2");
  EXPECT_EQ(screen::popup_depth(), 0);
  // These flags are shared state outside the screen, so they are checked once it has closed.
  EXPECT_FALSE(contacts::edit_in_window);
  EXPECT_TRUE(contacts::edit_trim);
  EXPECT_TRUE(contacts::edit_insert_start);
}

TEST_F(UtilitiesTest, EscInTheFirstCaptionStillEditsTheSecond) {
  store_settings('B', 3, "   Key #1", "   Key #2");
  // Esc drops the Z and moves on to the second caption. There Home and Q replace the first of the
  // three blanks; the last Enter answers the notice.
  answer_waits({platform::key_for_char('Z'), keys::ESC, keys::HOME, platform::key_for_char('Q'),
                keys::ENTER, keys::ENTER});
  key_names_screen();
  EXPECT_EQ(screen::key1_label, "   Key #1");
  EXPECT_EQ(screen::key2_label, "Q  Key #2") << "overwrite mode, blanks kept";
  EXPECT_EQ(program::caption_text(stored_settings().key2_length, stored_settings().key2),
            "Q  Key #2");
}

// A changed caption is used at once as typed, and in the menus after a
// restart, right-justified.
TEST_F(UtilitiesTest, ChangedCaptionShowsAtOnceAndInTheMenusAfterARestart) {
  // The file's spacing of 8 differs from the one in memory, so the record read back shows which of
  // the two a caption change writes.
  store_settings('R', 8, "   Key #1", "   Key #2");
  // Ctrl-Y is character 25 and empties the field. Without it, "Golf" typed over the start of "
  // Key #1" would leave "Golfey #1".
  BiosKey ctrl_y = platform::key_for_char(25);
  answer_waits({ctrl_y, platform::key_for_char('G'), platform::key_for_char('o'),
                platform::key_for_char('l'), platform::key_for_char('f'), keys::ENTER, keys::ENTER,
                keys::ENTER});

  key_names_screen();

  EXPECT_EQ(screen::key1_label, "Golf");
  EXPECT_EQ(screen::key2_label, "   Key #2");
  bool notice = false;
  for (const auto& seen : screens_at_wait) {
    if (row_has(seen, 10, "Key Name Change") &&
        row_has(seen, 12, " Restart VELMAR to effect key") &&
        row_has(seen, 13, " field name changes.")) {
      notice = true;
    }
  }
  EXPECT_TRUE(notice);
  program::SettingsRecord stored = stored_settings();
  EXPECT_EQ(program::caption_text(stored.key1_length, stored.key1), "Golf");
  EXPECT_EQ(stored.label_spacing, 3) << "the spacing in memory goes with it";
  EXPECT_EQ(stored.scheme_letter, 'R');

  // At once: the list of orders shows the new caption.
  answer_waits({keys::ESC});
  screen::choose_order("Order", 1);
  ASSERT_FALSE(screens_at_wait.empty());
  bool listed = false;
  for (int row = 1; row <= 25; ++row)
    listed = listed || row_has(screens_at_wait[0], row, "By Golf");
  EXPECT_TRUE(listed);

  // At once: the report screen by key 1 shows it as typed, no blanks in
  // front, beside its range fields and in the banner.
  program::ReportOrder = 6;
  answer_waits({keys::ESC});
  reports::run_report_screen();
  ASSERT_FALSE(screens_at_wait.empty());
  // Exactly four columns are read: blanks in front of the caption would push part of the name out
  // of them.
  EXPECT_EQ(text_of(screens_at_wait[0], 12, 20, 4), "Golf");
  EXPECT_EQ(text_of(screens_at_wait[0], 44, 20, 9), "   Key #2");
  EXPECT_TRUE(row_has(screens_at_wait[0], 6, "< REPORT BY GOLF >"));
  // ReportOrder is global, so the 6 must not stay behind for code that runs later.
  program::ReportOrder = 0;

  // After a restart: right-justified, and in the menu items.
  program::load_settings();
  // Five blanks and four letters make nine characters, the width of "   Key #1".
  EXPECT_EQ(screen::key1_label, "     Golf");
  bool in_menu = false;
  for (const std::string& line : shell::menu_file_lines(screen::key1_label, screen::key2_label)) {
    // The two words are looked for separately, so the blanks that justification puts between them
    // do not matter.
    in_menu =
        in_menu || (line.find("By") != std::string::npos && line.find("Golf") != std::string::npos);
  }
  EXPECT_TRUE(in_menu);
}

}  // namespace
}  // namespace utilities
