// The terminal backend: stands in for the PC's display and keyboard.
//
// It puts the terminal in raw mode, keeps a shadow of what the terminal
// shows and, when asked (before every wait for a key), sends only the cells
// of video memory that changed, in one write, then places and shapes the
// cursor. It decodes the bytes the terminal sends into PC key pairs. It
// watches the size (80 x 25 needed), SIGWINCH, SIGTSTP/SIGCONT and every
// signal that would end the process (platform/exit.h), and prepares a reset
// string that a crash-signal handler writes.
// The program draws on the terminal's normal screen, so the last screen
// stays after the program ends.
//
// The pieces it is made of are pure and tested on their own: the diff
// writer (terminal_output.h), the key decoder (key_decoder.h) and the CP437
// glyphs (cp437.h). Keys typed while the terminal is too small (the notice
// shows) are dropped. SIGINT, which raw mode never makes from a key, ends
// the program in order like SIGTERM.
#pragma once

#include "platform/keyboard.h"

namespace platform {

// Takes the terminal on standard input/output. False when standard output
// is not a terminal or its type is unknown (nothing is changed then).
bool start_terminal();
bool terminal_active();

// Brings the terminal up to date with video memory and the cursor.
void present_screen();

// Waits up to `timeout_ms` (negative: no limit) for one key. False when
// the time ran out or a signal interrupted the wait (the caller then checks
// for termination and waits again).
bool terminal_read_key(int timeout_ms, BiosKey* key);

// Gives the terminal back: cooked mode, cursor shown, shape reset, the
// cursor left where the program put it. Safe to call more than once.
void restore_terminal();

// The console device the open-file probe opens: the controlling terminal
// when the terminal backend runs, else the null device. -1 with errno set
// when it cannot be opened.
int open_console_device();

}  // namespace platform
