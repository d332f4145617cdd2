// The shared page cache: hashed lookup, replacement that keeps the upper
// levels of the trees, write-back, and page packing with its soundness
// checks.
#include "engine/page_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/index_file.h"
#include "platform/files.h"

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
// used is never touched. All zeros (Tag{}) is a free buffer's tag.
struct Tag {
  const IndexFile* owner;
  int32_t page_number;
  int hash_next;  // the next buffer of the same hash bucket, plus one; 0 ends
  int list;
  int newer;  // neighbours in its list, set when it is linked: towards the
  int older;  // most recently used and towards the least recently used
};
static_assert(FREE_LIST == 0);

struct List {
  int newest = NONE;
  int oldest = NONE;
};

// The images, all zeros until used: kept out of State so that they stay in
// zero-filled memory (State has other initial values), of which only the
// pages of buffers handed out ever become resident.
PageBuffer buffers[MAX_CACHE_BUFFERS];

struct State {
  // Tags and buckets have no initial values to write at the start (128 KB
  // that a program which never reads an index would otherwise touch): they
  // stay in zero-filled memory until used. A bucket holds its first buffer
  // plus one, 0 when it has none.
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

// Read-ahead. A miss on a page a few pages after (or before) the page the
// same file last read is taken for a walk over pages that lie in order, as
// the bottom-up build lays out the leaves: it reads a block of the pages
// that follow (or precede) in one transfer, and later misses on pages of
// the block unpack them from it without a read of their own. The block
// never takes a buffer, so the upper levels stay as they are, and the cache
// holds and writes exactly what it would without it.
//
// A page is taken from the block only when its bytes there are its bytes
// on disk: the block leaves out the pages cached when it was read (a dirty
// one is newer than the disk, and once written back and dropped it must
// not be read from here), and it goes as soon as a page of its file is
// changed, taken or released, and when the file is opened, created or
// closed. Only whole pages actually read are in it: a file shorter than its
// header says, or a failing read, gives the errors of a read of one page.
// The block's budget: a walk of the seven indexes of 90,000 contacts after
// Refresh data took (µs an entry, medians) 0.070 reading each leaf alone,
// 0.045 with 8 KB blocks, 0.040 with 32 KB to 256 KB and 0.041 with 1 MB;
// 64 KB is past the knee, for 64 KB of memory while a walk runs.
constexpr size_t READ_AHEAD_BYTES = 64 * 1024;
constexpr int MAX_BLOCK_PAGES = static_cast<int>(READ_AHEAD_BYTES / page_size(0));
// "A few pages": the bottom-up build puts an inner page between some leaves.
constexpr int32_t SEQUENTIAL_GAP = 3;

struct ReadAhead {
  const IndexFile* owner = nullptr;      // the block's file; nullptr: no block
  int32_t first = 0;                     // the block's first page
  int32_t count = 0;                     // whole pages read
  bool cached[MAX_BLOCK_PAGES] = {};     // cached when read: never taken from the block
  const IndexFile* last_file = nullptr;  // the file and page of the last miss
  int32_t last_page = 0;
  size_t bytes = READ_AHEAD_BYTES;  // the block's budget (0: no read-ahead)
};
ReadAhead ahead;
// The block, with room behind it for the whole-slot key copies of
// unpack_entries; zero-filled memory, resident only once a walk uses it.
uint8_t ahead_image[READ_AHEAD_BYTES + MAX_KEY_LENGTH];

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
  while (*at != b + 1) at = &state.tags[*at - 1].hash_next;
  *at = tag.hash_next;
  tag.hash_next = 0;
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
    bucket = b + 1;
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
  last_used_buffer = &buffers[b];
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
  int b = state.buckets[bucket_of(&file, p)] - 1;
  while (b != NONE && (state.tags[b].owner != &file || state.tags[b].page_number != p)) {
    b = state.tags[b].hash_next - 1;
  }
  return b;
}

void drop_block(const IndexFile* file) {
  if (ahead.owner == file) ahead.owner = nullptr;
  if (ahead.last_file == file) ahead.last_file = nullptr;
}

