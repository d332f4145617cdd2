// The shared page cache: hashed lookup, replacement that keeps the upper
// levels of the trees, write-back, and page packing with its soundness
// checks.
#include "engine/page_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/index_file.h"

namespace engine {
namespace {

constexpr int NONE = -1;
// Lists of buffers in order of use: 0 the free buffers, then for level L
// 2L - 1 the clean and 2L the dirty ones. Deeper levels share the last.
constexpr int LEVELS = 12;
constexpr int FREE_LIST = 0;
constexpr int LISTS = 2 * LEVELS - 1;
constexpr int HASH_BUCKETS = 2 * MAX_CACHE_BUFFERS;  // a power of two
static_assert((HASH_BUCKETS & (HASH_BUCKETS - 1)) == 0);

// What lookup and replacement need of a buffer, kept apart from the 2.4 KB
// images so that they stay in a few cache lines and so that a buffer never
// used is never touched.
struct Tag {
  const IndexFile* owner = nullptr;
  int32_t page_number = 0;
  int hash_next = NONE;  // the next buffer of the same hash bucket
  int list = FREE_LIST;
  int newer = NONE;  // neighbours in its list: towards the most recently used
  int older = NONE;  // and towards the least recently used
};

struct List {
  int newest = NONE;
  int oldest = NONE;
};

// The images, all zeros until used: kept out of State so that they stay in
// zero-filled memory (State has other initial values), of which only the
// pages of buffers handed out ever become resident.
PageBuffer buffers[MAX_CACHE_BUFFERS];

struct State {
  Tag tags[MAX_CACHE_BUFFERS];
  int buckets[HASH_BUCKETS];
  List lists[LISTS];
  int size = CACHE_BUFFERS;
  int handed_out = 0;  // buffers 0 .. handed_out - 1 have been used
  int last = NONE;     // the buffer used last: walks ask for it again
  int before = NONE;   // the buffer used before it
  // A page as on disk, with room behind it for the whole-slot key copies of
  // unpack_entries.
  uint8_t disk_image[MAX_PAGE_SIZE + MAX_KEY_LENGTH];
};
State state;

int bucket_of(const IndexFile* owner, int32_t page_number) {
  auto key = reinterpret_cast<uintptr_t>(owner) ^ (static_cast<uintptr_t>(page_number) << 20) ^
             static_cast<uintptr_t>(page_number);
  key *= 0x9E3779B97F4A7C15ULL;
  return static_cast<int>(key >> 40) & (HASH_BUCKETS - 1);
}

int list_of(const PageBuffer& buffer) {
  if (buffer.owner == nullptr) return FREE_LIST;
  int level = std::clamp(buffer.level, 1, LEVELS - 1);
  return 2 * level - 1 + (buffer.dirty ? 1 : 0);
}

void unlink(int b) {
  Tag& tag = state.tags[b];
  List& list = state.lists[tag.list];
  (tag.newer == NONE ? list.newest : state.tags[tag.newer].older) = tag.older;
  (tag.older == NONE ? list.oldest : state.tags[tag.older].newer) = tag.newer;
  tag.newer = tag.older = NONE;
}

// Puts b at the newest end of the list its state belongs in.
void link_newest(int b) {
  Tag& tag = state.tags[b];
  tag.list = list_of(buffers[b]);
  List& list = state.lists[tag.list];
  tag.older = list.newest;
  tag.newer = NONE;
  (list.newest == NONE ? list.oldest : state.tags[list.newest].newer) = b;
  list.newest = b;
}

void relink(int b) {
  unlink(b);
  link_newest(b);
}

void hash_remove(int b) {
  Tag& tag = state.tags[b];
  if (tag.owner == nullptr) return;
  int* at = &state.buckets[bucket_of(tag.owner, tag.page_number)];
  while (*at != b) at = &state.tags[*at].hash_next;
  *at = tag.hash_next;
  tag.hash_next = NONE;
}

// Gives buffer b (linked in some list) a new owner and page; nullptr frees it.
void set_owner(int b, IndexFile* owner, int32_t page_number) {
  hash_remove(b);
  PageBuffer& buffer = buffers[b];
  buffer.owner = owner;
  buffer.page_number = page_number;
  Tag& tag = state.tags[b];
  tag.owner = owner;
  tag.page_number = page_number;
  if (owner != nullptr) {
    int& bucket = state.buckets[bucket_of(owner, page_number)];
    tag.hash_next = bucket;
    bucket = b;
  } else {
    buffer.dirty = false;
  }
  relink(b);
}

void touch(int b) {
  relink(b);
  if (b == state.last) return;
  state.before = state.last;
  state.last = b;
}

void write_page(int b) {
  PageBuffer& buffer = buffers[b];
  IndexFile& owner = *buffer.owner;
  pack_page(buffer.page, owner.key_length, state.disk_image);
  buffer.dirty = false;
  relink(b);
  write_record(owner.data, buffer.page_number, state.disk_image);
}

// The least recently used buffer of a list that is neither of the two most
// recently used ones, or NONE.
int oldest_unprotected(int list) {
  for (int b = state.lists[list].oldest; b != NONE; b = state.tags[b].newer) {
    if (b != state.last && b != state.before) return b;
  }
  return NONE;
}

// The buffer to reuse, written back when dirty and then free. Preferred in
// this order: a free buffer; the deepest page (the upper levels of every
// tree are on the path of every operation, while a leaf is seldom asked for
// again before it would be replaced); a clean page (no write now, and a
// dirty one may change again before it has to be written); the least
// recently used. The two most recently used buffers are never taken, so
// that an operation may hold three pages fetched in a row.
int take_buffer() {
  int victim = oldest_unprotected(FREE_LIST);
  if (victim == NONE && state.handed_out < state.size) {
    victim = state.handed_out++;
    link_newest(victim);
    return victim;
  }
  for (int list = LISTS - 2; victim == NONE && list > FREE_LIST; list -= 2) {
    victim = oldest_unprotected(list);                          // clean
    if (victim == NONE) victim = oldest_unprotected(list + 1);  // dirty
  }
  if (buffers[victim].dirty) write_page(victim);
  set_owner(victim, nullptr, 0);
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
  int b = state.buckets[bucket_of(&file, p)];
  while (b != NONE && (state.tags[b].owner != &file || state.tags[b].page_number != p)) {
    b = state.tags[b].hash_next;
  }
  return b;
}

}  // namespace

void reset_page_cache() {
  // Only buffers handed out since the last reset hold anything; the rest
  // are left untouched.
  for (int b = 0; b < state.handed_out; ++b) {
    PageBuffer& buffer = buffers[b];
    buffer.owner = nullptr;
    buffer.page_number = 0;
    buffer.dirty = false;
    buffer.level = 0;
    state.tags[b] = Tag{};
  }
  std::fill(std::begin(state.buckets), std::end(state.buckets), NONE);
  std::fill(std::begin(state.lists), std::end(state.lists), List{});
  state.handed_out = 0;
  state.last = NONE;
  state.before = NONE;
  state.size = CACHE_BUFFERS;
}

void set_page_cache_size(int buffers) {
  reset_page_cache();
  state.size = std::clamp(buffers, 3, MAX_CACHE_BUFFERS);
}

int page_cache_size() {
  return state.size;
}

void mark_dirty(PageBuffer& buffer) {
  if (buffer.dirty) return;
  buffer.dirty = true;
  relink(static_cast<int>(&buffer - buffers));
}

void pack_page(const IndexPage& page, int key_length, uint8_t* disk) {
  // Every byte is written once: the entries in use with the zeros behind
  // their keys, then zeros to the end of the page.
  size_t entry_size = static_cast<size_t>(key_length) + 9;
  disk[0] = static_cast<uint8_t>(page.count);
  store_le32(disk + 1, page.entry[0].child);
  uint8_t* at = disk + 5;
  for (int i = 1; i <= page.count; ++i, at += entry_size) {
    const IndexEntry& entry = page.entry[i];
    store_le32(at, entry.record);
    store_le32(at + 4, entry.child);
    at[8] = entry.length;
    std::memcpy(at + 9, entry.key, entry.length);
    if (entry.length < key_length) {
      std::memset(at + 9 + entry.length, 0, static_cast<size_t>(key_length - entry.length));
    }
  }
  std::memset(at, 0, static_cast<size_t>(disk + page_size(key_length) - at));
}

bool unpack_page(const uint8_t* disk, int key_length, int32_t slot_count, IndexPage& page) {
  return unpack_entries<false>(disk, key_length, slot_count, page);
}

PageBuffer& get_page(IndexFile& file, int32_t p, int level) {
  // Walks and the tree routines ask for the page they used last again.
  int b = state.last;
  if (b != NONE && state.tags[b].owner == &file && state.tags[b].page_number == p) {
    PageBuffer& buffer = buffers[b];
    if (buffer.level != level) {
      buffer.level = level;
      relink(b);
    }
    return buffer;
  }
  b = find_buffer(file, p);
  if (b != NONE) {
    buffers[b].level = level;
    touch(b);
    return buffers[b];
  }
  if (p <= 0) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  b = take_buffer();
  PageBuffer& buffer = buffers[b];
  read_record(file.data, p, state.disk_image);
  // A child beyond the end of the file is found when it is read: error 100
  // with its own number, not a damaged parent.
  if (!unpack_entries<true>(state.disk_image, file.key_length, INT32_MAX, buffer.page)) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  buffers[b].level = level;
  set_owner(b, &file, p);
  touch(b);
  return buffer;
}

PageBuffer& new_page(IndexFile& file, int level) {
  int b = take_buffer();
  buffers[b].level = level;
  int32_t n = allocate_record(file.data);
  // A page still cached for this file is in the tree: a free chain that
  // hands it out again runs in a cycle.
  if (find_buffer(file, n) >= 0) {
    drop_damaged_free_chain(file.data);
    n = allocate_record(file.data);
  }
  set_owner(b, &file, n);
  touch(b);
  return buffers[b];
}

void release_page(PageBuffer& buffer) {
  IndexFile& owner = *buffer.owner;
  int32_t page_number = buffer.page_number;
  set_owner(static_cast<int>(&buffer - buffers), nullptr, 0);
  delete_record(owner.data, page_number);
}

void write_back_pages(IndexFile& file, bool drop) {
  if (drop) {
    for (int b = 0; b < state.handed_out; ++b) {
      if (buffers[b].owner != &file) continue;
      if (buffers[b].dirty) write_page(b);
      set_owner(b, nullptr, 0);
    }
  } else {
    // A flush: only the dirty lists are looked through (a write moves the
    // buffer to a clean list, so its neighbour is taken first).
    for (int list = 2; list < LISTS; list += 2) {
      for (int b = state.lists[list].oldest, newer = NONE; b != NONE; b = newer) {
        newer = state.tags[b].newer;
        if (state.tags[b].owner == &file) write_page(b);
      }
    }
  }
  file.data.root_page = file.root;
}

const PageBuffer& page_buffer(int b) {
  return buffers[b];
}

}  // namespace engine
