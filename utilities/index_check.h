// The start-up index check: index files that the engine could not open
// are deleted before the database files are opened, the user is warned,
// and the start-up creates them anew and rebuilds all seven from the data
// file. After an unclean end (the data file's "in use" mark, data_file.h)
// the seven indexes are rebuilt as well, with a notice.
//
// Damaged: fewer than 5 whole blocks of 128 bytes (under 640 bytes; the
// smallest index the engine makes, key length 8 and empty, is 855 bytes),
// a size that is not whole pages of the file's key length, at least one,
// a header whose record size is not that page size, or a root page outside
// the file. All seven index files are checked. A file that cannot be
// opened (missing) is passed over; but a missing index over a data file
// that holds records (the packer leaves them so) must be rebuilt too.
//
// The warning is one full screen (not a pop-up) in yellow on the current
// background, shown once; it ends when a key is waiting and leaves that key
// in the keyboard buffer. The rebuild notice is a full screen in the same
// style, with the record counter behind its last line; it waits for no key.
#pragma once

namespace utilities {

constexpr int INDEX_BLOCK_SIZE = 128;
constexpr int INDEX_MINIMUM_BLOCKS = 5;
constexpr int CHECKED_INDEX_FILES = 7;

// Checks, deletes and (with `warn`) warns. True when the indexes must be
// rebuilt: a file was deleted, or one is missing while CORDEXA.DAT holds
// records. A failed size query, read, close or delete ends the program
// with the run-time I/O error report.
bool check_index_files(bool warn = true);

// The warning screen.
void show_index_warning();

// True when CORDEXA.DAT holds the "in use" mark: the last program that had
// it open did not close it cleanly. False when there is no data file.
bool data_file_left_in_use();

// The rebuild at start: after an unclean end, data records that are all
// zeros (an add a power loss cut: the file grew, its page was lost) are
// freed; the notice ("The program did not end normally last time." first
// when `unclean_end`), then IX1..IX7 created anew and filled from the data
// file, and committed. REQUIRES: the database is open.
void rebuild_indexes_at_start(bool unclean_end);

}  // namespace utilities
