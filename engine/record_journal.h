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

// Writes record n of `record_size` bytes with the journal steps above.
// `old_size`: the bytes of the file's records before the write, when zeros
// reserved behind them make the file longer (data_file.h); -1 for the
// file's size. False when a transfer failed (the platform's last file
// error tells why). REQUIRES: write_needs_journal(record_size, n).
bool write_record_journaled(int fd, uint16_t record_size, int32_t n, const uint8_t* source,
                            int64_t old_size = -1);

enum class JournalResult {
  none,      // record 0 holds no journal
  finished,  // a journaled write was finished or found not begun; journal cleared
  failed     // a transfer failed (the platform's last file error tells why)
};

// True when `record0` (record_size bytes as read from the file) holds a
// sound journal: a journaled write was cut and the next open finishes it.
bool holds_record_journal(uint16_t record_size, const uint8_t* record0);

// Finishes the journaled write `record0` (record_size bytes as read from the
// file) names, if any, and clears the journal on disk and in `record0`.
JournalResult finish_journaled_write(int fd, uint16_t record_size, uint8_t* record0);

}  // namespace engine
