// interchange: contacts of the database in the current directory out to
// vCard, CSV and iCalendar files, and in from vCard and CSV files. The
// cordexa command runs it for "cordexa export" and "cordexa import".
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interchange/commands.h"
#include "interchange/store.h"

namespace {

constexpr const char* VERSION = "3.20";

constexpr const char* USAGE =
    "usage: interchange export vcard FILE|DIR/|-\n"
    "       interchange export csv FILE|-\n"
    "       interchange export ics FILE|-\n"
    "       interchange import FILE...\n"
    "       interchange --help | --version\n";

constexpr const char* HELP =
    "Contacts of the Cordexa database in the current directory, out and in.\n"
    "\n"
    "  export vcard FILE    every contact, in name order, as one vCard 4.0 file\n"
    "  export vcard DIR/    one UID.vcf file per contact (khard, vdirsyncer);\n"
    "                       an existing directory, or a name ending in /\n"
    "  export csv FILE      every field of every contact as CSV, a header row first\n"
    "  export ics FILE      an all-day event with a reminder for each Next Date\n"
    "  import FILE...       vCard 2.1, 3.0 or 4.0 files, directories of .vcf files,\n"
    "                       or CSV files as export csv writes them\n"
    "\n"
    "FILE - is standard output (export) or standard input (import). An import\n"
    "reads everything first and adds nothing when an input is malformed; it then\n"
    "lists each value it had to cut, transliterate or keep in a note line.\n"
    "\n"
    "Exit status: 0 done; 1 refused, nothing changed (the database is in use by\n"
    "the program or the packer, malformed input, no database, a file that cannot\n"
    "be written); 2 a command line not understood; 3 imported, but values were\n"
    "cut or replaced (listed on standard error); 4 stopped part way (a file\n"
    "error or a signal; the message says how many contacts were added).\n";

int usage_error(const char* what) {
  if (what != nullptr) std::fprintf(stderr, "interchange: %s\n", what);
  std::fputs(USAGE, stderr);
  return interchange::EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  static const option OPTIONS[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int option_code;
  // "+": options only before the command, so that a file named "-x" after
  // it is a file.
  while ((option_code = getopt_long(argc, argv, "+hV", OPTIONS, nullptr)) != -1) {
    switch (option_code) {
      case 'h':
        std::fputs(USAGE, stdout);
        std::fputs("\n", stdout);
        std::fputs(HELP, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case 'V':
        std::printf("interchange %s\n", VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
      default:
        return usage_error("unknown option");
    }
  }
  std::vector<std::string> args(argv + optind, argv + argc);
  if (args.empty()) return usage_error(nullptr);
  if (args[0] == "export") {
    if (args.size() != 3) return usage_error("export takes a format and one target");
    if (args[1] != "vcard" && args[1] != "csv" && args[1] != "ics") {
      return usage_error("the export formats are vcard, csv and ics");
    }
    if (args[2].empty()) return usage_error("an empty file name");
    return interchange::run_export(args[1], args[2]);
  }
  if (args[0] == "import") {
    if (args.size() < 2) return usage_error("import takes at least one file");
    return interchange::run_import({args.begin() + 1, args.end()});
  }
  return usage_error("the commands are export and import");
}
