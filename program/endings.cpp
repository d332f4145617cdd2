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

[[noreturn]] void end_with_message(std::string_view message, const int* error_code,
                                   int exit_status) {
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
  write_report_line(std::string(message) + " - terminating execution.");
  screen::console_line_end();
  platform::present_screen();
  platform::end_program(exit_status);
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
  end_with_message(message, nullptr, platform::EXIT_FATAL_STOP);
}

void fatal_stop_with_error_code(std::string_view message, int error_code) {
  end_with_message(message, &error_code, platform::EXIT_ENGINE_ERROR);
}

// Reads the last file error at the time of the call, so no other file operation may come between
// the failure and this. A missing file gives, for example, "Cannot open A.DAT - DOS error 2: No
// such file or directory."
std::string io_error_line(std::string_view what, std::string_view file) {
  int code = platform::last_file_error();
  return std::string(what) + " " + std::string(file) + " - DOS error " + std::to_string(code) +
         ": " + error_text(code, platform::last_system_error()) + ".";
}

void write_report_line(std::string_view line) {
  const size_t width = platform::SCREEN_COLUMNS;
  for (;;) {
    std::string_view piece = line;
    if (line.size() > width) {
      // The blank where the break goes may stand just past the edge.
      size_t cut = line.rfind(' ', width);
      piece = line.substr(0, cut == std::string_view::npos || cut == 0 ? width : cut);
    }
    screen::console_write(piece);
    // A piece as wide as the screen has taken the cursor to the next row.
    if (piece.size() < width) screen::console_line_end();
    line.remove_prefix(piece.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) return;
  }
}

void io_error_report(std::string_view what, std::string_view file) {
  // Taken first: closing the database changes the last file operation.
  std::string line = io_error_line(what, file);
  close_open_database();
  while (screen::popup_depth() > 0) screen::close_popup();
  draw_exit_screen();
  screen::goto_xy(1, 10);
  screen::show_cursor();
  write_report_line(line);
  screen::console_line_end();
  platform::present_screen();
  platform::end_program(platform::EXIT_IO_ERROR);
}

void termination_ending() {
  close_open_database();
  EndingStep remover = menu_file_remover;
  menu_file_remover = nullptr;
  if (remover != nullptr) remover();
  draw_exit_screen();
  screen::goto_xy(1, 8);
  screen::show_cursor();
  platform::present_screen();
  platform::end_program(platform::termination_status());
}

void install_termination_ending() {
  platform::set_termination_handler(termination_ending);
}

}  // namespace program
