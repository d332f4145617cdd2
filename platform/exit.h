// The one place where a program of this system ends.
//
// end_program gives the terminal back (raw mode off, cursor shown and its
// shape reset, the last screen left in place) and exits with the code asked
// for. Tests replace the final exit with a seam that throws, so that every
// ending can be caught and checked in-process.
//
// A termination request (SIGHUP, SIGTERM, or any other signal whose
// default would end the process without a crash: STOP_SIGNALS and the
// real-time signals) only sets a flag, with the signal's number; the key
// waits see it and call the termination handler, which the main program
// sets so that the database files are closed and the menu file deleted
// before the program ends, with the status signal_exit_status(n). The
// crash signals (CRASH_SIGNALS) give the terminal back with a reset string
// prepared in advance and take their course.
#pragma once

#include <csignal>

#include "platform/exit_status.h"

namespace platform {

constexpr int STOP_SIGNALS[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGUSR1,
                                SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
                                SIGXCPU, SIGXFSZ, SIGPWR,  SIGIO,     SIGSTKFLT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// Adds STOP_SIGNALS and the real-time signals to `set`.
void add_stop_signals(sigset_t* set);

// Gives the terminal back and ends the process with `exit_code`.
[[noreturn]] void end_program(int exit_code);

// Tests: called by end_program instead of exit(); it must not return
// (it throws). nullptr restores the real exit.
using ExitSeam = void (*)(int exit_code);
void set_exit_seam(ExitSeam seam);

// Called (once) by a key wait or delay that sees a termination request. It
// must end the program; when it returns, end_program(termination_status())
// follows.
using TerminationHandler = void (*)();
void set_termination_handler(TerminationHandler handler);

// True once SIGHUP or SIGTERM has arrived. Set from a signal handler.
bool termination_requested();
// Tests and the signal handler: raise the flag for signal `signal_number`
// (the first request's number is kept). The terminal's end of input is
// requested as SIGHUP, an end asked for by a key as SIGINT.
void request_termination(int signal_number);
// The exit status of an ending on the request: signal_exit_status of its
// signal.
int termination_status();
// Called by the waits: runs the handler when a termination is pending.
void check_termination();

// Hooks the terminal backend registers so that end_program can give the
// terminal back; set by terminal.cpp.
using RestoreHook = void (*)();
void set_terminal_restore_hook(RestoreHook hook);

}  // namespace platform
