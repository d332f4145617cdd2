// The launcher: the program the user starts, installed as `cordexa`. With a
// command it replaces itself by the program of that command. Without one it
// checks the memory the record engine needs, shows the title screen and
// replaces itself with the main program; only when that cannot be started
// does it show the error screen, and then it ends with exit code 0.
#include "engine/engine_errors.h"
#include "launcher/commands.h"
#include "launcher/start_program.h"
#include "launcher/title_screen.h"
#include "platform/command_line.h"
#include "platform/exit.h"
#include "platform/terminal.h"

int main(int argc, char* argv[]) {
  if (int status = launcher::run_command_line(argc, argv); status != platform::COMMAND_LINE_GO_ON) {
    return status;
  }
  platform::start_terminal();
  engine::engine_init();

  launcher::title_screen();
  launcher::please_wait();

  if (launcher::start_main_program(launcher::main_program_path(), "") != launcher::START_OK) {
    launcher::show_start_error();
  }
  platform::end_program(0);
}
