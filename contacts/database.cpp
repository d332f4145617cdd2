#include "contacts/database.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "platform/files.h"
#include "utilities/key_sort.h"

namespace contacts {

namespace {

constexpr uint16_t CHANGES_PER_FLUSH = 10;  // the eleventh change flushes
constexpr int32_t READ_AHEAD_RECORDS = 64;

}  // namespace

Database::~Database() {
  close();
}

engine::IndexFile* Database::order_index(int order) {
  // Index-file positions of the orders 1..7: IX1, IX2, IX7, IX3..IX6.
  constexpr std::array<size_t, INDEX_ORDER_COUNT> files = {0, 1, 6, 2, 3, 4, 5};
  return order >= 1 && order <= INDEX_ORDER_COUNT ? &indexes_[files[order - 1]] : nullptr;
}

void Database::insert_entries(int32_t n, const ContactRecord& record) {
  EngineKeys keys;
  build_engine_keys(record, keys);
  for (size_t i = 0; i < indexes_.size(); ++i) engine::insert_entry(indexes_[i], n, keys[i]);
}

int Database::remove_entries(int32_t n, const ContactKeys& keys) {
  int missing = 0;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    int32_t record = n;
    engine::KeyString key = engine::make_key(keys[i]);
    engine::remove_entry(indexes_[i], record, key);
    if (!engine::engine_ok) ++missing;
  }
  return missing;
}

int32_t Database::add_contact(const ContactRecord& record) {
  committed_by_flush_ = false;
  rematch_identities();
  int32_t n = engine::add_record(data_, &record);
  identities_.added(n, record);
  insert_entries(n, record);
  count_change();
  return n;
}

int Database::remove_contact(int32_t n, const ContactKeys& keys) {
  committed_by_flush_ = false;
  rematch_identities();
  int missing = remove_entries(n, keys);
  engine::delete_data_record(data_, n);
  identities_.removed(n);
  count_change();
  return missing;
}

int Database::update_contact(int32_t n, const ContactRecord& record, const ContactKeys& keys) {
  if (n < 1 || n >= engine::file_length(data_)) {
    engine::engine_error = engine::ERROR_RECORD_OUT_OF_RANGE;
    engine::check_io(data_, n);
  }
  committed_by_flush_ = false;
  int missing = remove_entries(n, keys);
  // In place: the record is never free, so nothing between here and the
  // new entries can lose the contact (a removal and an addition freed it,
  // and its bytes were the free-chain link until the addition came).
  rematch_identities();
  if (identities_.is_open()) {
    ContactRecord old_record;
    read_contact(n, old_record);
    identities_.updating(n, old_record, record);
  }
  engine::write_data_record(data_, n, &record);
  insert_entries(n, record);
  count_change();
  count_change();
  return missing;
}

void Database::read_contact(int32_t n, ContactRecord& record) {
  engine::read_record(data_, n, &record);
}

void Database::read_records(int32_t first, int32_t count, void* records) {
  off_t offset = static_cast<off_t>(first) * static_cast<off_t>(data_.transfer_size);
  if (!platform::file_pread_all(data_.fd, records, static_cast<size_t>(count) * data_.transfer_size,
                                offset)) {
    engine::engine_error = engine::ERROR_READ;  // as read_record reports it
    engine::check_io(data_, first);
  }
}

bool Database::is_contact(const ContactRecord& record) const {
  if (!engine::record_in_use(&record)) return false;
  if (!zeros_are_free_) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return std::any_of(bytes, bytes + sizeof record, [](uint8_t byte) { return byte != 0; });
}

void Database::commit_confirmed_change() {
  // The identity file waits for the flush: an add's or a delete's slot that
  // a power loss loses is derived again (identity_file.h, invariants 3 and
  // 4), and an edit's is committed before its record is written.
  if (data_.fd >= 0 && !committed_by_flush_) engine::commit_confirmation(data_);
  // A delete's slot is marked once its record's freeing is on disk.
  identities_.write_deletions();
}

void Database::count_change() {
  changes_ += 1;
  if (changes_ <= CHANGES_PER_FLUSH) return;
  write_back();
}

void Database::write_back() {
  // Nothing committed: the confirmation commits the data file, and the
  // indexes wait for the clean close (an unclean end rebuilds them and
  // the free chain from the records).
  std::array<engine::IndexFile*, 7> files;
  for (size_t i = 0; i < files.size(); ++i) files[i] = &indexes_[i];
  engine::write_back_files(data_, files.data(), static_cast<int>(files.size()));
  changes_ = 0;
}

void Database::flush() {
  // The eight files committed side by side (the journal of the file system
  // merges their commits).
  std::array<engine::IndexFile*, 7> files;
  for (size_t i = 0; i < files.size(); ++i) files[i] = &indexes_[i];
  engine::flush_files(data_, files.data(), static_cast<int>(files.size()));
  commit_identity_state();
  changes_ = 0;
  committed_by_flush_ = true;
}

void Database::close_indexes() {
  for (engine::IndexFile& index : indexes_) engine::close_index_file(index);
}

