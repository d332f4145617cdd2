// The page cache shared by every open index file: CACHE_BUFFERS page
// buffers with write-back, found through a hash of (file, page number).
//
// Its size is a memory budget, not part of the file format: the design's
// cache had PAGE_BUFFERS = 26. A larger cache writes an evicted dirty page
// later than a smaller one would (at the latest when its file is flushed or
// closed), but the bytes of every file after a flush or a close are the same
// for any size: a page's image on disk is packed from its entries alone,
// every page changed since the last write-back is written by it, a released
// page is overwritten whole by its free-chain link and zeros, and page
// numbers come from the file's own free chain and length, never from the
// cache.
//
// Replacement: every fetch names the page's level in its tree (1: the root).
// The buffer reused is, in this order of preference, a free one; the one
// holding the deepest page; a clean one; the least recently used. The upper
// levels of all trees are on the path of every operation, so they stay
// while the leaves, seldom asked for again soon, take turns in the rest. A
// level is a hint only: a wrong one costs reads, never correctness. Buffers
// are kept in one list per (level, dirty) in order of use, so the choice and
// the lookup take constant time.
//
// Read-ahead: a miss on a page a few pages from the one its file missed
// last (a walk over leaves that lie in order, as the bottom-up build lays
// them out) reads a bounded block of the pages beyond it in one transfer;
// later misses on those pages are unpacked from the block. The block takes
// no buffer and is used only for pages whose bytes on disk it holds, so
// what is cached and written is the same with it and without.
//
// An index page on disk, P = 50 * (k + 9) + 5 bytes for key length k:
//   OFFSET            SIZE   MEANING
//   0                 1      count: entries in use, 0 to 50 (signed byte)
//   1                 4      leftmost child page (0 in a leaf)
//   5 + (k+9)(i-1)    k + 9  entry i, i = 1 .. 50
// An entry, k + 9 bytes:
//   0                 4      record number in the data file
//   4                 4      right child page: keys between this entry and
//                            the next (0 in a leaf)
//   8                 1      key length L, 0 to k
//   9                 k      key characters; the first L are significant
// Slots beyond count and key bytes beyond L are written as zeros. A free
// page's first four bytes hold the free-chain link, as a free data record's.
//
// In memory a page is unpacked into fixed slots that serve every key length
// (IndexPage): entry[0].child is the leftmost child, entries 1..count the
// entries. Every page read from disk is checked before use (count, key
// lengths, child numbers positive, leaf or inner throughout); a bad page is
// fatal error 1007, never undefined behaviour. A child beyond the end of
// the file is error 100 with its number when it is read.
//
// Invariants:
//   1. A buffer is free (no owner), clean (same as on disk) or dirty.
//   2. Every change to a page image is followed by mark_dirty before any
//      other page is fetched.
//   3. A buffer obtained from get_page or new_page stays valid until the
//      next cache call; the two most recently fetched buffers survive one
//      further fetch (replacement never takes them), so an operation may
//      hold up to three pages fetched in a row.
//   4. The cache is a fixed block, and so is the read-ahead block; no
//      operation allocates memory. Buffers are handed out in order, so
//      memory a small database never needs is never touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

struct IndexFile;

constexpr int MAX_KEY_LENGTH = 38;
constexpr int PAGE_ENTRIES = 50;
constexpr int MIN_PAGE_ENTRIES = 25;
constexpr int PAGE_BUFFERS = 26;  // the design's cache
// The budget: 512 buffers of about 2.4 KB (1.2 MB). Adding 100,000
// contacts without commits (bench/run curve, medians of five) made 23.1
// file transfers a contact with 26 buffers, 19.8 with 128, 16.1 with 512,
// 15.3 with 1,024 and 13.0 with 4,096 (9.7 MB), and took 65, 60, 51, 49
// and 51 µs. Beyond 512 each doubling of the memory saves less than one
// transfer a contact: the eleventh change's flush writes every page
// changed since the last one (8.9 a contact) whatever the cache, and the
// leaves of 100,000 contacts take 25 MB, so misses stay.
constexpr int CACHE_BUFFERS = 512;
constexpr int MAX_CACHE_BUFFERS = 4096;  // the most set_page_cache_size takes
constexpr size_t MAX_PAGE_SIZE = PAGE_ENTRIES * (MAX_KEY_LENGTH + 9) + 5;  // 2355

