// Terminal safety: a contact whose fields hold ESC and the other control
// bytes (00h-1Fh, 7Fh, 9Bh: CSI on a terminal that takes 8-bit controls),
// stored as a file from the DOS program would hold them, is shown on the
// record display and in the screen report as CP437 glyphs, and no byte of it
// reaches the terminal raw. Every byte the program sends is read back and
// parsed with the grammar of the sequences the terminal backend emits; any
// other control byte, any other escape sequence and any C1 character fails.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;
constexpr int WAIT_MS = e2e::APP_WAIT_MS;

// Every control byte, and escape sequences that would act on a terminal
// that got them raw: clear, colour, title, clipboard, reset, status report.
const std::string FIRST =
    std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f") + "\x10\x11";
const std::string LAST = std::string("Z\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f") +
                         "\x7f\x9b" + std::string(1, '\0');
const std::string ACTIVITY =
    "\x1b[2J\x1b]0;owned\x07\x9b"
    "31m";
const std::string CITY =
    "\x1b"
    "c\x1b[H\x1b[0m";
const std::string NOTE =
    "\x1b]52;c;AAAA\x07 \x9b"
    "6n \x1b[6n";

// A contact's field shows as its CP437 bytes, 00h as a blank.
std::string as_shown(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

bool on_screen(e2e::Session& s, const std::string& cp437) {
  for (int row = 1; row <= 25; ++row) {
    if (e2e::cells(s, 1, row, 80).find(cp437) != std::string::npos) return true;
  }
  return false;
}

// The contact above stored through the engine, as an old file holds it.
void store_hostile_contact() {
  engine::engine_init();
  contacts::open_database(nullptr);
  contacts::clear_form();
  contacts::form_fields.first_name = FIRST;
  contacts::form_fields.last_name = LAST;
  contacts::form_fields.activity = ACTIVITY;
  contacts::form_fields.city = CITY;
  contacts::form_fields.notes[0] = NOTE;
  contacts::form_to_record();
  contacts::main_database().add_contact(contacts::record_buffer);
  contacts::close_database();
}

// From the menu bar: File / Display, As Input, until the contact is shown.
void open_record_display(e2e::Session& s) {
  ASSERT_TRUE(e2e::press_then_text(s, keys::ENTER, "Search"));
  e2e::press(s, keys::DOWN);
  ASSERT_TRUE(e2e::wait_until(
      s, [&] { return e2e::cell_attribute(s, 3, 5) == 0x70; }, WAIT_MS));
  ASSERT_TRUE(e2e::press_then_text(s, keys::ENTER, "As Input"));
  ASSERT_TRUE(e2e::press_then_shown(s, keys::ENTER, as_shown(LAST.substr(0, LAST.size() - 1))));
}

// Where Reports / By Name is opened from.
enum class From {
  menu_bar,          // the File heading marked, no pull-down open
  file_pulldown,     // the File pull-down open
  reports_pulldown,  // the Reports pull-down a report left open, By Name marked
};

// Reports / By Name, until the report screen names the screen as its
// device.
void open_report_screen(e2e::Session& s, From from) {
  if (from != From::reports_pulldown) {
    // Right marks the Reports heading, drawn last; from an open pull-down
    // it opens the Reports one too, By Name marked. (Here an Enter waited
    // on for "By Name" chose By Name at once: the test passed only while
    // the pull-down was still on screen when it looked.)
    e2e::press(s, keys::RIGHT);
    ASSERT_TRUE(e2e::wait_until(
        s,
        [&] {
          return e2e::cell_attribute(s, 16, 2) == 0x70 &&
                 (from == From::menu_bar || e2e::screen_contains(e2e::screen(s), "By Name"));
        },
        WAIT_MS))
        << e2e::screen_text(s);
  }
  if (from == From::menu_bar) {
    ASSERT_TRUE(e2e::press_then_text(s, keys::ENTER, "By Name"));
  }
  e2e::press(s, keys::ENTER);
  ASSERT_TRUE(e2e::wait_for_row_text(s, 22, "SCREEN", WAIT_MS)) << e2e::screen_text(s);
}

// Decodes the program's output with the grammar of what the terminal backend
// writes (platform/terminal_output.cpp, terminfo's xterm-256color strings):
//   ESC [ [?] digits-and-semicolons [space] final   final in H J C D m l h q t
//   ESC ( 0  /  ESC ( B                             line drawing on and off
//   CR                                              cursor to column 1
//   UTF-8 of characters from 20h up, none in the C1 range 80h-9Fh, not 7Fh.
// Returns "" or what was found where.
std::string first_stray(const std::string& out) {
  auto where = [&](size_t i, const std::string& what) {
    size_t from = i < 24 ? 0 : i - 24;
    std::string context;
    for (size_t j = from; j < out.size() && j < i + 24; ++j) {
      auto c = static_cast<unsigned char>(out[j]);
      context += c < 0x20 || c >= 0x7F ? "<" + std::to_string(c) + ">" : std::string(1, out[j]);
    }
    return what + " at byte " + std::to_string(i) + ": " + context;
  };
  size_t i = 0;
  while (i < out.size()) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B) {
      if (i + 2 < out.size() && out[i + 1] == '(' && (out[i + 2] == '0' || out[i + 2] == 'B')) {
        i += 3;
        continue;
      }
      if (i + 1 >= out.size() || out[i + 1] != '[') return where(i, "an escape sequence not ours");
      size_t j = i + 2;
      bool private_mode = j < out.size() && out[j] == '?';
      if (private_mode) ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      bool space = j < out.size() && out[j] == ' ';
      if (space) ++j;
      if (j >= out.size()) return where(i, "a cut sequence");
      char final = out[j];
      bool ok = private_mode ? (final == 'l' || final == 'h') && !space
                : space      ? final == 'q'
                             : std::string_view("HJCDmt").find(final) != std::string_view::npos;
      if (!ok) return where(i, "a control sequence not ours");
      i = j + 1;
      continue;
    }
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return where(i, "a raw control byte");
    if (c < 0x80) {
      ++i;
      continue;
    }
    // UTF-8, strictly.
    int length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) length = 0;
    if (length == 0 || i + length > out.size()) return where(i, "a byte that is no UTF-8");
    char32_t u = c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(out[i + k]);
      if ((next & 0xC0) != 0x80) return where(i, "a byte that is no UTF-8");
      u = u << 6 | (next & 0x3F);
    }
    if (u >= 0x80 && u <= 0x9F) return where(i, "a C1 control character");
    i += length;
  }
  return "";
}

