/*
 * Checks the open database by building the (key, record number) pairs each index should hold from
 * the data file, walking each index for the pairs it does hold, and taking the difference both
 * ways. Separate helpers save and restore the raw files as a list of byte strings, data file
 * first.
 */
#include "tests/contacts/database_check.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "tests/support/test_support.h"

namespace contacts_test {

namespace {

using Entry = std::pair<std::string, int32_t>;

std::vector<Entry> entries_of(engine::IndexFile& index) {
  std::vector<Entry> entries;
  // Starts the walk at the first entry, wherever earlier code left the index.
  engine::reset_position(index);
  int32_t record = 0;
  engine::KeyString key;
  for (engine::next_entry(index, record, key); engine::engine_ok;
       engine::next_entry(index, record, key)) {
    entries.emplace_back(std::string(engine::key_view(key)), record);
  }
  engine::reset_position(index);
  return entries;
}

// The index number is zero-based, so 2 prints as IX3.
std::string describe(size_t index, const char* what, const Entry& entry) {
  return "IX" + std::to_string(index + 1) + ": " + what + " (" + entry.first + ", " +
         std::to_string(entry.second) + ")\n";
}

}  // namespace

std::string database_disagreements() {
  std::vector<std::vector<Entry>> expected(contacts::KEY_COUNT);
  contacts::ContactRecord record;
  int32_t slots = engine::file_length(contacts::main_database().data_file());
  // Record 0 holds the file header, so a file of length 1 has no contacts to check.
  for (int32_t n = 1; n < slots; ++n) {
    engine::read_record(contacts::main_database().data_file(), n, &record);
    if (!engine::record_in_use(&record)) continue;
    contacts::ContactKeys keys = contacts::build_keys(record);
    for (size_t i = 0; i < keys.size(); ++i) {
      // Uncut, an overlong key would be reported as both missing and extra.
      expected[i].emplace_back(keys[i].substr(0, contacts::INDEX_KEY_LENGTHS[i]), n);
    }
  }
  std::string report;
  for (size_t i = 0; i < expected.size(); ++i) {
    std::vector<Entry> actual = entries_of(contacts::main_database().index(i));
    // set_difference needs both lists in the same order, and expected was filled in record order.
    std::sort(actual.begin(), actual.end());
    std::sort(expected[i].begin(), expected[i].end());
    std::vector<Entry> missing, extra;
    std::set_difference(expected[i].begin(), expected[i].end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    // Duplicates count: a pair held twice but expected once is reported as extra once.
    std::set_difference(actual.begin(), actual.end(), expected[i].begin(), expected[i].end(),
                        std::back_inserter(extra));
    for (const Entry& e : missing) report += describe(i, "missing", e);
    for (const Entry& e : extra) report += describe(i, "extra", e);
  }
  return report;
}

std::vector<std::string> database_files() {
  std::vector<std::string> files{test_support::read_file("CORDEXA.DAT")};
  for (auto name : contacts::INDEX_FILE_NAMES) {
    files.push_back(test_support::read_file(std::string(name)));
  }
  return files;
}

// Needs the order database_files returns: files[0] is the data file, files[i + 1] index i.
void put_database_files(const std::vector<std::string>& files) {
  test_support::write_file("CORDEXA.DAT", files[0]);
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    test_support::write_file(std::string(contacts::INDEX_FILE_NAMES[i]), files[i + 1]);
  }
}

}  // namespace contacts_test
