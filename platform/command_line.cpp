#include "platform/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

constexpr std::string_view HELP_LINE = "show this help and exit";
constexpr std::string_view VERSION_LINE = "show the version and exit";

std::string usage_line(const ProgramHelp& help) {
  std::string line = "Usage: " + std::string(help.name) + " [OPTION]";
  if (!help.operands.empty()) line += " " + std::string(help.operands);
  return line + "\n";
}

// The usage line and where to find more: what a mistaken command line gets.
std::string short_usage(const ProgramHelp& help) {
  return usage_line(help) + "Try '" + std::string(help.name) + " --help' for more information.\n";
}

// "-C, --directory=DIR" and the like, for the options' table.
std::string option_words(char short_name, std::string_view long_name, std::string_view argument) {
  std::string words = std::string("-") + short_name + ", --" + std::string(long_name);
  if (!argument.empty()) words += "=" + std::string(argument);
  return words;
}

std::string options_text(const ProgramHelp& help) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const ProgramOption& option : help.options) {
    rows.emplace_back(option_words(option.short_name, option.long_name, option.argument),
                      option.help);
  }
  rows.emplace_back(option_words('h', "help", ""), HELP_LINE);
  rows.emplace_back(option_words('V', "version", ""), VERSION_LINE);
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text = "Options:\n";
  for (auto& [words, line] : rows) {
    words.resize(width + 2, ' ');
    text += "  " + words + std::string(line) + "\n";
  }
  return text;
}

void write_out(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// getopt's tables for the program's options, -h and -V.
struct OptionTables {
  std::string short_options;
  std::vector<option> long_options;
  std::vector<std::string> long_names;  // kept alive for long_options
};

OptionTables option_tables(const ProgramHelp& help) {
  OptionTables tables;
  // '+': getopt stops at each operand and this reader decides what follows;
  // ':': a missing argument is told apart from an unknown option.
  tables.short_options = "+:hV";
  tables.long_names.reserve(help.options.size());
  for (const ProgramOption& own : help.options) {
    tables.short_options += own.short_name;
    if (!own.argument.empty()) tables.short_options += ':';
    tables.long_names.emplace_back(own.long_name);
    tables.long_options.push_back({tables.long_names.back().c_str(),
                                   own.argument.empty() ? no_argument : required_argument, nullptr,
                                   own.short_name});
  }
  tables.long_options.push_back({"help", no_argument, nullptr, 'h'});
  tables.long_options.push_back({"version", no_argument, nullptr, 'V'});
  tables.long_options.push_back({nullptr, 0, nullptr, 0});
  return tables;
}

// What one reading of the arguments found.
struct Reading {
  bool help = false;
  bool help_first = false;  // -h before any -V: of the two, the first wins
  bool version = false;
  std::string complaint;  // the first thing not understood
  CommandLine line;
};

// The complaint for what getopt returned as not understood (opterr is off:
// the words are getopt's own).
std::string complaint_for(int result, const std::vector<char*>& args, const OptionTables& tables) {
  const int at = optind - 1;
  const std::string given =
      at >= 1 && at < static_cast<int>(args.size()) - 1 ? std::string(args[at]) : std::string();
  const std::string long_name = given.substr(0, given.find('='));
  const bool known_short =
      optopt != 0 && tables.short_options.find(static_cast<char>(optopt), 3) != std::string::npos;
  if (result == ':') {
    if (given.starts_with("--")) return "option '" + long_name + "' requires an argument";
    return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
  }
  if (optopt == 0) return "unrecognized option '" + given + "'";
  if (known_short && given.starts_with("--")) {
    return "option '" + long_name + "' doesn't allow an argument";
  }
  return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
}

// Reads every option up to "--" (or up to the command), taking operands
// as `operands` allows.
Reading read_arguments(std::vector<char*>& args, const OptionTables& tables, Operands operands) {
  Reading reading;
  const int count = static_cast<int>(args.size()) - 1;
  optind = 0;  // start afresh: GNU getopt's full reset
  opterr = 0;
  for (;;) {
    const int before = std::max(optind, 1);
    const int result = ::getopt_long(count, args.data(), tables.short_options.c_str(),
                                     tables.long_options.data(), nullptr);
    if (result == -1) {
      if (optind > before || optind >= count) {
        // "--" (or the end): everything after it is an operand.
        for (int i = optind; i < count; ++i) reading.line.operands.emplace_back(args[i]);
        if (operands == Operands::command) reading.line.first_operand = optind;
        break;
      }
      if (operands == Operands::command) {
        reading.line.first_operand = optind;
        for (int i = optind; i < count; ++i) reading.line.operands.emplace_back(args[i]);
        break;
      }
      reading.line.operands.emplace_back(args[optind]);
      optind += 1;
      continue;
    }
    switch (result) {
      case 'h':
        if (!reading.version) reading.help_first = true;
        reading.help = true;
        break;
      case 'V':
        reading.version = true;
        break;
      case '?':
      case ':':
        if (reading.complaint.empty()) reading.complaint = complaint_for(result, args, tables);
        break;
      default:
        reading.line.options.emplace_back(static_cast<char>(result),
                                          optarg != nullptr ? optarg : "");
    }
  }
  if (operands == Operands::command && reading.line.operands.empty()) {
    reading.line.first_operand = count;
  }
  return reading;
}

}  // namespace

bool CommandLine::has(char short_name) const {
  return std::any_of(options.begin(), options.end(),
                     [short_name](const auto& option) { return option.first == short_name; });
}

std::string counted(long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string_view program_version() {
  return CORDEXA_VERSION;
}

int usage_error(const ProgramHelp& help, std::string_view complaint) {
  write_out(stderr,
            std::string(help.name) + ": " + std::string(complaint) + "\n" + short_usage(help));
  return EXIT_USAGE;
}

CommandLine read_command_line(int argc, char* const argv[], const ProgramHelp& help,
                              Operands operands) {
  // getopt may reorder the vector it is given: it works on a copy, which
  // starts with the program's name.
  std::string name(help.name);
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  args[0] = name.data();
  args.push_back(nullptr);

  const OptionTables tables = option_tables(help);
  Reading reading = read_arguments(args, tables, operands);
  CommandLine& line = reading.line;
  // Help is answered wherever it stands, even behind what is not
  // understood: the user asked how to write the rest.
  if (reading.help && (reading.help_first || !reading.complaint.empty())) {
    write_out(stdout, usage_line(help));
    write_out(stdout, help.text);
    write_out(stdout, options_text(help));
    line.exit_status = 0;
    return line;
  }
  if (!reading.complaint.empty()) {
    line.exit_status = usage_error(help, reading.complaint);
    return line;
  }
  if (reading.version) {
    write_out(stdout, std::string(help.name) + " " + std::string(program_version()) + "\n");
    line.exit_status = 0;
    return line;
  }
  if (operands == Operands::none && !line.operands.empty()) {
    line.exit_status = usage_error(help, "unexpected argument '" + line.operands.front() + "'");
  }
  return line;
}

}  // namespace platform