TEST(TerminalSafety, ParserAcceptsTheBackendsSequencesAndRejectsStrayControls) {
  struct Case {
    std::string bytes;
    bool clean;
  };
  const Case cases[] = {
      {"\x1b[H\x1b[2J\x1b[0;97;44mA\x1b[5;10H\x1b[?25l\x1b[?12l\x1b[?25h\x1b[3 q\r\x1b[2C", true},
      {"\xe2\x98\xba\xe2\x86\x90\xc2\xa2\xe2\x8c\x82", true},  // smiley, left arrow, cent, house
      {"A\x1b"
       "cB",
       false},
      {"\x1b]0;t\x07", false},
      {"\x07", false},
      {std::string("A\0B", 3), false},
      {"\x7f", false},
      {"\x9b"
       "31m",
       false},
      {"\xc2\x9b"
       "31m",
       false},
      {"\x1b[6n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_stray(c.bytes).empty(), c.clean) << first_stray(c.bytes);
  }
}

TEST(TerminalSafety, ControlBytesInAStoredContactReachTheTerminalOnlyAsGlyphs) {
  test_support::ScratchDirectory scratch;
  store_hostile_contact();
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);
  const std::vector<std::string> fields = {FIRST, LAST, ACTIVITY, CITY, NOTE};

  // File / Display, As Input: the contact on the record form.
  ASSERT_NO_FATAL_FAILURE(open_record_display(*s));
  for (const std::string& field : fields) {
    EXPECT_TRUE(on_screen(*s, as_shown(field))) << "record form\n" << e2e::screen_text(*s);
  }
  EXPECT_EQ(e2e::cell_unicode(*s, 57 + 10, 8), U'\u2190');  // 1Bh: the left arrow
  e2e::press(*s, keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cells(*s, 30, 6, 5) == std::string(5, '\xCD'); }, WAIT_MS))
      << e2e::screen_text(*s);

  // Reports / By Name to the screen: the long form.
  e2e::press_esc(*s);
  ASSERT_NO_FATAL_FAILURE(open_report_screen(*s, From::menu_bar));
  e2e::press(*s, keys::F2);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Press any key for next record", WAIT_MS))
      << e2e::screen_text(*s);
  for (const std::string& field : {FIRST, ACTIVITY, NOTE}) {
    EXPECT_TRUE(on_screen(*s, as_shown(field))) << "screen report\n" << e2e::screen_text(*s);
  }
  EXPECT_TRUE(on_screen(*s, as_shown(LAST).substr(0, 12))) << e2e::screen_text(*s);
  e2e::press_esc(*s);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Report Complete", WAIT_MS)) << e2e::screen_text(*s);
  e2e::press_bytes(*s, " ");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "REPORT BY NAME"); }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  const std::string& out = e2e::raw_output(*s);
  EXPECT_GT(out.size(), 4000u);
  EXPECT_EQ(first_stray(out), "");
}

