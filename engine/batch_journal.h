// The journal of a batch of adds (contacts::Database::add_batch): the data
// file's state before the batch, in a file of its own beside the data file,
// so that a batch cut anywhere (a full disk, an I/O error, a kill, a power
// loss) is undone as a whole. The batch is committed when the journal is
// gone: while it is on file, the batch counts as not made.
//
//   OFFSET  SIZE         MEANING
//   0       8            "ADDBATCH"
//   8       4            the data file's record positions before (le32)
//   12      14           record 0's header before (its first 14 bytes)
//   26      k x (4 + R)  the free records the batch takes, each: its
//                        number (le32), its R bytes before (R = the
//                        record size in the header)
//   E       4            k (le32); E = 26 + k x (4 + R)
//   E + 4   8            FNV-1a 64 of every byte before (le64)
//
// The steps: the journal written whole and committed (its directory too),
// before the first write to the data file; the batch; the data file and
// the indexes committed; the journal removed, its directory committed.
// The undo (undo_batch): the records taken written back, the file cut to
// its old size, the old header bytes (the mark behind them stays as it
// is), committed; then the journal removed. Undone twice is undone once.
// A journal that is not whole was cut before the batch wrote anything: it
// is removed and nothing else is done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_file.h"

namespace engine {

// The journal's name, beside CORDEXA.DAT.
constexpr std::string_view BATCH_JOURNAL_NAME = "CORDEXA.JNL";

// Writes the journal as it goes; memory stays one record.
class BatchJournalWriter {
 public:
  BatchJournalWriter() = default;
  BatchJournalWriter(const BatchJournalWriter&) = delete;
  BatchJournalWriter& operator=(const BatchJournalWriter&) = delete;
  ~BatchJournalWriter();
  // Creates the journal at `path` for `data` (whose header on file is the
  // handle's: flushed just before) with its head. False when the system
  // refused (last_file_error tells why).
  bool begin(const std::string& path, const DataFile& data);
  // Record `n`'s bytes before the batch, a free record it takes.
  bool add_taken(int32_t n, const uint8_t* bytes);
  // The count and the check written, the journal and its directory
  // committed, the file closed.
  bool commit();

 private:
  bool put(const void* bytes, size_t count);
  int fd_ = -1;
  std::string path_;
  off_t size_ = 0;
  uint32_t taken_ = 0;
  uint16_t record_size_ = 0;
  uint64_t hash_ = 0;
  std::vector<uint8_t> entry_;
};

enum class BatchUndo {
  none,       // no journal
  discarded,  // a journal not whole: removed, nothing else to do
  undone,     // the data file put back as it was before the batch
  failed      // a file operation failed (last_file_error tells why); the journal stays
};

// True when a journal lies at `journal_path`.
bool batch_journal_exists(const std::string& journal_path);
// Undoes the batch the journal at `journal_path` names on the data file at
// `data_path` (above). REQUIRES: no engine handle has the data file open,
// or its header values are put back by the caller.
BatchUndo undo_batch(const std::string& journal_path, const std::string& data_path);
// Removes the journal and commits its directory: the batch is made.
bool remove_batch_journal(const std::string& journal_path);

}  // namespace engine
