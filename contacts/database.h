// The database: the data file CORDEXA.DAT and its seven index files, as one
// object a program opens through one open-and-recover path and owns, with
// the change counter, the "in use" mark and the record journal's state (in
// its data file's handle), and the three changes every edit of the database
// is made of. Every program that reads or changes the contacts goes through
// it: the main program (its one open database, main_database.h, Refresh
// data included), export and import. The packer recovers the data file
// through the same open (OpenMode::recover), then packs it directly, as the
// pack must (utilities/pack_data_file.h: no engine handle open while it
// runs), and deletes the indexes.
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
//   1. A pack that a kill or a power loss cut is finished (its journal
//      CORDEXA.PKJ, named by record 0, or one of an earlier pack in record
//      0 itself: utilities/pack_data_file.h); a batch of adds that one cut
//      is undone (its journal CORDEXA.JNL, engine/batch_journal.h), which
//      puts the data file back byte for byte as before the batch: step 5
//      then rebuilds the indexes alone (the free chain is as it was).
//   2. The data file looked at: missing (created; for reading: "no
//      database"), unreadable, or a header whose record size is not 569
//      over whole 569-byte records (damaged: the message says to run
//      `cordexa pack`, which recovers the records). The "in use" mark
//      found there means the last program did not end cleanly.
//   3. The index files checked: one too short, not whole pages of its key
//      length, with a header that does not fit, a root or free head outside
//      the file, or one the program may not read or write (mode 000 or
//      444), is removed (the program's warning shown) and rebuilt; so is
//      one missing over a data file that holds records (the packer leaves
//      them so). One that cannot be removed refuses the open, naming it
//      and what to do ("Cannot write CORDEXA.IX3: make it writable or
//      delete it").
//   4. The data file opened (the engine finishes a cut record write) and
//      marked "in use", the seven indexes opened or created.
//   5. After an unclean end: records of zeros at the end of the data file
//      cut off (the zeros reserved for adds, engine/data_file.h), the
//      others freed (an add a power loss cut), and the data file's free
//      chain and free count rebuilt from the records (every record whose
//      status_word is not 0, linked from the lowest number up); then, after an unclean end or when step 3
//      asks for it, IX1..IX7 rebuilt from the data file and written
//      (committed at the clean close, the mark on disk until then).
// Opened for reading (export), steps 1, 4 and 5 are made only when
// something needs them (a journal in record 0, the mark): the open then
// goes on as a change would, and the close is clean. Otherwise nothing is
// written, so a read-only copy of a database can be read; one that needs
// recovery and cannot be written is read with records of zeros left out
// when it holds the mark, and refused when a journal must be finished.
// Opened to recover (the packer, which deletes the indexes after its pack):
// steps 1 (a cut import undone here, before the packer counts what the
// pack keeps), 2 and, for the data file alone, 4 and 5 when something needs
// them (a journal in record 0, the mark): the engine finishes a cut record
// write, and after an unclean end records of zeros are freed and the free
// chain and free count rebuilt; then the data file is flushed and closed,
// the mark kept (the packer clears it once the indexes are gone). Nothing
// stays open. Otherwise nothing is written, so record 0 stays as found. A
// missing data file, a header not of 569-byte records (over whole records
// or not) and a file with no whole record are left to the pack (OpenResult
// says which), which reports or resets them. The data file is opened for
// writing from the first look: one that cannot be is refused as unreadable.
//
// Invariants:
//   1. The database changes only through add_contact (one record, then
//      seven index entries), remove_contact (seven entries, then the record),
//      update_contact (the seven old entries, the record rewritten in
//      place, the seven new entries) and add_batch (below). An edited record is never freed, so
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
//   5. Each contact's UID is kept in CORDEXA.UID (identity_file.h, its
//      invariants): the three changes tell it theirs, its commits ride on
//      the data file's (commit_confirmed_change, flush, a clean close), and
//      the open for changes re-matches it by content when it is missing
//      or stale. Opened for reading, it is only read.
//   6. Errors: a refused open is returned (OpenResult); every other file
//      error is the engine's fatal error, handed to the policy the program
//      installed (engine_errors.h). The object draws nothing.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "contacts/identity_file.h"
#include "engine/batch_journal.h"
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
  change,   // opened for changes: created when missing, marked "in use"
  read,     // opened for reading: recovered only when it needs it (above)
  recover,  // the data file alone recovered and closed again, for the packer (above)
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
  bool created = false;             // the data file was created empty
  bool unclean_end = false;         // the mark was found: the last program did not end cleanly
  bool indexes_rebuilt = false;     // IX1..IX7 rebuilt from the data file
  int32_t zero_records_freed = 0;   // records of zeros freed after an unclean end
  bool free_chain_rebuilt = false;  // the data file's free chain and free count rebuilt
  bool ok() const { return status == Status::opened; }
};

