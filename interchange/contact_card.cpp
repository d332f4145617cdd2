#include "interchange/contact_card.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>

#include "contacts/date_field.h"
#include "contacts/identity_file.h"
#include "interchange/phone.h"

namespace interchange {

namespace {

using contacts::FormFields;

const std::string MARK = "X-CORDEXA";
const std::string EMPTY_MARK = "EMPTY";
std::string u8(const FormFields& f, int n) {
  return cp437_to_utf8(contacts::field_text(f, n));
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

// A date as its X-CORDEXA- property: none for the date of a cleared form,
// an empty value for an empty date, "" (no date text at all, which only a
// damaged file holds) marked EMPTY, any other text exactly.
void append_date(CardWriter& w, int field, std::string_view date) {
  if (date == contacts::CLEARED_DATE) return;
  w.begin(field_property(field));
  if (date.empty()) w.param(MARK, EMPTY_MARK);
  w.line += ':';
  if (date != contacts::BLANK_DATE) w.stored(date);
  w.end();
}

// The date a read X-CORDEXA- date property stands for (append_date).
std::string date_from(const VcardProperty& p) {
  if (!p.value.empty()) return unescape_value(p.value);
  return param_value(p, MARK) == EMPTY_MARK ? std::string() : std::string(contacts::BLANK_DATE);
}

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

// Appends `part` to `out`, a list of the parts so far separated by
// ", "; an empty part is left out.
void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += ", ";
  out += part;
}

// `raw` unescaped: itself when it holds no escape (most values), else
// `scratch`, which holds it.
std::string_view unescaped(std::string_view raw, std::string& scratch) {
  if (raw.find('\\') == std::string_view::npos) return raw;
  scratch = unescape_value(raw);
  return scratch;
}

// The components of a structured value joined by ", ", the empty ones
// left out: an ORG's units, an address kept in a note line.
std::string joined_components(std::string_view raw) {
  std::string out;
  std::string scratch;
  for_each_component(raw,
                     [&](std::string_view part) { append_part(out, unescaped(part, scratch)); });
  return out;
}

// The first N components of a structured value as split_components gives
// them (those the value lacks empty), unescaped without a copy where they
// hold no escape. It holds what its views show, so it stays where it is.
template <size_t N>
struct Components {
  std::array<std::string_view, N> part{};
  std::array<std::string, N> scratch;

  explicit Components(std::string_view raw) {
    size_t k = 0;
    for_each_component(raw, [&](std::string_view component) {
      if (k < N) {
        part[k] = unescaped(component, scratch[k]);
        ++k;
      }
    });
  }
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;
};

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

// Names, types and UIDs are ASCII: this does not ask the locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = ascii_lower(ch);
  return out;
}

// The value of each hex digit, -1 for any other byte: a look-up, since
// the digits of a UUID are random and a test of their ranges is mostly
// mispredicted.
constexpr std::array<int8_t, 256> HEX_VALUES = [] {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
  }
  return values;
}();

int hex_value(char c) {
  return HEX_VALUES[static_cast<unsigned char>(c)];
}

// Adds to `lost` the parameters of `p` that the import does not keep:
// "NAME;PARAM", or "NAME;TYPE=value" for a type. How the value was written
// (ENCODING, CHARSET, VALUE), PREF (the preferred is read first) and our
// own marks are used up in reading it; of the types, those in `kept`, and
// all of them when `labelled` (a note line names them).
void lose_params(const VcardProperty& p, std::set<std::string>& lost, bool labelled,
                 std::initializer_list<std::string_view> kept = {}) {
  for (const auto& [param, value] : p.params) {
    std::string_view name = param;
    if (name == "ENCODING" || name == "CHARSET" || name == "VALUE" || name == "PREF" ||
        name == MARK || name == "X-CAPTION") {
      continue;
    }
    if (name != "TYPE") {
      lost.insert(p.name + ";" + param);
      continue;
    }
    if (labelled) continue;
    std::string_view list = value;
    while (!list.empty()) {
      size_t comma = std::min(list.find(','), list.size());
      std::string type = lower(list.substr(0, comma));
      list.remove_prefix(std::min(comma + 1, list.size()));
      // 2.1 names its encodings as bare types: QUOTED-PRINTABLE, BASE64.
      if (type.empty() || type == "pref" || type == "quoted-printable" || type == "base64" ||
          type == "8bit" || std::find(kept.begin(), kept.end(), type) != kept.end()) {
        continue;
      }
      lost.insert(p.name + ";TYPE=" + type);
    }
  }
}

