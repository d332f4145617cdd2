/*
 * Runs the report screen as a loop of rounds: edit_report_ranges takes input until a command ends
 * it, the blank ranges are filled with bounds, and the command is carried out. The steps talk
 * through shared state: form_command says why editing ended, form_field where it resumes, and
 * range_error whether F2 may go on. A report starts only after the loop has ended on F2 with
 * ranges in order, while the bounds are still filled in. The notice for custom reports stands
 * apart from this and uses none of that state.
 */
#include "reports/report_screen.h"

#include <array>
#include <string>

#include "contacts/date_field.h"
#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "help/help.h"
#include "help/help_texts.h"
#include "program/state.h"
#include "reports/output_device.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/choice_list.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/key_bars.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace reports {

int16_t range_error = 0;

namespace {

using contacts::form_command;
using contacts::form_done;
using contacts::form_field;
using screen::write_at;

constexpr uint8_t PROMPT_ATTR = 0x1F;
constexpr uint8_t FIELD_ATTR = 0x70;
// Limits the banners built from a key label. The cut is taken from the end, so the closing " >" is
// lost first.
constexpr size_t BANNER_MAX = 40;

// The commands of the report screen.
constexpr int16_t COMMAND_RUN = contacts::form_command_of(screen::KEY_F2);
constexpr int16_t COMMAND_FORMAT = contacts::form_command_of(screen::KEY_F7);
constexpr int16_t COMMAND_DEVICE = contacts::form_command_of(screen::KEY_F8);
constexpr int16_t COMMAND_CLEAR = contacts::form_command_of(screen::KEY_F9);
constexpr int16_t COMMAND_LEAVE = contacts::form_command_of(screen::KEY_F10);

// Entry 0 is a filler that lets report_format, 1 to 3, serve as the index.
const std::array<std::string, 4> FORMAT_CAPTIONS = {"", "LONG FORM", "SHORT FORM",
                                                    "MAILING LABELS"};

void show_field_line(const char* line) {
  screen::console_write(line);
  screen::console_line_end();
}

}  // namespace

std::string report_banner_text(int order) {
  switch (order) {
    case 1:
      return "< REPORT BY NAME >";
    case 2:
      return "< REPORT BY ACTIVITY >";
    case 3:
      return "< REPORT BY ZIP CODE >";
    case 4:
      return "< REPORT BY LAST DATE >";
    case 5:
      return "< REPORT BY NEXT DATE >";
    case 6:
      return ("< REPORT BY " + screen::banner_caption(screen::key1_label) + " >")
          .substr(0, BANNER_MAX);
    case 7:
      return ("< REPORT BY " + screen::banner_caption(screen::key2_label) + " >")
          .substr(0, BANNER_MAX);
    default:
      return "";
  }
}

// Orders 1 to 5 use the table, which does not always agree with the centring formula below: the
// banner of order 4 has 23 characters, so the formula would give 40 - 11 = 29, but the table says
// 28. For the key orders a 40-character banner starts at column 20.
int report_banner_column(int order) {
  static const int columns[] = {0, 31, 29, 29, 28, 28};
  if (order >= 1 && order <= 5) return columns[order];
  return 40 - static_cast<int>(report_banner_text(order).size()) / 2;
}

void report_banner() {
  int order = program::ReportOrder;
  std::string banner = report_banner_text(order);
  if (!banner.empty()) write_at(report_banner_column(order), 6, 0, banner);
  // The row is 1 + 37 + 1 + 40 + 1 = 80 characters, which puts the tee at column 39, above the
  // separators of the next two rows. Change the run lengths and that column together.
  write_at(1, 21, 0, "\xC7" + std::string(37, '\xC4') + "\xC2" + std::string(40, '\xC4') + "\xB6");
  write_at(39, 22, 0, "\xB3");
  write_at(39, 23, 0, "\xCF");
}

