#include "interchange/store.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/record_journal.h"
#include "interchange/progress.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/lock.h"
#include "platform/video.h"
#include "program/settings.h"
#include "screen/console.h"
#include "utilities/index_check.h"
#include "utilities/pack_data_file.h"

namespace interchange {

namespace {

volatile std::sig_atomic_t stop_flag = 0;
constexpr size_t RECORD_SIZE = contacts::CONTACT_RECORD_SIZE;
size_t added = 0;
size_t to_add = 0;
bool adding = false;
// Before each add: the data file's handle, for count_contact_in_flight.
bool in_flight = false;
int32_t slots_before = 0;
int32_t first_free_before = 0;

void on_stop_signal(int) {
  stop_flag = 1;
}

std::string trimmed_caption(uint8_t length,
                            const std::array<char, program::CAPTION_SIZE>& caption) {
  std::string text = program::caption_text(length, caption);
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return start == std::string::npos ? "" : cp437_to_utf8(text.substr(start, end - start + 1));
}

void report_added() {
  if (!adding) return;
  std::fprintf(stderr, "interchange: %zu of %zu contacts were added before the stop.\n", added,
               to_add);
}

// The contact being added when the engine stopped: it counts when its
// record is whole on file, as the next start keeps it then. The record
// add_record took is the one the handle moved past (an append grows the
// file, a reuse takes the free chain's head). A journaled write that the
// failure cut is settled here rather than by the next open: an append is
// undone (the file cut back, which needs no room on a full disk), a write
// in place finished.
void count_contact_in_flight() {
  if (!in_flight) return;
  in_flight = false;
  const engine::DataFile& file = contacts::contact_file;
  bool appended = file.slot_count != slots_before;
  int32_t n = appended                               ? slots_before
              : file.first_free != first_free_before ? first_free_before
                                                     : 0;
  if (n < 1) return;
  std::string name = platform::resolve_file_name(contacts::DATA_FILE_NAME);
  platform::FileDescriptor data(platform::file_open_own(name, O_RDWR));
  std::array<uint8_t, RECORD_SIZE> record;
  if (!data.valid() || !platform::file_pread_all(data.fd, record.data(), RECORD_SIZE, 0)) return;
  if (engine::holds_record_journal(RECORD_SIZE, record.data())) {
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
    if (engine::finish_journaled_write(data.fd, RECORD_SIZE, record.data()) ==
        engine::JournalResult::failed) {
      return;
    }
  }
  if (platform::file_pread_all(data.fd, record.data(), RECORD_SIZE,
                               static_cast<off_t>(n) * static_cast<off_t>(RECORD_SIZE)) &&
      std::memcmp(record.data(), &contacts::record_buffer, RECORD_SIZE) == 0) {
    ++added;
  }
}

}  // namespace

// The engine's fatal error: reported, the files closed, then this.
void engine_stopped() {
  contacts::close_database();
  count_contact_in_flight();
  ProgressLine::break_active();
  std::fprintf(stderr,
               "interchange: the record engine stopped on a file error (DOS error %d); see "
               "ENGINE.ERR.\n",
               engine::pending_io_error);
  report_added();
  platform::end_program(EXIT_STOPPED);
}

namespace {

// Every other ending of the program's own code (fatal_stop: the data file
// can be neither opened nor created; the run-time I/O error report of the
// start's checks) leaves its message on screen line 10.
void ending_seam(int code) {
  if (code != EXIT_STOPPED) {
    ProgressLine::break_active();
    std::string line;
    for (int column = 0; column < platform::SCREEN_COLUMNS; ++column) {
      line += static_cast<char>(platform::cell_char(column, 9));
    }
    line.erase(line.find_last_not_of(std::string_view(" \0", 2)) + 1);
    std::fprintf(stderr, "interchange: %s\n", cp437_to_utf8(line).c_str());
    report_added();
    code = EXIT_STOPPED;
  }
  std::fflush(stderr);
  std::exit(code);
}

// The engine's error box waits for a key: it gets Enter.
void give_enter() {
  platform::script_keys({platform::keys::ENTER});
}

// A failed file operation while a cut pack is finished.
[[noreturn]] void pack_failed(std::string_view what, std::string_view file) {
  ProgressLine::break_active();
  std::fprintf(stderr, "interchange: %.*s %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(file.size()), file.data(),
               std::strerror(platform::last_system_error()));
  std::fflush(stderr);
  std::exit(EXIT_STOPPED);
}

}  // namespace

// Finishes a pack that a kill or a power loss cut.
void finish_interrupted_pack() {
  utilities::set_pack_error_report(pack_failed);
  utilities::finish_interrupted_move();
}

void start_engine() {
  screen::init_console();
  platform::use_scripted_keyboard();
  platform::set_script_refill(give_enter);
  platform::set_exit_seam(ending_seam);
  engine::engine_init();
  // open_database sets the hook only once the files are open; an engine
  // error while it opens them (a data file of another record size) ends
  // here too.
  engine::engine_exit_hook = engine_stopped;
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
  adding = true;
  start_engine();
  // As the program's start: a cut pack finished (the engine's open
  // finishes a cut record write), and the indexes rebuilt after an
  // unclean end or over damaged or missing index files.
  finish_interrupted_pack();
  bool unclean_end = utilities::data_file_left_in_use();
  bool rebuild = utilities::check_index_files(false) || unclean_end;
  contacts::open_database(engine_stopped);
  if (rebuild) utilities::rebuild_indexes_at_start(unclean_end);
  while (next(contacts::record_buffer)) {
    if (stop_flag != 0) {
      contacts::close_database();
      ProgressLine::break_active();
      std::fprintf(stderr, "interchange: stopped by a signal.\n");
      report_added();
      std::exit(EXIT_STOPPED);
    }
    slots_before = contacts::contact_file.slot_count;
    first_free_before = contacts::contact_file.first_free;
    in_flight = true;
    contacts::add_contact();
    in_flight = false;
    ++added;
    if (progress) progress(added);
  }
  contacts::close_database();
  adding = false;
  platform::set_exit_seam(nullptr);
}

bool take_directory_lock() {
  switch (platform::lock_data_directory(".")) {
    case platform::LockResult::taken:
      return true;
    case platform::LockResult::in_use:
      fail(platform::DATABASE_IN_USE_MESSAGE);
      return false;
    case platform::LockResult::failed:
      break;
  }
  fail(std::string("the current directory cannot be used as the database: ") +
       std::strerror(errno));
  return false;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "interchange: %s\n", message.c_str());
  return EXIT_REFUSED;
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

}  // namespace interchange
