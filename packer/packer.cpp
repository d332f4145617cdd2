#include "packer/packer.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "contacts/database.h"
#include "engine/engine_errors.h"
#include "platform/command_line.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "program/endings.h"
#include "screen/console.h"
#include "utilities/pack_data_file.h"

namespace packer {

namespace {

void write_line(std::string_view text) {
  screen::console_write(text);
  screen::console_line_end();
}

void draw_screen() {
  screen::text_color(15);
  screen::text_background(0);
  screen::clear_window();
  write_line("Packing Routine:");
  write_line("");
  write_line("After packing is completed enter The Ostravel Cordexa system and");
  write_line("run the Utilites/Refresh Data option to complete data refresh.");
  write_line("");
  write_line("");
}

// False for the plain pack, whose reports go to standard error.
bool on_screen = true;

// The run-time error report's line, on the screen or on standard error;
// then the program ends with EXIT_IO_ERROR.
[[noreturn]] void report_and_end(const std::string& line) {
  if (!on_screen) {
    std::fprintf(stderr, "cordexa pack: %s\n", line.c_str());
    platform::end_program(platform::EXIT_IO_ERROR);
  }
  screen::goto_xy(1, END_ROW);
  screen::clear_to_eol();
  program::write_report_line(line);
  platform::present_screen();
  platform::end_program(platform::EXIT_IO_ERROR);
}

// The engine's fatal error while the open recovers the data file, reported
// as the pack's failed file operations are.
[[noreturn]] void engine_error_report(const engine::FatalError& error) {
  std::string_view what = error.number == engine::ERROR_WRITE ? "Could not write the data file"
                                                              : "Could not read the data file";
  std::string_view file = error.file.empty() ? utilities::PACK_FILE_NAME : error.file;
  if (error.io_error != 0 || error.repeated) packer_error_report(what, file);
  // Not a failed file operation (a damaged free chain, a record past the
  // end): the engine's words instead of a DOS code.
  report_and_end(std::string(what) + " " + std::string(file) + " - " +
                 engine::fatal_error_text(error) + ".");
}

}  // namespace

void packer_error_report(std::string_view what, std::string_view file) {
  // Taken first: anything done below is a file operation of its own.
  report_and_end(program::io_error_line(what, file));
}

namespace {

// True when the index file is gone: deleted now, or not there at all.
bool unlink_index(std::string_view name) {
  return platform::file_unlink(platform::resolve_file_name(name)) == 0 ||
         platform::last_file_error() == platform::DOS_FILE_NOT_FOUND;
}

// The records of the data file behind record 0 (free ones included); 0
// when it cannot be read, which the pack then reports.
long data_file_records() {
  platform::FileDescriptor file(
      platform::file_open(platform::resolve_file_name(utilities::PACK_FILE_NAME), O_RDONLY));
  const off_t size = file.valid() ? platform::file_size(file.fd) : -1;
  return size < utilities::PACK_RECORD_SIZE ? 0 : size / utilities::PACK_RECORD_SIZE - 1;
}

// The recovery of the database's open for the data file (the journals
// finished; after an unclean end records of zeros freed, the free chain
// rebuilt), so that the pack keeps exactly the contacts the main program
// would show. A data file that cannot be opened is reported at once; one
// missing, too short or with a damaged header is left to the pack.
contacts::OpenResult recover_data_file() {
  engine::set_fatal_error_policy(engine_error_report);
  engine::engine_init();
  contacts::OpenOptions options;
  options.mode = contacts::OpenMode::recover;
  options.file_error = packer_error_report;
  contacts::Database database;
  contacts::OpenResult result = contacts::Database::open(database, options);
  if (result.status == contacts::OpenResult::Status::unreadable) {
    packer_error_report("Could not open the data file",
                        platform::resolve_file_name(utilities::PACK_FILE_NAME));
  }
  return result;
}

// What the plain count line counts from: the records behind record 0
// once the recovery is done (a cut import undone), and the records of
// zeros it freed (no contacts: adds a power loss cut).
struct Recovered {
  long records = 0;
  long zeros = 0;
};

// The pack and the deletions, shared by both ways of running; `counted`,
// when given, gets what the recovery left.
void pack_and_delete(Recovered* counted = nullptr) {
  utilities::set_pack_error_report(packer_error_report);
  const contacts::OpenResult recovered = recover_data_file();
  if (counted != nullptr) *counted = {data_file_records(), recovered.zero_records_freed};
  // In use from here: a packer cut before its end leaves the mark, and the
  // next start of the main program rebuilds the indexes.
  utilities::MarkBytes found;
  bool marked = utilities::mark_data_file_in_use(found);
  utilities::pack_data_file(COUNTER_COLUMN, COUNTER_ROW);
  delete_index_files();
  // A mark an unclean end left goes once its recovery is done: the data
  // file is whole and packed, and the next start builds the indexes anew.
  if (marked) {
    utilities::unmark_data_file(recovered.free_chain_rebuilt ? utilities::MarkBytes{} : found);
  }
}

}  // namespace

void delete_index_files() {
  // The others go first, so as few index files as possible are left naming
  // the old record numbers; the first that failed is then tried once more,
  // and reported with the error of that last try.
  std::string_view failed;
  for (std::string_view name : INDEX_FILE_NAMES) {
    if (!unlink_index(name) && failed.empty()) failed = name;
  }
  if (failed.empty() || unlink_index(failed)) return;
  // The data file is packed already: the report says so, and the index file
  // it names still holds the old record numbers.
  packer_error_report("Data file packed; could not delete the index file", failed);
}

void run_packer() {
  on_screen = true;
  // The pack reads no keys: Ctrl-Z must stop it all the same.
  platform::keep_suspend_key();
  draw_screen();
  // The texts are up before the packing starts, however long it takes.
  platform::present_screen();
  pack_and_delete();
  screen::goto_xy(1, END_ROW);
  platform::present_screen();
  platform::end_program(platform::termination_requested() ? platform::termination_status()
                                                          : platform::EXIT_OK);
}

void run_plain_packer() {
  on_screen = false;
  Recovered before;
  pack_and_delete(&before);
  const long kept = data_file_records();
  // Contacts only: the records of zeros the pack removed were none, and a
  // cut import's records were never contacts (undone before the count).
  const long deleted = std::max(0L, before.records - kept - before.zeros);
  std::fprintf(stderr,
               "cordexa pack: CORDEXA.DAT packed: %s kept, %s removed; the seven index files "
               "deleted. The next start of cordexa builds them again.\n",
               platform::counted(kept, "contact", "contacts").c_str(),
               platform::counted(deleted, "deleted contact", "deleted contacts").c_str());
  platform::end_program(platform::EXIT_OK);
}

}  // namespace packer
