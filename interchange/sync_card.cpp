#include "interchange/sync_card.h"

#include <algorithm>
#include <cctype>

#include "interchange/vcard.h"

namespace interchange {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The last note line that is not empty, plus one.
int note_lines(const contacts::FormFields& fields) {
  int lines = contacts::NOTE_LINES;
  while (lines > 0 && fields.notes[lines - 1].empty()) --lines;
  return lines;
}

constexpr std::string_view DEFAULT_VERSION = "VERSION:4.0\r\n";

// BEGIN, `version`, the mapped properties the export writes for `fields`,
// the `kept` ones, END.
std::string compose(std::string_view version, const contacts::FormFields& fields,
                    const std::string& uid, const KeyCaptions& captions,
                    const std::vector<const RawProperty*>& kept) {
  std::string ours;
  append_contact_vcard(ours, fields, uid, captions);
  std::vector<RawProperty> written;
  raw_properties(ours, written);
  std::string card = "BEGIN:VCARD\r\n";
  card += version;
  for (const RawProperty& p : written) {
    if (mapped_property(p.name)) card += p.bytes;
  }
  for (const RawProperty* p : kept) card += p->bytes;
  card += "END:VCARD\r\n";
  return card;
}

// The note lines `p` alone gives when read: EMAIL's "Email: ...", a TEL
// that fits no phone field "Phone (HOME): ..." (a long one wrapped).
contacts::FormFields note_fields_of(const RawProperty& p) {
  std::string card = "BEGIN:VCARD\r\n";
  card += DEFAULT_VERSION;
  card += p.bytes;
  card += "END:VCARD\r\n";
  std::vector<Vcard> cards;
  ParseError error;
  if (!parse_vcards(card, cards, error) || cards.size() != 1) return {};
  return contact_from_vcard(cards[0]).fields;
}

// Its first note line ("" for none).
std::string note_line_of(const RawProperty& p) {
  return note_fields_of(p).notes[0];
}

bool gives_note_line(const RawProperty& p) {
  return !note_line_of(p).empty();
}

}  // namespace

bool raw_properties(std::string_view text, std::vector<RawProperty>& out) {
  out.clear();
  // Lines end in LF (CR LF, CR CR LF), or in CR in a text without any LF.
  const char end_char = text.find('\n') != std::string_view::npos ? '\n' : '\r';
  auto physical_end = [&](size_t from) {
    size_t end = text.find(end_char, from);
    return end == std::string_view::npos ? text.size() : end + 1;
  };
  size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  bool open = false;
  while (at < text.size()) {
    const size_t start = at;
    size_t end = physical_end(at);
    std::string_view first = text.substr(start, end - start);
    const bool quoted_printable =
        upper(first.substr(0, first.find(':'))).find("QUOTED-PRINTABLE") != std::string::npos;
    while (end < text.size()) {
      bool folded = text[end] == ' ' || text[end] == '\t';
      bool soft_break =
          quoted_printable && without_line_end(text.substr(start, end - start)).ends_with('=');
      if (!folded && !soft_break) break;
      end = physical_end(end);
    }
    at = end;
    std::string_view bytes = text.substr(start, end - start);
    std::string_view content = without_line_end(bytes);
    if (content.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string_view head = content.substr(0, content.find_first_of(";:"));
    size_t dot = head.rfind('.');
    std::string name = upper(dot == std::string_view::npos ? head : head.substr(dot + 1));
    if (name == "BEGIN") {
      if (open) return false;
      open = true;
      continue;
    }
    if (!open) continue;
    if (name == "END") return true;
    out.push_back({std::move(name), bytes});
  }
  return false;
}

bool mapped_property(std::string_view name) {
  static constexpr std::string_view MAPPED[] = {"FN",   "N",   "ORG", "TITLE",
                                                "ROLE", "ADR", "TEL", "NOTE"};
  return name.starts_with("X-CORDEXA-") ||
         std::find(std::begin(MAPPED), std::end(MAPPED), name) != std::end(MAPPED);
}

bool card_gives(std::string_view card, const contacts::ContactRecord& record) {
  std::vector<Vcard> cards;
  ParseError error;
  if (!parse_vcards(card, cards, error) || cards.size() != 1) return false;
  contacts::ContactRecord read;
  contacts::fields_to_record(contact_from_vcard(cards[0]).fields, read);
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    if (contacts::stored_text(read, n) != contacts::stored_text(record, n)) return false;
  }
  return true;
}

