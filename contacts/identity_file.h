// CORDEXA.UID: each contact's UID, kept beside the database so that it
// stays the same across every edit and every pack for as long as the
// contact exists. The data file has no room for it, and the DOS program
// neither reads nor writes this file.
//
// A UID is "urn:uuid:" and 16 bytes. A contact first seen (in a database
// made before this file, or added by another program) gets the name-based
// UUID of its contents, content_uuid(record, rank): the rank is the lowest
// 0, 1, ... whose UUID no slot of the file holds yet, so identical
// contacts in record order get 0, 1, 2, ... as the export has always
// ranked them, and cards exported before keep their names. A contact the
// database adds gets its UID the same way, once, when it is added.
//
// Layout: 64-byte slots, little-endian; slot n (offset n * 64) belongs to
// record n of CORDEXA.DAT, slot 0 is the header.
//   HEADER  OFFSET SIZE  MEANING
//           0      8     "CDXUID01"
//           8      8     the data file's size at the last commit of this state
//           16     14    the data file's record 0, bytes 0..13 (free chain
//                        head, free count, root, record size) then
//           30     26    zeros
//           56     8     FNV-1a 64 of bytes 0..55
//   SLOT    0      16    the UUID
//           16     8     content hash A (content_hash)
//           24     8     content hash B
//           32     4     1 live (the record holds the contact), 2 deleted
//           36     20    zeros
//           56     8     FNV-1a 64 of bytes 0..55
// A slot of zeros, or one whose check fails, holds nothing. The file may
// be shorter than the data file (missing slots hold nothing) or longer
// (slots behind the data file's end are never read).
//
// Invariants (what a kill or a power loss can leave, and what the open
// does with it):
//   1. Record n's UID is its slot's when the slot is live, its check holds
//      and the record's content hash is A or B; otherwise the record has
//      no stored UID and gets one by its contents (above). No slot is
//      ever trusted on its record number alone, so a record that another
//      program changed, or an add whose slot a power loss lost, is
//      re-derived, never given a UID that named other contents.
//   2. An edit writes the slot {UID, hash of the old contents, hash of the
//      new} and commits it (fdatasync) before the record is written: the
//      record on disk is then the old or the new contents, and either
//      matches. A slot (64 bytes, aligned) lies in one sector.
//   3. An add writes the slot after the record, committed with the data
//      file. Lost, the slot fails invariant 1 and the open derives the UID
//      again: the same as the add gave (same contents, same slots taken).
//      Every UUID a slot has held stays taken while the slot holds it,
//      deleted slots included, so a deleted contact's UID never goes to
//      another contact, in its record or elsewhere.
//   4. A delete marks the slot deleted once the record's freeing is on
//      disk: after the data file's next commit (the confirmation, a flush,
//      a clean close), never before it, since a power loss keeps any
//      subset of what two files wrote since their commits: a deleted slot
//      beside a record still in use would cost that contact its UID. Lost,
//      the slot stays live for a free record, which is never read; a later
//      add of that record writes its own slot (invariant 3), and a mark
//      still waiting for it is dropped.
//   5. The pack (utilities/pack_data_file.h) copies each move's slot from
//      its source to its destination once the batch's journal is
//      committed, and commits them before it writes the destinations in
//      use; the source's slot is left as it is (its record is free
//      afterwards). The cut cuts this file at the same record. The hash
//      leaves the status_word out, so a copy and its contact have one hash.
//   6. The header's state (the data file's size and header) is written and
//      committed, with every slot written before it, at each flush of the
//      database and at a clean close (the confirmation of a change commits
//      the data file alone: see invariants 2..4). The
//      open for changes matches every record against its slot and derives
//      what fails (re-match by content) when the file is missing or
//      damaged, after an unclean end, or when the data file's size or
//      header differs from the state: another program changed the file,
//      or the packer packed it. A change in place by another program that
//      leaves both as they were is caught by invariant 1 when the record
//      is read.
//   7. Opened for reading (export), the file is only read; a missing one,
//      or one we may not read, means no stored UIDs (each contact by its
//      contents). Opened for changes, one we may not create or write
//      leaves the session without stored UIDs (each by content, as before
//      this file). Any other failed read, write or commit is the engine's
//      fatal error, naming CORDEXA.UID, as for the database's own files.
//   8. The re-match of invariant 6 runs at the first change after the open
//      (or the first UID asked for), not in the open: the program starts
//      as fast on a large database, and a start that changes nothing
//      writes nothing here. Until it has run, no state is written.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contacts/contact_record.h"
#include "engine/data_file.h"

namespace contacts {

constexpr std::string_view IDENTITY_FILE_NAME = "CORDEXA.UID";
constexpr int IDENTITY_SLOT_SIZE = 64;

using Uuid = std::array<uint8_t, 16>;

// The name-based (SHA-1, RFC 4122 version 5) UUID of the record's 26
// texts, each with its length, and for `occurrence` > 0 "#occurrence".
Uuid content_uuid(const ContactRecord& record, int occurrence);
// "urn:uuid:" and the UUID in lower-case hex.
std::string uuid_text(const Uuid& uuid);
// FNV-1a 64 of the same bytes content_uuid names (the status_word and the
// bytes behind each text's length left out).
uint64_t content_hash(const ContactRecord& record);

// The data file's state the header records.
struct DataFileState {
  off_t size = 0;
  std::array<uint8_t, 14> header{};
  bool operator==(const DataFileState&) const = default;
};

// The data file's state as the engine holds it: what its header on disk
// says once the header is written (at a flush, a close, and after the
// open's reading of it).
DataFileState data_file_state(const engine::DataFile& file);

class IdentityFile {
 public:
  IdentityFile() = default;
  IdentityFile(const IdentityFile&) = delete;
  IdentityFile& operator=(const IdentityFile&) = delete;
  ~IdentityFile() { close(); }

