// The command line as every program of this system reads it: -h/--help and
// -V/--version answered on standard output with exit code 0, anything not
// understood answered with a short usage on standard error and exit status
// EXIT_USAGE. Reading the command line touches no file, no lock and no
// terminal, so it runs first, before a program looks at its directory.
//
// -h and --help are answered wherever they stand before a "--" (before the
// command, for a program that takes one), even behind an option that is not
// understood. An argument that begins with "-" is an option, never an
// operand, unless it follows "--"; a lone "-" is an operand (standard input
// or output to the programs that read or write files).
//
// getopt_long does the reading; its own complaints ("unrecognized option")
// name the program by ProgramHelp::name, not by the path it was started as.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exit_status.h"

namespace platform {

// An option of a program's own, beside -h and -V.
struct ProgramOption {
  char short_name;             // 'C'
  std::string_view long_name;  // "directory"
  std::string_view argument;   // the name of its argument in --help ("DIR"); "" for none
  std::string_view help;       // its line in --help
};

// What a program says about itself.
struct ProgramHelp {
  std::string_view name;      // as the user types it: "cordexa", "cordexa pack"
  std::string_view operands;  // the usage line's operands after "[OPTION]"; "" for none
  std::string_view text;      // the --help text between the usage line and the options
  std::span<const ProgramOption> options = {};
};

// The release every program shows for --version.
std::string_view program_version();

// What may follow the options.
enum class Operands {
  none,     // nothing
  files,    // operands, with options before and among them up to "--"
  command,  // a command and its own arguments: the options end at the command
};

constexpr int COMMAND_LINE_GO_ON = -1;

struct CommandLine {
  int exit_status = COMMAND_LINE_GO_ON;  // COMMAND_LINE_GO_ON: run the program
  // The program's own options given, in order: the short name and the
  // argument ("" for a flag).
  std::vector<std::pair<char, std::string>> options;
  std::vector<std::string> operands;  // in order, "--" left out
  int first_operand = 0;              // Operands::command: argv index of the command (argc: none)

  bool has(char short_name) const;
};

// Reads the options and operands of argv[1..argc-1]. Help or version shown:
// exit_status 0. An unknown option, a missing argument, or an operand
// where `operands` is none: the usage on standard error, exit_status
// EXIT_USAGE. Otherwise COMMAND_LINE_GO_ON.
CommandLine read_command_line(int argc, char* const argv[], const ProgramHelp& help,
                              Operands operands = Operands::none);

// "1 contact", "2 contacts": a count and the word that agrees with it.
std::string counted(long count, std::string_view one, std::string_view many);

// Writes "<name>: <complaint>", the usage line and where to find more to
// standard error; returns EXIT_USAGE.
int usage_error(const ProgramHelp& help, std::string_view complaint);

}  // namespace platform
