// The database: the data file CORDEXA.DAT and its seven index files, as one
// object a program opens through one open-and-recover path and owns, with
// the change counter, the "in use" mark and the record journal's state (in
// its data file's handle), and the three changes every edit of the database
// is made of. Every program that reads or changes the contacts goes through
// it: the main program (its one open database, main_database.h, Refresh
// data included), export and import. The packer alone works on the data
// file directly, as the pack must (utilities/pack_data_file.h: no engine
// handle open while it runs); it keeps the mark as it found it, so that
// the open after it recovers what an unclean end left.
//
//   INDEX             FILE          RECORD OR KEY LENGTH   DUPLICATES
//   (data file)       CORDEXA.DAT   569                    -
//   name              CORDEXA.IX1   38                     yes
//   activity          CORDEXA.IX2   30                     yes
//   last date         CORDEXA.IX3   8                      yes
//   next date         CORDEXA.IX4   8                      yes
//   key 1             CORDEXA.IX5   8                      yes
//   key 2             CORDEXA.IX6   8                      yes
//   zip code          CORDEXA.IX7   10                     yes
// What each key holds: contact_record.h.
//
// The open (Database::open), in this order:
//   1. A pack that a kill or a power loss cut is finished (its journal in
//      record 0, utilities/pack_data_file.h).
//   2. The data file looked at: missing (created; for reading: "no
//      database"), unreadable, or a header whose record size is not 569
//      over whole 569-byte records (damaged: the message says to run
//      `cordexa pack`, which recovers the records). The "in use" mark
//      found there means the last program did not end cleanly.
//   3. The index files checked: one too short, not whole pages of its key
//      length, with a header that does not fit, a root or free head outside
//      the file, or one the program may not read, is removed (the program's
//      warning shown) and rebuilt; so is one missing over a data file that
//      holds records (the packer leaves them so).
//   4. The data file opened (the engine finishes a cut record write) and
//      marked "in use", the seven indexes opened or created.
//   5. After an unclean end: records of zeros freed (an add a power loss
//      cut), and the data file's free chain and free count rebuilt from
//      the records (every record whose status_word is not 0, linked from
//      the lowest number up); then, after an unclean end or when step 3
//      asks for it, IX1..IX7 rebuilt from the data file and written
//      (committed at the clean close, the mark on disk until then).
// Opened for reading (export), steps 1, 4 and 5 are made only when
// something needs them (a journal in record 0, the mark): the open then
// goes on as a change would, and the close is clean. Otherwise nothing is
// written, so a read-only copy of a database can be read; one that needs
// recovery and cannot be written is read with records of zeros left out
// when it holds the mark, and refused when a journal must be finished.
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
//   2. Every eleventh change (the counter passing 10) writes the data
//      file's header and the seven indexes' dirty pages and headers, IX1
//      to IX7 (write_back); otherwise they are written only when the files
//      are closed. Index files are committed only at a clean close and by
//      flush (when Refresh data ends, before Backup copies them).
//   3. From the open for changes to a clean close, CORDEXA.DAT holds the
//      "in use" mark (data_file.h), written and committed before the first
//      write to any file (an evicted index page included). A clean close
//      commits IX1..IX7 first and then clears it; a
//      close from the engine's fatal path, or while index_rebuild_needed is
//      set, keeps it, so that the next open recovers.
//   4. A change the user confirmed is on disk (commit_confirmed_change):
//      its data record, and the record journal in record 0 where one was
//      used. Headers and index pages need no commit before the clean
//      close; the recovery of step 5 makes them whole after a crash.
//   5. Errors: a refused open is returned (OpenResult); every other file
//      error is the engine's fatal error, handed to the policy the program
//      installed (engine_errors.h). The object draws nothing.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "engine/data_file.h"
#include "engine/index_file.h"