// Page p's image from the read-ahead block, a new block read first when
// this miss follows the file's last one closely; nullptr when p is to be
// read alone. REQUIRES: p is not cached.
const uint8_t* block_image(IndexFile& file, int32_t p) {
  int32_t last = ahead.last_file == &file ? ahead.last_page : 0;
  ahead.last_file = &file;
  ahead.last_page = p;
  if (p >= file.data.slot_count) return nullptr;  // beyond the end: its own read's error
  const size_t size = file.data.transfer_size;
  if (ahead.owner == &file && p >= ahead.first && p - ahead.first < ahead.count &&
      !ahead.cached[p - ahead.first]) {
    return ahead_image + static_cast<size_t>(p - ahead.first) * size;
  }
  bool forward = last > 0 && p > last && p - last <= SEQUENTIAL_GAP;
  bool backward = last > 0 && p < last && last - p <= SEQUENTIAL_GAP;
  auto pages = static_cast<int32_t>(std::min<size_t>(ahead.bytes / size, MAX_BLOCK_PAGES));
  int64_t first = forward ? p : std::max(1, p - pages + 1);
  int64_t end = forward ? std::min<int64_t>(file.data.slot_count, int64_t{p} + pages) : p + 1;
  if ((!forward && !backward) || end - first < 2) return nullptr;
  ahead.owner = nullptr;
  ssize_t got =
      platform::file_pread(file.data.fd, ahead_image, static_cast<size_t>(end - first) * size,
                           static_cast<off_t>(first) * static_cast<off_t>(size));
  if (got < 0) {
    engine_error = ERROR_READ;
    check_io(file.data, p);
  }
  auto whole = static_cast<int32_t>(static_cast<size_t>(got) / size);
  if (p - first >= whole) return nullptr;  // the file ends before p
  ahead.owner = &file;
  ahead.first = static_cast<int32_t>(first);
  ahead.count = whole;
  for (int32_t i = 0; i < whole; ++i) ahead.cached[i] = find_buffer(file, ahead.first + i) != NONE;
  return ahead_image + static_cast<size_t>(p - first) * size;
}

}  // namespace

PageBuffer* last_used_buffer = nullptr;

void reset_page_cache() {
  // Only buffers handed out since the last reset hold anything, and only
  // their buckets: the rest are left untouched.
  for (int b = 0; b < state.handed_out; ++b) {
    PageBuffer& buffer = buffers[b];
    buffer.owner = nullptr;
    buffer.page_number = 0;
    buffer.dirty = false;
    buffer.level = 0;
    Tag& tag = state.tags[b];
    if (tag.owner != nullptr) state.buckets[bucket_of(tag.owner, tag.page_number)] = 0;
    tag = Tag{};
  }
  std::fill(std::begin(state.lists), std::end(state.lists), List{});
  state.handed_out = 0;
  state.last = NONE;
  state.before = NONE;
  last_used_buffer = nullptr;
  state.size = CACHE_BUFFERS;
  ahead = ReadAhead{};
}

void set_page_cache_size(int buffers) {
  reset_page_cache();
  state.size = std::clamp(buffers, 3, MAX_CACHE_BUFFERS);
}

int page_cache_size() {
  return state.size;
}

void set_read_ahead_size(size_t bytes) {
  ahead = ReadAhead{};
  ahead.bytes = std::min(bytes, READ_AHEAD_BYTES);
}

void drop_read_ahead(const IndexFile& file) {
  drop_block(&file);
}

void mark_dirty(PageBuffer& buffer) {
  if (buffer.dirty) return;
  buffer.dirty = true;
  drop_block(buffer.owner);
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

PageBuffer& fetch_page(IndexFile& file, int32_t p, int level) {
  // The buffer used last at another level (get_page tried it at this one).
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
  const uint8_t* image = block_image(file, p);
  if (image == nullptr) {
    read_record(file.data, p, state.disk_image);
    image = state.disk_image;
  }
  // A child beyond the end of the file is found when it is read: error 100
  // with its own number, not a damaged parent.
  if (!unpack_entries<true>(image, file.key_length, INT32_MAX, buffer.page)) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  buffers[b].level = level;
  set_owner(b, &file, p);
  touch(b);
  return buffer;
}

BufferRoom untouched_buffers(int count) {
  int first = state.handed_out;
  int end = std::min(state.size, first + std::max(count, 0));
  if (end <= first) return {};
  return {&buffers[first], static_cast<size_t>(end - first) * sizeof(PageBuffer)};
}

PageBuffer& new_page(IndexFile& file, int level) {
  drop_block(&file);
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
  drop_block(&owner);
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
