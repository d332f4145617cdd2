// Sorted runs in a temporary file and their merge.
#include "utilities/key_sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/data_file.h"
#include "engine/engine_errors.h"

namespace utilities {
namespace {

// Keys that differ in their first 8 bytes are ordered by the prefixes alone:
// where one key has ended, its zeros are below the other's byte unless that
// is a zero too, and a key that ends first is the smaller.
bool entry_before(const SortEntry& a, const SortEntry& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return engine::compare_entries(engine::key_view(a.key), a.record, engine::key_view(b.key),
                                 b.record, true) < 0;
}

void set_prefix(SortEntry& entry) {
  uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < entry.key.length ? entry.key.text[i] : 0);
  }
  entry.prefix = prefix;
}

size_t entry_bytes(const KeySort& sort) {
  return static_cast<size_t>(sort.key_length) + 5;
}

[[noreturn]] void fail(const KeySort& sort) {
  int code = platform::last_file_error();
  engine::engine_error = static_cast<uint16_t>(code != 0 ? code : platform::DOS_OTHER_ERROR);
  engine::engine_fatal_error(sort.name, 0);
}

// An unnamed file in the current directory, or a named one removed at once
// where the file system has no unnamed files.
int open_temporary() {
  int fd = platform::file_open(".", O_TMPFILE | O_RDWR | O_EXCL, 0600);
  int err = platform::last_system_error();
  if (fd >= 0 || (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)) return fd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        "CORDEXA.S" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".TMP";
    fd = platform::file_open(name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      platform::file_unlink(name);
      return fd;
    }
    if (platform::last_system_error() != EEXIST) return -1;
  }
  return -1;
}

void write_run(KeySort& sort) {
  std::sort(sort.buffer.begin(), sort.buffer.end(), entry_before);
  if (!sort.spill.valid()) {
    sort.spill = platform::FileDescriptor(open_temporary());
    if (!sort.spill.valid()) fail(sort);
  }
  // Written in blocks of the merge buffer's size.
  size_t size = entry_bytes(sort);
  size_t per_block = std::max<size_t>(1, MERGE_BUFFER_BYTES / size);
  std::vector<uint8_t> block(std::min(per_block, sort.buffer.size()) * size);
  int64_t written = sort.run_ends.empty() ? 0 : sort.run_ends.back();
  for (size_t from = 0; from < sort.buffer.size(); from += per_block) {
    size_t count = std::min(per_block, sort.buffer.size() - from);
    std::memset(block.data(), 0, count * size);
    for (size_t i = 0; i < count; ++i) {
      const SortEntry& entry = sort.buffer[from + i];
      uint8_t* at = block.data() + i * size;
      engine::store_le32(at, entry.record);
      at[4] = entry.key.length;
      std::memcpy(at + 5, entry.key.text, entry.key.length);
    }
    off_t offset =
        static_cast<off_t>(written + static_cast<int64_t>(from)) * static_cast<off_t>(size);
    if (!platform::file_pwrite_all(sort.spill.fd, block.data(), count * size, offset)) fail(sort);
  }
  sort.run_ends.push_back(written + static_cast<int64_t>(sort.buffer.size()));
  sort.buffer.clear();
}

// One run being merged: its next entries in a block of the merge buffer.
struct Cursor {
  int64_t next = 0;  // the next entry of the file to read into the block
  int64_t end = 0;   // the run's end in the file
  uint8_t* block = nullptr;
  size_t in_block = 0;
  size_t at = 0;
  SortEntry current;
};

// The cursor's next entry into `current`; false at the run's end.
bool advance(const KeySort& sort, Cursor& cursor, size_t per_block) {
  size_t size = entry_bytes(sort);
  if (cursor.at == cursor.in_block) {
    if (cursor.next == cursor.end) return false;
    cursor.in_block = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(per_block), cursor.end - cursor.next));
    off_t offset = static_cast<off_t>(cursor.next) * static_cast<off_t>(size);
    if (!platform::file_pread_all(sort.spill.fd, cursor.block, cursor.in_block * size, offset)) {
      fail(sort);
    }
    cursor.next += static_cast<int64_t>(cursor.in_block);
    cursor.at = 0;
  }
  const uint8_t* entry = cursor.block + cursor.at * size;
  cursor.current.record = engine::load_le32(entry);
  cursor.current.key.length = std::min<uint8_t>(entry[4], static_cast<uint8_t>(sort.key_length));
  std::memcpy(cursor.current.key.text, entry + 5, static_cast<size_t>(sort.key_length));
  set_prefix(cursor.current);
  cursor.at += 1;
  return true;
}

void merge_runs(KeySort& sort, const std::function<void(int32_t, const engine::KeyString&)>& take) {
  size_t runs = sort.run_ends.size();
  size_t size = entry_bytes(sort);
  size_t per_block = std::max<size_t>(1, MERGE_BUFFER_BYTES / (runs * size));
  std::vector<uint8_t> blocks(runs * per_block * size);
  std::vector<Cursor> cursors(runs);
  std::vector<size_t> heap;  // cursors with entries left, smallest entry on top
  heap.reserve(runs);
  auto after = [&cursors](size_t a, size_t b) {
    return entry_before(cursors[b].current, cursors[a].current);
  };
  for (size_t r = 0; r < runs; ++r) {
    cursors[r].next = r == 0 ? 0 : sort.run_ends[r - 1];
    cursors[r].end = sort.run_ends[r];
    cursors[r].block = blocks.data() + r * per_block * size;
    if (advance(sort, cursors[r], per_block)) heap.push_back(r);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Cursor& cursor = cursors[heap.back()];
    take(cursor.current.record, cursor.current.key);
    if (advance(sort, cursor, per_block)) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
}

}  // namespace

void begin_key_sort(KeySort& sort, std::string name, int key_length, size_t run_entries) {
  sort = KeySort{};
  sort.name = std::move(name);
  sort.key_length = key_length;
  sort.run_entries = std::max<size_t>(run_entries, 1);
}

void add_sort_entry(KeySort& sort, int32_t record, const engine::KeyString& key) {
  if (sort.buffer.capacity() == 0) sort.buffer.reserve(sort.run_entries);
  SortEntry& entry = sort.buffer.emplace_back();
  entry.record = record;
  entry.key.length = std::min<uint8_t>(key.length, static_cast<uint8_t>(sort.key_length));
  std::memcpy(entry.key.text, key.text, entry.key.length);
  set_prefix(entry);
  sort.count += 1;
  if (sort.buffer.size() == sort.run_entries) write_run(sort);
}

void finish_key_sort(KeySort& sort,
                     const std::function<void(int32_t, const engine::KeyString&)>& take) {
  if (sort.spill.valid()) {
    if (!sort.buffer.empty()) write_run(sort);
    std::vector<SortEntry>().swap(sort.buffer);  // its memory back before the merge's
    merge_runs(sort, take);
  } else {
    std::sort(sort.buffer.begin(), sort.buffer.end(), entry_before);
    for (const SortEntry& entry : sort.buffer) take(entry.record, entry.key);
  }
  sort = KeySort{};  // buffers freed, the temporary file closed (and so gone)
}

}  // namespace utilities
