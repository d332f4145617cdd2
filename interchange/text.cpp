/*
 * Converts field texts between CP437 and UTF-8 and reports what an import could not keep. On
 * import, put_field has utf8_to_cp437 convert the value, cuts the result to the field's width and
 * stores it; both record their changes through note, and describe_change later words them for the
 * user. On export, append_cp437_as_utf8 looks each byte up in a table. That table, the property
 * names and the iconv descriptor are made at first use and kept for the life of the process.
 */
#include "interchange/text.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cctype>

#include "platform/cp437.h"

namespace interchange {

// The position is the field number less one: "phone1_area" at index 12 is field 13. The order must
// follow contacts::Field, or values would be reported and exported under the wrong names.
const std::array<std::string_view, contacts::FIELD_COUNT> FIELD_NAMES = {"title",
                                                                         "first_name",
                                                                         "middle_initial",
                                                                         "last_name",
                                                                         "activity",
                                                                         "position",
                                                                         "address1",
                                                                         "address2",
                                                                         "city",
                                                                         "state",
                                                                         "zip_code",
                                                                         "country",
                                                                         "phone1_area",
                                                                         "phone1_exchange",
                                                                         "phone1_number",
                                                                         "phone2_area",
                                                                         "phone2_exchange",
                                                                         "phone2_number",
                                                                         "last_date",
                                                                         "next_date",
                                                                         "key1",
                                                                         "key2",
                                                                         "note1",
                                                                         "note2",
                                                                         "note3",
                                                                         "note4"};

namespace {

// 00h shows as a blank on screen, which would come back as 20h: out it goes
// as the symbol for null instead.
constexpr char32_t NUL_SYMBOL = 0x2400;

// iconv from UTF-8 to IBM437 with transliteration, opened once.
struct Transliterator {
  // -1 is what iconv_open returns on failure, so this value also means "not open".
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  locale_t utf8_locale = nullptr;
  Transliterator() {
    cd = iconv_open("IBM437//TRANSLIT", "UTF-8");
    // glibc's look-alike tables belong to the locale; C has none.
    utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  }
  ~Transliterator() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    if (utf8_locale != nullptr) freelocale(utf8_locale);
  }
  Transliterator(const Transliterator&) = delete;
  Transliterator& operator=(const Transliterator&) = delete;

  // The look-alike of one character in CP437, or "" when there is none.
  std::string convert(char32_t c) {
    // Without the converter there are no look-alikes, and utf8_to_cp437 falls back to "?".
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in;
    platform::append_utf8(in, c);
    char out[32];
    char* in_p = in.data();
    size_t in_left = in.size();
    char* out_p = out;
    size_t out_left = sizeof out;
    // uselocale changes the locale of this thread only; the former one is put back as soon as
    // iconv is done.
    locale_t previous = utf8_locale != nullptr ? uselocale(utf8_locale) : nullptr;
    size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    // Brings the descriptor back to its initial state, so that a failed conversion does not affect
    // the next character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (previous != nullptr) uselocale(previous);
    std::string result(out, out_p - out);
    if (done == static_cast<size_t>(-1) || result.empty()) return {};
    // iconv may write "?" where it knows no look-alike. Treating that as none makes the caller
    // record the character as replaced, not as transliterated.
    if (result.find('?') != std::string::npos) return {};
    return result;
  }
};

Transliterator& transliterator() {
  // Made when the first character without a CP437 form turns up, so plain imports never open
  // iconv. The one descriptor is shared, so conversions must not run in two threads at once.
  static Transliterator t;
  return t;
}

void note(std::vector<FieldChange>& changes, std::string_view field, ChangeKind kind,
          std::string_view original) {
  // From the end: a field's changes are made together, so that one of the
  // same kind is found at once however many changes came before.
  for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
    // The first entry stays, and its `original` is the whole value, not the single character. An
    // entry does not say which contact it belongs to, so each contact needs a list of its own to
    // have its changes kept apart.
    if (c->field == field && c->kind == kind) return;
  }
  changes.push_back({std::string(field), kind, std::string(original)});
}

}  // namespace

namespace {

const std::array<std::string, contacts::FIELD_COUNT>& property_names() {
  static const std::array<std::string, contacts::FIELD_COUNT> names = [] {
    std::array<std::string, contacts::FIELD_COUNT> all;
    for (int i = 0; i < contacts::FIELD_COUNT; ++i) {
      all[i] = "X-CORDEXA-";
      // "phone1_area" becomes "X-CORDEXA-PHONE1-AREA".
      for (char c : FIELD_NAMES[i]) all[i] += c == '_' ? '-' : static_cast<char>(std::toupper(c));
    }
    return all;
  }();
  return names;
}

}  // namespace

const std::string& field_property(int n) {
  // `n` runs from 1 to FIELD_COUNT and is not checked; 0, the "no such field" of property_field,
  // must not be passed on to here.
  return property_names()[n - 1];
}

int property_field(std::string_view property) {
  const std::array<std::string, contacts::FIELD_COUNT>& names = property_names();
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    // The comparison is exact, so the name has to come in upper case, as the vCard reader leaves
    // it.
    if (property == names[n - 1]) return n;
  }
  return 0;
}

