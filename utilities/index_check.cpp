#include "utilities/index_check.h"

#include <fcntl.h>

#include <string>

#include "contacts/database.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "screen/console.h"
#include "screen/writer.h"
#include "shell/endings.h"

namespace utilities {

namespace {

constexpr const char* WARNING_LINES[] = {
    "",
    "           Possible Index File Corruption",
    "------------------------------------------------------",
    "",
    "During initialization a potential error was discovered",
    "in an index file.",
    "",
    "To avoid possible system errors run the Utilities-Refresh Data",
    "option immediately after starting the system.",
    "",
};

// True when the file was too short and is gone.
bool remove_if_too_short(const std::string& path) {
  // Non-blocking: a FIFO in an index file's place must not hold the start.
  platform::FileDescriptor file(platform::file_open(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return false;
  off_t size = platform::file_size(file.fd);
  if (size < 0) shell::io_error_report("Could not read the size of the index file", path);
  bool too_short = size / INDEX_BLOCK_SIZE < INDEX_MINIMUM_BLOCKS;
  if (platform::file_close(file.release()) != 0) {
    shell::io_error_report("Could not close the index file", path);
  }
  if (too_short && platform::file_unlink(path) != 0) {
    shell::io_error_report("Could not delete the index file", path);
  }
  return too_short;
}

// Waits until a key is waiting, without taking it. The test script has no
// waiting without taking: its wait is taken and the key put back.
void wait_until_key_pressed() {
  while (!screen::key_pressed()) {
    if (platform::scripted_keyboard_active()) {
      platform::script_keys({platform::wait_key()});
    } else {
      screen::delay_ms(20);
    }
  }
}

}  // namespace

void check_index_files() {
  bool ok = true;
  for (int i = 0; i < CHECKED_INDEX_FILES; ++i) {
    if (remove_if_too_short(platform::resolve_file_name(contacts::INDEX_FILE_NAMES[i]))) {
      ok = false;
    }
  }
  // One showing is enough to warn; a second would only ask for another key.
  if (!ok) show_index_warning();
}

void show_index_warning() {
  screen::text_color(14);
  screen::clear_window();
  for (const char* line : WARNING_LINES) {
    screen::console_write(line);
    screen::console_line_end();
  }
  screen::flush_keyboard();
  screen::console_write("Press any key to continue ...");
  wait_until_key_pressed();
}

}  // namespace utilities
