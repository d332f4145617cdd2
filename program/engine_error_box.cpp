// The main program's policy for a fatal engine error: tone, ENGINE.ERR, the
// error box, one key, the exit hook, the end.
#include "program/engine_error_box.h"

#include <ctime>
#include <string>

#include "platform/exit.h"
#include "platform/files.h"
#include "screen/box_chars.h"
#include "screen/console.h"

namespace program {

namespace {

using screen::DOUBLE_BOTTOM_LEFT;
using screen::DOUBLE_BOTTOM_RIGHT;
using screen::DOUBLE_HORIZONTAL;
using screen::DOUBLE_TOP_LEFT;
using screen::DOUBLE_TOP_RIGHT;
using screen::DOUBLE_VERTICAL;

// The box covers columns 5-75, lines 18-23; the text goes inside the frame.
constexpr int BOX_LEFT = 5;
constexpr int BOX_TOP = 18;
constexpr int BOX_RIGHT = 75;
constexpr int BOX_BOTTOM = 23;

void draw_frame() {
  screen::set_window(1, 1, 80, 25);
  for (int x = BOX_LEFT; x <= BOX_RIGHT; ++x) {
    bool left = x == BOX_LEFT;
    bool right = x == BOX_RIGHT;
    screen::goto_xy(x, BOX_TOP);
    screen::console_write(left ? DOUBLE_TOP_LEFT : right ? DOUBLE_TOP_RIGHT : DOUBLE_HORIZONTAL);
    screen::goto_xy(x, BOX_BOTTOM);
    screen::console_write(left    ? DOUBLE_BOTTOM_LEFT
                          : right ? DOUBLE_BOTTOM_RIGHT
                                  : DOUBLE_HORIZONTAL);
  }
  for (int y = BOX_TOP + 1; y < BOX_BOTTOM; ++y) {
    screen::goto_xy(BOX_LEFT, y);
    screen::console_write(DOUBLE_VERTICAL);
    screen::goto_xy(BOX_RIGHT, y);
    screen::console_write(DOUBLE_VERTICAL);
  }
}

void show_error_box(uint16_t number, std::string_view status) {
  screen::set_window(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM);
  screen::text_background(0);
  screen::clear_window();
  screen::text_color(15);
  draw_frame();
  screen::set_window(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM);
  screen::goto_xy(25, 1);
  screen::console_write(" Record Engine Error ");
  screen::text_color(15);
  screen::text_background(0);
  screen::set_window(BOX_LEFT + 2, BOX_TOP + 1, BOX_RIGHT - 2, BOX_BOTTOM - 1);
  screen::goto_xy(1, 1);
  screen::goto_xy(2, 2);
  screen::console_write(static_cast<int>(number));
  screen::console_write(ERROR_DETAIL);
  screen::goto_xy(33 - static_cast<int>(status.size()) / 2, 4);
  screen::console_write(status);
  screen::read_key();
  screen::set_window(1, 1, 80, 25);
  screen::goto_xy(1, 24);
  screen::dim_attribute();
  screen::clear_to_eol();
}

}  // namespace

bool write_error_file(uint16_t number, std::string_view name, int32_t record,
                      std::string_view detail) {
  std::string path = platform::resolve_file_name(ERROR_FILE_NAME);
  platform::FileDescriptor out(platform::file_create(path));
  if (!out.valid()) return false;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string text = "Record Engine Fatal Error generated at  ";
  text += std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
          std::to_string(local.tm_sec) + " " + std::to_string(local.tm_mon + 1) + "/" +
          std::to_string(local.tm_mday) + "/" + std::to_string(local.tm_year + 1900) + "\r\n";
  text += "\r\n";
  text += "Error " + std::to_string(number) + std::string(detail) + "\r\n";
  text += "\r\n";
  if (!name.empty()) {
    text += "File: " + std::string(name) + "\r\n";
    text += "Record: " + std::to_string(record) + "\r\n";
  }
  // A file that could not be written whole (disk full) would point the
  // user to an empty or cut report: it is removed and the box says so.
  bool whole = platform::file_pwrite_all(out.fd, text.data(), text.size(), 0);
  if (platform::file_close(out.release()) != 0) whole = false;
  if (!whole) platform::file_unlink(path);
  return whole;
}

void engine_error_box(const engine::FatalError& error) {
  if (error.repeated) platform::end_program(platform::EXIT_ENGINE_ERROR);
  screen::sound_on(220);
  screen::delay_ms(200);
  screen::sound_off();
  bool created = write_error_file(error.number, error.file, error.record, ERROR_DETAIL);
  show_error_box(error.number, created ? STATUS_FILE_WRITTEN : STATUS_FILE_FAILED);
  if (engine::engine_exit_hook != nullptr) {
    // The error is reported; the hook's own file operations (closing the
    // database) start without it, or the first of them would end the
    // program before the other files are closed.
    uint16_t reported = engine::engine_error;
    engine::engine_error = 0;
    engine::engine_exit_hook();
    engine::engine_error = reported;
  }
  platform::end_program(platform::EXIT_ENGINE_ERROR);
}

}  // namespace program
