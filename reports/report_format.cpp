#include "reports/report_format.h"

#include <array>
#include <cctype>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "reports/output_device.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"
#include "shell/state.h"

namespace reports {

int16_t report_counter = 0;
bool report_continue = false;

namespace {

using contacts::ContactRecord;
using contacts::text_of;

constexpr size_t NAME_TEXT_MAX = 50;
constexpr int SHORT_CAPTION_MAX = 10;
constexpr std::array<int, 12> DAYS_IN_MONTH = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool printer_like() {
  return shell::OutputDevice == "PRN" || shell::OutputDevice == "AUX";
}
bool on_screen() {
  return shell::OutputDevice == "CON";
}

std::string key_caption(const std::string& label) {
  return label + ":";
}

// The index each report order walks.
engine::IndexFile* order_index(int order) {
  switch (order) {
    case 1:
      return &contacts::name_index;
    case 2:
      return &contacts::activity_index;
    case 3:
      return &contacts::zip_index;
    case 4:
      return &contacts::last_date_index;
    case 5:
      return &contacts::next_date_index;
    case 6:
      return &contacts::key1_index;
    case 7:
      return &contacts::key2_index;
    default:
      return nullptr;
  }
}

bool in_text_range(std::string_view value, std::string_view begin, std::string_view end) {
  return compare_codes(begin, value) <= 0 && compare_codes(value, end) <= 0;
}

// A two-character part read as a whole number: digits, with at most a
// leading blank or sign. Blanks alone are no number.
bool read_number(std::string_view part, int& value) {
  size_t i = 0;
  bool negative = false;
  if (!part.empty() && (part[0] == ' ' || part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    i = 1;
  }
  if (i >= part.size()) return false;
  int number = 0;
  for (; i < part.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(part[i]))) return false;
    number = number * 10 + (part[i] - '0');
  }
  value = negative ? -number : number;
  return true;
}

// Year first: characters 7-8, then 1-6.
std::string year_first(std::string_view date) {
  return std::string(date.substr(6, 2)) + std::string(date.substr(0, 6));
}

std::string long_form_name(const ContactRecord& record) {
  std::string name;
  std::string first = text_of(record.first_name);
  std::string middle = text_of(record.middle_initial);
  if (!first.empty()) name += first + " ";
  if (!middle.empty()) name += middle + ". ";
  name += text_of(record.last_name);
  return name.substr(0, NAME_TEXT_MAX);
}

void write_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) report_write_line(line);
}

void set_date(contacts::StoredText<8>& date, std::string_view value) {
  contacts::set_text(date, value);
}

}  // namespace

// --- Selection ---------------------------------------------------------------

void blank_empty_fields(ContactRecord& record) {
  if (record.last_name.length == 0) contacts::set_text(record.last_name, " ");
  if (record.activity.length == 0) contacts::set_text(record.activity, " ");
  if (record.zip_code.length == 0) contacts::set_text(record.zip_code, " ");
  if (text_of(record.last_date) == contacts::CLEARED_DATE)
    set_date(record.last_date, EMPTY_DATE_MARK);
  if (text_of(record.next_date) == contacts::CLEARED_DATE)
    set_date(record.next_date, EMPTY_DATE_MARK);
}

bool valid_range_date(std::string_view text) {
  if (text.size() != 8) return false;
  int month = 0;
  int day = 0;
  int year = 0;
  if (!read_number(text.substr(0, 2), month) || month < 1 || month > 12) return false;
  if (!read_number(text.substr(3, 2), day) || day < 1 ||
      day > DAYS_IN_MONTH[static_cast<size_t>(month - 1)]) {
    return false;
  }
  return read_number(text.substr(6, 2), year);
}

bool date_in_range(std::string_view date, std::string_view begin, std::string_view end) {
  if (date == BLANK_DATE) return true;
  if (!valid_range_date(date) || !valid_range_date(begin) || !valid_range_date(end)) return false;
  std::string key = year_first(date);
  return compare_codes(year_first(begin), key) <= 0 && compare_codes(key, year_first(end)) <= 0;
}