// "Could not read data file: CORDEXA.DAT".
std::string data_file_unreadable_message();

// Undoes a batch of adds whose journal lies beside the data file in the
// current directory (engine::undo_batch), for an ending after a fatal error
// in add_batch: the data file back as before the batch. REQUIRES: the
// database is closed. The next open rebuilds the indexes (the mark).
engine::BatchUndo undo_cut_batch();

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
  // Adds `count` records, each given by `next` (false abandons the batch),
  // as one change, all or nothing (database_batch.cpp):
  //   1. The database flushed (on disk as the handles hold it).
  //   2. The free records one add_contact after another would take, in
  //      that order, journaled with their bytes in CORDEXA.JNL beside the
  //      data file (engine/batch_journal.h), committed; the rest of the
  //      records go at the end.
  //   3. Each record written where that add would have put it (the end's
  //      in blocks), `added` told its number: the one place where the
  //      batch's record numbers are known.
  //   4. IX1..IX7 created anew and filled from the data file
  //      (index_all_records: the bulk sort-and-merge of Refresh data);
  //      or, for a batch of fewer than one contact for 8 in the file,
  //      each record's keys inserted as it is written in 3 (a rebuild
  //      reads every record). index_rebuild_needed set from the first
  //      index change until 5 is done.
  //   5. The database flushed, the journal removed (its directory
  //      committed): the batch is made.
  // The data file's bytes at the next clean close are those of one
  // add_contact per record; the indexes hold exactly the records' keys
  // (their byte image may differ). An ending before 5 leaves the journal,
  // which undoes the batch: in this process after a fatal error
  // (undo_cut_batch) or at the next open. Abandoned by `next` in 3, the
  // data file is put back (indexes that took keys rebuilt from it), the
  // journal removed and false returned: the database stays open as
  // before. True
  // once made. Memory: the free records' numbers taken (4 bytes each), a
  // block of records and the sorts' runs. REQUIRES: open for changes.
  using NextRecord = std::function<bool(ContactRecord& record)>;
  using RecordAdded = std::function<void(int32_t n, const ContactRecord& record)>;
  bool add_batch(size_t count, const NextRecord& next, const RecordAdded& added = nullptr);
  // The last add_batch got as far as its commit (the journal gone), for an
  // ending after a fatal error: the batch is whole.
  bool batch_made() const { return batch_made_; }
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
  // The UID record `n` (read into `record`) keeps in CORDEXA.UID, as
  // "urn:uuid:..."; false when it has none stored (a contact not yet seen
  // by a program that keeps them, or changed by another program): the
  // caller derives it by content, as the export always has.
  bool stored_uid(int32_t n, const ContactRecord& record, std::string& uid);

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

  void open_identities(bool for_changes, bool rematch);
  // The re-match the open found due (identity_file.h, invariants 6 and 8).
  void rematch_identities();
  void commit_identity_state();

  engine::DataFile data_;
  std::array<engine::IndexFile, 7> indexes_;
  IdentityFile identities_;
  bool identities_rematch_ = false;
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
  bool batch_made_ = false;
};

}  // namespace contacts
