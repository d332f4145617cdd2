#include "contacts/identity_file.h"

#include <fcntl.h>
#include <nettle/sha1.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/files.h"

namespace contacts {

namespace {

// The namespace of the contacts' name-based UUIDs (made once, at random).
constexpr Uuid UID_NAMESPACE = {0x5c, 0x0d, 0x3e, 0x8a, 0x41, 0x7f, 0x4b, 0x2e,
                                0x9a, 0x61, 0x27, 0xd4, 0xc8, 0x0b, 0x93, 0x1f};

constexpr std::array<uint8_t, 8> MAGIC = {'C', 'D', 'X', 'U', 'I', 'D', '0', '1'};
constexpr int CHECK_AT = 56;
constexpr int HASH_A_AT = 16;
constexpr int HASH_B_AT = 24;
constexpr int STATE_AT = 32;
constexpr int32_t LIVE = 1;
constexpr int32_t DELETED = 2;
constexpr int32_t SLOTS_PER_READ = 4096;

// The 26 texts as stored, each with its length: what the contact is,
// without the bytes behind the lengths, which mean nothing.
size_t identity_bytes(const ContactRecord& record, char* out) {
  size_t size = 0;
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    std::string_view text = stored_text(record, n);
    out[size++] = static_cast<char>(text.size());
    std::memcpy(out + size, text.data(), text.size());
    size += text.size();
  }
  return size;
}

uint64_t uuid_prefix(const Uuid& uuid) {
  return engine::load_le64(uuid.data());
}

bool slot_sound(const uint8_t* slot) {
  return engine::fnv1a(slot, CHECK_AT) == engine::load_le64(slot + CHECK_AT);
}

void seal(uint8_t* slot) {
  engine::store_le64(slot + CHECK_AT, engine::fnv1a(slot, CHECK_AT));
}

off_t offset_of(int32_t n) {
  return static_cast<off_t>(n) * IDENTITY_SLOT_SIZE;
}

}  // namespace

Uuid content_uuid(const ContactRecord& record, int occurrence) {
  char identity[CONTACT_RECORD_SIZE + 16];
  size_t size = identity_bytes(record, identity);
  if (occurrence > 0) size += std::snprintf(identity + size, 16, "#%d", occurrence);
  // RFC 4122 version 5, as libuuid's uuid_generate_sha1 makes it.
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, UID_NAMESPACE.size(), UID_NAMESPACE.data());
  sha1_update(&sha, size, reinterpret_cast<const uint8_t*>(identity));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  Uuid uuid;
  std::copy_n(digest, uuid.size(), uuid.begin());
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x50);  // version 5
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text = "urn:uuid:";
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += HEX[uuid[i] >> 4];
    text += HEX[uuid[i] & 0x0F];
  }
  return text;
}

uint64_t content_hash(const ContactRecord& record) {
  char identity[CONTACT_RECORD_SIZE];
  size_t size = identity_bytes(record, identity);
  return engine::fnv1a(reinterpret_cast<const uint8_t*>(identity), size);
}

DataFileState data_file_state(const engine::DataFile& file) {
  DataFileState state;
  state.size = static_cast<off_t>(file.slot_count) * file.transfer_size;
  engine::store_le32(state.header.data() + engine::FIRST_FREE_OFFSET, file.first_free);
  engine::store_le32(state.header.data() + engine::FREE_COUNT_OFFSET, file.free_count);
  engine::store_le32(state.header.data() + engine::ROOT_PAGE_OFFSET, file.root_page);
  engine::store_le16(state.header.data() + engine::RECORD_SIZE_OFFSET, file.record_size);
  return state;
}

