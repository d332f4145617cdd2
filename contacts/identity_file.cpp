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
// The list of UUIDs taken: about BUCKET_LOAD UUIDs a bucket when read,
// read again once the buckets hold BUCKET_LIMIT a bucket on average (a
// bucket is scanned whole, and each UUID of it whose 8 bits match is read
// from its slot).
constexpr int MIN_BUCKET_BITS = 4;
constexpr int MAX_BUCKET_BITS = 24;
constexpr size_t BUCKET_LOAD = 16;
constexpr size_t BUCKET_LIMIT = 64;
// The UUIDs made since the list was read, in a table of RECENT_TABLE,
// merged into the list when it holds half as many.
constexpr size_t RECENT_TABLE = 32768;
// Slots read at once by stored() when it is asked for records in order.
constexpr int32_t WINDOW_SLOTS = 256;
// The ranks a twin's search tries from 1 before its contents get a rank to
// start from in next_rank_.
constexpr int RANKS_SEARCHED = 8;
// An entry of the list whose UUID no slot holds any more: the rest of its
// reference is its place in displaced_.
constexpr uint32_t DISPLACED = 0x80000000;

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

// The UUID's first 32 bits, which the list of UUIDs taken is ordered by
// (the name-based UUID's first six bytes are all the hash's).
uint32_t taken_key(const uint8_t* uuid) {
  return static_cast<uint32_t>(uuid[0]) << 24 | static_cast<uint32_t>(uuid[1]) << 16 |
         static_cast<uint32_t>(uuid[2]) << 8 | uuid[3];
}

// An entry of the list: the tag (8 bits of the UUID) and its reference,
// in 3 bytes (a list whose references all fit in SHORT_REFERENCES, the
// displaced flag its top bit) or 4.
constexpr uint32_t SHORT_REFERENCES = 1u << 23;

uint32_t read_reference(const uint8_t* entry, size_t width) {
  if (width == 5) return engine::load_le32(entry + 1);
  uint32_t reference = entry[1] | static_cast<uint32_t>(entry[2]) << 8 |
                       static_cast<uint32_t>(entry[3] & 0x7F) << 16;
  return (entry[3] & 0x80) ? (reference | DISPLACED) : reference;
}

void write_entry(uint8_t* entry, size_t width, uint8_t tag, uint32_t reference) {
  entry[0] = tag;
  if (width == 5) {
    engine::store_le32(entry + 1, reference);
    return;
  }
  uint32_t place = reference & ~DISPLACED;
  entry[1] = static_cast<uint8_t>(place);
  entry[2] = static_cast<uint8_t>(place >> 8);
  entry[3] = static_cast<uint8_t>((place >> 16) | ((reference & DISPLACED) ? 0x80 : 0));
}

// True when `reference` fits an entry of `width` bytes.
bool fits(uint32_t reference, size_t width) {
  return width == 5 || (reference & ~DISPLACED) < SHORT_REFERENCES;
}

bool slot_sound(const uint8_t* slot) {
  return engine::fnv1a(slot, CHECK_AT) == engine::load_le64(slot + CHECK_AT);
}

bool holds_a_uuid(const uint8_t* slot) {
  int32_t state = engine::load_le32(slot + STATE_AT);
  return (state == LIVE || state == DELETED) && slot_sound(slot);
}

void seal(uint8_t* slot) {
  engine::store_le64(slot + CHECK_AT, engine::fnv1a(slot, CHECK_AT));
}

// The UUID a slot begins with.
Uuid uuid_of(const uint8_t* slot) {
  Uuid uuid;
  std::copy_n(slot, uuid.size(), uuid.begin());
  return uuid;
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
  slots_in_file_ = static_cast<int32_t>(size / IDENTITY_SLOT_SIZE);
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
  deletions_.clear();
  slots_in_file_ = 0;
  forget_window();
  std::vector<uint8_t>().swap(window_);
  state_written_ = false;
  release_taken();
  tracking_ = false;
  displaced_.clear();
  next_rank_.clear();
  last_made_ = {};
}

