// Writes of data records that a kill cannot leave half old and half new.
//
// The system writes a file page by page, and a process killed (SIGKILL)
// during a write that spans a page boundary of the file keeps only the part
// in the first page: a 569-byte record that spans a 4096-byte boundary (one
// record in seven) could hold the start of its new contents and the end of
// its old ones. Such a record is written behind a journal in record 0's
// bytes behind the header, which the engine otherwise writes as zeros
// (every header write clears the journal). It has two forms: one for a
// record written in place, one for a record written past the end of the
// file (an add), which also holds the file's size before the write:
//
//   OFFSET  SIZE  MEANING
//   14      8     "RECWRITE" (in place) or "RECAPPND" (past the end)
//   22      4     n: the record being written (le32)
//   26      2     split: bytes of the record before the page boundary (le16)
//   28      8     FNV-1a 64 of the new larger part (le64)
//   36      8     "RECAPPND" only: the file's size before the write (le64),
//                 from record_size to n * record_size
//   P       L     the new smaller part, L = min(split, record_size - split);
//                 P = 36, or 44 for "RECAPPND"
//   P + L   8     FNV-1a 64 of bytes 14 .. P + L - 1 (le64)
//
// The steps in place: the journal (in page 0, so it is written whole or
// not at all), committed; the larger part, committed; the smaller part,
// committed; the journal cleared. Past the end: the journal, committed; the
// whole record in one transfer, committed; the journal cleared. The commits
// (fdatasync) make it hold against a power loss too, which keeps or loses
// each page written since the last commit, and the file's new size or its
// old one: in place, the smaller part is never on disk new while the
// larger is old. When a file is opened and record 0 holds a sound journal,
// the write is finished if its larger part reached the file (the part on
// disk has the journal's hash; the smaller part comes from the journal).
// Otherwise a record written in place is left as it was, and for one
// written past the end the file is cut back to the size the journal
// holds; then the journal is cleared. Either way the record is whole: its
// old contents (none, for an add) or its new ones.
//
// An add past the end in one commit. The confirmation's commit before it
// (data_file.h, commit_confirmation) leaves in record 0, when the next add
// past the end will span a boundary, a notice of that add:
//
//   OFFSET  SIZE  MEANING
//   14      8     "RECNEXT "
//   22      4     n: the record the next add past the end writes (le32)
//   26      8     the size of the file's records before it (le64), n *
//                 record_size
//   34      8     FNV-1a 64 of bytes 14 .. 33 (le64)
//
// With the notice committed, the add writes its "RECAPPND" journal over it
// and the whole record, and its confirmation's commit commits both. A power
// loss at that commit leaves the notice in record 0 (the file is then cut
// back to the size the notice names, which loses only the add that was
// never confirmed, and zeros) or the journal (the record finished or cut
// back, as above); before the notice's own commit, it leaves no record
// past that size. Once committed, the journal is cleared as above.
//
// Records that span no boundary, and record sizes too small to hold a
// journal, are written with one transfer as before.
#pragma once

#include <cstdint>

#include "engine/data_file.h"

namespace engine {

constexpr int TORN_WRITE_PAGE = 4096;
constexpr int RECORD_JOURNAL_OFFSET = JOURNAL_AREA_OFFSET;

// True when record n is written with the journal.
bool write_needs_journal(uint16_t record_size, int32_t n);

enum class JournalSteps {
  committed,   // each step committed before the next, the journal cleared
  one_commit,  // an add past the end behind a committed notice: the journal
               // and the record written, the commit and the clearing left
               // to the caller (the append form only; otherwise committed)
};

// Writes record n of `record_size` bytes with the journal steps above.
// `old_size`: the bytes of the file's records before the write, when zeros
// reserved behind them make the file longer (data_file.h); -1 for the
// file's size. False when a transfer failed (the platform's last file
// error tells why). REQUIRES: write_needs_journal(record_size, n).
bool write_record_journaled(int fd, uint16_t record_size, int32_t n, const uint8_t* source,
                            int64_t old_size = -1, JournalSteps steps = JournalSteps::committed);

// True when an add of record n past records of `records_size` bytes spans a
// boundary and can be written in one commit behind a notice.
bool append_fits_one_commit(uint16_t record_size, int32_t n, int64_t records_size);
// Writes the notice of an add of record n past records of `records_size`
// bytes (not committed). False when the write failed.
bool write_append_notice(int fd, int32_t n, int64_t records_size);
// Writes zeros over any record journal or notice in record 0 (not
// committed). False when the write failed.
bool clear_record_journal(int fd, uint16_t record_size);

enum class JournalResult {
  none,      // record 0 holds no journal
  finished,  // a journaled write was finished or found not begun; journal cleared
  failed     // a transfer failed (the platform's last file error tells why)
};

// True when `record0` (record_size bytes as read from the file) holds a
// sound journal or notice: a journaled write may have been cut, and the
// next open finishes it.
bool holds_record_journal(uint16_t record_size, const uint8_t* record0);

// Finishes the journaled write `record0` (record_size bytes as read from the
// file) names, if any, or cuts the file back to the size a notice names, and
// clears the journal or notice on disk and in `record0`.
JournalResult finish_journaled_write(int fd, uint16_t record_size, uint8_t* record0);

}  // namespace engine
