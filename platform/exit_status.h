// The exit statuses of every program of this system, in one table, so that
// a script can tell each ending from every other by its number alone. The
// manual's EXIT STATUS section lists the same table. No two meanings share
// a number; everything stays below 126, which the shell keeps for itself
// (126 cannot run, 127 not found) and for the signals (128 + n).
//
//   status        meaning                                          who ends so
//   EXIT_OK       0   the normal end; an export or import done      every program
//   EXIT_REFUSED  1   the start was refused: the program cannot     every program
//                     work here (standard input or output not a
//                     terminal, the terminal unusable, the
//                     directory unusable, a program of ours
//                     missing or not runnable, too few open files);
//                     nothing changed
//   EXIT_USAGE    2   the command line was not understood           every program
//   EXIT_CUT      3   imported, but values were cut or replaced     import
//   EXIT_STOPPED  4   stopped part way by a file error; the         export, import
//                     message says how far it got
//   EXIT_NOT_DONE 5   nothing done: no database to export,          export, import
//                     malformed input, a file that cannot be read
//                     or written
//   EXIT_BUSY     6   the database is in use by another program;    every program that
//                     nothing changed, try again later              works on a database
//   EXIT_CONFLICT 7   synced, but contacts changed on both sides    sync
//                     (or deleted on one, changed on the other)
//                     were left as they are, both named
//   EXIT_ENGINE_ERROR 8  the record engine's fatal error (its       main program,
//                     error box shown, ENGINE.ERR written)          launcher
//   EXIT_IO_ERROR 9   the run-time error report: a file operation   main program, packer
//                     that must succeed failed (the DOS error code
//                     is in the report)
//   EXIT_FATAL_STOP 10  a fatal stop ("... - terminating            main program
//                     execution.")
//   EXIT_OUT_OF_MEMORY 11  memory ran out ("Runtime error 203")      main program
//   EXIT_KEPT_CHANGED 12  exported, but cards changed since the      export
//                     last export were left as they are (named)
//   EXIT_MALFORMED_CARDS 13  synced, but malformed cards were left     sync
//                     alone on both sides (named FILE:LINE)
//   EXIT_SIGNAL_BASE + n  an orderly end on signal n (SIGHUP 129,   every program
//                     SIGINT 130, SIGTERM 143); the terminal's end
//                     of input counts as SIGHUP, Ctrl-C or Esc at
//                     the resize notice as SIGINT
//
// Numbers used only under test: 77 (a simulated power loss, files.h) and
// EXIT_SCRIPT_EXHAUSTED (a scripted keyboard used up).
#pragma once

namespace platform {

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_CUT = 3;
constexpr int EXIT_STOPPED = 4;
constexpr int EXIT_NOT_DONE = 5;
constexpr int EXIT_BUSY = 6;
constexpr int EXIT_CONFLICT = 7;
constexpr int EXIT_ENGINE_ERROR = 8;
constexpr int EXIT_IO_ERROR = 9;
constexpr int EXIT_FATAL_STOP = 10;
constexpr int EXIT_OUT_OF_MEMORY = 11;
constexpr int EXIT_KEPT_CHANGED = 12;
constexpr int EXIT_MALFORMED_CARDS = 13;
constexpr int EXIT_SIGNAL_BASE = 128;

constexpr int EXIT_SCRIPT_EXHAUSTED = 97;

// The status of an orderly end on signal `signal_number`.
constexpr int signal_exit_status(int signal_number) {
  return EXIT_SIGNAL_BASE + signal_number;
}

}  // namespace platform
