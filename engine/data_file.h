// Record files: fixed-length records numbered from 0, with a chain of free
// records threaded through the file itself.
//
// Every engine file is a record file: the contact data file and the index
// files alike (the index layer stores its pages as records). Record n
// occupies bytes n * record_size .. (n + 1) * record_size - 1; there is no
// other framing. Integers are little-endian two's complement.
//
// Record 0 is the header record: the header in its first 14 bytes and,
// behind it, what other steps leave there for a while so that the next
// program finds it after a crash. An overlay that is clear is zeros; in
// index files, whose pages are written by write_record alone, every one is.
//   OFFSET  SIZE     MEANING, WHO WRITES IT, WHEN IT IS CLEAR
//   0       4        first_free: first free record, -1 when there is none
//   4       4        free_count: records on the free chain
//   8       4        root_page: index files: the root page (0 when empty);
//                    data files: 0 when created, otherwise carried unchanged
//   12      2        record_size (unsigned): the record length of the file.
//                    Bytes 0..13 are written by write_header (create, flush,
//                    close) and by the pack's header step; never clear.
//   14      30 + L   the record journal "RECWRITE", or "RECAPPND" of 38 + L
//                    bytes (record_journal.h; L at most 284, so bytes
//                    14..335 at most): written and committed by
//                    write_data_record before a data record that spans a
//                    4096-byte page of the file is written, in place or
//                    past the end; or written with the record added past
//                    the end over a notice, and committed with it. Clear
//                    once the write's last step (or that commit) has run,
//                    once an open (or the pack's header step) has finished
//                    it, and after every header write not made while it is
//                    pending (invariant 6).
//   14      28       the notice "RECNEXT " of the next add past the end
//                    (record_journal.h): written by commit_confirmation
//                    while zeros are reserved, when that add will span a
//                    page, and committed with the change it confirms.
//                    Cleared by header writes and by the journals; an open
//                    that finds it cuts the file back to the size it names.
//   14      16       "PACKFILE" and a tag: the pack's move journal
//                    CORDEXA.PKJ beside the file goes with this file
//                    (pack_data_file.h): written by the pack (Refresh data,
//                    the packer) with the journal, committed with its
//                    first section. Clear at the pack's end (the bytes put
//                    back as the pack found them) and once
//                    finish_interrupted_move has finished the journal.
//                    Journals earlier packs wrote here ("PACKMOVD",
//                    "PACKMOVS", "PACKMOVE", room 14..560) are still
//                    finished the same way.
//   561     8        "IN USE  ", the mark (files of 569-byte records only):
//                    written when open_database opens the file for changes
//                    and committed before its first change of any file
//                    (set_in_use_mark_deferred; at once when the open
//                    created the data file), written and committed at once
//                    by Refresh data and by the packer before it packs; kept by
//                    header writes while the handle holds it (an open of a
//                    file that holds it sets it in the handle). Clear after
//                    a clean close_database (IX1..IX7 and the header
//                    committed first); the packer puts back what it found,
//                    or clears it once it has recovered the file after an
//                    unclean end (contacts/database.h, OpenMode::recover).
// Behind the last record, while the handle holds the mark: zeros reserved
// for the adds to come. An add past the end writes zeros from the end of
// the records to RESERVE_BYTES beyond its record first (once in that many
// bytes of adds), and the adds after it write over them in place: the
// file's size and its blocks are committed with the first of them, and
// each later confirmation commits its record's page alone, not the
// file's size with it. Flush and close cut the zeros off again (flush
// commits the cut, so a clean close does before it clears the mark): a
// file not open, or cleanly closed, ends with its last record. After an
// unclean end (7) they are cut off as records of zeros at the end.
// Every header write (while a journal is pending excepted) writes the rest
// of record 0 as zeros, the mark as the handle holds it: it clears either
// journal.
//
// Records 1 and up: the first 4 bytes are the status_word. 0 = in use; a
// free record holds the next free record there (-1 at the end of the chain).
// Records handed to add_record must begin with four zero bytes.
//
// Invariants:
//   1. The free chain is last-in first-out, headed by first_free and counted
//      by free_count; record 0 is never on it, so a link is never 0.
//   2. Between open and close the header values in the handle are newer than
//      record 0; record 0 is written only by create, flush and close (and
//      its mark's 8 bytes by set_in_use_mark, its journal by
//      write_data_record and by the open that finishes one).
//   3. One record transfer is one pread or pwrite of exactly record_size
//      bytes (write_data_record and the batch reads excepted); records
//      are not cached.
// Recovery: what the next open of the database (contacts/database.h: a
// batch journal finished, the mark looked for, the index check, the files
// opened, the free chain and the indexes rebuilt) finds in record 0 after
// a crash, and what it does:
//   4. The two journals share bytes 14.. and are never on file together:
//      the pack runs with the engine's handle closed and finishes a record
//      journal before it reads its own; the database's open finishes a batch
//      journal before the engine opens the file, and the engine's
//      open finishes a record journal before its first header write
//      clears the bytes.
//   5. Cut inside a journaled record write (the mark on file too, 7): a
//      record journal whose check fails is ignored (it is committed before
//      any part is written); a sound one is finished by the next open, or
//      by the pack's header step: when the larger part on file has the
//      journal's hash the smaller part is written from the journal and
//      committed, otherwise the record is left as it is ("RECWRITE") or
//      the file is cut back to the size it had and committed
//      ("RECAPPND"). Then the journal is cleared. A kill or a power loss
//      thus leaves the record old or new: in place, each part is committed
//      before the next step, so the smaller part is never on disk new
//      while the larger is old; past the end, there is no old record. A
//      sound notice "RECNEXT " (its add cut before its commit ended, or
//      not begun) has the file cut back to the size it names and
//      committed, then cleared: the add is gone whole.
//   6. Ended by a failed journaled write (journal_pending): the ending's
//      header writes go over the 14 header bytes only, so the journal
//      stays for the next open (5); a failure of that write is fatal 101.
//      So do the header writes while an add's journal waits for its
//      commit (journal_awaits_commit), which a close makes first.
//   7. Cut while a program had the file open for changes, after its first
//      change (a power cut before it may lose the mark, but then finds
//      the files as the last close left them): the mark is found. The
//      header may be as at the last flush and the indexes behind the data
//      file or half written, the reserved zeros still behind the records:
//      records of zeros at the end are cut off, the others freed, the
//      free chain and free_count rebuilt from the records
//      (rebuild_free_chain), IX1..IX7 rebuilt from the data file and
//      committed; until then
//      (index_rebuild_needed) a close keeps the mark, so a cut rebuild is
//      done again.
//   8. Cut inside a pack (Refresh data, the packer: the mark is on file
//      throughout, 7): record 0 holds no tag, or the tag of the move
//      journal beside the file, whose sound sections' moves are made again
//      and committed (their sources' bytes are whole until the cut), or,
//      once it names the cut, the cut alone (pack_data_file.h, its
//      invariants). Then the tag is zeroed, record 0 committed and the
//      journal removed. Journals of earlier packs in record 0 itself
//      ("PACKMOVD", "PACKMOVS", "PACKMOVE") are finished the same way.
//
// Every failure other than a refused open or create ends the program through
// the engine's fatal-error path (engine_errors.h) and does not return.
// Deleting a record that is already free is not detected (it would cost a
// read per deletion); deleting record 0 or a record beyond the file is
// rejected with error 1006.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/engine_errors.h"
#include "platform/little_endian.h"

