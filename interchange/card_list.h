// The cards of a folder of one card per contact, as the directory export
// and the sync see them: a card's stamp (size and modification time) and
// the hash of its bytes, and the export's list of the cards it wrote.
//
// A directory export lists the cards it wrote, with the size,
// modification time and hash of the bytes each was left with, in
// CARD_LIST. A card another program changed since (its bytes no longer
// those written) is never overwritten nor removed: it is left as it is and
// named, and the export ends with EXIT_KEPT_CHANGED. A card in the place
// of one to write that the list does not name (not of our writing, or the
// list lost) counts as changed unless it holds the very bytes it would
// get. The next export removes the listed cards it does not write again
// (contacts deleted since) while they are as it left them. A card the user
// deleted is written again. Cards of other names are never touched. A
// first sync of the folder reads the list to tell which side changed.
//
//   CARD_LIST   one line a card: "<size> <mtime in ns> <hash> <file name>",
//               the hash FNV-1a 64 of the card's bytes in 16 hex digits;
//               lines of earlier exports have no hash.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace interchange {

constexpr const char* CARD_LIST = ".cordexa-export";

// An unchanged stamp is taken for unchanged bytes.
struct CardStamp {
  long long size = -1;
  long long mtime_ns = -1;
  bool operator==(const CardStamp&) const = default;
};
struct ListedCard {
  CardStamp stamp;
  uint64_t hash = 0;
  bool hashed = false;  // lines of earlier exports have none
};
using CardList = std::map<std::string, ListedCard>;

// FNV-1a 64 of a card's bytes (engine::fnv1a).
uint64_t card_hash(std::string_view bytes);
// A hash as the lists write it: 16 lower-case hex digits.
std::string hash_text(uint64_t hash);
// The hash `text` writes; false unless it is 16 lower-case hex digits.
bool hash_of_text(std::string_view text, uint64_t& hash);
// The card's stamp; size -1 when it is no regular file (or is gone).
CardStamp stamp_of(const std::string& path);
// The bytes of the regular file `path` (a link is not followed); false
// when it cannot be read.
bool read_card(const std::string& path, std::string& bytes);
// True when the card at `path` holds the bytes the list says it was
// written with: its stamp alone when that is unchanged, else its hash.
bool as_written(const std::string& path, const ListedCard& listed, std::string& bytes);
// CARD_LIST of `dir` (ending in "/"); empty when there is none.
CardList read_card_list(const std::string& dir);

}  // namespace interchange
