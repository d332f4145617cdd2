// Code page 437, the PC's character set, and its Unicode forms.
//
// Every one of the 256 codes has a glyph, the control range included (01h
// smiley, 1Bh left arrow, 7Fh house, ...), so that no stored byte ever
// reaches the terminal raw. The screen is sent as UTF-8; where the terminal's
// locale is not UTF-8, a glyph goes out in the locale's own set where it has
// one (charset.h), line drawing through the terminal's alternate character
// set (terminfo acsc), and the rest as an ASCII stand-in. Typed Unicode maps back to CP437; 00h is a blank on screen
// and never typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Unicode character the PC shows for CP437 code `code`.
char32_t cp437_to_unicode(uint8_t code);

// The CP437 code of Unicode character `c`: true and *code set when it has
// one. ASCII maps to itself (control characters included).
bool unicode_to_cp437(char32_t c, uint8_t* code);

// Appends `c` (a valid Unicode scalar value) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Decodes the UTF-8 character at the front of `bytes`. Returns its length
// (1-4) with *c set, 0 when `bytes` is a valid but incomplete start, or -1
// when the first byte cannot begin a valid character (the caller skips one
// byte).
int decode_utf8(std::string_view bytes, char32_t* c);

// For terminals without UTF-8: the VT100 line-drawing character (terminfo
// acsc name, e.g. 'q' horizontal line) that shows CP437 code `code`, or 0
// when it has none.
char cp437_acs_char(uint8_t code);

// For terminals without UTF-8: a printable ASCII stand-in for `code`
// (the character itself for 20h-7Eh).
char cp437_ascii_stand_in(uint8_t code);

}  // namespace platform