bool IdentityFile::open(bool for_changes, const DataFileState& data, bool& stale) {
  close();
  stale = true;
  std::string path = platform::resolve_file_name(IDENTITY_FILE_NAME);
  int flags = (for_changes ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  fd_ = platform::file_open(path, flags);
  if (fd_ < 0) {
    // Not there, or not ours to create or write (invariant 7); any other
    // refusal is the disk's.
    int code = platform::last_file_error();
    if (code != platform::DOS_FILE_NOT_FOUND && code != platform::DOS_PATH_NOT_FOUND &&
        code != platform::DOS_ACCESS_DENIED) {
      fail();
    }
    return false;
  }
  writable_ = for_changes;
  Slot header{};
  off_t size = platform::file_size(fd_);
  if (size < 0) fail();
  if (size < IDENTITY_SLOT_SIZE) return true;
  if (!platform::file_pread_all(fd_, header.data(), header.size(), 0)) fail();
  if (!std::equal(MAGIC.begin(), MAGIC.end(), header.begin()) || !slot_sound(header.data())) {
    return true;
  }
  DataFileState recorded;
  recorded.size = static_cast<off_t>(engine::load_le64(header.data() + 8));
  std::copy_n(header.begin() + 16, recorded.header.size(), recorded.header.begin());
  // Slots missing for records of the data file were never matched.
  off_t records = data.size / CONTACT_RECORD_SIZE;
  stale = !(recorded == data) || size < records * IDENTITY_SLOT_SIZE;
  written_state_ = recorded;
  state_written_ = true;
  return true;
}

void IdentityFile::close() {
  int fd = fd_;
  fd_ = -1;
  // On the engine's fatal path the close is all that is left to do.
  if (fd >= 0 && platform::file_close(fd) != 0 && !engine::in_fatal_error) fail();
  writable_ = false;
  dirty_ = false;
  taken_loaded_ = false;
  state_written_ = false;
  taken_.clear();
  taken_since_.clear();
  next_rank_.clear();
}

void IdentityFile::fail() {
  // A failed read, write or commit is the disk's: the engine's fatal
  // error, as for the database's own files.
  close();
  engine::engine_error = static_cast<uint16_t>(platform::last_file_error());
  if (engine::engine_error == 0) engine::engine_error = engine::ERROR_WRITE;
  engine::engine_fatal_error(IDENTITY_FILE_NAME, 0);
}

bool IdentityFile::read_slot(int32_t n, Slot& slot) {
  if (fd_ < 0 || n < 1) return false;
  // A slot behind the file's end holds nothing; a short file is read as
  // far as it goes.
  slot.fill(0);
  ssize_t got = ::pread(fd_, slot.data(), slot.size(), offset_of(n));
  if (got < 0) fail();
  return got == IDENTITY_SLOT_SIZE && slot_sound(slot.data());
}

void IdentityFile::write_slot(int32_t n, const Slot& slot) {
  if (fd_ < 0 || !writable_) return;
  if (!platform::file_pwrite_all(fd_, slot.data(), slot.size(), offset_of(n))) fail();
  dirty_ = true;
}

bool IdentityFile::stored(int32_t n, const ContactRecord& record, Uuid& uuid) {
  Slot slot;
  if (!read_slot(n, slot) || engine::load_le32(slot.data() + STATE_AT) != LIVE) return false;
  uint64_t hash = content_hash(record);
  if (hash != engine::load_le64(slot.data() + HASH_A_AT) &&
      hash != engine::load_le64(slot.data() + HASH_B_AT)) {
    return false;
  }
  std::copy_n(slot.begin(), uuid.size(), uuid.begin());
  return true;
}

void IdentityFile::load_taken() {
  if (taken_loaded_) return;
  taken_loaded_ = true;
  off_t size = fd_ >= 0 ? platform::file_size(fd_) : 0;
  if (size < 0) fail();
  int32_t slots = static_cast<int32_t>(size / IDENTITY_SLOT_SIZE);
  std::vector<uint8_t> block;
  for (int32_t first = 1; first < slots; first += SLOTS_PER_READ) {
    int32_t count = std::min(SLOTS_PER_READ, slots - first);
    block.resize(static_cast<size_t>(count) * IDENTITY_SLOT_SIZE);
    if (!platform::file_pread_all(fd_, block.data(), block.size(), offset_of(first))) fail();
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* slot = block.data() + static_cast<size_t>(i) * IDENTITY_SLOT_SIZE;
      int32_t state = engine::load_le32(slot + STATE_AT);
      if ((state == LIVE || state == DELETED) && slot_sound(slot)) {
        taken_.push_back(engine::load_le64(slot));
      }
    }
  }
  std::sort(taken_.begin(), taken_.end());
}

bool IdentityFile::taken(const Uuid& uuid) {
  uint64_t prefix = uuid_prefix(uuid);
  return std::binary_search(taken_.begin(), taken_.end(), prefix) ||
         taken_since_.count(prefix) != 0;
}

void IdentityFile::take(const Uuid& uuid) {
  taken_since_.insert(uuid_prefix(uuid));
  if (taken_since_.size() < TAKEN_SINCE_KEPT) return;
  // Merged into the sorted list, in place from its end: a bulk import of
  // a million contacts keeps 8 bytes a UID, not a hash node each.
  std::vector<uint64_t> recent(taken_since_.begin(), taken_since_.end());
  std::sort(recent.begin(), recent.end());
  taken_since_.clear();
  size_t old_size = taken_.size();
  taken_.resize(old_size + recent.size());
  size_t i = old_size, j = recent.size(), at = taken_.size();
  while (j > 0) {
    if (i > 0 && taken_[i - 1] > recent[j - 1]) {
      taken_[--at] = taken_[--i];
    } else {
      taken_[--at] = recent[--j];
    }
  }
}

