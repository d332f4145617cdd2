/*
 * Drives the text and number field editors with scripted BIOS keys and checks what comes back: the
 * edited text or value, the form state, and the characters, attributes and cursor on the simulated
 * screen. SetUp puts options and form state back to their start values, then edit() or integer()
 * scripts the keys, runs one field and checks that the script was used up. Tests that edit several
 * times call SetUp again in between, because an edit leaves form_field, form_command, form_done
 * and edit_escaped changed. Option changes must follow SetUp, which would otherwise undo them.
 */
#include "contacts/field_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/form_state.h"
#include "help/help.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"
#include "tests/contacts/key_script.h"
#include "tests/support/test_support.h"

namespace contacts {
namespace {

namespace keys = platform::keys;
using namespace contacts_test;

// Rows and columns passed to the editor count from 1, while the platform's cursor functions count
// from 0.
constexpr int ROW = 10;
constexpr int COLUMN = 20;
// A field away from both ends keeps the results apart: forward gives 6, back gives 4, PgUp gives 1
// and PgDn gives 26.
constexpr int16_t START_FIELD = 5;

// SetUp is also called by hand inside the test bodies, so it has to work repeatedly within one
// test and not rely on a fresh fixture object.
class FieldEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { start_editor_test(START_FIELD); }

