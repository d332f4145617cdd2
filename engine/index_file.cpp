// B-tree index files: open and close, search, walk, insertion with split,
// removal with borrow and merge.
//
// The tree routines work only on unpacked pages (page_cache.h) and hold a
// buffer only until their next cache call: after a recursive step they
// fetch their page again by number.
#include "engine/index_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/sync_pool.h"

namespace engine {
namespace {

// The operation in progress: the search pair and the recursion's shared
// flags. The engine is not re-entrant, so one instance serves all files.
struct Operation {
  const uint8_t* key = nullptr;
  int length = 0;
  int32_t record = 0;
  bool allow_duplicates = false;
  bool grown = false;               // insertion: the carried entry must go up a level
  bool short_ = false;              // removal: a page fell below MIN_PAGE_ENTRIES
  IndexEntry carried;               // insertion: the entry passed up
  int32_t* found_record = nullptr;  // removal: where the removed record goes
};
Operation op;

int compare_bytes(const uint8_t* key1, int length1, const uint8_t* key2, int length2) {
  int common = std::min(length1, length2);
  if (common > 0) {
    int c = std::memcmp(key1, key2, static_cast<size_t>(common));
    if (c != 0) return c;
  }
  return length1 - length2;
}

int compare_with(const IndexEntry& entry) {
  int c = compare_bytes(op.key, op.length, entry.key, entry.length);
  if (c != 0 || !op.allow_duplicates) return c;
  return op.record < entry.record ? -1 : op.record > entry.record ? 1 : 0;
}

// Binary search of one page for the operation's pair. True when found at
// `found`; otherwise `smaller` is the number of entries smaller than the
// pair (the search goes on in the child of entry `smaller`). When found,
// `smaller` is found - 1.
bool search_page(const IndexPage& page, int& smaller, int& found) {
  int left = 1;
  int right = page.count;
  while (right >= left) {
    int middle = (left + right) / 2;
    int c = compare_with(page.entry[middle]);
    if (c <= 0) right = middle - 1;
    if (c >= 0) left = middle + 1;
  }
  smaller = right;
  found = right + 1;
  return left - right == 2;
}

void begin(IndexFile& file, int32_t record, KeyString& key) {
  if (key.length > file.key_length) key.length = file.key_length;
  op.key = key.text;
  op.length = key.length;
  op.record = record;
  op.allow_duplicates = file.allow_duplicates;
}

[[noreturn]] void damaged(IndexFile& file, int32_t page) {
  engine_error = ERROR_DAMAGED_PAGE;
  engine_fatal_error(file.data.name, page);
}

void check_level(IndexFile& file, int level, int32_t page) {
  if (level > MAX_TREE_HEIGHT) damaged(file, page);
}

// KEY_SPAN bytes 0xFF, then KEY_SPAN zeros: read from KEY_SPAN - L on, a
// mask that keeps the first L bytes of a key and clears the rest.
constexpr int KEY_SPAN = 48;  // MAX_KEY_LENGTH rounded up to whole vectors
static_assert(KEY_SPAN >= MAX_KEY_LENGTH && KEY_SPAN % 16 == 0);
constexpr auto KEEP_MASKS = [] {
  std::array<uint8_t, 2 * KEY_SPAN> masks{};
  for (int i = 0; i < KEY_SPAN; ++i) masks[static_cast<size_t>(i)] = 0xFF;
  return masks;
}();

// The entry's record and key, the key's bytes beyond its length zeros. A
// walk gives one entry a step: every copy here has a fixed size, and the
// slot's bytes beyond the length (left over from the disk image) are
// masked off rather than cleared one by one.
void give_entry(const IndexEntry& entry, int32_t& record, KeyString& key) {
  record = entry.record;
  key.length = entry.length;
  const uint8_t* keep = KEEP_MASKS.data() + KEY_SPAN - entry.length;
  // Three pieces of 16 bytes cover the 38: from 0, 16 and 22.
  auto piece = [&](int at) {
    uint8_t bytes[16];
    std::memcpy(bytes, entry.key + at, 16);
    for (int i = 0; i < 16; ++i) bytes[i] &= keep[at + i];
    std::memcpy(key.text + at, bytes, 16);
  };
  piece(0);
  piece(16);
  piece(MAX_KEY_LENGTH - 16);
}

// --- Insertion -----------------------------------------------------------

// Page p is full and the carried entry belongs after its entry r: of
// these PAGE_ENTRIES + 1 entries in key order, the first MIN_PAGE_ENTRIES
// stay, the next goes up as the median (carried on to the parent, pointing
// to the new right page) and the last MIN_PAGE_ENTRIES move to the new
// page, whose leftmost child is the median's own.
static_assert(PAGE_ENTRIES == 2 * MIN_PAGE_ENTRIES);
// Positions in the full page: its last entry that can stay, and the end
// of its entries.
constexpr int LAST_KEPT = MIN_PAGE_ENTRIES;
constexpr int ENTRIES_END = PAGE_ENTRIES + 1;

void split_page(IndexFile& file, int32_t p, int r, int level) {
  PageBuffer& right_buffer = new_page(file, level);
  PageBuffer& left_buffer = get_page(file, p, level);
  IndexPage& left = left_buffer.page;
  IndexPage& right = right_buffer.page;
  IndexEntry median;
  if (r < LAST_KEPT) {
    // The carried entry stays left, pushing the last kept one up.
    median = left.entry[LAST_KEPT];
    for (int i = LAST_KEPT; i >= r + 2; --i) left.entry[i] = left.entry[i - 1];
    left.entry[r + 1] = op.carried;
    std::copy(left.entry + LAST_KEPT + 1, left.entry + ENTRIES_END, right.entry + 1);
  } else if (r == LAST_KEPT) {
    median = op.carried;  // it falls between the halves
    std::copy(left.entry + LAST_KEPT + 1, left.entry + ENTRIES_END, right.entry + 1);
  } else {
    // The carried entry goes right, at position r2 there.
    int r2 = r - LAST_KEPT;
    median = left.entry[LAST_KEPT + 1];
    std::copy(left.entry + LAST_KEPT + 2, left.entry + r + 1, right.entry + 1);
    right.entry[r2] = op.carried;
    std::copy(left.entry + r + 1, left.entry + ENTRIES_END, right.entry + r2 + 1);
  }
  left.count = MIN_PAGE_ENTRIES;
  right.count = MIN_PAGE_ENTRIES;
  right.entry[0].child = median.child;
  median.child = right_buffer.page_number;
  op.carried = median;
  mark_dirty(right_buffer);
  mark_dirty(left_buffer);
}

void insert_into(IndexFile& file, int32_t p, int level) {
  if (p == 0) {
    op.grown = true;
    op.carried.record = op.record;
    op.carried.child = 0;
    op.carried.length = static_cast<uint8_t>(op.length);
    std::memcpy(op.carried.key, op.key, static_cast<size_t>(op.length));
    return;
  }
  check_level(file, level, p);
  int r = 0;
  int found = 0;
  int32_t child = 0;
  {
    PageBuffer& buffer = get_page(file, p, level);
    if (search_page(buffer.page, r, found)) {
      engine_ok = false;
      op.grown = false;
      return;
    }
    child = buffer.page.entry[r].child;
  }
  insert_into(file, child, level + 1);
  if (!op.grown) return;
  PageBuffer& buffer = get_page(file, p, level);
  IndexPage& page = buffer.page;
  if (page.count < PAGE_ENTRIES) {
    page.count += 1;
    for (int i = page.count; i >= r + 2; --i) page.entry[i] = page.entry[i - 1];
    page.entry[r + 1] = op.carried;
    op.grown = false;
    mark_dirty(buffer);
  } else {
    split_page(file, p, r, level);
  }
}

// --- Removal -------------------------------------------------------------

// A page one entry below MIN_PAGE_ENTRIES is short and must be refilled.
constexpr int SHORT_PAGE_ENTRIES = MIN_PAGE_ENTRIES - 1;

// Two neighbouring pages and the parent entry between them (the separator),
// in key order: the left page's entries, the separator carrying the right
// page's leftmost child, the right page's entries. A short page and a full
// one give the longest run.
struct EntryRun {
  int count = 0;
  IndexEntry entry[SHORT_PAGE_ENTRIES + 1 + PAGE_ENTRIES];
};
EntryRun run;

void join_pages(const IndexPage& left, const IndexEntry& separator, const IndexPage& right) {
  IndexEntry* end = std::copy(left.entry + 1, left.entry + left.count + 1, run.entry);
  *end = separator;
  end->child = right.entry[0].child;
  end = std::copy(right.entry + 1, right.entry + right.count + 1, end + 1);
  run.count = static_cast<int>(end - run.entry);
}

// Deals the run out again: its first `left_count` entries to the left page,
// the next one up as the separator (pointing to the right page, page
// `right_number`; its own child becomes the right page's leftmost), the
// rest to the right page.
void share_run(IndexPage& left, IndexEntry& separator, IndexPage& right, int32_t right_number,
               int left_count) {
  std::copy(run.entry, run.entry + left_count, left.entry + 1);
  left.count = left_count;
  separator = run.entry[left_count];
  right.entry[0].child = separator.child;
  separator.child = right_number;
  right.count = run.count - left_count - 1;
  std::copy(run.entry + left_count + 1, run.entry + run.count, right.entry + 1);
}

// Page u, reached from page w through entry s (0: the leftmost child), has
// SHORT_PAGE_ENTRIES: refill it from a neighbour v, the right one unless u
// is w's last child. Page w is at `level` of the tree, u and v one below;
// S is the entry of w between u and v.
//
// Borrow: the two pages share out their entries and S, the short page
// gaining k = (entries of v - 24) / 2. From the right, k = 3:
//
//   w [.. S ..]                        w [.. r3 ..]
//   u [u1 .. u24]                ->    u [u1 .. u24 S r1 r2]
//   v [r1 r2 r3 r4 ..]                 v [r4 ..]
//
// S comes down with v's leftmost child; r3 goes up pointing to v, and its
// child becomes v's leftmost. From the left it is the mirror image: S and
// the last k - 1 entries of v go to the front of u, the k-th last goes up.
//
// Merge: when v has only MIN_PAGE_ENTRIES (k = 0), the left page of the two
// takes S and the right page's entries, 25 + 1 + 24 = 50, and the right
// page is freed; w loses S and may become short itself. From the left:
//
//   w [.. S ..]                        w [.. ..]
//   v [l1 .. l25]                ->    v [l1 .. l25 S u1 .. u24]
//   u [u1 .. u24]                      u freed
void fix_underflow(IndexFile& file, int32_t w, int32_t u, int s, int level) {
  PageBuffer& parent_buffer = get_page(file, w, level);
  PageBuffer& short_buffer = get_page(file, u, level + 1);
  IndexPage& parent = parent_buffer.page;
  if (short_buffer.page.count != SHORT_PAGE_ENTRIES || parent.count < 1 || s > parent.count) {
    damaged(file, u);
  }
  // s becomes the separator: the parent entry between u and v.
  const bool from_right = s < parent.count;
  if (from_right) s += 1;
  int32_t v = from_right ? parent.entry[s].child : parent.entry[s - 1].child;
  if (v == u || v == w) damaged(file, w);
  PageBuffer& neighbour_buffer = get_page(file, v, level + 1);
  const int neighbour_count = neighbour_buffer.page.count;
  if (neighbour_count < MIN_PAGE_ENTRIES) damaged(file, v);
  PageBuffer& left_buffer = from_right ? short_buffer : neighbour_buffer;
  PageBuffer& right_buffer = from_right ? neighbour_buffer : short_buffer;
  IndexPage& left = left_buffer.page;
  IndexPage& right = right_buffer.page;
  join_pages(left, parent.entry[s], right);
  int k = (neighbour_count - SHORT_PAGE_ENTRIES) / 2;
  if (k > 0) {
    int left_count = from_right ? SHORT_PAGE_ENTRIES + k : neighbour_count - k;
    share_run(left, parent.entry[s], right, right_buffer.page_number, left_count);
    op.short_ = false;
    mark_dirty(right_buffer);
  } else {
    std::copy(run.entry, run.entry + run.count, left.entry + 1);
    left.count = run.count;
    std::copy(parent.entry + s + 1, parent.entry + parent.count + 1, parent.entry + s);
    parent.count -= 1;
    release_page(right_buffer);
    op.short_ = parent.count < MIN_PAGE_ENTRIES;
  }
  mark_dirty(left_buffer);
  mark_dirty(parent_buffer);
}

// Replaces entry m of page p by the greatest entry of the subtree under
// page s (at `level`; p at `p_level`), taking it out of its leaf.
void take_predecessor(IndexFile& file, int32_t s, int32_t p, int m, int level, int p_level) {
  check_level(file, level, s);
  int32_t t = 0;
  int n = 0;
  {
    PageBuffer& buffer = get_page(file, s, level);
    n = buffer.page.count;
    if (n < 1) damaged(file, s);
    t = buffer.page.entry[n].child;
  }
  if (t != 0) {
    take_predecessor(file, t, p, m, level + 1, p_level);
    if (op.short_) fix_underflow(file, s, t, n, level);
    return;
  }
  PageBuffer& parent_buffer = get_page(file, p, p_level);
  PageBuffer& leaf_buffer = get_page(file, s, level);
  IndexPage& leaf = leaf_buffer.page;
  IndexEntry last = leaf.entry[leaf.count];
  last.child = parent_buffer.page.entry[m].child;
  parent_buffer.page.entry[m] = last;
  leaf.count -= 1;
  op.short_ = leaf.count < MIN_PAGE_ENTRIES;
  mark_dirty(parent_buffer);
  mark_dirty(leaf_buffer);
}

void remove_from(IndexFile& file, int32_t p, int level) {
  if (p == 0) {
    engine_ok = false;
    op.short_ = false;
    return;
  }
  check_level(file, level, p);
  int r = 0;
  int m = 0;
  bool found = false;
  int32_t q = 0;
  {
    PageBuffer& buffer = get_page(file, p, level);
    IndexPage& page = buffer.page;
    found = search_page(page, r, m);
    q = page.entry[r].child;
    if (found) {
      *op.found_record = page.entry[m].record;
      if (q == 0) {
        page.count -= 1;
        op.short_ = page.count < MIN_PAGE_ENTRIES;
        std::copy(page.entry + m + 1, page.entry + page.count + 2, page.entry + m);
        mark_dirty(buffer);
        return;
      }
    }
  }
  if (found) {
    take_predecessor(file, q, p, m, level + 1, level);
  } else {
    remove_from(file, q, level + 1);
  }
  if (op.short_) fix_underflow(file, p, q, r, level);
}

// next_entry from anywhere: down from the position's entry (or the root)
// to the leftmost leaf below it, or else up to the first ancestor entry not
// yet passed. Kept out of next_entry, whose step within the leaf used last
// then makes no call and saves no registers.
[[gnu::noinline]] void next_entry_elsewhere(IndexFile& file, int32_t& record, KeyString& key) {
  int32_t p = file.root;
  if (file.depth > 0) {
    PathLevel& level = file.path[file.depth - 1];
    const IndexPage& page = get_page(file, level.page, file.depth).page;
    p = page.entry[level.index].child;
    if (p == 0 && level.index < page.count) {
      level.index += 1;
      give_entry(page.entry[level.index], record, key);
      engine_ok = true;
      return;
    }
  }
  while (p != 0) {
    check_level(file, file.depth + 1, p);
    file.path[file.depth++] = {p, 0};
    p = get_page(file, p, file.depth).page.entry[0].child;
  }
  if (file.depth == 0) {
    engine_ok = false;
    return;
  }
  const IndexPage* page = &get_page(file, file.path[file.depth - 1].page, file.depth).page;
  while (file.depth > 1 && file.path[file.depth - 1].index >= page->count) {
    file.depth -= 1;
    page = &get_page(file, file.path[file.depth - 1].page, file.depth).page;
  }
  PathLevel& level = file.path[file.depth - 1];
  if (level.index < page->count) {
    level.index += 1;
    give_entry(page->entry[level.index], record, key);
    engine_ok = true;
  } else {
    file.depth = 0;
    engine_ok = false;
  }
}

}  // namespace

KeyString make_key(std::string_view text) {
  KeyString key;
  key.length = static_cast<uint8_t>(std::min<size_t>(text.size(), MAX_KEY_LENGTH));
  std::memcpy(key.text, text.data(), key.length);
  return key;
}

int compare_entries(std::string_view key1, int32_t record1, std::string_view key2, int32_t record2,
                    bool allow_duplicates) {
  int c =
      compare_bytes(reinterpret_cast<const uint8_t*>(key1.data()), static_cast<int>(key1.size()),
                    reinterpret_cast<const uint8_t*>(key2.data()), static_cast<int>(key2.size()));
  if (c != 0 || !allow_duplicates) return c < 0 ? -1 : c > 0 ? 1 : 0;
  return record1 < record2 ? -1 : record1 > record2 ? 1 : 0;
}

void create_index_file(IndexFile& file, std::string_view name, uint8_t key_length,
                       bool allow_duplicates) {
  auto size = static_cast<uint16_t>(page_size(key_length));
  drop_read_ahead(file);
  file = IndexFile{};
  open_record_file(file.data, name, size, true);
  if (key_length > MAX_KEY_LENGTH) engine_error = ERROR_KEY_TOO_LONG;
  check_io(file.data, 0);
  initialise_header(file.data, size);
  file.allow_duplicates = allow_duplicates;
  file.key_length = key_length;
}

void open_index_file(IndexFile& file, std::string_view name, uint8_t key_length,
                     bool allow_duplicates) {
  auto size = static_cast<uint16_t>(page_size(key_length));
  drop_read_ahead(file);
  file = IndexFile{};
  open_record_file(file.data, name, size, false);
  engine_ok = engine_error == 0;
  if (!engine_ok) return;
  if (key_length > MAX_KEY_LENGTH) engine_error = ERROR_KEY_TOO_LONG;
  check_io(file.data, 0);
  read_header(file.data);
  if (file.data.record_size != size) engine_error = ERROR_PAGE_SIZE_MISMATCH;
  check_io(file.data, 0);
  file.allow_duplicates = allow_duplicates;
  file.key_length = key_length;
  file.root = file.data.root_page;
  file.depth = 0;
}

void close_index_file(IndexFile& file) {
  if (file.data.fd < 0) return;
  drop_read_ahead(file);
  write_back_pages(file, true);
  close_data_file(file.data);
}

void flush_index_file(IndexFile& file) {
  write_back_pages(file, false);
  write_header_if_changed(file.data);
  commit_data_file(file.data);
}

void write_back_files(DataFile& data, IndexFile* const* indexes, int count) {
  write_header(data);
  for (int i = 0; i < count; ++i) {
    write_back_pages(*indexes[i], false);
    write_header_if_changed(indexes[i]->data);
  }
}

void flush_files(DataFile& data, IndexFile* const* indexes, int count) {
  write_back_files(data, indexes, count);
  cut_reserved_zeros(data);
  DataFile* files[platform::MAX_SYNC_BATCH];
  files[0] = &data;
  for (int i = 0; i < count; ++i) files[i + 1] = &indexes[i]->data;
  commit_data_files(files, count + 1);
}

void insert_entry(IndexFile& file, int32_t record, KeyString& key) {
  begin(file, record, key);
  engine_ok = true;
  op.grown = false;
  insert_into(file, file.root, 1);
  if (op.grown) {
    PageBuffer& buffer = new_page(file, 1);
    buffer.page.count = 1;
    buffer.page.entry[0].child = file.root;
    buffer.page.entry[1] = op.carried;
    mark_dirty(buffer);
    file.root = buffer.page_number;
    op.grown = false;
  }
  file.depth = 0;
}

void remove_entry(IndexFile& file, int32_t& record, KeyString& key) {
  begin(file, record, key);
  int32_t removed = record;
  op.found_record = &removed;
  engine_ok = true;
  op.short_ = false;
  remove_from(file, file.root, 1);
  if (op.short_) {
    PageBuffer& buffer = get_page(file, file.root, 1);
    if (buffer.page.count == 0) {
      file.root = buffer.page.entry[0].child;
      release_page(buffer);
    }
    op.short_ = false;
  }
  if (engine_ok) record = removed;
  file.depth = 0;
}

void match_entry(IndexFile& file, int32_t& record, KeyString& key) {
  begin(file, 0, key);
  engine_ok = false;
  file.depth = 0;
  int32_t p = file.root;
  while (p != 0 && !engine_ok) {
    check_level(file, file.depth + 1, p);
    PathLevel& level = file.path[file.depth++];
    level.page = p;
    const IndexPage& page = get_page(file, p, file.depth).page;
    int r = 0;
    int m = 0;
    if (search_page(page, r, m)) {
      record = page.entry[m].record;
      r = m;
      engine_ok = true;
    }
    p = page.entry[r].child;
    level.index = r;
  }
  if (!engine_ok && file.depth > 0) {
    while (file.depth > 1 && file.path[file.depth - 1].index == 0) file.depth -= 1;
    if (file.path[file.depth - 1].index == 0) file.depth = 0;
  }
}

void seek_entry(IndexFile& file, int32_t& record, KeyString& key) {
  match_entry(file, record, key);
  if (!engine_ok) next_entry(file, record, key);
}

void next_entry(IndexFile& file, int32_t& record, KeyString& key) {
  if (file.depth > 0) {
    // The next entry of the leaf used last: a walk's usual step.
    PathLevel& level = file.path[file.depth - 1];
    const PageBuffer* buffer = last_used_page(file, level.page, file.depth);
    if (buffer != nullptr && buffer->page.entry[level.index].child == 0 &&
        level.index < buffer->page.count) {
      level.index += 1;
      give_entry(buffer->page.entry[level.index], record, key);
      engine_ok = true;
      return;
    }
  }
  next_entry_elsewhere(file, record, key);
}

void previous_entry(IndexFile& file, int32_t& record, KeyString& key) {
  int32_t p = file.root;
  if (file.depth > 0) {
    PathLevel& level = file.path[file.depth - 1];
    const IndexPage& page = get_page(file, level.page, file.depth).page;
    level.index -= 1;
    p = page.entry[level.index].child;
  }
  while (p != 0) {
    check_level(file, file.depth + 1, p);
    const IndexPage& page = get_page(file, p, file.depth + 1).page;
    file.path[file.depth++] = {p, page.count};
    p = page.entry[page.count].child;
  }
  if (file.depth == 0) {
    engine_ok = false;
    return;
  }
  while (file.depth > 1 && file.path[file.depth - 1].index == 0) file.depth -= 1;
  PathLevel& level = file.path[file.depth - 1];
  if (level.index > 0) {
    const IndexPage& page = get_page(file, level.page, file.depth).page;
    give_entry(page.entry[level.index], record, key);
    engine_ok = true;
  } else {
    file.depth = 0;
    engine_ok = false;
  }
}

void reset_position(IndexFile& file) {
  file.depth = 0;
}

}  // namespace engine
