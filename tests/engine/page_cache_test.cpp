// The page cache's replacement: upper tree levels stay while leaves take
// turns, clean pages go before dirty ones, the two most recently used
// buffers are never taken, and the tree routines name each page's level.
// A fault in any of these is silent (only more reads, or a held buffer
// reused), so the cache is inspected directly.
#include <cstdio>
#include <initializer_list>

#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checker.h"

namespace {

using engine::get_page;
using engine::IndexFile;
using engine::PAGE_BUFFERS;

// These cases are about the design's 26 buffers.
class PageCacheTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    engine_test::EngineTest::SetUp();
    engine::set_page_cache_size(PAGE_BUFFERS);
  }

  // `file`: an index of `entries` rising keys of length 8 (leaves of 25 entries),
  // closed and opened again so that no page of it is cached.
  void build(const char* name, int entries) {
    engine::create_index_file(file, name, 8, true);
    for (int n = 1; n <= entries; ++n) {
      char text[16];
      std::snprintf(text, sizeof text, "%08d", n);
      engine::KeyString key = engine::make_key(text);
      engine::insert_entry(file, n, key);
    }
    engine::close_index_file(file);
    engine::open_index_file(file, name, 8, true);
    ASSERT_TRUE(engine::engine_ok);
  }

  static bool cached(const IndexFile& file, int32_t p) {
    for (int b = 0; b < PAGE_BUFFERS; ++b) {
      const engine::PageBuffer& buffer = engine::page_buffer(b);
      if (buffer.owner == &file && buffer.page_number == p) return true;
    }
    return false;
  }

  static int level_of(const IndexFile& file, int32_t p) {
    for (int b = 0; b < PAGE_BUFFERS; ++b) {
      const engine::PageBuffer& buffer = engine::page_buffer(b);
      if (buffer.owner == &file && buffer.page_number == p) return buffer.level;
    }
    return -1;
  }

  IndexFile file;
};

TEST_F(PageCacheTest, UpperLevelsStayWhileDeeperPagesTakeTurns) {
  build("CACHE.IDX", 1500);
  ASSERT_GE(engine::file_length(file.data), 61);
  for (int32_t p = 1; p <= 10; ++p) get_page(file, p, 1);
  for (int32_t p = 11; p <= 60; ++p) get_page(file, p, 3);
  for (int32_t p = 1; p <= 10; ++p) EXPECT_TRUE(cached(file, p)) << "page " << p;
  // The sixteen other buffers hold the most recent of the deeper pages.
  for (int32_t p = 11; p <= 44; ++p) EXPECT_FALSE(cached(file, p)) << "page " << p;
  for (int32_t p = 45; p <= 60; ++p) EXPECT_TRUE(cached(file, p)) << "page " << p;
  engine::close_index_file(file);
}

TEST_F(PageCacheTest, CleanPagesGoBeforeDirtyOnesThenTheLeastRecentlyUsed) {
  build("CACHE.IDX", 2000);
  ASSERT_GE(engine::file_length(file.data), 67);
  for (int32_t p = 1; p <= 26; ++p) {
    engine::PageBuffer& buffer = get_page(file, p, 2);
    if (p <= 5) engine::mark_dirty(buffer);
  }
  for (int32_t p = 27; p <= 40; ++p) get_page(file, p, 2);
  for (int32_t p = 1; p <= 5; ++p) EXPECT_TRUE(cached(file, p)) << "dirty page " << p;
  for (int32_t p = 6; p <= 19; ++p) EXPECT_FALSE(cached(file, p)) << "page " << p;
  for (int32_t p = 20; p <= 40; ++p) EXPECT_TRUE(cached(file, p)) << "page " << p;
  // Once only dirty pages are left at that level, the least recently used
  // of them are written back and their buffers reused.
  for (int32_t p = 41; p <= 66; ++p) engine::mark_dirty(get_page(file, p, 2));
  for (int32_t p = 1; p <= 5; ++p) EXPECT_FALSE(cached(file, p)) << "dirty page " << p;
  for (int32_t p = 41; p <= 66; ++p) EXPECT_TRUE(cached(file, p)) << "page " << p;
  engine::close_index_file(file);
  engine_test::TreeReport report = engine_test::check_index_file("CACHE.IDX", 8, true);
  EXPECT_TRUE(report.sound) << report.problem;
  EXPECT_EQ(report.entries.size(), 2000u);
}

