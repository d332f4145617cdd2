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
//   1. Header: a record journal and a pack's journal left in record 0 or
//      beside the file are finished first (below); then record 0's
//      FileHeader becomes first_free -1, free_count 0, root_page 0,
//      record_size 569, and the other 555 bytes of record 0 are written
//      back as read (committed with the journal's first section: the mark
//      is on disk throughout, so an open after a power loss rebuilds the
//      free chain whatever header it finds).
//   2. Forward scan from record 1: a free record that is not the last one
//      of the file is filled with the highest record in use behind it
//      (backward search); the moved record's old place gets status_word 99.
//      The scan ends at the end of the file or when no record in use is
//      left behind it.
//   3. Truncation: the file is cut at the first free record from record 1.
// The moves are journaled in CORDEXA.PKJ beside the data file, a file of
// the pack's own, in sections of up to MOVE_BATCH moves each:
//   OFFSET   SIZE  MEANING
//   0        8     "PACKJRNL"
//   8        8     the pack's tag: bytes no other pack has used
//   16       4     the data file's records when the pack began (le32)
//   20       8     FNV-1a 64 of bytes 0 .. 19 (le64)
//   28       ...   the sections, one after another, each:
//     +0     4     n: its moves, 0..MOVE_BATCH (le32)
//     +4     4     end: 0, or in the last section (of no moves, written
//                  once every move is on disk) the record the file is cut at
//     +8     v     the n moves in the packed form (below)
//     +8+v   8     FNV-1a 64 of every byte of the journal in front of it:
//                  a section is sound only behind sound ones
// and record 0 names the journal it goes with, at bytes 14..29 (the rest
// of record 0 and the "in use" mark behind it are never touched):
//   14       8     "PACKFILE"
//   22       8     the journal's tag
// A move is a destination (the free record being filled) and a source (the
// record moved into it). Packed: the first of a section as two le32,
// destination then source; each further one, whose destination is above
// the one before and whose source below, as a varint (7 bits a byte, low
// first, the top bit set on all but the last byte) of (destination -
// previous destination - 1) * 2 + s, where s is 1 unless the source is
// previous source - 1, and when s is 1 a varint of previous source -
// source - 2. Every destination of a pack lies below every source.
// The steps, each commit (fdatasync) returning before the next step:
//   a. Each section: the moves' slots of CORDEXA.UID copied (below), the
//      section appended, then committed side by side with CORDEXA.UID
//      and, at the first, with the data file (record 0: the header reset
//      and the tag) and the directory (the journal's name). Only then are
//      its moves made: each source copied to its destination, in use, and
//      the source's status_word set to 99 (its other bytes stay as they
//      are until the cut). Nothing of the data file is committed between
//      sections: the journal keeps every section, so all of them are made
//      again after a cut.
//   b. Once every move is made: the data file committed, then a section
//      of no moves naming the cut appended and committed, then the cut
//      (data file and CORDEXA.UID) made and committed.
//   c. The journal removed and its directory committed, then record 0's
//      16 bytes put back as the pack found them (so that no journal is
//      left that no tag names).
// Invariants of the journal and the recovery:
//   1. Every destination lies below every source, and a source's bytes
//      behind its status word are not written before the cut: a move made
//      again copies the same bytes, whatever a kill or a power loss left
//      of the copy or the mark, so any journaled move may be made again
//      any number of times.
//   2. No move of a section is made before the section, and the tag in
//      record 0, are on disk: a section that is not sound (cut while it
//      was written), and every byte behind it, names no move that was
//      begun, and is ignored; the sections in front of it are made again.
//   3. The cut is journaled only once every move is on disk, so a journal
//      naming the cut is never made again from sources that a lost cut may
//      have brought back as pages of zeros: only the cut is made again.
//   4. A journal counts only with the tag of record 0: one whose head is
//      not sound, whose tag differs, whose moves do not fit the records
//      the pack began with, or whose data file has neither that length nor
//      the cut's, was not written by a pack of this file that moved
//      anything (a cut before the first commit, a pack whose end lost the
//      journal's removal, another file in the data file's place), and is
//      ignored: removed when record 0 holds a tag, otherwise not even
//      looked for (the next pack's journal replaces it). A tag without its
//      journal is cleared.
//   5. Where a journal is found it is committed again before its moves are
//      made again (a kill may leave it in the cache alone), and removed
//      only once its moves and cut are on disk.
// finish_interrupted_move, run by every pack before its header step and by
// the main program before it opens the database (whose header writes clear
// record 0's bytes 14..560), makes the journaled moves again (their slots
// of CORDEXA.UID first, committed), commits them, makes a journaled cut
// again, then removes the journal and clears the tag (zeros, committed;
// the rest of record 0 is left as it is).
// Journals of earlier packs in record 0 itself are finished the same way
// and their bytes cleared: "PACKMOVD" (at 22 n, at 26 end as above, at 30
// the n moves packed as above, at most MOVE_BATCH_OF_RECORD_0, then the
// FNV-1a 64 of bytes 14 .. 29 + v); "PACKMOVS" (n, end as above; at 30 the
// n pairs, destination and source, le32 each, 8 bytes a pair, at most 65;
// then the check over bytes 14 .. 29 + 8n); the single move "PACKMOVE"
// (destination at 22, source at 26, destination XOR source XOR 4D4F5645h
// at 30, all le32).
// CORDEXA.UID, the contacts' UIDs (contacts/identity_file.h), follows the
// moves: each move's slot is copied from its source to its destination
// before the section naming it is committed, with it, so the slot is on
// disk before its destination is in use (the slot of a free destination
// means nothing until then); the cut cuts it at the same record.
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
// The journals' room in record 0: from behind the header up to the mark.
constexpr int MOVE_JOURNAL_OFFSET = engine::JOURNAL_AREA_OFFSET;
constexpr int MOVE_JOURNAL_SIZE = engine::JOURNAL_AREA_SIZE;
// Moves the "PACKMOVD" journal of earlier packs named at most: as many as
// its room holds, the first in 8 bytes and each further one in one byte.
constexpr int MOVE_BATCH_OF_RECORD_0 = MOVE_JOURNAL_SIZE - 16 - 8 - 8 + 1;
// The move journal beside the data file.
constexpr std::string_view PACK_JOURNAL_NAME = "CORDEXA.PKJ";
// Moves a section of it names at most: each section costs a commit of the
// journal; its moves are held in memory (8 bytes each, and up to 10 in
// the packed form) while it is written.
constexpr int MOVE_BATCH = 32768;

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
// the forms above names for a data file whose record 0 is `record_0`
// (PACK_RECORD_SIZE bytes) and which holds `records` records: one in record
// 0, or the journal file in the current directory that record 0's tag
// names (true, with no moves, when that file is there but names none, or
// cannot be read: it is for finish_interrupted_move); false when there is
// none to finish.
bool read_move_journal(const uint8_t* record_0, int32_t records, std::vector<PackMove>& moves,
                       int32_t& end);

// Completes the moves an interrupted pack journaled (in CORDEXA.PKJ, or in
// record 0 of CORDEXA.DAT by an earlier pack), if any, and removes a journal
// file that counts for nothing; a missing or unopenable data file is left
// to the database's own open.
// Failures end the program as pack_data_file's do.
// REQUIRES: no engine handle has CORDEXA.DAT open.
void finish_interrupted_move();

// The moves each section holds from now on, 1..MOVE_BATCH (MOVE_BATCH
// until set): for tests that cut a pack of a few moves in several sections.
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