void IdentityFile::release_taken() {
  taken_loaded_ = false;
  std::vector<uint32_t>().swap(bucket_start_);
  std::vector<uint8_t>().swap(taken_);
  std::vector<uint64_t>().swap(recent_);
  recent_count_ = 0;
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
  if (tracking_ && n < slots_in_file_) {
    Slot old;
    if (read_slot(n, old) && !std::equal(slot.begin(), slot.begin() + 16, old.begin())) {
      displace(old.data());
    }
  }
  if (!platform::file_pwrite_all(fd_, slot.data(), slot.size(), offset_of(n))) fail();
  if (n >= window_first_ && n < window_first_ + window_count_) {
    std::copy(slot.begin(), slot.end(),
              window_.begin() + static_cast<ptrdiff_t>(n - window_first_) * IDENTITY_SLOT_SIZE);
  }
  slots_in_file_ = std::max(slots_in_file_, n + 1);
  dirty_ = true;
}

void IdentityFile::displace(const uint8_t* slot) {
  if (!holds_a_uuid(slot)) return;
  displaced_.push_back(uuid_of(slot));
  // A list read later reads displaced_ too.
  if (taken_loaded_) {
    add_recent(taken_key(slot), DISPLACED | static_cast<uint32_t>(displaced_.size() - 1));
  }
}

bool IdentityFile::holds(uint32_t reference, const Uuid& uuid) {
  if (reference & DISPLACED) return displaced_[reference & ~DISPLACED] == uuid;
  Slot slot;
  return read_slot(static_cast<int32_t>(reference), slot) && holds_a_uuid(slot.data()) &&
         std::equal(uuid.begin(), uuid.end(), slot.begin());
}

void IdentityFile::packing() {
  forget_window();
  // The pack writes over and cuts the deleted contacts' slots.
  if (tracking_) {
    Slot slot;
    for (int32_t n = 1; n < slots_in_file_; ++n) {
      if (read_slot(n, slot) && engine::load_le32(slot.data() + STATE_AT) == DELETED) {
        displaced_.push_back(uuid_of(slot.data()));
      }
    }
    // Those removed since the last commit, still live on file, too: the
    // pack may write over their slots before the marks could go.
    for (const auto& deletion : deletions_) displaced_.push_back(deletion.second);
  }
  deletions_.clear();
  release_taken();
}

bool IdentityFile::read_slot_in_order(int32_t n, Slot& slot) {
  bool in_order = n == asked_ + 1;
  asked_ = n;
  if (n < window_first_ || n >= window_first_ + window_count_) {
    if (!in_order || fd_ < 0 || n < 1) return read_slot(n, slot);
    // The next one of a walk in record order: this slot and those behind
    // it in one read (a short file as far as it goes).
    window_.resize(static_cast<size_t>(WINDOW_SLOTS) * IDENTITY_SLOT_SIZE);
    ssize_t got = ::pread(fd_, window_.data(), window_.size(), offset_of(n));
    if (got < 0) fail();
    window_first_ = n;
    window_count_ = static_cast<int32_t>(got / IDENTITY_SLOT_SIZE);
    if (window_count_ == 0) return false;
  }
  const uint8_t* at = window_.data() + static_cast<size_t>(n - window_first_) * IDENTITY_SLOT_SIZE;
  std::copy_n(at, slot.size(), slot.begin());
  return slot_sound(slot.data());
}

void IdentityFile::forget_window() {
  asked_ = -1;
  window_first_ = 0;
  window_count_ = 0;
}

bool IdentityFile::stored(int32_t n, const ContactRecord& record, Uuid& uuid) {
  Slot slot;
  if (!read_slot_in_order(n, slot) || engine::load_le32(slot.data() + STATE_AT) != LIVE)
    return false;
  uint64_t hash = content_hash(record);
  if (hash != engine::load_le64(slot.data() + HASH_A_AT) &&
      hash != engine::load_le64(slot.data() + HASH_B_AT)) {
    return false;
  }
  uuid = uuid_of(slot.data());
  return true;
}

