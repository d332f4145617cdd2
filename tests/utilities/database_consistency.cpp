/*
 * Checks the indexes against the records they should describe. One pass over the data file builds
 * the expected key and record pairs for each index; each index is then read from start to end and
 * compared, stopping at the first mismatch. The reading moves the index positions and leaves
 * engine_ok false, so callers cannot rely on either afterwards.
 */
#include "tests/utilities/database_consistency.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"

namespace utilities_test {

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

Entries entries_of(engine::IndexFile& index) {
  Entries entries;
  engine::reset_position(index);
  int32_t record = 0;
  engine::KeyString key;
  for (;;) {
    engine::next_entry(index, record, key);
    // Running out of entries shows only as engine_ok turning false, so it is tested before the
    // pair is stored.
    if (!engine::engine_ok) break;
    entries.emplace_back(std::string(engine::key_view(key)), record);
  }
  return entries;
}

std::string describe(const Entries& entries) {
  std::string text;
  for (const auto& [key, record] : entries)
    text += "(" + key + ", " + std::to_string(record) + ") ";
  return text;
}

}  // namespace

std::string database_difference() {
  std::array<Entries, contacts::KEY_COUNT> expected;
  contacts::ContactRecord record;
  int32_t length = engine::file_length(contacts::contact_file);
  // Record 0 is the file's header, so contacts start at 1.
  for (int32_t n = 1; n < length; ++n) {
    engine::read_record(contacts::contact_file, n, &record);
    if (!engine::record_in_use(&record)) continue;
    contacts::ContactKeys keys = contacts::build_keys(record);
    for (size_t i = 0; i < keys.size(); ++i) {
      // Cut as the index stores it; a longer key would otherwise never match.
      expected[i].emplace_back(keys[i].substr(0, contacts::INDEX_KEY_LENGTHS[i]), n);
    }
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    Entries found = entries_of(*contacts::index_files[i]);
    // Sorting both sides makes order irrelevant but keeps duplicates, so an entry held twice is a
    // difference.
    std::sort(found.begin(), found.end());
    std::sort(expected[i].begin(), expected[i].end());
    if (found != expected[i]) {
      return std::string(contacts::INDEX_FILE_NAMES[i]) + " holds " + describe(found) +
             "but the records in use give " + describe(expected[i]);
    }
  }
  return "";
}

}  // namespace utilities_test