  // Edits `text` in a field of `width` at (COLUMN, ROW) with the keys given.
  std::string edit(std::string text, int width, const Keys& k) {
    // The keys must be scripted before edit_field runs, since it reads them until one of them
    // leaves the field.
    script_in_stages(k);
    // The empty prompt makes the field itself start at COLUMN. 0x1F is the prompt's attribute and
    // 0x70 the field's. The editor changes `text` in place, which is this function's own copy, so
    // callers can pass literals.
    edit_field("", ROW, COLUMN, width, 0x1F, 0x70, edit_escaped, text);
    // This check also catches a field that moves on by itself too early: the keys behind the one
    // that left it would still be waiting.
    EXPECT_EQ(keys_left(), 0u) << "the field was left before the last key";
    return text;
  }
};

// One key sequence: the text it starts from, the options that differ from
// the start values, and what comes out.
struct EditCase {
  const char* name;
  std::string text;
  Keys keys;
  std::string result;
  // The rows are filled by position, so a row that sets insert_start must also give cursor_at_end,
  // and one that sets width must give both.
  bool cursor_at_end = true;
  bool insert_start = true;
  int width = 20;
};

// Every editing action of the key table, in both key sets, each ended by
// Enter (form_field + 1). The replacing first key is off here, as on the
// record form.
TEST_F(FieldEditorTest, EveryEditingKeyInBothKeySets) {
  // A prefix: Ctrl-Q does nothing by itself, and the key after it picks the command or is
  // swallowed when it names none.
  const BiosKey CTRL_Q = ctrl('q');
  // A typed X marks where the cursor stood. In "Left" the cursor starts behind "abc", moves onto
  // the c, and X goes in before it: "abXc". In "Ctrl-T inside a word" Right puts the cursor on the
  // n of "one two", and Ctrl-T removes "ne " up to the next word, giving "otwo". The restore rows
  // show that the cursor returns to where the start option puts it: "abcX" with cursor_at_end,
  // "Xabc" without.
  const EditCase cases[] = {
      {"Left", "abc", {keys::LEFT, ch('X'), keys::ENTER}, "abXc"},
      {"Ctrl-S", "abc", {ctrl('s'), ch('X'), keys::ENTER}, "abXc"},
      {"Left stops at 1", "ab", {keys::LEFT, keys::LEFT, keys::LEFT, ch('X'), keys::ENTER}, "Xab"},
      {"Right", "abc", {keys::RIGHT, ch('X'), keys::ENTER}, "aXbc", false},
      {"Ctrl-D", "abc", {ctrl('d'), ch('X'), keys::ENTER}, "aXbc", false},
      {"Right stops behind the end", "ab", {keys::RIGHT, ch('X'), keys::ENTER}, "abX"},
      {"Home", "abc", {keys::HOME, ch('X'), keys::ENTER}, "Xabc"},
      {"Ctrl-Q S", "abc", {CTRL_Q, ch('s'), ch('X'), keys::ENTER}, "Xabc"},
      {"Ctrl-Q Ctrl-S", "abc", {CTRL_Q, ctrl('s'), ch('X'), keys::ENTER}, "Xabc"},
      {"End", "abc", {keys::END, ch('X'), keys::ENTER}, "abcX", false},
      {"Ctrl-Q D", "abc", {CTRL_Q, ch('D'), ch('X'), keys::ENTER}, "abcX", false},
      {"Ctrl-Q Ctrl-D", "abc", {CTRL_Q, ctrl('d'), ch('X'), keys::ENTER}, "abcX", false},
      {"Ctrl-Left", "one two", {keys::CTRL_LEFT, ch('X'), keys::ENTER}, "one Xtwo"},
      {"Ctrl-A twice", "one two", {ctrl('a'), ctrl('a'), ch('X'), keys::ENTER}, "Xone two"},
      {"word left inside a word",
       "one two",
       {keys::LEFT, ctrl('a'), ch('X'), keys::ENTER},
       "one Xtwo"},
      {"word left over blanks", "one   ", {ctrl('a'), ch('X'), keys::ENTER}, "Xone"},
      {"word left at 1", "one", {keys::HOME, ctrl('a'), ch('X'), keys::ENTER}, "Xone"},
      {"Ctrl-Right", "one two", {keys::CTRL_RIGHT, ch('X'), keys::ENTER}, "one Xtwo", false},
      {"Ctrl-F twice", "one two", {ctrl('f'), ctrl('f'), ch('X'), keys::ENTER}, "one twoX", false},
      {"word right over blanks", "a   b", {ctrl('f'), ch('X'), keys::ENTER}, "a   Xb", false},
      {"Del", "abc", {keys::DEL, keys::ENTER}, "bc", false},
      {"Ctrl-G", "abc", {ctrl('g'), keys::ENTER}, "bc", false},
      {"Del behind the end", "abc", {keys::DEL, keys::ENTER}, "abc"},
      {"Backspace", "abc", {keys::BACKSPACE, keys::ENTER}, "ab"},
      {"Ctrl-Backspace", "abc", {keys::CTRL_BACKSPACE, keys::ENTER}, "ab"},
      {"Backspace at 1", "abc", {keys::BACKSPACE, keys::ENTER}, "abc", false},
      {"Ctrl-T on a word's start", "one two three", {ctrl('t'), keys::ENTER}, "two three", false},
      {"Ctrl-T inside a word", "one two", {keys::RIGHT, ctrl('t'), keys::ENTER}, "otwo", false},
      {"Ctrl-T on blanks",
       "one   two",
       {keys::RIGHT, keys::RIGHT, keys::RIGHT, ctrl('t'), keys::ENTER},
       "onetwo",
       false},
      {"Ctrl-T on the last word", "one two", {ctrl('a'), ctrl('t'), ch('X'), keys::ENTER}, "one X"},
      {"Ctrl-End",
       "abcdef",
       {keys::RIGHT, keys::RIGHT, keys::CTRL_END, ch('X'), keys::ENTER},
       "abX",
       false},
      {"Ctrl-Q Y", "abcdef", {keys::RIGHT, keys::RIGHT, CTRL_Q, ch('y'), keys::ENTER}, "ab", false},
      {"Ctrl-Q Ctrl-Y", "abcdef", {keys::RIGHT, CTRL_Q, ctrl('y'), keys::ENTER}, "a", false},
      {"Ctrl-Home",
       "abcdef",
       {keys::RIGHT, keys::RIGHT, keys::CTRL_HOME, ch('X'), keys::ENTER},
       "Xcdef",
       false},
      {"Ctrl-X", "abc", {ctrl('x'), ch('X'), keys::ENTER}, "X"},
      {"Ctrl-Y", "abc", {ctrl('y'), keys::ENTER}, ""},
      {"Ctrl-R", "abc", typed("de") + Keys{ctrl('r'), ch('X'), keys::ENTER}, "abcX"},
      {"Ctrl-Q L", "abc", Keys{ctrl('y'), CTRL_Q, ch('l'), ch('X'), keys::ENTER}, "abcX"},
      {"Ctrl-Q Ctrl-L", "abc", Keys{keys::HOME, ch('1'), CTRL_Q, ctrl('l'), keys::ENTER}, "abc"},
      {"restore puts the cursor on 1", "abc", Keys{ctrl('y'), ctrl('r'), ch('X'), keys::ENTER},
       "Xabc", false},
      {"Ins to overwrite", "abc", {keys::HOME, keys::INS, ch('X'), keys::ENTER}, "Xbc"},
      {"Ins to insert", "abc", {keys::INS, ch('X'), keys::ENTER}, "Xabc", false, false},
      {"Ctrl-Q then an unknown key", "abc", {CTRL_Q, ch('x'), keys::ENTER}, "abc"},
      {"Ctrl-Q then an extended key", "abc", {CTRL_Q, keys::HOME, ch('X'), keys::ENTER}, "abcX"},
      {"F4 F5 F6 Ctrl-P and others",
       "abc",
       {keys::F4, keys::F5, keys::F6, ctrl('p'), ctrl('b'), platform::bios_key(0x85, 0),
        keys::ENTER},
       "abc"},
      {"overwrite behind the end", "ab", {ch('c'), keys::ENTER}, "abc", true, false},
      {"overwrite", "abc", typed("XY") + Keys{keys::ENTER}, "XYc", false, false},
      {"insert", "abc", typed("XY") + Keys{keys::ENTER}, "XYabc", false, true},
      {"a long text is cut to the width", "abcdefgh", {keys::ENTER}, "abcd", true, true, 4},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh start: the Enter of the row before has moved form_field to 6, and the
    // next row would otherwise end on 7.
    SetUp();
    // With replacing on, a first typed key would empty the field: the "insert" row would give "XY"
    // instead of "XYabc".
    edit_replace_first = false;
    edit_cursor_at_end = c.cursor_at_end;
    edit_insert_start = c.insert_start;
    EXPECT_EQ(edit(c.text, c.width, c.keys), c.result);
    // One step forward is the work of the closing Enter alone, so this and the next three checks
    // also prove that no editing key touched the form state.
    EXPECT_EQ(form_field, START_FIELD + 1);
    EXPECT_FALSE(form_done);
    EXPECT_EQ(form_command, FORM_COMMAND_NONE);
    EXPECT_FALSE(edit_escaped);
  }
}

// The keys that leave the field and what they do to the form state.
TEST_F(FieldEditorTest, LeavingKeys) {
  // Moving keys change the field and leave the form open. The function keys keep the field, put
  // their own number into form_command and end the form.
  struct Case {
    const char* name;
    BiosKey key;
    int16_t field;
    int16_t command;
    bool done;
  } cases[] = {
      {"Enter", keys::ENTER, START_FIELD + 1, FORM_COMMAND_NONE, false},
      {"Tab", keys::TAB, START_FIELD + 1, FORM_COMMAND_NONE, false},
      {"Down", keys::DOWN, START_FIELD + 1, FORM_COMMAND_NONE, false},
      {"Shift-Tab", keys::SHIFT_TAB, START_FIELD - 1, FORM_COMMAND_NONE, false},
      {"Up", keys::UP, START_FIELD - 1, FORM_COMMAND_NONE, false},
      {"PgUp", keys::PGUP, 1, FORM_COMMAND_NONE, false},
      {"PgDn", keys::PGDN, FIELD_COUNT, FORM_COMMAND_NONE, false},
      {"F2", keys::F2, START_FIELD, 2, true},
      {"F3", keys::F3, START_FIELD, 3, true},
      {"F7", keys::F7, START_FIELD, 7, true},
      {"F8", keys::F8, START_FIELD, 8, true},
      {"F9", keys::F9, START_FIELD, 9, true},
      {"F10", keys::F10, START_FIELD, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Replacing the first key is on after SetUp, so d empties "abc" and the result is "de". Each
    // leaving key keeps the typed text.
    EXPECT_EQ(edit("abc", 20, typed("de") + Keys{c.key}), "de");
    EXPECT_EQ(form_field, c.field);
    EXPECT_EQ(form_command, c.command);
    EXPECT_EQ(form_done, c.done);
    EXPECT_FALSE(edit_escaped);
  }
}

TEST_F(FieldEditorTest, EscAndCtrlBreakGiveBackTheTextTrimmed) {
  for (BiosKey key : {keys::ESC, keys::CTRL_BREAK}) {
    SCOPED_TRACE(key);
    SetUp();
    // Home comes first so that "new" is inserted in front of the old text instead of replacing it.
    // The original has 11 characters; the returned text loses its outer blanks, while the screen
    // check below still finds them, followed by one blank of filling.
    EXPECT_EQ(edit("  old text ", 20, Keys{keys::HOME} + typed("new") + Keys{key}), "old text");
    EXPECT_TRUE(edit_escaped);
    EXPECT_EQ(form_command, FORM_COMMAND_ESC);
    EXPECT_TRUE(form_done);
    EXPECT_EQ(form_field, START_FIELD);
    // The field shows the restored text.
    EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 12), "  old text  ");
  }
  SetUp();
  // Without trimming, Esc returns the 11 characters with their outer blanks.
  edit_trim = false;
  EXPECT_EQ(edit("  old text ", 20, typed("x") + Keys{keys::ESC}), "  old text ");
  // A text longer than the field comes back cut to the width.
  SetUp();
  EXPECT_EQ(edit("abcdefgh", 4, typed("x") + Keys{keys::ESC}), "abcd");
}

