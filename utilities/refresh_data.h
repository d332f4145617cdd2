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

#include "contacts/database.h"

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

// The main program's database's create_indexes and index_all_records
// (contacts/database.h), the second with the record counter above.
void create_index_files();
void index_all_records(size_t run_records = contacts::SORT_RUN_RECORDS);

}  // namespace utilities