void draw_report_screen() {
  write_at(20, 8, 2, "Last Name:");
  write_at(51, 8, 0, "(Begin)");
  write_at(51, 9, 0, "(End)");
  write_at(16, 11, 2, "Activity:");
  write_at(56, 11, 0, "(Begin)");
  write_at(56, 12, 0, "(End)");
  write_at(26, 14, 2, "Zip Code:");
  write_at(47, 14, 0, "(Begin )");
  write_at(47, 15, 0, "(End)");
  write_at(12, 17, 2, "Last Date:");
  write_at(31, 17, 0, "(Begin)");
  write_at(44, 17, 2, "Next Date:");
  write_at(63, 17, 0, "(Begin)");
  write_at(31, 18, 0, "(End)");
  write_at(63, 18, 0, "(End)");
  write_at(12, 20, 2, screen::key1_label);
  write_at(21, 20, 2, ":");
  write_at(44, 20, 2, screen::key2_label);
  write_at(53, 20, 2, ":");
  for (int field = 1; field <= RANGE_FIELD_COUNT; ++field) {
    const RangeField& f = range_field(field);
    // Draws the fields blank whatever report_ranges holds; show_report_ranges has to follow to
    // bring the values up.
    write_at(f.column, f.row, 1, f.is_date ? std::string(BLANK_DATE) : std::string(f.width, ' '));
  }
  show_format_caption();
  show_device_caption();
}

void show_format_caption() {
  write_at(8, 22, 0, "Report Format:");
  // Clears columns 22 to 36, enough for the longest caption, "MAILING LABELS", whose 14 characters
  // run from 23 to 36. A shorter caption would otherwise leave the tail of a longer one behind.
  write_at(22, 22, 0, std::string(15, ' '));
  int format = program::report_format;
  if (format >= 1 && format <= 3) write_at(23, 22, 2, FORMAT_CAPTIONS[format]);
}

void show_device_caption() {
  write_at(44, 22, 0, "Output to:");
  // Clears columns 54 to 79 and stops short of column 80, where the divider above has its right
  // edge.
  write_at(54, 22, 0, std::string(26, ' '));
  bool file = device_kind(program::OutputDevice) == DeviceKind::file;
  write_at(file ? 54 : 55, 22, 2, device_caption(program::OutputDevice));
}

void show_report_ranges() {
  // This changes report_ranges itself, not a copy for display, so fill_range_defaults must run
  // again before the ranges are checked or a report is run.
  blank_range_defaults(report_ranges);
  for (int field = 1; field <= RANGE_FIELD_COUNT; ++field) {
    const RangeField& f = range_field(field);
    write_at(f.column, f.row, 1, range_value(report_ranges, field));
  }
}

void edit_report_ranges() {
  show_report_ranges();
  form_done = false;
  while (!form_done) {
    // The field number wraps at both ends, 0 to 12 and 13 to 1, and must do so before range_field
    // and range_value use it, as neither checks it.
    if (form_field < 1) form_field = RANGE_FIELD_COUNT;
    if (form_field > RANGE_FIELD_COUNT) form_field = 1;
    const RangeField& f = range_field(form_field);
    std::string& value = range_value(report_ranges, form_field);
    if (!f.is_date) {
      contacts::edit_field("", f.row, f.column, f.width, PROMPT_ATTR, FIELD_ATTR,
                           contacts::edit_escaped, value);
      continue;
    }
    // Inside a date only F2 and Esc end the form: date_field hands the other
    // command keys back without form_done.
    std::string date;
    contacts::date_field(date, f.row, f.column, value);
    value = date;
    if (!contacts::edit_escaped) write_at(f.column, f.row, 1, value);
    if (form_command == COMMAND_RUN) form_done = true;
  }
}

void check_report_ranges() {
  RangeCheck check = find_range_error(report_ranges);
  range_error = static_cast<int16_t>(check.range_error);
  if (range_error != 0) {
    // Editing resumes at this field: the loop in run_report_screen goes on after an error, and
    // edit_report_ranges does not reset form_field.
    form_field = static_cast<int16_t>(check.field);
    show_range_error();
  }
}

void show_range_error() {
  // Indexed by range_error, so the lines must keep the numbering of find_range_error.
  static const char* const FIELD_LINES[] = {
      "",
      "         - Name Field -",
      "       - Activity Field -",
      "       - Zip Code Field -",
      "       - Last Date Field -",
      "       - Next Date Field -",
  };
  screen::open_popup(23, 8, 57, 16, 14, 0, screen::DOUBLE_FRAME, "Data Entry ERROR");
  screen::console_line_end();
  show_field_line(range_error >= 1 && range_error <= 5 ? FIELD_LINES[range_error] : "");
  screen::console_line_end();
  screen::text_color(7);
  show_field_line(" Data Range <low vs. high> out");
  show_field_line(" of order.");
  screen::console_line_end();
  screen::console_write(" Press any key ...");
  wait_key_then_flush();
  screen::close_popup();
}

