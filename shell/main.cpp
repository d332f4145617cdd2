// VLMR320B, the main program: the contact database on the current directory.
#include "platform/program_start.h"
#include "shell/startup.h"

int main() {
  // One program per database, decided before any file in the directory is
  // touched (the settings file is the first); then the terminal.
  if (int refused = platform::start_on_data_directory("VLMR320B"); refused != 0) return refused;
  shell::run_main_program();
}
