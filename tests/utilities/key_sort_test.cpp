#include "utilities/key_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/index_file.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

using Entry = std::pair<int32_t, std::string>;  // record, key

// Keys whose order the quick comparisons could get wrong: one the other's
// beginning with zeros or other bytes after it, zeros inside, bytes above
// 127, the same first 8 bytes with a difference behind them, duplicates
// under other record numbers, and keys longer than the index's.
std::vector<Entry> awkward_entries() {
  const std::string texts[] = {"",
                               std::string(1, '\0'),
                               std::string(2, '\0'),
                               "AB",
                               std::string("AB\0", 3),
                               std::string("AB\0C", 4),
                               "AB\x01",
                               "ABCDEFGH",
                               "ABCDEFGHI",
                               std::string("ABCDEFGH\0", 9),
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789AB",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789AC",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEF",
                               "\xFF\xFF",
                               "\x80",
                               "zz",
                               "Z"};
  std::vector<Entry> entries;
  int32_t record = 1;
  for (int copy = 0; copy < 3; ++copy) {
    for (const std::string& text : texts) entries.emplace_back(record++, text);
  }
  entries.emplace_back(0, "AB");  // the smallest record under a key already there
  std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  return entries;
}

// Each key length of the five entry sizes, through runs of one entry, of a
// few, and all in memory: the entries come out in the engine's order.
TEST_F(UtilitiesTest, SortedKeysComeOutInTheEnginesOrderAtEveryKeyLengthAndRun) {
  const std::vector<Entry> entries = awkward_entries();
  for (int key_length : {1, 3, 8, 10, 20, 30, 38}) {
    std::vector<Entry> expected = entries;
    for (Entry& entry : expected) {
      entry.second = engine::key_view(engine::make_key(entry.second)).substr(0, key_length);
    }
    std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
      return engine::compare_entries(a.second, a.first, b.second, b.first, true) < 0;
    });
    for (size_t run : {size_t{1}, size_t{7}, entries.size()}) {
      KeySort sort;
      begin_key_sort(sort, "CORDEXA.IX1", key_length, run);
      for (const Entry& entry : entries) {
        add_sort_entry(sort, entry.first, engine::make_key(entry.second));
      }
      std::vector<Entry> out;
      finish_key_sort(sort, [&out](int32_t record, const engine::KeyString& key) {
        out.emplace_back(record, std::string(engine::key_view(key)));
      });
      EXPECT_TRUE(out == expected) << "key length " << key_length << ", runs of " << run;
    }
  }
}

}  // namespace
}  // namespace utilities
