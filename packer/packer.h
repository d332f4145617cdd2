// The stand-alone packer: compacts CORDEXA.DAT in the current directory
// outside the main program and deletes the seven index files, whose record
// numbers the packing makes invalid. It does not rebuild them: the main
// program's next start finds them missing over a data file that holds
// records and rebuilds them (its screen still tells the user to run Refresh
// data, which does no harm). First the data file is recovered through the
// database's open (contacts/database.h, OpenMode::recover: the journals
// finished; after an unclean end records of zeros freed and the free chain
// rebuilt), so that the pack keeps the contacts the main program would
// show. While it works, CORDEXA.DAT holds the "in use" mark (data_file.h);
// once the index files are gone the mark is put back as found, or cleared
// when the recovery found it (the next start rebuilds the indexes all the
// same, as they are missing).
//
// The screen (white on black, cleared):
//   ROW  TEXT
//   1    "Packing Routine:" and, from column 20, the record being examined
//   3    "After packing is completed enter The Ostravel Cordexa system and"
//   4    "run the Utilites/Refresh Data option to complete data refresh."
//   15   the cursor at the end; or, after a failed file operation, the
//        run-time error report
//
// A failed file operation while recovering or packing (a missing
// CORDEXA.DAT included) ends the program with the report at once; the index
// files are then left as they are. The packer takes no operands and reads no
// settings.
//
// Without the screen (run_plain_packer: standard input not a terminal, or
// --yes) the pack is the same; what the screen would show goes to standard
// error as plain lines behind "cordexa pack: ": the report of a failed file
// operation, or at the end what was done, for example
//   "cordexa pack: CORDEXA.DAT packed: 1 contact kept, 2 deleted contacts
//    removed; the seven index files deleted. The next start of cordexa
//    builds them again."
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
// EXIT_OK through platform::end_program, or with 128 + n when signal n
// came meanwhile (the pack, once begun, is finished first).
// REQUIRES: the console is initialised; this process holds the lock on the
// current directory.
[[noreturn]] void run_packer();

// The same without the screen, as above; ends with EXIT_OK.
// REQUIRES: as run_packer (the console without a terminal).
[[noreturn]] void run_plain_packer();

// The run-time error report for a failed file operation: the packer's
// screen stays, and from (1, END_ROW) one line
//   "<what> <file> - DOS error <code>: <system error text>."
// as the main program's report words it, broken between words where it is
// wider than the screen (program::write_report_line); without the screen
// the same line on standard error. Then the program ends with
// EXIT_IO_ERROR.
[[noreturn]] void packer_error_report(std::string_view what, std::string_view file);

// Deletes the seven index files in order, each looked up without regard to
// case; a missing one is skipped. One that cannot be deleted (any other
// failure) is tried once more after the others; when it still fails, the
// run-time error report names it ("Data file packed; could not delete the
// index file CORDEXA.IX3 - DOS error ...") and the program ends with the
// DOS code: the data file is packed, that index is out of date.
void delete_index_files();

}  // namespace packer
