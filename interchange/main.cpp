// interchange: contacts of the database in the current directory out to
// vCard, CSV and iCalendar files, in from vCard and CSV files, and synced
// with a folder of vCards. The cordexa command runs it for "cordexa
// export", "cordexa import" and "cordexa sync", with the command word as
// its first argument; run so, it answers --help and --version, and says
// everything else, as "cordexa export" and so on. A file named like an
// option goes after "--".
#include <string>
#include <string_view>
#include <vector>

#include "interchange/commands.h"
#include "interchange/store.h"
#include "platform/command_line.h"

namespace {

// A string_view to a literal is set at compile time, so the two std::string texts below, which are
// joined when the program starts, can end with it.
constexpr std::string_view EXIT_STATUS_TEXT =
    "Exit status: 0 done; 2 a command line not understood; 3 imported, but\n"
    "values were changed or not imported (listed on standard error); 4 stopped\n"
    "part way by a file error (an import adds all its contacts or none);\n"
    "5 nothing done (no database, malformed input, a file that cannot be read or\n"
    "written); 6 the database is in use by the program or the packer, nothing\n"
    "changed: try again later; 128 + n stopped by signal n. See cordexa(1).\n\n";

// Sync needs its own list: 3 and 4 mean something else here than for export and import, and 7 and
// 13 are added. When several of 7, 13 and 3 apply, the text promises that order, so a sync with
// both a conflict and cut values gives 7.
constexpr std::string_view SYNC_STATUS_TEXT =
    "Exit status: 0 done; 2 a command line not understood; 3 synced, but values\n"
    "were cut to fit the fields (listed); 4 stopped part way by a file error (the\n"
    "next sync goes on from there); 5 nothing done (the delete guard, a folder or\n"
    "database that cannot be read); 6 the database is in use, nothing changed:\n"
    "try again later; 7 synced, but conflicts were left as they are (named);\n"
    "13 synced, but malformed cards were left alone (named); of 7, 13 and 3 the\n"
    "first that applies. See cordexa(1).\n\n";

// The std::string around the shared ending is needed because a literal and a string_view have no
// operator+. The text has to stand above EXPORT_HELP: such objects are built from top to bottom
// within a file, and a help built first would be handed a string not yet constructed.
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
    "FILE - is standard output; a FILE that begins with - goes after --.\n\n" +
    std::string(EXIT_STATUS_TEXT);

const std::string IMPORT_TEXT =
    "Adds the contacts of vCard 2.1, 3.0 or 4.0 files, directories of .vcf\n"
    "files, or CSV files as 'cordexa export csv' writes them, to the database\n"
    "in the current directory; FILE - is standard input (a FILE that begins\n"
    "with - goes after --). Everything is read first, and nothing is added\n"
    "when an input is malformed; at the end each value that had to be cut,\n"
    "transliterated or kept in a note line is listed, and every property and\n"
    "parameter not imported is named.\n\n" +
    std::string(EXIT_STATUS_TEXT);

const std::string SYNC_TEXT =
    "Syncs the database in the current directory both ways with DIR, a folder\n"
    "of one vCard per contact (as vdirsyncer and khard keep it). A change on one\n"
    "side since the last sync of DIR goes to the other: an edit, a new contact or\n"
    "card, a deletion. A card rewritten keeps every property the database has no\n"
    "field for. A contact changed on both sides differently, or deleted on one and\n"
    "changed on the other, is a conflict: both are left as they are and named\n"
    "until --prefer says which side wins. A sync that would delete more than\n"
    "half of either side, or all of it, changes nothing without --force-delete.\n"
    "The state of the last sync is kept in DIR/.cordexa-sync.\n\n" +
    std::string(SYNC_STATUS_TEXT);

// The letters are the names under which run_sync finds these options in line.options. One changed
// here alone would still be accepted on the command line but match no branch there.
constexpr platform::ProgramOption SYNC_OPTIONS[] = {
    {'p', "prefer", "SIDE", "database or folder: the side that wins a conflict"},
    {'F', "force-delete", "", "delete even more than half of a side"},
};
const platform::ProgramHelp SYNC_HELP{
    "cordexa sync", "[--prefer database|folder] [--force-delete] DIR/", SYNC_TEXT, SYNC_OPTIONS};

// As with sync, the letters tie these entries to the branches of read_reminder_options.
constexpr platform::ProgramOption EXPORT_OPTIONS[] = {
    {'a', "all", "", "ics: every Next Date, not only those from today on"},
    {'f', "from", "DATE", "ics: the Next Dates from DATE on"},
};
const platform::ProgramHelp EXPORT_HELP{
    "cordexa export", "vcard|csv FILE | ics [--all|--from DATE] FILE", EXPORT_TEXT, EXPORT_OPTIONS};
// No option table is given, which is why run_import takes the operands alone.
const platform::ProgramHelp IMPORT_HELP{"cordexa import", "FILE...", IMPORT_TEXT};
const platform::ProgramHelp HELP{
    "cordexa", "export|import|sync ARGUMENT...",
    "The program behind 'cordexa export', 'cordexa import' and 'cordexa sync': see\n"
    "their --help.\n\n"};

// The options of "export ics", as read_command_line gave them: --all,
// --from DATE.
bool read_reminder_options(const platform::CommandLine& line, const std::string& format,
                           interchange::ReminderSpan& span, std::string& complaint) {
  // Remembers that --from was given, for the two checks after the loop, which could not tell it
  // from the date in span alone.
  bool from = false;
  for (const auto& [name, value] : line.options) {
    if (name == 'a') {
      span.all = true;
    } else if (name == 'f') {
      // A date that cannot be read ends the loop at once, so it is reported before a wrong format
      // or a clash with --all. When --from is given twice, both dates must be readable and the
      // later one stays.
      if (!interchange::read_start_date(value, span.from)) {
        complaint = "--from takes a date as MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD";
        return false;
      }
      from = true;
    }
  }
  // Checked after the loop, so the order of the two options makes no difference.
  if (span.all && from) {
    complaint = "--all and --from exclude each other";
    return false;
  }
  // For vcard and csv the options are refused, not ignored: "export --all csv out.csv" ends as a
  // usage error and writes nothing.
  if ((span.all || from) && format != "ics") {
    complaint = "--all and --from are options of ics";
    return false;
  }
  return true;
}

int run_export(const platform::CommandLine& line) {
  const std::vector<std::string>& args = line.operands;
  // The count comes first because args[0] and args[1] are read below without another check.
  if (args.size() != 2) return platform::usage_error(EXPORT_HELP, "a format and one target");
  if (args[0] != "vcard" && args[0] != "csv" && args[0] != "ics") {
    return platform::usage_error(EXPORT_HELP, "the export formats are vcard, csv and ics");
  }
  interchange::ReminderSpan span;
  std::string complaint;
  if (!read_reminder_options(line, args[0], span, complaint)) {
    return platform::usage_error(EXPORT_HELP, complaint);
  }
  // An empty operand is still counted as one, as when a quoted shell variable is unset, so the
  // size check above lets it through.
  if (args[1].empty()) return platform::usage_error(EXPORT_HELP, "an empty file name");
  return interchange::run_export(args[0], args[1], span);
}

int run_import(const std::vector<std::string>& args) {
  if (args.empty()) return platform::usage_error(IMPORT_HELP, "at least one file");
  // The namespace must be spelled out: a plain run_import(args) would find this very function,
  // whose parameter has the same type, and call itself without end.
  return interchange::run_import(args);
}

int run_sync(const platform::CommandLine& line) {
  if (line.operands.size() != 1) return platform::usage_error(SYNC_HELP, "one folder");
  if (line.operands[0].empty()) return platform::usage_error(SYNC_HELP, "an empty folder name");
  interchange::SyncOptions options;
  for (const auto& [name, value] : line.options) {
    if (name == 'F') {
      options.force_delete = true;
    } else if (name == 'p') {
      using Prefer = interchange::SyncOptions::Prefer;
      // Prefer::none stands here for a word that is neither side. The comparison is exact, so
      // "Folder" gives none and is refused below.
      Prefer prefer = value == "database" ? Prefer::database
                      : value == "folder" ? Prefer::folder
                                          : Prefer::none;
      if (prefer == Prefer::none) {
        return platform::usage_error(SYNC_HELP, "--prefer takes database or folder");
      }
      // Repeating the same side is harmless, while "--prefer folder --prefer database" is refused
      // instead of letting the last one win, since the choice decides which side's changes are
      // lost.
      if (options.prefer != Prefer::none && options.prefer != prefer) {
        return platform::usage_error(SYNC_HELP, "--prefer names one side");
      }
      options.prefer = prefer;
    }
  }
  return interchange::run_sync(line.operands[0], options);
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument argv[1] is a null pointer, from which a string_view must not be built, so the
  // empty string takes its place and matches no command.
  std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "sync") {
    interchange::set_command_name("cordexa sync");
    // Skipping the first element keeps the command word out of the operands: of "sync --prefer
    // folder cards/" only "cards/" is left, the single operand run_sync asks for.
    platform::CommandLine line =
        platform::read_command_line(argc - 1, argv + 1, SYNC_HELP, platform::Operands::files);
    // Any other value is already the program's exit status, so no database work starts after it.
    if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
    return run_sync(line);
  }
  if (command == "export" || command == "import") {
    // A reference is enough, as both helps live as long as the program.
    const platform::ProgramHelp& help = command == "export" ? EXPORT_HELP : IMPORT_HELP;
    interchange::set_command_name(command == "export" ? "cordexa export" : "cordexa import");
    // The command word stands where a program's name does.
    platform::CommandLine line =
        platform::read_command_line(argc - 1, argv + 1, help, platform::Operands::files);
    if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
    return command == "export" ? run_export(line) : run_import(line.operands);
  }
  // Reached when the first argument is no command word, so the whole line is read. An option put
  // before the command, as in "--all export", also comes here.
  platform::CommandLine line =
      platform::read_command_line(argc, argv, HELP, platform::Operands::command);
  if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
  // Whatever operands were read, nothing is run from here: a command word counts only as the first
  // argument.
  return platform::usage_error(HELP, "the commands are export, import and sync");
}
