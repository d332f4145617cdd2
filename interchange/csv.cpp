#include "interchange/csv.h"

#include <algorithm>
#include <array>

#include "contacts/date_field.h"
#include "interchange/text.h"
#include "platform/cp437.h"

namespace interchange {

namespace {

void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The mark that keeps a spreadsheet from running a value as a formula.
constexpr char FORMULA_ESCAPE = '\'';

// A value a spreadsheet would run as a formula (= + - @, a tab or a CR
// first) goes out after an apostrophe, which makes it text there; so does
// one that begins with the apostrophe itself, so that reading takes one
// off whatever follows.
bool needs_escape(std::string_view cp437) {
  if (cp437.empty()) return false;
  char first = cp437[0];
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
         first == '\r' || first == FORMULA_ESCAPE;
}

// A stored text, converted straight into `out`, quoted.
void append_quoted_cp437(std::string& out, std::string_view cp437) {
  out += '"';
  if (needs_escape(cp437)) out += FORMULA_ESCAPE;
  for (size_t quote; (quote = cp437.find('"')) != std::string_view::npos;) {
    append_cp437_as_utf8(out, cp437.substr(0, quote + 1));
    out += '"';
    cp437.remove_prefix(quote + 1);
  }
  append_cp437_as_utf8(out, cp437);
  out += '"';
}

struct Row {
  std::vector<std::string> values;
  std::vector<bool> quoted;  // per value: written in quotes
  int line = 0;
};

bool is_date(int field) {
  return field == LAST_DATE || field == NEXT_DATE;
}

// A date column's value: the empty cell is the cleared form, "" the empty
// date, and "'" (the escape of nothing) a date of no text at all.
void append_date(std::string& out, std::string_view date) {
  if (date == contacts::CLEARED_DATE) return;
  if (date == contacts::BLANK_DATE) {
    out += "\"\"";
  } else if (date.empty()) {
    out += "\"'\"";
  } else {
    append_quoted_cp437(out, date);
  }
}

// The next row of `text` from `pos`; false at the end. Line numbers count
// the line breaks inside quoted values too.
bool next_row(std::string_view text, size_t& pos, int& line, Row& row, ParseError& error) {
  while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) {
    if (text[pos] == '\n') ++line;
    ++pos;
  }
  if (pos >= text.size()) return false;
  row.values.clear();
  row.quoted.clear();
  row.line = line;
  std::string value;
  bool quoted = false;
  bool was_quoted = false;
  while (pos < text.size()) {
    if (quoted) {
      // Up to the next quote at once: a doubled one is a quote in the
      // value, a single one its end.
      size_t quote = std::min(text.find('"', pos), text.size());
      std::string_view chunk = text.substr(pos, quote - pos);
      line += static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n'));
      value += chunk;
      pos = quote;
      if (pos == text.size()) break;
      if (++pos < text.size() && text[pos] == '"') {
        value += '"';
        ++pos;
      } else {
        quoted = false;
      }
      continue;
    }
    char c = text[pos++];
    if (c == '"') {
      if (!value.empty() || was_quoted) {
        error = {line, "a quote inside an unquoted value"};
        return false;
      }
      quoted = was_quoted = true;
    } else if (c == ',') {
      row.values.push_back(std::move(value));
      row.quoted.push_back(was_quoted);
      value.clear();
      was_quoted = false;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
      ++line;
      break;
    } else {
      if (was_quoted) {
        error = {line, "text after a quoted value"};
        return false;
      }
      value += c;
    }
  }
  if (quoted) {
    error = {row.line, "a quoted value begun on this row is never closed"};
    return false;
  }
  row.values.push_back(std::move(value));
  row.quoted.push_back(was_quoted);
  return true;
}

}  // namespace

void append_csv_header(std::string& out) {
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    if (n > 1) out += ',';
    append_quoted(out, FIELD_NAMES[n - 1]);
  }
  out += "\r\n";
}

void append_csv_row(std::string& out, const contacts::FormFields& fields) {
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    if (n > 1) out += ',';
    if (is_date(n)) {
      append_date(out, contacts::field_text(fields, n));
    } else {
      append_quoted_cp437(out, contacts::field_text(fields, n));
    }
  }
  out += "\r\n";
}

// Only the first column is looked at, bare or quoted. substr shortens itself on a short text, so
// no length check is needed.
bool looks_like_our_csv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text.substr(0, 7) == "\"title\"" || text.substr(0, 6) == "title,";
}

bool parse_csv(std::string_view text, std::vector<ImportedContact>& contacts, ParseError& error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  int line = 1;
  Row header;
  if (!next_row(text, pos, line, header, error)) {
    if (error.message.empty()) error = {1, "no header row"};
    return false;
  }
  // Column -> field number.
  std::vector<int> field_of(header.values.size(), 0);
  std::array<bool, contacts::FIELD_COUNT + 1> seen{};
  for (size_t i = 0; i < header.values.size(); ++i) {
    for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
      if (header.values[i] == FIELD_NAMES[n - 1]) field_of[i] = n;
    }
    if (field_of[i] == 0 || seen[field_of[i]]) {
      error = {header.line, "the header's column \"" + printable(header.values[i]) +
                                "\" is not a field, or names one twice"};
      return false;
    }
    seen[field_of[i]] = true;
  }
  if (header.values.size() != contacts::FIELD_COUNT) {
    error = {header.line, "the header does not name all 26 fields"};
    return false;
  }
  Row row;
  while (next_row(text, pos, line, row, error)) {
    if (row.values.size() != header.values.size()) {
      error = {row.line, "a row of " + std::to_string(row.values.size()) +
                             " values, where the header has " +
                             std::to_string(header.values.size())};
      return false;
    }
    ImportedContact& c = contacts.emplace_back();
    c.line = row.line;
    for (size_t i = 0; i < row.values.size(); ++i) {
      const std::string& value = row.values[i];
      std::string_view check = value;
      while (!check.empty() && static_cast<unsigned char>(check[0]) < 0x80) check.remove_prefix(1);
      while (!check.empty()) {
        char32_t ch;
        int length = platform::decode_utf8(check, &ch);
        if (length <= 0) {
          error = {row.line, "a value that is not UTF-8 text"};
          return false;
        }
        check.remove_prefix(length);
      }
      int n = field_of[i];
      std::string_view cell = value;
      if (is_date(n) && cell.empty()) {
        cell = row.quoted[i] ? contacts::BLANK_DATE : contacts::CLEARED_DATE;
      } else if (!cell.empty() && cell[0] == FORMULA_ESCAPE) {
        cell.remove_prefix(1);
      }
      put_field(c.fields, n, cell, c.changes);
    }
  }
  return error.message.empty();
}

}  // namespace interchange