TEST_F(FieldEditorTest, ReplaceFirstEmptiesTheFieldOnlyWhenTheFirstKeyTypes) {
  EXPECT_EQ(edit("old", 20, typed("new") + Keys{keys::ENTER}), "new");
  SetUp();
  // End is the first key here, so the field is no longer emptied by the typing that follows.
  EXPECT_EQ(edit("old", 20, Keys{keys::END} + typed("new") + Keys{keys::ENTER}), "oldnew");
  SetUp();
  // Home uses up the replacing, Del then removes just the o, and x goes in front of "ld".
  EXPECT_EQ(edit("old", 20, Keys{keys::HOME, keys::DEL} + typed("x") + Keys{keys::ENTER}), "xld");
  SetUp();
  edit_replace_first = false;
  EXPECT_EQ(edit("old", 20, typed("new") + Keys{keys::ENTER}), "oldnew");
}

// Typing into the last position leaves the field forward; a full field in
// insert mode takes no more characters.
TEST_F(FieldEditorTest, TheFieldsEnd) {
  edit_replace_first = false;
  // No Enter is scripted: d fills position 4 of 4 and that alone moves to the next field.
  EXPECT_EQ(edit("abc", 4, typed("d")), "abcd");
  EXPECT_EQ(form_field, START_FIELD + 1);

  SetUp();
  edit_replace_first = false;
  // The full field drops e, f and x without leaving. Had one of them left it, the remaining keys
  // would fail the check in edit().
  EXPECT_EQ(edit("abcd", 4, typed("ef") + Keys{keys::HOME} + typed("x") + Keys{keys::ENTER}),
            "abcd");
  EXPECT_EQ(form_field, START_FIELD + 1);

  // Overwrite mode on the last position of a full field.
  SetUp();
  edit_replace_first = false;
  edit_insert_start = false;
  // On a full field the cursor starts on the last character, not behind it, so X overwrites the d,
  // and typing there leaves the field.
  EXPECT_EQ(edit("abcd", 4, typed("X")), "abcX");
  EXPECT_EQ(form_field, START_FIELD + 1);

  // Overwrite mode fills an empty field and moves on by itself.
  SetUp();
  edit_insert_start = false;
  edit_cursor_at_end = false;
  // The 1 goes to position 1 and the 2 to position 2, the last one, which ends the edit without
  // Enter.
  EXPECT_EQ(edit("", 2, typed("12")), "12");
  EXPECT_EQ(form_field, START_FIELD + 1);
}

