// The batch journal: written as the batch takes its records, read back in
// blocks by the undo.
#include "engine/batch_journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace engine {

namespace {

// Nine bytes, for the string's closing zero; only the first eight are written to the journal and
// compared.
constexpr char MAGIC[9] = "ADDBATCH";
constexpr off_t SLOTS_OFFSET = 8;
constexpr off_t HEADER_OFFSET = 12;
// Also the size of the whole head. With records of 200 bytes and three entries the journal is 26 +
// 3 x 204 + 12 = 650 bytes long.
constexpr off_t ENTRIES_OFFSET = HEADER_OFFSET + HEADER_SIZE;
constexpr off_t TRAILER_SIZE = 12;
constexpr size_t ENTRIES_PER_BLOCK = 64;

}  // namespace

// A descriptor is still open here only when commit() was not reached. The file stays behind
// without its trailer, and undo_batch discards it as not whole.
BatchJournalWriter::~BatchJournalWriter() {
  if (fd_ >= 0) platform::file_close(fd_);
}

// Appends at size_. The hash and the size move on only after a full write, so hash_ covers exactly
// the first size_ bytes.
bool BatchJournalWriter::put(const void* bytes, size_t count) {
  if (!platform::file_pwrite_all(fd_, bytes, count, size_)) return false;
  hash_ = fnv1a(static_cast<const uint8_t*>(bytes), count, hash_);
  size_ += static_cast<off_t>(count);
  return true;
}

bool BatchJournalWriter::begin(const std::string& path, const DataFile& data) {
  fd_ = platform::file_create(path, O_WRONLY);
  if (fd_ < 0) return false;
  path_ = path;
  size_ = 0;
  taken_ = 0;
  hash_ = FNV1A_OFFSET;
  // Entries are transfer_size long, but the head stores data.record_size and the undo works out
  // the entry length from that. The two must be equal, or journal_whole rejects the journal.
  record_size_ = data.transfer_size;
  entry_.assign(4 + static_cast<size_t>(record_size_), 0);
  uint8_t head[ENTRIES_OFFSET] = {};
  std::memcpy(head, MAGIC, 8);
  store_le32(head + SLOTS_OFFSET, static_cast<uint32_t>(data.slot_count));
  store_le32(head + HEADER_OFFSET + FIRST_FREE_OFFSET, static_cast<uint32_t>(data.first_free));
  store_le32(head + HEADER_OFFSET + FREE_COUNT_OFFSET, static_cast<uint32_t>(data.free_count));
  store_le32(head + HEADER_OFFSET + ROOT_PAGE_OFFSET, static_cast<uint32_t>(data.root_page));
  store_le16(head + HEADER_OFFSET + RECORD_SIZE_OFFSET, data.record_size);
  return put(head, sizeof head);
}

// Needs a begin() that succeeded, and at least record_size_ bytes at `bytes`. Number and record go
// out in one put, through the buffer begin() sized.
bool BatchJournalWriter::add_taken(int32_t n, const uint8_t* bytes) {
  store_le32(entry_.data(), static_cast<uint32_t>(n));
  std::memcpy(entry_.data() + 4, bytes, record_size_);
  taken_ += 1;
  return put(entry_.data(), entry_.size());
}

bool BatchJournalWriter::commit() {
  uint8_t trailer[TRAILER_SIZE];
  store_le32(trailer, taken_);
  // Carries the running hash on over the count, so a changed count fails the check as a changed
  // entry does.
  store_le64(trailer + 4, fnv1a(trailer, 4, hash_));
  bool made = platform::file_pwrite_all(fd_, trailer, sizeof trailer, size_) &&
              platform::file_fdatasync(fd_) == 0;
  int fd = fd_;
  // Cleared before the close, so the destructor does not close the descriptor a second time.
  fd_ = -1;
  // The close stands first in the condition so that it runs even when the write or the sync has
  // failed.
  made = platform::file_close(fd) == 0 && made;
  // Its name too: a power loss must not lose the file the batch relies on.
  return made && platform::commit_parent_directory(path_);
}

bool batch_journal_exists(const std::string& journal_path) {
  platform::FileDescriptor file(platform::file_open(journal_path, O_RDONLY | O_NONBLOCK));
  return file.valid();
}

bool remove_batch_journal(const std::string& journal_path) {
  // A journal already gone counts as removed, so the call can be repeated. The directory is
  // committed even then, as an earlier removal may not have reached the disk.
  if (platform::file_unlink(journal_path) != 0 &&
      platform::last_file_error() != platform::DOS_FILE_NOT_FOUND) {
    return false;
  }
  return platform::commit_parent_directory(journal_path);
}