// Leaves the report after its last contact: the "Report Complete" box, a
// key, the report screen gone.
void finish_report(e2e::Session& s) {
  ASSERT_TRUE(e2e::wait_for_text(s, "Report Complete", WAIT_MS)) << e2e::screen_text(s);
  e2e::press_bytes(s, " ");
  ASSERT_TRUE(e2e::wait_until(
      s, [&] { return !e2e::screen_contains(e2e::screen(s), "REPORT BY NAME"); }, WAIT_MS))
      << e2e::screen_text(s);
}

TEST(TerminalSafety, TheEditFormShowsStoredControlBytesAsGlyphsInEveryField) {
  test_support::ScratchDirectory scratch;
  store_hostile_contact();
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_NO_FATAL_FAILURE(open_record_display(*s));

  // F3: the edit form, which starts in the last date. PgUp to the title,
  // then Enter through first name, middle, last name, activity, position,
  // both address lines and the city: the field editor draws each stored
  // text as it takes the field. PgDn and Up three times: the first note.
  e2e::press(*s, keys::F3);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "< EDIT >", WAIT_MS)) << e2e::screen_text(*s);
  e2e::press(*s, keys::PGUP);
  for (int field = 1; field < 9; ++field) e2e::press(*s, keys::ENTER);
  e2e::press(*s, keys::PGDN);
  for (int field = 26; field > 23; --field) e2e::press(*s, keys::UP);
  e2e::settle(*s);
  for (const std::string& field : {FIRST, LAST, ACTIVITY, CITY}) {
    EXPECT_TRUE(on_screen(*s, as_shown(field))) << "edit form\n" << e2e::screen_text(*s);
  }
  // The field in edit shows a character below 20h as the letter 40h above
  // it (1Bh as "[", 07h as "G"), as the field editor always has: letters,
  // no raw byte. Left, the field shows its glyphs again.
  std::string in_edit = NOTE;
  for (char& c : in_edit) {
    if (static_cast<unsigned char>(c) < 0x20) c = static_cast<char>(c + 0x40);
  }
  EXPECT_TRUE(on_screen(*s, in_edit)) << "edit form\n" << e2e::screen_text(*s);
  EXPECT_EQ(e2e::cell_unicode(*s, 57 + 10, 8), U'\u2190');  // 1Bh in the last name

  // Esc: nothing changed, the contact shown again; F10 ends the display.
  e2e::press_esc(*s);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "< EDIT >"); }, WAIT_MS))
      << e2e::screen_text(*s);
  for (const std::string& field : {FIRST, LAST, ACTIVITY, CITY, NOTE}) {
    EXPECT_TRUE(on_screen(*s, as_shown(field))) << "after the edit\n" << e2e::screen_text(*s);
  }
  e2e::press(*s, keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cells(*s, 30, 6, 5) == std::string(5, '\xCD'); }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  EXPECT_EQ(first_stray(e2e::raw_output(*s)), "");
}

