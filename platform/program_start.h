// The start shared by the programs that work on the database in the current
// directory (the main program and the packer): the directory's lock first,
// before any file in it is touched, then the terminal. When either cannot
// be had the program says why in plain words on standard error and ends
// without having changed anything.
#pragma once

#include <string>

#include "platform/terminal.h"

namespace platform {

// 0 when the lock and the terminal are both taken; otherwise the exit
// status to end with (1), after the message naming `program`:
//   the lock held:     DATABASE_IN_USE_MESSAGE
//   no directory:      "The current directory cannot be used as the database: <why>"
//   no terminal:       terminal_refusal's text
int start_on_data_directory(const char* program);

// What start_on_data_directory would say now about the lock (the first two
// messages above), or empty when the lock is free. Takes nothing: a program
// that starts another one on this directory asks it first, so that it can
// show the refusal itself.
std::string data_directory_refusal();

// What a program says when it cannot have the terminal, one line:
//   not a terminal:    "<program> runs in a terminal: standard output (input) is not a terminal."
//   unknown terminal:  "<program> cannot use this terminal: its type (TERM) is unknown."
//   no cursor moves:   "<program> cannot use this terminal (TERM=dumb): it cannot move the
//                       cursor about the screen. ..."
std::string terminal_refusal(const char* program, TerminalProblem problem);

}  // namespace platform
