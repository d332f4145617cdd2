#include "interchange/name_order.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/page_cache.h"
#include "engine/record_journal.h"
#include "interchange/contact_card.h"
#include "interchange/store.h"
#include "platform/files.h"
#include "utilities/index_check.h"
#include "utilities/pack_data_file.h"

namespace interchange {

namespace {

constexpr size_t RECORD_SIZE = contacts::CONTACT_RECORD_SIZE;

// The data file's record 0 and its record count; false with `error` set
// when there is none here, it cannot be read or is no contact file.
bool read_record0(const std::string& name, std::array<uint8_t, RECORD_SIZE>& record0,
                  int32_t& slots, std::string& error) {
  platform::FileDescriptor file(platform::file_open(name, O_RDONLY));
  if (!file.valid()) {
    error = "no database in this directory (" + name + ": " + std::strerror(errno) + ")";
    return false;
  }
  off_t size = platform::file_size(file.fd);
  record0.fill(0);
  size_t head = std::min<size_t>(size > 0 ? static_cast<size_t>(size) : 0, RECORD_SIZE);
  if (size < engine::HEADER_SIZE || !platform::file_pread_all(file.fd, record0.data(), head, 0)) {
    error = name + " cannot be read: " + std::strerror(errno);
    return false;
  }
  uint16_t record_size = engine::load_le16(record0.data() + engine::RECORD_SIZE_OFFSET);
  if (record_size != RECORD_SIZE) {
    error = name + " is not a contact file (its records are " + std::to_string(record_size) +
            " bytes, not 569)";
    return false;
  }
  slots = static_cast<int32_t>(std::min<off_t>(size / static_cast<off_t>(RECORD_SIZE), INT32_MAX));
  return true;
}

// True when record 0 holds a sound journal, of a record write or of a
// pack, that a kill or a power loss cut: the engine's open or the pack's
// recovery would finish it. Any other bytes there are ignored, as they do.
bool change_was_cut(const std::array<uint8_t, RECORD_SIZE>& record0, int32_t slots) {
  std::vector<utilities::PackMove> moves;
  int32_t end = 0;
  return slots >= 1 && (engine::holds_record_journal(RECORD_SIZE, record0.data()) ||
                        utilities::read_move_journal(record0.data(), slots, moves, end));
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

// After an unclean end, or with an index file damaged, or missing while
// the data file holds records: the database opened for changes and its
// indexes rebuilt, as the program's start does, then closed cleanly.
void rebuild_when_due() {
  bool unclean_end = utilities::data_file_left_in_use();
  if (!utilities::check_index_files(false) && !unclean_end) return;
  contacts::open_database(engine_stopped);
  utilities::rebuild_indexes_at_start(unclean_end);
  contacts::close_database();
}

}  // namespace

// The 32 hex digits of a "urn:uuid:" UID as two numbers.
NameOrder::UidBits NameOrder::uid_bits(std::string_view uid) {
  UidBits bits;
  for (char c : uid.substr(uid.rfind(':') + 1)) {
    if (c == '-') continue;
    int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    bits.high = (bits.high << 4) | (bits.low >> 60);
    bits.low = (bits.low << 4) | static_cast<uint64_t>(digit & 0xF);
  }
  return bits;
}

NameOrder::~NameOrder() {
  if (index_open_) {
    // Nothing was changed: the pages are dropped and the file closed
    // without the header write of close_index_file.
    engine::drop_read_ahead(index_);
    engine::write_back_pages(index_, true);
    platform::file_close(index_.data.fd);
  }
  if (data_fd_ >= 0) platform::file_close(data_fd_);
}

bool NameOrder::open(std::string& error, bool with_uids) {
  with_uids_ = with_uids;
  std::string name = platform::resolve_file_name(contacts::DATA_FILE_NAME);
  std::array<uint8_t, RECORD_SIZE> record0;
  if (!read_record0(name, record0, slots_, error)) return false;
  if (change_was_cut(record0, slots_)) {
    if (!finish_interrupted_changes(name, error)) return false;
  }
  rebuild_when_due();
  if (!read_record0(name, record0, slots_, error)) return false;
  data_fd_ = platform::file_open(name, O_RDONLY);
  if (data_fd_ < 0) {
    error = name + " cannot be read: " + std::strerror(errno);
    return false;
  }
  int32_t free_count = engine::load_le32(record0.data() + engine::FREE_COUNT_OFFSET);
  expected_ = std::max<int64_t>(0, int64_t{slots_} - 1 - std::max(free_count, 0));
  // No name index (over a data file without records, or the rebuild
  // would have made one): nothing to walk.
  std::string index_name = platform::resolve_file_name(contacts::INDEX_FILE_NAMES[0]);
  if (::access(index_name.c_str(), F_OK) != 0 && errno == ENOENT) {
    index_done_ = true;
    return true;
  }
  engine::open_index_file(index_, contacts::INDEX_FILE_NAMES[0], contacts::INDEX_KEY_LENGTHS[0],
                          true);
  if (!engine::engine_ok) {
    error = index_name + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  index_open_ = true;
  records_.reserve(BLOCK_RECORDS);
  slot_of_.resize(BLOCK_RECORDS);
  bytes_ = std::make_unique_for_overwrite<uint8_t[]>(BLOCK_RECORDS * RECORD_SIZE);
  return true;
}

bool NameOrder::fill_block() {
  records_.clear();
  at_ = 0;
  int32_t record = 0;
  engine::KeyString key;
  while (!index_done_ && records_.size() < BLOCK_RECORDS) {
    engine::next_entry(index_, record, key);
    if (!engine::engine_ok) {
      index_done_ = true;
      break;
    }
    // An entry for no record of the file is passed over.
    if (record >= 1 && record < slots_) records_.push_back(record);
  }
  if (records_.empty()) return false;
  // The block's records in file order, one read per run of neighbours.
  std::vector<uint32_t> order(records_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [this](uint32_t a, uint32_t b) { return records_[a] < records_[b]; });
  uint32_t slot = 0;
  for (size_t i = 0; i < order.size();) {
    int32_t first = records_[order[i]];
    int32_t last = first;
    size_t j = i + 1;
    while (j < order.size() && records_[order[j]] - last <= 1) last = records_[order[j++]];
    for (size_t k = i; k < j; ++k) slot_of_[order[k]] = slot + (records_[order[k]] - first);
    size_t count = static_cast<size_t>(last - first) + 1;
    if (!platform::file_pread_all(data_fd_, bytes_.get() + size_t{slot} * RECORD_SIZE,
                                  count * RECORD_SIZE,
                                  static_cast<off_t>(first) * static_cast<off_t>(RECORD_SIZE))) {
      error_ = std::string(contacts::DATA_FILE_NAME) + " cannot be read at record " +
               std::to_string(first) + ": " + std::strerror(errno);
      records_.clear();
      index_done_ = true;
      return false;
    }
    slot += static_cast<uint32_t>(count);
    i = j;
  }
  return true;
}

const NameOrderContact* NameOrder::next() {
  for (;;) {
    if (at_ >= records_.size() && !fill_block()) return nullptr;
    size_t i = at_++;
    const auto* contact = reinterpret_cast<const contacts::ContactRecord*>(
        bytes_.get() + size_t{slot_of_[i]} * RECORD_SIZE);
    // A record that is free (an index behind its data file) is no contact.
    if (!engine::record_in_use(contact)) continue;
    current_.record = records_[i];
    current_.contact = contact;
    if (!with_uids_) return &current_;
    // Identical contacts have one name key: a run of that key counts them.
    engine::KeyString key;
    contacts::build_name_key(*contact, key);
    if (engine::key_view(key) != engine::key_view(run_key_) || run_uids_.empty()) {
      run_uids_.clear();
      run_key_ = key;
    }
    std::string plain = contact_uid(*contact, 0);
    int rank = run_uids_[uid_bits(plain)]++;
    current_.uid = rank == 0 ? std::move(plain) : contact_uid(*contact, rank);
    return &current_;
  }
}

}  // namespace interchange
