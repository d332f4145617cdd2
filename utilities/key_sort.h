// Index entries (record number, key) sorted in bounded memory, for building
// an index bottom-up: entries gather in a run buffer; a full buffer is
// sorted and written as one run to a temporary file; at the end the runs
// are merged (or, when everything fitted, the buffer is given out sorted).
// Order: the engine's (compare_entries, duplicates allowed).
//
// A run entry in the temporary file, key_length + 5 bytes:
//   OFFSET  SIZE        MEANING
//   0       4           record number, little-endian
//   4       1           key length L
//   5       key_length  key characters; the first L are significant
//
// The temporary file is made in the current directory (the database's,
// where the indexes go, so no other file system fills up): an unnamed file
// (O_TMPFILE), so that nothing is left behind by any ending, a kill or a
// failed build included. Where the file system cannot make one, a new name
// is created with O_EXCL, never following a link, and removed as soon as it
// is open.
//
// Memory: the run buffer (56 bytes an entry) and, while merging, a read
// block per run out of MERGE_BUFFER_BYTES, whatever the number of entries.
// A failure to make, write or read the temporary file is the engine's fatal
// error with the system's code, under the name given at the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/index_file.h"
#include "platform/files.h"

namespace utilities {

constexpr size_t MERGE_BUFFER_BYTES = 1 << 20;

struct SortEntry {
  uint64_t prefix = 0;  // the key's first 8 bytes, big-endian, zeros after its end
  int32_t record = 0;
  engine::KeyString key;
};

struct KeySort {
  std::string name;  // for error reports: the index file's
  int key_length = 0;
  size_t run_entries = 0;
  std::vector<SortEntry> buffer;
  platform::FileDescriptor spill;  // the runs written so far
  std::vector<int64_t> run_ends;   // entries in the file at each run's end
  int64_t count = 0;               // entries added
};

// REQUIRES: 1 <= key_length <= 38, run_entries >= 1.
void begin_key_sort(KeySort& sort, std::string name, int key_length, size_t run_entries);
// The key is cut to the key length.
void add_sort_entry(KeySort& sort, int32_t record, const engine::KeyString& key);
// Hands every entry to `take` in order, then frees the buffers and closes
// the temporary file.
void finish_key_sort(KeySort& sort,
                     const std::function<void(int32_t record, const engine::KeyString& key)>& take);

}  // namespace utilities