TEST_F(PageCacheTest, TheTwoMostRecentlyUsedBuffersAreNeverTaken) {
  build("CACHE.IDX", 1500);
  for (int32_t p = 1; p <= 24; ++p) get_page(file, p, 1);
  engine::PageBuffer& first = get_page(file, 25, 7);
  engine::PageBuffer& second = get_page(file, 26, 7);
  get_page(file, 27, 1);  // the deepest pages are the two just used
  EXPECT_EQ(first.page_number, 25);
  EXPECT_EQ(second.page_number, 26);
  EXPECT_TRUE(cached(file, 25));
  EXPECT_TRUE(cached(file, 26));
  EXPECT_FALSE(cached(file, 1));  // the least recently used of level 1
  get_page(file, 28, 1);          // now page 25 is no longer protected
  EXPECT_FALSE(cached(file, 25));
  EXPECT_TRUE(cached(file, 26));
  EXPECT_TRUE(cached(file, 2));
  engine::close_index_file(file);
}

TEST_F(PageCacheTest, TreeOperationsNameEachPageLevel) {
  build("CACHE.IDX", 3000);  // three levels: root, inner pages, leaves
  int32_t record = 0;
  engine::KeyString key = engine::make_key("00001500");
  engine::seek_entry(file, record, key);
  ASSERT_TRUE(engine::engine_ok);
  ASSERT_EQ(file.depth, 3);
  auto expect_path_levels = [&](const char* step) {
    for (int level = 1; level <= file.depth; ++level) {
      EXPECT_EQ(level_of(file, file.path[level - 1].page), level) << step << ", level " << level;
    }
  };
  expect_path_levels("seek");
  for (int i = 0; i < 40; ++i) engine::next_entry(file, record, key);
  expect_path_levels("next");
  for (int i = 0; i < 80; ++i) engine::previous_entry(file, record, key);
  expect_path_levels("previous");
  // Insertion and removal walk the same path: afterwards the root and the
  // pages below it carry their levels.
  key = engine::make_key("00001500A");
  engine::insert_entry(file, 9000, key);
  EXPECT_EQ(level_of(file, file.root), 1);
  record = 9000;
  engine::remove_entry(file, record, key);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(level_of(file, file.root), 1);
  key = engine::make_key("00001500");
  engine::seek_entry(file, record, key);
  expect_path_levels("seek after the changes");
  engine::close_index_file(file);
}

// A report fills the page tables of the buffers untouched_buffers names
// while it walks: they must be the very buffers the walk's misses take
// next, in order, and no more than the cache has.
TEST_F(PageCacheTest, UntouchedBuffersAreTheOnesHandedOutNext) {
  build("CACHE.IDX", 1500);
  engine::close_index_file(file);
  engine::set_page_cache_size(PAGE_BUFFERS);
  engine::open_index_file(file, "CACHE.IDX", 8, true);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::untouched_buffers(0).bytes, 0U);
  engine::BufferRoom room = engine::untouched_buffers(1000);
  auto* first = static_cast<const engine::PageBuffer*>(room.start);
  int left = static_cast<int>(room.bytes / sizeof(engine::PageBuffer));
  ASSERT_GE(left, 3);
  EXPECT_EQ(first + left, &engine::page_buffer(PAGE_BUFFERS - 1) + 1);
  int taken = 0;
  for (int32_t p = 1; taken < 3; ++p) {
    if (p == file.root) continue;  // cached when the file was opened, perhaps
    EXPECT_EQ(&get_page(file, p, 3), first + taken) << "page " << p;
    ++taken;
  }
  room = engine::untouched_buffers(2);
  EXPECT_EQ(room.start, first + 3);
  EXPECT_EQ(room.bytes, 2 * sizeof(engine::PageBuffer));
  engine::close_index_file(file);
}

}  // namespace