namespace contacts {

constexpr std::string_view DATA_FILE_NAME = "CORDEXA.DAT";
constexpr std::array<std::string_view, 7> INDEX_FILE_NAMES = {
    "CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3", "CORDEXA.IX4",
    "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7"};
constexpr std::array<uint8_t, 7> INDEX_KEY_LENGTHS = {38, 30, 8, 8, 8, 8, 10};

// The seven index orders, numbered as the order lists offer them: 1 name,
// 2 activity, 3 zip code, 4 last date, 5 next date, 6 key 1, 7 key 2 (not
// index-file order: CORDEXA.IX7, the zip code, comes third). The reports
// number their orders so; the record display puts "As Input" before them.
constexpr int INDEX_ORDER_COUNT = 7;

// Records whose keys are sorted in memory at a time by a rebuild.
constexpr size_t SORT_RUN_RECORDS = 8192;

enum class OpenMode {
  change,  // opened for changes: created when missing, marked "in use"
  read,    // opened for reading: recovered only when it needs it (above)
};

// What the open shows of its recovery; each may be nullptr (nothing shown).
struct OpenOptions {
  OpenMode mode = OpenMode::change;
  // Ends the program after a failed file operation outside the engine
  // (record 0 or an index header read, a damaged index removed, a cut
  // pack's moves made again): what failed and the file. Must not return.
  // nullptr: the engine's fatal error with the operation's DOS code.
  using FileErrorReport = void (*)(std::string_view what, std::string_view file);
  FileErrorReport file_error = nullptr;
  // Damaged index files were removed (step 3), before the rebuild.
  void (*damaged_indexes_removed)() = nullptr;
  // The rebuild of step 5 begins; `unclean_end` when the mark was found.
  void (*rebuild_begins)(bool unclean_end) = nullptr;
  // Each record the rebuild reads.
  void (*record_counter)(int32_t record) = nullptr;
};

// How the open went.
struct OpenResult {
  enum class Status {
    opened,
    missing,         // OpenMode::read: there is no data file
    unreadable,      // the data file cannot be opened or read
    damaged_header,  // record 0 does not fit over whole records: run the packer
    not_created,     // OpenMode::change: missing, and the system refused the create
    left_unfinished  // a journal must be finished and the file cannot be written
  };
  Status status = Status::opened;
  // The refusal in words, for the caller's message (empty when opened), e.g.
  // "Could not read data file: CORDEXA.DAT".
  std::string message;
  bool created = false;            // the data file was created empty
  bool unclean_end = false;        // the mark was found: the last program did not end cleanly
  bool indexes_rebuilt = false;    // IX1..IX7 rebuilt from the data file
  int32_t zero_records_freed = 0;  // records of zeros freed after an unclean end
  bool ok() const { return status == Status::opened; }
};

// "Could not read data file: CORDEXA.DAT".
std::string data_file_unreadable_message();

// What an index file of key length `key_length` and `size` bytes whose
// record 0 begins with `header` (its first 14 bytes) must look like for
// the engine to open it; the open removes and rebuilds one that does not.
bool sound_index(off_t size, const uint8_t* header, int key_length);

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Closes what is open (close()).
  ~Database();

  // The one open-and-recover path (above), in the current directory.
  // A refusal leaves nothing open. REQUIRES: engine_init has run; the
  // directory lock is held (platform/lock.h); `db` is not open.
  static OpenResult open(Database& db, const OpenOptions& options = {});

  // Closes IX1..IX7, then the data file (invariant 3: committed and the
  // mark cleared when the close is clean). Safe on every ending, twice
  // included; the counter goes back to 0.
  void close();
  // True between a successful open and close.
  bool is_open() const { return open_; }
  // Opened for reading and left unchanged (nothing written).
  bool read_only() const { return read_only_; }

  // Stores `record` (its status_word 0) with its seven keys; returns its
  // record number (a free record reused first).
  int32_t add_contact(const ContactRecord& record);
  // Removes the seven entries `old_keys` names for record `n`, then frees
  // the record. Returns how many of the seven were not there (0 while the
  // indexes follow the data file; not an error: nothing else changes).
  int remove_contact(int32_t n, const ContactKeys& old_keys);
  // Stores `record` as record `n`, which holds the contact whose keys
  // `old_keys` names: removes those seven entries, writes the record in
  // place, inserts the seven keys of `record`. Counts two changes, once all
  // of it is done, as the removal and addition it stands for did. Fatal
  // 1006 unless 1 <= n < file_length. Returns the old entries that were
  // not there, as remove_contact does.
  int update_contact(int32_t n, const ContactRecord& record, const ContactKeys& old_keys);