TEST_F(FieldEditorTest, OptionsUpperCaseAndTrim) {
  edit_upper_case = true;
  EXPECT_EQ(edit("", 20, typed("ab1 xZ") + Keys{keys::ENTER}), "AB1 XZ");
  SetUp();
  // Trimming takes blanks from both ends and keeps those between the letters.
  EXPECT_EQ(edit("", 20, typed("  a b  ") + Keys{keys::ENTER}), "a b");
  SetUp();
  edit_trim = false;
  EXPECT_EQ(edit("", 20, typed("  a b  ") + Keys{keys::ENTER}), "  a b  ");
  // A text of nothing but blanks has no character to stop at and must come out empty.
  EXPECT_EQ(trim_blanks("   "), "");
  EXPECT_EQ(trim_blanks(""), "");
  EXPECT_EQ(trim_blanks(" a b "), "a b");
}

// A character typed beyond ASCII arrives as its CP437 code with scan 0 and
// is stored and shown as that byte.
TEST_F(FieldEditorTest, TypedCp437CharacterIsStoredAsItsCode) {
  // 0xFF is the highest byte value and must pass through as a character like any other.
  EXPECT_EQ(edit("", 20,
                 typed("Caf") + Keys{platform::bios_key(0, 0x82), platform::bios_key(0, 0xFF)} +
                     Keys{keys::ENTER}),
            "Caf\x82\xFF");
  EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 5), "Caf\x82\xFF");
}