std::string rewrite_card(std::string_view old_card, const contacts::FormFields& fields,
                         const std::string& uid, const KeyCaptions& captions,
                         std::vector<std::string>& dropped) {
  contacts::ContactRecord record;
  contacts::fields_to_record(fields, record);
  std::vector<RawProperty> old;
  raw_properties(old_card, old);
  std::string_view version = DEFAULT_VERSION;
  std::vector<const RawProperty*> kept;
  bool has_uid = false;
  for (const RawProperty& p : old) {
    // A TEL that went into a note line (no phone field took it) stays as
    // it is while the contact keeps that line: it gives the line back in
    // its place, after the kept properties' lines, as the import put it.
    if (p.name == "TEL") {
      std::string line = note_line_of(p);
      if (!line.empty() &&
          std::find(fields.notes.begin(), fields.notes.end(), line) != fields.notes.end()) {
        kept.push_back(&p);
      }
      continue;
    }
    if (mapped_property(p.name)) continue;
    if (p.name == "VERSION") {
      version = p.bytes;
      continue;
    }
    has_uid = has_uid || p.name == "UID";
    kept.push_back(&p);
  }
  // A card without a UID gets the contact's (the export's form of it).
  std::string uid_line;
  if (!has_uid) uid_line = "UID:" + uid + "\r\n";
  RawProperty added_uid{"UID", uid_line};
  if (!has_uid) kept.insert(kept.begin(), &added_uid);

  // The contact's first k note lines, the rest given back by the kept
  // properties after the card's own NOTE; in the card's version, else in
  // the one our properties are written in (a 2.1 card reads otherwise).
  // The fewest lines first: the reading keeps four note lines, so a NOTE
  // that also holds the kept properties' lines reads back the same, and
  // would hold each of their values a second time.
  // No fewer than the lines the kept properties give could leave.
  int given = 0;
  for (const RawProperty* p : kept) given += note_lines(note_fields_of(*p));
  const int fewest = std::max(0, note_lines(fields) - given);
  for (std::string_view in : {version, DEFAULT_VERSION}) {
    for (int k = fewest; k <= note_lines(fields); ++k) {
      contacts::FormFields shortened = fields;
      for (int line = k; line < contacts::NOTE_LINES; ++line) shortened.notes[line].clear();
      std::string card = compose(in, shortened, uid, captions, kept);
      if (card_gives(card, record)) return card;
    }
    if (version == DEFAULT_VERSION) break;
  }
  // The note lines as the contact has them; the properties that would add
  // to them left out.
  std::vector<const RawProperty*> without_notes;
  std::vector<std::string> left_out;
  for (const RawProperty* p : kept) {
    if (gives_note_line(*p)) {
      left_out.push_back(p->name);
    } else {
      without_notes.push_back(p);
    }
  }
  std::string card = compose(version, fields, uid, captions, without_notes);
  if (card_gives(card, record)) {
    dropped.insert(dropped.end(), left_out.begin(), left_out.end());
    return card;
  }
  // The export's own card, exact by its contract, under the card's UID.
  std::vector<const RawProperty*> only_uid;
  for (const RawProperty* p : kept) {
    if (p->name == "UID") {
      only_uid.push_back(p);
    } else {
      dropped.push_back(p->name);
    }
  }
  return compose(DEFAULT_VERSION, fields, uid, captions, only_uid);
}

}  // namespace interchange
