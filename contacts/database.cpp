#include "contacts/database.h"

#include <string>

#include "contacts/contact_record.h"
#include "platform/files.h"
#include "program/endings.h"

namespace contacts {

engine::DataFile contact_file;
engine::IndexFile name_index;
engine::IndexFile activity_index;
engine::IndexFile last_date_index;
engine::IndexFile next_date_index;
engine::IndexFile key1_index;
engine::IndexFile key2_index;
engine::IndexFile zip_index;

const std::array<engine::IndexFile*, 7> index_files = {
    &name_index, &activity_index, &last_date_index, &next_date_index,
    &key1_index, &key2_index,     &zip_index};

uint16_t changes_since_flush = 0;

namespace {

constexpr size_t MAX_NAME = engine::MAX_FILE_NAME;
constexpr uint16_t CHANGES_PER_FLUSH = 10;  // the eleventh change flushes

bool files_open = false;
// The last flush committed the data file after every record written since
// the change before it: the confirmation of that change has nothing left to
// commit.
bool committed_by_flush = false;
// Every file of the database opened: only then can a close be clean.
bool files_whole = false;

std::string_view cut_name(std::string_view name) {
  return name.substr(0, MAX_NAME);
}

// After a refused open: the file is not there (as against unreadable).
bool file_missing() {
  return engine::engine_error == platform::DOS_FILE_NOT_FOUND ||
         engine::engine_error == platform::DOS_PATH_NOT_FOUND;
}

// The seven keys of record_buffer, for record n.
void insert_entries(int32_t n) {
  EngineKeys keys;
  build_engine_keys(record_buffer, keys);
  for (size_t i = 0; i < index_files.size(); ++i) engine::insert_entry(*index_files[i], n, keys[i]);
}

// The seven entries named by old_keys, for record n.
void remove_old_entries(int32_t n) {
  for (size_t i = 0; i < index_files.size(); ++i) {
    int32_t record = n;
    engine::KeyString key = engine::make_key(old_keys[i]);
    engine::remove_entry(*index_files[i], record, key);
  }
}

}  // namespace

bool open_or_create_data_file(engine::DataFile& file, std::string_view name, uint16_t record_size) {
  name = cut_name(name);
  engine::open_data_file(file, name, record_size);
  // Only a missing file is created: creating truncates, so a data file that
  // exists but could not be opened (a failing disk, no handle left) would
  // lose every contact.
  bool created = !engine::engine_ok && file_missing();
  if (created) engine::create_data_file(file, name, record_size);
  if (!engine::engine_ok) program::fatal_stop("Could not create data file: " + std::string(name));
  return created;
}

void open_or_create_index_file(engine::IndexFile& file, std::string_view name, uint8_t key_length) {
  name = cut_name(name);
  engine::open_index_file(file, name, key_length, true);
  if (engine::engine_ok) return;
  // Only a missing index is created: creating truncates, so an index that
  // exists but could not be opened (an I/O error, no handle left) would be
  // emptied and its contacts vanish from that order until Refresh data.
  // Any other refusal ends the program as a refused create does, through
  // the engine's error box with the system's code.
  if (!file_missing()) engine::check_io(file.data, 0);
  engine::create_index_file(file, name, key_length, true);
}

void open_database(engine::ExitHook shutdown_hook) {
  changes_since_flush = 0;
  committed_by_flush = false;
  bool created = open_or_create_data_file(contact_file, DATA_FILE_NAME, CONTACT_RECORD_SIZE);
  // From here on every ending closes what is open (the engine leaves a
  // handle that is not open alone), so a failure while the indexes open
  // still writes the data file's header.
  files_open = true;
  program::set_database_closer(close_database);
  for (size_t i = 0; i < index_files.size(); ++i) {
    open_or_create_index_file(*index_files[i], INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i]);
  }
  // Left in use by a program that did not end cleanly: the indexes may be
  // behind. Until they are rebuilt, the close keeps the mark.
  if (contact_file.in_use_mark) engine::index_rebuild_needed = true;
  // Committed before the first change of any file: until then the files
  // are as the last program left them, whether the mark reaches the disk
  // or not. A new file's header, not yet on disk, is committed with it at
  // once: a power loss could otherwise leave a file too short to open.
  if (created) {
    engine::set_in_use_mark(contact_file, true);
  } else {
    engine::set_in_use_mark_deferred(contact_file);
  }
  files_whole = true;
  engine::engine_exit_hook = shutdown_hook;
}

void close_index_files() {
  for (engine::IndexFile* index : index_files) engine::close_index_file(*index);
}

void close_database() {
  // Handles that are not open are left alone by the engine, so this runs
  // safely on every ending, again from the engine's exit hook included.
  // After a fatal engine error the files may be half changed (a record
  // without all its entries, an index page not written): the mark stays.
  bool clean = files_whole && !engine::in_fatal_error && !engine::index_rebuild_needed;
  files_whole = false;
  for (engine::IndexFile* index : index_files) {
    // Committed before the mark goes, so that a power loss after a clean
    // close finds whole indexes.
    if (clean && index->data.fd >= 0) engine::flush_index_file(*index);
    engine::close_index_file(*index);
  }
  if (clean && contact_file.fd >= 0) {
    engine::flush_data_file(contact_file);
    engine::set_in_use_mark(contact_file, false);
  }
  engine::close_data_file(contact_file);
  files_open = false;
  committed_by_flush = false;
  program::set_database_closer(nullptr);
  changes_since_flush = 0;
}

bool database_open() {
  return files_open;
}

int32_t add_contact() {
  committed_by_flush = false;
  int32_t n = engine::add_record(contact_file, &record_buffer);
  insert_entries(n);
  count_change();
  return n;
}

void remove_contact(int32_t n) {
  committed_by_flush = false;
  remove_old_entries(n);
  engine::delete_data_record(contact_file, n);
  count_change();
}

void update_contact(int32_t n) {
  if (n < 1 || n >= engine::file_length(contact_file)) {
    engine::engine_error = engine::ERROR_RECORD_OUT_OF_RANGE;
    engine::check_io(contact_file, n);
  }
  committed_by_flush = false;
  remove_old_entries(n);
  // In place: the record is never free, so nothing between here and the
  // new entries can lose the contact (a removal and an addition freed it,
  // and its bytes were the free-chain link until the addition came).
  engine::write_data_record(contact_file, n, &record_buffer);
  insert_entries(n);
  count_change();
  count_change();
}

void commit_confirmed_change() {
  if (contact_file.fd >= 0 && !committed_by_flush) engine::commit_data_file(contact_file);
}

void count_change() {
  changes_since_flush += 1;
  if (changes_since_flush <= CHANGES_PER_FLUSH) return;
  flush_database();
}

void flush_database() {
  // The eight files committed side by side (the journal of the file system
  // merges their commits).
  engine::flush_files(contact_file, index_files.data(), static_cast<int>(index_files.size()));
  changes_since_flush = 0;
  committed_by_flush = true;
}

}  // namespace contacts
