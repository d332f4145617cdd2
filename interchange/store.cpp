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
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "program/settings.h"

namespace interchange {

namespace {

volatile std::sig_atomic_t stop_flag = 0;
constexpr size_t RECORD_SIZE = contacts::CONTACT_RECORD_SIZE;
size_t added = 0;
size_t to_add = 0;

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
  std::fprintf(stderr, "interchange: %zu of %zu contacts were added before the stop.\n", added,
               to_add);
}

// The database an import has open, for the endings to close.
contacts::Database* open_database = nullptr;
// An export's reading: nothing was added, so nothing is counted.
bool importing = false;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "interchange: %s\n", message.c_str());
  if (importing) report_added();
  std::fflush(stderr);
  platform::end_program(EXIT_STOPPED);
}

// The engine's fatal error: the files closed (unless closing them is what
// failed), the error in words, the count.
void engine_stopped(const engine::FatalError& error) {
  // The error that stopped it is told, not one the close then ran into.
  static std::string first;
  if (!error.repeated) {
    first = engine::fatal_error_text(error);
    if (open_database != nullptr) {
      // The close's own file operations start without the error.
      engine::engine_error = 0;
      open_database->close();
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

// The engine, its policy and the open's report, for a run of ours.
contacts::OpenOptions start_engine(contacts::OpenMode mode) {
  engine::set_fatal_error_policy(engine_stopped);
  engine::engine_init();
  contacts::OpenOptions options;
  options.mode = mode;
  options.file_error = open_failed;
  return options;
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
  // Through the database's open, as the main program reads it: recovered
  // first only when it needs it (a cut change, an unclean end), otherwise
  // read as it is, so that a read-only copy can be exported too.
  contacts::Database db;
  importing = false;
  open_database = &db;
  contacts::OpenResult opened =
      contacts::Database::open(db, start_engine(contacts::OpenMode::read));
  if (!opened.ok()) {
    open_database = nullptr;
    error = opened.message;
    return false;
  }
  out.size = static_cast<size_t>(db.file_length()) * RECORD_SIZE;
  out.bytes = std::make_unique_for_overwrite<uint8_t[]>(out.size);
  db.read_records(0, db.file_length(), out.bytes.get());
  // What is no contact (free; of zeros, read without its recovery) is
  // left out as the main program leaves it out.
  std::vector<bool> is_contact(out.size / RECORD_SIZE);
  for (size_t n = 1; n < is_contact.size(); ++n) {
    is_contact[n] = db.is_contact(stored_record(out, static_cast<int32_t>(n)));
  }
  db.close();
  open_database = nullptr;
  // Name key and record number, sorted: the order of CORDEXA.IX1. The
  // UIDs are made here, in record order, the bytes taken front to back.
  std::vector<NameKey> order;
  order.reserve(out.size / RECORD_SIZE);
  std::vector<std::string> uid_of(with_uids ? out.size / RECORD_SIZE : 0);
  for (size_t n = 1; (n + 1) * RECORD_SIZE <= out.size; ++n) {
    const contacts::ContactRecord& contact = stored_record(out, static_cast<int32_t>(n));
    if (!is_contact[n]) continue;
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
  importing = true;
  contacts::Database db;
  open_database = &db;
  // The open finishes what a kill or a power loss cut, as the main
  // program's start does, and recovers after an unclean end.
  contacts::OpenResult opened =
      contacts::Database::open(db, start_engine(contacts::OpenMode::change));
  if (!opened.ok()) stop(opened.message);
  contacts::ContactRecord record;
  for (const ImportedContact& c : list) {
    if (stop_flag != 0) {
      db.close();
      stop("stopped by a signal.");
    }
    contacts::fields_to_record(c.fields, record);
    db.add_contact(record);
    ++added;
    if (progress) progress(added);
  }
  db.close();
  open_database = nullptr;
  importing = false;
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
