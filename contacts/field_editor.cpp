/*
 * Edits one line of text or one number on the screen, key by key. edit_field redraws the working
 * text, waits for a key, has the mapper turn it into an EditAction and passes that to carry_out,
 * which either changes the text or leaves the field by setting form_field, form_command and
 * form_done. The form that called reads those shared variables to decide where to go next.
 * edit_number repeats edit_field until the text is a number in range, and edit_integer wraps it
 * for 16-bit values. The edit_ flags steer all of this, and init_field_editor gives them their
 * starting values.
 */
#include "contacts/field_editor.h"

#include <algorithm>
#include <charconv>

#include "help/help.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/writer.h"

namespace contacts {

namespace keys = platform::keys;
using platform::BiosKey;

namespace {

// Set anew when edit_field starts, so pressing Ins in one field does not carry over to the next.
bool insert_on = true;  // the mode of the current edit

constexpr uint8_t CTRL_A = 1, CTRL_D = 4, CTRL_F = 6, CTRL_G = 7, BACKSPACE = 8, TAB = 9,
                  CTRL_L = 12, ENTER = 13, CTRL_Q = 17, CTRL_R = 18, CTRL_S = 19, CTRL_T = 20,
                  CTRL_X = 24, CTRL_Y = 25, ESC = 27, CTRL_BACKSPACE = 127;

EditAction map_extended(uint8_t scan) {
  switch (scan) {
    case 0:  // Ctrl-Break
      return EditAction::escape;
    case 0x50:  // Down
      return EditAction::next_field;
    case 0x0F:  // Shift-Tab
    case 0x48:  // Up
      return EditAction::previous_field;
    case 0x49:
      return EditAction::first_field;  // PgUp
    case 0x51:
      return EditAction::last_field;  // PgDn
    case 0x3B:
      return EditAction::help;  // F1
    // These six keys share one action; carry_out reads the scan code again to tell which command
    // it was.
    case 0x3C:                  // F2
    case 0x3D:                  // F3
    case 0x41:                  // F7
    case 0x42:                  // F8
    case 0x43:                  // F9
    case 0x44:                  // F10
      return EditAction::command;
    case 0x4B:
      return EditAction::left;
    case 0x4D:
      return EditAction::right;
    case 0x47:
      return EditAction::home;
    case 0x4F:
      return EditAction::end;
    case 0x73:
      return EditAction::word_left;  // Ctrl-Left
    case 0x74:
      return EditAction::word_right;  // Ctrl-Right
    case 0x53:
      return EditAction::delete_char;  // Del
    case 0x75:
      return EditAction::delete_to_end;  // Ctrl-End
    case 0x77:
      return EditAction::delete_to_start;  // Ctrl-Home
    case 0x52:
      return EditAction::toggle_insert;  // Ins
    default:
      return EditAction::none;  // F4, F5, F6 and the rest
  }
}

EditAction map_character(uint8_t c) {
  switch (c) {
    case ENTER:
    case TAB:
      return EditAction::next_field;
    case ESC:
      return EditAction::escape;
    case CTRL_S:
      return EditAction::left;
    case CTRL_D:
      return EditAction::right;
    case CTRL_A:
      return EditAction::word_left;
    case CTRL_F:
      return EditAction::word_right;
    case CTRL_G:
      return EditAction::delete_char;
    case BACKSPACE:
    case CTRL_BACKSPACE:
      return EditAction::backspace;
    case CTRL_T:
      return EditAction::delete_word;
    case CTRL_X:
    case CTRL_Y:
      return EditAction::empty;
    case CTRL_R:
      return EditAction::restore;
    case CTRL_Q:
      return EditAction::quick_prefix;
    default:
      // Code 127 is caught above as Ctrl-Backspace, so 32 to 126 and 128 to 255 are typed into the
      // text.
      return c >= 32 ? EditAction::type_char : EditAction::none;  // Ctrl-P and the rest
  }
}

// Changes a to z alone. Control codes pass through as they are, which lets map_quick_key recognise
// Ctrl-S after this call.
uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Where the field is drawn: the console window or the whole screen.
void write_field_text(std::string_view text, int column, int row, uint8_t attr) {
  if (edit_in_window) {
    screen::fast_write_window(text, column, row, attr);
  } else {
    screen::fast_write_screen(text, column, row, attr);
  }
}

void place_cursor(int column, int row) {
  if (edit_in_window) {
    screen::goto_xy(column, row);
  } else {
    screen::goto_screen_xy(column, row);
  }
}

// One edit in progress. Positions are 1-based; p runs from 1 to length + 1.
struct Edit {
  std::string original;  // the caller's text at the start
  // Never longer than width: restore cuts it and type_char adds nothing to a full field.
  // show_field relies on this when it copies the text into a string of width characters.
  std::string text;      // the working text
  int width = 0;
  int p = 1;

