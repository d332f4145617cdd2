// The database's one open-and-recover path (database.h: the open's steps).
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "engine/record_journal.h"
#include "platform/files.h"
#include "utilities/pack_data_file.h"

namespace contacts {

namespace {

using Status = OpenResult::Status;
using FileErrorReport = OpenOptions::FileErrorReport;

constexpr size_t RECORD_SIZE = CONTACT_RECORD_SIZE;
constexpr int INDEX_BLOCK_SIZE = 128;
constexpr int INDEX_MINIMUM_BLOCKS = 5;

// Without a report of the program's own: the engine's fatal error with the
// failed operation's DOS code.
[[noreturn]] void engine_report(std::string_view, std::string_view file) {
  engine::engine_error = static_cast<uint16_t>(platform::last_file_error());
  if (engine::engine_error == 0) engine::engine_error = engine::ERROR_READ;
  engine::engine_fatal_error(file, 0);
}

// After a refused open: the file is not there (as against unreadable).
bool missing_code(int code) {
  return code == platform::DOS_FILE_NOT_FOUND || code == platform::DOS_PATH_NOT_FOUND;
}

// What record 0 of CORDEXA.DAT says before anything opens it.
struct DataFileLook {
  bool exists = false;
  bool readable = false;
  off_t size = 0;
  std::array<uint8_t, RECORD_SIZE> record0{};
  bool mark = false;            // the last program did not end cleanly
  bool journal = false;         // a cut record write or pack to finish
  bool pack_journal = false;    // a cut pack
  bool batch_journal = false;   // a cut batch of adds to undo
  bool damaged_header = false;  // whole records under a header not of them
};

// `writable`: opened for writing, so that a file the caller must write
// but may not is refused here as unreadable.
DataFileLook look_at_data_file(const std::string& path, bool writable, FileErrorReport report) {
  DataFileLook look;
  // Non-blocking: a FIFO in the data file's place must not hold the start.
  platform::FileDescriptor file(
      platform::file_open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK));
  if (!file.valid()) {
    look.exists = !missing_code(platform::last_file_error());
    return look;
  }
  look.exists = true;
  look.readable = true;
  look.size = platform::file_size(file.fd);
  if (look.size < 0) report("Could not read the size of the data file", path);
  if (look.size >= static_cast<off_t>(RECORD_SIZE) &&
      !platform::file_pread_all(file.fd, look.record0.data(), RECORD_SIZE, 0)) {
    report("Could not read the data file", path);
  }
  if (platform::file_close(file.release()) != 0) report("Could not close the data file", path);
  if (look.size < static_cast<off_t>(RECORD_SIZE)) return look;
  const uint8_t* record0 = look.record0.data();
  look.mark = engine::holds_in_use_mark(record0, RECORD_SIZE);
  std::vector<utilities::PackMove> moves;
  int32_t end = 0;
  look.pack_journal = utilities::read_move_journal(
      record0, static_cast<int32_t>(look.size / static_cast<off_t>(RECORD_SIZE)), moves, end);
  std::string journal_path = platform::resolve_file_name(engine::BATCH_JOURNAL_NAME);
  platform::FileDescriptor journal(platform::file_open(journal_path, O_RDONLY | O_NONBLOCK));
  if (journal.valid()) {
    look.batch_journal = true;
    if (platform::file_close(journal.release()) != 0) {
      report("Could not close the import journal", journal_path);
    }
  } else if (!missing_code(platform::last_file_error())) {
    report("Could not open the import journal", journal_path);
  }
  look.journal =
      look.pack_journal || look.batch_journal || engine::holds_record_journal(RECORD_SIZE, record0);
  look.damaged_header = engine::load_le16(record0 + engine::RECORD_SIZE_OFFSET) != RECORD_SIZE &&
                        look.size % static_cast<off_t>(RECORD_SIZE) == 0;
  return look;
}

}  // namespace

bool sound_index(off_t size, const uint8_t* header, int key_length) {
  if (size / INDEX_BLOCK_SIZE < INDEX_MINIMUM_BLOCKS) return false;
  const auto page = static_cast<off_t>(engine::page_size(key_length));
  if (size < page || size % page != 0) return false;
  const off_t pages = size / page;
  const int32_t first_free = engine::load_le32(header + engine::FIRST_FREE_OFFSET);
  const int32_t root = engine::load_le32(header + engine::ROOT_PAGE_OFFSET);
  const int record_size = engine::load_le16(header + engine::RECORD_SIZE_OFFSET);
  return record_size == page && root >= 0 && root < pages &&
         (first_free == -1 || (first_free >= 1 && first_free < pages));
}

