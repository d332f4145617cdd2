// The window in which every two-digit year is read, and the walks of the
// two date indexes in its order.
//
// Dates keep their stored form MM/DD/YY and the indexes CORDEXA.IX3 and
// IX4 their keys YYMMDD (contact_record.h), byte for byte: the files stay
// those the DOS program reads and writes. Wherever the program orders or
// compares dates, the years are read in one window of a hundred years:
//
//   YEAR    READ AS      ORDER OF THE KEYS
//   -       -            1  keys below "00": empty dates ("  /  /  ",
//                           "  /  /"), dates with a blank year
//   69-99   1969-1999    2  keys from "69" up
//   00-68   2000-2068    3  keys "00" to "68..."
//
// Within each span the keys keep their byte order. A database whose dates
// all fall in one century is thus ordered exactly as by the bytes.
//
// The walks below give the entries of a date index in that order with the
// engine's own contract (index_file.h): `record` and `key` receive the entry
// reached, engine_ok is false when the walk runs off an end, which clears
// the position, and from no position a step forward gives the first entry
// of the order and a step back the last. They are the engine's steps,
// except that on crossing from one span to the next they seek the first or
// last key of the span that follows in the window: one more descent of the
// tree at a span's end, otherwise the reads of a plain walk.
//
// Invariant: `key` holds the key of the entry the position is on, as the
// last step left it (the engine's steps write it so).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/index_file.h"

namespace contacts {

// Two-digit years from 69 on are 1969-1999, below it 2000-2068 (the POSIX
// %y rule).
constexpr int WINDOW_FIRST_YEAR = 69;
// The window's first and last day.
constexpr std::string_view WINDOW_FIRST_DAY = "01/01/69";
constexpr std::string_view WINDOW_LAST_DAY = "12/31/68";

// The year in four digits of a two-digit year (0-99).
int window_year(int two_digit_year);

// Two year-first date texts (date_key's YYMMDD, or the year followed by
// the rest of a date) compared in the window's order: < 0, 0, > 0.
int compare_in_window(std::string_view a, std::string_view b);

// The two index orders (database.h numbering) whose index holds date keys.
constexpr bool date_index_order(int order) {
  return order == 4 || order == 5;
}

// The nearest entry in the window's order: the first whose key is not
// before `key` in that order; engine_ok false when every key is before it.
void seek_date_entry(engine::IndexFile& file, int32_t& record, engine::KeyString& key);
// The next and the previous entry in the window's order.
void next_date_entry(engine::IndexFile& file, int32_t& record, engine::KeyString& key);
void previous_date_entry(engine::IndexFile& file, int32_t& record, engine::KeyString& key);

// The steps that walk an index in its order: those above for a date index,
// the engine's own for every other.
struct IndexSteps {
  void (*seek)(engine::IndexFile&, int32_t&, engine::KeyString&);
  void (*next)(engine::IndexFile&, int32_t&, engine::KeyString&);
  void (*previous)(engine::IndexFile&, int32_t&, engine::KeyString&);
};
IndexSteps index_steps(bool date_index);

}  // namespace contacts
