// The endings of the main program that it controls itself.
//
// fatal_stop is how the other subsystems end the program on an error they
// cannot recover from; io_error_report ends it when a file operation that
// must succeed has failed; the termination ending runs when SIGHUP or
// SIGTERM arrives (the key waits see the request). All of them go through
// platform::end_program, which gives the terminal back and leaves the last
// screen in place.
//
// Invariants:
//   1. Every ending here first closes the database files when they are
//      open: the contacts module registers its close routine with
//      set_database_closer while the files are open. The closer is taken
//      off before it runs, so an error while closing cannot run it again.
//   2. The termination ending also deletes the menu file (when one was
//      written, see set_menu_file_remover) and restores the terminal.
//   3. This library needs only the screen and platform layers, so that
//      every later subsystem can link it.
#pragma once

#include <string>
#include <string_view>

namespace program {

using EndingStep = void (*)();

// The routine that closes the database files; nullptr when none are open.
void set_database_closer(EndingStep closer);
// Runs the registered closer once (and forgets it); nothing when none.
void close_open_database();

// The routine that deletes the menu file, ignoring failures; nullptr when
// there is no menu file to delete.
void set_menu_file_remover(EndingStep remover);

// Ends the program with a message: the database files closed, the screen
// cleared to light grey on black, the exit title box, and on line 10 the
// message followed by " - terminating execution." (write_report_line), then
// exit status
// EXIT_FATAL_STOP (platform/exit_status.h).
[[noreturn]] void fatal_stop(std::string_view message);

// As fatal_stop, with the line "Error Code:<code>" at (1, 8) above the
// message (the engine's start-up clean-up shows the pending DOS code), and
// the engine's exit status EXIT_ENGINE_ERROR.
[[noreturn]] void fatal_stop_with_error_code(std::string_view message, int error_code);

// The run-time I/O error report. On the cleared screen under the exit title
// box, one plain line on line 10:
//   "<what> <file> - DOS error <code>: <system error text>."
// e.g. "Could not write the menu file CORDEXA.MNU - DOS error 101: No space
// left on device." The code and text are those of the last file operation
// (platform::last_file_error / last_system_error), taken before anything
// else is done. Ends the program with EXIT_IO_ERROR, so that a failed start
// is visible to the caller (the DOS code, which may exceed 125, is in the
// report only).
[[noreturn]] void io_error_report(std::string_view what, std::string_view file);

// The report's line for the last file operation, as io_error_report writes
// it (for a program that shows the report on a screen of its own).
std::string io_error_line(std::string_view what, std::string_view file);

// Writes `line` through the console from column 1 of the cursor's row, and
// ends the line: where it is wider than the screen it goes on on the next
// row, broken at the last blank that fits (a word wider than the screen is
// cut), so that no word is split across the screen's edge.
void write_report_line(std::string_view line);

// Makes SIGHUP/SIGTERM end the program in order: database files closed,
// menu file deleted, the screen left as at a normal end (exit title box,
// cursor on line 8), terminal restored, exit status 128 + the signal's
// number (platform::termination_status).
void install_termination_ending();
// The ending itself; called by the key waits through the platform.
void termination_ending();

}  // namespace program