// The field is drawn in the text attribute over its whole width; control
// characters show as the character 40h above them, blanks fill the rest.
TEST_F(FieldEditorTest, FieldIsDrawnOverItsWidth) {
  // Scripted directly instead of through edit(), because this test needs a prompt in front of the
  // field.
  platform::script_keys({keys::ENTER});
  // The literal is split before the b because a hex escape takes in every hex digit that follows:
  // "\x1Bb" would be read as one escape.
  std::string text = std::string("a\x01") + "\x1B" + "b";
  edit_field("Name:", ROW, COLUMN, 6, 0x1F, 0x70, edit_escaped, text);
  EXPECT_EQ(text, std::string("a\x01\x1B") + "b");
  // 01h + 40h = 41h shows as A, and 1Bh + 40h = 5Bh shows as [. The prompt takes 5 columns and the
  // field 6, so the twelfth character read is a blank behind the field.
  EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 12), "Name:aA[b   ");
  EXPECT_EQ(test_support::screen_attr(COLUMN, ROW), 0x1F);
  EXPECT_EQ(test_support::screen_attr(COLUMN + 4, ROW), 0x1F);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(test_support::screen_attr(COLUMN + 5 + i, ROW), 0x70) << i;
  // The column behind the field keeps the screen's own attribute, which shows that the filling
  // stops at the width.
  EXPECT_EQ(test_support::screen_attr(COLUMN + 11, ROW), 0x07);
}

// Records the cursor while the editor waits for each key.
std::vector<platform::CursorShape> shapes_seen;
// Kept at file level because recording_mapper is handed nothing but the key. The contents outlive
// a test, so each user clears them first.
std::vector<int> columns_seen;
// Stands in for the editor's key mapper, which is called once a key has arrived but before its
// action runs, so the cursor is still as it was during the wait. Passing the key on to
// map_edit_key keeps the editing itself unchanged.
EditAction recording_mapper(BiosKey key) {
  shapes_seen.push_back(platform::cursor_shape());
  // Turns the platform's 0-based column into the 1-based one that COLUMN uses.
  columns_seen.push_back(platform::cursor_column() + 1);
  return map_edit_key(key);
}

