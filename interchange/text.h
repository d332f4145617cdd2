// Field texts between the record's CP437 bytes and the UTF-8 of the files
// other programs read, and the list of what an import had to change.
//
// Export: every CP437 byte becomes the character the PC shows for it (the
// control range as its symbols, 00h as U+2400 so that it comes back), so a
// stored text goes out and comes back byte for byte.
//
// Import: each character with a CP437 form takes it; any other is
// transliterated (iconv's //TRANSLIT into IBM437, in the C.UTF-8 locale)
// where that gives something other than "?", and replaced by "?" where it
// does not. A control character (tab, ...) becomes a blank. A text longer
// than its field is cut. Every such change is recorded as a FieldChange, so
// the import can list it; nothing is changed silently.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"

namespace interchange {

// The record's 26 field names, in field order (field n at index n - 1):
// the CSV header and, upper-cased with '-' for '_', the X-CORDEXA- vCard
// properties.
extern const std::array<std::string_view, contacts::FIELD_COUNT> FIELD_NAMES;
// "X-CORDEXA-" and the field's name, e.g. X-CORDEXA-PHONE1-AREA.
const std::string& field_property(int n);
// The field number of such a property name, or 0 for any other name.
int property_field(std::string_view property);

// Field numbers, for readability where the mapping names fields.
using enum contacts::Field;

// CP437 bytes as UTF-8; the second appends to `out`.
std::string cp437_to_utf8(std::string_view cp437);
void append_cp437_as_utf8(std::string& out, std::string_view cp437);

enum class ChangeKind {
  transliterated,  // characters without a CP437 form, written as look-alikes
  replaced,        // characters with no CP437 form and no look-alike: "?"
  cut,             // longer than the field: the end is lost
  moved,           // kept, but in another field (a phone in a note line)
  dropped,         // a value with no room left anywhere (a fifth note line)
};

// One change an import made to one field of one contact.
struct FieldChange {
  std::string field;  // a field name, or the property the value came from
  ChangeKind kind;
  std::string original;  // the value as it was in the file (UTF-8)
};

// UTF-8 as CP437 bytes, converted as above; appends to `changes` under
// `field` what had to change (at most one entry per kind). Bytes that are
// not UTF-8 count as replaced.
std::string utf8_to_cp437(std::string_view utf8, std::string_view field,
                          std::vector<FieldChange>& changes);

// Stores `utf8` into field n of `fields`, converted and, when longer than
// the field's width, cut (recorded under the field's name).
void put_field(contacts::FormFields& fields, int n, std::string_view utf8,
               std::vector<FieldChange>& changes);

// A short form of a change for the end-of-import list, e.g.
//   "first_name cut to 17 characters (was "Bartholomew-Alexander")".
// The value is shown as printable() gives it.
std::string describe_change(const FieldChange& change);

// `text` (from a file) fit for a message on a terminal: control characters
// (C0, DEL and C1) as \t, \n, \r or \xNN, bytes that are not UTF-8 as
// \xNN; everything else as it is. A card's text can thus never reach the
// terminal as a control sequence (ESC ] 0; sets the window title).
std::string printable(std::string_view text);

}  // namespace interchange