namespace {

enum class IndexState { sound, removed, missing, stays_unreadable, stays_unwritable };

// Removes the index file when it is damaged or may not be read or written;
// its state afterwards.
IndexState remove_if_damaged(const std::string& path, int key_length, FileErrorReport report) {
  // For reading and writing, as the engine opens it: one we may read but
  // not write (mode 444) is found here, not by the engine's open. Non-
  // blocking: a FIFO in an index file's place must not hold the start.
  platform::FileDescriptor file(platform::file_open(path, O_RDWR | O_NONBLOCK));
  if (!file.valid()) {
    int code = platform::last_file_error();
    if (missing_code(code)) return IndexState::missing;
    int refusal = platform::last_system_error();
    if (refusal == EISDIR) report("Could not read the index file", path);
    if (code != platform::DOS_ACCESS_DENIED) report("Could not open the index file", path);
    // There, but not ours to read or write (mode 000 or 444): rebuilt like
    // a damaged one, when the directory lets us remove it.
    if (platform::file_unlink(path) == 0) return IndexState::removed;
    platform::FileDescriptor readable(platform::file_open(path, O_RDONLY | O_NONBLOCK));
    return readable.valid() ? IndexState::stays_unwritable : IndexState::stays_unreadable;
  }
  off_t size = platform::file_size(file.fd);
  if (size < 0) report("Could not read the size of the index file", path);
  uint8_t header[engine::HEADER_SIZE] = {};
  if (size >= engine::HEADER_SIZE && !platform::file_pread_all(file.fd, header, sizeof header, 0)) {
    report("Could not read the index file", path);
  }
  bool damaged = !sound_index(size, header, key_length);
  if (platform::file_close(file.release()) != 0) report("Could not close the index file", path);
  if (damaged && platform::file_unlink(path) != 0) report("Could not delete the index file", path);
  return damaged ? IndexState::removed : IndexState::sound;
}

struct IndexCheck {
  bool removed = false;
  bool missing = false;
  // What to do about the first index that may not be read or written and
  // stays, e.g. "Cannot read CORDEXA.IX3: make it readable or delete it".
  std::string refused;
};

IndexCheck check_index_files(FileErrorReport report) {
  IndexCheck check;
  for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {
    std::string path = platform::resolve_file_name(INDEX_FILE_NAMES[i]);
    IndexState state = remove_if_damaged(path, INDEX_KEY_LENGTHS[i], report);
    switch (state) {
      case IndexState::sound:
        break;
      case IndexState::removed:
        check.removed = true;
        break;
      case IndexState::missing:
        check.missing = true;
        break;
      case IndexState::stays_unreadable:
      case IndexState::stays_unwritable:
        if (check.refused.empty()) {
          bool read = state == IndexState::stays_unreadable;
          check.refused = std::string(read ? "Cannot read " : "Cannot write ") +
                          std::string(INDEX_FILE_NAMES[i]) + ": make it " +
                          (read ? "readable" : "writable") + " or delete it";
        }
        break;
    }
  }
  return check;
}

OpenResult refused(Status status, std::string message) {
  OpenResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// OpenMode::recover (database.h): the data file's share of the recovery,
// then the file flushed and closed with the mark kept. A handle of its own:
// the database object holds nothing open, whatever ends the program.
OpenResult recover_data_file(const DataFileLook& look, const std::string& path,
                             FileErrorReport report) {
  engine::DataFile data;
  if (!look.exists) return refused(Status::missing, "no database in this directory");
  OpenResult result;
  // Too short to hold a record: the pack's header step reports it.
  if (look.size < static_cast<off_t>(RECORD_SIZE)) return result;
  result.unclean_end = look.mark;
  // 1. A pack cut part way, or a batch of adds cut part way undone (never
  // both: each program finishes the other's first), so that the file then
  // holds only what the main program would show.
  if (look.pack_journal) {
    utilities::set_pack_error_report(report);
    utilities::finish_interrupted_move();
  }
  if (look.batch_journal && undo_cut_batch() == engine::BatchUndo::failed) {
    report("Could not undo the cut import into", path);
  }
  bool record_journal = look.journal && !look.pack_journal;
  // Nothing else to do: nothing is written, record 0 stays as found.
  if (!look.mark && !record_journal) return result;
  // A header not of 569-byte records, over a file that is not whole ones
  // either (a cut add behind a damaged header): the pack resets it.
  if (engine::load_le16(look.record0.data() + engine::RECORD_SIZE_OFFSET) != RECORD_SIZE) {
    return refused(Status::damaged_header, "Damaged header in " + std::string(DATA_FILE_NAME));
  }
  // 4. The engine finishes a cut record write.
  engine::open_data_file(data, DATA_FILE_NAME, RECORD_SIZE);
  if (!engine::engine_ok) return refused(Status::unreadable, data_file_unreadable_message());
  // 5. After an unclean end, as the open for changes does.
  if (look.mark) {
    result.zero_records_freed = engine::rebuild_free_chain(data, true);
    result.free_chain_rebuilt = true;
  }
  // The header written and committed; the handle holds the mark as found.
  engine::flush_data_file(data);
  engine::close_data_file(data);
  return result;
}

// Opens the index or, when it does not exist, creates it empty (a refused
// create is fatal inside the engine), duplicates allowed. An existing index
// that cannot be opened is never created over: the engine's fatal error
// with the system's code, as for a refused create.
void open_or_create_index_file(engine::IndexFile& file, std::string_view name, uint8_t key_length) {
  engine::open_index_file(file, name, key_length, true);
  if (engine::engine_ok) return;
  // Only a missing index is created: creating truncates, so an index that
  // exists but could not be opened (an I/O error, no handle left) would be
  // emptied and its contacts vanish from that order until Refresh data.
  if (!missing_code(engine::engine_error)) engine::check_io(file.data, 0);
  engine::create_index_file(file, name, key_length, true);
}

}  // namespace

std::string data_file_unreadable_message() {
  return "Could not read data file: " + std::string(DATA_FILE_NAME);
}

OpenResult Database::open(Database& db, const OpenOptions& options) {
  FileErrorReport report = options.file_error != nullptr ? options.file_error : engine_report;
  std::string path = platform::resolve_file_name(DATA_FILE_NAME);
  db.changes_ = 0;
  db.committed_by_flush_ = false;
  db.zeros_are_free_ = false;
  db.read_only_ = false;
  db.open_ = false;
  db.files_whole_ = false;

  // The packer writes the file whatever the recovery finds.
  DataFileLook look = look_at_data_file(path, options.mode == OpenMode::recover, report);
  if (look.exists && !look.readable) {
    return refused(Status::unreadable, data_file_unreadable_message());
  }
  if (look.damaged_header) {
    return refused(Status::damaged_header,
                   "Damaged header in " + std::string(DATA_FILE_NAME) + ": run cordexa pack");
  }
  if (options.mode == OpenMode::recover) return recover_data_file(look, path, report);
  bool change = options.mode == OpenMode::change;
  if (!change) {
    if (!look.exists) return refused(Status::missing, "no database in this directory");
    // Refused in words rather than by the engine's fatal error: reading
    // changes nothing, so there is nothing to stop.
    if (look.size < static_cast<off_t>(RECORD_SIZE)) {
      return refused(Status::unreadable,
                     std::string(DATA_FILE_NAME) + " cannot be read: it holds no whole record");
    }
    if (uint16_t size = engine::load_le16(look.record0.data() + engine::RECORD_SIZE_OFFSET);
        size != RECORD_SIZE) {
      return refused(Status::unreadable, std::string(DATA_FILE_NAME) +
                                             " is not a contact file (its records are " +
                                             std::to_string(size) + " bytes, not 569)");
    }
    // Recovery only when something needs it, and only where the file may
    // be written: a read-only copy is read as it is.
    if (look.mark || look.journal) {
      platform::FileDescriptor writable(platform::file_open(path, O_RDWR | O_NONBLOCK));
      if (writable.valid()) {
        if (platform::file_close(writable.release()) != 0) {
          report("Could not close the data file", path);
        }
        change = true;
      } else if (look.journal) {
        return refused(Status::left_unfinished,
                       std::string(DATA_FILE_NAME) +
                           " was left in the middle of a change, which cannot be finished "
                           "here: " +
                           std::strerror(platform::last_system_error()));
      } else {
        db.zeros_are_free_ = true;
      }
    }
  }

  OpenResult result;
  if (!change) {
    // Read as it is: nothing is written, not even the header at the close.
    engine::DataFile& data = db.data_;
    data = engine::DataFile{};
    std::string_view name = DATA_FILE_NAME;
    name.copy(data.name, name.size());
    data.transfer_size = RECORD_SIZE;
    data.fd = platform::file_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (data.fd < 0) return refused(Status::unreadable, data_file_unreadable_message());
    db.read_only_ = true;
    db.open_ = true;
    engine::read_header(data);
    if (data.record_size != RECORD_SIZE) {
      engine::engine_error = engine::ERROR_RECORD_SIZE_MISMATCH;
      engine::check_io(data, 0);
    }
    result.unclean_end = look.mark;
    db.open_identities(false, false);
    return result;
  }

  // 1. A pack cut part way is finished before the engine's header writes
  // would clear its journal.
  if (look.pack_journal) {
    utilities::set_pack_error_report(report);
    utilities::finish_interrupted_move();
  }
  // A batch of adds cut part way is undone: the data file as before it,
  // the indexes rebuilt below.
  bool batch_undone = false;
  if (look.batch_journal) {
    engine::BatchUndo undo = undo_cut_batch();
    if (undo == engine::BatchUndo::failed) report("Could not undo the cut import into", path);
    batch_undone = undo == engine::BatchUndo::undone;
  }
  // 3. The index files, before any is opened.
  IndexCheck check = check_index_files(report);
  if (!check.refused.empty()) return refused(Status::unreadable, check.refused);
  result.unclean_end = look.mark;
  bool holds_records = look.size >= 2 * static_cast<off_t>(RECORD_SIZE);
  bool rebuild =
      result.unclean_end || batch_undone || check.removed || (check.missing && holds_records);
  // Damaged ones after an unclean end go without the warning: all seven
  // are rebuilt anyway.
  if (check.removed && !result.unclean_end && options.damaged_indexes_removed != nullptr) {
    options.damaged_indexes_removed();
  }

  // 4. The data file, then the indexes.
  engine::open_data_file(db.data_, DATA_FILE_NAME, RECORD_SIZE);
  if (!engine::engine_ok) {
    // Only a missing file is created: creating truncates, so a data file
    // that exists but could not be opened would lose every contact.
    if (!missing_code(engine::engine_error)) {
      // Read a moment ago, so not ours to write (mode 444).
      if (look.readable && engine::engine_error == platform::DOS_ACCESS_DENIED) {
        return refused(Status::unreadable,
                       "Could not write data file: " + std::string(DATA_FILE_NAME));
      }
      return refused(Status::unreadable, data_file_unreadable_message());
    }
    engine::create_data_file(db.data_, DATA_FILE_NAME, RECORD_SIZE);
    if (!engine::engine_ok) {
      return refused(Status::not_created,
                     "Could not create data file: " + std::string(DATA_FILE_NAME));
    }
    result.created = true;
    // A cut import's journal left beside a data file that is gone names
    // records of that file: the next open must not undo this one by it.
    std::string journal = platform::resolve_file_name(engine::BATCH_JOURNAL_NAME);
    if (engine::batch_journal_exists(journal) && !engine::remove_batch_journal(journal)) {
      report("Could not delete the import journal", journal);
    }
  }
  // From here on every ending closes what is open (the engine leaves a
  // handle that is not open alone), so a failure while the indexes open
  // still writes the data file's header.
  db.open_ = true;
  for (size_t i = 0; i < db.indexes_.size(); ++i) {
    open_or_create_index_file(db.indexes_[i], INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i]);
  }
  // Left in use by a program that did not end cleanly: until the recovery
  // below is committed, the close keeps the mark.
  if (db.data_.in_use_mark) engine::index_rebuild_needed = true;
  // Committed before the first change of any file: until then the files
  // are as the last program left them, whether the mark reaches the disk
  // or not. A new file's header, not yet on disk, is committed with it at
  // once: a power loss could otherwise leave a file too short to open.
  if (result.created) {
    engine::set_in_use_mark(db.data_, true);
  } else {
    engine::set_in_use_mark_deferred(db.data_);
  }
  db.files_whole_ = true;

