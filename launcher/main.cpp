// The launcher: the program the user starts, installed as `cordexa`. With a
// command it replaces itself by the program of that command. Without one it
// checks the memory the record engine needs, shows the title screen and
// replaces itself with the main program; when the database in this
// directory is in use it says so at once, on a screen of its own, before
// any title, and ends with EXIT_BUSY (EXIT_REFUSED when the directory
// cannot be used); when the main program cannot be started it shows the
// error screen, and then it ends with EXIT_REFUSED.
#include <string>

#include "engine/engine_errors.h"
#include "launcher/commands.h"
#include "launcher/start_program.h"
#include "launcher/title_screen.h"
#include "platform/command_line.h"
#include "platform/exit.h"
#include "platform/program_start.h"
#include "platform/terminal.h"
#include "program/engine_error_box.h"

int main(int argc, char* argv[]) {
  if (int status = launcher::run_command_line(argc, argv); status != platform::COMMAND_LINE_GO_ON) {
    return status;
  }
  platform::start_terminal();
  // The memory check's error as the main program shows it.
  engine::set_fatal_error_policy(program::engine_error_box);
  engine::engine_init();

  // The main program would refuse the directory with a line on standard
  // error, written into the title screen: the launcher asks first, before
  // the title, and shows the refusal on a screen of its own.
  if (std::string refusal = platform::data_directory_refusal(); !refusal.empty()) {
    launcher::show_refusal(refusal);
    platform::end_program(platform::refusal_status(refusal));
  }

  launcher::title_screen();
  launcher::please_wait();
  if (launcher::start_main_program(launcher::main_program_path(), "") != launcher::START_OK) {
    launcher::show_start_error();
  }
  platform::end_program(platform::EXIT_REFUSED);
}
