/*
 * Turns a contact's fields into a vCard 4.0 text and a parsed vCard of any origin back into
 * fields. On the way out, one line buffer collects each property, stored text is converted from
 * CP437 and escaped, and the finished line is folded onto the output. Whatever the standard
 * properties would not give back is added as X-CORDEXA field properties. On the way in, a single
 * pass over the properties only sorts them, since the choice of name, address and phones depends
 * on the whole card. The fields are then filled, leftovers become note lines, and the X-CORDEXA
 * values are put over everything last.
 */
#include "interchange/contact_card.h"

#include <nettle/sha1.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "interchange/phone.h"

namespace interchange {

namespace {

using contacts::FormFields;

// The namespace of the contacts' name-based UUIDs (made once, at random).
constexpr uuid_t UID_NAMESPACE = {0x5c, 0x0d, 0x3e, 0x8a, 0x41, 0x7f, 0x4b, 0x2e,
                                  0x9a, 0x61, 0x27, 0xd4, 0xc8, 0x0b, 0x93, 0x1f};

// Export marks each TEL with this parameter, and import uses it to return the number to the same
// phone of the record.
const std::string PHONE_MARK = "X-CORDEXA";

std::string u8(const FormFields& f, int n) {
  return cp437_to_utf8(contacts::field_text(f, n));
}

// An N value of nothing but semicolons has components but no name, so counting the components
// would not tell whether FN is needed.
bool any_nonempty(const std::vector<std::string>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const std::string& s) { return !s.empty(); });
}

// A stored text as UTF-8, escaped for a vCard value.
void append_escaped_cp437(std::string& out, std::string_view cp437) {
  // `from` is the start of the run not yet copied; runs are converted whole, and only the three
  // special characters break them. "Smith, Jr" goes out as "Smith", then "\,", then " Jr".
  size_t from = 0;
  for (size_t i = 0; i < cp437.size(); ++i) {
    char c = cp437[i];
    if (c != '\\' && c != ',' && c != ';') continue;
    append_cp437_as_utf8(out, cp437.substr(from, i - from));
    out += '\\';
    out += c;
    from = i + 1;
  }
  append_cp437_as_utf8(out, cp437.substr(from));
}

// The display name (see display_name), each stored text appended by
// `append`.
void append_display_name(std::string& out, const FormFields& f,
                         void (*append)(std::string&, std::string_view)) {
  // `out` may already hold text such as "FN:", so whether a name part has been written is judged
  // by growth past `start`, not by `out` being empty.
  size_t start = out.size();
  for (const std::string* part : {&f.title, &f.first_name, &f.middle_initial, &f.last_name}) {
    if (part->empty()) continue;
    if (out.size() > start) out += ' ';
    append(out, *part);
    // Only a single ASCII letter gets the period: "M" becomes "M.", while a stored "M." or "7"
    // stays as it is.
    bool initial = part == &f.middle_initial && part->size() == 1 &&
                   std::isalpha(static_cast<unsigned char>((*part)[0])) &&
                   static_cast<unsigned char>((*part)[0]) < 0x80;
    if (initial) out += '.';
  }
  // The length is tested again after the activity, so an empty activity still leads to "(no name)"
  // and FN never goes out without a value.
  if (out.size() == start) append(out, f.activity);
  if (out.size() == start) out += "(no name)";
}

// Appends content lines to a card: the head, then the value's pieces
// escaped, folded when the line is complete.
struct CardWriter {
  // `line` is kept between properties to reuse its memory. Each property must start with begin(),
  // which clears it, since end() does not; parameters have to be added before the colon.
  std::string& out;
  std::string line;

  void begin(std::string_view head) {
    line.clear();
    line += head;
  }
  void param(std::string_view name, std::string_view value) {
    line += ';';
    line += name;
    line += '=';
    line += quote_param(value);
  }
  void text(std::string_view utf8) { line += escape_value(utf8); }
  // A stored text, converted and escaped straight into the line.
  void stored(std::string_view cp437) { append_escaped_cp437(line, cp437); }
  void stored_property(std::string_view head, std::string_view cp437) {
    begin(head);
    line += ':';
    stored(cp437);
    end();
  }
  void separator() { line += ';'; }
  void end() { append_folded(out, line); }
  // Takes UTF-8, whereas stored_property takes CP437; a stored text passed here would go out
  // unconverted.
  void property(std::string_view head, std::string_view utf8) {
    begin(head);
    line += ':';
    text(utf8);
    end();
  }
};

// Relies on the area, exchange and number of a phone having consecutive field numbers, `first`
// being the area.
PhoneParts phone_parts(const FormFields& f, int first) {
  return {u8(f, first), u8(f, first + 1), u8(f, first + 2)};
}

