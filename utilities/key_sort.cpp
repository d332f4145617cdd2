// Sorted runs in a temporary file and their merge.
#include "utilities/key_sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <variant>

#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/quiet_thread.h"

namespace utilities {
namespace {

// The order of the header: the prefixes first, which settle most pairs.
template <int N>
bool entry_before(const SortEntry<N>& a, const SortEntry<N>& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if constexpr (N > 8) {
    int c = std::memcmp(a.text + 8, b.text + 8, N - 8);
    if (c != 0) return c < 0;
  }
  if (a.length != b.length) return a.length < b.length;
  return a.record < b.record;
}

// entry_before as an object, which std::sort inlines (a function pointer
// it calls for every comparison).
template <int N>
void sort_entries(std::vector<SortEntry<N>>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const SortEntry<N>& a, const SortEntry<N>& b) { return entry_before<N>(a, b); });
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

// Writes the sorted `buffer` as the next run and empties it.
template <int N>
void write_sorted_run(KeySort& sort, std::vector<SortEntry<N>>& buffer) {
  if (!sort.spill.valid()) {
    sort.spill = platform::FileDescriptor(open_temporary());
    if (!sort.spill.valid()) fail(sort);
  }
  int64_t written = sort.run_ends.empty() ? 0 : sort.run_ends.back();
  off_t offset = static_cast<off_t>(written) * static_cast<off_t>(sizeof(SortEntry<N>));
  if (!platform::file_pwrite_all(sort.spill.fd, buffer.data(), buffer.size() * sizeof buffer[0],
                                 offset)) {
    fail(sort);
  }
  sort.run_ends.push_back(written + static_cast<int64_t>(buffer.size()));
  buffer.clear();
}

// Waits for the run being sorted in `buffer`, if any, and writes it.
template <int N>
void write_sorting_run(KeySort& sort, std::vector<SortEntry<N>>& buffer) {
  if (!sort.run_sorting) return;
  if (sort.sorter.joinable()) sort.sorter.join();
  sort.run_sorting = false;
  write_sorted_run(sort, buffer);
}

// Waits for the sorting thread, whatever it sorts.
void settle(KeySort& sort) {
  if (sort.sorter.joinable()) sort.sorter.join();
}

// A full buffer, sorted on the thread; the sort's next entry waits for it
// and writes the run.
template <int N>
void sort_run_aside(KeySort& sort, std::vector<SortEntry<N>>& buffer) {
  sort.run_sorting = true;
  // Signals keep reaching the caller's thread (platform/quiet_thread.h).
  if (!platform::start_quiet_thread(sort.sorter, [&buffer] { sort_entries(buffer); })) {
    sort_entries(buffer);
  }
}

// One run being merged: its next entries in a block of the merge buffer.
template <int N>
struct Cursor {
  int64_t next = 0;  // the next entry of the file to read into the block
  int64_t end = 0;   // the run's end in the file
  SortEntry<N>* block = nullptr;
  size_t in_block = 0;
  size_t at = 0;
};

// Steps the cursor to its next entry, block[at] (a fresh cursor to its
// first); false at the run's end.
template <int N>
bool advance(const KeySort& sort, Cursor<N>& cursor, size_t per_block) {
  if (cursor.in_block != 0 && ++cursor.at < cursor.in_block) return true;
  if (cursor.next == cursor.end) return false;
  cursor.in_block = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(per_block), cursor.end - cursor.next));
  off_t offset = static_cast<off_t>(cursor.next) * static_cast<off_t>(sizeof(SortEntry<N>));
  if (!platform::file_pread_all(sort.spill.fd, cursor.block, cursor.in_block * sizeof(SortEntry<N>),
                                offset)) {
    fail(sort);
  }
  cursor.next += static_cast<int64_t>(cursor.in_block);
  cursor.at = 0;
  return true;
}

template <int N>
void give(const SortEntry<N>& entry,
          const std::function<void(int32_t, const engine::KeyString&)>& take) {
  engine::KeyString key;
  key.length = entry.length;
  std::memcpy(key.text, entry.text, entry.length);
  take(entry.record, key);
}

