#include "utilities/refresh_data.h"

#include <string_view>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/terminal.h"
#include "program/endings.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"
#include "utilities/pack_data_file.h"

// The pack works on the contact file below the contacts layer, with its
// own record size.
static_assert(utilities::PACK_RECORD_SIZE == contacts::CONTACT_RECORD_SIZE);

namespace utilities {

namespace {

RecordCounter record_counter = nullptr;

constexpr int BLINKING_BLACK = 16;

void write_step(int column, const char* text, int dots_column, const char* dots) {
  screen::goto_xy(column, 2);
  screen::text_color(screen::box_text_color);
  screen::console_write(text);
  screen::goto_xy(dots_column, 2);
  screen::text_color(BLINKING_BLACK);
  screen::console_write(dots);
  // The step runs long before the next key wait: show it now.
  platform::present_screen();
}

}  // namespace

void set_record_counter(RecordCounter counter) {
  record_counter = counter;
}

void create_index_files() {
  contacts::main_database().create_indexes();
}

void index_all_records(size_t run_records) {
  contacts::main_database().index_all_records(record_counter, run_records);
}

void refresh_data() {
  screen::open_popup(10, 10, 37, 16, screen::box_text_color, screen::box_back_color,
                     screen::SINGLE_FRAME, "");
  contacts::Database& database = contacts::main_database();
  engine::index_rebuild_needed = true;
  database.close_data_file();

  screen::goto_xy(2, 2);
  screen::console_write("Packing Data File:");
  set_pack_error_report(program::io_error_report);
  pack_data_file(21, 2);

  database.reopen_data_file();

  write_step(2, "Creating Indexes", 18, "...   ");
  database.close_indexes();
  database.create_indexes();

  write_step(2, "Building Index Files", 23, "...");
  database.index_all_records(record_counter);
  // On disk before the user is told it is done: a full disk is reported
  // now, not at the exit after a "Press any key..." that said all was well.
  database.flush();
  engine::index_rebuild_needed = false;

  screen::goto_xy(22, 2);
  screen::text_color(screen::box_text_color);
  screen::console_write(".   ");
  screen::goto_xy(2, 4);
  screen::console_write("Press any key...");
  screen::wait_any_key();
  screen::close_popup();
}

}  // namespace utilities
