// VLMR320B, the main program: the contact database on the current directory.
#include "platform/command_line.h"
#include "platform/program_start.h"
#include "shell/startup.h"

namespace {

constexpr platform::ProgramHelp HELP{
    "VLMR320B", "",
    "The Cordexa contact database in the current directory. Usually started by\n"
    "cordexa, which shows the title screen first.\n\n"};

}  // namespace

int main(int argc, char* argv[]) {
  if (int status = platform::read_command_line(argc, argv, HELP).exit_status;
      status != platform::COMMAND_LINE_GO_ON) {
    return status;
  }
  // One program per database, decided before any file in the directory is
  // touched (the settings file is the first); then the terminal.
  if (int refused = platform::start_on_data_directory("cordexa"); refused != 0) return refused;
  shell::run_main_program();
}
