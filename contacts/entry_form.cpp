#include "contacts/entry_form.h"

#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "contacts/date_field.h"
#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "contacts/main_database.h"
#include "help/help.h"
#include "help/help_texts.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/key_bars.h"
#include "screen/popup.h"
#include "screen/question.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace contacts {

bool edit_mode = false;
bool browse_active = false;

namespace {

constexpr int FIRST_FIELD = 1;
constexpr uint8_t PROMPT_ATTR = 0x1F;
constexpr uint8_t TEXT_ATTR = 0x70;
constexpr screen::WriteStyle STYLE_FIELD = screen::STYLE_BAR;
constexpr screen::WriteStyle STYLE_LABEL = screen::STYLE_HIGHLIGHT;
constexpr int DATE_ROW = 14;

struct FieldPlace {
  int column;
  int row;
};

// Screen position of fields 1..26 (widths: FIELD_WIDTHS). The country (12)
// is followed by the first telephone number (13), up the screen.
constexpr FieldPlace FIELD_PLACES[FIELD_COUNT] = {
    {11, 8},  {23, 8},  {49, 8},  {57, 8},  {11, 10}, {57, 10}, {11, 12}, {11, 13}, {11, 14},
    {11, 15}, {21, 15}, {11, 16}, {45, 12}, {49, 12}, {53, 12}, {65, 12}, {69, 12}, {73, 12},
    {48, 14}, {69, 14}, {48, 16}, {69, 16}, {3, 19},  {3, 20},  {3, 21},  {3, 22}};

struct Label {
  int column;
  int row;
  screen::WriteStyle style;
  std::string_view text;
};

constexpr Label LABELS[] = {
    {5, 8, STYLE_LABEL, "Title:"},       {17, 8, STYLE_LABEL, "First:"},
    {42, 8, STYLE_LABEL, "Middle:"},     {52, 8, STYLE_LABEL, "Last:"},
    {2, 10, STYLE_LABEL, "Activity:"},   {48, 10, STYLE_LABEL, "Position:"},
    {3, 12, STYLE_LABEL, "Address:"},    {38, 12, STYLE_LABEL, "Ph.#1:"},
    {44, 12, STYLE_FIELD, "("},          {48, 12, STYLE_FIELD, ")"},
    {52, 12, STYLE_FIELD, "-"},          {58, 12, STYLE_LABEL, "Ph.#2:"},
    {64, 12, STYLE_FIELD, "("},          {68, 12, STYLE_FIELD, ")"},
    {72, 12, STYLE_FIELD, "-"},          {6, 14, STYLE_LABEL, "City:"},
    {38, 14, STYLE_LABEL, "Last Date:"}, {50, 14, STYLE_FIELD, "/  /"},
    {59, 14, STYLE_LABEL, "Next Date:"}, {71, 14, STYLE_FIELD, "/  /"},
    {5, 15, STYLE_LABEL, "State:"},      {17, 15, STYLE_LABEL, "Zip:"},
    {3, 16, STYLE_LABEL, "Country:"},    {47, 16, STYLE_LABEL, ":"},
    {68, 16, STYLE_LABEL, ":"},
};

// The rules that join the main frame's double sides: CP437 C7h (double
// vertical with a single branch right), C4h (single horizontal), B6h, and
// the "Notes" caption between B4h and C3h.
std::string form_rule() {
  return "\xC7" + std::string(78, '\xC4') + "\xB6";
}
std::string notes_rule() {
  return "\xC7\xC4\xC4\xB4Notes\xC3" + std::string(69, '\xC4') + "\xB6";
}

constexpr std::string_view PHONE_BACKGROUND = "(   )   -    ";

bool upper_case_field(int n) {
  return n == MIDDLE_INITIAL || n == STATE;
}
bool date_field_number(int n) {
  return n == LAST_DATE || n == NEXT_DATE;
}

void show_field(int n) {
  const FieldPlace& place = FIELD_PLACES[n - 1];
  screen::write_at(place.column, place.row, STYLE_FIELD, field_text(form_fields, n));
}

void edit_text_field(int n) {
  const FieldPlace& place = FIELD_PLACES[n - 1];
  edit_upper_case = upper_case_field(n);
  edit_field("", place.row, place.column, FIELD_WIDTHS[n - 1], PROMPT_ATTR, TEXT_ATTR, edit_escaped,
             field_text(form_fields, n));
  edit_upper_case = false;
}

void edit_date_field(int n) {
  std::string& date = field_text(form_fields, n);
  std::string result;
  // form_command keeps the form's last command key; cleared here, it tells
  // afterwards whether a command key ended this date.
  int16_t earlier_command = form_command;
  form_command = FORM_COMMAND_NONE;
  date_field(result, DATE_ROW, FIELD_PLACES[n - 1].column, date);
  bool ended_by_command = form_command != FORM_COMMAND_NONE && !edit_escaped;
  if (form_command == FORM_COMMAND_NONE) form_command = earlier_command;
  date = result.substr(0, FIELD_WIDTHS[n - 1]);
  // The date gives back its command key with form_done false; the form
  // decides whether that key ends it. (Esc leaves form_done set.)
  if (form_command == FORM_COMMAND_SAVE || (edit_mode && form_command == FORM_COMMAND_DELETE)) {
    form_done = true;
  }
  // A command key that does not end the form edits the same date again, as
  // in every other field (the date itself steps back a field on it).
  if (ended_by_command && !form_done) form_field = static_cast<int16_t>(n);
  if (!edit_escaped) show_field(n);
}

bool form_ended() {
  if (!form_done) return false;
  return form_command == FORM_COMMAND_SAVE || form_command == FORM_COMMAND_ESC ||
         (edit_mode && form_command == FORM_COMMAND_DELETE);
}

// "Input Another <Y or N>:" in a pop-up; true for Y. Enter answers N; any
// other key is echoed and the question asked again.
bool input_another() {
  const screen::YesNoQuestion question{.question = "Input Another <Y or N>:",
                                       .default_answer = " N ",
                                       .x1 = 10,
                                       .y1 = 12,
                                       .x2 = 38,
                                       .y2 = 16,
                                       .popup_text = screen::box_text_color,
                                       .popup_back = screen::box_back_color,
                                       .text = screen::box_text_color,
                                       .back = screen::box_back_color,
                                       .answer_column = 26,
                                       .cursor = screen::QuestionCursor::for_key,
                                       .flush_keyboard = true,
                                       .pause_ms = 0};
  bool yes = screen::ask_yes_no(question);
  // Answered: the contact just saved is on disk before anything goes on.
  main_database().commit_confirmed_change();
  screen::close_popup();
  return yes;
}

}  // namespace