// Page size on disk for key length k.
constexpr size_t page_size(int key_length) {
  return static_cast<size_t>(PAGE_ENTRIES * (key_length + 9) + 5);
}

struct IndexEntry {
  int32_t record = 0;
  int32_t child = 0;
  uint8_t length = 0;
  uint8_t key[MAX_KEY_LENGTH] = {};
};

struct IndexPage {
  int count = 0;
  IndexEntry entry[PAGE_ENTRIES + 1];  // entry[0]: only .child, the leftmost
};

struct PageBuffer {
  IndexPage page;
  IndexFile* owner = nullptr;
  int32_t page_number = 0;
  bool dirty = false;
  int level = 0;  // the page's level in its tree at its last fetch (1: root)
};

// Empties the cache: every buffer free and clean, CACHE_BUFFERS of them.
void reset_page_cache();
// Empties the cache and makes it `buffers` buffers large (tests and
// benchmarks, and a walk that only reads; the program keeps CACHE_BUFFERS).
// REQUIRES: no index file open, 3 <= buffers <= MAX_CACHE_BUFFERS.
void set_page_cache_size(int buffers);
int page_cache_size();
// Tests and benchmarks: the read-ahead block's budget, at most 64 KB; 0
// reads every missing page alone. reset_page_cache and set_page_cache_size
// restore the program's 64 KB.
void set_read_ahead_size(size_t bytes);
// Forgets the read-ahead of `file` (its file is opened, created or closed).
void drop_read_ahead(const IndexFile& file);

// The buffer holding page p of `file`, at `level` of its tree, read from
// disk when not cached. Fatal 1007 for p <= 0 or a damaged page, 100 when
// it cannot be read.
PageBuffer& fetch_page(IndexFile& file, int32_t p, int level);

// The buffer used last (the cache's own state, read here only): a walk
// asks for the page it used last again at every step, and finds it here
// without a call.
extern PageBuffer* last_used_buffer;

// The buffer used last when it holds page p of `file` at `level`, else
// nullptr.
inline PageBuffer* last_used_page(const IndexFile& file, int32_t p, int level) {
  PageBuffer* last = last_used_buffer;
  bool held =
      last != nullptr && last->owner == &file && last->page_number == p && last->level == level;
  return held ? last : nullptr;
}

// fetch_page, the buffer used last tried first.
inline PageBuffer& get_page(IndexFile& file, int32_t p, int level) {
  PageBuffer* last = last_used_page(file, p, level);
  return last != nullptr ? *last : fetch_page(file, p, level);
}

// The memory of the buffers never handed out yet, the next `count` of them
// at most: a walk over `count` pages that are not cached takes them in this
// order. Its page tables may be filled beside the program's thread before
// such a walk (the cache neither reads nor writes a buffer before handing
// it out), which saves the walk a page fault a buffer or two.
struct BufferRoom {
  void* start = nullptr;
  size_t bytes = 0;
};
BufferRoom untouched_buffers(int count);

// A buffer for a page newly taken from the file's free chain or its end;
// its image keeps old contents (the caller sets every field it uses).
PageBuffer& new_page(IndexFile& file, int level);
// Puts the buffer's page on its file's free chain; the buffer becomes free.
void release_page(PageBuffer& buffer);
void mark_dirty(PageBuffer& buffer);

// Writes the file's dirty pages back and then the live root into the
// handle's header copy. With `drop`, the file's buffers become free (close);
// without, clean pages stay cached (flush).
void write_back_pages(IndexFile& file, bool drop);

// Page packing for key length k. unpack_page checks the page and returns
// false when it is damaged; `slot_count` bounds the child numbers.
void pack_page(const IndexPage& page, int key_length, uint8_t* disk);
bool unpack_page(const uint8_t* disk, int key_length, int32_t slot_count, IndexPage& page);

// Tests: buffers of the cache, for inspection (0 <= b < page_cache_size()).
const PageBuffer& page_buffer(int b);

}  // namespace engine
