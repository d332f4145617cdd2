#include "interchange/store.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "interchange/progress.h"
#include "platform/command_line.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "program/settings.h"

namespace interchange {

namespace {

volatile std::sig_atomic_t stop_flag = 0;  // the signal's number
const char* command = "cordexa";
size_t to_add = 0;
// How far the import's batch went.
enum class BatchState {
  none,           // not made: nothing added (undone where it had begun)
  left_for_open,  // not made, and its undo is left to the next open
  made            // committed: every contact added
};
BatchState batch_state = BatchState::none;

void on_stop_signal(int signal_number) {
  if (stop_flag == 0) stop_flag = signal_number;
}

std::string trimmed_caption(uint8_t length,
                            const std::array<char, program::CAPTION_SIZE>& caption) {
  std::string text = program::caption_text(length, caption);
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return start == std::string::npos ? "" : cp437_to_utf8(text.substr(start, end - start + 1));
}

// An import adds all its contacts or none: what the stop left.
void report_added() {
  switch (batch_state) {
    case BatchState::made:
      std::fprintf(stderr, "%s: %zu of %s added: the import was whole before the stop.\n", command,
                   to_add,
                   platform::counted(static_cast<long>(to_add), "contact", "contacts").c_str());
      break;
    case BatchState::left_for_open:
      std::fprintf(stderr, "%s: %s; the next open of the database undoes what was written.\n",
                   command, nothing_added_text(to_add).c_str());
      break;
    case BatchState::none:
      std::fprintf(stderr, "%s: %s.\n", command, nothing_added_text(to_add).c_str());
      break;
  }
}

// The database open for an export or an import, for the endings to close.
contacts::Database* open_database = nullptr;
// An export's reading: nothing was added, so nothing is counted.
bool importing = false;

void (*stop_cleanup)() = nullptr;

[[noreturn]] void stop(const std::string& message, int status = EXIT_STOPPED) {
  if (void (*cleanup)() = std::exchange(stop_cleanup, nullptr)) cleanup();
  ProgressLine::break_active();
  std::fprintf(stderr, "%s: %s\n", command, message.c_str());
  if (importing) report_added();
  std::fflush(stderr);
  platform::end_program(status);
}

// The batch an error cut is undone now, the files closed: the data file
// as before the import. Where that fails too, the journal stays for the
// next open.
void undo_cut_import() {
  if (!importing || batch_state == BatchState::made) return;
  if (contacts::undo_cut_batch() == engine::BatchUndo::failed) {
    batch_state = BatchState::left_for_open;
  }
}

// The engine's fatal error: the files closed (unless closing them is what
// failed), the contact in flight counted, the error in words, the count.
void engine_stopped(const engine::FatalError& error) {
  // The error that stopped it is told, not one the close then ran into.
  static std::string first;
  if (!error.repeated) {
    first = engine::fatal_error_text(error);
    if (open_database != nullptr) {
      if (importing && open_database->batch_made()) batch_state = BatchState::made;
      // The close's own file operations start without the error.
      engine::engine_error = 0;
      open_database->close();
      undo_cut_import();
    }
  }
  stop("the record engine stopped on a file error: " + first + ".");
}

// A failed file operation of the open outside the engine (a cut pack's
// moves made again, record 0 or an index header read).
[[noreturn]] void open_failed(std::string_view what, std::string_view file) {
  stop(std::string(what) + " " + std::string(file) + ": " +
       std::strerror(platform::last_system_error()));
}

}  // namespace

contacts::OpenResult open_database_here(contacts::Database& db, contacts::OpenMode mode) {
  engine::set_fatal_error_policy(engine_stopped);
  engine::engine_init();
  contacts::OpenOptions options;
  options.mode = mode;
  options.file_error = open_failed;
  open_database = &db;
  contacts::OpenResult opened = contacts::Database::open(db, options);
  if (!opened.ok()) open_database = nullptr;
  return opened;
}

void forget_database() {
  open_database = nullptr;
}

void set_stop_cleanup(void (*cleanup)()) {
  stop_cleanup = cleanup;
}

KeyCaptions read_captions() {
  program::SettingsRecord record;
  if (!program::read_settings_record(&record)) record = program::SettingsRecord{};
  return {trimmed_caption(record.key1_length, record.key1),
          trimmed_caption(record.key2_length, record.key2)};
}

bool add_imported(size_t total, const NextContact& next,
                  const std::function<void(size_t)>& progress) {
  to_add = total;
  batch_state = BatchState::none;
  importing = true;
  contacts::Database db;
  // The open finishes what a kill or a power loss cut, as the main
  // program's start does, and recovers after an unclean end (a cut import
  // undone).
  contacts::OpenResult opened = open_database_here(db, contacts::OpenMode::change);
  if (!opened.ok()) stop(opened.message);
  size_t added = 0;
  bool made = db.add_batch(
      total, [&next](contacts::ContactRecord& record) { return stop_flag == 0 && next(record); },
      [&added, &progress](int32_t, const contacts::ContactRecord&) {
        ++added;
        if (progress) progress(added);
      });
  if (made) batch_state = BatchState::made;
  db.close();
  open_database = nullptr;
  // A signal that came once the batch was made ends nothing: it is whole.
  if (!made && stop_flag != 0) stop("stopped by a signal.", stop_status());
  importing = false;
  return made;
}

std::string nothing_added_text(size_t total) {
  return "0 of " + platform::counted(static_cast<long>(total), "contact", "contacts") +
         " added: an import adds all or nothing";
}

int take_directory_lock() {
  switch (platform::lock_data_directory(".")) {
    case platform::LockResult::taken:
      return EXIT_OK;
    case platform::LockResult::in_use:
      fail(std::string(platform::DATABASE_IN_USE_MESSAGE) +
           " Nothing was changed; try again later.");
      return EXIT_BUSY;
    case platform::LockResult::failed:
      break;
  }
  return fail(std::string("The current directory cannot be used as the database: ") +
              std::strerror(errno));
}

void set_command_name(const char* name) {
  command = name;
}
const char* command_name() {
  return command;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", command, message.c_str());
  return EXIT_NOT_DONE;
}

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool stop_requested() {
  return stop_flag != 0;
}
int stop_status() {
  return platform::signal_exit_status(stop_flag);
}

}  // namespace interchange