// The first blank-or-not break of a note line at most 76 long: after the
// last blank that keeps it within 76, else at 76.
size_t wrap_point(std::string_view line) {
  // The search starts at index 75, so a blank found there gives a cut of 76. The blank stays at
  // the end of the upper line, and no character is lost. For a line that is not empty the result
  // is at least 1, which lets the loop in fill_notes finish.
  size_t width = contacts::NOTE_WIDTH;
  if (line.size() <= width) return line.size();
  size_t blank = line.rfind(' ', width - 1);
  return blank == std::string_view::npos ? width : blank + 1;
}

// Empty parts are passed over together with their separator, so "", "Floor 2" and "" give just
// "Floor 2".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// vCard 4.0 writes the preference as PREF=1, older cards as a TYPE of pref. A PREF of 2 or more
// does not count as preferred here.
bool preferred(const VcardProperty& p) {
  return param_value(p, "PREF") == "1" || has_param_value(p, "TYPE", "pref");
}

// "Phone (WORK,VOICE): " and the like, for a value kept in a note line.
std::string labelled(std::string_view label, const VcardProperty& p, const std::string& value) {
  // The preference is left out because it ranks the value rather than describing it. With no other
  // type the parentheses go too, as in "Email: ...".
  std::string types;
  for (const auto& [name, v] : p.params) {
    if (name != "TYPE" || v.empty()) continue;
    std::string t = v;
    if (t == "pref" || t == "PREF") continue;
    types += (types.empty() ? "" : ",") + t;
  }
  return std::string(label) + (types.empty() ? "" : " (" + types + ")") + ": " + value;
}

}  // namespace

std::string display_name(const FormFields& f) {
  std::string name;
  append_display_name(name, f, append_cp437_as_utf8);
  return name;
}

std::string contact_uid(const contacts::ContactRecord& record, int occurrence) {
  // The 26 texts as stored, each with its length: what the contact is,
  // without the bytes behind the lengths, which mean nothing.
  char identity[contacts::CONTACT_RECORD_SIZE + 16];
  // The length byte before each text keeps the field borders in the hash: without it "ab" and "c"
  // would give the same bytes as "a" and "bc". Changing this layout changes the UID of each
  // contact exported before.
  size_t size = 0;
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    std::string_view text = contacts::stored_text(record, n);
    identity[size++] = static_cast<char>(text.size());
    std::memcpy(identity + size, text.data(), text.size());
    size += text.size();
  }
  // The longest suffix, "#" and ten digits with the closing NUL, takes 12 of the 16 bytes. The NUL
  // is not in the returned count, so it is not hashed.
  if (occurrence > 0) size += std::snprintf(identity + size, 16, "#%d", occurrence);
  // RFC 4122 version 5, as libuuid's uuid_generate_sha1 makes it, with
  // nettle's SHA-1: an export makes one per contact, and nettle's uses the
  // processor's SHA instructions where there are some.
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, sizeof UID_NAMESPACE, UID_NAMESPACE);
  sha1_update(&sha, size, reinterpret_cast<const uint8_t*>(identity));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  uuid_t uuid;
  // SHA-1 gives 20 bytes, of which a UUID takes the first 16.
  std::memcpy(uuid, digest, sizeof uuid);
  // The high four bits become the version and the low four stay: 0xAB turns into 0x5B. In byte 8
  // only the top two bits are replaced, so 0xFF turns into 0xBF.
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x50);  // version 5
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  // Nine characters of prefix, then 36 of UUID and the NUL that uuid_unparse_lower writes.
  char text[9 + 37] = "urn:uuid:";
  uuid_unparse_lower(uuid, text + 9);
  return text;
}

// Goes through a record so that both overloads hash the same stored texts and agree on the UID.
std::string contact_uid(const FormFields& fields, int occurrence) {
  contacts::ContactRecord record;
  contacts::fields_to_record(fields, record);
  return contact_uid(record, occurrence);
}

