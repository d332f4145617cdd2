#include "engine/record_journal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/data_file.h"
#include "platform/files.h"

namespace engine {
namespace {

// The two forms (record_journal.h): a record written in place, and one
// written past the end of the file, whose journal holds the file's old
// size behind the hash.
constexpr char IN_PLACE_MARK[8] = {'R', 'E', 'C', 'W', 'R', 'I', 'T', 'E'};
constexpr char APPEND_MARK[8] = {'R', 'E', 'C', 'A', 'P', 'P', 'N', 'D'};
constexpr int NUMBER_AT = 8;  // within the journal
constexpr int SPLIT_AT = 12;
constexpr int HASH_AT = 14;
constexpr int OLD_SIZE_AT = 22;  // the append form only
constexpr int HASH_SIZE = 8;
// The notice of the next add (record_journal.h).
constexpr char NOTICE_MARK[8] = {'R', 'E', 'C', 'N', 'E', 'X', 'T', ' '};
constexpr int NOTICE_RECORDS_AT = 12;
constexpr int NOTICE_SIZE = 28;

enum class Form { in_place, append };

constexpr const char* mark_of(Form form) {
  return form == Form::append ? APPEND_MARK : IN_PLACE_MARK;
}

constexpr int part_at(Form form) {
  return form == Form::append ? OLD_SIZE_AT + 8 : OLD_SIZE_AT;
}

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

constexpr int journal_size(Form form, int smaller) {
  return part_at(form) + smaller + HASH_SIZE;
}
// The largest journal, of a smaller part of half a record, ends before the
// "in use" mark.
static_assert(RECORD_JOURNAL_OFFSET + journal_size(Form::append, MAX_RECORD_SIZE / 2) <=
              IN_USE_MARK_OFFSET);

bool fits(Form form, uint16_t record_size, int smaller) {
  return RECORD_JOURNAL_OFFSET + journal_size(form, smaller) <= record_size;
}

// The bytes behind the header that any record journal of the file can take.
size_t largest_journal(uint16_t record_size) {
  return static_cast<size_t>(
      std::min(journal_size(Form::append, record_size / 2), record_size - RECORD_JOURNAL_OFFSET));
}

// A sound notice in `record0`: the record it names and the size of the
// records before it; false when record 0 holds none.
bool sound_notice(uint16_t record_size, const uint8_t* record0, int64_t& records_size) {
  const uint8_t* notice = record0 + RECORD_JOURNAL_OFFSET;
  if (record_size < RECORD_JOURNAL_OFFSET + NOTICE_SIZE ||
      std::memcmp(notice, NOTICE_MARK, 8) != 0 ||
      fnv1a(notice, NOTICE_SIZE - HASH_SIZE) != load_le64(notice + NOTICE_SIZE - HASH_SIZE)) {
    return false;
  }
  int32_t n = load_le32(notice + NUMBER_AT);
  records_size = static_cast<int64_t>(load_le64(notice + NOTICE_RECORDS_AT));
  return n >= 1 && records_size == static_cast<int64_t>(n) * record_size;
}

}  // namespace

bool write_needs_journal(uint16_t record_size, int32_t n) {
  if (n < 1) return false;
  int split = split_of(record_size, n);
  return split < record_size &&
         fits(Form::in_place, record_size, parts_of(record_size, n, split).smaller);
}

bool append_fits_one_commit(uint16_t record_size, int32_t n, int64_t records_size) {
  if (!write_needs_journal(record_size, n)) return false;
  Parts parts = parts_of(record_size, n, split_of(record_size, n));
  return records_size == parts.offset && fits(Form::append, record_size, parts.smaller);
}

bool write_append_notice(int fd, int32_t n, int64_t records_size) {
  uint8_t notice[NOTICE_SIZE];
  std::memcpy(notice, NOTICE_MARK, 8);
  store_le32(notice + NUMBER_AT, n);
  store_le64(notice + NOTICE_RECORDS_AT, static_cast<uint64_t>(records_size));
  store_le64(notice + NOTICE_SIZE - HASH_SIZE, fnv1a(notice, NOTICE_SIZE - HASH_SIZE));
  return platform::file_pwrite_all(fd, notice, NOTICE_SIZE, RECORD_JOURNAL_OFFSET);
}

bool clear_record_journal(int fd, uint16_t record_size) {
  const std::array<uint8_t, MAX_RECORD_SIZE> zeros{};
  return platform::file_pwrite_all(fd, zeros.data(), largest_journal(record_size),
                                   RECORD_JOURNAL_OFFSET);
}

bool write_record_journaled(int fd, uint16_t record_size, int32_t n, const uint8_t* source,
                            int64_t records_size, JournalSteps steps) {
  Parts parts = parts_of(record_size, n, split_of(record_size, n));
  int larger = record_size - parts.smaller;
  off_t old_size = records_size >= 0 ? static_cast<off_t>(records_size) : platform::file_size(fd);
  if (old_size < 0) return false;
  const Form form = old_size <= parts.offset && fits(Form::append, record_size, parts.smaller)
                        ? Form::append
                        : Form::in_place;
  const bool one_commit = steps == JournalSteps::one_commit && form == Form::append;

  std::array<uint8_t, MAX_RECORD_SIZE> journal{};
  std::memcpy(journal.data(), mark_of(form), 8);
  store_le32(journal.data() + NUMBER_AT, n);
  store_le16(journal.data() + SPLIT_AT, static_cast<uint16_t>(parts.split));
  store_le64(journal.data() + HASH_AT, fnv1a(source + parts.larger_at(), larger));
  if (form == Form::append)
    store_le64(journal.data() + OLD_SIZE_AT, static_cast<uint64_t>(old_size));
  std::memcpy(journal.data() + part_at(form), source + parts.smaller_at(), parts.smaller);
  const int size = journal_size(form, parts.smaller);
  store_le64(journal.data() + size - HASH_SIZE, fnv1a(journal.data(), size - HASH_SIZE));

  // A power loss may keep or lose each page written since the last commit.
  // Hence a commit after the journal (the parts are mended only by a
  // journal on disk). Written in place, the larger part is committed next
  // (the recovery takes a new larger part for a begun write and finishes
  // it; the smaller part on its own page must not be new while the larger
  // is old, as the journal holds no old smaller part). Written past the
  // end, the whole record goes in one transfer: the recovery finishes it
  // as well, or cuts the file back to its old size, which loses nothing.
  // Last, a commit before the clearing (the record is on disk before the
  // journal that could finish it goes).
  // In one commit (a notice of this add committed in record 0 before): the
  // journal and the whole record, committed together by the caller. A power
  // loss at that commit leaves the notice, and the file is cut back to the
  // size it names, or this journal, which finishes the record or cuts it.
  if (!platform::file_pwrite_all(fd, journal.data(), size, RECORD_JOURNAL_OFFSET)) return false;
  if (one_commit) return platform::file_pwrite_all(fd, source, record_size, parts.offset);
  if (platform::file_fdatasync(fd) != 0) return false;
  if (form == Form::append) {
    if (!platform::file_pwrite_all(fd, source, record_size, parts.offset)) return false;
  } else {
    if (!platform::file_pwrite_all(fd, source + parts.larger_at(), larger,
                                   parts.offset + parts.larger_at())) {
      return false;
    }
    if (platform::file_fdatasync(fd) != 0) return false;
    if (!platform::file_pwrite_all(fd, source + parts.smaller_at(), parts.smaller,
                                   parts.offset + parts.smaller_at())) {
      return false;
    }
  }
  if (platform::file_fdatasync(fd) != 0) return false;
  std::fill_n(journal.data(), size, uint8_t{0});
  return platform::file_pwrite_all(fd, journal.data(), size, RECORD_JOURNAL_OFFSET);
}

namespace {

// A sound journal in `record0`: its form, the record it names and its
// parts; false when record 0 holds none.
struct Journal {
  Form form;
  int32_t n;
  Parts parts;
  int size;
};

bool sound_journal(uint16_t record_size, const uint8_t* record0, Journal& found) {
  const uint8_t* journal = record0 + RECORD_JOURNAL_OFFSET;
  if (record_size < RECORD_JOURNAL_OFFSET + part_at(Form::in_place)) return false;
  if (std::memcmp(journal, IN_PLACE_MARK, 8) == 0) {
    found.form = Form::in_place;
  } else if (record_size >= RECORD_JOURNAL_OFFSET + part_at(Form::append) &&
             std::memcmp(journal, APPEND_MARK, 8) == 0) {
    found.form = Form::append;
  } else {
    return false;
  }
  found.n = load_le32(journal + NUMBER_AT);
  int split = load_le16(journal + SPLIT_AT);
  if (found.n < 1 || split < 1 || split >= record_size) return false;
  found.parts = parts_of(record_size, found.n, split);
  if (!fits(found.form, record_size, found.parts.smaller)) return false;
  found.size = journal_size(found.form, found.parts.smaller);
  if (fnv1a(journal, found.size - HASH_SIZE) != load_le64(journal + found.size - HASH_SIZE)) {
    return false;
  }
  // The old size of an append lies between the header and the record.
  if (found.form == Form::append) {
    uint64_t old_size = load_le64(journal + OLD_SIZE_AT);
    return old_size >= record_size && old_size <= static_cast<uint64_t>(found.parts.offset);
  }
  return true;
}

// Cuts the file of `file_bytes` bytes back to `size` when it is longer,
// and commits the cut.
bool cut_back(int fd, off_t size, off_t file_bytes) {
  return size >= file_bytes ||
         (platform::file_truncate(fd, size) == 0 && platform::file_fdatasync(fd) == 0);
}

// Zeros over the first `count` bytes behind the header, in `bytes` (record
// 0's, as read) and on disk.
bool clear_found(int fd, uint8_t* bytes, int count) {
  std::fill_n(bytes, count, uint8_t{0});
  return platform::file_pwrite_all(fd, bytes, count, RECORD_JOURNAL_OFFSET);
}

}  // namespace

bool holds_record_journal(uint16_t record_size, const uint8_t* record0) {
  Journal journal;
  int64_t records_size = 0;
  return sound_journal(record_size, record0, journal) ||
         sound_notice(record_size, record0, records_size);
}

JournalResult finish_journaled_write(int fd, uint16_t record_size, uint8_t* record0) {
  uint8_t* bytes = record0 + RECORD_JOURNAL_OFFSET;
  int64_t records_size = 0;
  if (sound_notice(record_size, record0, records_size)) {
    // The add it names was cut before its commit ended (that commit puts
    // its own journal here): whatever lies behind the records goes.
    off_t file_bytes = platform::file_size(fd);
    if (file_bytes < 0 || !cut_back(fd, static_cast<off_t>(records_size), file_bytes) ||
        !clear_found(fd, bytes, NOTICE_SIZE)) {
      return JournalResult::failed;
    }
    return JournalResult::finished;
  }
  Journal journal;
  if (!sound_journal(record_size, record0, journal)) return JournalResult::none;
  const Parts& parts = journal.parts;

  // The larger part is on file as the journal names it: the write got that
  // far, and the smaller part finishes it. Otherwise a record written in
  // place is left as it is (its smaller part is old too), and one written
  // past the end goes, the file cut back to the size it had.
  const int larger = record_size - parts.smaller;
  const off_t larger_offset = parts.offset + parts.larger_at();
  off_t file_bytes = platform::file_size(fd);
  if (file_bytes < 0) return JournalResult::failed;
  bool larger_on_file = false;
  if (larger_offset + larger <= file_bytes) {
    std::array<uint8_t, MAX_RECORD_SIZE> on_file;
    if (!platform::file_pread_all(fd, on_file.data(), larger, larger_offset)) {
      return JournalResult::failed;
    }
    larger_on_file = fnv1a(on_file.data(), larger) == load_le64(bytes + HASH_AT);
  }
  if (larger_on_file) {
    if (!platform::file_pwrite_all(fd, bytes + part_at(journal.form), parts.smaller,
                                   parts.offset + parts.smaller_at()) ||
        platform::file_fdatasync(fd) != 0) {
      return JournalResult::failed;
    }
  } else if (journal.form == Form::append) {
    if (!cut_back(fd, static_cast<off_t>(load_le64(bytes + OLD_SIZE_AT)), file_bytes)) {
      return JournalResult::failed;
    }
  }
  if (!clear_found(fd, bytes, journal.size)) return JournalResult::failed;
  return JournalResult::finished;
}

}  // namespace engine
