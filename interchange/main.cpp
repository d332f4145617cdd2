// interchange: contacts of the database in the current directory out to
// vCard, CSV and iCalendar files, and in from vCard and CSV files. The
// cordexa command runs it for "cordexa export" and "cordexa import", with
// the command word as its first argument; run so, it answers --help and
// --version as "cordexa export" or "cordexa import".
#include <string>
#include <string_view>
#include <vector>

#include "interchange/commands.h"
#include "platform/command_line.h"

namespace {

constexpr std::string_view EXIT_STATUS_TEXT =
    "Exit status: 0 done; 1 refused, nothing changed (the database is in use by\n"
    "the program or the packer, malformed input, no database, a file that cannot\n"
    "be written); 2 a command line not understood; 3 imported, but values were\n"
    "changed or not imported (listed on standard error); 4 stopped part way (a file\n"
    "error or a signal; the message says how many contacts were added).\n\n";

const std::string EXPORT_TEXT =
    "Writes every contact of the database in the current directory out.\n"
    "\n"
    "  vcard FILE    every contact, in name order, as one vCard 4.0 file\n"
    "  vcard DIR/    one UID.vcf file per contact (khard, vdirsyncer); an\n"
    "                existing directory, or a name ending in /\n"
    "  csv FILE      every field of every contact as CSV, a header row first\n"
    "  ics FILE      an all-day event with a reminder for each Next Date from\n"
    "                today on; with --all every one, with --from DATE those\n"
    "                from DATE on (MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD)\n"
    "\n"
    "FILE - is standard output.\n\n" +
    std::string(EXIT_STATUS_TEXT);

const std::string IMPORT_TEXT =
    "Adds the contacts of vCard 2.1, 3.0 or 4.0 files, directories of .vcf\n"
    "files, or CSV files as 'cordexa export csv' writes them, to the database\n"
    "in the current directory; FILE - is standard input. Everything is read\n"
    "first, and nothing is added when an input is malformed; at the end each\n"
    "value that had to be cut, transliterated or kept in a note line is listed,\n"
    "and every property and parameter not imported is named.\n\n" +
    std::string(EXIT_STATUS_TEXT);

const platform::ProgramHelp EXPORT_HELP{
    "cordexa export", "vcard|csv FILE | ics [--all|--from DATE] FILE", EXPORT_TEXT};
const platform::ProgramHelp IMPORT_HELP{"cordexa import", "FILE...", IMPORT_TEXT};
const platform::ProgramHelp HELP{
    "interchange", "export|import ARGUMENT...",
    "The program behind 'cordexa export' and 'cordexa import': see their --help.\n\n"};

// The options of "export ics" after the format: --all, --from DATE.
bool read_reminder_options(std::vector<std::string>& args, interchange::ReminderSpan& span,
                           std::string& complaint) {
  bool from = false;
  auto at = [&args](size_t i) { return args.begin() + static_cast<std::ptrdiff_t>(i); };
  for (size_t i = 1; i < args.size();) {
    const std::string arg = args[i];
    std::string value;
    if (arg == "--all") {
      span.all = true;
      args.erase(at(i));
      continue;
    }
    if (arg == "--from") {
      if (i + 1 == args.size()) {
        complaint = "--from needs a date";
        return false;
      }
      value = args[i + 1];
      args.erase(at(i), at(i + 2));
    } else if (arg.starts_with("--from=")) {
      value = arg.substr(7);
      args.erase(at(i));
    } else {
      ++i;
      continue;
    }
    if (!interchange::read_start_date(value, span.from)) {
      complaint = "--from takes a date as MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD";
      return false;
    }
    from = true;
  }
  if (span.all && from) {
    complaint = "--all and --from exclude each other";
    return false;
  }
  if ((span.all || from) && args[0] != "ics") {
    complaint = "--all and --from are options of ics";
    return false;
  }
  return true;
}

int run_export(std::vector<std::string> args) {
  interchange::ReminderSpan span;
  std::string complaint;
  if (!args.empty() && !read_reminder_options(args, span, complaint)) {
    return platform::usage_error(EXPORT_HELP, complaint);
  }
  if (args.size() != 2) return platform::usage_error(EXPORT_HELP, "a format and one target");
  if (args[0] != "vcard" && args[0] != "csv" && args[0] != "ics") {
    return platform::usage_error(EXPORT_HELP, "the export formats are vcard, csv and ics");
  }
  if (args[1].empty()) return platform::usage_error(EXPORT_HELP, "an empty file name");
  return interchange::run_export(args[0], args[1], span);
}

int run_import(const std::vector<std::string>& args) {
  if (args.empty()) return platform::usage_error(IMPORT_HELP, "at least one file");
  return interchange::run_import(args);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "export" || command == "import") {
    const platform::ProgramHelp& help = command == "export" ? EXPORT_HELP : IMPORT_HELP;
    // The command word stands where a program's name does.
    platform::CommandLine line = platform::read_command_line(argc - 1, argv + 1, help, true);
    if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
    std::vector<std::string> args(argv + 1 + line.first_operand, argv + argc);
    return command == "export" ? run_export(args) : run_import(args);
  }
  platform::CommandLine line = platform::read_command_line(argc, argv, HELP, true);
  if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
  return platform::usage_error(HELP, "the commands are export and import");
}
