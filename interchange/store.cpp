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
#include "engine/record_journal.h"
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
constexpr size_t RECORD_SIZE = contacts::CONTACT_RECORD_SIZE;
size_t added = 0;
size_t to_add = 0;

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

void report_added() {
  std::fprintf(stderr, "%s: added before the stop: %zu of %s.\n", command, added,
               platform::counted(static_cast<long>(to_add), "contact", "contacts").c_str());
}

// The database open for an export or an import, for the endings to close.
contacts::Database* open_database = nullptr;
// An export's reading: nothing was added, so nothing is counted.
bool importing = false;
// Before each add: the data file's handle and the record, for
// count_contact_in_flight.
const contacts::ContactRecord* in_flight = nullptr;
int32_t slots_before = 0;
int32_t first_free_before = 0;

void (*stop_cleanup)() = nullptr;

[[noreturn]] void stop(const std::string& message, int status = EXIT_STOPPED) {
  if (void (*cleanup)() = std::exchange(stop_cleanup, nullptr)) cleanup();
  ProgressLine::break_active();
  std::fprintf(stderr, "%s: %s\n", command, message.c_str());
  if (importing) report_added();
  std::fflush(stderr);
  platform::end_program(status);
}

// The contact being added when the engine stopped: it counts when its
// record is whole on file, as the next open keeps it then. The record
// add_record took is the one the handle moved past (an append grows the
// file, a reuse takes the free chain's head). A journaled write that the
// failure cut is settled here rather than by the next open: an append is
// undone (the file cut back, which needs no room on a full disk), a write
// in place finished. REQUIRES: the database is closed.
void count_contact_in_flight(int32_t slots_after, int32_t first_free_after) {
  const contacts::ContactRecord* record = in_flight;
  in_flight = nullptr;
  if (record == nullptr) return;
  bool appended = slots_after != slots_before;
  int32_t n = appended                                ? slots_before
              : first_free_after != first_free_before ? first_free_before
                                                      : 0;
  if (n < 1) return;
  std::string name = platform::resolve_file_name(contacts::DATA_FILE_NAME);
  platform::FileDescriptor data(platform::file_open_own(name, O_RDWR));
  std::array<uint8_t, RECORD_SIZE> bytes;
  if (!data.valid() || !platform::file_pread_all(data.fd, bytes.data(), RECORD_SIZE, 0)) return;
  if (engine::holds_record_journal(RECORD_SIZE, bytes.data())) {
    if (appended) {
      std::array<uint8_t, engine::JOURNAL_AREA_SIZE> clear{};
      off_t old_size = static_cast<off_t>(n) * static_cast<off_t>(RECORD_SIZE);
      if (::ftruncate(data.fd, old_size) == 0 && ::fdatasync(data.fd) == 0 &&
          platform::file_pwrite_all(data.fd, clear.data(), clear.size(),
                                    engine::JOURNAL_AREA_OFFSET)) {
        ::fdatasync(data.fd);
      }
      return;
    }
    if (engine::finish_journaled_write(data.fd, RECORD_SIZE, bytes.data()) ==
        engine::JournalResult::failed) {
      return;
    }
  }
  if (platform::file_pread_all(data.fd, bytes.data(), RECORD_SIZE,
                               static_cast<off_t>(n) * static_cast<off_t>(RECORD_SIZE)) &&
      std::memcmp(bytes.data(), record, RECORD_SIZE) == 0) {
    ++added;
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
      const engine::DataFile& file = open_database->data_file();
      int32_t slots_after = file.slot_count;
      int32_t first_free_after = file.first_free;
      // The close's own file operations start without the error.
      engine::engine_error = 0;
      open_database->close();
      count_contact_in_flight(slots_after, first_free_after);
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

void add_imported(size_t total, const NextContact& next,
                  const std::function<void(size_t)>& progress) {
  added = 0;
  to_add = total;
  importing = true;
  contacts::Database db;
  // The open finishes what a kill or a power loss cut, as the main
  // program's start does, and recovers after an unclean end.
  contacts::OpenResult opened = open_database_here(db, contacts::OpenMode::change);
  if (!opened.ok()) stop(opened.message);
  contacts::ContactRecord record;
  while (next(record)) {
    if (stop_flag != 0) {
      db.close();
      stop("stopped by a signal.", stop_status());
    }
    slots_before = db.data_file().slot_count;
    first_free_before = db.data_file().first_free;
    in_flight = &record;
    db.add_contact(record);
    in_flight = nullptr;
    ++added;
    if (progress) progress(added);
  }
  db.close();
  open_database = nullptr;
  importing = false;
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