TEST_F(FieldEditorTest, CursorAndModeIndicator) {
  edit_key_mapper = recording_mapper;
  shapes_seen.clear();
  columns_seen.clear();
  // Block differs from the bar and underline shapes used while editing, so the check at the end
  // can tell a restored cursor from one left behind.
  screen::cursor_shape_block();
  platform::set_cursor_position(0, 0);
  edit_replace_first = false;
  EXPECT_EQ(edit("abc", 4, {keys::HOME, keys::RIGHT, keys::INS, keys::END, keys::ENTER}), "abc");
  // Each entry is the column before the key acts: Home is read behind "abc" at 23, Right at 20,
  // Ins at 21, End still at 21 because Ins does not move, and Enter at 23.
  const std::vector<int> columns = {COLUMN + 3, COLUMN, COLUMN + 1, COLUMN + 1, COLUMN + 3};
  EXPECT_EQ(columns_seen, columns);
  using platform::CursorShape;
  // Bar means insert and underline means overwrite. The change shows from the fourth wait on,
  // after Ins, the third key, has been carried out.
  const std::vector<CursorShape> shapes = {CursorShape::bar, CursorShape::bar, CursorShape::bar,
                                           CursorShape::underline, CursorShape::underline};
  EXPECT_EQ(shapes_seen, shapes);
  // The indicator ends at column 80: nine letters from 72.
  EXPECT_EQ(test_support::screen_text(72, 25, 9), "OVERWRITE");
  EXPECT_EQ(test_support::screen_attr(72, 25), 0x4F);
  // The cursor the caller had comes back.
  EXPECT_EQ(platform::cursor_shape(), CursorShape::block);
  EXPECT_EQ(platform::cursor_column(), 0);
  EXPECT_EQ(platform::cursor_row(), 0);

  // The next edit starts in insert mode again and redraws the indicator.
  edit("abc", 4, {keys::ENTER});
  // INSERT is shorter and starts at 75, so columns 72 to 74 must be blanked or the first letters
  // of OVERWRITE would remain.
  EXPECT_EQ(test_support::screen_text(70, 25, 11), "     INSERT");
  EXPECT_EQ(test_support::screen_attr(70, 25), screen::highlight_attr);
  EXPECT_EQ(test_support::screen_attr(75, 25), 0x4F);
  EXPECT_TRUE(insert_mode());

  // A full field puts the cursor on its last position.
  columns_seen.clear();
  // Without SetUp in between, the recording mapper is still installed. Four characters in four
  // columns put the cursor on 23, not on 24 behind the field.
  edit("abcd", 4, {keys::ENTER});
  EXPECT_EQ(columns_seen, std::vector<int>{COLUMN + 3});
}

TEST_F(FieldEditorTest, WindowRelativePositions) {
  // The window's top left corner is column 11, row 6, so position (20, 10) inside it is (20 + 10,
  // 10 + 5) = (30, 15) on the screen.
  screen::set_window(11, 6, 60, 20);
  edit_in_window = true;
  edit_key_mapper = recording_mapper;
  columns_seen.clear();
  edit("ab", 10, {keys::ENTER});
  EXPECT_EQ(test_support::screen_text(COLUMN + 10, ROW + 5, 3), "ab ");
  // Field start 30 plus the two characters of "ab" gives 32.
  EXPECT_EQ(columns_seen, std::vector<int>{COLUMN + 10 + 2});
  // The mode indicator stays at the screen's bottom right.
  EXPECT_EQ(test_support::screen_text(75, 25, 6), "INSERT");
}

