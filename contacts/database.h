// The database: the data file CORDEXA.DAT and its seven index files, open
// for the whole run, and the two compound changes every edit of the
// database is made of.
//
//   HANDLE            FILE          RECORD OR KEY LENGTH   DUPLICATES
//   contact_file      CORDEXA.DAT   569                    -
//   name_index        CORDEXA.IX1   38                     yes
//   activity_index    CORDEXA.IX2   30                     yes
//   last_date_index   CORDEXA.IX3   8                      yes
//   next_date_index   CORDEXA.IX4   8                      yes
//   key1_index        CORDEXA.IX5   8                      yes
//   key2_index        CORDEXA.IX6   8                      yes
//   zip_index         CORDEXA.IX7   10                     yes
// What each key holds: contact_record.h.
//
// Invariants:
//   1. The database changes only through add_contact (one record, then
//      seven index entries), remove_contact (seven entries, then the record)
//      and update_contact (the seven old entries, the record rewritten in
//      place, the seven new entries). An edited record is never freed, so
//      a kill or a failed write in the middle of an edit leaves the old or
//      the new contents on file, never neither; the files end up byte for
//      byte as a removal followed by an addition left them (that pushed the
//      record on the free chain and took it straight back).
//   2. Every eleventh change (changes_since_flush passing 10) flushes the
//      data file and the seven indexes, IX1 to IX7; otherwise the headers
//      and cached pages reach the disk only when the files are closed.
//   3. From open_database to a clean close_database, CORDEXA.DAT holds the
//      "in use" mark (data_file.h), written and committed before the first
//      change. A clean close commits IX1..IX7 first and then clears it; a
//      close from the engine's fatal path, or while index_rebuild_needed is
//      set, keeps it, so that the next start rebuilds the indexes.
//   4. A change the user confirmed is on disk (commit_confirmed_change):
//      its data record, and the record journal in record 0 where one was
//      used. Headers and index pages wait for the flush of invariant 2; the
//      mark's rebuild makes them whole after a crash.
//   5. While the files are open, every ending the program controls closes
//      them first: open_database registers close_database with the shell's
//      endings (fatal_stop, the run-time I/O error report, SIGHUP/SIGTERM),
//      and the engine's fatal path closes them through its exit hook.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/data_file.h"
#include "engine/index_file.h"

namespace contacts {

constexpr std::string_view DATA_FILE_NAME = "CORDEXA.DAT";
constexpr std::array<std::string_view, 7> INDEX_FILE_NAMES = {
    "CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3", "CORDEXA.IX4",
    "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7"};
constexpr std::array<uint8_t, 7> INDEX_KEY_LENGTHS = {38, 30, 8, 8, 8, 8, 10};

extern engine::DataFile contact_file;
extern engine::IndexFile name_index;
extern engine::IndexFile activity_index;
extern engine::IndexFile last_date_index;
extern engine::IndexFile next_date_index;
extern engine::IndexFile key1_index;
extern engine::IndexFile key2_index;
extern engine::IndexFile zip_index;

// The seven index handles in index-file order (IX1..IX7).
extern const std::array<engine::IndexFile*, 7> index_files;

// The seven index orders, numbered as the order lists offer them: 1 name,
// 2 activity, 3 zip code, 4 last date, 5 next date, 6 key 1, 7 key 2 (not
// index-file order: zip_index, IX7, comes third). The reports number their
// orders so; the record display puts "As Input" before them.
constexpr int INDEX_ORDER_COUNT = 7;

// The index that index order `order` walks; nullptr for any other number.
inline engine::IndexFile* order_index(int order) {
  constexpr std::array<engine::IndexFile*, INDEX_ORDER_COUNT> indexes = {
      &name_index,      &activity_index, &zip_index, &last_date_index,
      &next_date_index, &key1_index,     &key2_index};
  return order >= 1 && order <= INDEX_ORDER_COUNT ? indexes[order - 1] : nullptr;
}

// Changes since the last flush; 0 at start-up and after each flush.
extern uint16_t changes_since_flush;

// Opens the data file and the seven indexes in the current directory,
// creating each one that cannot be opened, then sets the engine's exit hook
// to `shutdown_hook` and registers close_database with the shell's endings.
// A data file that can be neither opened nor created ends the program
// ("Could not create data file: CORDEXA.DAT"), before any index is touched.
// The data file is marked "in use" once the indexes are open; the mark is
// committed before the first change (set_in_use_mark_deferred), or at once
// when the data file was created here, so that a new database's header is
// on disk before the program goes on.
// REQUIRES: engine_init has run.
void open_database(engine::ExitHook shutdown_hook);

// Opens `name` (cut to 66 characters) or, when it does not exist, creates
// it; ends the program through fatal_stop when the create is refused too.
// An existing file that cannot be opened is never created over (that would
// empty it): the program ends with the same fatal stop. True when it was
// created.
bool open_or_create_data_file(engine::DataFile& file, std::string_view name, uint16_t record_size);
// Opens the index or, when it does not exist, creates it empty (a refused
// create is fatal inside the engine), duplicates allowed. An existing index
// that cannot be opened is never created over: the engine's fatal error with
// the system's code, as for a refused create.
void open_or_create_index_file(engine::IndexFile& file, std::string_view name, uint8_t key_length);

// Closes IX1..IX7, then the data file (invariant 3: committed and the mark
// cleared when the close is clean). Files that are not open are left alone,
// so this is safe on every ending. Changes_since_flush goes back to 0.
void close_database();
// Closes IX1..IX7.
void close_index_files();
// True between open_database and close_database.
bool database_open();

// Stores record_buffer with its seven keys (build_keys of record_buffer);
// returns its record number.
int32_t add_contact();
// Removes the seven entries named by old_keys for record `n`, then frees
// the record.
void remove_contact(int32_t n);

// Stores record_buffer as record `n`, which holds the contact whose keys
// old_keys names: removes those seven entries, writes the record in place,
// inserts the seven keys of record_buffer. Counts two changes, once all of
// it is done, as the removal and addition it stands for did. Fatal 1006
// unless 1 <= n < file_length.
void update_contact(int32_t n);

// One change: at the eleventh, flushes the database.
void count_change();
// Flushes the data file and IX1..IX7 (headers and pages written, each
// file committed: the data file first, then the seven side by side);
// changes_since_flush goes back to 0.
void flush_database();

// Commits the data file (fdatasync): every record written so far, the
// journal in record 0 with them, is on disk when it returns. Called once the
// user has answered the question that confirms a change ("Input Another",
// "Ok to Update", "Ok to Delete"). When that change's eleventh-change flush
// has committed the data file already, there is nothing left to commit and
// no call is made. A failure is the engine's fatal error.
void commit_confirmed_change();

}  // namespace contacts
