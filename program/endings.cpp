/*
 * Ends the program in order, on request or after an error. Each ending closes the database through
 * a registered hook, draws the exit screen, adds its message if it has one, presents the screen
 * and calls end_program. Drawing alone does not reach the terminal, so present_screen has to come
 * after the last write and before end_program. The hooks are plain function pointers, null until
 * set, which lets the endings run without a database or menu file.
 */
#include "program/endings.h"

#include <cstring>
#include <string>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace program {

namespace {

EndingStep database_closer = nullptr;
EndingStep menu_file_remover = nullptr;

// The screen every ending leaves: light grey on black, the exit title box
// at the top left.
void draw_exit_screen() {
  screen::set_window(1, 1, 80, 25);
  screen::text_background(0);
  screen::text_color(7);
  screen::clear_window();
  screen::exit_title_box();
}

// A null error_code leaves out the "Error Code:" line. The exit status is 0 here, as in
// termination_ending; only io_error_report passes on a failure status.
[[noreturn]] void end_with_message(std::string_view message, const int* error_code) {
  close_open_database();
  screen::close_popup();
  screen::close_popup();
  draw_exit_screen();
  if (error_code != nullptr) {
    screen::goto_xy(1, 8);
    screen::console_write("Error Code:");
    screen::console_write(*error_code);
  }
  screen::goto_xy(1, 10);
  screen::clear_to_eol();
  screen::show_cursor();
  screen::console_write(message);
  screen::console_write(" - terminating execution.");
  screen::console_line_end();
  screen::console_line_end();
  platform::present_screen();
  platform::end_program(0);
}

// The system's text for the failure, or ours when the failure was a short
// transfer (no errno).
std::string error_text(int dos_code, int system_error) {
  // A system error takes precedence; the DOS code is consulted only when there is none.
  if (system_error != 0) return std::strerror(system_error);
  switch (dos_code) {
    case platform::DOS_READ_PAST_END:
      return "Read past end of file";
    case platform::DOS_DISK_FULL:
      return "Disk full";
    default:
      return "Unknown error";
  }
}

}  // namespace

void set_database_closer(EndingStep closer) {
  database_closer = closer;
}

void close_open_database() {
  EndingStep closer = database_closer;
  // Cleared before the call, so an ending started from inside the closer does not run it a second
  // time.
  database_closer = nullptr;
  if (closer != nullptr) closer();
}

void set_menu_file_remover(EndingStep remover) {
  menu_file_remover = remover;
}

void fatal_stop(std::string_view message) {
  end_with_message(message, nullptr);
}

void fatal_stop_with_error_code(std::string_view message, int error_code) {
  end_with_message(message, &error_code);
}

// Keeps a failure visible in the 8-bit exit status: 0 or less becomes 1, and 256, which would wrap
// to 0, becomes 255.
int io_error_exit_status(int dos_code) {
  if (dos_code <= 0) return 1;
  return dos_code > 255 ? 255 : dos_code;
}

// Reads the last file error at the time of the call, so no other file operation may come between
// the failure and this. A missing file gives, for example, "Cannot open A.DAT - DOS error 2: No
// such file or directory."
std::string io_error_line(std::string_view what, std::string_view file) {
  int code = platform::last_file_error();
  return std::string(what) + " " + std::string(file) + " - DOS error " + std::to_string(code) +
         ": " + error_text(code, platform::last_system_error()) + ".";
}

void io_error_report(std::string_view what, std::string_view file) {
  // Taken first: closing the database changes the last file operation.
  int code = platform::last_file_error();
  std::string line = io_error_line(what, file);
  close_open_database();
  while (screen::popup_depth() > 0) screen::close_popup();
  draw_exit_screen();
  screen::goto_xy(1, 10);
  screen::show_cursor();
  screen::console_write(line);
  screen::console_line_end();
  screen::console_line_end();
  platform::present_screen();
  platform::end_program(io_error_exit_status(code));
}

void termination_ending() {
  close_open_database();
  EndingStep remover = menu_file_remover;
  // Forgotten before it runs, like the database closer, so it is called at most once per
  // registration.
  menu_file_remover = nullptr;
  if (remover != nullptr) remover();
  draw_exit_screen();
  screen::goto_xy(1, 8);
  screen::show_cursor();
  platform::present_screen();
  platform::end_program(0);
}

void install_termination_ending() {
  platform::set_termination_handler(termination_ending);
}

}  // namespace program