void IdentityFile::load_taken() {
  if (taken_loaded_) return;
  release_taken();
  taken_loaded_ = true;
  tracking_ = true;
  off_t size = fd_ >= 0 ? platform::file_size(fd_) : 0;
  if (size < 0) fail();
  int32_t slots = static_cast<int32_t>(size / IDENTITY_SLOT_SIZE);
  slots_in_file_ = slots;
  const size_t most = static_cast<size_t>(std::max(slots, 1)) + displaced_.size();
  bucket_bits_ = MIN_BUCKET_BITS;
  while (bucket_bits_ < MAX_BUCKET_BITS && (size_t{2} << bucket_bits_) * BUCKET_LOAD <= most) {
    ++bucket_bits_;
  }
  const int shift = 32 - bucket_bits_;
  // Twice through the file: the buckets' sizes, then their entries, so
  // that nothing but the list itself is held.
  std::vector<uint8_t> block;
  auto each_uuid = [&](auto&& visit) {
    for (int32_t first = 1; first < slots; first += SLOTS_PER_READ) {
      int32_t count = std::min(SLOTS_PER_READ, slots - first);
      block.resize(static_cast<size_t>(count) * IDENTITY_SLOT_SIZE);
      if (!platform::file_pread_all(fd_, block.data(), block.size(), offset_of(first))) fail();
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* slot = block.data() + static_cast<size_t>(i) * IDENTITY_SLOT_SIZE;
        if (holds_a_uuid(slot)) visit(taken_key(slot), static_cast<uint32_t>(first + i));
      }
    }
    for (size_t i = 0; i < displaced_.size(); ++i) {
      visit(taken_key(displaced_[i].data()), DISPLACED | static_cast<uint32_t>(i));
    }
  };
  bucket_start_.assign((size_t{1} << bucket_bits_) + 1, 0);
  each_uuid([&](uint32_t key, uint32_t) { ++bucket_start_[(key >> shift) + 1]; });
  for (size_t b = 1; b < bucket_start_.size(); ++b) bucket_start_[b] += bucket_start_[b - 1];
  // Room to grow into without a copy: pages not yet written take no memory.
  size_t count = bucket_start_.back();
  size_t room = std::min(std::max(2 * count, RECENT_TABLE), BUCKET_LIMIT << bucket_bits_);
  // 4 bytes an entry while every slot and displaced UUID, with room to
  // grow, fits 23 bits (8,388,608 slots); 5 beyond.
  entry_bytes_ =
      std::max(static_cast<size_t>(slots), displaced_.size()) * 2 < SHORT_REFERENCES ? 4 : 5;
  taken_.reserve(room * entry_bytes_);
  taken_.resize(count * entry_bytes_);
  std::vector<uint32_t> next(bucket_start_.begin(), bucket_start_.end() - 1);
  each_uuid([&](uint32_t key, uint32_t reference) {
    write_entry(&taken_[next[key >> shift]++ * entry_bytes_], entry_bytes_,
                static_cast<uint8_t>(key >> (shift - 8)), reference);
  });
}

void IdentityFile::merge_recent() {
  size_t size = taken_.size() / entry_bytes_ + recent_count_;
  bool fit = std::all_of(recent_.begin(), recent_.end(), [&](uint64_t entry) {
    return entry == 0 || fits(static_cast<uint32_t>(entry), entry_bytes_);
  });
  if (!fit || size * entry_bytes_ > taken_.capacity() || size > BUCKET_LIMIT << bucket_bits_) {
    // Grown out of its room or of its buckets: read again from the file,
    // which holds every UUID made since in its slot, and displaced_.
    taken_loaded_ = false;
    load_taken();
    return;
  }
  const int shift = 32 - bucket_bits_;
  std::vector<uint64_t> recent;
  recent.reserve(recent_count_);
  for (uint64_t entry : recent_) {
    if (entry != 0) recent.push_back(entry);
  }
  std::fill(recent_.begin(), recent_.end(), 0);
  recent_count_ = 0;
  std::sort(recent.begin(), recent.end());
  // In place from the end: each bucket's entries move up by the number of
  // new ones in the buckets before it, and its new ones follow them.
  const size_t buckets = bucket_start_.size() - 1;
  const size_t width = entry_bytes_;
  size_t old_end = taken_.size() / width;
  taken_.resize((old_end + recent.size()) * width);
  size_t at = old_end + recent.size();
  bucket_start_[buckets] = static_cast<uint32_t>(at);
  size_t j = recent.size();
  for (size_t b = buckets; b-- > 0;) {
    while (j > 0 && (recent[j - 1] >> 32 >> shift) == b) {
      uint64_t entry = recent[--j];
      write_entry(&taken_[--at * width], width, static_cast<uint8_t>(entry >> 32 >> (shift - 8)),
                  static_cast<uint32_t>(entry));
    }
    size_t first = bucket_start_[b];
    size_t length = old_end - first;
    at -= length;
    if (at != first) std::memmove(&taken_[at * width], &taken_[first * width], length * width);
    old_end = first;
    bucket_start_[b] = static_cast<uint32_t>(at);
  }
}

