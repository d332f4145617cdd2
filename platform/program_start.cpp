#include "platform/program_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/lock.h"
#include "platform/terminal.h"

namespace platform {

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
    default:
      return name + " cannot use this terminal: its type (TERM) is unknown.";
  }
}

int start_on_data_directory(const char* program) {
  switch (lock_data_directory(".")) {
    case LockResult::taken:
      break;
    case LockResult::in_use:
      std::fprintf(stderr, "%s\n", DATABASE_IN_USE_MESSAGE);
      return 1;
    case LockResult::failed:
      std::fprintf(stderr, "The current directory cannot be used as the database: %s\n",
                   std::strerror(errno));
      return 1;
  }
  if (!start_terminal()) {
    std::fprintf(stderr, "%s\n", terminal_refusal(program, terminal_problem()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace platform