void append_contact_vcard(std::string& out, const FormFields& f, const std::string& uid,
                          const KeyCaptions& captions) {
  out += "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Cordexa//interchange 3.20//EN\r\n";
  CardWriter w{out, {}};
  w.line.reserve(256);
  w.begin("UID:");
  w.line += uid;
  w.end();
  w.begin("FN:");
  append_display_name(w.line, f, append_escaped_cp437);
  w.end();
  w.begin("N:");
  // Each of the four parts is followed by a semicolon, which leaves the fifth component, the
  // suffix, present and empty: "Baker;Ann;M;Mrs.;".
  for (const std::string* text : {&f.last_name, &f.first_name, &f.middle_initial, &f.title}) {
    w.stored(*text);
    w.separator();
  }
  w.end();
  if (!f.activity.empty()) w.stored_property("ORG", f.activity);
  if (!f.position.empty()) w.stored_property("TITLE", f.position);
  // One filled field is enough for an ADR. The two semicolons at its head leave the post office
  // box and the extended address empty.
  if (!(f.address1.empty() && f.address2.empty() && f.city.empty() && f.state.empty() &&
        f.zip_code.empty() && f.country.empty())) {
    // The two address lines are the street, one value of two lines.
    w.begin("ADR:;;");
    w.stored(f.address1);
    if (!f.address2.empty()) {
      // The line break is added already escaped, after the stored text; passed through the
      // escaping, its backslash would be doubled. With an empty address1 the street starts with
      // the break, so address2 still comes back as the second line.
      w.line += "\\n";
      w.stored(f.address2);
    }
    for (const std::string* text : {&f.city, &f.state, &f.zip_code, &f.country}) {
      w.separator();
      w.stored(*text);
    }
    w.end();
  }
  // A phone with no parts is skipped below and keeps its true, so no field properties are written
  // for it.
  bool exact_phone[2] = {true, true};
  for (int phone = 0; phone < 2; ++phone) {
    PhoneParts parts = phone_parts(f, phone == 0 ? PHONE1_AREA : PHONE2_AREA);
    if (parts.area.empty() && parts.exchange.empty() && parts.number.empty()) continue;
    // Exact when the TEL written reads back as these parts.
    std::string text = phone_text(parts);
    PhoneParts back;
    exact_phone[phone] = parse_phone(text, back) && back == parts;
    w.begin("TEL;VALUE=text;TYPE=voice");
    if (phone == 0) w.param("PREF", "1");
    w.param(PHONE_MARK, phone == 0 ? "PHONE1" : "PHONE2");
    w.line += ':';
    w.text(text);
    w.end();
  }
  // Only trailing empty lines go; an empty one in between is kept so that later lines hold their
  // places. "a", "", "b", "" is written as a, an empty line and b.
  int last_note = NOTE4;
  while (last_note >= NOTE1 && contacts::field_text(f, last_note).empty()) --last_note;
  if (last_note >= NOTE1) {
    w.begin("NOTE:");
    for (int n = NOTE1; n <= last_note; ++n) {
      if (n > NOTE1) w.line += "\\n";
      w.stored(contacts::field_text(f, n));
    }
    w.end();
  }
  // The dates are written even when empty, because contact_from_vcard starts from CLEARED_DATE and
  // a missing property would turn another empty form into that one.
  w.stored_property(field_property(LAST_DATE), f.last_date);
  w.stored_property(field_property(NEXT_DATE), f.next_date);
  for (int key : {KEY1, KEY2}) {
    if (contacts::field_text(f, key).empty()) continue;
    w.begin(field_property(key));
    w.param("X-CAPTION", key == KEY1 ? captions.key1 : captions.key2);
    w.line += ':';
    w.stored(contacts::field_text(f, key));
    w.end();
  }
  // What the properties above would not give back goes in as the field
  // itself: phone parts that are no North American number, and a name of
  // four empty fields (an import takes the name from FN then).
  for (int phone = 0; phone < 2; ++phone) {
    if (exact_phone[phone]) continue;
    int first = phone == 0 ? PHONE1_AREA : PHONE2_AREA;
    // All three parts go out, empty ones too, so that the import overwrites each part whatever it
    // made of the TEL.
    for (int n = first; n < first + 3; ++n) {
      w.stored_property(field_property(n), contacts::field_text(f, n));
    }
  }
  // Without these two, a contact exported as "(no name)" would come back with the first name "(no"
  // and the last name "name)".
  if (f.title.empty() && f.first_name.empty() && f.middle_initial.empty() && f.last_name.empty()) {
    w.property(field_property(FIRST_NAME), "");
    w.property(field_property(LAST_NAME), "");
  }
  out += "END:VCARD\r\n";
}

void fill_notes(FormFields& fields, const std::vector<std::string>& lines,
                std::vector<FieldChange>& changes) {
  // Lines are converted before they are wrapped, since the width counts CP437 bytes, one per
  // character. The loop runs once even for an empty text, so blank note lines keep their place. A
  // line of 80 characters without a blank becomes one of 76 and one of 4.
  std::vector<std::string> stored;
  for (const std::string& line : lines) {
    std::string text = utf8_to_cp437(line, "notes", changes);
    std::string_view rest = text;
    do {
      size_t cut = wrap_point(rest);
      stored.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    } while (!rest.empty());
  }
  std::string dropped;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i < contacts::NOTE_LINES) {
      fields.notes[i] = stored[i];
    } else {
      dropped += (dropped.empty() ? "" : " / ") + cp437_to_utf8(stored[i]);
    }
  }
  if (!dropped.empty()) changes.push_back({"notes", ChangeKind::dropped, dropped});
}