void draw_form_labels() {
  for (const Label& label : LABELS) {
    screen::write_at(label.column, label.row, label.style, label.text);
  }
  screen::write_at(1, 11, screen::STYLE_NORMAL, form_rule());
  screen::write_at(38, 16, STYLE_LABEL, screen::key1_label);
  screen::write_at(59, 16, STYLE_LABEL, screen::key2_label);
  screen::write_at(1, 18, screen::STYLE_NORMAL, notes_rule());
}

void blank_form_fields() {
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    if (n >= PHONE1_AREA && n <= PHONE2_NUMBER) continue;  // inside the telephone backgrounds
    const FieldPlace& place = FIELD_PLACES[n - 1];
    if (date_field_number(n)) {
      screen::write_at(place.column, place.row, STYLE_FIELD, BLANK_DATE);
    } else {
      screen::write_at(place.column, place.row, STYLE_FIELD, std::string(FIELD_WIDTHS[n - 1], ' '));
    }
  }
  screen::write_at(44, 12, STYLE_FIELD, PHONE_BACKGROUND);
  screen::write_at(64, 12, STYLE_FIELD, PHONE_BACKGROUND);
}

void show_form_fields() {
  for (int n = 1; n <= FIELD_COUNT; ++n) show_field(n);
}

void entry_form() {
  form_command = FORM_COMMAND_NONE;
  form_field = LAST_DATE;
  form_field_count = FIELD_COUNT;
  form_done = false;
  if (!edit_mode) form_field = FIRST_FIELD;
  draw_form_labels();
  blank_form_fields();
  show_form_fields();
  edit_replace_first = false;
  for (;;) {
    if (form_field < FIRST_FIELD) form_field = FIELD_COUNT;
    if (form_field > FIELD_COUNT) form_field = FIRST_FIELD;
    if (date_field_number(form_field)) {
      edit_date_field(form_field);
    } else {
      edit_text_field(form_field);
    }
    if (form_ended()) break;
  }
  if (form_command == FORM_COMMAND_SAVE) store_new_contact();
  screen::write_at(71, 25, STYLE_LABEL, std::string(10, ' '));
  screen::hide_cursor();
}

void store_new_contact() {
  if (browse_active) return;
  form_to_record();
  main_database().add_contact(record_buffer);
}

void enter_contact() {
  help::HelpContext = help::CONTEXT_RECORD_INPUT;
  clear_form();
  screen::key_bar_entry();
  edit_mode = false;
  entry_form();
  help::HelpContext = help::CONTEXT_PULLDOWN;
}

void run_entry_loop() {
  screen::mode_banner_input();
  draw_form_labels();
  do {
    enter_contact();
  } while (form_command == FORM_COMMAND_SAVE && input_another());
  screen::clear_form_area();
  screen::erase_banner();
}

}  // namespace contacts
