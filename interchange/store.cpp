#include "interchange/store.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/record_journal.h"
#include "platform/command_line.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/lock.h"
#include "platform/video.h"
#include "program/settings.h"
#include "screen/console.h"
#include "utilities/pack_data_file.h"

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

// A contact's name key (at most NAME_KEY_LENGTH bytes, as CORDEXA.IX1
// holds it) and record number, ordered as the index orders them, kept
// flat: sorting every contact of a large file is part of each export.
struct NameKey {
  engine::KeyString key;
  int32_t record = 0;
  std::string_view name() const { return engine::key_view(key); }
  bool operator<(const NameKey& other) const {
    int order = name().compare(other.name());
    return order != 0 ? order < 0 : record < other.record;
  }
};

void report_added() {
  std::fprintf(stderr, "%s: added before the stop: %zu of %s.\n", command, added,
               platform::counted(static_cast<long>(to_add), "contact", "contacts").c_str());
}

// The engine's fatal error: reported, the files closed, then this.
void engine_stopped() {
  contacts::close_database();
  std::fprintf(stderr,
               "%s: the record engine stopped on a file error (DOS error %d); see "
               "ENGINE.ERR.\n",
               command, engine::pending_io_error);
  report_added();
  platform::end_program(EXIT_STOPPED);
}

