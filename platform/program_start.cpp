/*
 * Turns the results of taking the directory lock and the terminal into refusal texts and exit
 * statuses. An empty text means no refusal, and the status is chosen by comparing the text itself.
 * The lock comes first and stays held even when the terminal is then refused.
 */
#include "platform/program_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exit_status.h"
#include "platform/lock.h"
#include "platform/terminal.h"

namespace platform {

namespace {

// The words for a lock that was not taken; empty when it was.
std::string lock_refusal(LockResult result) {
  switch (result) {
    case LockResult::taken:
      return {};
    case LockResult::in_use:
      return DATABASE_IN_USE_MESSAGE;
    case LockResult::failed:
      break;
  }
  // Uses the errno left by the failed open or flock, which take_lock keeps across its close, so no
  // other call may come between.
  return std::string("The current directory cannot be used as the database: ") +
         std::strerror(errno);
}

}  // namespace

std::string terminal_refusal(const char* program, TerminalProblem problem) {
  std::string name = program;
  switch (problem) {
    case TerminalProblem::output_not_a_terminal:
      return name + " runs in a terminal: standard output is not a terminal.";
    case TerminalProblem::input_not_a_terminal:
      return name + " runs in a terminal: standard input is not a terminal.";
    case TerminalProblem::no_cursor_addressing: {
      const char* term = std::getenv("TERM");
      return name + " cannot use this terminal (TERM=" + (term != nullptr ? term : "") +
             "): it cannot move the cursor about the screen. Run it in a terminal "
             "window or on the console.";
    }
    default: {
      // An empty TERM counts as unset.
      const char* term = std::getenv("TERM");
      if (term == nullptr || *term == '\0') {
        return name + " cannot use this terminal: TERM is not set.";
      }
      return name + " cannot use this terminal: its type (TERM=" + term + ") is unknown.";
    }
  }
}

// A process already holding the lock gets the in-use text too: the probe opens the directory anew,
// and flock sets the two descriptors against each other.
std::string data_directory_refusal() {
  return lock_refusal(probe_data_directory("."));
}

int refusal_status(const std::string& refusal) {
  // Matches the whole text, so pass it without the program's name in front.
  return refusal == DATABASE_IN_USE_MESSAGE ? EXIT_BUSY : EXIT_REFUSED;
}

int start_on_data_directory(const char* program, bool with_terminal) {
  if (std::string refusal = lock_refusal(lock_data_directory(".")); !refusal.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, refusal.c_str());
    return refusal_status(refusal);
  }
  if (with_terminal && !start_terminal()) {
    std::fprintf(stderr, "%s\n", terminal_refusal(program, terminal_problem()).c_str());
    return EXIT_REFUSED;
  }
  return EXIT_OK;
}

}  // namespace platform
