// The frame of the main program: the order it starts in, the open-file
// probe, the normal end and the engine's clean-up during start-up.
//
// Program order (run_main_program): console, record engine, pop-up stack,
// field editor; the engine's exit hook set to startup_fatal_hook; video;
// startup; title box and main frame; the menu tree read back; the menu loop
// until the exit is confirmed; shutdown; exit code 0.
//
// The endings: shutdown after a confirmed exit; the configuration error
// screen of check_open_files; fatal_stop (program/endings.h); the engine's
// fatal error, which runs engine_exit_hook (startup_fatal_hook until the
// database files are open, shutdown afterwards); the run-time I/O error
// report; SIGHUP/SIGTERM.
#pragma once

#include "engine/engine_errors.h"

namespace shell {

// Lines of the configuration error screen, each followed by a line end;
// then "Press any key to return to DOS..." without one.
extern const char* const CONFIGURATION_ERROR_LINES[];
extern const int CONFIGURATION_ERROR_LINE_COUNT;
constexpr const char* PRESS_ANY_KEY_TO_RETURN = "Press any key to return to DOS...";
// How many more files the program must be able to hold open at once.
constexpr int FILES_NEEDED = 10;

// Settings, menu file, run state, the open-file probe, then (only when it
// passed) the start-up index check and the database files; then the
// console window cleared and the cursor hidden.
void startup();

// The start-up's database steps: the main program's database opened
// through the one open-and-recover path (contacts/database.h) with the
// start-up's screens (utilities/index_check.h: the warning after damaged
// index files were removed, the rebuild notice), `exit_hook` then the
// engine's exit hook.
void open_database_files(engine::ExitHook exit_hook);

// Opens the console device FILES_NEEDED times at once and closes them,
// last first. When an open fails: the "System Configuration Error" screen,
// a key, and the program ends with EXIT_REFUSED without touching a database
// file. Returns only when the probe passed.
void check_open_files();

// The normal end: the database files closed while "Closing Files ..." is
// shown, the menu file deleted, the exit question closed, the screen
// cleared to light grey on black, the exit title box, the cursor on line 8.
// Also the engine's exit hook once the database files are open.
void shutdown();

// The engine's exit hook during start-up: database files closed, menu file
// deleted, then the fatal stop "Program terminating because this error."
// with the line "Error Code:<code>" (the pending DOS code) at (1, 8).
[[noreturn]] void startup_fatal_hook();

// Program order from the console to the end; never returns.
// REQUIRES: the directory lock is held and the terminal (or the scripted
// keyboard) is in place.
[[noreturn]] void run_main_program();

}  // namespace shell
