/*
 * Turns the launcher's arguments into an exit status or into another program running in this
 * process. run_command_line has platform::read_command_line deal with the options, looks the first
 * operand up in SUBCOMMANDS and passes the words after it to run_subcommand, which calls execv.
 * The help text is built from the same table, so lookup and help agree on which commands exist.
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

const std::array<Subcommand, 3> SUBCOMMANDS = {{
    {"pack", "packer", "", "compact CORDEXA.DAT and delete the seven index files"},
    {"export", "interchange", "export", "write the contacts out in another format"},
    {"import", "interchange", "import", "read contacts in from another format"},
}};

namespace {

constexpr std::string_view NAME = "cordexa";

std::string help_text() {
  std::string text =
      "The Cordexa contact database in the current directory. Without a command:\n"
      "the title screen, then the program.\n\nCommands:\n";
  for (const Subcommand& command : SUBCOMMANDS) {
    std::string name(command.name);
    // Pads "pack" with six blanks so that the summaries line up; a name longer than 10 characters
    // would be cut here.
    name.resize(10, ' ');
    text += "  " + name + std::string(command.summary) + "\n";
  }
  text += "\n'cordexa COMMAND --help' tells more about a command; see also cordexa(1).\n\n";
  return text;
}

// Replaces the launcher by the command's program; returns 1 when that
// cannot be done, after saying why.
int run_subcommand(const Subcommand& command, int argc, char* const args[]) {
  const std::string program = companion_path(command.program);
  std::vector<std::string> words{std::string(command.program)};
  if (!command.mode.empty()) words.emplace_back(command.mode);
  words.insert(words.end(), args, args + argc);
  // Pointers are taken only once words is complete: adding a word later could move the strings and
  // leave argv dangling.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed; errno is saved before access or the string work can change it.
  const int err = errno;
  std::string message = std::string(NAME) + ": cannot run '" + std::string(command.name) + "': ";
  if (::access(program.c_str(), F_OK) != 0) {
    message += "the program " + std::string(command.program) + " is missing (" + program + ")";
  } else {
    message += program + ": " + std::strerror(err);
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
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
  const platform::ProgramHelp help{NAME, "[COMMAND [ARGUMENT...]]", text};
  platform::CommandLine line = platform::read_command_line(argc, argv, help, true);
  // Without an operand the status is still COMMAND_LINE_GO_ON, which sends main on to the title
  // screen.
  if (line.exit_status != platform::COMMAND_LINE_GO_ON || line.first_operand >= argc) {
    return line.exit_status;
  }
  const char* name = argv[line.first_operand];
  const Subcommand* command = find_subcommand(name);
  if (command == nullptr) {
    return platform::usage_error(help, "unknown command '" + std::string(name) + "'");
  }
  // For `cordexa pack x`, with first_operand 1 and argc 3, this passes one argument, starting at
  // argv[2].
  return run_subcommand(*command, argc - line.first_operand - 1, argv + line.first_operand + 1);
}

}  // namespace launcher
