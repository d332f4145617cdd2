#include "platform/program_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
  return std::string("The current directory cannot be used as the database: ") +
         std::strerror(errno);
}

}  // namespace

std::string data_directory_refusal() {
  return lock_refusal(probe_data_directory("."));
}

int start_on_data_directory(const char* program) {
  if (std::string refusal = lock_refusal(lock_data_directory(".")); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  if (!start_terminal()) {
    if (::isatty(STDOUT_FILENO) == 0) {
      std::fprintf(stderr, "%s runs in a terminal: standard output is not a terminal.\n", program);
    } else {
      std::fprintf(stderr, "%s cannot use this terminal: its type (TERM) is unknown.\n", program);
    }
    return 1;
  }
  return 0;
}

}  // namespace platform
