// The packer: compacts the data file of the current directory and deletes
// its index files, outside the main program.
#include "packer/packer.h"
#include "platform/program_start.h"
#include "screen/console.h"

int main() {
  // One program per database: with the main program (or another packer)
  // on this directory nothing is touched.
  if (int refused = platform::start_on_data_directory("packer"); refused != 0) return refused;
  screen::init_console();
  packer::run_packer();
}