template <int N>
void merge_runs(KeySort& sort, const std::function<void(int32_t, const engine::KeyString&)>& take) {
  size_t runs = sort.run_ends.size();
  size_t per_block = std::max<size_t>(1, MERGE_BUFFER_BYTES / (runs * sizeof(SortEntry<N>)));
  std::vector<SortEntry<N>> blocks(runs * per_block);
  std::vector<Cursor<N>> cursors(runs);
  std::vector<size_t> heap;  // cursors with entries left, smallest entry on top
  heap.reserve(runs);
  auto after = [&cursors](size_t a, size_t b) {
    return entry_before<N>(cursors[b].block[cursors[b].at], cursors[a].block[cursors[a].at]);
  };
  for (size_t r = 0; r < runs; ++r) {
    Cursor<N>& cursor = cursors[r];
    cursor.next = r == 0 ? 0 : sort.run_ends[r - 1];
    cursor.end = sort.run_ends[r];
    cursor.block = blocks.data() + r * per_block;
    if (advance(sort, cursor, per_block)) heap.push_back(r);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Cursor<N>& cursor = cursors[heap.back()];
    give(cursor.block[cursor.at], take);
    if (advance(sort, cursor, per_block)) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
}

// The buffer for entries of keys up to `key_length` characters.
RunBuffer buffer_for(int key_length) {
  if (key_length <= 8) return std::vector<SortEntry<8>>();
  if (key_length <= 16) return std::vector<SortEntry<16>>();
  if (key_length <= 24) return std::vector<SortEntry<24>>();
  if (key_length <= 32) return std::vector<SortEntry<32>>();
  return std::vector<SortEntry<38>>();
}

}  // namespace

void begin_key_sort(KeySort& sort, std::string name, int key_length, size_t run_entries) {
  settle(sort);
  sort = KeySort{};
  sort.name = std::move(name);
  sort.key_length = key_length;
  sort.run_entries = std::max<size_t>(run_entries, 1);
  sort.buffer = buffer_for(key_length);
}

void add_sort_entry(KeySort& sort, int32_t record, const engine::KeyString& key) {
  std::visit(
      [&](auto& buffer) {
        constexpr int N = sizeof(buffer[0].text);
        write_sorting_run<N>(sort, buffer);
        if (buffer.capacity() == 0) buffer.reserve(sort.run_entries);
        auto& entry = buffer.emplace_back();  // all zeros
        entry.record = record;
        entry.length = std::min<uint8_t>(key.length, static_cast<uint8_t>(sort.key_length));
        std::memcpy(entry.text, key.text, entry.length);
        uint64_t prefix = 0;
        for (int i = 0; i < 8; ++i) prefix = prefix << 8 | (i < entry.length ? entry.text[i] : 0);
        entry.prefix = prefix;
        sort.count += 1;
        if (buffer.size() == sort.run_entries) sort_run_aside<N>(sort, buffer);
      },
      sort.buffer);
}

void end_key_runs(KeySort& sort) {
  std::visit(
      [&](auto& buffer) {
        using Buffer = std::remove_reference_t<decltype(buffer)>;
        constexpr int N = sizeof(buffer[0].text);
        write_sorting_run<N>(sort, buffer);
        if (!sort.spill.valid()) return;
        if (!buffer.empty()) {
          sort_entries(buffer);
          write_sorted_run(sort, buffer);
        }
        Buffer().swap(buffer);
      },
      sort.buffer);
}

void finish_key_sort(KeySort& sort,
                     const std::function<void(int32_t, const engine::KeyString&)>& take) {
  end_key_runs(sort);
  std::visit(
      [&](auto& buffer) {
        constexpr int N = sizeof(buffer[0].text);
        if (sort.spill.valid()) {
          merge_runs<N>(sort, take);
        } else {
          sort_entries(buffer);
          for (const auto& entry : buffer) give(entry, take);
        }
      },
      sort.buffer);
  settle(sort);
  sort = KeySort{};  // buffers freed, the temporary file closed (and so gone)
}

}  // namespace utilities
