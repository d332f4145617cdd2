// One contact as a vCard, and a vCard as a contact.
//
// Export (append_contact_vcard), vCard 4.0, properties in this order:
//   BEGIN:VCARD, VERSION:4.0, PRODID, UID  urn:uuid, see contact_uid
//   FN      title, first name, middle initial with ".", last name
//           (the activity, or "(no name)", when all four are empty)
//   N       last_name ; first_name ; middle_initial ; title ;
//   ORG     activity                  TITLE   position
//   ADR     ;; address1 [LF address2] ; city ; state ; zip_code ; country
//   TEL     each phone that has a part, VALUE=text, "(212) 555-0199";
//           the first TYPE=work,voice and PREF=1, the second
//           TYPE=home,voice (the types address books keep: abook keeps
//           work, home, cell and fax only); the parameter X-CORDEXA=PHONE1
//           or PHONE2 says which of the record's phones it is
//   NOTE    the four note lines joined by line breaks (trailing empty
//           lines left off)
//   X-CORDEXA-LAST-DATE, X-CORDEXA-NEXT-DATE   the dates exactly, but
//           none for the cleared form's "  /  /", an empty value for the
//           empty date "  /  /  ", and an empty value with X-CORDEXA=EMPTY
//           for a date of no text at all
//   X-CORDEXA-KEY1, X-CORDEXA-KEY2   with X-CAPTION, the user's caption
//   X-CORDEXA-<FIELD>   the field itself, for the fields the properties
//           above would not give back exactly: the three parts of a phone
//           whose TEL does not read back as them (no North American
//           number), and the first and last name of a contact whose four
//           name fields are empty (an import takes a name from FN then)
//   END:VCARD
// Properties without a value are left out (but an empty date). Every
// text goes out as UTF-8 (text.h) and comes back byte for byte, escapes
// and folds included, so read back (contact_from_vcard) the card gives the
// record's 26 fields exactly.
//
// Import (contact_from_vcard) of cards from anywhere, 2.1 to 4.0:
//   N (or, without one, FN split at its last blank) -> title, first,
//     middle (an initial: "Marie" is cut to "M", listed), last (a suffix
//     appended after a blank); ORG (components joined by ", ") ->
//     activity; TITLE, or ROLE without a TITLE -> position
//   ADR: the preferred one, else the first: street's first line ->
//     address1; its other lines, the extended address and the post office
//     box -> address2; locality, region, postal code, country
//   TEL: ours by X-CORDEXA; a copy of a phone the X-CORDEXA- fields
//     give (a client dropped our mark) is that phone (those fields give
//     it only while a TEL reads as them: when none does, another program
//     changed the number and the TELs give the phone); North American
//     numbers typed work into Ph.#1 and home into Ph.#2, then the rest,
//     the preferred first, into the first free phone; any other whole into
//     a note line "Phone (TYPE): value"
//   EMAIL, a second ADR, ORG, TITLE or ROLE, a ROLE beside a TITLE: a note
//     line each, listed as moved
//   NOTE: its lines; a line over 76 characters wraps after a blank (or at
//     76 when it has none); lines beyond the fourth are dropped, listed
//   X-CORDEXA-<FIELD>: the field, exactly (last, over all of the above)
//   Properties with nothing to go into (CATEGORIES, X-ABLABEL, a KIND
//     other than individual, ...; not UID, PRODID, REV) are named in
//     `skipped`, and so are the parameters not kept, as "ADR;LABEL" or
//     "TEL;TYPE=cell": all but ENCODING, CHARSET, VALUE, PREF, our marks,
//     the types a note line names and the phone types above.
#pragma once

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/identity_file.h"
#include "interchange/text.h"
#include "interchange/vcard.h"

namespace interchange {

// The captions of the two user keys, as UTF-8 without the blanks that
// right-justify them.
struct KeyCaptions {
  std::string key1;
  std::string key2;
};

// "urn:uuid:" and a name-based (SHA-1, RFC 4122 version 5) UUID of the
// contact's 26 texts (contacts::content_uuid): the UID a contact first
// seen gets; from then on CORDEXA.UID keeps it across edits and packs
// (contacts/identity_file.h). Identical contacts are told apart
// by `occurrence`, their rank (0, 1, ...) among the identical ones in
// record-number order; the first keeps the plain form.
std::string contact_uid(const contacts::FormFields& fields, int occurrence);
std::string contact_uid(const contacts::ContactRecord& record, int occurrence);

// The card of one contact (see above), CR LF, folded.
void append_contact_vcard(std::string& out, const contacts::FormFields& fields,
                          const std::string& uid, const KeyCaptions& captions);

// The display name FN gives: "Mrs. Ann M. Baker" (UTF-8).
std::string display_name(const contacts::FormFields& fields);

// A note line with no room left (in the "notes" change of its contact),
// and the property it came from ("NOTE" for the card's own lines).
struct DroppedNote {
  std::string property;
  std::string line;  // UTF-8
};

struct ImportedContact {
  contacts::FormFields fields;
  std::vector<FieldChange> changes;
  std::vector<std::string> skipped;  // properties and parameters not kept, sorted
  int line = 0;                      // where the card or row began
  // The card's UID when it is of our form ("urn:uuid:" and a UUID).
  bool has_uid = false;
  contacts::Uuid uid{};
  std::vector<DroppedNote> dropped_notes;  // the lines of the "notes" change
};

ImportedContact contact_from_vcard(const Vcard& card);

// The UUID of a UID of our form, "urn:uuid:" and 32 hex digits in groups of
// 8-4-4-4-12 (either case); false for any other UID.
bool our_uid(std::string_view value, contacts::Uuid& uuid);
// The UID property of `card` that our_uid reads, into `c`.
void take_uid(const Vcard& card, ImportedContact& c);

// Note lines (CP437, at most 76 each) of `lines` (UTF-8): converted, long
// ones wrapped, the fifth and later dropped; changes under "notes". With
// `from` (the property of each line), each line dropped goes into
// `dropped_notes` as well.
void fill_notes(contacts::FormFields& fields, const std::vector<std::string>& lines,
                std::vector<FieldChange>& changes, const std::vector<std::string>* from = nullptr,
                std::vector<DroppedNote>* dropped_notes = nullptr);

}  // namespace interchange
