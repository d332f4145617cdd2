#include "platform/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <vector>

namespace platform {

namespace {

constexpr const char* SHORT_OPTIONS = "+hV";  // '+': stop at the first operand
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr std::string_view OPTIONS_TEXT =
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

std::string usage_line(const ProgramHelp& help) {
  std::string line = "Usage: " + std::string(help.name) + " [OPTION]";
  if (!help.operands.empty()) line += " " + std::string(help.operands);
  return line + "\n";
}

// The usage line and where to find more: what a mistaken command line gets.
std::string short_usage(const ProgramHelp& help) {
  return usage_line(help) + "Try '" + std::string(help.name) + " --help' for more information.\n";
}

void write_out(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

std::string_view program_version() {
  return CORDEXA_VERSION;
}

int usage_error(const ProgramHelp& help, std::string_view complaint) {
  write_out(stderr,
            std::string(help.name) + ": " + std::string(complaint) + "\n" + short_usage(help));
  return EXIT_USAGE;
}

CommandLine read_command_line(int argc, char* const argv[], const ProgramHelp& help,
                              bool operands_allowed) {
  // getopt names the program by argv[0] in its complaints, and may reorder
  // the vector it is given: it works on a copy that starts with the name.
  std::string name(help.name);
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  args[0] = name.data();
  args.push_back(nullptr);

  CommandLine line;
  optind = 0;  // start afresh: GNU getopt's full reset
  opterr = 1;
  int option = 0;
  while ((option = ::getopt_long(static_cast<int>(args.size() - 1), args.data(), SHORT_OPTIONS,
                                 LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'h':
        write_out(stdout, usage_line(help));
        write_out(stdout, help.text);
        write_out(stdout, OPTIONS_TEXT);
        line.exit_status = 0;
        return line;
      case 'V':
        write_out(stdout, std::string(help.name) + " " + std::string(program_version()) + "\n");
        line.exit_status = 0;
        return line;
      default:  // getopt has said what it did not understand
        write_out(stderr, short_usage(help));
        line.exit_status = EXIT_USAGE;
        return line;
    }
  }
  line.first_operand = optind;
  if (optind < argc && !operands_allowed) {
    line.exit_status = usage_error(help, "unexpected argument '" + std::string(argv[optind]) + "'");
  }
  return line;
}

}  // namespace platform
