#include "platform/program_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/lock.h"
#include "platform/terminal.h"

namespace platform {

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