// The pass over the properties keeps pointers into `card`, which are used only during this call.
// The fields are filled after it, in an order that matters: marked phones before others, notes
// after all that may add to them, exact fields last.
ImportedContact contact_from_vcard(const Vcard& card) {
  ImportedContact c;
  c.line = card.line;
  FormFields& f = c.fields;
  f.last_date = contacts::CLEARED_DATE;
  f.next_date = contacts::CLEARED_DATE;
  std::vector<std::string> notes;
  std::vector<std::string> extra;
  std::vector<const VcardProperty*> phones;
  const VcardProperty* n_property = nullptr;
  const VcardProperty* fn_property = nullptr;
  const VcardProperty* address = nullptr;
  const VcardProperty* title = nullptr;
  const VcardProperty* role = nullptr;
  // Indexed by field number, so slot 0 stays unused. When a property is repeated, the last one
  // counts.
  std::vector<const VcardProperty*> overrides(contacts::FIELD_COUNT + 1, nullptr);
  std::vector<std::string>& skipped = c.skipped;
  for (const VcardProperty& p : card.properties) {
    // A view: each comparison below is then a length check before any
    // byte is compared.
    std::string_view name = p.name;
    if (name == "N") {
      if (n_property == nullptr) n_property = &p;
    } else if (name == "FN") {
      if (fn_property == nullptr) fn_property = &p;
    } else if (name == "ORG") {
      if (f.activity.empty())
        put_field(f, ACTIVITY, join(split_components(p.value), ", "), c.changes);
    } else if (name == "TITLE") {
      if (title == nullptr) title = &p;
    } else if (name == "ROLE") {
      if (role == nullptr) role = &p;
    } else if (name == "ADR") {
      // The first address holds its place unless a preferred one follows and it is not preferred
      // itself. The address that loses, old or new, goes to a note line.
      if (address == nullptr || (preferred(p) && !preferred(*address))) {
        if (address != nullptr)
          extra.push_back(
              labelled("Address", *address, join(split_components(address->value), ", ")));
        address = &p;
      } else {
        extra.push_back(labelled("Address", p, join(split_components(p.value), ", ")));
      }
    } else if (name == "TEL") {
      phones.push_back(&p);
    } else if (name == "EMAIL") {
      extra.push_back(labelled("Email", p, unescape_value(p.value)));
      c.changes.push_back({"EMAIL", ChangeKind::moved, unescape_value(p.value)});
    } else if (name == "NOTE") {
      std::string text = unescape_value(p.value);
      size_t start = 0;
      while (true) {
        // Without a further break `end` is npos, and substr then takes the rest of the text. The
        // line is stored before the loop ends, so an empty NOTE still gives one empty line.
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        notes.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    } else if (name.rfind("X-CORDEXA-", 0) == 0) {
      if (int n = property_field(name); n > 0) overrides[n] = &p;
    } else if (name != "UID" && name != "PRODID" && name != "REV" && name != "KIND" &&
               name != "X-ABLABEL" && name != "CATEGORIES" && name != "SOURCE") {
      if (std::find(skipped.begin(), skipped.end(), name) == skipped.end())
        skipped.emplace_back(name);
    }
  }
  // The name.
  std::vector<std::string> n_parts;
  if (n_property != nullptr) n_parts = split_components(n_property->value);
  // Short values are padded and long ones cut to five components, so the fixed indexes below are
  // valid for any N.
  n_parts.resize(5);
  if (!any_nonempty(n_parts) && fn_property != nullptr) {
    // "Ann M. Baker" gives the last name "Baker" and the first name "Ann M."; a single word
    // becomes the last name.
    std::string full = unescape_value(fn_property->value);
    size_t blank = full.rfind(' ');
    n_parts[0] = blank == std::string::npos ? full : full.substr(blank + 1);
    n_parts[1] = blank == std::string::npos ? "" : full.substr(0, blank);
  }
  std::string last = n_parts[0];
  if (!n_parts[4].empty()) last += (last.empty() ? "" : " ") + n_parts[4];
  std::string middle = n_parts[2];
  if (middle.size() == 2 && middle[1] == '.') middle.pop_back();  // "M." is the initial
  put_field(f, LAST_NAME, last, c.changes);
  put_field(f, FIRST_NAME, n_parts[1], c.changes);
  put_field(f, MIDDLE_INITIAL, middle, c.changes);
  put_field(f, TITLE, n_parts[3], c.changes);
  // Position.
  if (title != nullptr) {
    put_field(f, POSITION, unescape_value(title->value), c.changes);
    if (role != nullptr) extra.push_back("Role: " + unescape_value(role->value));
  } else if (role != nullptr) {
    put_field(f, POSITION, unescape_value(role->value), c.changes);
  }
  // Address.
  if (address != nullptr) {
    std::vector<std::string> a = split_components(address->value);
    // The seven ADR components are post office box, extended address, street, locality, region,
    // postal code and country. Padding makes each index valid when a card gives fewer.
    a.resize(7);
    std::vector<std::string> street;
    size_t start = 0;
    while (true) {
      size_t end = a[2].find('\n', start);
      street.push_back(a[2].substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // The loop above stores at least one line, even for an empty street, so street[0] and begin()
    // + 1 are valid.
    put_field(f, ADDRESS1, street[0], c.changes);
    std::vector<std::string> second(street.begin() + 1, street.end());
    second.push_back(a[1]);
    // A street of "1 Main St" and "Floor 2", the extended address "Suite 5" and box 12 give
    // address2 "Floor 2, Suite 5, P.O. Box 12".
    if (!a[0].empty()) second.push_back("P.O. Box " + a[0]);
    put_field(f, ADDRESS2, join(second, ", "), c.changes);
    put_field(f, CITY, a[3], c.changes);
    put_field(f, STATE, a[4], c.changes);
    put_field(f, ZIP_CODE, a[5], c.changes);
    put_field(f, COUNTRY, a[6], c.changes);
  }
  // Phones: ours by their mark, then the others, the preferred first.
  bool slot_used[2] = {false, false};
  // A stable sort, so phones of equal preference stay in the card's order.
  std::stable_sort(phones.begin(), phones.end(),
                   [](const VcardProperty* a, const VcardProperty* b) {
                     return preferred(*a) && !preferred(*b);
                   });
  auto store_phone = [&](int slot, const PhoneParts& parts) {
    int first = slot == 0 ? PHONE1_AREA : PHONE2_AREA;
    put_field(f, first, parts.area, c.changes);
    put_field(f, first + 1, parts.exchange, c.changes);
    put_field(f, first + 2, parts.number, c.changes);
    slot_used[slot] = true;
  };
  // Marked phones claim their slots in a first pass, so an unmarked number earlier in the card
  // cannot take one. A second phone with the same mark is treated as unmarked.
  std::vector<const VcardProperty*> unmarked;
  for (const VcardProperty* p : phones) {
    std::string mark = param_value(*p, PHONE_MARK);
    int slot = mark == "PHONE1" ? 0 : mark == "PHONE2" ? 1 : -1;
    if (slot < 0 || slot_used[slot]) {
      unmarked.push_back(p);
      continue;
    }
    // A marked phone that does not parse still takes its slot, with empty parts; the exact field
    // properties exported beside it fill them at the end.
    PhoneParts parts;
    if (!parse_phone(unescape_value(p->value), parts)) parts = {};  // the fields follow
    store_phone(slot, parts);
  }
  for (const VcardProperty* p : unmarked) {
    std::string value = unescape_value(p->value);
    PhoneParts parts;
    // The first free slot is looked up anew for each number, and a value that does not parse
    // leaves it free for the next. With both taken, a third number goes to the notes.
    int slot = !slot_used[0] ? 0 : !slot_used[1] ? 1 : -1;
    if (slot >= 0 && parse_phone(value, parts)) {
      store_phone(slot, parts);
    } else {
      extra.push_back(labelled("Phone", *p, value));
      c.changes.push_back({"TEL", ChangeKind::moved, value});
    }
  }
  // Notes: the card's own lines first, then what had no field of its own.
  notes.insert(notes.end(), extra.begin(), extra.end());
  if (!notes.empty()) fill_notes(f, notes, c.changes);
  // Earlier changes of a field are erased before its exact value is stored, so a change that this
  // value itself needs is still listed.
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    if (overrides[n] != nullptr) {
      // The field exactly; what it held before gave way to it.
      std::erase_if(c.changes,
                    [n](const FieldChange& ch) { return ch.field == FIELD_NAMES[n - 1]; });
      put_field(f, n, unescape_value(overrides[n]->value), c.changes);
    }
  }
  std::sort(skipped.begin(), skipped.end());
  return c;
}

}  // namespace interchange
