// The message windows of the record display. Each is a pop-up from row 12
// to row 18 with a double frame, light grey on black: its first lines in
// yellow from row 2 on, the rest in light grey, the last one "Press any
// key...". Each waits for a key, which it drops with whatever was typed
// ahead, and closes; index_error_stop ends the program instead.
//
//   WINDOW              COLUMNS  SHOWN WHEN
//   wrap_to_top_window  12-32    a step forward passes the last record
//   wrap_to_end_window  12-32    a step backward passes record 1
//   no_match_window     12-52    a search finds no entry at or after its key
//   no_contact_window   12-52    the data file holds no record in use
//   index_error_stop    15-61    an index leads nowhere while contacts exist
//
// They show what they are given and change no state of the display.
#pragma once

#include <string_view>

namespace contacts {

// "End of File!  Wrapping to Top." and "Top of File!  Wrapping to End.".
void wrap_to_top_window();
void wrap_to_end_window();

// "No close match to : <key>" or, for a date index (`date_key` true, `key`
// the YYMMDD key, blanks where it is short), "No close date found to :
// <MM/DD/YY>"; then "Display begins at top of file.".
void no_match_window(bool date_key, std::string_view key);

// "There are no contacts on file." and "Use File-Input to add contacts.".
void no_contact_window();

// "ERROR in Index files.  Rebuild Indexes" and "using the Utilities-Refresh
// Data option."; after the key the program ends through fatal_stop.
[[noreturn]] void index_error_stop();

}  // namespace contacts
