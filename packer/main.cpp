// The packer: compacts the data file of the current directory and deletes
// its index files, outside the main program.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packer/packer.h"
#include "platform/lock.h"
#include "platform/terminal.h"
#include "screen/console.h"

int main() {
  // One program per database: with the main program (or another packer)
  // on this directory nothing is touched.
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
      std::fprintf(stderr, "packer runs in a terminal: standard output is not a terminal.\n");
    } else {
      std::fprintf(stderr, "packer cannot use this terminal: its type (TERM) is unknown.\n");
    }
    return 1;
  }
  screen::init_console();
  packer::run_packer();
}