bool record_selected(const ContactRecord& record, const ReportRanges& ranges) {
  if (!in_text_range(text_of(record.last_name), ranges.name_begin, ranges.name_end)) return false;
  if (!in_text_range(text_of(record.activity), ranges.activity_begin, ranges.activity_end)) {
    return false;
  }
  if (!in_text_range(text_of(record.zip_code), ranges.zip_begin, ranges.zip_end)) return false;
  if (!date_in_range(text_of(record.last_date), ranges.last_date_begin, ranges.last_date_end)) {
    return false;
  }
  if (!date_in_range(text_of(record.next_date), ranges.next_date_begin, ranges.next_date_end)) {
    return false;
  }
  if (!ranges.key1_value.empty() && text_of(record.key1) != ranges.key1_value) return false;
  if (!ranges.key2_value.empty() && text_of(record.key2) != ranges.key2_value) return false;
  return true;
}

// --- Lines -------------------------------------------------------------------

std::string blank_report_line() {
  return std::string(REPORT_LINE_WIDTH, ' ');
}

void place_text(std::string& line, int column, std::string_view text) {
  auto start = static_cast<size_t>(column - 1);
  if (start >= line.size()) return;
  line.replace(start, std::min(text.size(), line.size() - start),
               text.substr(0, line.size() - start));
}

std::string phone_text(std::string_view area, std::string_view exchange, std::string_view number) {
  return "(" + std::string(area) + ")" + std::string(exchange) + "-" + std::string(number);
}

std::vector<std::string> long_form_lines(const ContactRecord& record, std::string_view key1_caption,
                                         std::string_view key2_caption) {
  std::vector<std::string> lines;
  lines.emplace_back();
  std::string line = blank_report_line();
  place_text(line, 1, long_form_name(record));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 1, "Ac.:");
  place_text(line, 5, text_of(record.activity));
  place_text(line, 36, " Pos.:");
  place_text(line, 42, text_of(record.position));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 1, "Address:");
  place_text(line, 9, text_of(record.address1));
  place_text(line, 37, "Ph#1:");
  place_text(line, 42,
             phone_text(text_of(record.phone1_area), text_of(record.phone1_exchange),
                        text_of(record.phone1_number)));
  place_text(line, 57, "Ph#2:");
  place_text(line, 62,
             phone_text(text_of(record.phone2_area), text_of(record.phone2_exchange),
                        text_of(record.phone2_number)));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 9, text_of(record.address2));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 9, text_of(record.city) + ", " + text_of(record.state));
  place_text(line, 32, "Last Date:");
  place_text(line, 42, text_of(record.last_date));
  place_text(line, 52, "Next Date:");
  place_text(line, 62, text_of(record.next_date));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 9, text_of(record.zip_code));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 9, text_of(record.country));
  place_text(line, 32, key1_caption);
  place_text(line, 42, text_of(record.key1));
  place_text(line, 52, key2_caption);
  place_text(line, 62, text_of(record.key2));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 1, "Notes:");
  lines.push_back(line);

  for (const auto& note : record.notes) lines.push_back(":" + text_of(note));
  lines.emplace_back();
  return lines;
}

std::vector<std::string> short_form_lines(const ContactRecord& record,
                                          std::string_view key1_caption,
                                          std::string_view key2_caption) {
  std::string first = text_of(record.first_name);
  std::string middle = text_of(record.middle_initial);
  // A missing first name leaves a blank where its initial stands.
  std::string name = text_of(record.last_name) + ", " + (first.empty() ? ' ' : first[0]) + ". " +
                     middle + (middle.empty() ? "" : ".");

  std::vector<std::string> lines;
  std::string line = blank_report_line();
  place_text(line, 1, name.substr(0, NAME_TEXT_MAX));
  place_text(line, 22, text_of(record.activity));
  place_text(line, 49,
             phone_text(text_of(record.phone1_area), text_of(record.phone1_exchange),
                        text_of(record.phone1_number)));
  place_text(line, 65,
             phone_text(text_of(record.phone2_area), text_of(record.phone2_exchange),
                        text_of(record.phone2_number)));
  lines.push_back(line);

  line = blank_report_line();
  place_text(line, 5, "Last:");
  place_text(line, 10, text_of(record.last_date));
  place_text(line, 22, "Next:");
  place_text(line, 28, text_of(record.next_date));
  place_text(line, 38, key1_caption.substr(0, SHORT_CAPTION_MAX));
  place_text(line, 49, text_of(record.key1));
  place_text(line, 59, key2_caption);
  place_text(line, 70, text_of(record.key2));
  lines.push_back(line);

  lines.emplace_back();
  return lines;
}

