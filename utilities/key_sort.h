// Index entries (record number, key) sorted in bounded memory, for building
// an index bottom-up: entries gather in a run buffer; a full buffer is
// sorted and written as one run to a temporary file; at the end the runs
// are merged (or, when everything fitted, the buffer is given out sorted).
// Order: the engine's (compare_entries, duplicates allowed).
//
// An entry, in the run buffer and in the temporary file alike (the file is
// this process's own, so the machine's byte order), SortEntry<N> with N
// the smallest of 8, 16, 24, 32 and 38 that holds the key length:
//   OFFSET  SIZE  MEANING
//   0       8     the key's first 8 bytes as a big-endian number, zeros
//                 after its end
//   8       4     record number
//   12      1     key length L
//   13      N     key characters: the first L, then zeros
//   13 + N  pad   to a multiple of 8 (zeros)
// With zeros after every key's end, the texts compared byte by byte and
// then the lengths order the keys as the engine does: where one key is
// the other's beginning followed by zeros only, the shorter comes first.
//
// The temporary file is made in the current directory (the database's,
// where the indexes go, so no other file system fills up): an unnamed file
// (O_TMPFILE), so that nothing is left behind by any ending, a kill or a
// failed build included. Where the file system cannot make one, a new name
// is created with O_EXCL, never following a link, and removed as soon as it
// is open.
//
// A full run buffer is sorted on a thread of its own and written to the
// file by the caller's thread when the sort's next entry comes (or at the
// end): the seven sorts of an index rebuild, whose runs fill at the same
// record, sort side by side. Only the sort runs on the thread, with every
// signal blocked; every file operation is the caller's (the file layer
// and the engine's error path are not shared). A thread that cannot be started leaves the run to be
// sorted by the caller.
//
// Memory: the run buffer (run_entries entries of 24 to 56 bytes) and, while
// merging, a read block per run out of MERGE_BUFFER_BYTES, whatever the
// number of entries. A failure to make, write or read the temporary file
// is the engine's fatal error with the system's code, under the name given
// at the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/index_file.h"
#include "platform/files.h"

namespace utilities {

constexpr size_t MERGE_BUFFER_BYTES = 1 << 20;

template <int N>
struct SortEntry {
  uint64_t prefix;
  int32_t record;
  uint8_t length;
  uint8_t text[N];
};

using RunBuffer =
    std::variant<std::vector<SortEntry<8>>, std::vector<SortEntry<16>>, std::vector<SortEntry<24>>,
                 std::vector<SortEntry<32>>, std::vector<SortEntry<38>>>;

struct KeySort {
  std::string name;  // for error reports: the index file's
  int key_length = 0;
  size_t run_entries = 0;
  RunBuffer buffer;
  platform::FileDescriptor spill;  // the runs written so far
  std::vector<int64_t> run_ends;   // entries in the file at each run's end
  int64_t count = 0;               // entries added
  bool run_sorting = false;        // `buffer` is a full run, sorted on `sorter`
  // Declared last, so that it is joined before the buffer goes.
  std::jthread sorter;
};

// REQUIRES: 1 <= key_length <= 38, run_entries >= 1.
void begin_key_sort(KeySort& sort, std::string name, int key_length, size_t run_entries);
// The key is cut to the key length.
void add_sort_entry(KeySort& sort, int32_t record, const engine::KeyString& key);
// Once the runs are on file, the entries still buffered are written as the
// last run and the buffer freed, so that the merges of several sorts need
// no more memory than one; a sort whose entries all fitted keeps them.
void end_key_runs(KeySort& sort);
// Hands every entry to `take` in order, then frees the buffers and closes
// the temporary file.
void finish_key_sort(KeySort& sort,
                     const std::function<void(int32_t record, const engine::KeyString& key)>& take);

}  // namespace utilities
