// Every entry of an index file on disk, read back with the engine through a
// handle of its own: for the tests that check what reached the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/index_file.h"

namespace contacts_test {

using IndexEntries = std::vector<std::pair<std::string, int32_t>>;

// The (key, record) pairs of the index file `name` in index order; empty
// when the file cannot be opened. REQUIRES: engine_init has run.
inline IndexEntries index_file_entries(std::string_view name, uint8_t key_length) {
  engine::IndexFile index;
  engine::open_index_file(index, name, key_length, true);
  IndexEntries entries;
  if (!engine::engine_ok) return entries;
  int32_t record = 0;
  engine::KeyString key;
  for (engine::next_entry(index, record, key); engine::engine_ok;
       engine::next_entry(index, record, key)) {
    entries.emplace_back(std::string(engine::key_view(key)), record);
  }
  engine::close_index_file(index);
  return entries;
}

}  // namespace contacts_test