namespace {

// The journal at `fd` of `size` bytes is whole: its check and its count
// agree with its bytes. Fills the head.
bool journal_whole(int fd, off_t size, uint8_t* head, uint32_t& taken) {
  if (size < ENTRIES_OFFSET + TRAILER_SIZE) return false;
  if (!platform::file_pread_all(fd, head, ENTRIES_OFFSET, 0)) return false;
  if (std::memcmp(head, MAGIC, 8) != 0) return false;
  uint16_t record_size = load_le16(head + HEADER_OFFSET + RECORD_SIZE_OFFSET);
  // Checked before the size is used: it sets the divisor below and the length of the block buffer.
  if (record_size < MIN_RECORD_SIZE || record_size > MAX_RECORD_SIZE) return false;
  off_t entries = size - ENTRIES_OFFSET - TRAILER_SIZE;
  off_t entry_size = 4 + static_cast<off_t>(record_size);
  if (entries % entry_size != 0) return false;
  uint64_t hash = fnv1a(head, ENTRIES_OFFSET);
  std::vector<uint8_t> block(ENTRIES_PER_BLOCK * static_cast<size_t>(entry_size));
  // Hashes in blocks, where the writer hashed put by put; the chained hash comes out the same. 150
  // entries are read as 64, 64 and 22.
  for (off_t at = ENTRIES_OFFSET; at < ENTRIES_OFFSET + entries;) {
    size_t count = static_cast<size_t>(
        std::min<off_t>(static_cast<off_t>(block.size()), ENTRIES_OFFSET + entries - at));
    if (!platform::file_pread_all(fd, block.data(), count, at)) return false;
    hash = fnv1a(block.data(), count, hash);
    at += static_cast<off_t>(count);
  }
  uint8_t trailer[TRAILER_SIZE];
  if (!platform::file_pread_all(fd, trailer, sizeof trailer, ENTRIES_OFFSET + entries)) {
    return false;
  }
  taken = load_le32(trailer);
  return taken == static_cast<uint64_t>(entries / entry_size) &&
         load_le64(trailer + 4) == fnv1a(trailer, 4, hash);
}

}  // namespace

BatchUndo undo_batch(const std::string& journal_path, const std::string& data_path) {
  platform::FileDescriptor journal(platform::file_open_own(journal_path, O_RDONLY));
  if (!journal.valid()) {
    return platform::last_file_error() == platform::DOS_FILE_NOT_FOUND ? BatchUndo::none
                                                                       : BatchUndo::failed;
  }
  off_t size = platform::file_size(journal.fd);
  if (size < 0) return BatchUndo::failed;
  uint8_t head[ENTRIES_OFFSET];
  uint32_t taken = 0;
  if (!journal_whole(journal.fd, size, head, taken)) {
    // Cut before it was committed, so before the batch wrote anything.
    journal = platform::FileDescriptor{};
    return remove_batch_journal(journal_path) ? BatchUndo::discarded : BatchUndo::failed;
  }
  uint16_t record_size = load_le16(head + HEADER_OFFSET + RECORD_SIZE_OFFSET);
  // The old number of record positions, record 0 included. It bounds the entries written back and
  // gives the length the file is cut to.
  int32_t slots = static_cast<int32_t>(load_le32(head + SLOTS_OFFSET));
  platform::FileDescriptor data(platform::file_open_own(data_path, O_RDWR));
  if (!data.valid()) return BatchUndo::failed;
  // The taken records back, block by block of the journal.
  size_t entry_size = 4 + static_cast<size_t>(record_size);
  std::vector<uint8_t> block(ENTRIES_PER_BLOCK * entry_size);
  for (uint32_t done = 0; done < taken;) {
    uint32_t count = std::min<uint32_t>(ENTRIES_PER_BLOCK, taken - done);
    off_t at = ENTRIES_OFFSET + static_cast<off_t>(done) * static_cast<off_t>(entry_size);
    if (!platform::file_pread_all(journal.fd, block.data(), count * entry_size, at)) {
      return BatchUndo::failed;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = block.data() + i * entry_size;
      int32_t n = static_cast<int32_t>(load_le32(entry));
      // With 10 slots, records 1 to 9 are written back. Record 0 is left out, as its header comes
      // from the head below.
      if (n < 1 || n >= slots) continue;  // not a record of the old file
      if (!platform::file_pwrite_all(data.fd, entry + 4, record_size,
                                     static_cast<off_t>(n) * record_size)) {
        return BatchUndo::failed;
      }
    }
    done += count;
  }
  // The journal is removed only after all of these succeed. After a failure it stays, and a later
  // undo repeats the same writes from the start. release() hands over the descriptor so that the
  // result of its close can be tested.
  if (platform::file_truncate(data.fd, static_cast<off_t>(slots) * record_size) != 0 ||
      !platform::file_pwrite_all(data.fd, head + HEADER_OFFSET, HEADER_SIZE, 0) ||
      platform::file_fdatasync(data.fd) != 0 || platform::file_close(data.release()) != 0) {
    return BatchUndo::failed;
  }
  journal = platform::FileDescriptor{};
  return remove_batch_journal(journal_path) ? BatchUndo::undone : BatchUndo::failed;
}

}  // namespace engine
