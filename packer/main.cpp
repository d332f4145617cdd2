// The packer: compacts the data file of the current directory and deletes
// its index files, outside the main program. Started as `cordexa pack`: on
// a terminal with its screen; with standard input not a terminal (cron, a
// script), or with --yes, at once and in plain lines on standard error.
#include <unistd.h>

#include <cstdio>

#include "packer/packer.h"
#include "platform/command_line.h"
#include "platform/program_start.h"
#include "screen/console.h"

namespace {

constexpr const char* NAME = "cordexa pack";

constexpr platform::ProgramOption OPTIONS[] = {
    {'y', "yes", "", "pack at once, without the packer's screen"},
};

constexpr platform::ProgramHelp HELP{
    NAME, "",
    "Compacts CORDEXA.DAT in the current directory and deletes the seven index\n"
    "files. The next start of cordexa builds the indexes again from the data\n"
    "file before it shows the menu. On a terminal the packer shows its screen;\n"
    "with standard input not a terminal, or with --yes, it packs at once and\n"
    "reports on standard error. See cordexa(1) for the exit statuses.\n\n",
    OPTIONS};

}  // namespace

int main(int argc, char* argv[]) {
  platform::CommandLine line = platform::read_command_line(argc, argv, HELP);
  if (line.exit_status != platform::COMMAND_LINE_GO_ON) return line.exit_status;
  const bool plain = line.has('y') || ::isatty(STDIN_FILENO) == 0;
  // One program per database: with the main program (or another packer)
  // on this directory nothing is touched.
  if (int refused = platform::start_on_data_directory(NAME, false); refused != 0) return refused;
  if (!plain && !platform::start_terminal()) {
    std::fprintf(stderr, "%s 'cordexa pack --yes' packs without one.\n",
                 platform::terminal_refusal(NAME, platform::terminal_problem()).c_str());
    return platform::EXIT_REFUSED;
  }
  screen::init_console();
  if (plain) packer::run_plain_packer();
  packer::run_packer();
}
