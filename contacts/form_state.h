// The state every field loop of the program shares: which field is being
// edited, which command key ended the form, and the options of the field
// editor.
//
// A form (the record form, the report screen, the key-names screen, a date
// field) owns these while it runs: it sets form_field and form_field_count,
// clears form_done and loops, editing field form_field, until form_done.
// The field editor moves form_field (+1, -1, to 1, to form_field_count) and
// sets form_command with form_done when a command key ends the form.
//
// The options hold for every edit until a caller changes them;
// init_field_editor gives them their start values (shown below).
#pragma once

#include <cstdint>

#include "platform/keyboard.h"
#include "screen/writer.h"

namespace contacts {

// --- Shared form state ------------------------------------------------------
extern int16_t form_field;        // number of the field being edited
extern int16_t form_field_count;  // number of the form's last field (PgDn)
// The command key that ended the form: 2 F2, 3 F3, 7 F7, 8 F8, 9 F9, 10 F10,
// 20 Esc. Unchanged by every other way of leaving a field.
extern int16_t form_command;
extern bool form_done;     // set with form_command; the editor never clears it
extern bool edit_escaped;  // the escaped flag every caller passes to the editor

// The command of a function key (screen::KEY_F2 ... KEY_F10, the key's
// code): its number.
constexpr int16_t form_command_of(uint16_t function_key) {
  return static_cast<int16_t>(function_key - screen::KEY_F1 + 1);
}
constexpr int16_t FORM_COMMAND_ESC = 20;
// The record form's commands: F7 asks to delete the shown contact, F10
// saves. A form sets FORM_COMMAND_NONE before its field loop, so that
// afterwards it can tell whether a command key ended a field.
constexpr int16_t FORM_COMMAND_DELETE = form_command_of(screen::KEY_F7);
constexpr int16_t FORM_COMMAND_SAVE = form_command_of(screen::KEY_F10);
constexpr int16_t FORM_COMMAND_NONE = 11;

// --- Editor options -----------------------------------------------------------
// What each option does when set, and its start value.
extern bool edit_upper_case;     // typed a-z become A-Z; starts false
extern bool edit_cursor_at_end;  // the cursor starts behind the text, else on 1; starts true
extern bool edit_trim;           // leading and trailing blanks removed; starts true
extern bool edit_insert_start;   // an edit starts in insert mode; starts true
extern bool edit_replace_first;  // typing as the first key empties the field; starts true
extern bool edit_in_window;      // positions relative to the console window; starts false

// --- Key mapping ---------------------------------------------------------------
// What one key does inside a field.
enum class EditAction : uint8_t {
  none,
  type_char,       // type the key's character
  next_field,      // form_field + 1
  previous_field,  // form_field - 1
  first_field,     // form_field := 1
  last_field,      // form_field := form_field_count
  escape,          // abandon the edit
  help,            // show the help of the current context
  command,         // F2, F3, F7-F10: end the form
  left,            // one position left
  right,           // one position right
  home,            // position 1
  end,             // behind the last character
  word_left,
  word_right,
  delete_char,  // the character under the cursor
  backspace,    // the character before the cursor
  delete_word,  // the word right of the cursor
  delete_to_end,
  delete_to_start,
  empty,    // the whole field
  restore,  // the text the edit began with
  toggle_insert,
  quick_prefix,  // Ctrl-Q: the next key chooses the action
};

// Turns a key code (scan * 256 + character) into an action.
using EditKeyMapper = EditAction (*)(platform::BiosKey key);
// The mapper edit_field uses; init_field_editor sets it to map_edit_key.
extern EditKeyMapper edit_key_mapper;

}  // namespace contacts
