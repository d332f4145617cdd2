// The contacts of the database in the current directory in name order, as
// the program's "By Name" shows them, read a block at a time: what an
// export walks. Its memory does not grow with the database: the name index
// CORDEXA.IX1 is walked through the engine's page cache, and the records
// of each block of entries are read with one transfer per run of
// neighbouring record numbers; a walk of a name index opened for reading
// alone keeps the page cache small (the path to the leaf), since it reads
// each page once.
//
// Opening goes through the database's open for reading, which recovers
// first only when something needs it (a cut change, an unclean end) and
// otherwise writes nothing; a name index that is damaged, or missing over
// contacts (the packer leaves them so), is rebuilt by the open for changes
// instead, as the program's start does. So an export sees the contacts the
// program shows and changes no byte of a sound database.
//
// Each contact comes with its UID when asked for: the one CORDEXA.UID
// keeps for it (contacts/identity_file.h), else by its contents
// (contact_card.h): the plain one, or for the second and later of identical contacts (which have
// one name key, so they stand together, in record order) the one ranked
// by how many identical ones came before it. Memory for that grows only
// with a run of contacts of one name (about 40 bytes a contact).
//
// REQUIRES: this process holds the lock on the directory. The engine's
// fatal error ends the process (store.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/index_file.h"

namespace interchange {

struct NameOrderContact {
  int32_t record = 0;
  const contacts::ContactRecord* contact = nullptr;  // valid until the next call to next()
  std::string uid;                                   // empty without UIDs
};

class NameOrder {
 public:
  NameOrder() = default;
  NameOrder(const NameOrder&) = delete;
  NameOrder& operator=(const NameOrder&) = delete;
  ~NameOrder();

  // False with `error` set when there is no readable database here.
  bool open(std::string& error, bool with_uids = true);
  // The next contact, nullptr after the last one. A record that cannot
  // be read is the engine's fatal error.
  const NameOrderContact* next();
  // The contacts the data file's header counts in use (the records less
  // the free ones): what a progress line counts towards.
  int64_t expected() const { return expected_; }

 private:
  bool fill_block();

  static constexpr size_t BLOCK_RECORDS = 128;
  contacts::Database db_;
  engine::IndexFile own_index_;         // opened here when db_ is read-only
  engine::IndexFile* index_ = nullptr;  // the name index walked
  int32_t slots_ = 0;
  int64_t expected_ = 0;
  bool with_uids_ = true;
  bool index_done_ = false;
  bool small_cache_ = false;  // the page cache is the walk's, not the program's
  // The block: its entries in index order, and their records.
  std::vector<int32_t> records_;
  std::unique_ptr<uint8_t[]> bytes_;
  std::vector<uint32_t> slot_of_;  // where entry i's record is in bytes_
  size_t at_ = 0;
  NameOrderContact current_;
  // The run of contacts of the current name: how often each plain UID
  // (its 128 bits) came in it so far.
  struct UidBits {
    uint64_t high = 0, low = 0;
    bool operator==(const UidBits&) const = default;
  };
  struct UidHash {
    size_t operator()(const UidBits& bits) const { return bits.high ^ (bits.low * 31); }
  };
  static UidBits uid_bits(std::string_view uid);
  engine::KeyString run_key_;
  std::unordered_map<UidBits, int, UidHash> run_uids_;
};

}  // namespace interchange
