// The three report formats and the report run that writes them.
//
// run_report walks the index of program::ReportOrder from its first entry to
// its last, reads each record into contacts::record_buffer (the records of
// 1,024 entries at a time, in file order: engine::read_record_batch, the
// next batch read by two threads of their own while one is written), skips
// records not in use or outside report_ranges, and writes each remaining
// contact in program::report_format to report_output (output_device.h):
//
//   FORMAT  LINES PER RECORD                 PRINTER-LIKE (PRN, AUX)          SCREEN (CON)
//   1 long  14: blank, name, Ac./Pos.,       ESC @ and a line end first;      pause after
//           Address/Ph#1/Ph#2, address2,     a form feed and a line end after every record
//           city/dates, zip, country/keys,   every third record
//           "Notes:", four ":" lines, blank
//   2 short 3: name/activity/phones,         nothing added                    pause after
//           dates/keys, blank                                                 every fifth
//   3 label name, address1, [address2],      blank lines to 5, then           pause after
//           city/state/zip/country           label_spacing more; elsewhere    every second
//                                            one blank line
//
// Lines built on a report_line are exactly 77 characters: 77 blanks with the
// field texts copied in at fixed 1-based columns, a later copy winning where
// two meet, trailing blanks written. Other lines are written as built.
//
// Each record's lines are built in one buffer (RecordLines) that every
// record reuses, so a report allocates nothing per record; the room of two
// batches of records (1.2 MB) is taken for the run and given back after it.
//
// The report changes record_buffer (blank substitutions) but never writes it
// back. An empty record date ("  /  /", never touched since the form was
// cleared) is tested as EMPTY_DATE_MARK and printed, like a real 01/02/01,
// as one blank.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "reports/report_ranges.h"
#include "reports/text_copy.h"

namespace reports {

constexpr int REPORT_LINE_WIDTH = 77;
constexpr std::string_view EMPTY_DATE_MARK = "01/02/01";

// Records or labels since the last page break or pause; 0 when the report
// screen is entered.
extern int16_t report_counter;
// True while the report runs; false at the end of the index or after Esc at
// a pause.
extern bool report_continue;

// Produces one report on the current device. Nothing is opened or shown when
// the index is empty.
// REQUIRES: the database is open.
void run_report();

// --- Steps of run_report ------------------------------------------------------
// An empty last name, activity or zip code becomes one blank; a date of
// "  /  /" becomes EMPTY_DATE_MARK.
void blank_empty_fields(contacts::ContactRecord& record);
bool record_selected(const contacts::ContactRecord& record, const ReportRanges& ranges);
bool date_in_range(std::string_view date, std::string_view begin, std::string_view end);
// Exactly 8 characters, a month 1-12 at 1-2, a day 1 to the month's last
// (February 29 always) at 4-5 and a whole number at 7-8.
bool valid_range_date(std::string_view text);

void print_long_form();
void print_short_form();
void print_mailing_label();
// The screen pause; Esc ends the report after what is shown.
void report_pause();

// --- The lines of one record, without the device's additions --------------
constexpr int MAX_RECORD_LINES = 14;
// The most text one record's lines hold: the long form's 14 lines are at
// most 77 characters each (the other formats' lines are shorter).
constexpr size_t MAX_RECORD_TEXT = MAX_RECORD_LINES * REPORT_LINE_WIDTH;

// The lines of one record, one after another in one buffer that every
// record reuses. The helpers below are inline: a report calls them some
// thirty times a record.
struct RecordLines {
  std::array<char, MAX_RECORD_TEXT> text;
  size_t size = 0;                                // of text in use
  std::array<size_t, MAX_RECORD_LINES> starts{};  // where each line begins in text
  int count = 0;
};

inline void clear_lines(RecordLines& lines) {
  lines.size = 0;
  lines.count = 0;
}
// Starts a line that is written as built.
// REQUIRES: fewer than MAX_RECORD_LINES lines so far (for both).
inline void begin_line(RecordLines& lines) {
  lines.starts[static_cast<size_t>(lines.count++)] = lines.size;
}
// Starts a report_line: 77 blanks.
inline void begin_report_line(RecordLines& lines) {
  begin_line(lines);
  std::memset(lines.text.data() + lines.size, ' ', REPORT_LINE_WIDTH);
  lines.size += REPORT_LINE_WIDTH;
}
// Copies `piece` into the report_line begun last from 1-based `column` on,
// as far as the line reaches.
inline void place_text(RecordLines& lines, int column, std::string_view piece) {
  size_t line_start = lines.starts[static_cast<size_t>(lines.count - 1)];
  size_t width = lines.size - line_start;
  auto start = static_cast<size_t>(column - 1);
  if (start >= width) return;
  copy_text(lines.text.data() + line_start + start, piece.data(),
            std::min(piece.size(), width - start));
}
// Appends to the line begun last, as far as the buffer reaches.
inline void append_text(RecordLines& lines, std::string_view piece) {
  size_t size = std::min(piece.size(), lines.text.size() - lines.size);
  copy_text(lines.text.data() + lines.size, piece.data(), size);
  lines.size += size;
}
// REQUIRES: 0 <= i < lines.count.
inline std::string_view line_of(const RecordLines& lines, int i) {
  size_t start = lines.starts[static_cast<size_t>(i)];
  size_t end = i + 1 < lines.count ? lines.starts[static_cast<size_t>(i + 1)] : lines.size;
  return std::string_view(lines.text.data() + start, end - start);
}

// The key labels are the key captions without their ":".
void long_form_lines(const contacts::ContactRecord& record, std::string_view key1_label,
                     std::string_view key2_label, RecordLines& lines);
void short_form_lines(const contacts::ContactRecord& record, std::string_view key1_label,
                      std::string_view key2_label, RecordLines& lines);
// The 3 or 4 lines of a label (address2 only when not empty).
void label_lines(const contacts::ContactRecord& record, RecordLines& lines);

}  // namespace reports