// Note lines (UTF-8) and, beside each, the property it came from.
struct NoteLines {
  std::vector<std::string> lines;
  std::vector<std::string> from;

  void add(std::string line, const std::string& property) {
    lines.push_back(std::move(line));
    from.push_back(property);
  }
  void append(const NoteLines& more) {
    lines.insert(lines.end(), more.lines.begin(), more.lines.end());
    from.insert(from.end(), more.from.begin(), more.from.end());
  }
};

// A value kept in a note line (labelled with its types), listed as moved.
void keep_in_note(ImportedContact& c, NoteLines& extra, std::set<std::string>& lost,
                  std::string_view label, const VcardProperty& p, const std::string& value) {
  extra.add(labelled(label, p, value), p.name);
  c.changes.push_back({p.name, ChangeKind::moved, value});
  lose_params(p, lost, true);
}

// A TEL's value without the "tel:" of a URI.
std::string_view tel_text(std::string_view value) {
  if (iequals(value.substr(0, 4), "tel:")) value.remove_prefix(4);
  return value;
}

bool typed(const VcardProperty& p, std::string_view type) {
  return has_param_value(p, "TYPE", type);
}

// The TELs into the two phones: ours by their mark; a copy of a phone that
// X-CORDEXA- fields give (its mark dropped by another program) is that
// phone, not another; then a North American number typed work (not home)
// into Ph.#1 and one typed home (not work) into Ph.#2, as the export types
// them; the rest, the preferred first, into the first free phone; any
// other whole into a note line.
using Overrides = std::array<const VcardProperty*, contacts::FIELD_COUNT + 1>;

void read_phones(ImportedContact& c, std::vector<const VcardProperty*>& phones,
                 Overrides& overrides, NoteLines& extra,
                 std::set<std::string>& lost) {
  FormFields& f = c.fields;
  bool slot_used[2] = {false, false};
  std::string exact_text[2];
  for (int slot = 0; slot < 2; ++slot) {
    int first = slot == 0 ? PHONE1_AREA : PHONE2_AREA;
    PhoneParts parts;
    std::string* part[3] = {&parts.area, &parts.exchange, &parts.number};
    for (int k = 0; k < 3; ++k) {
      if (overrides[first + k] == nullptr) continue;
      *part[k] = unescape_value(overrides[first + k]->value);
      slot_used[slot] = true;  // the fields win over any TEL
    }
    if (!slot_used[slot]) continue;
    exact_text[slot] = phone_text(parts);
    // But only while a TEL still reads as them: one that another program
    // changed (or took out), keeping our fields it knows nothing of, wins.
    bool described = std::any_of(phones.begin(), phones.end(), [&](const VcardProperty* p) {
      return tel_text(unescape_value(p->value)) == exact_text[slot];
    });
    if (described) continue;
    for (int k = 0; k < 3; ++k) overrides[first + k] = nullptr;
    slot_used[slot] = false;
    exact_text[slot].clear();
  }
  // The preferred first, each kind in card order (a stable sort on that
  // one key); most cards have them in that order already.
  auto is_preferred = [](const VcardProperty* p) { return preferred(*p); };
  if (!std::is_partitioned(phones.begin(), phones.end(), is_preferred)) {
    std::stable_partition(phones.begin(), phones.end(), is_preferred);
  }
  auto store = [&](int slot, const PhoneParts& parts, const VcardProperty& p) {
    int first = slot == 0 ? PHONE1_AREA : PHONE2_AREA;
    put_field(f, first, parts.area, c.changes);
    put_field(f, first + 1, parts.exchange, c.changes);
    put_field(f, first + 2, parts.number, c.changes);
    slot_used[slot] = true;
    lose_params(p, lost, false, {"voice", slot == 0 ? "work" : "home"});
  };
  std::vector<std::pair<const VcardProperty*, PhoneParts>> numbers;
  for (const VcardProperty* p : phones) {
    std::string mark = param_value(*p, MARK);
    int slot = mark == "PHONE1" ? 0 : mark == "PHONE2" ? 1 : -1;
    std::string value = unescape_value(p->value);
    PhoneParts parts;
    bool north_american = parse_phone(value, parts);
    if (slot >= 0 && !slot_used[slot] && north_american) {
      store(slot, parts, *p);
      continue;
    }
    std::string_view text = tel_text(value);
    int copy = text == exact_text[0] ? 0 : text == exact_text[1] ? 1 : -1;
    if (copy >= 0 && !text.empty()) {
      lose_params(*p, lost, false, {"voice", copy == 0 ? "work" : "home"});
    } else if (north_american) {
      numbers.emplace_back(p, parts);
    } else {
      keep_in_note(c, extra, lost, "Phone", *p, std::string(text));
    }
  }
  std::vector<bool> done(numbers.size(), false);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const VcardProperty& p = *numbers[i].first;
    bool work = typed(p, "work"), home = typed(p, "home");
    int slot = work && !home ? 0 : home && !work ? 1 : -1;
    if (slot >= 0 && !slot_used[slot]) {
      store(slot, numbers[i].second, p);
      done[i] = true;
    }
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (done[i]) continue;
    int slot = !slot_used[0] ? 0 : !slot_used[1] ? 1 : -1;
    if (slot >= 0) {
      store(slot, numbers[i].second, *numbers[i].first);
    } else {
      keep_in_note(c, extra, lost, "Phone", *numbers[i].first,
                   unescape_value(numbers[i].first->value));
    }
  }
}

}  // namespace