  // 5. The recovery.
  if (rebuild) {
    if (options.rebuild_begins != nullptr) options.rebuild_begins(result.unclean_end);
    if (result.unclean_end && !batch_undone) {
      // The header is as at the last flush, or older: a record reused
      // since may still head the chain, and records freed since are on no
      // chain. Records of zeros are adds a power loss cut.
      engine::index_rebuild_needed = true;
      result.zero_records_freed = engine::rebuild_free_chain(db.data_, true);
    }
    db.rebuild_indexes(options.record_counter);
    result.indexes_rebuilt = true;
  }
  // The UIDs: re-matched when the file holds what a cut pack or an unclean
  // end may have left out of them (identity_file.h, invariant 6).
  db.open_identities(true, result.unclean_end || look.pack_journal);
  return result;
}

void Database::reopen_data_file() {
  engine::open_data_file(data_, DATA_FILE_NAME, RECORD_SIZE);
  // The pack leaves the file in place: a refusal now is the system's.
  if (!engine::engine_ok) {
    if (engine::engine_error == 0) engine::engine_error = engine::ERROR_READ;
    engine::check_io(data_, 0);
  }
  // The pack keeps the mark it found, committed with its last step.
  if (!data_.in_use_mark) engine::set_in_use_mark(data_, true);
}

}  // namespace contacts
