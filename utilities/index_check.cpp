#include "utilities/index_check.h"

#include <fcntl.h>

#include <array>
#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/page_cache.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "program/endings.h"
#include "screen/console.h"
#include "screen/writer.h"
#include "utilities/pack_data_file.h"
#include "utilities/refresh_data.h"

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

// What an index file of key length `key_length` and `size` bytes whose
// record 0 begins with `header` must look like for the engine to open it.
bool sound_index(off_t size, const uint8_t* header, int key_length) {
  if (size / INDEX_BLOCK_SIZE < INDEX_MINIMUM_BLOCKS) return false;
  const auto page = static_cast<off_t>(engine::page_size(key_length));
  if (size < page || size % page != 0) return false;
  const off_t pages = size / page;
  const int32_t first_free = engine::load_le32(header + engine::FIRST_FREE_OFFSET);
  const int32_t root = engine::load_le32(header + engine::ROOT_PAGE_OFFSET);
  const int record_size = engine::load_le16(header + engine::RECORD_SIZE_OFFSET);
  return record_size == page && root >= 0 && root < pages &&
         (first_free == -1 || (first_free >= 1 && first_free < pages));
}

// Removes the index file when it is damaged; its state afterwards.
enum class IndexState { sound, removed, missing };

IndexState remove_if_damaged(const std::string& path, int key_length) {
  // Non-blocking: a FIFO in an index file's place must not hold the start.
  platform::FileDescriptor file(platform::file_open(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return IndexState::missing;
  off_t size = platform::file_size(file.fd);
  if (size < 0) program::io_error_report("Could not read the size of the index file", path);
  uint8_t header[engine::HEADER_SIZE] = {};
  if (size >= engine::HEADER_SIZE && !platform::file_pread_all(file.fd, header, sizeof header, 0)) {
    program::io_error_report("Could not read the index file", path);
  }
  bool damaged = !sound_index(size, header, key_length);
  if (platform::file_close(file.release()) != 0) {
    program::io_error_report("Could not close the index file", path);
  }
  if (damaged && platform::file_unlink(path) != 0) {
    program::io_error_report("Could not delete the index file", path);
  }
  return damaged ? IndexState::removed : IndexState::sound;
}

// Record 0 of CORDEXA.DAT and the records behind it; false when there is
// no data file to read.
bool read_data_file_start(std::array<uint8_t, contacts::CONTACT_RECORD_SIZE>& record0,
                          off_t& size) {
  std::string path = platform::resolve_file_name(contacts::DATA_FILE_NAME);
  // Non-blocking: a FIFO in the data file's place must not hold the start.
  platform::FileDescriptor file(platform::file_open(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return false;
  size = platform::file_size(file.fd);
  if (size < 0) program::io_error_report("Could not read the size of the data file", path);
  record0.fill(0);
  if (size >= static_cast<off_t>(record0.size()) &&
      !platform::file_pread_all(file.fd, record0.data(), record0.size(), 0)) {
    program::io_error_report("Could not read the data file", path);
  }
  return true;
}

bool data_file_holds_records() {
  std::array<uint8_t, contacts::CONTACT_RECORD_SIZE> record0;
  off_t size = 0;
  return read_data_file_start(record0, size) &&
         size >= 2 * static_cast<off_t>(contacts::CONTACT_RECORD_SIZE);
}

constexpr const char* REBUILDING = "Rebuilding the index files ... ";

void show_rebuild_count(int32_t record) {
  show_record_counter(static_cast<int>(std::string_view(REBUILDING).size()) + 1, rebuild_row,
                      record);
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

bool check_index_files(bool warn) {
  bool removed = false;
  bool missing = false;
  for (int i = 0; i < CHECKED_INDEX_FILES; ++i) {
    switch (remove_if_damaged(platform::resolve_file_name(contacts::INDEX_FILE_NAMES[i]),
                              contacts::INDEX_KEY_LENGTHS[i])) {
      case IndexState::sound:
        break;
      case IndexState::removed:
        removed = true;
        break;
      case IndexState::missing:
        missing = true;
        break;
    }
  }
  // One showing is enough to warn; a second would only ask for another key.
  if (removed && warn) show_index_warning();
  // An empty index over a data file in use is always wrong.
  return removed || (missing && data_file_holds_records());
}

bool data_file_left_in_use() {
  std::array<uint8_t, contacts::CONTACT_RECORD_SIZE> record0;
  off_t size = 0;
  return read_data_file_start(record0, size) &&
         engine::holds_in_use_mark(record0.data(), record0.size());
}

namespace {

// A power loss may keep the larger size of a file that an add made grow
// and lose the page written there: the record reads as zeros, a status
// word of 0, and would show as an empty contact in every order. A stored
// contact is never all zeros (its dates always carry their length), so
// such records are freed.
void free_records_of_zeros() {
  static const std::array<uint8_t, contacts::CONTACT_RECORD_SIZE> zeros{};
  std::array<uint8_t, contacts::CONTACT_RECORD_SIZE> record;
  for (int32_t n = 1; n < engine::file_length(contacts::contact_file); ++n) {
    engine::read_record(contacts::contact_file, n, record.data());
    if (record == zeros) engine::delete_data_record(contacts::contact_file, n);
  }
}

}  // namespace

void rebuild_indexes_at_start(bool unclean_end) {
  // Until the new indexes are committed, an ending keeps the mark.
  engine::index_rebuild_needed = true;
  screen::text_color(14);
  screen::clear_window();
  screen::console_line_end();
  if (unclean_end) {
    screen::console_write("The program did not end normally last time.");
    screen::console_line_end();
  }
  screen::console_write(REBUILDING);
  rebuild_row = screen::where_y();
  platform::present_screen();
  if (unclean_end) free_records_of_zeros();
  contacts::close_index_files();
  create_index_files();
  set_record_counter(show_rebuild_count);
  index_all_records();
  set_record_counter(nullptr);
  contacts::flush_database();
  engine::index_rebuild_needed = false;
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
