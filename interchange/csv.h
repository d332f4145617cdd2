// Contacts as CSV (RFC 4180): UTF-8, CR LF, every value in double quotes
// (a quote doubled), one header row of the 26 field names (text.h), then
// one row per contact with every field of the record exactly as stored,
// converted to UTF-8 (the phone parts as three fields), with two forms:
//   - a value that begins with = + - @, a tab or a CR, which a spreadsheet
//     would run as a formula, or with an apostrophe, goes out after an
//     apostrophe: '=1+1 (a spreadsheet shows it as text);
//   - a date column is empty (unquoted) for the cleared form "  /  /", ""
//     for the empty date "  /  /  ", "'" for a date of no text at all,
//     else the date as stored.
//
// The reader takes what the writer writes: the header must name each of
// the 26 fields once, in any order; values may be quoted or not, and may
// hold line breaks inside quotes; every row must have as many values as
// the header. A leading apostrophe is taken off; an empty date cell is the
// cleared form, "" the empty date. A fault is an error with the line it
// is on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "interchange/contact_card.h"
#include "interchange/vcard.h"

namespace interchange {

void append_csv_header(std::string& out);
void append_csv_row(std::string& out, const contacts::FormFields& fields);

// True when `text` begins with a header row naming our fields.
bool looks_like_our_csv(std::string_view text);

// Appends the rows' contacts to `contacts`; false with `error` on a fault,
// when part of them may have been appended.
bool parse_csv(std::string_view text, std::vector<ImportedContact>& contacts, ParseError& error);

}  // namespace interchange