Uuid IdentityFile::first_seen(const ContactRecord& record) {
  load_taken();
  Uuid plain = content_uuid(record, 0);
  if (!taken(plain)) return plain;
  // Twins: the search starts behind the rank the last one of these
  // contents got, so that a run of identical contacts costs one UUID each.
  int& next = next_rank_[uuid_prefix(plain)];
  for (int rank = std::max(next, 1);; ++rank) {
    Uuid uuid = content_uuid(record, rank);
    if (taken(uuid)) continue;
    next = rank + 1;
    return uuid;
  }
}

namespace {

std::array<uint8_t, IDENTITY_SLOT_SIZE> live_slot(const Uuid& uuid, uint64_t a, uint64_t b) {
  std::array<uint8_t, IDENTITY_SLOT_SIZE> slot{};
  std::copy(uuid.begin(), uuid.end(), slot.begin());
  engine::store_le64(slot.data() + HASH_A_AT, a);
  engine::store_le64(slot.data() + HASH_B_AT, b);
  engine::store_le32(slot.data() + STATE_AT, LIVE);
  seal(slot.data());
  return slot;
}

}  // namespace

void IdentityFile::added(int32_t n, const ContactRecord& record) {
  if (fd_ < 0 || !writable_) return;
  Uuid uuid = first_seen(record);
  take(uuid);
  uint64_t hash = content_hash(record);
  write_slot(n, live_slot(uuid, hash, hash));
}

void IdentityFile::updating(int32_t n, const ContactRecord& old_record,
                            const ContactRecord& new_record) {
  if (fd_ < 0 || !writable_) return;
  Uuid uuid;
  if (!stored(n, old_record, uuid)) {
    uuid = first_seen(old_record);
    take(uuid);
  }
  write_slot(n, live_slot(uuid, content_hash(old_record), content_hash(new_record)));
  // Invariant 2: on disk before the record is.
  commit();
}

void IdentityFile::removed(int32_t n) {
  Slot slot;
  if (!writable_ || !read_slot(n, slot)) return;
  if (engine::load_le32(slot.data() + STATE_AT) != LIVE) return;
  engine::store_le32(slot.data() + STATE_AT, DELETED);
  seal(slot.data());
  write_slot(n, slot);
}

void IdentityFile::rematch(int32_t length, RecordReader read, void* context) {
  if (fd_ < 0 || !writable_) return;
  constexpr int32_t BLOCK = 64;
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK) * CONTACT_RECORD_SIZE);
  for (int32_t first = 1; first < length && fd_ >= 0; first += BLOCK) {
    int32_t count = std::min(BLOCK, length - first);
    read(context, first, count, block.data());
    for (int32_t n = first; n < first + count && fd_ >= 0; ++n) {
      const auto& record = *reinterpret_cast<const ContactRecord*>(
          block.data() + static_cast<size_t>(n - first) * CONTACT_RECORD_SIZE);
      if (!engine::record_in_use(&record)) {
        removed(n);
        continue;
      }
      Uuid uuid;
      if (stored(n, record, uuid)) continue;
      added(n, record);
    }
  }
  // Slots behind the data file's end (a data file made anew) name nothing.
  if (fd_ < 0) return;
  off_t size = platform::file_size(fd_);
  if (size < 0) fail();
  if (size > offset_of(std::max(length, 1))) {
    if (platform::file_truncate(fd_, offset_of(std::max(length, 1))) != 0) fail();
    dirty_ = true;
  }
}

void IdentityFile::commit() {
  if (fd_ < 0 || !dirty_) return;
  if (platform::file_fdatasync(fd_) != 0) fail();
  dirty_ = false;
}

void IdentityFile::commit_state(const DataFileState& state) {
  if (fd_ < 0 || !writable_) return;
  // Nothing new since the last: nothing written.
  if (!dirty_ && state_written_ && state == written_state_) return;
  Slot header{};
  std::copy(MAGIC.begin(), MAGIC.end(), header.begin());
  engine::store_le64(header.data() + 8, static_cast<uint64_t>(state.size));
  std::copy(state.header.begin(), state.header.end(), header.begin() + 16);
  seal(header.data());
  if (!platform::file_pwrite_all(fd_, header.data(), header.size(), 0)) fail();
  dirty_ = true;
  commit();
  written_state_ = state;
  state_written_ = true;
}

}  // namespace contacts
