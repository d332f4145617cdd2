// Telephone numbers between the record's three parts and the forms other
// programs write.
//
// The record keeps a number as area (3), exchange (3) and number (4)
// without punctuation; only North American numbers have that shape. A
// text is taken as one when, after an optional "tel:", it holds nothing
// but digits, blanks and ( ) - . /, with at most a leading "+" that must be
// followed by the country code 1, and its digits are
//   1NXXNXXXXXX or NXXNXXXXXX   area, exchange, number
//   NXXXXXX                     exchange and number, no area
// where N is 2-9 (area codes and exchanges never begin with 0 or 1).
// Anything else (another country, an extension, letters) is no North
// American number, and the import keeps it whole in a note line.
#pragma once

#include <string>
#include <string_view>

namespace interchange {

struct PhoneParts {
  std::string area;
  std::string exchange;
  std::string number;
  bool operator==(const PhoneParts&) const = default;
};

// True with `parts` set when `text` is a North American number.
bool parse_phone(std::string_view text, PhoneParts& parts);

// The parts as people write them: "(212) 555-0199", "555-0199" without an
// area, and whatever parts there are, joined the same way, when they are
// not full; "" when all three are empty.
std::string phone_text(const PhoneParts& parts);

}  // namespace interchange
