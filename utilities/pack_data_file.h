// Packing the data file CORDEXA.DAT in place: every free record removed,
// the records in use moved down into the gaps, the file cut behind the last
// of them. Shared by Refresh data and the stand-alone packer, so it needs
// only the platform's file services and the console.
//
// The file is worked on directly, not through the engine: the engine's
// DataFile for CORDEXA.DAT must be closed while this runs. A record is free
// when its status_word (the first 4 bytes, little-endian) is nonzero,
// whatever the value.
//
// The steps:
//   1. Header: a record journal and a batch journal in record 0 are
//      finished first (their bytes zeroed); then record 0's FileHeader
//      becomes first_free -1, free_count 0, root_page 0, record_size 569,
//      and the other 555 bytes of record 0 are written back as read
//      (committed with the first batch: the mark is on disk throughout,
//      so an open after a power loss rebuilds the free chain whatever
//      header it finds).
//   2. Forward scan from record 1: a free record that is not the last one
//      of the file is filled with the highest record in use behind it
//      (backward search); the moved record's old place gets status_word 99.
//      The scan ends at the end of the file or when no record in use is
//      left behind it.
//   3. Truncation: the file is cut at the first free record from record 1.
// The moves are made in batches of up to MOVE_BATCH, each journaled first
// in record 0's journal area behind the header (data_file.h: every overlay
// of record 0 and what a start does with it). The engine's record journal
// shares the area, but never at the same time (step 1), and the engine's
// header writes clear it, so a batch journal is finished before the engine
// opens the file; the "in use" mark behind it (561..568) is never touched:
//   OFFSET   SIZE  MEANING
//   14       8     "PACKMOVD"
//   22       4     n: the moves of the batch, 0..MOVE_BATCH (le32)
//   26       4     end: 0, or in the journal of no moves written once
//                  every move is made, the record the file is cut at
//   30       v     the n moves, each a destination (the free record being
//                  filled) and a source (the record moved into it): the
//                  first as two le32, destination then source; each
//                  further one, whose destination is above the one before
//                  and whose source below, as a varint (7 bits a byte, low
//                  first, the top bit set on all but the last byte) of
//                  (destination - previous destination - 1) * 2 + s, where
//                  s is 1 unless the source is previous source - 1, and
//                  when s is 1 a varint of previous source - source - 2
//   30 + v   8     FNV-1a 64 of bytes 14 .. 29 + v (le64)
// A batch ends when it has MOVE_BATCH moves or when the next move might
// not fit in front of the check (at most 10 bytes a move): a move takes
// one byte while its gap is within 64 records of the last and its source
// right below the last, so a pack of scattered deletions makes some 450
// moves a batch, and never fewer than 65 in files under 2^27 records.
// A batch is made in two steps, each committed (fdatasync) before the next
// begins: (1) the journal; (2) each source copied to its destination, in
// use, and each source's status_word set to 99 (its other bytes stay as
// they are until the cut). A kill or a power loss, which may keep any
// part of the writes since the last commit, thus finds on the file either
// this batch's journal with its sources' bytes whole, or the last one with
// every move of it done. After the last batch a journal of no
// moves naming the cut is committed, then the cut made and committed;
// then the journal's bytes get back what they held before the pack.
// finish_interrupted_move, run by every pack before its header step and by
// the main program before it opens the database (whose header writes clear
// these bytes), makes the journaled moves again with the same two steps:
// every source's bytes are copied again to its destination, in use, and
// the source marked, whatever the cut left of the copy or the mark; then
// a journaled cut is made again (a cut lost to a power loss
// may bring the old length back with pages of zeros, which read as
// records in use). Then the journal's bytes are cleared (zeros) and
// committed. Journals of the forms of earlier packs are finished the same
// way: "PACKMOVS" (n, end as above; at 30 the n pairs, destination and
// source, le32 each, 8 bytes a pair, at most 65; then the check over bytes
// 14 .. 29 + 8n), and the single move "PACKMOVE" (destination at 22,
// source at 26, destination XOR source XOR 4D4F5645h at 30, all le32).
// CORDEXA.UID, the contacts' UIDs (contacts/identity_file.h), follows the
// moves: in a batch's first step each staged move's slot is copied from
// its source to its destination and the identity file committed after the
// data file, before the second step; the cut cuts it at the same record.
// A failed operation on it ends the program as the data file's do; one
// missing, or not ours to write, is left (the next open matches by content).
// Result: the records in use are records 1..k with no gaps, the file ends
// after record k; records already in place keep their numbers; the highest
// records move first, each into the lowest free number. Indexes must be
// rebuilt afterwards.
//
// A file with no record after record 0 has nothing to pack: only the
// header is reset. Every file operation is checked at once; a failure ends
// the program through the pack's error report (the last file operation's
// DOS code is pending, platform::last_file_error).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/data_file.h"

