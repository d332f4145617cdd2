/*
 * Draws the start-up screens for index recovery and bundles them as callbacks for the database
 * open, which calls back into them while it works. The notice and its counter share rebuild_row:
 * the notice records the row it ended on, and the counter draws there, so the notice must come
 * first.
 */
#include "utilities/index_check.h"

#include <string_view>

#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "program/endings.h"
#include "screen/console.h"
#include "screen/writer.h"
#include "utilities/pack_data_file.h"

namespace utilities {

namespace {

int rebuild_row = 0;  // the notice's counter row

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

constexpr const char* REBUILDING = "Rebuilding the index files ... ";

// Waits until a key is waiting, without taking it. The test script has no
// waiting without taking: its wait is taken and the key put back.
void wait_until_key_pressed() {
  while (!screen::key_pressed()) {
    if (platform::scripted_keyboard_active()) {
      platform::script_keys({platform::wait_key()});
    } else {
      // Sleeps between polls so that waiting for a key does not keep the processor busy.
      screen::delay_ms(20);
    }
  }
}

}  // namespace

void show_rebuild_count(int32_t record) {
  // The text is 31 characters long, so the count starts at column 32, right behind its trailing
  // blank.
  show_record_counter(static_cast<int>(std::string_view(REBUILDING).size()) + 1, rebuild_row,
                      record);
}

void show_rebuild_notice(bool unclean_end) {
  screen::text_color(14);
  screen::clear_window();
  screen::console_line_end();
  if (unclean_end) {
    screen::console_write("The program did not end normally last time.");
    screen::console_line_end();
  }
  screen::console_write(REBUILDING);
  // Read back rather than fixed, since the unclean-end message pushes this line one row down.
  rebuild_row = screen::where_y();
  // No key is waited for here, so the notice has to be sent to the terminal explicitly.
  platform::present_screen();
}

void show_index_warning() {
  screen::text_color(14);
  screen::clear_window();
  for (const char* line : WARNING_LINES) {
    screen::console_write(line);
    screen::console_line_end();
  }
  // Drops keys typed earlier, which would otherwise end the wait before the warning could be read.
  screen::flush_keyboard();
  screen::console_write("Press any key to continue ...");
  wait_until_key_pressed();
}

contacts::OpenOptions start_up_open_options() {
  contacts::OpenOptions options;
  options.mode = contacts::OpenMode::change;
  options.file_error = program::io_error_report;
  options.damaged_indexes_removed = show_index_warning;
  options.rebuild_begins = show_rebuild_notice;
  options.record_counter = show_rebuild_count;
  return options;
}

}  // namespace utilities
