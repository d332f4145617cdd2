// Reads a closed index file straight from its bytes and checks every
// structural rule: page fill 25-50 (root 1-50), order within and across
// pages, equal leaf depth, each page used once, a sound free chain of the
// header's length, no page leaked (tree + free = every page), and zeros in
// every byte not in use (slots beyond count, key bytes beyond the key's
// length, a free page after its link).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace engine_test {

using Entry = std::pair<std::string, int32_t>;

struct TreeReport {
  bool sound = false;
  std::string problem;  // the first rule broken
  int height = 0;       // 0 for an empty tree
  int32_t root = 0;
  int32_t first_free = 0;
  int32_t free_count = 0;
  int32_t pages = 0;           // records after the header
  std::vector<Entry> entries;  // in tree order
  std::vector<int32_t> free_pages;
};

TreeReport check_index_file(const std::string& path, int key_length, bool allow_duplicates);

// One page of a closed index file: its entries and children (child 0 the
// leftmost).
struct PageView {
  std::vector<Entry> entries;
  std::vector<int32_t> children;
};
PageView read_page(const std::string& path, int key_length, int32_t page);

}  // namespace engine_test

namespace engine_test {

// A closed data file of 569-byte records read straight from its bytes, in
// strict mode: the header's record size, record 0 behind the header all
// zeros (no journal, no mark), whole records, and a free chain that links
// exactly the records whose status_word is not 0, each once, counted by
// free_count. "" when sound, else the first rule broken.
std::string data_file_problems(const std::string& path);

}  // namespace engine_test
