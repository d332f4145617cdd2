/*
 * Keeps the report's limits and converts them between two forms: one where an unset limit is
 * blank, and one where it holds the lowest or highest bound so that begin and end can be compared.
 * Fields are numbered from 1, and the table, the value lookup and the range check share that
 * numbering.
 */
#include "reports/report_ranges.h"

#include <cstring>

#include "contacts/contact_record.h"

namespace reports {
namespace {

// Row n - 1 belongs to field n, in the same order as the pointers in range_value; field 5, for
// example, is row 4 here and zip_begin there. Reorder both together.
constexpr std::array<RangeField, RANGE_FIELD_COUNT> FIELDS = {{
    {30, 8, 20, false},
    {30, 9, 20, false},
    {25, 11, 30, false},
    {25, 12, 30, false},
    {35, 14, 10, false},
    {35, 15, 10, false},
    {22, 17, 8, true},
    {22, 18, 8, true},
    {54, 17, 8, true},
    {54, 18, 8, true},
    {22, 20, 8, false},
    {54, 20, 8, false},
}};

void fill_text(std::string& value, std::string_view bound) {
  if (value.empty()) value = std::string(bound);
}
void fill_date(std::string& value, std::string_view bound) {
  if (value == BLANK_DATE) value = std::string(bound);
}
void blank_text(std::string& value, std::string_view bound) {
  if (value == bound) value.clear();
}
// Compares by value only, so a date entered by hand that equals the bound is blanked too.
void blank_date(std::string& value, std::string_view bound) {
  if (value == bound) value = std::string(BLANK_DATE);
}

// Equal dates are not above each other, so a range of a single day passes.
bool date_above(const std::string& begin, const std::string& end) {
  return contacts::compare_in_window(contacts::date_key(begin), contacts::date_key(end)) > 0;
}

}  // namespace

ReportRanges report_ranges;

// REQUIRES: 1 <= field <= RANGE_FIELD_COUNT; the index is not checked.
const RangeField& range_field(int field) {
  return FIELDS[static_cast<size_t>(field - 1)];
}

// The reference points into the caller's `ranges`, so assigning through it changes that limit. The
// same field bounds apply.
std::string& range_value(ReportRanges& ranges, int field) {
  std::string* values[RANGE_FIELD_COUNT] = {
      &ranges.name_begin,      &ranges.name_end,      &ranges.activity_begin,
      &ranges.activity_end,    &ranges.zip_begin,     &ranges.zip_end,
      &ranges.last_date_begin, &ranges.last_date_end, &ranges.next_date_begin,
      &ranges.next_date_end,   &ranges.key1_value,    &ranges.key2_value,
  };
  return *values[field - 1];
}

void clear_report_ranges() {
  report_ranges = ReportRanges{};
}

// The two key values have no default and stay as they are.
void fill_range_defaults(ReportRanges& ranges) {
  fill_text(ranges.name_begin, LOWEST_TEXT);
  fill_text(ranges.name_end, HIGHEST_TEXT);
  fill_text(ranges.activity_begin, LOWEST_TEXT);
  fill_text(ranges.activity_end, HIGHEST_TEXT);
  fill_text(ranges.zip_begin, LOWEST_TEXT);
  fill_text(ranges.zip_end, HIGHEST_TEXT);
  fill_date(ranges.last_date_begin, LOWEST_DATE);
  fill_date(ranges.last_date_end, HIGHEST_DATE);
  fill_date(ranges.next_date_begin, LOWEST_DATE);
  fill_date(ranges.next_date_end, HIGHEST_DATE);
}

void blank_range_defaults(ReportRanges& ranges) {
  blank_text(ranges.name_begin, LOWEST_TEXT);
  blank_text(ranges.name_end, HIGHEST_TEXT);
  blank_text(ranges.activity_begin, LOWEST_TEXT);
  blank_text(ranges.activity_end, HIGHEST_TEXT);
  blank_text(ranges.zip_begin, LOWEST_TEXT);
  blank_text(ranges.zip_end, HIGHEST_TEXT);
  blank_date(ranges.last_date_begin, LOWEST_DATE);
  blank_date(ranges.last_date_end, HIGHEST_DATE);
  blank_date(ranges.next_date_begin, LOWEST_DATE);
  blank_date(ranges.next_date_end, HIGHEST_DATE);
}

// Tests run from the last pair to the first and each failure overwrites the one before, so the
// lowest error number wins: with zip codes and names both reversed, fail(3, 5) is replaced by
// fail(1, 1). The field reported is the pair's begin.
RangeCheck find_range_error(const ReportRanges& ranges) {
  RangeCheck check;
  auto fail = [&check](int error, int field) {
    check.range_error = error;
    check.field = field;
  };
  if (date_above(ranges.next_date_begin, ranges.next_date_end)) fail(5, 9);
  if (date_above(ranges.last_date_begin, ranges.last_date_end)) fail(4, 7);
  if (compare_codes(ranges.zip_begin, ranges.zip_end) > 0) fail(3, 5);
  if (compare_codes(ranges.activity_begin, ranges.activity_end) > 0) fail(2, 3);
  if (compare_codes(ranges.name_begin, ranges.name_end) > 0) fail(1, 1);
  return check;
}

}  // namespace reports
