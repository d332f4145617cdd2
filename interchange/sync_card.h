// A card of a synced folder rewritten from its contact: the properties the
// contact's fields come from are replaced, every other one stays as it
// stands in the folder, byte for byte.
//
// Mapped (replaced): FN, N, ORG, TITLE, ROLE, ADR, TEL, NOTE and our
// X-CORDEXA-... properties, whatever their group. Kept: everything else,
// in its order, folded as it was: VERSION, UID, PRODID, EMAIL, PHOTO,
// CATEGORIES, X-..., groups of kept properties (item1.X-ABLABEL). A card
// with no VERSION gets 4.0.
//
// Read back (contact_from_vcard), the rewritten card gives the contact's
// 26 fields exactly. Kept properties that the reading turns into note
// lines (EMAIL: "Email: ...") are not written a second time: the NOTE
// written holds the contact's note lines but those that the kept
// properties give back after it (all that read back so: a NOTE of four
// lines would read the same with theirs in it too). Where no such split
// gives the fields back (a note line of an e-mail address edited in the
// program), the kept properties that give note lines are left out and the
// NOTE holds every line; as a last resort only the card's UID is kept
// beside the mapped properties. Each property so left out is named in
// `dropped`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "interchange/contact_card.h"

namespace interchange {

// One content line of a card as it stands in the file: its property name
// (upper case, without its group) and its bytes, folds and line end
// included.
struct RawProperty {
  std::string name;
  std::string_view bytes;
};

// The content lines of the first card of `text` between its BEGIN and END
// (blank lines left out), in order; false when there is no whole card.
bool raw_properties(std::string_view text, std::vector<RawProperty>& out);

// True for the properties a contact's fields are written to (above).
bool mapped_property(std::string_view name);

// The card `old_card` (one card, well formed) rewritten for the contact
// `fields`, whose UID is `uid` (used only where the card has none).
std::string rewrite_card(std::string_view old_card, const contacts::FormFields& fields,
                         const std::string& uid, const KeyCaptions& captions,
                         std::vector<std::string>& dropped);

// True when `card` (one card) read back gives exactly the fields of `record`.
bool card_gives(std::string_view card, const contacts::ContactRecord& record);

}  // namespace interchange
