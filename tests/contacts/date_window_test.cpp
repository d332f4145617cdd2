// The two-digit year window and the walks of a date index in its order:
// every step, first and last, and the nearest-key search against the order
// the window gives, over indexes holding every mix of the three spans; the
// file untouched and the reads those of a plain walk.
#include "contacts/date_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "platform/files.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

namespace contacts {
namespace {

struct Entry {
  std::string key;
  int32_t record;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << '"' << e.key << "\" #" << e.record;
}

TEST(DateWindow, YearsAndKeysInTheWindow) {
  EXPECT_EQ(window_year(69), 1969);
  EXPECT_EQ(window_year(99), 1999);
  EXPECT_EQ(window_year(0), 2000);
  EXPECT_EQ(window_year(68), 2068);
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"    ", "      ", -1},    // the cleared date before the empty one, as by the bytes
      {"      ", "  0512", -1},  // empty before a blank year
      {"  0512", "690101", -1},  // a blank year before every real date
      {"991231", "000101", -1},  // 1999 before 2000
      {"681231", "690101", 1},   // 2068 after 1969
      {"000101", "051231", -1},  // within a span, by the bytes
      {"880512", "880512", 0},  {"88", "880512", -1},  // a year alone before the days of that year
      {"27", "99", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_in_window(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_in_window(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

class DateWindowWalk : public ::testing::Test {
 protected:
  void SetUp() override { engine::engine_init(); }
  void TearDown() override { engine::close_index_file(index); }

  // A new index of date keys (key length 8, duplicates), entry i record i+1.
  void build(const std::vector<std::string>& dates) {
    engine::create_index_file(index, "DATES.IX3", 8, true);
    entries.clear();
    for (size_t i = 0; i < dates.size(); ++i) {
      engine::KeyString entry_key = engine::make_key(date_key(dates[i]));
      int32_t entry_record = static_cast<int32_t>(i + 1);
      engine::insert_entry(index, entry_record, entry_key);
      entries.push_back({date_key(dates[i]), entry_record});
    }
    // The order the window gives: by key in the window, equal keys by record.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return compare_in_window(a.key, b.key) < 0;
    });
    engine::flush_index_file(index);
  }

  Entry at() const { return {std::string(engine::key_view(key)), record}; }
  bool next() {
    next_date_entry(index, record, key);
    return engine::engine_ok;
  }
  bool previous() {
    previous_date_entry(index, record, key);
    return engine::engine_ok;
  }
  bool seek(const std::string& text) {
    key = engine::make_key(text);
    seek_date_entry(index, record, key);
    return engine::engine_ok;
  }

  engine::IndexFile index;
  int32_t record = 0;
  engine::KeyString key{};
  std::vector<Entry> entries;  // in the window's order
  test_support::ScratchDirectory scratch;
};

// The mixes: all three spans with duplicates, each span alone, each pair.
const std::vector<std::vector<std::string>> MIXES = {
    {"01/04/27", "12/31/99", "01/01/00", "05/12/88", "  /  /  ", "06/30/05", "  /  /", "05/12/  ",
     "12/31/99", "01/01/00", "01/01/69", "12/31/68"},
    {"05/12/88", "12/31/99", "03/01/88"},
    {"01/01/00", "06/30/05", "01/04/27"},
    {"  /  /  ", "  /  /"},
    {"  /  /  ", "01/01/00", "06/30/05"},
    {"  /  /", "05/12/88", "12/31/99"},
    {"12/31/99", "01/01/00", "05/12/88", "01/04/27"},
    {"01/01/00"},
};

TEST_F(DateWindowWalk, StepsFirstAndLastFollowTheWindowInEveryMix) {
  for (const auto& mix : MIXES) {
    SCOPED_TRACE(::testing::PrintToString(mix));
    build(mix);
    std::string before = test_support::read_file(scratch.file("DATES.IX3"));
    const size_t n = entries.size();

    // Forward from no position: every entry, the end, then the first again.
    engine::reset_position(index);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(next()) << i;
      EXPECT_EQ(at(), entries[i]);
    }
    EXPECT_FALSE(next()) << "past the last";
    ASSERT_TRUE(next());
    EXPECT_EQ(at(), entries[0]) << "from no position, the first";

    // Back from no position: every entry in reverse, the start, the last.
    engine::reset_position(index);
    for (size_t i = n; i-- > 0;) {
      ASSERT_TRUE(previous()) << i;
      EXPECT_EQ(at(), entries[i]);
    }
    EXPECT_FALSE(previous()) << "before the first";
    ASSERT_TRUE(previous());
    EXPECT_EQ(at(), entries[n - 1]) << "from no position, the last";

    // Back and forth at every entry, the spans' ends included.
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(seek(entries[i].key));
      while (at() != entries[i]) ASSERT_TRUE(next());  // to the duplicate wanted
      if (i > 0) {
        ASSERT_TRUE(previous());
        EXPECT_EQ(at(), entries[i - 1]);
        ASSERT_TRUE(next());
        EXPECT_EQ(at(), entries[i]);
      }
      if (i + 1 < n) {
        ASSERT_TRUE(next());
        EXPECT_EQ(at(), entries[i + 1]);
        ASSERT_TRUE(previous());
        EXPECT_EQ(at(), entries[i]);
      }
    }

    engine::flush_index_file(index);
    EXPECT_EQ(test_support::read_file(scratch.file("DATES.IX3")), before) << "walks write nothing";
    engine::close_index_file(index);
  }
}

TEST_F(DateWindowWalk, NearestKeyIsTheFirstNotBeforeItInTheWindow) {
  const std::vector<std::string> probes = {
      "",       "    ",     "      ", "  0512",   "  9999", "00",     "000101", "000102",
      "050630", "68",       "681231", "69",       "690101", "880512", "880513", "991231",
      "991232", "99999999", "270104", "\xFF\xFF", "0",      "6",      "7"};
  for (const auto& mix : MIXES) {
    SCOPED_TRACE(::testing::PrintToString(mix));
    build(mix);
    for (const std::string& probe : probes) {
      SCOPED_TRACE("search " + probe);
      auto first = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return compare_in_window(e.key, probe.substr(0, 8)) >= 0;
      });
      if (first == entries.end()) {
        EXPECT_FALSE(seek(probe)) << at();
        // No position: the display goes on from the first entry.
        ASSERT_TRUE(next());
        EXPECT_EQ(at(), entries[0]);
        continue;
      }
      ASSERT_TRUE(seek(probe));
      EXPECT_EQ(at(), *first);
      // The walk goes on from the entry found.
      if (first + 1 != entries.end()) {
        ASSERT_TRUE(next());
        EXPECT_EQ(at(), *(first + 1));
      } else {
        EXPECT_FALSE(next());
      }
    }
    engine::close_index_file(index);
  }
}

