// Date fields: every date of the system is an eight-character text
// MM/DD/YY (month in characters 1-2, day in 4-5, year in 7-8, slashes in 3
// and 6); an empty date is "  /  /  ". Dates are never turned into a
// calendar type; indexes and ranges compare them in the key form YYMMDD.
//
// date_field edits a date as three two-digit numeric fields typed in
// overwrite mode: the month at the given column, the day three columns
// further, the year six columns further. The month must be 1-12; the day
// the date will hold must not exceed the limit of the month it will hold
// (February always 29, 31 while the month is blank), checked when the day
// and when the month is entered. A month or day entered as 0 keeps the two
// characters the date had. A year typed as 0 or 00 is the year 2000, "00",
// when the date has a month and a day, and blanks otherwise; a year passed
// over without typing keeps its two characters. The calling form
// draws the slashes and the field's background and writes the returned
// date into the field afterwards.
#pragma once

#include <string>
#include <string_view>

namespace contacts {

// The empty date: slashes only.
constexpr std::string_view BLANK_DATE = "  /  /  ";

// The highest day of `month` (1-12); 31 for any other month (0: not given).
int days_in_month(int month);

// Edits `text` and puts the date into `result` (`text` may be the same
// variable). Starts on the month with form_field := 1 and runs its own
// field loop with the keys of the field editor; on return:
//   - left forward (past the year, PgDn): form_field = its value at entry + 1;
//   - left backward (before the month) or by a command key (F2, F3, F7-F10,
//     after the part being typed was checked and stored): form_field = its
//     value at entry - 1; form_command holds a command key, form_done false;
//   - Esc: result = `text` unchanged, form_command 20, form_done true,
//     edit_escaped true, form_field = its value at entry - 1.
// The help context is 7 while it runs. Leaves edit_cursor_at_end and
// edit_insert_start true.
// REQUIRES: init_field_editor has run.
void date_field(std::string& result, int row, int column, std::string text);

// The error window of a refused part: kind 1 invalid month, kind 2 invalid
// day with the month's `limit`. Waits for a key, which it drops.
void show_date_error(int kind, int limit = 0);

}  // namespace contacts
