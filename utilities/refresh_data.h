// Refresh data (Utilities menu, MenuCode 121): CORDEXA.DAT packed in place
// and all seven index files rebuilt from the records that remain.
//
// Modal: one pop-up from start to end, no key read before the closing
// "Press any key...". Between the pack and the reopening the engine has no
// DataFile for CORDEXA.DAT; between closing the indexes and creating them
// anew no index file is open. Afterwards the data file and the seven new
// indexes stay open for the rest of the run (the new pages in the page
// cache until flushed, evicted or closed).
//
// Pop-up texts (10,10)-(37,16), single frame, the question-box colours:
//   (2,2) "Packing Data File:" with the record counter at (21,2)
//   (2,2) "Creating Indexes" and blinking "...   " at (18,2)
//   (2,2) "Building Index Files" and blinking "..." at (23,2), then ".   "
//         at (22,2)
//   (2,4) "Press any key..."
#pragma once

#include <cstddef>
#include <cstdint>

namespace utilities {

// The command. REQUIRES: the database is open (contacts::open_database).
// From the pack until the new indexes are committed (before "Press any
// key..."), index_rebuild_needed is set, so that an ending in between (a
// full disk, a kill) keeps the "in use" mark and the next start rebuilds.
void refresh_data();

// Called by index_all_records with the number of each record it reads;
// nullptr (the start value): nothing is called.
using RecordCounter = void (*)(int32_t record);
void set_record_counter(RecordCounter counter);

// IX1..IX7 created anew (empty, duplicates allowed) into the database's
// index handles. REQUIRES: the handles are closed.
void create_index_files();
// Records whose keys are sorted in memory at a time: one run of the sort.
constexpr size_t SORT_RUN_RECORDS = 8192;

// Every record in use of contact_file gets its seven keys in IX1..IX7; free
// records are skipped. The entries are those that inserting each record's
// keys in record order gives, but each index is built bottom-up from its
// entries in order (engine/index_build.h), every page written once. The
// data file is read ahead in blocks of READ_AHEAD_RECORDS; the keys are
// sorted in runs of `run_records` records (utilities/key_sort.h), so memory
// stays at 232 bytes a run record for the seven entries (1.9 MB for a full
// run), or the merge's 1 MB once every last run is on file, whatever the
// size of the file. REQUIRES: the index files are
// fresh (create_index_files); an index that is not gets the entries
// inserted instead.
constexpr int32_t READ_AHEAD_RECORDS = 64;
void index_all_records(size_t run_records = SORT_RUN_RECORDS);

}  // namespace utilities
