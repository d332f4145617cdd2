// The vCard text format (RFC 6350 4.0, RFC 2426 3.0, and the 2.1 forms
// phones still write): content lines in, content lines out.
//
// Our own small reader and writer rather than a library: Debian's vCard
// libraries either read only one version (libbelcard's grammar is 4.0 and
// rejects 2.1's QUOTED-PRINTABLE and bare type names; libvformat and libvc
// are 2.1-era and unmaintained) or are not C/C++; a round trip must also be
// exact to the byte, which needs control of escaping and folding that
// none of them gives. The format itself is small.
//
// Reading (parse_vcards), strictly:
//   1. Lines end in CR LF, LF or CR CR LF (iPhones), or, in a text with
//      no LF at all, in CR; a UTF-8 byte-order mark at the start is
//      skipped; blank lines between cards are allowed.
//   2. A line beginning with a blank or a tab continues the previous one
//      (that one character removed); in a QUOTED-PRINTABLE property a line
//      ending in "=" continues on the next line (the "=" removed).
//   3. A content line is [group "."] name *(";" param) ":" value. Names are
//      letters, digits and "-"; they and parameter names are upper-cased.
//      Parameter values may be quoted; ^^ ^' ^n (RFC 6868) are decoded; a
//      2.1 parameter without "=" (TEL;WORK;VOICE) is a TYPE.
//   4. Every card is BEGIN:VCARD ... END:VCARD with VERSION 2.1, 3.0 or 4.0
//      (or none); anything else, a line outside a card, a card left open,
//      or a value that is not UTF-8 after its ENCODING and CHARSET are
//      applied, is an error with the number of the line it began on (the
//      card's text in it made printable, text.h).
//   5. A QUOTED-PRINTABLE value's line breaks (CR LF, CR) become LF.
//   6. Values are kept raw (backslash escapes intact): the caller knows
//      which are text and which are structured.
//
// Writing: append_content_line folds at 75 octets, never inside a UTF-8
// sequence, and ends every line with CR LF.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interchange {

struct VcardProperty {
  std::string group;                                        // "item1" of item1.TEL, or empty
  std::string name;                                         // upper case
  std::vector<std::pair<std::string, std::string>> params;  // names upper case
  std::string value;                                        // raw, escapes intact, as UTF-8
  int line = 0;                                             // the line it began on
};

struct Vcard {
  std::vector<VcardProperty> properties;
  std::string version;  // "2.1", "3.0", "4.0", or empty when none was given
  int line = 0;         // the line of its BEGIN
};

struct ParseError {
  int line = 0;
  std::string message;
};

// Reads every card of `text`; false with `error` set at the first fault.
// The first form hands each card to `sink` as soon as it is complete (the
// cards before a fault have been handed on by then).
using CardSink = std::function<void(const Vcard&)>;
bool parse_vcards(std::string_view text, const CardSink& sink, ParseError& error);
bool parse_vcards(std::string_view text, std::vector<Vcard>& cards, ParseError& error);
// The same reading, faults and cards as the first form, for a check that
// needs no more than the UIDs: of the values only UID's is kept (any other
// may be empty), so that the values need not be copied.
bool check_vcards(std::string_view text, const CardSink& sink, ParseError& error);

// The value of parameter `name` (upper case), "" when absent; every value
// of it (comma lists split, upper-cased) for has_param_value.
std::string param_value(const VcardProperty& property, std::string_view name);
bool has_param_value(const VcardProperty& property, std::string_view name, std::string_view value);

// Whether two names, types or other ASCII words are the same but for case
// (the locale is not asked).
bool iequals(std::string_view a, std::string_view b);

// Text values: "\" "," ";" and line breaks escaped as RFC 6350 asks, and
// back (\n and \N are line breaks; any other escaped character stands for
// itself).
std::string escape_value(std::string_view text);
std::string unescape_value(std::string_view raw);
// The components of a structured value (N, ADR, ORG), split at unescaped
// ";" and each unescaped.
std::vector<std::string> split_components(std::string_view raw);
// The same components one at a time, still escaped: `take` is called
// with each.
template <class Take>
void for_each_component(std::string_view raw, Take&& take) {
  size_t start = 0;
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && raw[i] == '\\') {
      ++i;
      continue;
    }
    if (i == raw.size() || raw[i] == ';') {
      take(raw.substr(start, i - start));
      start = i + 1;
    }
  }
}

// A parameter value quoted when it must be, with ^ " and line breaks
// encoded as RFC 6868 says.
std::string quote_param(std::string_view value);

// Appends one content line, `head` (name and parameters) ":" `value`
// (already escaped), folded at 75 octets, with CR LF.
void append_content_line(std::string& out, std::string_view head, std::string_view value);
// The same for a whole content line.
void append_folded(std::string& out, std::string_view line);

}  // namespace interchange
