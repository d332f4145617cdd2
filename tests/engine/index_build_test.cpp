// The bottom-up build: for entry counts at every edge of the shape (one
// page, the first split, the last pages of a level, a new level), the tree
// is sound by every rule of the checker, holds exactly the entries given,
// has an empty free chain, and each of its pages was written once.
#include <cstdio>

#include "engine/index_build.h"
#include "engine/index_file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checker.h"
#include "tests/support/file_faults.h"

namespace {

using engine::IndexFile;
using engine_test::Entry;

class IndexBuildTest : public engine_test::EngineTest {};

// Ascending entries with runs of three equal keys, as a name index has.
std::vector<Entry> sorted_entries(int64_t count) {
  std::vector<Entry> entries;
  for (int64_t n = 0; n < count; ++n) {
    char text[24];
    std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(n / 3));
    entries.emplace_back(text, static_cast<int32_t>(n + 1));
  }
  return entries;
}

// The smallest height that holds `count` entries: a tree of height h holds
// at most 51^h - 1.
int least_height(int64_t count) {
  int height = 0;
  for (int64_t most = 0; most < count; most = most * 51 + 50) ++height;
  return height;
}

TEST_F(IndexBuildTest, TreesOfEveryShapeAreSoundAndHoldTheirEntries) {
  for (int64_t count : {0, 1, 2, 50, 51, 52, 101, 102, 103, 2549, 2550, 2551, 2601, 2602, 2652,
                        5000, 132650, 132651, 140000}) {
    SCOPED_TRACE("entries: " + std::to_string(count));
    std::vector<Entry> entries = sorted_entries(count);
    IndexFile file;
    engine::create_index_file(file, "BUILT.IX", 8, true);
    file_faults::reset_file_operation_count();
    engine::begin_index_build(file, count);
    for (const Entry& entry : entries) {
      engine::add_built_entry(entry.second, engine::make_key(entry.first));
    }
    engine::end_index_build();
    long transfers = file_faults::file_operation_count();
    engine::close_index_file(file);

    engine_test::TreeReport report = engine_test::check_index_file("BUILT.IX", 8, true);
    ASSERT_TRUE(report.sound) << report.problem;
    EXPECT_EQ(report.entries, entries);
    EXPECT_EQ(report.first_free, -1);
    EXPECT_EQ(report.free_count, 0);
    EXPECT_EQ(report.height, least_height(count));
    // The pages that follow each other in the file go out together (a
    // block of 64 KiB holds 76 of these), then the header: the leaves
    // between two pages of the level above in one or two transfers, each
    // page above in one.
    EXPECT_LE(transfers, report.pages + 1);
    EXPECT_LE(transfers, 3 * (report.pages / 51 + report.height) + 2);
  }
}

// A file that already holds entries is not rebuilt from nothing: the given
// entries go in beside the old ones.
TEST_F(IndexBuildTest, AFileInUseGetsTheEntriesInserted) {
  IndexFile file;
  engine::create_index_file(file, "USED.IX", 8, true);
  engine::KeyString key = engine::make_key("00000000");
  engine::insert_entry(file, 999, key);
  std::vector<Entry> entries = sorted_entries(300);
  engine::begin_index_build(file, static_cast<int64_t>(entries.size()));
  for (const Entry& entry : entries) {
    engine::add_built_entry(entry.second, engine::make_key(entry.first));
  }
  engine::end_index_build();
  engine::close_index_file(file);
  engine_test::TreeReport report = engine_test::check_index_file("USED.IX", 8, true);
  ASSERT_TRUE(report.sound) << report.problem;
  entries.insert(entries.begin() + 3, Entry{"00000000", 999});
  EXPECT_EQ(report.entries, entries);
}

}  // namespace
