// The line editor every typed text of the program goes through: the record
// form's fields, the search code, the report ranges and the key captions.
//
// edit_field edits a caller's text in place at a fixed screen position, in
// insert or overwrite mode, with cursor and word movement and deletions in
// two key sets (cursor keys and WordStar control keys). It returns when a
// key leaves the field and reports where to go next through the shared form
// state (form_state.h): form_field moved, or form_command and form_done set
// by a command key or Esc. The options of form_state.h apply to every edit.
//
// Texts are CP437 bytes (a typed e-acute is stored as 82h). Characters below
// 20h in a text are shown as the character 40h above them.
//
// Keys, as scan * 256 + character; a key whose character is 0 goes by its
// scan code, every other key by its character:
//   32-255 except 127   type it
//   Enter, Tab, Down    form_field + 1       Shift-Tab, Up   form_field - 1
//   PgUp                form_field := 1      PgDn            form_field := form_field_count
//   Esc, Ctrl-Break     restore the text, form_command 20, form_done, escaped
//   F1                  help, then go on     F2 F3 F7-F10    form_command 2..10, form_done
//   Left, Ctrl-S        left                 Right, Ctrl-D   right
//   Home, Ctrl-Q S      to position 1        End, Ctrl-Q D   behind the end
//   Ctrl-Left, Ctrl-A   word left            Ctrl-Right, Ctrl-F  word right
//   Del, Ctrl-G         delete at cursor     Backspace, Ctrl-Backspace  delete before
//   Ctrl-T              delete word          Ctrl-End, Ctrl-Q Y  delete to end
//   Ctrl-Home           delete to start      Ctrl-X, Ctrl-Y  empty the field
//   Ctrl-R, Ctrl-Q L    restore, go on       Ins             toggle_insert
//   F4-F6, Ctrl-P, any other key: nothing. Typing into the last position of
//   the field leaves it with form_field + 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contacts/form_state.h"
#include "platform/keyboard.h"

namespace contacts {

constexpr int MAX_EDIT_WIDTH = 254;

// Once at start-up: edit_key_mapper := map_edit_key, options to their start
// values.
void init_field_editor();

// Edits `text` in a field of `width` positions (at most MAX_EDIT_WIDTH)
// right behind `prompt` at (column, row): absolute screen positions, or
// relative to the console window when edit_in_window is set. `escaped` is
// false at entry and true when the edit ended with Esc. `text` receives the
// result on every way out (after Esc: the text it had, cut to the width),
// trimmed when edit_trim is set.
void edit_field(std::string_view prompt, int row, int column, int width, uint8_t prompt_attr,
                uint8_t text_attr, bool& escaped, std::string& text);

// A whole number from `lowest` to `highest` typed through edit_field. A text
// that is not a number or lies outside the range is refused ("Invalid
// number. Press any key..." over the prompt and field when they span 33
// positions or more, else a beep) and edited again, as if the key that left
// the field had not been pressed. `value` changes only when a number is
// accepted; after Esc its old value is shown again.
void edit_number(std::string_view prompt, int row, int column, int width, uint8_t prompt_attr,
                 uint8_t text_attr, int32_t lowest, int32_t highest, bool& escaped, int32_t& value);
// The same on a 16-bit value; lowest and highest both 0 mean -32768 to 32767.
void edit_integer(std::string_view prompt, int row, int column, int width, uint8_t prompt_attr,
                  uint8_t text_attr, int16_t lowest, int16_t highest, bool& escaped,
                  int16_t& value);

// The standard key mapping (the table above). Ctrl-Q gives quick_prefix.
EditAction map_edit_key(platform::BiosKey key);
// The action of the key that follows Ctrl-Q: S, D, Y, L (or Ctrl-S, -D, -Y,
// -L) give home, end, delete_to_end, restore; any other key none.
EditAction map_quick_key(platform::BiosKey key);

// Flips between insert and overwrite mode: the cursor shape (bar in insert
// mode, underline in overwrite mode) and the indicator at the right end of
// line 25 ("INSERT" at column 75, "OVERWRITE" at column 72).
void toggle_insert();
// True while the current (or last) edit is in insert mode.
bool insert_mode();

// The text without its leading and trailing blanks.
std::string trim_blanks(std::string_view text);

}  // namespace contacts