TEST(TerminalSafety, TheShortFormAndMailingLabelsToTheScreenShowStoredControlBytesAsGlyphs) {
  test_support::ScratchDirectory scratch;
  store_hostile_contact();
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));  // File, then Reports

  struct Case {
    int downs;  // in the "Formats" list, from "Long Form"
    const char* caption;
    std::vector<std::string> shown;
  };
  // The short form shows "last, f. " and the activity; a label the first
  // and last names and "city, ".
  const Case cases[] = {
      {1, "SHORT FORM", {as_shown(LAST).substr(0, 14), as_shown(ACTIVITY)}},
      {2, "MAILING LABELS", {as_shown(FIRST + " " + LAST).substr(0, 20), as_shown(CITY) + ", "}},
  };
  From from = From::file_pulldown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    ASSERT_NO_FATAL_FAILURE(open_report_screen(*s, from));
    from = From::reports_pulldown;
    ASSERT_TRUE(e2e::press_then_text(*s, keys::F7, "Formats"));
    for (int i = 0; i < c.downs; ++i) e2e::press(*s, keys::DOWN);
    e2e::press(*s, keys::ENTER);
    ASSERT_TRUE(e2e::wait_for_row_text(*s, 22, c.caption, WAIT_MS)) << e2e::screen_text(*s);
    e2e::press(*s, keys::F2);
    ASSERT_TRUE(e2e::wait_for_text(*s, "Report Complete", WAIT_MS)) << e2e::screen_text(*s);
    for (const std::string& text : c.shown) {
      EXPECT_TRUE(on_screen(*s, text)) << e2e::screen_text(*s);
    }
    ASSERT_NO_FATAL_FAILURE(finish_report(*s));
  }
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  EXPECT_EQ(first_stray(e2e::raw_output(*s)), "");
}

// The search prompt shows no stored text; the "No close match" box shows
// the typed code, which may hold 9Bh (typed as its glyph, the cent sign).
TEST(TerminalSafety, TheSearchPromptAndNoMatchBoxSendNoRawByte) {
  test_support::ScratchDirectory scratch;
  store_hostile_contact();
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  for (int row = 5; row <= 6; ++row) {
    e2e::press(*s, keys::DOWN);
    ASSERT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::cell_attribute(*s, 3, row) == 0x70; }, WAIT_MS));
  }
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "By Name"));
  e2e::press(*s, keys::DOWN);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cell_attribute(*s, 33, 7) == 0x70; }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Input Search Code :"));
  e2e::type_text(*s, "\x9b[6n\r");  // CP437 9Bh (sent as UTF-8): above every name
  ASSERT_TRUE(e2e::wait_for_text(*s, "No close match to :", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(on_screen(*s, "\x9b[6n")) << e2e::screen_text(*s);
  e2e::press_bytes(*s, " ");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return on_screen(*s, as_shown(ACTIVITY)); }, WAIT_MS))
      << e2e::screen_text(*s);
  e2e::press(*s, keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cells(*s, 30, 6, 5) == std::string(5, '\xCD'); }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  EXPECT_EQ(first_stray(e2e::raw_output(*s)), "");
}

}  // namespace
