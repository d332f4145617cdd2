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
// glyphs (cp437.h). Text goes out and comes in in the locale's character
// set (charset.h). Keys typed while the terminal is too small (the notice
// shows) are dropped, except Ctrl-C and Esc, which end the program in order
// (as a termination request). SIGINT, which raw mode never makes from a
// key, ends the program in order like SIGTERM. The terminal's suspend
// character (Ctrl-Z, or what stty susp sets) is no key: typed on any
// screen, the size notice included, it stops the program as SIGTSTP from
// outside does (the terminal given back, the screen redrawn whole when
// continued).
#pragma once

#include "platform/keyboard.h"

namespace platform {

// Takes the terminal on standard input/output. False when either is not a
// terminal, its type is unknown or it cannot place the cursor (TERM=dumb,
// a hardcopy terminal: no terminfo cup); nothing is changed then, and
// terminal_problem says which.
bool start_terminal();
bool terminal_active();

enum class TerminalProblem {
  none,
  output_not_a_terminal,
  input_not_a_terminal,
  unknown_type,
  no_cursor_addressing,
};
// Why the last start_terminal failed (none after a successful one).
TerminalProblem terminal_problem();

// Brings the terminal up to date with video memory and the cursor.
void present_screen();

// Waits up to `timeout_ms` (negative: no limit) for one key. False when
// the time ran out or a signal interrupted the wait (the caller then checks
// for termination and waits again).
bool terminal_read_key(int timeout_ms, BiosKey* key);

// For a program that reads no keys while it works (the packer): the
// terminal's suspend character stops it then too, as the terminal driver
// makes SIGTSTP of it; the other signal keys (Ctrl-C, Ctrl-\) stay keys,
// and typed keys stay queued for whoever reads the terminal next.
// REQUIRES: terminal_active().
void keep_suspend_key();

// Gives the terminal back: cooked mode, cursor shown, shape reset, the
// cursor left where the program put it. Safe to call more than once.
void restore_terminal();

// The console device the open-file probe opens: the controlling terminal
// when the terminal backend runs, else the null device. -1 with errno set
// when it cannot be opened.
int open_console_device();

}  // namespace platform
