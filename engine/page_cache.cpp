// The shared page cache: lookup, replacement that keeps the upper levels
// of the trees, write-back, and page packing with its soundness checks.
#include "engine/page_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/index_file.h"

namespace engine {
namespace {

// Lookup tags kept apart from the 2.4 KB images, so that the search of all
// buffers reads two cache lines instead of 26.
struct Tag {
  const IndexFile* owner = nullptr;
  int32_t page_number = 0;
  int32_t level = 0;  // copy of the buffer's level, for the victim search
};

struct State {
  PageBuffer buffers[PAGE_BUFFERS];
  Tag tags[PAGE_BUFFERS];
  uint64_t used[PAGE_BUFFERS];  // the clock at each buffer's last use
  uint64_t clock = 0;
  int last = 0;    // the buffer used last: walks ask for it again
  int before = 0;  // the buffer used before it
  // A page as on disk, with room behind it for the whole-slot key copies of
  // unpack_entries.
  uint8_t disk_image[MAX_PAGE_SIZE + MAX_KEY_LENGTH];
};
State state;

void touch(int b) {
  state.used[b] = ++state.clock;
  if (b == state.last) return;
  state.before = state.last;
  state.last = b;
}

void set_owner(int b, IndexFile* owner, int32_t page_number) {
  state.buffers[b].owner = owner;
  state.buffers[b].page_number = page_number;
  state.tags[b] = {owner, page_number, state.buffers[b].level};
}

void write_page(PageBuffer& buffer) {
  IndexFile& owner = *buffer.owner;
  pack_page(buffer.page, owner.key_length, state.disk_image);
  buffer.dirty = false;
  write_record(owner.data, buffer.page_number, state.disk_image);
}

// The buffer to reuse, written back when dirty and then free. Preferred in
// this order: a free buffer; the deepest page (the upper levels of every
// tree are on the path of every operation, while a leaf is seldom asked for
// again before it would be replaced); a clean page (no write now, and a
// dirty one may change again before it has to be written); the least
// recently used. The two most recently used buffers are never taken, so
// that an operation may hold three pages fetched in a row. The first pass
// reads only the tags; the second looks at the few buffers of that level.
int take_buffer() {
  int deepest = -1;
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    if (b == state.last || b == state.before) continue;
    if (state.tags[b].owner == nullptr) return b;
    deepest = std::max(deepest, state.tags[b].level);
  }
  int victim = -1;
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    if (b == state.last || b == state.before || state.tags[b].level != deepest) continue;
    if (victim < 0) {
      victim = b;
      continue;
    }
    bool dirty = state.buffers[b].dirty;
    bool victim_dirty = state.buffers[victim].dirty;
    if (dirty != victim_dirty ? !dirty : state.used[b] < state.used[victim]) victim = b;
  }
  PageBuffer& buffer = state.buffers[victim];
  if (buffer.dirty) write_page(buffer);
  set_owner(victim, nullptr, 0);
  buffer.dirty = false;
  return victim;
}

bool child_sound(int32_t child, bool leaf, int32_t slot_count) {
  return leaf ? child == 0 : child >= 1 && child < slot_count;
}

// Unpacks a page. With `padded`, `disk` has MAX_KEY_LENGTH readable bytes
// beyond the page and each key is copied as a whole slot, a copy of fixed
// size the compiler does inline; the bytes beyond a key's length are then
// left over from the disk image (nothing reads past the length).
template <bool padded>
bool unpack_entries(const uint8_t* disk, int key_length, int32_t slot_count, IndexPage& page) {
  int count = static_cast<int8_t>(disk[0]);
  if (count < 0 || count > PAGE_ENTRIES) return false;
  page.count = count;
  page.entry[0].child = load_le32(disk + 1);
  bool leaf = page.entry[0].child == 0;
  if (!child_sound(page.entry[0].child, leaf, slot_count)) return false;
  size_t entry_size = static_cast<size_t>(key_length) + 9;
  const uint8_t* at = disk + 5;
  for (int i = 1; i <= count; ++i, at += entry_size) {
    IndexEntry& entry = page.entry[i];
    entry.record = load_le32(at);
    entry.child = load_le32(at + 4);
    entry.length = at[8];
    if (entry.length > key_length || !child_sound(entry.child, leaf, slot_count)) return false;
    std::memcpy(entry.key, at + 9, padded ? MAX_KEY_LENGTH : entry.length);
  }
  return true;
}

