// VLMR320B, the main program: the contact database on the current directory.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/lock.h"
#include "platform/terminal.h"
#include "shell/startup.h"

int main() {
  // One program per database, decided before any file in the directory is
  // touched (the settings file is the first).
  switch (platform::lock_data_directory(".")) {
    case platform::LockResult::taken:
      break;
    case platform::LockResult::in_use:
      std::fprintf(stderr, "%s\n", platform::DATABASE_IN_USE_MESSAGE);
      return 1;
    case platform::LockResult::failed:
      std::fprintf(stderr, "The current directory cannot be used as the database: %s\n",
                   std::strerror(errno));
      return 1;
  }
  if (!platform::start_terminal()) {
    if (::isatty(STDOUT_FILENO) == 0) {
      std::fprintf(stderr, "VLMR320B runs in a terminal: standard output is not a terminal.\n");
    } else {
      std::fprintf(stderr, "VLMR320B cannot use this terminal: its type (TERM) is unknown.\n");
    }
    return 1;
  }
  shell::run_main_program();
}