std::string display_name(const FormFields& f) {
  std::string name;
  append_display_name(name, f, append_cp437_as_utf8);
  return name;
}

bool our_uid(std::string_view value, contacts::Uuid& uuid) {
  constexpr std::string_view PREFIX = "urn:uuid:";
  if (value.size() != PREFIX.size() + 36 || !iequals(value.substr(0, PREFIX.size()), PREFIX)) {
    return false;
  }
  value.remove_prefix(PREFIX.size());
  if (value[8] != '-' || value[13] != '-' || value[18] != '-' || value[23] != '-') return false;
  // Two digits a byte, each byte's place fixed, into a copy: every card
  // of an import is read for its UID, twice.
  constexpr size_t BYTE_AT[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  contacts::Uuid bytes;
  int bad = 0;
  for (size_t k = 0; k < bytes.size(); ++k) {
    int high = hex_value(value[BYTE_AT[k]]), low = hex_value(value[BYTE_AT[k] + 1]);
    bad |= high | low;
    bytes[k] = static_cast<uint8_t>(high << 4 | low);
  }
  if (bad < 0) return false;
  uuid = bytes;
  return true;
}

void take_uid(const Vcard& card, ImportedContact& c) {
  for (const VcardProperty& p : card.properties) {
    if (std::string_view(p.name) == "UID") c.has_uid = our_uid(p.value, c.uid);
  }
}

std::string contact_uid(const contacts::ContactRecord& record, int occurrence) {
  return contacts::uuid_text(contacts::content_uuid(record, occurrence));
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
  for (const std::string* text : {&f.last_name, &f.first_name, &f.middle_initial, &f.title}) {
    w.stored(*text);
    w.separator();
  }
  w.end();
  if (!f.activity.empty()) w.stored_property("ORG", f.activity);
  if (!f.position.empty()) w.stored_property("TITLE", f.position);
  if (!(f.address1.empty() && f.address2.empty() && f.city.empty() && f.state.empty() &&
        f.zip_code.empty() && f.country.empty())) {
    // The two address lines are the street, one value of two lines.
    w.begin("ADR:;;");
    w.stored(f.address1);
    if (!f.address2.empty()) {
      w.line += "\\n";
      w.stored(f.address2);
    }
    for (const std::string* text : {&f.city, &f.state, &f.zip_code, &f.country}) {
      w.separator();
      w.stored(*text);
    }
    w.end();
  }
  bool exact_phone[2] = {true, true};
  for (int phone = 0; phone < 2; ++phone) {
    PhoneParts parts = phone_parts(f, phone == 0 ? PHONE1_AREA : PHONE2_AREA);
    if (parts.area.empty() && parts.exchange.empty() && parts.number.empty()) continue;
    // Exact when the TEL written reads back as these parts.
    std::string text = phone_text(parts);
    PhoneParts back;
    exact_phone[phone] = parse_phone(text, back) && back == parts;
    // The types tell the two apart where a client drops our parameter
    // (khard), and are the ones address books keep (abook keeps work,
    // home, cell and fax and nothing else).
    w.begin(phone == 0 ? "TEL;VALUE=text;TYPE=work,voice;PREF=1"
                       : "TEL;VALUE=text;TYPE=home,voice");
    w.param(MARK, phone == 0 ? "PHONE1" : "PHONE2");
    w.line += ':';
    w.text(text);
    w.end();
  }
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
  for (int date : {LAST_DATE, NEXT_DATE}) append_date(w, date, contacts::field_text(f, date));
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
    for (int n = first; n < first + 3; ++n) {
      w.stored_property(field_property(n), contacts::field_text(f, n));
    }
  }
  if (f.title.empty() && f.first_name.empty() && f.middle_initial.empty() && f.last_name.empty()) {
    w.property(field_property(FIRST_NAME), "");
    w.property(field_property(LAST_NAME), "");
  }
  out += "END:VCARD\r\n";
}

