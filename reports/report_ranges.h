// The report ranges: begin and end values per field that narrow a report,
// kept for the whole run.
//
// Twelve texts, numbered in the order the report screen visits them
// (form_field). A blank field does not narrow the report: before a report
// runs, fill_range_defaults puts bounds into the blank ones that let every
// record through; blank_range_defaults takes them out again for display.
//
//   FIELD  NAME             MAX  COLUMN,ROW  BLANK FORM   BOUND WHEN BLANK
//   1      name_begin       20   30,8        empty        "\x01"
//   2      name_end         20   30,9        empty        "\xFF"
//   3      activity_begin   30   25,11       empty        "\x01"
//   4      activity_end     30   25,12       empty        "\xFF"
//   5      zip_begin        10   35,14       empty        "\x01"
//   6      zip_end          10   35,15       empty        "\xFF"
//   7      last_date_begin  8    22,17       "  /  /  "   "01/01/69"
//   8      last_date_end    8    22,18       "  /  /  "   "12/31/68"
//   9      next_date_begin  8    54,17       "  /  /  "   "01/01/69"
//   10     next_date_end    8    54,18       "  /  /  "   "12/31/68"
//   11     key1_value       8    22,20       empty        none: no key 1 test
//   12     key2_value       8    54,20       empty        none: no key 2 test
//
// Texts compare as strings of character codes (unsigned bytes), case
// sensitive, a text that begins a longer one being the smaller. Dates
// compare by their key form year, month, day, the years read in the window
// of date_window.h (1969-2068): the bounds of a blank date are the window's
// first and last day.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "contacts/date_field.h"
#include "contacts/date_window.h"

namespace reports {

using contacts::BLANK_DATE;
constexpr int RANGE_FIELD_COUNT = 12;
constexpr std::string_view LOWEST_TEXT = "\x01";
constexpr std::string_view HIGHEST_TEXT = "\xFF";
constexpr std::string_view LOWEST_DATE = contacts::WINDOW_FIRST_DAY;
constexpr std::string_view HIGHEST_DATE = contacts::WINDOW_LAST_DAY;

struct ReportRanges {
  std::string name_begin;
  std::string name_end;
  std::string activity_begin;
  std::string activity_end;
  std::string zip_begin;
  std::string zip_end;
  std::string last_date_begin{BLANK_DATE};
  std::string last_date_end{BLANK_DATE};
  std::string next_date_begin{BLANK_DATE};
  std::string next_date_end{BLANK_DATE};
  std::string key1_value;
  std::string key2_value;
};

// Where each field sits on the report screen and how long it may be.
struct RangeField {
  int column;
  int row;
  int width;
  bool is_date;
};
// REQUIRES: 1 <= field <= RANGE_FIELD_COUNT.
const RangeField& range_field(int field);
std::string& range_value(ReportRanges& ranges, int field);

// The ranges of the running program.
extern ReportRanges report_ranges;

// Every value to its blank form.
void clear_report_ranges();
// Blank values get the bounds that let every record through (keys 1 and 2
// are left alone).
void fill_range_defaults(ReportRanges& ranges);
// The reverse: a value equal to its bound becomes blank again.
void blank_range_defaults(ReportRanges& ranges);

// Compares as character codes: < 0, 0, > 0. Inline, a byte at a time: a
// report compares six short texts a record, most of them decided at their
// first byte.
inline int compare_codes(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Which range has its begin above its end, tested in the order next date,
// last date, zip code, activity, name; the last failing test counts.
// range_error 0 none, 1 name, 2 activity, 3 zip code, 4 last date, 5 next
// date; field is the begin field of that range (unchanged when none fails).
struct RangeCheck {
  int range_error = 0;
  int field = 0;
};
RangeCheck find_range_error(const ReportRanges& ranges);

}  // namespace reports