std::vector<std::string> label_lines(const ContactRecord& record) {
  std::string name;
  std::string title = text_of(record.title);
  std::string first = text_of(record.first_name);
  std::string middle = text_of(record.middle_initial);
  if (!title.empty()) name += title + " ";
  if (!first.empty()) name += first + " ";
  if (!middle.empty()) name += middle + ". ";
  name += text_of(record.last_name);

  std::vector<std::string> lines;
  lines.push_back(name.substr(0, NAME_TEXT_MAX));
  lines.push_back(text_of(record.address1));
  std::string address2 = text_of(record.address2);
  if (!address2.empty()) lines.push_back(address2);
  lines.push_back(text_of(record.city) + ", " + text_of(record.state) + "  " +
                  text_of(record.zip_code) + "  " + text_of(record.country));
  return lines;
}

// --- Printing ----------------------------------------------------------------

void print_long_form() {
  if (printer_like()) report_write_line(PRINTER_RESET);
  write_lines(long_form_lines(contacts::record_buffer, key_caption(screen::key1_label),
                              key_caption(screen::key2_label)));
  ++report_counter;
  if (printer_like() && report_counter >= 3) {
    report_counter = 0;
    report_write_line(FORM_FEED);  // three records to a printed page
  }
  if (on_screen()) report_pause();
}

void print_short_form() {
  write_lines(short_form_lines(contacts::record_buffer, key_caption(screen::key1_label),
                               key_caption(screen::key2_label)));
  if (on_screen()) {
    report_counter = static_cast<int16_t>(report_counter + 3);
    if (report_counter > 14) {
      report_pause();
      report_counter = 0;
    }
  }
}

void print_mailing_label() {
  std::vector<std::string> lines = label_lines(contacts::record_buffer);
  write_lines(lines);
  if (printer_like()) {
    for (size_t i = lines.size(); i < 5; ++i) report_line_end();
    for (int i = 0; i < screen::label_spacing; ++i) report_line_end();
  } else {
    report_line_end();
  }
  if (on_screen()) {
    ++report_counter;
    if (report_counter == 2) {
      report_pause();
      report_counter = 0;
    }
  }
}

void report_pause() {
  screen::text_color(7);
  screen::console_write("Press any key for next record, <Esc> to quit ...");
  screen::show_cursor();
  screen::text_color(14);
  screen::KeyPress key = screen::get_key();
  if (!key.ordinary && key.code == screen::KEY_ESC) report_continue = false;
  screen::flush_keyboard();
  screen::hide_cursor();
  screen::clear_window();
}

void run_report() {
  report_continue = true;
  engine::IndexFile* index = order_index(shell::ReportOrder);
  if (index == nullptr) return;
  int32_t record = 0;
  engine::KeyString key{};
  engine::seek_entry(*index, record, key);
  if (!engine::engine_ok) {
    report_continue = false;  // an empty index: nothing opened, nothing shown
    return;
  }
  open_report_output();
  do {
    engine::read_record(contacts::contact_file, record, &contacts::record_buffer);
    ContactRecord& contact = contacts::record_buffer;
    if (engine::record_in_use(&contact)) {
      blank_empty_fields(contact);
      if (record_selected(contact, report_ranges)) {
        if (text_of(contact.last_date) == EMPTY_DATE_MARK) set_date(contact.last_date, " ");
        if (text_of(contact.next_date) == EMPTY_DATE_MARK) set_date(contact.next_date, " ");
        switch (shell::report_format) {
          case 1:
            print_long_form();
            break;
          case 2:
            print_short_form();
            break;
          case 3:
            print_mailing_label();
            break;
          default:
            break;
        }
      }
    }
    engine::next_entry(*index, record, key);
    if (!engine::engine_ok) report_continue = false;
  } while (report_continue);

  if (on_screen()) {
    screen::open_popup(60, 19, 80, 24, 14, 0, 2, "");
    screen::console_line_end();
    screen::text_color(23);
    screen::console_write("  Report Complete");
    screen::console_line_end();
    screen::console_line_end();
    screen::text_color(7);
    screen::console_write(" Press any key ...");
    screen::show_cursor();
    screen::flush_keyboard();
    wait_key_then_flush();
    screen::hide_cursor();
    screen::close_popup();
  }
  close_report_output();
}

}  // namespace reports
