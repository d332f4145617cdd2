#include "contacts/date_field.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "help/help.h"
#include "help/help_texts.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace contacts {

namespace {

constexpr int MONTH = 1, DAY = 2, YEAR = 3;

// The number a two-character part holds; 0 when it holds none (blanks).
int16_t part_number(std::string_view part) {
  // from_chars does not skip leading blanks and may stop early, so blanks are cut first and the
  // stop position is checked: " 5" gives 5, "1x" gives 0.
  std::string_view digits = part;
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  int number = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return 0;
  return number >= 0 && number <= 99 ? static_cast<int16_t>(number) : 0;
}

// Needs 0 to 99, since it builds exactly two digits: 7 gives "07".
std::string two_digits(int number) {
  return {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

// Whether a digit was typed while the year was edited: the year 0 typed is
// the year 2000, a year passed over keeps what it held. The editor's key
// mapper is wrapped for that edit to see the keys it maps.
EditKeyMapper year_mapper_below = nullptr;
bool year_digit_typed = false;

EditAction note_year_key(platform::BiosKey key) {
  EditAction action = year_mapper_below(key);
  uint8_t c = platform::key_char(key);
  if (action == EditAction::type_char && c >= '0' && c <= '9') year_digit_typed = true;
  return action;
}

}  // namespace

int days_in_month(int month) {
  static constexpr int limits[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 ? limits[month - 1] : 31;
}

void date_field(std::string& result, int row, int column, std::string text) {
  auto saved_help = help::HelpContext;
  help::HelpContext = help::CONTEXT_DATE_FIELD;
  edit_insert_start = false;
  result = text;
  int16_t saved_field = form_field;
  form_field = MONTH;
  form_done = false;

  // Positions the text does not reach count as blank (the cleared date of a
  // new record has six characters).
  std::string padded = text.substr(0, 8);
  padded.resize(8, ' ');
  std::string parts[4] = {"", padded.substr(0, 2), padded.substr(3, 2), padded.substr(6, 2)};
  int16_t values[4] = {0, part_number(parts[MONTH]), part_number(parts[DAY]),
                       part_number(parts[YEAR])};

  edit_cursor_at_end = false;
  while (!form_done) {
    int part = form_field;
    if (part < MONTH || part > YEAR) {
      form_done = true;
      continue;
    }
    int16_t saved_command = form_command;
    if (part == YEAR) {
      year_mapper_below = edit_key_mapper ? edit_key_mapper : map_edit_key;
      year_digit_typed = false;
      edit_key_mapper = note_year_key;
    }
    edit_integer("", row, column + (part - 1) * 3, 2, 0x1F, 0x70, 0, 99, edit_escaped,
                 values[part]);
    if (part == YEAR) edit_key_mapper = year_mapper_below;
    if (edit_escaped) break;

    // The day the date will hold must fit the month it will hold; a part
    // entered as 0 keeps the old one, so the kept parts count too.
    int refused = 0;  // the part to edit again
    if (part == MONTH) {
      if (values[MONTH] > 12) {
        show_date_error(1);
        refused = MONTH;
      } else {
        if (values[MONTH] >= 1) parts[MONTH] = two_digits(values[MONTH]);
        int limit = days_in_month(part_number(parts[MONTH]));
        if (part_number(parts[DAY]) > limit) {
          show_date_error(2, limit);
          refused = DAY;
        }
      }
    } else if (part == DAY) {
      int limit = days_in_month(part_number(parts[MONTH]));
      int day = values[DAY] >= 1 ? values[DAY] : part_number(parts[DAY]);
      if (day > limit) {
        show_date_error(2, limit);
        refused = DAY;
      } else if (values[DAY] >= 1) {
        parts[DAY] = two_digits(values[DAY]);
      }
    } else if (values[YEAR] != 0) {
      parts[YEAR] = two_digits(values[YEAR]);
    } else if (year_digit_typed) {
      // 0 typed: the year 2000 in a date with a month and a day, else no
      // year. A year passed over keeps its two characters (a stored "00"
      // stays the year 2000).
      bool dated = part_number(parts[MONTH]) >= 1 && part_number(parts[DAY]) >= 1;
      parts[YEAR] = dated ? "00" : "  ";
    }
    if (refused != 0) {
      // That part is edited again, whatever key left this one.
      form_field = static_cast<int16_t>(refused);
      form_command = saved_command;
      form_done = false;
    }
  }

  if (!edit_escaped) {
    result = parts[MONTH] + "/" + parts[DAY] + "/" + parts[YEAR];
    form_done = false;
  }
  form_field = form_field > YEAR ? saved_field + 1 : saved_field - 1;

  edit_cursor_at_end = true;
  edit_insert_start = true;
  help::HelpContext = saved_help;
}

// Any kind other than 1 gives the day message, the one place where limit is read.
void show_date_error(int kind, int limit) {
  screen::open_popup(23, 8, 57, 14, 15, 4, screen::DOUBLE_FRAME, "Data Entry ERROR");
  screen::console_line_end();
  if (kind == 1) {
    screen::console_line_end();
    screen::console_write("        - Invalid Month -");
    screen::console_line_end();
    screen::console_write("    Valid months are 1 thru 12");
    screen::console_line_end();
  } else {
    screen::console_line_end();
    screen::console_write("        - Invalid Day -");
    screen::console_line_end();
    screen::console_write("       Date Range: 1 to " + std::to_string(limit));
    screen::console_line_end();
  }
  screen::text_color(7);
  screen::console_line_end();
  screen::console_write(" Press any key ...");
  screen::wait_key_then_flush();
  screen::close_popup();
}

}  // namespace contacts
