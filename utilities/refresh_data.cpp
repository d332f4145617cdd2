#include "utilities/refresh_data.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/terminal.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"
#include "shell/endings.h"
#include "utilities/pack_data_file.h"

namespace utilities {

namespace {

RecordCounter record_counter = nullptr;

constexpr int SINGLE_FRAME = 1;
constexpr int BLINKING_BLACK = 16;

struct IndexEntry {
  engine::KeyString key;
  int32_t record;
};

// The engine's order: keys as unsigned bytes, a prefix first; equal keys by
// record number.
bool entry_before(const IndexEntry& a, const IndexEntry& b) {
  return engine::compare_entries(engine::key_view(a.key), a.record, engine::key_view(b.key),
                                 b.record, true) < 0;
}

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

void index_all_records(size_t batch) {
  // Record order would miss the page cache at nearly every key. A batch of
  // 32,768 records costs about 5 % against one batch of all 100,000; much
  // smaller ones cost more.
  std::array<std::vector<IndexEntry>, contacts::KEY_COUNT> entries;
  auto fill_indexes = [&entries] {
    for (size_t i = 0; i < entries.size(); ++i) {
      std::sort(entries[i].begin(), entries[i].end(), entry_before);
      for (IndexEntry& entry : entries[i]) {
        engine::insert_entry(*contacts::index_files[i], entry.record, entry.key);
      }
      entries[i].clear();
    }
  };
  int32_t length = engine::file_length(contacts::contact_file);
  batch = std::min(batch, static_cast<size_t>(std::max(length - 1, 1)));
  for (std::vector<IndexEntry>& index_entries : entries) index_entries.reserve(batch);
  for (int32_t n = 1; n < length; ++n) {
    if (record_counter != nullptr) record_counter(n);
    engine::read_record(contacts::contact_file, n, &contacts::record_buffer);
    if (!engine::record_in_use(&contacts::record_buffer)) continue;
    contacts::ContactKeys keys = contacts::build_keys(contacts::record_buffer);
    for (size_t i = 0; i < keys.size(); ++i) {
      engine::KeyString key =
          engine::make_key(std::string_view(keys[i]).substr(0, contacts::INDEX_KEY_LENGTHS[i]));
      entries[i].push_back({key, n});
    }
    if (entries[0].size() == batch) fill_indexes();
  }
  fill_indexes();
}

void refresh_data() {
  screen::open_popup(10, 10, 37, 16, screen::box_text_color, screen::box_back_color, SINGLE_FRAME,
                     "");
  engine::index_rebuild_needed = true;
  engine::close_data_file(contacts::contact_file);

  screen::goto_xy(2, 2);
  screen::console_write("Packing Data File:");
  set_pack_error_report(shell::io_error_report);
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
