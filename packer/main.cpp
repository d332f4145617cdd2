// The packer: compacts the data file of the current directory and deletes
// its index files, outside the main program. Started as `cordexa pack`.
#include "packer/packer.h"
#include "platform/command_line.h"
#include "platform/program_start.h"
#include "screen/console.h"

namespace {

constexpr platform::ProgramHelp HELP{
    "cordexa pack", "",
    "Compacts CORDEXA.DAT in the current directory and deletes the seven index\n"
    "files. The next start of cordexa builds the indexes again from the data\n"
    "file before it shows the menu.\n\n"};

}  // namespace

int main(int argc, char* argv[]) {
  if (int status = platform::read_command_line(argc, argv, HELP).exit_status;
      status != platform::COMMAND_LINE_GO_ON) {
    return status;
  }
  // One program per database: with the main program (or another packer)
  // on this directory nothing is touched.
  if (int refused = platform::start_on_data_directory("packer"); refused != 0) return refused;
  screen::init_console();
  packer::run_packer();
}
