/*
 * Gives the shared form state and editor options their single definition and load-time values.
 */
#include "contacts/form_state.h"

namespace contacts {

int16_t form_field = 1;
int16_t form_field_count = 1;
int16_t form_command = 0;
bool form_done = false;
bool edit_escaped = false;

bool edit_upper_case = false;
bool edit_cursor_at_end = true;
bool edit_trim = true;
bool edit_insert_start = true;
bool edit_replace_first = true;
bool edit_in_window = false;

// Stays null until init_field_editor runs, so that call must precede the first edit.
EditKeyMapper edit_key_mapper = nullptr;

}  // namespace contacts
