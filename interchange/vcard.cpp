#include "interchange/vcard.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "interchange/text.h"
#include "platform/cp437.h"

namespace interchange {

namespace {

// Counted in bytes, not characters, and without the line break.
constexpr size_t FOLD_OCTETS = 75;

// Names and parameters are ASCII: these do not ask the locale, whatever
// it is, and cost next to nothing on every line of a large file.
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void upper_in_place(std::string& text) {
  for (char& c : text) c = ascii_upper(c);
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

namespace {

// Whether each byte may be in a name, looked up: every line's name is
// read a byte at a time.
constexpr std::array<bool, 256> NAME_CHARS = [] {
  std::array<bool, 256> chars{};
  for (int c = 0; c < 256; ++c) {
    chars[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-' || c == '_';
  }
  return chars;
}();

bool name_char(char c) {
  return NAME_CHARS[static_cast<unsigned char>(c)];
}

bool valid_utf8(std::string_view text) {
  // ASCII, the bulk of any card, eight bytes at a time.
  size_t ascii = 0;
  for (uint64_t word; ascii + 8 <= text.size(); ascii += 8) {
    std::memcpy(&word, text.data() + ascii, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  text.remove_prefix(ascii);
  while (!text.empty()) {
    char32_t c;
    int length = platform::decode_utf8(text, &c);
    if (length <= 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// RFC 6868: ^^ is ^, ^' is ", ^n is a line break.
std::string decode_caret(std::string_view text) {
  // Pairs are taken from left to right, so ^^n gives ^n and not a line break. A ^ before any other
  // character stays as it is.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '^' || next == '\'' || next == 'n' || next == 'N') {
        out += next == '^' ? '^' : next == '\'' ? '"' : '\n';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_quoted_printable(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An "=" without two hex digits after it is kept as written. "=E9" gives 14 * 16 + 9 = 233,
    // the byte E9h, still in the value's own character set.
    if (raw[i] == '=' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
        hex_digit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// `bytes` in character set `charset` as UTF-8; false when iconv does not
// know the set or the bytes are not in it.
bool to_utf8(std::string_view bytes, const std::string& charset, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(bytes);
  // Room for four bytes out per byte in. Should that not be enough, iconv reports an error and the
  // conversion counts as failed.
  out.assign(in.size() * 4 + 4, '\0');
  char* in_p = in.data();
  size_t in_left = in.size();
  char* out_p = out.data();
  size_t out_left = out.size();
  size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  // Input that ends inside a multibyte character also makes iconv return -1, so a truncated value
  // is refused.
  return done != static_cast<size_t>(-1);
}

// The head of a logical line (before the first ":" outside quotes) and
// where the value starts; npos when there is no ":".
size_t value_start(std::string_view line) {
  size_t colon = line.find(':');
  // Without a quote before it the first ":" is the one (most lines).
  if (colon == std::string_view::npos ||
      line.substr(0, colon).find('"') == std::string_view::npos) {
    return colon;
  }
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

// The next ";"-separated piece of `head` from `pos`, quotes protecting
// ";" and ":".
std::string_view next_piece(std::string_view head, size_t& pos) {
  size_t start = pos;
  bool quoted = false;
  while (pos < head.size() && (quoted || head[pos] != ';')) {
    if (head[pos] == '"') quoted = !quoted;
    ++pos;
  }
  std::string_view piece = head.substr(start, pos - start);
  if (pos < head.size()) ++pos;  // the ";"
  return piece;
}

bool names_only(std::string_view text) {
  for (char c : text) {
    if (!name_char(c)) return false;
  }
  return true;
}

// A parameter's value as read: quotes taken out (a list may mix quoted
// and bare parts), ^ escapes decoded.
void take_param_value(std::string_view raw, std::string& value) {
  value.assign(raw);
  if (raw.find('"') != std::string_view::npos) std::erase(value, '"');
  if (value.find('^') != std::string::npos) value = decode_caret(value);
}

bool parse_head(std::string_view head, VcardProperty& p) {
  size_t pos = 0;
  std::string_view name = next_piece(head, pos);
  p.group.clear();
  if (size_t dot = name.find('.'); dot != std::string_view::npos) {
    p.group.assign(name.substr(0, dot));
    name.remove_prefix(dot + 1);
    if (!names_only(p.group)) return false;
  }
  if (name.empty() || !names_only(name)) return false;
  p.name.assign(name);
  upper_in_place(p.name);
  p.params.clear();
  bool more = pos < head.size() || (!head.empty() && head.back() == ';');
  while (more) {
    std::string_view piece = next_piece(head, pos);
    more = pos < head.size();
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (piece.empty()) return false;
      p.params.emplace_back("TYPE", piece);  // 2.1: TEL;WORK;VOICE
      continue;
    }
    auto& [param, value] = p.params.emplace_back(piece.substr(0, eq), std::string());
    upper_in_place(param);
    take_param_value(piece.substr(eq + 1), value);
  }
  return true;
}

// The usual content line, [group "."] name ":" value without parameters,
// read in one pass: its group and name taken, and where its value starts;
// npos for any other line, which parse_head reads (or finds at fault).
size_t take_plain_head(std::string_view line, VcardProperty& p) {
  size_t i = 0;
  while (i < line.size() && name_char(line[i])) ++i;
  size_t name_from = 0;
  if (i < line.size() && line[i] == '.') {
    name_from = ++i;
    while (i < line.size() && name_char(line[i])) ++i;
  }
  if (i == name_from || i == line.size() || line[i] != ':') return std::string_view::npos;
  if (name_from == 0) {
    p.group.clear();
  } else {
    p.group.assign(line.substr(0, name_from - 1));
  }
  // Upper-cased as it is copied.
  p.name.resize(i - name_from);
  for (size_t k = 0; k < p.name.size(); ++k) p.name[k] = ascii_upper(line[name_from + k]);
  p.params.clear();
  return i;
}

bool quoted_printable(std::string_view head) {
  std::string h(head);
  upper_in_place(h);
  return h.find("QUOTED-PRINTABLE") != std::string::npos;
}

// The value of parameter `name` (upper case), or nullptr.
const std::string* find_param(const VcardProperty& p, std::string_view name) {
  for (const auto& [n, value] : p.params) {
    if (n == name) return &value;
  }
  return nullptr;
}

// Applies ENCODING and CHARSET; false when the value is not text we read.
bool decode_value(VcardProperty& p) {
  bool qp = false;
  for (const auto& [name, value] : p.params) {
    if ((name == std::string_view("ENCODING") || name == std::string_view("TYPE")) &&
        iequals(value, "QUOTED-PRINTABLE")) {
      qp = true;
    }
  }
  if (qp) {
    // Its line breaks (=0D=0A, or either alone) become the LF of every
    // other value, in structured values (ADR) as in NOTE.
    std::string decoded = decode_quoted_printable(p.value);
    p.value.clear();
    for (size_t i = 0; i < decoded.size(); ++i) {
      if (decoded[i] != '\r') {
        p.value += decoded[i];
      } else if (i + 1 == decoded.size() || decoded[i + 1] != '\n') {
        p.value += '\n';
      }
    }
  }
  const std::string* charset = find_param(p, "CHARSET");
  if (charset != nullptr && !charset->empty() && !iequals(*charset, "UTF-8")) {
    std::string converted;
    if (!to_utf8(p.value, *charset, converted)) return false;
    p.value = std::move(converted);
  }
  return valid_utf8(p.value);
}

// Logical lines one at a time (rule 2 of the header): a view of the text
// itself for a line that nothing continues (nearly all), else of a buffer
// that keeps its capacity.
struct LineReader {
  std::string_view text;
  bool cr_only = text.find('\n') == std::string_view::npos;
  int number = 0;  // physical lines taken so far
  std::string joined;

  // A line ends in LF, CR LF or CR CR LF (as iPhones write); in a text
  // without any LF (old Macs), in CR. A CR elsewhere is the value's.
  bool next_physical(std::string_view& physical) {
    if (text.empty()) return false;
    size_t end = text.find(cr_only ? '\r' : '\n');
    physical = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!cr_only) {
      for (int i = 0; i < 2 && !physical.empty() && physical.back() == '\r'; ++i) {
        physical.remove_suffix(1);
      }
    }
    return true;
  }

  // The next logical line (valid until the next call) and the number of
  // its first physical line.
  bool next(std::string_view& logical, int& line) {
    std::string_view physical;
    if (!next_physical(physical)) return false;
    logical = physical;
    line = number;
    bool copied = false;  // `logical` is `joined`
    auto join = [&](std::string_view more) {
      if (!copied) joined.assign(logical);
      copied = true;
      joined += more;
      logical = joined;
    };
    // Whether the property is QUOTED-PRINTABLE, found once its head is
    // complete (not again at each of a long value's soft breaks).
    enum { unknown, plain, encoded } qp = unknown;
    while (true) {
      bool soft_break = false;
      if (!logical.empty() && logical.back() == '=') {
        if (qp == unknown) {
          size_t colon = value_start(logical);
          if (colon != std::string::npos) {
            qp = quoted_printable(logical.substr(0, colon)) ? encoded : plain;
          }
        }
        soft_break = qp == encoded;
      }
      if (soft_break) {
        logical.remove_suffix(1);
        if (copied) joined.pop_back();
        if (!next_physical(physical)) return true;
        join(physical);
        continue;
      }
      // The next line continues this one when it begins with a blank.
      if (text.empty() || (text[0] != ' ' && text[0] != '\t')) return true;
      next_physical(physical);
      join(physical.substr(1));
    }
  }
};

}  // namespace

std::string param_value(const VcardProperty& property, std::string_view name) {
  const std::string* value = find_param(property, name);
  return value != nullptr ? *value : std::string();
}

// Finds a value both in a list, TYPE=WORK,VOICE, and in repeated parameters, TYPE=WORK;TYPE=VOICE.
// The value is compared without regard to case, the name exactly.
bool has_param_value(const VcardProperty& property, std::string_view name, std::string_view value) {
  for (const auto& [n, v] : property.params) {
    if (n != name) continue;
    std::string_view list = v;
    while (true) {
      size_t comma = list.find(',');
      if (iequals(list.substr(0, comma), value)) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
}

namespace {

// The reading of parse_vcards; WHOLE false for that of check_vcards, which
// does not copy the values it only has to find good.
template <bool WHOLE>
bool read_cards(std::string_view text, const CardSink& sink, ParseError& error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  LineReader reader{text};
  std::string_view line;
  int number = 0;
  bool open = false;
  // The card's properties are filled in place, one card after another, so
  // that their strings keep their room: `used` of them are this card's.
  Vcard card;
  size_t used = 0;
  while (reader.next(line, number)) {
    if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; })) {
      continue;
    }
    auto fail = [&](std::string message) {
      error = {number, std::move(message)};
      return false;
    };
    if (used == card.properties.size()) card.properties.emplace_back();
    VcardProperty& p = card.properties[used];
    p.line = number;
    size_t colon = take_plain_head(line, p);
    if (colon == std::string_view::npos) {
      colon = value_start(line);
      if (colon == std::string_view::npos || !parse_head(line.substr(0, colon), p)) {
        return fail("not a vCard content line");
      }
    }
    std::string_view name = p.name;
    std::string_view value = line.substr(colon + 1);
    // A value with parameters may need decoding to be found good.
    bool keep = WHOLE || !p.params.empty() || name == "UID";
    if (keep) {
      p.value.assign(value);
    } else {
      p.value.clear();
    }
    if (name == "BEGIN") {
      if (!iequals(value, "VCARD")) {
        return fail("BEGIN:" + printable(value) + " where a vCard was expected");
      }
      if (open) return fail("BEGIN:VCARD inside a card that was not ended");
      open = true;
      used = 0;
      card.version.clear();
      card.line = number;
      continue;
    }
    if (!open) return fail("a line outside BEGIN:VCARD ... END:VCARD");
    if (name == "END") {
      if (!iequals(value, "VCARD")) return fail("END:" + printable(value) + " inside a vCard");
      open = false;
      card.properties.resize(used);
      sink(card);
      continue;
    }
    // Without parameters, decoding a value is finding it UTF-8.
    if (keep ? !decode_value(p) : !valid_utf8(value)) {
      return fail(p.name + ": the value is not text in its character set");
    }
    if (keep) value = p.value;
    if (name == "VERSION") {
      if (value != "2.1" && value != "3.0" && value != "4.0") {
        return fail("vCard version " + printable(value) + " is not read (2.1, 3.0 and 4.0 are)");
      }
      card.version = value;
      continue;
    }
    ++used;
  }
  if (open) {
    error = {card.line, "the vCard begun here has no END:VCARD"};
    return false;
  }
  return true;
}

}  // namespace

bool parse_vcards(std::string_view text, const CardSink& sink, ParseError& error) {
  return read_cards<true>(text, sink, error);
}

bool check_vcards(std::string_view text, const CardSink& sink, ParseError& error) {
  return read_cards<false>(text, sink, error);
}

// Appends to cards without clearing it; after a failure it still holds the complete cards read
// before the error.
bool parse_vcards(std::string_view text, std::vector<Vcard>& cards, ParseError& error) {
  return parse_vcards(
      text, [&cards](const Vcard& card) { cards.push_back(card); }, error);
}

std::string escape_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ',':
        out += "\\,";
        break;
      case ';':
        out += "\\;";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A backslash before any character but n or N yields that character, which undoes escape_value. A
// lone backslash at the end is kept.
std::string unescape_value(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      char next = raw[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::vector<std::string> split_components(std::string_view raw) {
  std::vector<std::string> parts;
  for_each_component(raw,
                     [&parts](std::string_view part) { parts.push_back(unescape_value(part)); });
  return parts;
}

// The inverse of decode_caret, with quotes put around the whole when a character in it needs them.
// A quote inside becomes ^', so it cannot end the quoted part early.
std::string quote_param(std::string_view value) {
  std::string out;
  bool quote = false;
  for (char c : value) {
    if (c == '^') {
      out += "^^";
    } else if (c == '"') {
      out += "^'";
    } else if (c == '\n') {
      out += "^n";
    } else {
      if (c == ';' || c == ':' || c == ',' || c == ' ') quote = true;
      out += c;
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

// Only joins and folds: the head must already be quoted and the value escaped. The line is put
// together first because the head counts towards the fold.
void append_content_line(std::string& out, std::string_view head, std::string_view value) {
  std::string line;
  line.reserve(head.size() + 1 + value.size());
  line += head;
  line += ':';
  line += value;
  append_folded(out, line);
}

// Needs UTF-8 input: a character has at most three continuation bytes, so the cut backs up by
// three at most and each pass moves forward. An ASCII line of 200 bytes is split into 75, 74 and
// 51.
void append_folded(std::string& out, std::string_view line) {
  std::string_view rest = line;
  size_t limit = FOLD_OCTETS;
  while (rest.size() > limit) {
    // A two-byte character at indexes 74 and 75 would be split at 75; the loop below moves the cut
    // to 74 and the character goes to the next line.
    size_t cut = limit;
    // Never inside a UTF-8 sequence: back up to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
    out += rest.substr(0, cut);
    out += "\r\n ";
    rest.remove_prefix(cut);
    limit = FOLD_OCTETS - 1;  // the leading blank counts
  }
  out += rest;
  out += "\r\n";
}

}  // namespace interchange
