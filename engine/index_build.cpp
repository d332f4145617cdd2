// The bottom-up index build: one page being filled per level, each written
// once when the entry after it arrives (that entry goes up as separator).
#include "engine/index_build.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace engine {
namespace {

struct Level {
  int64_t items = 0;       // entries this level receives, separators included
  int64_t pages = 0;       // pages it makes
  int64_t page_index = 0;  // the page being filled, from 0
  int target = 0;          // entries that page gets
  int32_t page_number = 0;
  int32_t first_page = 0;  // the leftmost child of the first page above
  bool begun = false;
  IndexPage page;
};

// Pages that follow each other in the file gather here and go out in one
// transfer.
constexpr size_t WRITE_BLOCK_BYTES = 64 * 1024;
static_assert(WRITE_BLOCK_BYTES >= MAX_PAGE_SIZE);

struct Build {
  IndexFile* file = nullptr;
  bool bottom_up = false;
  int height = 0;
  int64_t expected = 0;
  int64_t added = 0;
  Level levels[MAX_TREE_HEIGHT];
  int32_t block_first = 0;  // the page at the start of the block
  int32_t block_pages = 0;
  uint8_t block[WRITE_BLOCK_BYTES] = {};
};
// constinit: zeros in zero-filled memory, not a 25 KB memset at every start.
constinit Build build;

void write_block() {
  if (build.block_pages > 0) {
    write_records(build.file->data, build.block_first, build.block_pages, build.block);
  }
  build.block_pages = 0;
}

// 50 for every page but the last two of a level, which share the rest.
int planned_count(const Level& level) {
  if (level.pages == 1) return static_cast<int>(level.items);
  if (level.page_index < level.pages - 2) return PAGE_ENTRIES;
  int64_t entries = level.items + 1 - level.pages;
  int64_t rest = entries - PAGE_ENTRIES * (level.pages - 2);
  return static_cast<int>(level.page_index == level.pages - 2 ? rest - rest / 2 : rest / 2);
}

void begin_page(Level& level, int32_t leftmost_child) {
  level.page_number = allocate_record(build.file->data);
  level.page.count = 0;
  level.page.entry[0].child = leftmost_child;
  level.target = planned_count(level);
  if (!level.begun) level.first_page = level.page_number;
  level.begun = true;
}

// The page goes into the block: behind the pages there when it is the one
// after them and there is room, else into a block begun anew.
void write_page_of(const Level& level) {
  assert(level.page.count == level.target);
  size_t size = build.file->data.transfer_size;
  if (level.page_number != build.block_first + build.block_pages ||
      (static_cast<size_t>(build.block_pages) + 1) * size > WRITE_BLOCK_BYTES) {
    write_block();
    build.block_first = level.page_number;
  }
  pack_page(level.page, build.file->key_length,
            build.block + static_cast<size_t>(build.block_pages) * size);
  build.block_pages += 1;
}

// `entry` arrives at level i; its child is the page of level i - 1 that
// follows it (0 at the leaves).
void push(int i, IndexEntry& entry) {
  assert(i < build.height);
  Level& level = build.levels[i];
  if (!level.begun) {
    begin_page(level, i == 0 ? 0 : build.levels[i - 1].first_page);
  } else if (level.page.count == level.target) {
    // The page is complete: this entry separates it from the next, whose
    // leftmost child is the page that came with the entry.
    write_page_of(level);
    level.page_index += 1;
    begin_page(level, entry.child);
    entry.child = level.page_number;
    push(i + 1, entry);
    return;
  }
  level.page.entry[++level.page.count] = entry;
}

}  // namespace

void begin_index_build(IndexFile& file, int64_t entries) {
  build.file = &file;
  build.expected = entries;
  build.added = 0;
  build.height = 0;
  build.block_pages = 0;
  build.bottom_up = file.root == 0 && file.data.slot_count == 1 && file.data.first_free == -1;
  for (int64_t items = entries; build.bottom_up && items > 0;) {
    if (build.height == MAX_TREE_HEIGHT) {
      build.bottom_up = false;  // more entries than 32-bit page numbers allow
      break;
    }
    Level& level = build.levels[build.height++];
    level = Level{};
    level.items = items;
    level.pages = (items + PAGE_ENTRIES + 1) / (PAGE_ENTRIES + 1);  // ceil((m + 1) / 51)
    items = level.pages == 1 ? 0 : level.pages - 1;
  }
}

void add_built_entry(int32_t record, const KeyString& key) {
  KeyString cut = key;
  cut.length = std::min(cut.length, build.file->key_length);
  if (!build.bottom_up) {
    insert_entry(*build.file, record, cut);
    return;
  }
  assert(build.added < build.expected);
  IndexEntry entry;
  entry.record = record;
  entry.child = 0;
  entry.length = cut.length;
  std::memcpy(entry.key, cut.text, cut.length);
  push(0, entry);
  build.added += 1;
}

void end_index_build() {
  IndexFile& file = *build.file;
  if (build.bottom_up) {
    assert(build.added == build.expected);
    for (int i = 0; i < build.height; ++i) write_page_of(build.levels[i]);
    write_block();
    file.root = build.height == 0 ? 0 : build.levels[build.height - 1].page_number;
    file.data.root_page = file.root;
    file.depth = 0;
    write_header(file.data);
  }
  build.file = nullptr;
}

}  // namespace engine