void append_cp437_as_utf8(std::string& out, std::string_view cp437) {
  // Each code's UTF-8, made once: exports convert every field of every
  // contact.
  static const std::array<std::string, 256> utf8_of = [] {
    std::array<std::string, 256> all;
    for (int code = 0; code < 256; ++code) {
      platform::append_utf8(all[code], code == 0 ? NUL_SYMBOL : platform::cp437_to_unicode(code));
    }
    return all;
  }();
  for (char byte : cp437) {
    auto code = static_cast<uint8_t>(byte);
    // Printable ASCII is the same in both sets and skips the table. 7Fh does not: like the codes
    // below 20h it stands for a symbol in CP437.
    if (code >= 0x20 && code < 0x7F) {
      out += byte;
    } else {
      out += utf8_of[code];
    }
  }
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + 8);
  append_cp437_as_utf8(out, cp437);
  return out;
}

std::string utf8_to_cp437(std::string_view utf8, std::string_view field,
                          std::vector<FieldChange>& changes) {
  // Most texts end here unchanged, an empty one included. Bytes from 80h up fail the test whether
  // char is signed (they are negative) or unsigned (they are above 7Eh).
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(utf8);
  }
  std::string out;
  out.reserve(utf8.size());
  std::string_view rest = utf8;
  while (!rest.empty()) {
    auto first = static_cast<uint8_t>(rest[0]);
    if (first >= 0x20 && first < 0x7F) {
      out += rest[0];
      rest.remove_prefix(1);
      continue;
    }
    char32_t c = 0;
    int length = platform::decode_utf8(rest, &c);
    // A byte that starts no valid sequence costs one "?" and one byte, and reading goes on at the
    // next, so good characters after it are not lost.
    if (length <= 0) {
      out += '?';
      note(changes, field, ChangeKind::replaced, utf8);
      rest.remove_prefix(1);
      continue;
    }
    rest.remove_prefix(length);
    uint8_t code = 0;
    // The reverse of the export's table: U+2400 becomes 00h again and is no change to report.
    if (c == NUL_SYMBOL) {
      out += '\0';
    } else if (c < 0x20) {
      out += ' ';
      note(changes, field, ChangeKind::transliterated, utf8);
    } else if (platform::unicode_to_cp437(c, &code)) {
      out += static_cast<char>(code);
    } else if (std::string look_alike = transliterator().convert(c); !look_alike.empty()) {
      // May be several bytes for one character, so the result can have more characters than the
      // input.
      out += look_alike;
      note(changes, field, ChangeKind::transliterated, utf8);
    } else {
      out += '?';
      note(changes, field, ChangeKind::replaced, utf8);
    }
  }
  return out;
}

void put_field(contacts::FormFields& fields, int n, std::string_view utf8,
               std::vector<FieldChange>& changes) {
  std::string_view name = FIELD_NAMES[n - 1];
  std::string text = utf8_to_cp437(utf8, name, changes);
  size_t width = contacts::FIELD_WIDTHS[n - 1];
  // Measured after the conversion, because the width counts CP437 bytes: 17 times "é" is 34 bytes
  // of UTF-8 but just fits a field of 17. A value can be both transliterated and cut, and then has
  // an entry for each.
  if (text.size() > width) {
    text.resize(width);
    note(changes, name, ChangeKind::cut, utf8);
  }
  contacts::field_text(fields, n) = std::move(text);
}

std::string describe_change(const FieldChange& change) {
  std::string text = change.field;
  switch (change.kind) {
    case ChangeKind::transliterated:
      text += ": characters without a CP437 form transliterated (a control character: a blank)";
      break;
    case ChangeKind::replaced:
      text += ": characters without a CP437 form replaced by \"?\"";
      break;
    case ChangeKind::cut:
      text += ": cut to the field's width";
      break;
    case ChangeKind::moved:
      text += ": kept in a note line";
      break;
    case ChangeKind::dropped:
      text += ": no room left in the notes, not imported";
      break;
  }
  // The original comes from the imported file, so it passes through printable before it can reach
  // a terminal.
  return text + " (was \"" + printable(change.original) + "\")";
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Writes exactly two digits, so `code` must not exceed FFh: 1Bh gives "\x1B".
  auto hex = [&out](unsigned code) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    out += "\\x";
    out += DIGITS[(code >> 4) & 0xF];
    out += DIGITS[code & 0xF];
  };
  while (!text.empty()) {
    auto first = static_cast<uint8_t>(text[0]);
    // A backslash passes as it is, so a tab and the two characters "\t" look alike in the result:
    // it is for reading, not for converting back.
    if (first >= 0x20 && first < 0x7F) {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    if (first < 0x80) {
      if (first == '\t') {
        out += "\\t";
      } else if (first == '\n') {
        out += "\\n";
      } else if (first == '\r') {
        out += "\\r";
      } else {
        hex(first);
      }
      text.remove_prefix(1);
      continue;
    }
    char32_t c = 0;
    int length = platform::decode_utf8(text, &c);
    if (length <= 0) {
      // Only this byte is shown as hex; the next is tried afresh as the start of a character.
      hex(first);
      text.remove_prefix(1);
    } else if (c >= 0x80 && c < 0xA0) {
      // Shows the character's code, not its two UTF-8 bytes: C2h 9Bh comes out as "\x9B", the same
      // as a stray byte 9Bh.
      hex(static_cast<unsigned>(c));  // C1: 8-bit CSI and the like
      text.remove_prefix(static_cast<size_t>(length));
    } else {
      out.append(text.substr(0, static_cast<size_t>(length)));
      text.remove_prefix(static_cast<size_t>(length));
    }
  }
  return out;
}

}  // namespace interchange