void fill_notes(FormFields& fields, const std::vector<std::string>& lines,
                std::vector<FieldChange>& changes, const std::vector<std::string>* from,
                std::vector<DroppedNote>* dropped_notes) {
  size_t stored = 0;
  std::string dropped;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string text = utf8_to_cp437(lines[n], "notes", changes);
    std::string_view rest = text;
    do {
      size_t cut = wrap_point(rest);
      if (stored < contacts::NOTE_LINES) {
        fields.notes[stored].assign(rest.substr(0, cut));
      } else {
        std::string line = cp437_to_utf8(rest.substr(0, cut));
        dropped += (dropped.empty() ? "" : " / ") + line;
        if (from != nullptr && dropped_notes != nullptr) {
          dropped_notes->push_back({(*from)[n], std::move(line)});
        }
      }
      ++stored;
      rest.remove_prefix(cut);
    } while (!rest.empty());
  }
  if (!dropped.empty()) changes.push_back({"notes", ChangeKind::dropped, dropped});
}

ImportedContact contact_from_vcard(const Vcard& card) {
  ImportedContact c;
  c.line = card.line;
  FormFields& f = c.fields;
  f.last_date = contacts::CLEARED_DATE;
  f.next_date = contacts::CLEARED_DATE;
  NoteLines notes;
  NoteLines extra;
  std::vector<const VcardProperty*> phones;
  const VcardProperty* n_property = nullptr;
  const VcardProperty* fn_property = nullptr;
  const VcardProperty* org = nullptr;
  const VcardProperty* address = nullptr;
  const VcardProperty* title = nullptr;
  const VcardProperty* role = nullptr;
  Overrides overrides{};
  // What is not imported: whole properties by name, parameters as
  // "NAME;PARAM" or "NAME;TYPE=value". A set, so that a card of many
  // distinct properties costs no more for each than for the first.
  std::set<std::string> lost;
  // A value kept in a note line, since its field is taken.
  auto to_note = [&](std::string_view label, const VcardProperty& p, const std::string& value) {
    keep_in_note(c, extra, lost, label, p, value);
  };
  std::string scratch;  // a value unescaped, while it is used
  for (const VcardProperty& p : card.properties) {
    // A view: each comparison below is then a length check before any
    // byte is compared.
    std::string_view name = p.name;
    if (name == "N") {
      if (n_property == nullptr) {
        n_property = &p;
      } else {
        lost.insert(p.name);
      }
    } else if (name == "FN") {
      if (fn_property == nullptr) fn_property = &p;
    } else if (name == "ORG") {
      if (org == nullptr) {
        org = &p;
      } else {
        to_note("Organization", p, joined_components(p.value));
      }
    } else if (name == "TITLE") {
      if (title == nullptr) {
        title = &p;
      } else {
        to_note("Title", p, unescape_value(p.value));
      }
    } else if (name == "ROLE") {
      if (role == nullptr) {
        role = &p;
      } else {
        to_note("Role", p, unescape_value(p.value));
      }
    } else if (name == "ADR") {
      const VcardProperty* other = &p;
      if (address == nullptr || (preferred(p) && !preferred(*address))) std::swap(other, address);
      if (other != nullptr) to_note("Address", *other, joined_components(other->value));
    } else if (name == "TEL") {
      phones.push_back(&p);
    } else if (name == "EMAIL") {
      to_note("Email", p, unescape_value(p.value));
    } else if (name == "NOTE") {
      lose_params(p, lost, false);
      std::string_view text = unescaped(p.value, scratch);
      while (true) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        notes.add(std::string(line), p.name);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
      }
    } else if (int n = name.starts_with("X-CORDEXA-") ? property_field(name) : 0; n > 0) {
      overrides[n] = &p;
    } else if (name == "KIND") {
      // One person is what a contact is; any other kind is not kept.
      if (!iequals(p.value, "individual")) lost.insert(p.name);
    } else if (name == "UID") {
      c.has_uid = our_uid(p.value, c.uid);
    } else if (name != "PRODID" && name != "REV") {
      lost.insert(p.name);
    }
  }
  // The name.
  Components<5> name_parts(n_property != nullptr ? std::string_view(n_property->value) : "");
  if (n_property != nullptr) lose_params(*n_property, lost, false);
  std::string full;
  if (std::all_of(name_parts.part.begin(), name_parts.part.end(),
                  [](std::string_view s) { return s.empty(); }) &&
      fn_property != nullptr) {
    full = unescape_value(fn_property->value);
    std::string_view whole = full;
    size_t blank = whole.rfind(' ');
    name_parts.part[0] = blank == std::string_view::npos ? whole : whole.substr(blank + 1);
    name_parts.part[1] = blank == std::string_view::npos ? "" : whole.substr(0, blank);
  }
  std::string_view last = name_parts.part[0];
  std::string suffixed;
  if (!name_parts.part[4].empty()) {
    suffixed = std::string(last) + (last.empty() ? "" : " ") + std::string(name_parts.part[4]);
    last = suffixed;
  }
  std::string_view middle = name_parts.part[2];
  if (middle.size() == 2 && middle[1] == '.') middle.remove_suffix(1);  // "M." is the initial
  put_field(f, LAST_NAME, last, c.changes);
  put_field(f, FIRST_NAME, name_parts.part[1], c.changes);
  put_field(f, MIDDLE_INITIAL, middle, c.changes);
  put_field(f, TITLE, name_parts.part[3], c.changes);
  if (org != nullptr) {
    put_field(f, ACTIVITY, joined_components(org->value), c.changes);
    lose_params(*org, lost, false);
  }
  // Position.
  if (title != nullptr) {
    put_field(f, POSITION, unescaped(title->value, scratch), c.changes);
    lose_params(*title, lost, false);
    if (role != nullptr) to_note("Role", *role, unescape_value(role->value));
  } else if (role != nullptr) {
    put_field(f, POSITION, unescaped(role->value, scratch), c.changes);
    lose_params(*role, lost, false);
  }
  // Address: the street's first line, then its other lines, the extended
  // address and the post office box.
  if (address != nullptr) {
    lose_params(*address, lost, false);
    Components<7> a(address->value);
    std::string_view street = a.part[2];
    size_t end = street.find('\n');
    put_field(f, ADDRESS1, street.substr(0, end), c.changes);
    std::string second;
    while (end != std::string_view::npos) {
      street.remove_prefix(end + 1);
      end = street.find('\n');
      append_part(second, street.substr(0, end));
    }
    append_part(second, a.part[1]);
    if (!a.part[0].empty()) append_part(second, "P.O. Box " + std::string(a.part[0]));
    put_field(f, ADDRESS2, second, c.changes);
    put_field(f, CITY, a.part[3], c.changes);
    put_field(f, STATE, a.part[4], c.changes);
    put_field(f, ZIP_CODE, a.part[5], c.changes);
    put_field(f, COUNTRY, a.part[6], c.changes);
  }
  read_phones(c, phones, overrides, extra, lost);
  // Notes: the card's own lines first, then what had no field of its own.
  notes.append(extra);
  if (!notes.lines.empty()) fill_notes(f, notes.lines, c.changes, &notes.from, &c.dropped_notes);
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    if (overrides[n] == nullptr) continue;
    // The field exactly; what it held before gave way to it.
    std::erase_if(c.changes, [n](const FieldChange& ch) { return ch.field == FIELD_NAMES[n - 1]; });
    bool date = n == LAST_DATE || n == NEXT_DATE;
    if (date) {
      put_field(f, n, date_from(*overrides[n]), c.changes);
    } else {
      put_field(f, n, unescaped(overrides[n]->value, scratch), c.changes);
    }
  }
  c.skipped.assign(lost.begin(), lost.end());
  return c;
}

}  // namespace interchange