  int length() const { return static_cast<int>(text.size()); }
  // i must lie in 1 to length, so the callers test the bound before calling.
  bool blank_at(int i) const { return text[i - 1] == ' '; }

  // Reads width, so that must be set first. A longer original is cut to it.
  void restore() {
    text = original.substr(0, width);
    p = edit_cursor_at_end ? length() + 1 : 1;
  }
};

void show_field(const Edit& edit, int column, int row, uint8_t attr) {
  // Starting from a full row of blanks wipes what a longer text left on the screen.
  std::string shown(edit.width, ' ');
  for (int i = 0; i < edit.length(); ++i) {
    uint8_t c = static_cast<uint8_t>(edit.text[i]);
    // Control characters are drawn as visible ones: code 1 is shown as 65, the letter A. The text
    // itself keeps the code.
    shown[i] = static_cast<char>(c < 32 ? c + 64 : c);
  }
  write_field_text(shown, column, row, attr);
}

// Returns true when typing the character left the field.
bool type_char(Edit& edit, uint8_t c) {
  // In insert mode a full field drops the character and the cursor stays. With width 3 and "AB",
  // typing C at position 3 moves p to 4, past the width, and so leaves the field; typing it at
  // position 1 gives "CAB" with p at 2 and stays.
  if (insert_on) {
    if (edit.length() < edit.width) {
      edit.text.insert(edit.text.begin() + (edit.p - 1), static_cast<char>(c));
      ++edit.p;
    }
  } else if (edit.p <= edit.width) {
    if (edit.p > edit.length()) {
      edit.text.push_back(static_cast<char>(c));
    } else {
      edit.text[edit.p - 1] = static_cast<char>(c);
    }
    ++edit.p;
  }
  return edit.p > edit.width;
}

void word_left(Edit& edit) {
  if (edit.p <= 1) return;
  // Skips blanks to the left, then the word before them. In "AB CD" position 6 goes to 4, and
  // position 4 goes to 1.
  int p = edit.p - 1;
  while (p >= 1 && (p > edit.length() || edit.blank_at(p))) --p;
  while (p >= 1 && !edit.blank_at(p)) --p;
  edit.p = p + 1;
}

void word_right(Edit& edit) {
  if (edit.p > edit.length()) return;
  // Runs to the end of the word, then over the blanks: in "AB CD" position 1 goes to 4. Without a
  // further word it stops at length + 1.
  int p = edit.p + 1;
  while (p <= edit.length() && !edit.blank_at(p)) ++p;
  while (p <= edit.length() && edit.blank_at(p)) ++p;
  edit.p = p;
}

void delete_word(Edit& edit) {
  if (edit.p > edit.length()) return;
  int i = edit.p;
  // On a word, the word and the blanks after it go: "AB CD" at position 1 becomes "CD". On a
  // blank, just the run of blanks goes. The cursor position stays the same.
  if (!edit.blank_at(i)) {
    while (i <= edit.length() && !edit.blank_at(i)) ++i;
  }
  while (i <= edit.length() && edit.blank_at(i)) ++i;
  edit.text.erase(edit.p - 1, i - edit.p);
}

// Carries out an editing action that keeps the cursor in the field.
void edit_text(Edit& edit, EditAction action) {
  switch (action) {
    case EditAction::left:
      if (edit.p > 1) --edit.p;
      break;
    case EditAction::right:
      if (edit.p <= edit.length()) ++edit.p;
      break;
    case EditAction::home:
      edit.p = 1;
      break;
    case EditAction::end:
      edit.p = edit.length() + 1;
      break;
    case EditAction::word_left:
      word_left(edit);
      break;
    case EditAction::word_right:
      word_right(edit);
      break;
    case EditAction::delete_char:
      if (edit.p <= edit.length()) edit.text.erase(edit.p - 1, 1);
      break;
    case EditAction::backspace:
      // The cursor steps back first, then the character now under it is erased: in "ABC" position
      // 3 becomes 2 and B goes.
      if (edit.p > 1) edit.text.erase(--edit.p - 1, 1);
      break;
    case EditAction::delete_word:
      delete_word(edit);
      break;
    case EditAction::delete_to_end:
      // p is at most length + 1, so this can shorten the text but not pad it.
      edit.text.resize(edit.p - 1);
      break;
    case EditAction::delete_to_start:
      edit.text.erase(0, edit.p - 1);
      edit.p = 1;
      break;
    case EditAction::empty:
      edit.text.clear();
      edit.p = 1;
      break;
    case EditAction::restore:
      edit.restore();
      break;
    case EditAction::toggle_insert:
      toggle_insert();
      break;
    default:
      break;
  }
}

// Carries out one key; returns true when it left the field.
bool carry_out(Edit& edit, BiosKey key, EditAction action, bool& escaped) {
  switch (action) {
    case EditAction::type_char:
      // Filling the last position acts like Enter and goes on to the next field.
      if (!type_char(edit, platform::key_char(key))) return false;
      ++form_field;
      return true;
    case EditAction::next_field:
      ++form_field;
      return true;
    case EditAction::previous_field:
      // May reach 0, and next_field may pass the last field. No limit is applied here: entry_form
      // wraps around, while date_field takes it as leaving the date.
      --form_field;
      return true;
    case EditAction::first_field:
      form_field = 1;
      // Fields are counted by whichever loop is running, so inside a date PgUp goes to the month.
      return true;
    case EditAction::last_field:
      form_field = form_field_count;
      return true;
    case EditAction::escape:
      // Puts the starting text back before leaving, so the caller does not receive the abandoned
      // typing.
      edit.restore();
      form_command = FORM_COMMAND_ESC;
      form_done = true;
      escaped = true;
      return true;
    case EditAction::command:
      // form_field stays where it is and the typed text is kept; the form decides what the command
      // does.
      form_command = form_command_of(platform::key_scan(key));
      form_done = true;
      return true;
    case EditAction::help:
      help::show_help();
      return false;
    default:
      edit_text(edit, action);
      return false;
  }
}

}  // namespace

// Callers change single flags around an edit and set them back afterwards, as a flag left changed
// would affect later fields too.
void init_field_editor() {
  edit_key_mapper = map_edit_key;
  edit_upper_case = false;
  edit_cursor_at_end = true;
  edit_trim = true;
  edit_insert_start = true;
  edit_replace_first = true;
  edit_in_window = false;
}

EditAction map_edit_key(BiosKey key) {
  uint8_t c = platform::key_char(key);
  // A key without a character, such as an arrow or function key, has character code 0 and is told
  // apart by its scan code.
  return c == 0 ? map_extended(platform::key_scan(key)) : map_character(c);
}

EditAction map_quick_key(BiosKey key) {
  // The second key counts with or without Ctrl and in either case, so Ctrl-Q followed by s, S or
  // Ctrl-S goes to the start. An unknown second key is used up without effect.
  switch (upper(platform::key_char(key))) {
    case 'S':
    case CTRL_S:
      return EditAction::home;
    case 'D':
    case CTRL_D:
      return EditAction::end;
    case 'Y':
    case CTRL_Y:
      return EditAction::delete_to_end;
    case 'L':
    case CTRL_L:
      return EditAction::restore;
    default:
      return EditAction::none;
  }
}

void toggle_insert() {
  insert_on = !insert_on;
  if (insert_on) {
    screen::cursor_shape_insert();
    // OVERWRITE covers columns 72 to 80 and INSERT just 75 to 80, so the blanks in 70 to 79 are
    // needed to clear its first letters.
    screen::write_at(70, 25, 2, "          ");
    screen::write_at(75, 25, 3, "INSERT");
  } else {
    screen::cursor_shape_normal();
    screen::write_at(72, 25, 3, "OVERWRITE");
  }
}

bool insert_mode() {
  return insert_on;
}

std::string trim_blanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  // An empty or all-blank text has no first character to cut from and gives an empty string.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Takes row before column, while the drawing and cursor helpers take column first.
void edit_field(std::string_view prompt, int row, int column, int width, uint8_t prompt_attr,
                uint8_t text_attr, bool& escaped, std::string& text) {
  // Ctrl-Break needs no switching off here: the keyboard gives it as key
  // code 0 and it never stops the program.
  Edit edit;
  edit.width = std::clamp(width, 1, MAX_EDIT_WIDTH);
  // toggle_insert changes the cursor shape, so the caller's cursor is saved before it and put back
  // at the end.
  screen::CursorState saved_cursor = screen::save_cursor_state();
  escaped = false;

  write_field_text(prompt, column, row, prompt_attr);
  int start = column + static_cast<int>(prompt.size());

  edit.original = text;
  edit.restore();
  // Set to the opposite on purpose: the toggle that follows flips it to the wanted mode and also
  // draws the cursor shape and the indicator.
  insert_on = !edit_insert_start;
  toggle_insert();

  EditKeyMapper mapper = edit_key_mapper ? edit_key_mapper : map_edit_key;
  bool first_key = true;
  bool left = false;
  while (!left) {
    // With a full text p can be width + 1, so it is pulled back to keep the cursor inside the
    // field.
    edit.p = std::min(edit.p, edit.width);
    show_field(edit, start, row, text_attr);
    place_cursor(start + edit.p - 1, row);

    BiosKey key = screen::bios_wait_key();
    if (edit_upper_case) {
      // Only the character is changed; the scan code is kept for the mapper and for command keys.
      key = platform::bios_key(platform::key_scan(key), upper(platform::key_char(key)));
    }
    EditAction action = mapper(key);
    // key still holds Ctrl-Q afterwards. That does no harm, because the actions map_quick_key
    // returns do not look at the key.
    if (action == EditAction::quick_prefix) action = map_quick_key(screen::bios_wait_key());
    // Typing first replaces the old text, while moving or deleting first keeps it for correction.
    if (first_key && edit_replace_first && action == EditAction::type_char) {
      edit.text.clear();
      edit.p = 1;
    }
    first_key = false;
    left = carry_out(edit, key, action, escaped);
  }
  edit.p = std::min(edit.p, edit.width);
  // Draws once more, because the key that left the field may have added a character or restored
  // the old text.
  show_field(edit, start, row, text_attr);

  text = edit_trim ? trim_blanks(edit.text) : edit.text;
  screen::restore_cursor_state(saved_cursor);
}

namespace {

// A signed whole number in decimal, nothing else; false for anything else
// (an empty text included) and for a number beyond 32 bits.
bool parse_whole_number(std::string_view text, int32_t& number) {
  // from_chars accepts a minus sign but no plus, so one leading plus is removed here: "+5" gives
  // 5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && stop == end;
}

}  // namespace

void edit_number(std::string_view prompt, int row, int column, int width, uint8_t prompt_attr,
                 uint8_t text_attr, int32_t lowest, int32_t highest, bool& escaped,
                 int32_t& value) {
  // Set once, outside the loop, so a refused entry comes back for correction instead of the old
  // value.
  std::string text = std::to_string(value);
  bool saved_trim = edit_trim;
  // Blanks around the digits would make the number unreadable to parse_whole_number, so trimming
  // is forced on whatever the caller had set.
  edit_trim = true;
  int field_column = column + static_cast<int>(prompt.size());
  int span = width + static_cast<int>(prompt.size()) + 1;
  for (;;) {
    // A refused entry must not count the key that left the field: where it
    // moved to and any command it gave are taken back before editing again.
    int16_t saved_field = form_field;
    int16_t saved_command = form_command;
    bool saved_done = form_done;
    edit_field(prompt, row, column, width, prompt_attr, text_attr, escaped, text);
    // value was never touched, but the field may show a refused entry from an earlier round, so
    // the old number is drawn again.
    if (escaped) {
      write_field_text(screen::pad_with_blanks(std::to_string(value), width), field_column, row,
                       text_attr);
      break;
    }
    int32_t number = 0;
    if (parse_whole_number(text, number) && number >= lowest && number <= highest) {
      value = number;
      break;
    }
    form_field = saved_field;
    form_command = saved_command;
    form_done = saved_done;
    // The message has 32 characters and is written over the prompt and the field, which the next
    // round draws again. A date part has no prompt and width 2, so its span is 3 and it beeps.
    if (span >= 33) {
      write_field_text(screen::pad_with_blanks("Invalid number. Press any key...", span), column,
                       row, text_attr);
      screen::bios_wait_key();
    } else {
      platform::beep();  // the bell character to the console
    }
  }
  edit_trim = saved_trim;
}

void edit_integer(std::string_view prompt, int row, int column, int width, uint8_t prompt_attr,
                  uint8_t text_attr, int16_t lowest, int16_t highest, bool& escaped,
                  int16_t& value) {
  int32_t low = lowest, high = highest;
  // Limits of 0 and 0 mean no limits of the caller's own, so the whole 16-bit range is allowed.
  if (low == 0 && high == 0) {
    low = INT16_MIN;
    high = INT16_MAX;
  }
  int32_t number = value;
  edit_number(prompt, row, column, width, prompt_attr, text_attr, low, high, escaped, number);
  // The cast loses nothing: the number passed the 16-bit limits or, after Esc, is still the value
  // that came in.
  value = static_cast<int16_t>(number);
}

}  // namespace contacts