  // Record `n` into `record`; fatal 100 beyond the end.
  void read_contact(int32_t n, ContactRecord& record);
  // Records `first` .. `first + count - 1` into `records` (count x 569
  // bytes) in one transfer, for a walk of the whole file in bounded
  // blocks; fatal 100 when they are not all there.
  void read_records(int32_t first, int32_t count, void* records);
  // True when record `n` (read into `record`) is a contact: in use, and not
  // a record of zeros in a file read without its recovery.
  bool is_contact(const ContactRecord& record) const;
  // Record positions, record 0 included (engine::file_length).
  int32_t file_length() const { return engine::file_length(data_); }

  // One change: at the eleventh, writes the database back (write_back).
  void count_change();
  // Writes the data file's header and IX1..IX7's dirty pages and headers,
  // committing nothing (a failed write is the engine's fatal error); the
  // counter goes back to 0.
  void write_back();
  // Flushes the data file and IX1..IX7 (headers and pages written, the
  // eight files committed side by side), as a clean close and Backup need
  // them; the counter goes back to 0.
  void flush();
  // Commits the data file (fdatasync): every record written so far, the
  // journal in record 0 with them, is on disk when it returns. Called once
  // the user has answered the question that confirms a change. When a
  // flush has committed the data file since that change, or the record
  // journal's steps did, no call is made.
  void commit_confirmed_change();
  // Changes since the last flush; 0 after the open and after each flush.
  uint16_t changes_since_flush() const { return changes_; }

  // Called with the number of each record a rebuild reads.
  using RecordCounter = void (*)(int32_t record);
  // IX1..IX7 created anew and filled from the data file (index_all_records),
  // then written back (committed at the clean close). index_rebuild_needed
  // is set while it runs. REQUIRES: open for changes.
  void rebuild_indexes(RecordCounter counter = nullptr, size_t run_records = SORT_RUN_RECORDS);
  // Every record in use gets its seven keys in IX1..IX7; free records are
  // skipped. The entries are those that inserting each record's keys in
  // record order gives, but each index is built bottom-up from its entries
  // in order (engine/index_build.h), every page written once; the keys are
  // sorted in runs of `run_records` records (utilities/key_sort.h), so
  // memory stays bounded whatever the size of the file. REQUIRES: the
  // indexes are fresh (create_indexes); one that is not gets the entries
  // inserted instead.
  void index_all_records(RecordCounter counter = nullptr, size_t run_records = SORT_RUN_RECORDS);
  // Closes IX1..IX7 (for Refresh data, which creates them anew).
  void close_indexes();
  // Creates IX1..IX7 anew, empty. REQUIRES: they are closed.
  void create_indexes();
  // Closes the data file alone, and opens it again as the open does (for
  // Refresh data, which packs it in between); the reopened file is marked
  // "in use" at once (committed, unless the pack kept the mark on disk).
  void close_data_file();
  void reopen_data_file();

  // The files, for the screens that walk them.
  engine::DataFile& data_file() { return data_; }
  // Index `i` in index-file order (0 = IX1 .. 6 = IX7).
  engine::IndexFile& index(size_t i) { return indexes_[i]; }
  std::array<engine::IndexFile, 7>& indexes() { return indexes_; }
  // The index that index order `order` walks; nullptr for any other number.
  engine::IndexFile* order_index(int order);

 private:
  void insert_entries(int32_t n, const ContactRecord& record);
  int remove_entries(int32_t n, const ContactKeys& old_keys);
  void close_files(bool clean);

  engine::DataFile data_;
  std::array<engine::IndexFile, 7> indexes_;
  uint16_t changes_ = 0;
  bool open_ = false;
  bool read_only_ = false;
  // Opened read-only although the mark was found: records of zeros are no
  // contacts.
  bool zeros_are_free_ = false;
  // The last flush committed the data file after every record written since
  // the change before it: the confirmation of that change has nothing left
  // to commit.
  bool committed_by_flush_ = false;
  // Every file of the database opened: only then can a close be clean.
  bool files_whole_ = false;
};

}  // namespace contacts
