// The start-up index check: index files too short to be valid are deleted
// before the database files are opened, and the user is warned to run
// Refresh data. The start-up then creates each deleted file anew, empty.
//
// Too short: fewer than 5 whole blocks of 128 bytes (under 640 bytes). The
// smallest index the engine makes (key length 8, empty) is 855 bytes, so
// only a damaged or truncated file fails. All seven index files are
// checked: a short CORDEXA.IX7 left in place (a Refresh data cut while
// creating it) would stop every later start with the engine's error 100.
// A file that cannot be opened (missing) is passed over.
//
// The warning is one full screen (not a pop-up) in yellow on the current
// background, shown once; it ends when a key is waiting and leaves that key
// in the keyboard buffer.
#pragma once

namespace utilities {

constexpr int INDEX_BLOCK_SIZE = 128;
constexpr int INDEX_MINIMUM_BLOCKS = 5;
constexpr int CHECKED_INDEX_FILES = 7;

// Checks, deletes and warns. A failed size query, close or delete ends the
// program with the run-time I/O error report.
void check_index_files();

// The warning screen.
void show_index_warning();

}  // namespace utilities