namespace utilities {

constexpr std::string_view PACK_FILE_NAME = "CORDEXA.DAT";
constexpr int PACK_RECORD_SIZE = 569;
// The status_word that marks the old place of a moved record.
constexpr int32_t MOVED_MARK = 99;
// The journal's room: record 0 from behind the header up to the mark.
constexpr int MOVE_JOURNAL_OFFSET = engine::JOURNAL_AREA_OFFSET;
constexpr int MOVE_JOURNAL_SIZE = engine::JOURNAL_AREA_SIZE;
// Moves a batch journal names at most: as many as its room holds, the
// first in 8 bytes and each further one in one byte, in front of the
// 16 bytes of tag, count and end and the 8 of the check. Each batch costs
// two commits; the larger the batch, the fewer of them.
constexpr int MOVE_BATCH = MOVE_JOURNAL_SIZE - 16 - 8 - 8 + 1;

// Progress of the last pack, for the caller and tests.
extern int32_t scan_position;   // record being examined by the forward scan
extern int32_t last_candidate;  // highest record that may still be in use
extern bool pack_done;          // no record in use is left behind scan_position

// Ends the program after a failed file operation: what failed and the file.
// Must not return.
using PackErrorReport = void (*)(std::string_view what, std::string_view file);
// The report pack_data_file uses; nullptr gives the plain built-in one (a
// line on the console: "Run-time error <code>: <what> <file>", then the
// program ends with EXIT_IO_ERROR).
void set_pack_error_report(PackErrorReport report);

// A move of the pack: the free record filled, the record moved into it.
struct PackMove {
  int32_t destination;
  int32_t source;
};
// The moves and the cut (`end`, 0 for none) that a sound journal of any of
// the forms above names in record 0 (`record_0`, PACK_RECORD_SIZE bytes) of
// a file of `records` records; false when it holds none.
bool read_move_journal(const uint8_t* record_0, int32_t records, std::vector<PackMove>& moves,
                       int32_t& end);

// Completes the move an interrupted pack journaled in CORDEXA.DAT, if any;
// a missing or unopenable data file is left to the database's own open.
// Failures end the program as pack_data_file's do.
// REQUIRES: no engine handle has CORDEXA.DAT open.
void finish_interrupted_move();

// The moves each batch holds from now on, 1..MOVE_BATCH (MOVE_BATCH until
// set): for tests that cut a pack of a few moves in several batches.
void set_move_batch(int moves);

// Writes `value` at (column, row) of the console window; the terminal gets
// it at most every 50 ms while no key is awaited.
void show_record_counter(int column, int row, int32_t value);

// The 8 bytes of record 0 where the "in use" mark (data_file.h) goes.
using MarkBytes = std::array<uint8_t, engine::IN_USE_MARK_SIZE>;
// Sets the mark in CORDEXA.DAT and commits it (fdatasync), for a program
// that works on the file directly; `found` gets the bytes it replaced (the
// pack keeps record 0's other bytes as read, so they are put back as
// found). False, and nothing done, when there is no data file (or one
// shorter than a record). A failure ends the program as pack_data_file's
// failures do.
bool mark_data_file_in_use(MarkBytes& found);
// Puts `found` back in the mark's place and commits it.
void unmark_data_file(const MarkBytes& found);

// Packs CORDEXA.DAT in the current directory, writing the number of each
// record examined at (counter_column, counter_row) of the console window.
// An import that a kill or a power loss cut (its journal CORDEXA.JNL
// beside the file, engine/batch_journal.h) is undone first.
// REQUIRES: no engine handle has CORDEXA.DAT open.
void pack_data_file(int counter_column, int counter_row);

}  // namespace utilities