TEST_F(FieldEditorTest, F1ShowsHelpAndEditingGoesOn) {
  help::HelpContext = 5;
  edit_replace_first = false;
  // The first PAUSE holds Enter back until the help waits for a key, and the second holds X back
  // until the editor waits again, so neither can be lost to a flush of keys typed ahead.
  EXPECT_EQ(edit("abc", 20, {keys::F1, PAUSE, keys::ENTER, PAUSE, ch('X'), keys::ENTER}), "abcX");
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(form_field, START_FIELD + 1);
}

// --- Numeric fields --------------------------------------------------------

class NumberFieldTest : public FieldEditorTest {
 protected:
  // edit_integer on `value` with `keys`; returns the value.
  int16_t integer(int16_t value, int width, int16_t low, int16_t high, const Keys& k) {
    // `value` is a copy that edit_integer updates on success; after Esc it is returned as it was
    // passed in.
    script_in_stages(k);
    edit_integer("", ROW, COLUMN, width, 0x1F, 0x70, low, high, edit_escaped, value);
    EXPECT_EQ(keys_left(), 0u);
    return value;
  }
};

TEST_F(NumberFieldTest, RefusedEntriesBeepAndAreEditedAgain) {
  struct Case {
    const char* name;
    // In a field two wide, a second character fills the last position and leaves by itself, so
    // three of the rows need no Enter. The empty entry does.
    Keys refused;
  } cases[] = {
      {"two letters", typed("ab")},
      {"a minus sign and a digit", typed("-5")},
      {"empty", Keys{ctrl('y'), keys::ENTER}},
      {"above the range", typed("77")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Compared as a difference, so that beeps counted earlier do not matter.
    long beeps = platform::beep_count();
    // Ctrl-Y clears the field of the refused entry before the accepted 7 is typed.
    EXPECT_EQ(integer(3, 2, 0, 50, c.refused + Keys{ctrl('y')} + typed("7") + Keys{keys::ENTER}),
              7);
    EXPECT_EQ(platform::beep_count(), beeps + 1);
    EXPECT_EQ(form_field, START_FIELD + 1);
  }
}

// The key that left a refused entry counts for nothing: after Up, PgUp or
// F10 on a refused entry the next accepted Enter moves one field forward
// and ends nothing.
TEST_F(NumberFieldTest, RefusedEntryTakesBackTheLeavingKey) {
  for (BiosKey key : {keys::UP, keys::PGUP, keys::PGDN, keys::F10, keys::F2}) {
    SCOPED_TRACE(key);
    SetUp();
    // Were Up not taken back, it would have moved from 5 to 4 and the later Enter only to 5
    // instead of 6; F10 would have left form_done set.
    EXPECT_EQ(
        integer(3, 2, 0, 99, typed("x") + Keys{key, ctrl('y')} + typed("7") + Keys{keys::ENTER}),
        7);
    EXPECT_EQ(form_field, START_FIELD + 1);
    EXPECT_EQ(form_command, FORM_COMMAND_NONE);
    EXPECT_FALSE(form_done);
  }
}

TEST_F(NumberFieldTest, WideFieldShowsInvalidNumberAndDropsOneKey) {
  // The script stops at Enter, so the message's wait finds no key and throws ProgramEnded, leaving
  // the message on the screen to be examined.
  platform::script_keys(typed("abc") + Keys{keys::ENTER});
  // Stop while the message waits for its key.
  int32_t value = 12;
  EXPECT_THROW(edit_number("Count: ", ROW, COLUMN, 26, 0x1F, 0x70, 0, 1000, edit_escaped, value),
               test_support::ProgramEnded);
  EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 34), "Invalid number. Press any key...  ");
  EXPECT_EQ(test_support::screen_attr(COLUMN, ROW), 0x70);
  // The prompt's 7 columns and the field's 26 make 33; the message's attribute covers 34, so
  // COLUMN + 33 is its last column.
  EXPECT_EQ(test_support::screen_attr(COLUMN + 33, ROW), 0x70);
  EXPECT_EQ(test_support::screen_attr(COLUMN + 34, ROW), 0x07);
  // A refused entry never reaches the caller's value.
  EXPECT_EQ(value, 12);

  // The exception broke off an edit halfway, so the state has to be set up anew.
  SetUp();
  long beeps = platform::beep_count();
  // The z answers the message; Ctrl-Y and 999 then go to the reopened field.
  platform::script_keys(typed("abc") + Keys{keys::ENTER, ch('z'), ctrl('y')} + typed("999") +
                        Keys{keys::ENTER});
  edit_number("Count: ", ROW, COLUMN, 26, 0x1F, 0x70, 0, 1000, edit_escaped, value);
  EXPECT_EQ(value, 999);
  // In the wide field the message takes the place of the beep.
  EXPECT_EQ(platform::beep_count(), beeps);
  EXPECT_EQ(keys_left(), 0u);
  EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 10), "Count: 999");
}