  // Opens CORDEXA.UID of the current directory: for changes (created when
  // missing) or for reading. False when it is not there to use (no stored
  // UIDs then). `stale` is set when its header is missing, damaged or
  // records another state than `data`: the caller re-matches.
  bool open(bool for_changes, const DataFileState& data, bool& stale);
  void close();
  bool is_open() const { return fd_ >= 0; }

  // The UID record n holds by invariant 1, into `uuid`; false when none.
  bool stored(int32_t n, const ContactRecord& record, Uuid& uuid);
  // The UID of contents `record` first seen: the lowest rank not taken
  // (taken only by the add or edit that stores it: asked again, the same).
  Uuid first_seen(const ContactRecord& record);

  // The hooks of the database's three changes (invariants 2..4).
  void added(int32_t n, const ContactRecord& record);
  void updating(int32_t n, const ContactRecord& old_record, const ContactRecord& new_record);
  void removed(int32_t n);
  // The data file is committed: the slots of the contacts removed since
  // are marked deleted (invariant 4), committed with this file's next
  // commit. commit_state does it first.
  void write_deletions();
  // Every record `length` slots cover matched against its slot (invariant
  // 6): `read` gives records first..first+count-1 into a buffer.
  using RecordReader = void (*)(void* context, int32_t first, int32_t count, void* records);
  void rematch(int32_t length, RecordReader read, void* context);

  // The pack is about to move slots and drop the deleted ones
  // (utilities/pack_data_file.h): the deleted contacts' UUIDs stay taken
  // for the session, and the list is read from the file again after it.
  void packing();
  // Drops the list of the UUIDs taken that the UIDs made use, to be read
  // from the file again at the next one: a batch of adds, done making
  // UIDs, leaves its room to the indexes' sort.
  void release_taken();

  // Commits what was written since (fdatasync); `state` given, the header
  // with it first.
  void commit();
  void commit_state(const DataFileState& state);

 private:
  using Slot = std::array<uint8_t, IDENTITY_SLOT_SIZE>;
  bool read_slot(int32_t n, Slot& slot);
  void mark_deleted(int32_t n, const Uuid* uuid);
  bool read_slot_in_order(int32_t n, Slot& slot);
  void forget_window();
  void write_slot(int32_t n, const Slot& slot);
  bool holds(uint32_t reference, const Uuid& uuid);
  void load_taken();
  void merge_recent();
  bool taken(const Uuid& uuid);
  void take(const Uuid& uuid, int32_t n);
  void add_recent(uint32_t key, uint32_t reference);
  void displace(const uint8_t* slot);
  [[noreturn]] void fail();

  int fd_ = -1;
  // Contacts removed since the data file's last commit, with the UUID their
  // slot held (invariant 4): marked only while it still holds it.
  std::vector<std::pair<int32_t, Uuid>> deletions_;
  bool writable_ = false;
  bool dirty_ = false;
  // The file's length in slots, the header's included.
  int32_t slots_in_file_ = 0;
  // Slots window_first_.. as read ahead for stored(), kept as written.
  std::vector<uint8_t> window_;
  int32_t window_first_ = 0;
  int32_t window_count_ = 0;
  int32_t asked_ = -1;  // the record stored() was asked for last
  // The state the header holds on disk.
  DataFileState written_state_;
  bool state_written_ = false;
  // The UUIDs taken: every one a slot held at the first UID made, and
  // those made since. Each is kept as a few of its bits and the slot that
  // holds it, and a hit is confirmed by reading that slot, so that the
  // list costs 4 bytes a contact (5 beyond 8,388,608 slots: the 8 bits of
  // the UUID behind its bucket's, and the slot that holds it or its place
  // in displaced_) and never gives a UUID's rank by its
  // bits alone. taken_ is read from the file (again after release_taken
  // or when it has grown out of its buckets), bucketed by the UUID's
  // first bucket_bits_ bits; those made since sit in recent_ until
  // merged into it.
  bool taken_loaded_ = false;
  bool tracking_ = false;  // a list loaded this session: displaced_ kept
  int bucket_bits_ = 0;
  std::vector<uint32_t> bucket_start_;
  std::vector<uint8_t> taken_;  // entries of entry_bytes_ each
  size_t entry_bytes_ = 4;
  // Open addressing: (32 bits of the UUID) << 32 | reference, 0 for none.
  std::vector<uint64_t> recent_;
  size_t recent_count_ = 0;
  // UUIDs taken whose slot was written over or cut since the list was
  // first read (a deleted contact's whose record an add reused, or that a
  // pack dropped): no slot confirms them any more, but they stay taken for
  // the session. The list's entries for them point here.
  std::vector<Uuid> displaced_;
  // For contents with many twins: the rank to try first for the next
  // one. Set when a UUID first_seen made is taken.
  std::unordered_map<uint64_t, int> next_rank_;
  struct MadeUuid {
    Uuid uuid{};
    uint64_t plain = 0;
    int rank = 0;
  } last_made_;
};

}  // namespace contacts
