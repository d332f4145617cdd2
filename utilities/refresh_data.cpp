#include "utilities/refresh_data.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/index_build.h"
#include "engine/index_file.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "program/endings.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"
#include "utilities/key_sort.h"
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
  for (size_t i = 0; i < contacts::index_files.size(); ++i) {
    engine::create_index_file(*contacts::index_files[i], contacts::INDEX_FILE_NAMES[i],
                              contacts::INDEX_KEY_LENGTHS[i], true);
  }
}

void index_all_records(size_t run_records) {
  std::array<KeySort, contacts::KEY_COUNT> sorts;
  for (size_t i = 0; i < sorts.size(); ++i) {
    begin_key_sort(sorts[i], std::string(contacts::INDEX_FILE_NAMES[i]),
                   contacts::INDEX_KEY_LENGTHS[i], run_records);
  }
  engine::DataFile& data = contacts::contact_file;
  int32_t length = engine::file_length(data);
  size_t record_size = data.transfer_size;
  std::vector<uint8_t> block(static_cast<size_t>(READ_AHEAD_RECORDS) * record_size);
  contacts::EngineKeys keys;
  for (int32_t first = 1; first < length; first += READ_AHEAD_RECORDS) {
    int32_t count = std::min(READ_AHEAD_RECORDS, length - first);
    off_t offset = static_cast<off_t>(first) * static_cast<off_t>(record_size);
    if (!platform::file_pread_all(data.fd, block.data(), static_cast<size_t>(count) * record_size,
                                  offset)) {
      engine::engine_error = engine::ERROR_READ;  // as read_record reports it
      engine::check_io(data, first);
    }
    for (int32_t n = first; n < first + count; ++n) {
      if (record_counter != nullptr) record_counter(n);
      // ContactRecord is all bytes (alignment 1): the block's bytes are one.
      const auto& contact = *reinterpret_cast<const contacts::ContactRecord*>(
          block.data() + static_cast<size_t>(n - first) * record_size);
      if (!engine::record_in_use(&contact)) continue;
      contacts::build_engine_keys(contact, keys);
      for (size_t i = 0; i < keys.size(); ++i) add_sort_entry(sorts[i], n, keys[i]);
    }
  }
  // Every sort's last run on file first: the merges one at a time then
  // need only the merge's blocks.
  for (KeySort& sort : sorts) end_key_runs(sort);
  for (size_t i = 0; i < sorts.size(); ++i) {
    engine::begin_index_build(*contacts::index_files[i], sorts[i].count);
    finish_key_sort(sorts[i], [](int32_t record, const engine::KeyString& key) {
      engine::add_built_entry(record, key);
    });
    engine::end_index_build();
  }
}

void refresh_data() {
  screen::open_popup(10, 10, 37, 16, screen::box_text_color, screen::box_back_color,
                     screen::SINGLE_FRAME, "");
  engine::index_rebuild_needed = true;
  engine::close_data_file(contacts::contact_file);

  screen::goto_xy(2, 2);
  screen::console_write("Packing Data File:");
  set_pack_error_report(program::io_error_report);
  pack_data_file(21, 2);

  contacts::open_or_create_data_file(contacts::contact_file, contacts::DATA_FILE_NAME,
                                     contacts::CONTACT_RECORD_SIZE);
  engine::set_in_use_mark(contacts::contact_file, true);

  write_step(2, "Creating Indexes", 18, "...   ");
  contacts::close_index_files();
  create_index_files();

  write_step(2, "Building Index Files", 23, "...");
  index_all_records();
  // On disk before the user is told it is done: a full disk is reported
  // now, not at the exit after a "Press any key..." that said all was well.
  contacts::flush_database();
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