bool IdentityFile::taken(const Uuid& uuid) {
  uint32_t key = taken_key(uuid.data());
  const int shift = 32 - bucket_bits_;
  size_t bucket = key >> shift;
  auto tag = static_cast<uint8_t>(key >> (shift - 8));
  for (uint32_t i = bucket_start_[bucket]; i < bucket_start_[bucket + 1]; ++i) {
    const uint8_t* entry = &taken_[i * entry_bytes_];
    if (entry[0] == tag && holds(read_reference(entry, entry_bytes_), uuid)) return true;
  }
  if (!recent_.empty()) {
    for (size_t i = key & (RECENT_TABLE - 1); recent_[i] != 0; i = (i + 1) & (RECENT_TABLE - 1)) {
      if ((recent_[i] >> 32) == key && holds(static_cast<uint32_t>(recent_[i]), uuid)) return true;
    }
  }
  return false;
}

void IdentityFile::take(const Uuid& uuid, int32_t n) {
  add_recent(taken_key(uuid.data()), static_cast<uint32_t>(n));
  // The ranks below it are all taken now. Kept only for contents with
  // many twins: an import of the same contacts again makes a rank 1 for
  // each, which its search finds at once.
  if (uuid == last_made_.uuid && last_made_.rank >= RANKS_SEARCHED) {
    next_rank_[last_made_.plain] = last_made_.rank + 1;
  }
}

void IdentityFile::add_recent(uint32_t key, uint32_t reference) {
  // A merge may read the list again from the file: every UUID taken is
  // in its slot by now (the slot is written before its UUID is taken).
  if (recent_count_ >= RECENT_TABLE / 2) merge_recent();
  if (recent_.empty()) recent_.assign(RECENT_TABLE, 0);
  size_t i = key & (RECENT_TABLE - 1);
  while (recent_[i] != 0) i = (i + 1) & (RECENT_TABLE - 1);
  recent_[i] = static_cast<uint64_t>(key) << 32 | reference;
  ++recent_count_;
}

Uuid IdentityFile::first_seen(const ContactRecord& record) {
  load_taken();
  Uuid plain = content_uuid(record, 0);
  if (!taken(plain)) return plain;
  // Twins: ranks 1, 2, ... in turn, or from behind the rank the last of
  // these contents took when they have many twins, so that a run of
  // identical contacts costs one UUID each.
  uint64_t prefix = uuid_prefix(plain);
  auto known = next_rank_.find(prefix);
  for (int rank = known != next_rank_.end() ? known->second : 1;; ++rank) {
    Uuid uuid = content_uuid(record, rank);
    if (taken(uuid)) continue;
    last_made_ = {uuid, prefix, rank};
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
  uint64_t hash = content_hash(record);
  write_slot(n, live_slot(uuid, hash, hash));
  take(uuid, n);
}

void IdentityFile::updating(int32_t n, const ContactRecord& old_record,
                            const ContactRecord& new_record) {
  if (fd_ < 0 || !writable_) return;
  Uuid uuid;
  bool made = !stored(n, old_record, uuid);
  if (made) uuid = first_seen(old_record);
  write_slot(n, live_slot(uuid, content_hash(old_record), content_hash(new_record)));
  if (made) take(uuid, n);
  // Invariant 2: on disk before the record is.
  commit();
}

void IdentityFile::removed(int32_t n) {
  Slot slot;
  if (!writable_ || !read_slot(n, slot)) return;
  if (engine::load_le32(slot.data() + STATE_AT) != LIVE) return;
  deletions_.emplace_back(n, uuid_of(slot.data()));
}

void IdentityFile::write_deletions() {
  for (const auto& [n, uuid] : deletions_) mark_deleted(n, &uuid);
  deletions_.clear();
}

// Slot n marked deleted while it is live (and holds `uuid`, when given).
void IdentityFile::mark_deleted(int32_t n, const Uuid* uuid) {
  Slot slot;
  if (fd_ < 0 || !writable_ || !read_slot(n, slot)) return;
  if (engine::load_le32(slot.data() + STATE_AT) != LIVE) return;
  if (uuid != nullptr && !std::equal(uuid->begin(), uuid->end(), slot.begin())) return;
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
      // The records read are those on disk: a free one is freed for good.
      if (!engine::record_in_use(&record)) {
        mark_deleted(n, nullptr);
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
    // UUIDs the list holds stay taken, as deleted contacts' do.
    if (tracking_) {
      Slot slot;
      for (int32_t n = std::max(length, 1); n < slots_in_file_; ++n) {
        if (read_slot(n, slot)) displace(slot.data());
      }
    }
    slots_in_file_ = std::max(length, 1);
    forget_window();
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
  write_deletions();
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
