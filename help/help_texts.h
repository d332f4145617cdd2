// The help texts, one per help context (and, for the pull-down menus, one
// per menu heading), exactly as the screens show them, blanks and typing
// slips included.
//
// A text is a run of CP437 bytes with two control marks that show_help acts
// on; no other control byte occurs in any text:
//   '\n'  a line end (the console's line end, not a character)
//   '\f'  a page end: " Press any key..." and a wait for a key; the next
//         page then follows on a new line
// Every text lines up in the 43 x 12 inside of the help window; a line of
// 43 characters fills the width, so the cursor wraps and the line end after
// it leaves an empty line.
#pragma once

#include <cstdint>
#include <string_view>

namespace help {

constexpr char LINE_END = '\n';
constexpr char PAGE_END = '\f';

// What a page end writes before it waits.
constexpr std::string_view PAGE_END_PROMPT = " Press any key...";

// Help context numbers (the values of HelpContext).
constexpr int16_t CONTEXT_MENU_BAR = 2;
constexpr int16_t CONTEXT_PULLDOWN = 3;
constexpr int16_t CONTEXT_RECORD_DISPLAY = 4;
constexpr int16_t CONTEXT_RECORD_INPUT = 5;
constexpr int16_t CONTEXT_REPORT_SCREEN = 6;
constexpr int16_t CONTEXT_DATE_FIELD = 7;
constexpr int16_t CONTEXT_SEARCH_CODE = 8;

// The text of `context`; for CONTEXT_PULLDOWN the text of menu heading
// `menu_column` (0 File, 1 Reports, 2 Utilities, 3 Options). An unknown
// context or column gives the empty text.
std::string_view help_text(int16_t context, int16_t menu_column);

}  // namespace help
