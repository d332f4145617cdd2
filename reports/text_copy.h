// copy_text: a copy of a few to a few hundred bytes, inline. A report
// copies some forty field texts and lines a record, most of them shorter
// than 32 bytes; the library's memcpy is a call each, this is a handful of
// loads and stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace reports {

// Copies the first and the last sizeof(Word) bytes of `size` (which lie
// over each other when size is less than twice that).
// REQUIRES: sizeof(Word) <= size.
template <class Word>
inline void copy_ends(char* to, const char* from, size_t size) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + size - sizeof tail, &tail, sizeof tail);
}

struct SixteenBytes {
  char bytes[16];
};

// Copies `size` bytes from `from` to `to` (which do not overlap), no byte
// outside the range read or written.
inline void copy_text(char* to, const char* from, size_t size) {
  if (size >= 16) {
    size_t at = 0;
    for (; at + 32 < size; at += 16) copy_ends<SixteenBytes>(to + at, from + at, 16);
    copy_ends<SixteenBytes>(to + at, from + at, size - at);  // the last 16 to 32
  } else if (size >= 8) {
    copy_ends<uint64_t>(to, from, size);
  } else if (size >= 4) {
    copy_ends<uint32_t>(to, from, size);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

}  // namespace reports
