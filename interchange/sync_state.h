// The state of one synced folder at its last sync, in a file of our own in
// the folder (STATE_FILE), so that several folders can be synced with one
// database and each change on either side is seen once.
//
//   STATE_FILE   the line "cordexa-sync 1", then one line a pair of a
//                contact and its card, fields apart by one blank:
//     uuid      the contact's UID (CORDEXA.UID), 32 hex digits
//     content   contacts::content_hash of the contact, 16 hex digits
//     size      the card's size in bytes  } its stamp: an unchanged stamp
//     mtime     its mtime in nanoseconds  } is taken for unchanged bytes
//     hash      FNV-1a 64 of the card's bytes, 16 hex digits
//     file      the card's file name, or "*" for "<uuid>.vcf"
//     card uid  the card's own UID text, or "*" for "urn:uuid:<uuid>",
//               "-" for a card without one
//   A file name or UID has "%", "*" and "-" at its start, blanks, control
//   characters and DEL written as "%" and two hex digits.
// The file is replaced as a whole (written beside it, committed, renamed
// over it, the folder committed): a cut leaves the old state or the new.
// A line that cannot be read is left out (its pair then is found again by
// UID or by contents).
//
// Memory: about 80 bytes a pair whose names are of the standard form.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/identity_file.h"
#include "interchange/card_list.h"

namespace interchange {

constexpr const char* STATE_FILE = ".cordexa-sync";

struct SyncPair {
  static constexpr uint32_t STANDARD = UINT32_MAX;  // the name or UID of the standard form
  static constexpr uint32_t NONE = UINT32_MAX - 1;  // a card without a UID
  contacts::Uuid contact{};
  uint64_t content_hash = 0;
  uint64_t card_hash = 0;
  CardStamp stamp;
  uint32_t name = STANDARD;      // else an index into SyncState::texts
  uint32_t card_uid = STANDARD;  // else an index into SyncState::texts, or NONE
};

struct SyncState {
  bool found = false;  // the folder had a state file
  std::vector<SyncPair> pairs;
  std::vector<std::string> texts;  // the names and UIDs of other forms

  // "<uuid>.vcf"; "urn:uuid:<uuid>".
  static std::string standard_name(const contacts::Uuid& uuid);
  std::string name_of(const SyncPair& pair) const;
  // The card's UID; "" for a card without one.
  std::string card_uid_of(const SyncPair& pair) const;
  // Sets the pair's name and card UID, the standard forms where they are.
  void set_names(SyncPair& pair, const std::string& name, const std::string& card_uid);
};

// The state file of `dir` (ending in "/"); `found` false when there is
// none. False with `error` when it is there but cannot be read.
bool read_sync_state(const std::string& dir, SyncState& state, std::string& error);
// Writes `pairs` (each with its names in `state.texts`) as the state of
// `dir` (above); false with `error` on a failed file operation.
bool write_sync_state(const std::string& dir, const SyncState& state, std::string& error);

// A file of `dir` replaced durably: written beside it (a name of our own
// that is no card's), a block at a time as `text` grows, committed,
// renamed over it. Gone, an unfinished one is removed.
class DurableFile {
 public:
  static constexpr size_t BLOCK = 1 << 16;
  DurableFile() = default;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();
  bool open(const std::string& dir, const std::string& name, std::string& error);
  // Writes out what `text` holds once that is a block or more.
  bool write_block(std::string& error);
  bool finish(std::string& error);
  std::string text;

 private:
  bool failed(const std::string& file, std::string& error);
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  off_t written_ = 0;
};

// `bytes` as the file `dir` + `name`, durably: written beside it,
// committed, renamed over it. The folder itself is committed by
// sync_directory. False with `error`.
bool write_file_durably(const std::string& dir, const std::string& name, std::string_view bytes,
                        std::string& error);
bool sync_directory(const std::string& dir, std::string& error);
// True for a file name that a write_file_durably cut by a kill left.
bool is_sync_temporary(std::string_view name);

}  // namespace interchange