void choose_report_format() {
  // The position in this list is stored as the format number, so the order must be that of
  // FORMAT_CAPTIONS. The items are padded to equal length to give the highlight one width. The
  // list opens with the first item marked, not the current format.
  static const std::string items[] = {"Long Form ", "Short Form", "M. Labels "};
  int chosen = screen::choose_from_list("Formats", 3, 1, items);
  if (chosen >= 1 && chosen <= 3) program::report_format = static_cast<int16_t>(chosen);
}

void run_report_screen() {
  help::HelpContext = help::CONTEXT_REPORT_SCREEN;
  report_counter = 0;
  report_banner();
  screen::key_bar_report();
  draw_report_screen();
  screen::show_cursor();
  form_field = 1;
  contacts::form_field_count = RANGE_FIELD_COUNT;
  for (;;) {
    // Without this reset, a COMMAND_RUN left from an F2 that failed the range check could end the
    // form at the first date field edited, since edit_report_ranges tests form_command there.
    form_command = contacts::FORM_COMMAND_NONE;
    edit_report_ranges();
    range_error = 0;
    // Done after every round, whatever the command, and before the check: a name range from "M" to
    // blank would otherwise count as reversed. The next edit_report_ranges takes the bounds out
    // again before showing the values.
    fill_range_defaults(report_ranges);
    switch (form_command) {
      case COMMAND_RUN:
        check_report_ranges();
        break;
      case COMMAND_FORMAT:
        screen::hide_cursor();
        choose_report_format();
        screen::show_cursor();
        show_format_caption();
        break;
      case COMMAND_DEVICE:
        screen::hide_cursor();
        choose_output_device();
        screen::show_cursor();
        show_device_caption();
        break;
      case COMMAND_CLEAR:
        clear_report_ranges();
        // The redraw must come before the values are shown: cleared texts are empty, and writing
        // an empty text would leave the old characters on the screen.
        draw_report_screen();
        show_report_ranges();
        break;
      default:
        break;
    }
    if (form_command == COMMAND_LEAVE || form_command == contacts::FORM_COMMAND_ESC) break;
    // F2 leaves the loop only when the check found nothing; after an error the user is back in the
    // fields.
    if (form_command == COMMAND_RUN && range_error == 0) break;
  }
  if (form_command == COMMAND_RUN) run_report();
  screen::hide_cursor();
  screen::clear_form_area();
  screen::erase_banner();
}

void custom_reports_notice() {
  // Every page needs all eight entries, with "" for an empty line: entries left out would be null
  // pointers, and the loop below passes each one to console_write.
  static const char* const PAGES[2][8] = {
      {
          "  Custom reports are reports laid out for one particular use: a",
          "  different choice of fields, headings, totals or a form printed",
          "  on pre-printed stationery.",
          "",
          "  This copy of the program has none installed. The long form, the",
          "  short form and the mailing labels of the Reports menu cover",
          "  every contact; narrow them with the ranges of the report screen.",
          "",
      },
      {
          "  A report sent to a file (Options / Output to: File) is plain",
          "  text, one contact after another, and can be taken into a word",
          "  processor or spreadsheet and rearranged there as needed.",
          "",
          "  For a custom report made for your own forms, please contact",
          "  your dealer or Tessaly Data Services.",
          "",
          "",
      },
  };
  screen::open_popup(1, 6, 80, 23, 14, 0, screen::SINGLE_FRAME, "Custom Reports");
  screen::console_line_end();
  screen::text_color(7);
  screen::console_write("        Valdoran's Velmar Custom Reports: NO CUSTOM REPORTS AVAILABLE");
  screen::console_line_end();
  screen::console_write("  " + std::string(74, '\xC4'));
  screen::console_line_end();

  // A second, frameless pop-up inside the first holds the pages, so clear_window can wipe a page
  // while the heading above it stays.
  screen::open_popup(2, 11, 78, 21, 14, 0, screen::NO_FRAME, "");
  for (const auto& page : PAGES) {
    screen::clear_window();
    for (const char* line : page) {
      screen::console_write(line);
      screen::console_line_end();
    }
    screen::console_write("  Press any key...");
    wait_key_then_flush();
    screen::hide_cursor();
    screen::console_line_end();
  }
  for (int i = 0; i < 14; ++i) screen::console_line_end();
  // One close for each of the two open_popup calls, the page area first and then the framed
  // notice.
  screen::close_popup();
  screen::close_popup();
}

}  // namespace reports