// Every other ending of the program's own code (fatal_stop: the data file
// can be neither opened nor created) leaves its message on screen line 10.
void ending_seam(int code) {
  if (code == platform::EXIT_FATAL_STOP) {
    std::string line;
    for (int column = 0; column < platform::SCREEN_COLUMNS; ++column) {
      line += static_cast<char>(platform::cell_char(column, 9));
    }
    line.erase(line.find_last_not_of(std::string_view(" \0", 2)) + 1);
    std::fprintf(stderr, "%s: %s\n", command, cp437_to_utf8(line).c_str());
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
  std::fprintf(stderr, "%s: %.*s %.*s: %s\n", command, static_cast<int>(what.size()), what.data(),
               static_cast<int>(file.size()), file.data(),
               std::strerror(platform::last_system_error()));
  std::fflush(stderr);
  std::exit(EXIT_STOPPED);
}

// Finishes a pack that a kill or a power loss cut, as the main program's
// start does: its moves half done, a contact could be in use at two places.
void finish_interrupted_pack() {
  utilities::set_pack_error_report(pack_failed);
  utilities::finish_interrupted_move();
}

// True when record 0 holds a sound journal, of a record write or of a
// pack, that a kill or a power loss cut: the engine's open or the pack's
// recovery would finish it. Any other bytes there are ignored, as they do.
bool change_was_cut(const StoredContacts& stored) {
  const uint8_t* record0 = stored.bytes.get();
  std::vector<utilities::PackMove> moves;
  int32_t end = 0;
  return stored.size >= RECORD_SIZE &&
         (engine::holds_record_journal(RECORD_SIZE, record0) ||
          utilities::read_move_journal(record0, static_cast<int32_t>(stored.size / RECORD_SIZE),
                                       moves, end));
}

// The whole data file `name` into `out`; false with `error` set when it
// cannot be read or holds no contacts.
bool read_data_file(const std::string& name, StoredContacts& out, std::string& error) {
  platform::FileDescriptor file(platform::file_open(name, O_RDONLY));
  if (!file.valid()) {
    error = "no database in this directory (" + name + ": " + std::strerror(errno) + ")";
    return false;
  }
  off_t size = platform::file_size(file.fd);
  out.size = size > 0 ? static_cast<size_t>(size) : 0;
  out.bytes = std::make_unique_for_overwrite<uint8_t[]>(out.size);
  if (size < engine::HEADER_SIZE ||
      !platform::file_pread_all(file.fd, out.bytes.get(), out.size, 0)) {
    error = name + " cannot be read: " + std::strerror(errno);
    return false;
  }
  uint16_t record_size = engine::load_le16(out.bytes.get() + engine::RECORD_SIZE_OFFSET);
  if (record_size != RECORD_SIZE) {
    error = name + " is not a contact file (its records are " + std::to_string(record_size) +
            " bytes, not 569)";
    return false;
  }
  return true;
}

// Finishes what a record 0 journal says was cut, in place (the lock is
// ours): a record write is made whole, a pack's moves done.
bool finish_interrupted_changes(const std::string& name, std::string& error) {
  finish_interrupted_pack();
  platform::FileDescriptor file(platform::file_open_own(name, O_RDWR));
  std::array<uint8_t, RECORD_SIZE> record0;
  if (!file.valid() || !platform::file_pread_all(file.fd, record0.data(), RECORD_SIZE, 0) ||
      engine::finish_journaled_write(file.fd, RECORD_SIZE, record0.data()) ==
          engine::JournalResult::failed) {
    error = name + " was left in the middle of a change, which cannot be finished here: " +
            std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

const contacts::ContactRecord& stored_record(const StoredContacts& contacts, int32_t n) {
  // ContactRecord is all bytes (alignment 1): the file's bytes are one.
  static_assert(alignof(contacts::ContactRecord) == 1);
  return *reinterpret_cast<const contacts::ContactRecord*>(contacts.bytes.get() +
                                                           static_cast<size_t>(n) * RECORD_SIZE);
}

contacts::FormFields stored_fields(const StoredContacts& contacts, int32_t n) {
  return contacts::record_to_fields(stored_record(contacts, n));
}

void stored_fields(const StoredContacts& contacts, int32_t n, contacts::FormFields& fields) {
  const contacts::ContactRecord& record = stored_record(contacts, n);
  for (int field = 1; field <= contacts::FIELD_COUNT; ++field) {
    contacts::field_text(fields, field) = contacts::stored_text(record, field);
  }
}

bool read_contacts(StoredContacts& out, std::string& error, bool with_uids) {
  std::string name = platform::resolve_file_name(contacts::DATA_FILE_NAME);
  if (!read_data_file(name, out, error)) return false;
  // Read as it is unless a change was cut: then finished first, and read
  // once more.
  if (change_was_cut(out)) {
    if (!finish_interrupted_changes(name, error) || !read_data_file(name, out, error)) return false;
  }
  // Name key and record number, sorted: the order of CORDEXA.IX1. The
  // UIDs are made here, in record order, the bytes taken front to back.
  std::vector<NameKey> order;
  order.reserve(out.size / RECORD_SIZE);
  std::vector<std::string> uid_of(with_uids ? out.size / RECORD_SIZE : 0);
  for (size_t n = 1; (n + 1) * RECORD_SIZE <= out.size; ++n) {
    const contacts::ContactRecord& contact = stored_record(out, static_cast<int32_t>(n));
    if (!engine::record_in_use(&contact)) continue;
    if (with_uids) uid_of[n] = contact_uid(contact, 0);
    NameKey& key = order.emplace_back();
    key.record = static_cast<int32_t>(n);
    contacts::build_name_key(contact, key.key);
  }
  std::sort(order.begin(), order.end());
  out.in_name_order.reserve(order.size());
  for (const NameKey& key : order) {
    int32_t n = key.record;
    out.in_name_order.push_back({n, with_uids ? std::move(uid_of[n]) : std::string()});
  }
  if (!with_uids) return true;
  // Identical contacts have the same name key, so they stand together;
  // each but the first (in record order) of the same contents gets its rank.
  for (size_t run = 0; run < order.size();) {
    size_t end = run + 1;
    while (end < order.size() && order[end].name() == order[run].name()) ++end;
    for (size_t i = run + 1; i < end; ++i) {
      int rank = 0;
      for (size_t j = run; j < i; ++j) {
        if (out.in_name_order[j].uid == out.in_name_order[i].uid) ++rank;
      }
      if (rank > 0) {
        StoredContacts::Entry& entry = out.in_name_order[i];
        // Compared against the plain UIDs above, which later ranks keep.
        entry.ranked_uid = contact_uid(stored_record(out, entry.record), rank);
      }
    }
    run = end;
  }
  for (StoredContacts::Entry& entry : out.in_name_order) {
    if (!entry.ranked_uid.empty()) entry.uid = std::move(entry.ranked_uid);
  }
  return true;
}

KeyCaptions read_captions() {
  program::SettingsRecord record;
  if (!program::read_settings_record(&record)) record = program::SettingsRecord{};
  return {trimmed_caption(record.key1_length, record.key1),
          trimmed_caption(record.key2_length, record.key2)};
}

void add_imported(const std::vector<ImportedContact>& list,
                  const std::function<void(size_t)>& progress) {
  added = 0;
  to_add = list.size();
  screen::init_console();
  platform::use_scripted_keyboard();
  platform::set_script_refill(give_enter);
  platform::set_exit_seam(ending_seam);
  engine::engine_init();
  // open_database sets the hook only once the files are open; an engine
  // error while it opens them (a data file of another record size) ends
  // here too.
  engine::engine_exit_hook = engine_stopped;
  // The engine's open finishes a cut record write; a cut pack is ours.
  finish_interrupted_pack();
  contacts::open_database(engine_stopped);
  for (const ImportedContact& c : list) {
    if (stop_flag != 0) {
      contacts::close_database();
      std::fprintf(stderr, "%s: stopped by a signal.\n", command);
      report_added();
      std::exit(stop_status());
    }
    contacts::fields_to_record(c.fields, contacts::record_buffer);
    contacts::add_contact();
    ++added;
    if (progress) progress(added);
  }
  contacts::close_database();
  platform::set_exit_seam(nullptr);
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
