// The start shared by the programs that work on the database in the current
// directory (the main program and the packer): the directory's lock first,
// before any file in it is touched, then the terminal. When either cannot
// be had the program says why in plain words on standard error, behind the
// name the user typed ("cordexa pack: ..."), and ends without having
// changed anything.
#pragma once

#include <string>

#include "platform/terminal.h"

namespace platform {

// 0 when the lock and the terminal are both taken; otherwise the exit
// status to end with, after the message naming `program`:
//   the lock held:     "<program>: " DATABASE_IN_USE_MESSAGE         EXIT_BUSY
//   no directory:      "<program>: The current directory cannot be    EXIT_REFUSED
//                       used as the database: <why>"
//   no terminal:       terminal_refusal's text                      EXIT_REFUSED
// With `with_terminal` false only the lock is taken.
int start_on_data_directory(const char* program, bool with_terminal = true);

// What start_on_data_directory would say now about the lock (the first two
// messages above), or empty when the lock is free. Takes nothing: a program
// that starts another one on this directory asks it first, so that it can
// show the refusal itself.
std::string data_directory_refusal();

// The exit status for a start refused with `refusal`, a text of
// data_directory_refusal: EXIT_BUSY when the database is in use,
// EXIT_REFUSED otherwise.
int refusal_status(const std::string& refusal);

// What a program says when it cannot have the terminal, one line:
//   not a terminal:    "<program> runs in a terminal: standard output (input) is not a terminal."
//   TERM unset:        "<program> cannot use this terminal: TERM is not set."
//   unknown terminal:  "<program> cannot use this terminal: its type (TERM=<term>) is unknown."
//   no cursor moves:   "<program> cannot use this terminal (TERM=dumb): it cannot move the
//                       cursor about the screen. ..."
std::string terminal_refusal(const char* program, TerminalProblem problem);

}  // namespace platform
