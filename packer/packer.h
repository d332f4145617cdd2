// The stand-alone packer: compacts CORDEXA.DAT in the current directory
// outside the main program and deletes the seven index files, whose record
// numbers the packing makes invalid. It does not rebuild them: the main
// program's next start finds them missing over a data file that holds
// records and rebuilds them (its screen still tells the user to run Refresh
// data, which does no harm). While it works, CORDEXA.DAT holds the "in use"
// mark (data_file.h), cleared once the index files are gone.
//
// The screen (white on black, cleared):
//   ROW  TEXT
//   1    "Packing Routine:" and, from column 20, the record being examined
//   3    "After packing is completed enter The Ostravel Cordexa system and"
//   4    "run the Utilites/Refresh Data option to complete data refresh."
//   15   the cursor at the end; or, after a failed file operation, the
//        run-time error report
//
// A failed file operation while packing (a missing CORDEXA.DAT included)
// ends the program with the report at once; the index files are then left
// as they are. The packer takes no arguments and reads no settings.
#pragma once

#include <array>
#include <string_view>

namespace packer {

// Deleted in this order; a missing file is skipped.
constexpr std::array<std::string_view, 7> INDEX_FILE_NAMES = {
    "CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3", "CORDEXA.IX4",
    "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7"};

// Where the record counter stands: behind "Packing Routine:".
constexpr int COUNTER_COLUMN = 20;
constexpr int COUNTER_ROW = 1;
// The row the program ends on, and where the error report goes.
constexpr int END_ROW = 15;

// The packer's screen, the packing, the deletions; ends the program with
// exit code 0 through platform::end_program.
// REQUIRES: the console is initialised; this process holds the lock on the
// current directory.
[[noreturn]] void run_packer();

// The run-time error report for a failed file operation: the packer's
// screen stays, and from (1, END_ROW) one line
//   "<what> <file> - DOS error <code>: <system error text>."
// as the main program's report words it; then the program ends with the
// DOS code as exit status (1 when it is 0).
[[noreturn]] void packer_error_report(std::string_view what, std::string_view file);

// Deletes the seven index files in order, each looked up without regard to
// case; a missing one is skipped. One that cannot be deleted (any other
// failure) is tried once more after the others; when it still fails, the
// run-time error report names it ("Data file packed; could not delete the
// index file CORDEXA.IX3 - DOS error ...") and the program ends with the
// DOS code: the data file is packed, that index is out of date.
void delete_index_files();

}  // namespace packer