void Database::create_indexes() {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    engine::create_index_file(indexes_[i], INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i], true);
  }
}

void Database::close_files(bool clean) {
  for (engine::IndexFile& index : indexes_) {
    // Committed before the mark goes, so that a power loss after a clean
    // close finds whole indexes: the only commit of an index file outside
    // flush. One after another: the side-by-side commit starts threads,
    // which a close should not leave behind in a process that may fork.
    if (clean && index.data.fd >= 0) engine::flush_index_file(index);
    engine::close_index_file(index);
  }
  if (read_only_) {
    // Nothing was written: the header stays as it is on file.
    if (data_.fd >= 0) platform::file_close(data_.fd);
    data_ = engine::DataFile{};
    identities_.close();
    return;
  }
  if (clean && data_.fd >= 0) {
    engine::flush_data_file(data_);
    engine::set_in_use_mark(data_, false);
    commit_identity_state();
  }
  identities_.close();
  identities_rematch_ = false;
  engine::close_data_file(data_);
}

void Database::close() {
  // Handles that are not open are left alone by the engine, so this runs
  // safely on every ending, again from the engine's exit hook included.
  // After a fatal engine error the files may be half changed (a record
  // without all its entries, an index page not written): the mark stays.
  bool clean = files_whole_ && !engine::in_fatal_error && !engine::index_rebuild_needed;
  files_whole_ = false;
  close_files(clean);
  open_ = false;
  read_only_ = false;
  zeros_are_free_ = false;
  committed_by_flush_ = false;
  changes_ = 0;
}

bool Database::stored_uid(int32_t n, const ContactRecord& record, std::string& uid) {
  rematch_identities();
  Uuid uuid;
  if (!identities_.stored(n, record, uuid)) return false;
  uid = uuid_text(uuid);
  return true;
}

void Database::commit_identity_state() {
  if (identities_.is_open() && !identities_rematch_ && data_.fd >= 0) {
    identities_.commit_state(data_file_state(data_));
  }
}

void Database::open_identities(bool for_changes, bool rematch) {
  bool stale = true;
  identities_rematch_ = false;
  if (!identities_.open(for_changes, data_file_state(data_), stale) || !for_changes) return;
  identities_rematch_ = stale || rematch;
}

void Database::rematch_identities() {
  if (!identities_rematch_) return;
  identities_rematch_ = false;
  identities_.rematch(
      engine::file_length(data_),
      [](void* context, int32_t first, int32_t count, void* records) {
        static_cast<Database*>(context)->read_records(first, count, records);
      },
      this);
  identities_.commit();
}

void Database::close_data_file() {
  // The pack that follows moves the identity file's slots too.
  identities_.packing();
  engine::close_data_file(data_);
}

void Database::rebuild_indexes(RecordCounter counter, size_t run_records) {
  // Until the new indexes are committed, an ending keeps the mark.
  engine::index_rebuild_needed = true;
  close_indexes();
  create_indexes();
  index_all_records(counter, run_records);
  // Written, not committed: the mark stays on disk until the clean close
  // commits them, so a power loss before it rebuilds them again.
  write_back();
  engine::index_rebuild_needed = false;
}

void Database::index_all_records(RecordCounter counter, size_t run_records) {
  std::array<utilities::KeySort, KEY_COUNT> sorts;
  for (size_t i = 0; i < sorts.size(); ++i) {
    utilities::begin_key_sort(sorts[i], std::string(INDEX_FILE_NAMES[i]), INDEX_KEY_LENGTHS[i],
                              run_records);
  }
  int32_t length = engine::file_length(data_);
  size_t record_size = data_.transfer_size;
  std::vector<uint8_t> block(static_cast<size_t>(READ_AHEAD_RECORDS) * record_size);
  EngineKeys keys;
  for (int32_t first = 1; first < length; first += READ_AHEAD_RECORDS) {
    int32_t count = std::min(READ_AHEAD_RECORDS, length - first);
    read_records(first, count, block.data());
    for (int32_t n = first; n < first + count; ++n) {
      if (counter != nullptr) counter(n);
      // ContactRecord is all bytes (alignment 1): the block's bytes are one.
      const auto& contact = *reinterpret_cast<const ContactRecord*>(
          block.data() + static_cast<size_t>(n - first) * record_size);
      if (!engine::record_in_use(&contact)) continue;
      build_engine_keys(contact, keys);
      for (size_t i = 0; i < keys.size(); ++i) utilities::add_sort_entry(sorts[i], n, keys[i]);
    }
  }
  // Every sort's last run on file first: the merges one at a time then
  // need only the merge's blocks.
  for (utilities::KeySort& sort : sorts) utilities::end_key_runs(sort);
  for (size_t i = 0; i < sorts.size(); ++i) {
    engine::begin_index_build(indexes_[i], sorts[i].count);
    utilities::finish_key_sort(sorts[i], [](int32_t record, const engine::KeyString& key) {
      engine::add_built_entry(record, key);
    });
    engine::end_index_build();
  }
}

}  // namespace contacts
