// copy_text: a copy of a few to a few hundred bytes, inline. A report
// copies some forty field texts and lines a record, most of them shorter
// than 32 bytes; the library's memcpy is a call each, this is a handful of
// loads and stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace reports {

// Copies `size` bytes from `from` to `to` (which do not overlap). Each
// pair of copies below covers the bytes from both ends, overlapping in the
// middle, so that no byte outside the range is read or written.
inline void copy_text(char* to, const char* from, size_t size) {
  if (size >= 16) {
    char block[16];
    for (size_t at = 0; at + 16 < size; at += 16) {
      std::memcpy(block, from + at, 16);
      std::memcpy(to + at, block, 16);
    }
    std::memcpy(block, from + size - 16, 16);
    std::memcpy(to + size - 16, block, 16);
  } else if (size >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

}  // namespace reports
