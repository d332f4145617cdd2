// The report screen: where the user narrows a report with the twelve range
// fields, picks the format (F7) and the device (F8), clears the values (F9)
// and starts the report (F2), which first checks that no begin value lies
// above its end value. F10 and Esc leave without a report.
//
// The screen is drawn over the inside of the main frame and removed with
// clear_form_area and erase_banner when it is left. Layout (1-based):
//
//   ROW  CONTENTS
//   6    the banner of program::ReportOrder, on the frame's top edge
//   8-9  Last Name: begin, end      (fields 1, 2 at column 30)
//   11-12 Activity: begin, end      (fields 3, 4 at column 25)
//   14-15 Zip Code: begin, end      (fields 5, 6 at column 35)
//   17-18 Last Date: / Next Date:   (fields 7, 8 at 22; 9, 10 at 54)
//   20   key 1 and key 2 values     (fields 11 at 22, 12 at 54)
//   21   divider; 22: "Report Format:" | "Output to:"
//   25   key_bar_report
//
// State: report_format and ReportOrder live in program/state.h, the ranges in
// report_ranges.h; range_error is kept here.
#pragma once

#include <cstdint>
#include <string>

namespace reports {

// 0 none, 1 name, 2 activity, 3 zip code, 4 last date, 5 next date.
extern int16_t range_error;

// The report screen for the current program::ReportOrder (1-7).
void run_report_screen();
// The notice of Reports / Custom.
void custom_reports_notice();

// --- Steps of run_report_screen ---------------------------------------------
// The banner text of a report order, and the column it starts at.
std::string report_banner_text(int order);
int report_banner_column(int order);
void report_banner();
void draw_report_screen();
void show_format_caption();
void show_device_caption();
void show_report_ranges();
// The field loop over the twelve values; ends with form_command set.
void edit_report_ranges();
// Sets range_error (and form_field to the begin field of the failing range)
// and shows the error when a begin value lies above its end value.
// REQUIRES: fill_range_defaults has run on report_ranges.
void check_report_ranges();
void show_range_error();
// The "Formats" list; Esc keeps the current format.
void choose_report_format();

}  // namespace reports