TEST_F(NumberFieldTest, EscKeepsTheValueAndShowsIt) {
  // The 7 replaces the shown 42, and Esc drops it again.
  EXPECT_EQ(integer(42, 5, 0, 99, typed("7") + Keys{keys::ESC}), 42);
  EXPECT_TRUE(edit_escaped);
  EXPECT_EQ(form_command, FORM_COMMAND_ESC);
  EXPECT_EQ(test_support::screen_text(COLUMN, ROW, 5), "42   ");
  EXPECT_EQ(test_support::screen_attr(COLUMN + 4, ROW), 0x70);
}

TEST_F(NumberFieldTest, RangesAndSigns) {
  struct Case {
    std::string typed;
    // Both limits belong to the range: with 0 to 99, 99 is accepted, and with -5 to 5, -5 is
    // accepted and -6 refused.
    int16_t low, high;
    bool accepted;
    // Not looked at in refused rows, where the starting value 5 is expected instead.
    int16_t result;
  } cases[] = {
      {"7", 0, 99, true, 7},          {"+7", 0, 99, true, 7},    {"99", 0, 99, true, 99},
      {"-32768", 0, 0, true, -32768},  // 0 to 0 stands for the whole 16-bit range
      {"32767", 0, 0, true, 32767},   {"32768", 0, 0, false, 0}, {"-5", -5, 5, true, -5},
      {"-6", -5, 5, false, 0},        {"1 2", 0, 99, false, 0},  {"++1", 0, 99, false, 0},
      {"-", 0, 99, false, 0},         {"0x1", 0, 99, false, 0},  {"99999999999", 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SetUp();
    Keys k = typed(c.typed) + Keys{keys::ENTER};
    if (!c.accepted) k.push_back(keys::ESC);  // refused: edited again, then given up
    // The longest entry has 11 characters, so at width 12 none fills the field and leaves before
    // its Enter.
    int16_t value = integer(5, 12, c.low, c.high, k);
    EXPECT_EQ(value, c.accepted ? c.result : 5);
    EXPECT_EQ(edit_escaped, !c.accepted);
  }
  SetUp();
  int32_t value = 1;
  // The digits alone, 2147483648, are one above INT32_MAX, so the sign has to be taken into
  // account when the limit is checked.
  platform::script_keys(typed("-2147483648") + Keys{keys::ENTER});
  edit_number("", ROW, COLUMN, 12, 0x1F, 0x70, INT32_MIN, INT32_MAX, edit_escaped, value);
  EXPECT_EQ(value, INT32_MIN);
}

TEST_F(NumberFieldTest, TrimIsOnForTheNumberAndRestoredAfter) {
  edit_trim = false;
  // The outer blanks would spoil the number if the caller's setting applied, so trimming is
  // switched on for the edit, and " 12 " reads as 12.
  EXPECT_EQ(integer(0, 6, 0, 99, typed(" 12 ") + Keys{keys::ENTER}), 12);
  EXPECT_FALSE(edit_trim);
}

}  // namespace
}  // namespace contacts