int find_buffer(const IndexFile& file, int32_t p) {
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    if (state.tags[b].owner == &file && state.tags[b].page_number == p) return b;
  }
  return -1;
}

}  // namespace

void reset_page_cache() {
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    state.buffers[b] = PageBuffer{};
    state.tags[b] = Tag{};
    state.used[b] = 0;
  }
  state.clock = 0;
  state.last = 0;
  state.before = 1;
}

void pack_page(const IndexPage& page, int key_length, uint8_t* disk) {
  size_t entry_size = static_cast<size_t>(key_length) + 9;
  std::memset(disk, 0, page_size(key_length));
  disk[0] = static_cast<uint8_t>(page.count);
  store_le32(disk + 1, page.entry[0].child);
  uint8_t* at = disk + 5;
  for (int i = 1; i <= page.count; ++i, at += entry_size) {
    const IndexEntry& entry = page.entry[i];
    store_le32(at, entry.record);
    store_le32(at + 4, entry.child);
    at[8] = entry.length;
    std::memcpy(at + 9, entry.key, entry.length);
  }
}

bool unpack_page(const uint8_t* disk, int key_length, int32_t slot_count, IndexPage& page) {
  return unpack_entries<false>(disk, key_length, slot_count, page);
}

PageBuffer& get_page(IndexFile& file, int32_t p, int level) {
  int b = state.tags[state.last].owner == &file && state.tags[state.last].page_number == p
              ? state.last
              : find_buffer(file, p);
  if (b >= 0) {
    PageBuffer& buffer = state.buffers[b];
    buffer.level = level;
    state.tags[b].level = level;
    touch(b);
    return buffer;
  }
  if (p <= 0) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  b = take_buffer();
  PageBuffer& buffer = state.buffers[b];
  read_record(file.data, p, state.disk_image);
  // A child beyond the end of the file is found when it is read: error 100
  // with its own number, not a damaged parent.
  if (!unpack_entries<true>(state.disk_image, file.key_length, INT32_MAX, buffer.page)) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  buffer.level = level;
  set_owner(b, &file, p);
  touch(b);
  return buffer;
}

PageBuffer& new_page(IndexFile& file, int level) {
  int b = take_buffer();
  PageBuffer& buffer = state.buffers[b];
  buffer.level = level;
  int32_t n = allocate_record(file.data);
  // A page still cached for this file is in the tree: a free chain that
  // hands it out again runs in a cycle.
  if (find_buffer(file, n) >= 0) {
    drop_damaged_free_chain(file.data);
    n = allocate_record(file.data);
  }
  set_owner(b, &file, n);
  touch(b);
  return buffer;
}

void release_page(PageBuffer& buffer) {
  IndexFile& owner = *buffer.owner;
  int32_t page_number = buffer.page_number;
  set_owner(static_cast<int>(&buffer - state.buffers), nullptr, 0);
  buffer.dirty = false;
  delete_record(owner.data, page_number);
}

void write_back_pages(IndexFile& file, bool drop) {
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    PageBuffer& buffer = state.buffers[b];
    if (buffer.owner != &file) continue;
    if (buffer.dirty) write_page(buffer);
    if (drop) set_owner(b, nullptr, 0);
  }
  file.data.root_page = file.root;
}

const PageBuffer& page_buffer(int b) {
  return state.buffers[b];
}

}  // namespace engine
