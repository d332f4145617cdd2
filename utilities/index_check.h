// The start-up's screens of the database's recovery (contacts/database.h,
// the open's steps 3 and 5): the warning after damaged index files were
// removed, and the notice of the rebuild with its record counter. The main
// program hands them to the open (start_up_open_options).
//
// The warning is one full screen (not a pop-up) in yellow on the current
// background, shown once; it ends when a key is waiting and leaves that key
// in the keyboard buffer. The rebuild notice is a full screen in the same
// style, with the record counter behind its last line; it waits for no key.
#pragma once

#include <cstdint>

#include "contacts/database.h"

namespace utilities {

// The warning screen ("Possible Index File Corruption").
void show_index_warning();

// The rebuild notice: "The program did not end normally last time." first
// when `unclean_end`, then "Rebuilding the index files ... ".
void show_rebuild_notice(bool unclean_end);
// The notice's record counter.
void show_rebuild_count(int32_t record);

// The main program's open: for changes, the run-time I/O error report for
// a failed file operation, the warning, the notice and its counter.
contacts::OpenOptions start_up_open_options();

}  // namespace utilities
