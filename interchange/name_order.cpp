#include "interchange/name_order.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/page_cache.h"
#include "interchange/contact_card.h"
#include "interchange/store.h"
#include "platform/files.h"

namespace interchange {

namespace {

constexpr size_t RECORD_SIZE = contacts::CONTACT_RECORD_SIZE;
// The page cache of a walk that only reads: the path from the root to the
// leaf and a few more. A walk reads each leaf once, so the program's cache
// would only fill up (some 1.2 MB touched at 1,000,000 contacts) and keep
// nothing that is asked for again.
constexpr int WALK_BUFFERS = 16;

// True when the name index can be walked as it is: sound, or missing
// over a data file without contacts (nothing to walk).
bool name_index_walkable(const std::string& path, bool holds_records) {
  platform::FileDescriptor file(platform::file_open(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return !holds_records && errno == ENOENT;
  off_t size = platform::file_size(file.fd);
  uint8_t header[engine::HEADER_SIZE] = {};
  return size >= engine::HEADER_SIZE &&
         platform::file_pread_all(file.fd, header, sizeof header, 0) &&
         contacts::sound_index(size, header, contacts::INDEX_KEY_LENGTHS[0]);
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
  if (own_index_.data.fd >= 0) {
    // Nothing was changed: the pages are dropped and the file closed
    // without the header write of close_index_file.
    engine::drop_read_ahead(own_index_);
    engine::write_back_pages(own_index_, true);
    platform::file_close(own_index_.data.fd);
  }
  db_.close();
  forget_database();
  // The program's cache again, for whatever opens a database next.
  if (small_cache_) engine::reset_page_cache();
}

bool NameOrder::open(std::string& error, bool with_uids) {
  with_uids_ = with_uids;
  contacts::OpenResult opened = open_database_here(db_, contacts::OpenMode::read);
  std::string index_name = platform::resolve_file_name(contacts::INDEX_FILE_NAMES[0]);
  // Read as it is (no recovery was due), the name index must be sound to
  // be walked; one that is not, or is missing over contacts, is rebuilt
  // as the open for changes rebuilds it (the program's start would).
  if (opened.ok() && db_.read_only() && !name_index_walkable(index_name, db_.file_length() >= 2)) {
    db_.close();
    opened = open_database_here(db_, contacts::OpenMode::change);
  }
  if (!opened.ok()) {
    error = opened.message;
    return false;
  }
  slots_ = db_.file_length();
  expected_ = std::max<int64_t>(0, int64_t{slots_} - 1 - std::max(db_.data_file().free_count, 0));
  records_.reserve(BLOCK_RECORDS);
  slot_of_.resize(BLOCK_RECORDS);
  bytes_ = std::make_unique_for_overwrite<uint8_t[]>(BLOCK_RECORDS * RECORD_SIZE);
  if (!db_.read_only()) {
    index_ = &db_.index(0);
    return true;
  }
  if (db_.file_length() < 2) {
    index_done_ = true;  // no contacts, perhaps no name index either
    return true;
  }
  // The read-only open leaves the indexes closed: the name index is
  // opened here, for reading alone (a read-only copy can be walked), as
  // open_index_file would open it, its header already found sound.
  // No index file is open (the open began with an empty cache): the
  // cache can take the walk's size.
  engine::set_page_cache_size(WALK_BUFFERS);
  small_cache_ = true;
  engine::drop_read_ahead(own_index_);
  own_index_ = engine::IndexFile{};
  engine::DataFile& file = own_index_.data;
  std::string_view name = contacts::INDEX_FILE_NAMES[0];
  name.copy(file.name, name.size());
  file.transfer_size = static_cast<uint16_t>(engine::page_size(contacts::INDEX_KEY_LENGTHS[0]));
  file.fd = platform::file_open(index_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) {
    error = index_name + " cannot be opened: " + std::strerror(platform::last_system_error());
    return false;
  }
  engine::read_header(file);
  own_index_.allow_duplicates = true;
  own_index_.key_length = contacts::INDEX_KEY_LENGTHS[0];
  own_index_.root = file.root_page;
  index_ = &own_index_;
  return true;
}

bool NameOrder::fill_block() {
  records_.clear();
  at_ = 0;
  int32_t record = 0;
  engine::KeyString key;
  while (!index_done_ && records_.size() < BLOCK_RECORDS) {
    engine::next_entry(*index_, record, key);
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
    db_.read_records(first, static_cast<int32_t>(count), bytes_.get() + size_t{slot} * RECORD_SIZE);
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
    // A record that is free (an index behind its data file), or of zeros
    // in a file read without its recovery, is no contact.
    if (!db_.is_contact(*contact)) continue;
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
    // The UID kept for it (identity_file.h); counted in the run all the
    // same, so that an identical one without a UID kept gets the next rank.
    if (db_.stored_uid(current_.record, *contact, current_.uid)) return &current_;
    current_.uid = rank == 0 ? std::move(plain) : contact_uid(*contact, rank);
    return &current_;
  }
}

}  // namespace interchange
