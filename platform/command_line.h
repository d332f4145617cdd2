// The command line as every program of this system reads it: -h/--help and
// -V/--version answered on standard output with exit code 0, anything not
// understood answered with a short usage on standard error and exit code 2.
// Reading the command line touches no file, no lock and no terminal, so it
// runs first, before a program looks at its directory.
//
// getopt_long does the reading; its own complaints ("unrecognized option")
// name the program by ProgramHelp::name, not by the path it was started as.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// What a program says about itself.
struct ProgramHelp {
  std::string_view name;      // as the user types it: "cordexa", "cordexa pack"
  std::string_view operands;  // the usage line's operands after "[OPTION]"; "" for none
  std::string_view text;      // the --help text between the usage line and the options
};

// The release every program shows for --version.
std::string_view program_version();

constexpr int COMMAND_LINE_GO_ON = -1;
constexpr int EXIT_USAGE = 2;

struct CommandLine {
  int exit_status = COMMAND_LINE_GO_ON;  // COMMAND_LINE_GO_ON: run the program
  int first_operand = 0;                 // argv index of the first operand (argc: none)
};

// Reads the options of argv[1..argc-1], stopping at the first operand (or
// after "--"). Help or version shown: exit_status 0. An unknown option, or
// an operand when `operands_allowed` is false: the usage on standard error,
// exit_status EXIT_USAGE. Otherwise COMMAND_LINE_GO_ON.
CommandLine read_command_line(int argc, char* const argv[], const ProgramHelp& help,
                              bool operands_allowed = false);

// Writes "<name>: <complaint>", the usage line and where to find more to
// standard error; returns EXIT_USAGE.
int usage_error(const ProgramHelp& help, std::string_view complaint);

}  // namespace platform
