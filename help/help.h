// Context help on F1.
//
// Each screen sets HelpContext while it is active (see help_texts.h for
// the values); show_help shows the text of the current context in a pop-up
// over the top left of the screen, waits for a key and closes the pop-up,
// so the calling screen goes on exactly where it was. Only the cursor
// shape may change: after help on the menu bar, a pull-down or the record
// display the cursor is hidden; for the field contexts (5 to 8) it stays
// shown for the field being edited.
//
// The help for the pull-down menus depends on the menu heading: the shell
// registers its menu_column at start-up (set_menu_column_source), so that
// this layer needs nothing from the shell.
#pragma once

#include <cstdint>

namespace help {

// The help context number; 2 (the menu bar) at start. Owned by the screens
// that set it; show_help only reads it.
extern int16_t HelpContext;

// Where show_help reads the current menu heading for context 3. Until one
// is registered (or after nullptr), heading 0 (File) is used.
void set_menu_column_source(const int16_t* menu_column);

// Opens the help window (1, 3)-(45, 16), black on light grey with a single
// frame and the title " Help ", writes the text of HelpContext (pages of
// the menu bar help each wait for a key), waits for a key, drops it and
// closes the window. Any other context shows the window without text.
// REQUIRES: the pop-up stack is initialised (init_popups).
void show_help();

}  // namespace help
