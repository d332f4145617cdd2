#include "engine/record_journal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/data_file.h"
#include "platform/files.h"

namespace engine {
namespace {

constexpr char MARK[8] = {'R', 'E', 'C', 'W', 'R', 'I', 'T', 'E'};
constexpr int NUMBER_AT = 8;  // within the journal
constexpr int SPLIT_AT = 12;
constexpr int HASH_AT = 14;
constexpr int PART_AT = 22;
constexpr int HASH_SIZE = 8;

// The two parts of record n: [0, split) before the page boundary, [split,
// record_size) behind it; `larger_first` when the part before is the larger.
struct Parts {
  off_t offset;
  int split;
  int smaller;  // bytes of the smaller part
  bool larger_first;
  int larger_at() const { return larger_first ? 0 : split; }
  int smaller_at() const { return larger_first ? split : 0; }
};

// Record n's bytes before the next page boundary of the file.
int split_of(uint16_t record_size, int32_t n) {
  off_t start = static_cast<off_t>(n) * record_size;
  return static_cast<int>(TORN_WRITE_PAGE - start % TORN_WRITE_PAGE);
}

Parts parts_of(uint16_t record_size, int32_t n, int split) {
  Parts parts{static_cast<off_t>(n) * record_size, split, std::min(split, record_size - split),
              split >= record_size - split};
  return parts;
}

int journal_size(int smaller) {
  return PART_AT + smaller + HASH_SIZE;
}
// The largest journal, of a smaller part of half a record, ends before the
// "in use" mark.
static_assert(RECORD_JOURNAL_OFFSET + PART_AT + MAX_RECORD_SIZE / 2 + HASH_SIZE <=
              IN_USE_MARK_OFFSET);

bool fits(uint16_t record_size, int smaller) {
  return RECORD_JOURNAL_OFFSET + journal_size(smaller) <= record_size;
}

}  // namespace

bool write_needs_journal(uint16_t record_size, int32_t n) {
  if (n < 1) return false;
  int split = split_of(record_size, n);
  return split < record_size && fits(record_size, parts_of(record_size, n, split).smaller);
}

bool write_record_journaled(int fd, uint16_t record_size, int32_t n, const uint8_t* source) {
  Parts parts = parts_of(record_size, n, split_of(record_size, n));
  int larger = record_size - parts.smaller;

  std::array<uint8_t, MAX_RECORD_SIZE> journal{};
  std::memcpy(journal.data(), MARK, sizeof MARK);
  store_le32(journal.data() + NUMBER_AT, n);
  store_le16(journal.data() + SPLIT_AT, static_cast<uint16_t>(parts.split));
  store_le64(journal.data() + HASH_AT, fnv1a(source + parts.larger_at(), larger));
  std::memcpy(journal.data() + PART_AT, source + parts.smaller_at(), parts.smaller);
  const int size = journal_size(parts.smaller);
  store_le64(journal.data() + PART_AT + parts.smaller, fnv1a(journal.data(), size - HASH_SIZE));

  // A power loss may keep or lose each page written since the last commit.
  // Hence a commit after the journal (the parts are mended only by a
  // journal on disk), after the larger part (the recovery takes a new
  // larger part for a begun write and finishes it; the smaller part on its
  // own page must not be new while the larger is old, as the journal holds
  // no old smaller part), and before the clearing (the smaller part is on
  // disk before the journal that could finish it goes).
  if (!platform::file_pwrite_all(fd, journal.data(), size, RECORD_JOURNAL_OFFSET)) return false;
  if (platform::file_fdatasync(fd) != 0) return false;
  if (!platform::file_pwrite_all(fd, source + parts.larger_at(), larger,
                                 parts.offset + parts.larger_at())) {
    return false;
  }
  if (platform::file_fdatasync(fd) != 0) return false;
  if (!platform::file_pwrite_all(fd, source + parts.smaller_at(), parts.smaller,
                                 parts.offset + parts.smaller_at())) {
    return false;
  }
  if (platform::file_fdatasync(fd) != 0) return false;
  std::fill_n(journal.data(), size, uint8_t{0});
  return platform::file_pwrite_all(fd, journal.data(), size, RECORD_JOURNAL_OFFSET);
}

namespace {

// The parts of the write a sound journal in `record0` names; false when
// record 0 holds none.
bool sound_journal(uint16_t record_size, const uint8_t* record0, int32_t& n, Parts& parts) {
  const uint8_t* journal = record0 + RECORD_JOURNAL_OFFSET;
  if (record_size < RECORD_JOURNAL_OFFSET + PART_AT ||
      std::memcmp(journal, MARK, sizeof MARK) != 0) {
    return false;
  }
  n = load_le32(journal + NUMBER_AT);
  int split = load_le16(journal + SPLIT_AT);
  if (n < 1 || split < 1 || split >= record_size) return false;
  parts = parts_of(record_size, n, split);
  if (!fits(record_size, parts.smaller)) return false;
  const int size = journal_size(parts.smaller);
  return fnv1a(journal, size - HASH_SIZE) == load_le64(journal + size - HASH_SIZE);
}

}  // namespace

bool holds_record_journal(uint16_t record_size, const uint8_t* record0) {
  int32_t n;
  Parts parts;
  return sound_journal(record_size, record0, n, parts);
}

JournalResult finish_journaled_write(int fd, uint16_t record_size, uint8_t* record0) {
  uint8_t* journal = record0 + RECORD_JOURNAL_OFFSET;
  int32_t n;
  Parts parts;
  if (!sound_journal(record_size, record0, n, parts)) return JournalResult::none;
  const int size = journal_size(parts.smaller);

  // The larger part is on file as the journal names it: the write got that
  // far, and the smaller part finishes it.
  const int larger = record_size - parts.smaller;
  const off_t larger_offset = parts.offset + parts.larger_at();
  off_t file_bytes = platform::file_size(fd);
  if (file_bytes < 0) return JournalResult::failed;
  if (larger_offset + larger <= file_bytes) {
    std::array<uint8_t, MAX_RECORD_SIZE> on_file;
    if (!platform::file_pread_all(fd, on_file.data(), larger, larger_offset)) {
      return JournalResult::failed;
    }
    if (fnv1a(on_file.data(), larger) == load_le64(journal + HASH_AT) &&
        (!platform::file_pwrite_all(fd, journal + PART_AT, parts.smaller,
                                    parts.offset + parts.smaller_at()) ||
         platform::file_fdatasync(fd) != 0)) {
      return JournalResult::failed;
    }
  }
  std::fill_n(journal, size, uint8_t{0});
  if (!platform::file_pwrite_all(fd, journal, size, RECORD_JOURNAL_OFFSET)) {
    return JournalResult::failed;
  }
  return JournalResult::finished;
}

}  // namespace engine
