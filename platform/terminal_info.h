// The terminal's terminfo entry (the tinfo library of ncurses), read once by
// the terminal backend. Kept apart because <term.h> defines a macro for
// every capability name.
#pragma once

#include <string>

namespace platform {

// Loads the entry of $TERM for the terminal on `fd`. False when $TERM is
// unset or unknown.
bool load_terminfo(int fd);

// String capability `name` without its padding ("$<5>"), or `fallback`
// when the terminal has none.
std::string terminfo_string(const char* name, const char* fallback);
bool terminfo_has_string(const char* name);
// Numeric capability `name`, or -1.
int terminfo_number(const char* name);

// The colours the screen is drawn with: terminfo's "colors" (0 when it has
// none), or 0 when NO_COLOR is set and not empty (no-color.org), so that
// the screen is drawn as on a monochrome terminal.
int drawing_colours();

}  // namespace platform
