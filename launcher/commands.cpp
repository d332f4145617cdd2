/*
 * Turns the launcher's arguments into a change of directory, a replaced process or a status for
 * main. run_command_line parses the options, enters the directories, then looks the first operand
 * up in SUBCOMMANDS, the table that also feeds the help text. A match goes to run_subcommand,
 * which builds a new argument vector and calls execv, so control comes back only on failure.
 */
#include "launcher/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/start_program.h"
#include "platform/command_line.h"

namespace launcher {

// The help lists the rows in this order. An empty mode adds no argument, so packer gets the user's
// arguments directly after its argv[0].
const std::array<Subcommand, 4> SUBCOMMANDS = {{
    {"pack", "packer", "", "compact CORDEXA.DAT and delete the seven index files"},
    {"export", "interchange", "export", "write the contacts out in another format"},
    {"import", "interchange", "import", "read contacts in from another format"},
    {"sync", "interchange", "sync", "sync the contacts both ways with a folder of vCards"},
}};

namespace {

constexpr std::string_view NAME = "cordexa";

constexpr platform::ProgramOption OPTIONS[] = {
    {'C', "directory", "DIR", "work on the database in DIR, not the current directory"},
};

std::string help_text() {
  std::string text =
      "The Cordexa contact database in the current directory (or in DIR, with -C).\n"
      "Without a command: the title screen, then the program.\n\nCommands:\n";
  for (const Subcommand& command : SUBCOMMANDS) {
    std::string name(command.name);
    // Pads the name to ten columns so the summaries line up; a name longer than ten characters
    // would be cut here.
    name.resize(10, ' ');
    text += "  " + name + std::string(command.summary) + "\n";
  }
  text += "\n'cordexa COMMAND --help' tells more about a command; see also cordexa(1).\n\n";
  return text;
}

// Makes each -C DIR in turn the working directory, as make and git do (a
// relative one from the one before). EXIT_OK, or EXIT_REFUSED after saying
// which one cannot be entered.
int change_directories(const platform::CommandLine& line) {
  for (const auto& [name, dir] : line.options) {
    if (name != 'C') continue;
    if (::chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "%s: cannot change to the directory '%s': %s\n",
                   std::string(NAME).c_str(), dir.c_str(), std::strerror(errno));
      return platform::EXIT_REFUSED;
    }
  }
  return platform::EXIT_OK;
}

// Replaces the launcher by the command's program; returns EXIT_REFUSED when
// that cannot be done, after saying why.
int run_subcommand(const Subcommand& command, int argc, char* const args[]) {
  // Normally found from /proc/self/exe, so an earlier -C does not change which program is run.
  const std::string program = companion_path(command.program);
  std::vector<std::string> words{std::string(command.program)};
  if (!command.mode.empty()) words.emplace_back(command.mode);
  words.insert(words.end(), args, args + argc);
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and stay
  // unchanged until execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ::execv(program.c_str(), argv.data());
  // Saved at once, because access and the string building below may overwrite errno.
  const int err = errno;
  std::string message = std::string(NAME) + ": cannot run '" + std::string(command.name) + "': ";
  // A file that exists but cannot be run, for instance without execute permission, takes the other
  // branch and reports execv's own error.
  if (::access(program.c_str(), F_OK) != 0) {
    message += "the program " + std::string(command.program) + " is missing (" + program + ")";
  } else {
    message += program + ": " + std::strerror(err);
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  return platform::EXIT_REFUSED;
}

}  // namespace

const Subcommand* find_subcommand(std::string_view name) {
  for (const Subcommand& command : SUBCOMMANDS) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

int run_command_line(int argc, char* argv[]) {
  static const std::string text = help_text();
  const platform::ProgramHelp help{NAME, "[COMMAND [ARGUMENT...]]", text, OPTIONS};
  platform::CommandLine line =
      platform::read_command_line(argc, argv, help, platform::Operands::command);
  if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
  if (int status = change_directories(line); status != platform::EXIT_OK) return status;
  if (line.first_operand >= argc) return platform::COMMAND_LINE_GO_ON;
  const char* name = argv[line.first_operand];
  const Subcommand* command = find_subcommand(name);
  if (command == nullptr) {
    return platform::usage_error(help, "unknown command '" + std::string(name) + "'");
  }
  // For `cordexa -C /tmp export a b`, argc is 6 and first_operand 3, so 2 arguments are passed,
  // starting at argv[4]; the program receives interchange, export, a, b.
  return run_subcommand(*command, argc - line.first_operand - 1, argv + line.first_operand + 1);
}

}  // namespace launcher
