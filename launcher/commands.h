// The launcher's command line: `cordexa` alone shows the title screen and
// starts the main program; `cordexa COMMAND ARGUMENT...` replaces the
// launcher by one of the programs that come with it (found as the main
// program is, see companion_path), passing the arguments on.
//
//   command   program       its argv
//   pack      packer        {"packer", ARGUMENT...}
//   export    interchange   {"interchange", "export", ARGUMENT...}
//   import    interchange   {"interchange", "import", ARGUMENT...}
//
// A program is one row of SUBCOMMANDS; --help lists them. Before the
// command, `-C DIR` (--directory=DIR, given more than once: each from the
// one before) makes DIR the working directory first, for the main program
// and every command alike.
#pragma once

#include <array>
#include <string_view>

namespace launcher {

struct Subcommand {
  std::string_view name;     // as typed after "cordexa"
  std::string_view program;  // the program's file name, also its argv[0]
  std::string_view mode;     // the program's first argument; "" for none
  std::string_view summary;  // its line in --help
};

extern const std::array<Subcommand, 4> SUBCOMMANDS;

// The row named `name`; nullptr when there is none.
const Subcommand* find_subcommand(std::string_view name);

// Reads the launcher's command line and enters the -C directories.
// COMMAND_LINE_GO_ON when no command follows: the title screen and the main
// program follow. Otherwise the exit status to end with: 0 after --help or
// --version, EXIT_USAGE after a usage message, EXIT_REFUSED when a -C
// directory cannot be entered; a command is started in the launcher's
// place and this returns EXIT_REFUSED only when it cannot be (the reason on
// standard error).
int run_command_line(int argc, char* argv[]);

}  // namespace launcher
