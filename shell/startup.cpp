#include "shell/startup.h"

#include <array>

#include "contacts/entry_form.h"
#include "contacts/field_editor.h"
#include "contacts/main_database.h"
#include "contacts/record_display.h"
#include "engine/engine_errors.h"
#include "help/help.h"
#include "help/help_texts.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "program/endings.h"
#include "program/engine_error_box.h"
#include "program/settings.h"
#include "program/state.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/writer.h"
#include "shell/menu_file.h"
#include "shell/menus.h"
#include "utilities/index_check.h"

namespace shell {

const char* const CONFIGURATION_ERROR_LINES[] = {
    "",
    "                System Configuration Error",
    "--------------------------------------------------------------",
    "",
    "The current system configuration does not allow a sufficient",
    "amount of simultaneously open files.",
    "",
    "This parameter is set in your CONFIG.SYS file.  If this file",
    "does not exist on your boot drive or diskette consult your DOS",
    "manual for instructions.",
    "",
    "The command FILES=15 or any number greater than 15 must be in",
    "your CONFIG.SYS file",
    "",
    "Please edit your CONFIG.SYS file, reboot, and execute the ",
    "program again.",
    "",
    "",
};
const int CONFIGURATION_ERROR_LINE_COUNT =
    sizeof CONFIGURATION_ERROR_LINES / sizeof CONFIGURATION_ERROR_LINES[0];

namespace {

[[noreturn]] void configuration_error() {
  screen::text_color(14);
  screen::text_background(0);
  screen::clear_window();
  for (int i = 0; i < CONFIGURATION_ERROR_LINE_COUNT; ++i) {
    screen::console_write(CONFIGURATION_ERROR_LINES[i]);
    screen::console_line_end();
  }
  screen::console_write(PRESS_ANY_KEY_TO_RETURN);
  screen::wait_any_key();
  screen::console_line_end();
  screen::console_line_end();
  // The menu file is written before the probe; it goes as at every end.
  remove_menu_file_quietly();
  platform::present_screen();
  platform::end_program(platform::EXIT_REFUSED);
}

void shutdown_hook() {
  shutdown();
}

// The entry form's and the record display's state at its start values: no
// order chosen, no search key, no contact shown.
void reset_entry_and_browse_state() {
  contacts::display_order = 0;
  contacts::search_mode = false;
  contacts::search_key = engine::KeyString{};
  contacts::shown_record = 0;
  contacts::last_direction = contacts::Direction::next;
  contacts::edit_mode = false;
  contacts::browse_active = false;
}

}  // namespace

void check_open_files() {
  std::array<int, FILES_NEEDED> opened;
  int count = 0;
  while (count < FILES_NEEDED) {
    int fd = platform::open_console_device();
    if (fd < 0) break;
    opened[count++] = fd;
  }
  bool passed = count == FILES_NEEDED;
  while (count > 0) platform::file_close(opened[--count]);
  if (!passed) configuration_error();
}

void open_database_files(engine::ExitHook exit_hook) {
  contacts::open_database(exit_hook, utilities::start_up_open_options());
}

void startup() {
  program::load_settings();
  write_menu_file();
  program::reset_run_state();
  reset_entry_and_browse_state();
  help::HelpContext = help::CONTEXT_MENU_BAR;
  check_open_files();
  open_database_files(shutdown_hook);
  screen::clear_window();
  screen::hide_cursor();
}

void shutdown() {
  // The terminal is otherwise brought up to date only before key waits:
  // "Closing Files ..." must be on screen while the files close.
  platform::present_screen();
  program::close_open_database();
  delete_menu_file();
  screen::close_popup();
  screen::text_color(7);
  screen::text_background(0);
  screen::clear_window();
  screen::exit_title_box();
  screen::goto_xy(1, 8);
}

void startup_fatal_hook() {
  // The code of the failed operation that caused the engine error, which
  // the engine kept before it wrote ENGINE.ERR (closing and deleting below
  // are file operations of their own).
  int code = engine::pending_io_error;
  program::close_open_database();
  remove_menu_file_quietly();
  program::fatal_stop_with_error_code("Program terminating because this error.", code);
}

void run_main_program() {
  screen::init_console();
  engine::set_fatal_error_policy(program::engine_error_box);
  engine::engine_init();
  // The printer device: nothing to open here. The printer is the CUPS
  // default destination, reached only when a report goes to it (a job per
  // report, submitted when the output is closed; reports/output_device).
  screen::init_popups();
  contacts::init_field_editor();
  engine::engine_exit_hook = startup_fatal_hook;
  screen::detect_video();
  help::set_menu_column_source(&program::menu_column);
  program::install_termination_ending();

  startup();
  screen::title_box();
  screen::main_frame();
  load_menu_tree();
  main_loop();
  shutdown();
  platform::present_screen();
  platform::end_program(0);
}

}  // namespace shell