// The reads of a whole walk, forward and back, on a cache too small to
// hold the tree: the window's walk reads no more than the engine's own but
// for the seeks at the ends of the spans.
TEST_F(DateWindowWalk, AWalkInTheWindowReadsAsAPlainWalkDoes) {
  engine::set_page_cache_size(3);
  engine::set_read_ahead_size(0);
  std::vector<std::string> dates;
  for (int i = 0; i < 3000; ++i) {
    char date[9];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", i % 12 + 1, i % 28 + 1, (i * 37) % 100);
    dates.push_back(i % 50 == 0 ? "  /  /  " : date);
  }
  build(dates);
  auto walk_operations = [&](void (*step)(engine::IndexFile&, int32_t&, engine::KeyString&)) {
    engine::reset_position(index);
    file_faults::reset_file_operation_count();
    size_t count = 0;
    for (step(index, record, key); engine::engine_ok; step(index, record, key)) ++count;
    EXPECT_EQ(count, entries.size());
    return file_faults::file_operation_count();
  };
  long plain_forward = walk_operations(engine::next_entry);
  long window_forward = walk_operations(next_date_entry);
  long plain_back = walk_operations(engine::previous_entry);
  long window_back = walk_operations(previous_date_entry);
  // Each seek descends the tree: a few pages at most, twice or three times.
  constexpr long SEEKS = 12;
  EXPECT_LE(window_forward, plain_forward + SEEKS);
  EXPECT_LE(window_back, plain_back + SEEKS);
  engine::close_index_file(index);
  engine::reset_page_cache();
}

}  // namespace
}  // namespace contacts
