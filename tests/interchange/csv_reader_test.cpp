// The CSV reader's refusals: text after a closing quote and a value that is
// not UTF-8 make the input malformed (nothing of it is imported), named by
// the line the row begins on; the values next to them that are sound are
// read as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/csv.h"
#include "interchange/text.h"

namespace {

using namespace interchange;

// A row whose value of `field` is `raw` as CSV text, every other value
// empty; with `last`, the last row of the file, no line break after it.
std::string row_with(int field, const std::string& raw, bool last) {
  std::string row;
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    if (n > 1) row += ',';
    row += n == field ? raw : "\"\"";
  }
  return last ? row : row + "\r\n";
}

// The header, a sound row whose first note holds a line break (so the row
// under test begins on line 4), and the row under test.
std::string csv_around(const std::string& row) {
  std::string text;
  append_csv_header(text);
  return text + row_with(contacts::NOTE1, "\"two\r\nlines\"", false) + row;
}

struct Case {
  const char* what;
  std::string raw;     // the value as CSV text
  std::string error;   // "" when the row is sound
  std::string stored;  // the value stored (CP437), when sound
};

// The value under test as a city inside the row, and as the last value of
// the file.
void check(const Case& c, bool last) {
  int field = last ? contacts::NOTE4 : CITY;
  std::string row = row_with(field, c.raw, last);
  std::vector<ImportedContact> contacts;
  ParseError error;
  bool ok = parse_csv(csv_around(row), contacts, error);
  if (c.error.empty()) {
    ASSERT_TRUE(ok) << c.what << ": " << error.message;
    ASSERT_EQ(contacts.size(), 2u) << c.what;
    EXPECT_EQ(contacts::field_text(contacts[1].fields, field), c.stored) << c.what;
    EXPECT_EQ(contacts[1].line, 4) << c.what;
  } else {
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(error.message, c.error) << c.what;
    EXPECT_EQ(error.line, 4) << c.what;
  }
}

void check_both_places(const Case& c) {
  check(c, false);
  check(c, true);
}

const std::string AFTER_QUOTE = "text after a quoted value";
const std::string NOT_UTF8 = "a value that is not UTF-8 text";

TEST(CsvReader, TextAfterAClosingQuoteIsAFaultOfItsLine) {
  const Case cases[] = {
      {"a letter after the quote", "\"Springfield\"x", AFTER_QUOTE, ""},
      {"a blank before the comma", "\"Springfield\" ", AFTER_QUOTE, ""},
      {"after a doubled quote inside", "\"Spring\"\"field\"x", AFTER_QUOTE, ""},
      {"after an empty quoted value", "\"\"x", AFTER_QUOTE, ""},
      {"a second quoted part", "\"Spring\"\"field\"\"\"\"x\"", "", "Spring\"field\"\"x"},
      {"a doubled quote inside", "\"Spring\"\"field\"", "", "Spring\"field"},
      {"an empty quoted value", "\"\"", "", ""},
      {"unquoted", "Springfield", "", "Springfield"},
  };
  for (const Case& c : cases) check_both_places(c);
}

TEST(CsvReader, AValueThatIsNotUtf8IsAFaultOfItsLine) {
  const Case cases[] = {
      {"a byte that begins nothing", "\"Caf\xFF\"", NOT_UTF8, ""},
      {"a lone continuation byte", "\"\x80\"", NOT_UTF8, ""},
      {"an overlong slash", "\"a\xC0\xAF\"", NOT_UTF8, ""},
      {"a surrogate", "\"\xED\xA0\x80\"", NOT_UTF8, ""},
      {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", NOT_UTF8, ""},
      {"cut at the end of the value", "\"Caf\xC3\"", NOT_UTF8, ""},
      {"a continuation missing", "\"Caf\xC3(\"", NOT_UTF8, ""},
      {"Latin-1, unquoted", "Caf\xE9", NOT_UTF8, ""},
      {"UTF-8", "\"Caf\xC3\xA9\"", "", "Caf\x82"},
  };
  for (const Case& c : cases) check_both_places(c);
}

}  // namespace