namespace engine {

constexpr uint16_t MIN_RECORD_SIZE = 14;
constexpr uint16_t MAX_RECORD_SIZE = 569;
constexpr int MAX_FILE_NAME = 66;  // names are cut to this many characters
// Record 0 (the layout above).
constexpr int HEADER_SIZE = 14;
constexpr int FIRST_FREE_OFFSET = 0;
constexpr int FREE_COUNT_OFFSET = 4;
constexpr int ROOT_PAGE_OFFSET = 8;
constexpr int RECORD_SIZE_OFFSET = 12;
constexpr int IN_USE_MARK_OFFSET = 561;
constexpr int IN_USE_MARK_SIZE = 8;
// Where either journal goes: behind the header, up to the mark.
constexpr int JOURNAL_AREA_OFFSET = HEADER_SIZE;
constexpr int JOURNAL_AREA_SIZE = IN_USE_MARK_OFFSET - JOURNAL_AREA_OFFSET;
constexpr char IN_USE_MARK[IN_USE_MARK_SIZE + 1] = "IN USE  ";

// An open record file. Owned by the caller (usually a module-level
// variable); the engine keeps no list of open files. Cleared = not open.
struct DataFile {
  int fd = -1;                        // the operating-system handle
  uint16_t transfer_size = 0;         // record length used for positioning
  char name[MAX_FILE_NAME + 1] = {};  // as created or opened, for reports
  // In-memory copy of the header, in the header's order.
  int32_t first_free = 0;
  int32_t free_count = 0;
  int32_t root_page = 0;
  uint16_t record_size = 0;
  int32_t slot_count = 0;  // record positions in the file, record 0 included
  // A journaled record write failed part way: the header writes of the
  // ending leave record 0's journal for the next open to finish.
  bool journal_pending = false;
  // Record 0 holds the "in use" mark: header writes keep it.
  bool in_use_mark = false;
  // Zeros written ahead of the adds at the end (reserve_for_append): the
  // file runs to `reserved_end` bytes, its records end at `records_end`.
  // 0: nothing reserved, the file ends with its records.
  int64_t reserved_end = 0;
  int64_t records_end = 0;
  // Record 0 holds the notice of an add of record `notice_for` past the
  // end (record_journal.h; 0: none), committed once `notice_committed`.
  int32_t notice_for = 0;
  bool notice_committed = false;
  // Record 0 holds the journal of an add written behind a committed notice:
  // the next commit commits both and then clears it; header writes until
  // then go over the 14 header bytes only.
  bool journal_awaits_commit = false;
  // Since the last commit only a record journal's clearing was written
  // (write_data_record): commit_data_file has nothing to commit.
  bool only_clearing_uncommitted = false;
  // What the handle's last write_header put in record 0 (`header_known`),
  // for write_header_if_changed.
  bool header_known = false;
  int32_t known_first_free = 0;
  int32_t known_free_count = 0;
  int32_t known_root_page = 0;
};

// Creates (or truncates) the file and writes its header. engine_ok false,
// engine_error 0, when the system refused; fatal 1000/1001 for a size
// outside 14..569 (the empty file then exists).
void create_data_file(DataFile& file, std::string_view name, uint16_t record_size);

// Opens an existing file. engine_ok false with engine_error the DOS code
// when the system refused; fatal 1000/1001 for a bad size, 100 for a file
// shorter than one record, 1003 when the header gives another record size.
void open_data_file(DataFile& file, std::string_view name, uint16_t record_size);

// Cuts off the reserved zeros, writes the header and closes the file. A
// handle that is not open is left alone; one whose open was refused at its
// header (unreadable, or another record size: errors 100, 1003, 1004) is
// closed without writing.
void close_data_file(DataFile& file);

// Writes the header, cuts off the reserved zeros and commits the file to
// disk (fdatasync: the size with the data; only the times are left to the
// system); it stays open.
void flush_data_file(DataFile& file);

// Cuts the file back to its records when zeros are reserved behind them
// (not committed); flush_data_file and close_data_file do. Fatal with the
// system's code when the cut fails.
void cut_reserved_zeros(DataFile& file);
// The zeros an add past the end reserves ahead of the adds to come.
constexpr int64_t RESERVE_BYTES = 256 * 1024;

// Commits the records written so far (fdatasync), not the header in the
// handle; fatal with the system's code when that fails. After a journaled
// write_data_record and nothing else, the records are committed already
// (the journal's steps are) and no call is made.
void commit_data_file(DataFile& file);
// The commit of a confirmed change: commit_data_file, with, while zeros
// are reserved and the next add past the end will span a page boundary,
// the notice of that add written into record 0 first, so that the add
// needs one commit instead of two (record_journal.h).
void commit_confirmation(DataFile& file);
// Commits `count` files as commit_data_file does, side by side
// (platform::file_fdatasync_each); fatal with the system's code, naming the
// first that failed. REQUIRES: count <= platform::MAX_SYNC_BATCH.
void commit_data_files(DataFile* const* files, int count);

// Stores a record, reusing the most recently freed one first; returns its
// number. A stale header (left by a program that was killed between
// flushes) may name a chain that has changed since: when the head's
// status_word reads 0 (in use) the chain is dropped and the record goes at
// the end; when the chain's count disagrees with its links the head is
// taken and the rest dropped. Dropped records stay free until the data file
// is packed. A record past the end goes over zeros reserved for it when
// the handle holds the mark (the layout above). REQUIRES: `data` holds
// record_size bytes beginning with 4 zeros.
int32_t add_record(DataFile& file, const void* data);
// The record add_record would store its record in, taken as it takes it
// (the header in the handle moves on), nothing written: for a batch that
// writes its records itself.
int32_t take_record_for_add(DataFile& file);

// Puts record n on the free chain (the record is overwritten: the link,
// then zeros). Fatal 1006 unless 1 <= n < file_length.
void delete_record(DataFile& file, int32_t n);

// As delete_record, the record written as write_data_record does, so that
// a power loss leaves it in use and whole or free, never half of each.
void delete_data_record(DataFile& file, int32_t n);

// Copies record n (record_size bytes) into `destination`; fatal 100 when no
// complete record can be read.
void read_record(DataFile& file, int32_t n, void* destination);

// Reads the records numbered numbers[0..count) (any order, repeats
// allowed) into `destination`: record numbers[i] at destination + i *
// record_size. They are read in file order, each run of records that lie
// at most READ_BATCH_GAP apart (the records between read and dropped) in
// one transfer of at most READ_BATCH_SPAN bytes, a record alone straight
// into its place: a walk of an index reads its records in batches, with
// fewer transfers than one each where they lie close. Fatal 100 as
// read_record, naming the first record of the file that cannot be read.
// REQUIRES: count >= 0.
void read_record_batch(DataFile& file, const int32_t* numbers, int32_t count, void* destination);
constexpr int32_t READ_BATCH_GAP = 4;
constexpr size_t READ_BATCH_SPAN = 64 * 1024;

// The room a batch read keeps from batch to batch: the batch in file order
// and the run being read.
struct BatchRoom {
  std::vector<uint64_t> keys;
  std::vector<int32_t> order;
  std::vector<uint8_t> span;
  // Takes the room of a batch of `count` records at once.
  void reserve(int32_t count);
};

// read_record_batch with the system's pread itself, outside the file
// layer, reporting nothing and changing nothing but `destination` and
// `room`: the one read that may run on a thread of its own, beside the
// program's thread, while the file is open and not written. False when a
// record could not be read whole; read_record_batch then reads the batch
// again and reports the failure as usual.
bool read_record_batch_quietly(const DataFile& file, const int32_t* numbers, int32_t count,
                               void* destination, BatchRoom& room);

// Writes record_size bytes at record n; fatal 101 when they cannot be
// written.
void write_record(DataFile& file, int32_t n, const void* source);
// Writes `count` records from record n on in one transfer (count x
// record_size bytes); fatal 101 as write_record.
void write_records(DataFile& file, int32_t n, int32_t count, const void* source);

// Writes data record n as write_record does, except that a record spanning
// a page boundary of the file goes through the journal of record_journal.h
// (four transfers), so that a kill leaves it old or new, never half of
// each. add_record writes with it; open_data_file finishes a journaled
// write a kill cut.
void write_data_record(DataFile& file, int32_t n, const void* source);

// Sets (`on`) or clears the "in use" mark in record 0 and commits the file
// (fdatasync) before it returns; fatal 101 or the system's code when that
// fails. REQUIRES: record_size 569.
void set_in_use_mark(DataFile& file, bool on);

// Sets the mark as set_in_use_mark does, but leaves its commit for the first
// change: it is made before the next change of any record file (a record
// or header write, a file created, a cut write finished at an open) and
// before this file closes, so that no change can reach the disk ahead of
// the mark, and a start makes no commit for it. A power loss before that
// commit finds the files as they were, with the mark or without it: either
// is sound. Fatal as set_in_use_mark, then or at that commit.
// REQUIRES: record_size 569.
void set_in_use_mark_deferred(DataFile& file);

// True when record 0's bytes (`size` of them) hold the mark.
bool holds_in_use_mark(const uint8_t* record0, size_t size);

// Rebuilds the free chain and free_count from the records, for a file a
// program left without closing it (the header on file as at its last flush
// or older): every record whose status_word is not 0 is free, and, with
// `free_zero_records`, every record of zeros too (an add a power loss cut:
// the file grew, the page written there was lost). They are linked from the
// lowest number up (first_free the lowest); each status_word that changes
// is written alone (4 bytes), the header reaches record 0 at the next flush
// or close. With `free_zero_records`, the records of zeros at the end of
// the file (the zeros reserved for adds, and adds a power loss cut there),
// and a part of a record of zeros behind them, are cut off instead, so
// that the file ends as the adds before them left it. Returns the records of zeros freed
// (those cut off were no records of the file). Fatal 100 or 101 as a read or write of a record is.
int32_t rebuild_free_chain(DataFile& file, bool free_zero_records);

// Record positions in the file, record 0 included: the last data record is
// file_length - 1; a file with no data records has length 1.
int32_t file_length(const DataFile& file);

// True when a record's status_word is 0.
bool record_in_use(const void* record);

// --- For the index layer -----------------------------------------------
// Cuts the name, clears the handle and opens (or, with `create`, creates or
// truncates) the file for records of `record_size` bytes. engine_error :=
// the DOS code of the refusal, 0 on success; nothing else is checked.
void open_record_file(DataFile& file, std::string_view name, uint16_t record_size, bool create);
// A new file's header: first_free -1, free_count and root_page 0, the
// record size; written to record 0; slot_count 1; engine_ok true.
void initialise_header(DataFile& file, uint16_t record_size);
// Record 0 into the handle; slot_count from the file size (a trailing
// partial record does not count). Fatal 100 when record 0 is incomplete.
void read_header(DataFile& file);
// The handle's header into record 0 (the rest of it zeros).
void write_header(DataFile& file);
// write_header, left out when record 0 holds those bytes already: the
// handle's last write_header wrote the same values. For files whose record
// 0 only write_header writes (index files); the data file's is written by
// its journals and its mark as well.
void write_header_if_changed(DataFile& file);
// Takes a page of an index file: the head of the free chain when it looks
// free (a sound link, zeros behind it), else a new number at the end (the
// file grows when it is written). A chain that does not look so is damaged:
// drop_damaged_free_chain.
int32_t allocate_record(DataFile& file);
// Forgets a damaged chain of free index pages (its pages stay unused until
// the indexes are rebuilt) and sets index_rebuild_needed.
void drop_damaged_free_chain(DataFile& file);

// The engine's file layouts are little-endian (platform/little_endian.h).
using platform::load_le16;
using platform::load_le32;
using platform::load_le64;
using platform::store_le16;
using platform::store_le32;
using platform::store_le64;

// FNV-1a 64 of `count` bytes: the check of the journals kept in record 0
// and of the files of our own beside the data. `hash` given, the bytes
// continue a hash begun before.
constexpr uint64_t FNV1A_OFFSET = 0xcbf29ce484222325ULL;
inline uint64_t fnv1a(const uint8_t* bytes, size_t count, uint64_t hash = FNV1A_OFFSET) {
  for (size_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace engine
