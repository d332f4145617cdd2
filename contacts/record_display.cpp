#include "contacts/record_display.h"

#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "contacts/date_field.h"
#include "contacts/date_window.h"
#include "contacts/entry_form.h"
#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "contacts/main_database.h"
#include "contacts/record_messages.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "help/help.h"
#include "help/help_texts.h"
#include "screen/choice_list.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/key_bars.h"
#include "screen/popup.h"
#include "screen/question.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace contacts {

int16_t display_order = 0;
bool search_mode = false;
engine::KeyString search_key;
int32_t shown_record = 0;
Direction last_direction = Direction::next;

namespace {

constexpr int16_t ORDER_LAST_DATE = 5;
constexpr int16_t ORDER_NEXT_DATE = 6;
constexpr int16_t ORDER_KEY1 = 7;
constexpr int BANNER_ROW = 6;
constexpr size_t BANNER_MAX = 40;
constexpr int SEARCH_CODE_WIDTH = 20;

// Position produced by the last step: the record number in the input order,
// or that of the index entry reached; and whether that step found an entry.
int32_t step_record = 0;
bool step_found = true;
// file_length of the data file when the display started (record 0 counted).
int32_t browse_slots = 0;

constexpr std::string_view FIXED_BANNERS[6] = {"AS INPUT",    "BY NAME",      "BY ACTIVITY",
                                               "BY ZIP CODE", "BY LAST DATE", "BY NEXT DATE"};

// The index a display order other than As Input walks.
engine::IndexFile& display_index(int order) {
  return *main_database().order_index(order - INDEX_ORDER_OFFSET);
}

bool date_order(int order) {
  return order == ORDER_LAST_DATE || order == ORDER_NEXT_DATE;
}

// The steps of the current order's index: the date orders in the window.
IndexSteps display_steps() {
  return index_steps(date_order(display_order));
}

std::string banner_text(std::string_view mode, int order) {
  const std::string& key_label = order == ORDER_KEY1 ? screen::key1_label : screen::key2_label;
  std::string what = order >= 1 && order <= 6 ? std::string(FIXED_BANNERS[order - 1])
                                              : "BY " + screen::banner_caption(key_label);
  std::string text = "< " + std::string(mode) + " " + what + " >";
  if (text.size() > BANNER_MAX) text.resize(BANNER_MAX);
  return text;
}

// Orders 1-6 keep the columns of the display banners for the search
// banners too; orders 7 and 8 are centred on their own length.
void draw_banner(const std::string& text, int order) {
  size_t length = order <= 6 ? display_banner_text(order).size() : text.size();
  screen::write_at(40 - static_cast<int>(length / 2), BANNER_ROW, screen::STYLE_NORMAL, text);
}

void current_banner() {
  if (search_mode) {
    search_banner(display_order);
  } else {
    display_banner(display_order);
  }
}

// The search window: the code or date, into search_key.
void search_prompt() {
  screen::open_popup(10, 10, 53, 14, 14, 0, screen::DOUBLE_FRAME, "");
  screen::show_cursor();
  help::HelpContext = help::CONTEXT_SEARCH_CODE;
  if (date_order(display_order)) {
    search_date_prompt();
  } else {
    screen::goto_xy(2, 2);
    screen::console_write("Input Search Code : ");
    std::string code;
    bool escaped = false;
    edit_in_window = true;
    edit_field("", 2, 22, SEARCH_CODE_WIDTH, 0x1F, 0x70, escaped, code);
    edit_in_window = false;
    search_key = engine::make_key(escaped ? "A" : code);
  }
  help::HelpContext = help::CONTEXT_RECORD_DISPLAY;
  screen::hide_cursor();
  screen::close_popup();
}

// The first position of the display: record 1, the nearest entry of a
// search, or the first entry of the order.
void first_step() {
  step_found = true;
  if (display_order == ORDER_AS_INPUT) {
    step_record = 1;
    return;
  }
  engine::IndexFile& index = display_index(display_order);
  if (search_mode) {
    search_prompt();
    display_steps().seek(index, step_record, search_key);
    if (!engine::engine_ok) {
      no_match_window(date_order(display_order), engine::key_view(search_key));
      search_mode = false;
      search_key = engine::KeyString{};
    }
  }
  if (!search_mode) {
    display_steps().next(index, step_record, search_key);
    if (!engine::engine_ok) index_error_stop();
  }
}

void step_input_order(Direction direction) {
  if (direction == Direction::previous) {
    if (--step_record < 1) {
      wrap_to_end_window();
      step_record = browse_slots - 1;
    }
  } else {
    if (++step_record > browse_slots - 1) {
      wrap_to_top_window();
      step_record = 1;
    }
  }
}

void step_index_order(Direction direction) {
  engine::IndexFile& index = display_index(display_order);
  IndexSteps steps = display_steps();
  if (direction == Direction::previous) {
    steps.previous(index, step_record, search_key);
  } else {
    steps.next(index, step_record, search_key);
  }
  step_found = engine::engine_ok;
}

// A record number the data file holds (an index may be damaged).
bool record_on_file(int32_t n) {
  int32_t slots = display_order == ORDER_AS_INPUT ? browse_slots : main_database().file_length();
  return n >= 1 && n < slots;
}

// Waits for F3, F5, F6 or F10 (Esc counts as F10); F1 shows the help.
uint16_t browse_command_key() {
  for (;;) {
    screen::flush_keyboard();
    screen::KeyPress key = screen::get_key();
    if (key.ordinary) continue;
    uint16_t code = key.code == screen::KEY_ESC ? screen::KEY_F10 : key.code;
    if (code == screen::KEY_F1) help::show_help();
    if (code == screen::KEY_F3 || code == screen::KEY_F5 || code == screen::KEY_F6 ||
        code == screen::KEY_F10) {
      return code;
    }
  }
}

// F3: the edit form on the contact shown, then its question. True when the
// contact was deleted.
bool edit_shown_contact() {
  edit_mode = true;
  screen::show_cursor();
  screen::erase_banner();
  screen::mode_banner_edit();
  screen::key_bar_edit();
  screen::show_tall_cursor();
  form_field = LAST_DATE;
  entry_form();
  bool deleted = false;
  if (form_command == FORM_COMMAND_SAVE) {
    confirm_update();
  } else if (form_command == FORM_COMMAND_DELETE) {
    deleted = confirm_delete();
  }
  current_banner();
  edit_mode = false;
  return deleted;
}

// A yes/no question of the edit at (10, 13)-(38, 17), light grey on black
// with the default answer in reverse; Enter answers N. Repeats until Y or N
// and returns true for Y. The update question shows the default as "N" and
// pauses on the answer, the delete question as " N ".
bool ask_yes_no(std::string_view question, std::string_view default_answer, bool pause) {
  return screen::ask_yes_no({.question = question,
                             .default_answer = default_answer,
                             .x1 = 10,
                             .y1 = 13,
                             .x2 = 38,
                             .y2 = 17,
                             .popup_text = 14,
                             .popup_back = 0,
                             .text = 7,
                             .back = 0,
                             .answer_column = 25,
                             .cursor = screen::QuestionCursor::until_echo,
                             .flush_keyboard = false,
                             .pause_ms = pause ? 300 : 0});
}

// Ends a display that cannot show any contact.
void end_display() {
  screen::clear_form_area();
  screen::key_bar_pulldown();
  help::HelpContext = help::CONTEXT_PULLDOWN;
  browse_active = false;
  screen::erase_banner();
}

}  // namespace

std::string display_banner_text(int order) {
  return banner_text("DISPLAY", order);
}

std::string search_banner_text(int order) {
  return banner_text("SEARCH", order);
}

void display_banner(int order) {
  draw_banner(display_banner_text(order), order);
}

void search_banner(int order) {
  draw_banner(search_banner_text(order), order);
}

bool any_contact_in_use() {
  ContactRecord record;
  int32_t slots = main_database().file_length();
  for (int32_t n = 1; n < slots; ++n) {
    main_database().read_contact(n, record);
    if (engine::record_in_use(&record)) return true;
  }
  return false;
}

void display_records() {
  screen::key_bar_list();
  if (display_order == 0) display_order = ORDER_AS_INPUT;
  display_order =
      static_cast<int16_t>(screen::choose_order(search_mode ? "Search" : "Display", display_order));
  screen::key_bar_pulldown();
  if (display_order == 0) return;
  // A new or emptied data file has nothing to show: say so instead of
  // reading beyond its end or calling its empty indexes damaged.
  if (!any_contact_in_use()) {
    no_contact_window();
    return;
  }

  screen::flush_keyboard();
  current_banner();
  browse_active = true;
  help::HelpContext = help::CONTEXT_RECORD_DISPLAY;
  last_direction = Direction::next;
  screen::key_bar_browse();
  search_key = engine::KeyString{};
  browse_slots = main_database().file_length();
  for (engine::IndexFile& index : main_database().indexes()) engine::reset_position(index);

  first_step();
  shown_record = step_record;
  screen::clear_form_area();
  draw_form_labels();

  // Steps of an index order that ran off an end since a contact was last
  // shown: two mean a whole turn of the index without one contact in use.
  int ends_without_contact = 0;
  for (;;) {
    BrowsePass pass = browse_step();
    if (pass.request == StepRequest::end) break;
    if (pass.deleted && !any_contact_in_use()) {
      no_contact_window();  // the last contact went
      break;
    }
    if (pass.shown) {
      ends_without_contact = 0;
    } else if (display_order != ORDER_AS_INPUT && !step_found && ++ends_without_contact >= 2) {
      index_error_stop();
    }
    if (pass.request == StepRequest::previous || pass.request == StepRequest::next) {
      Direction direction =
          pass.request == StepRequest::previous ? Direction::previous : Direction::next;
      if (display_order == ORDER_AS_INPUT) {
        step_input_order(direction);
      } else {
        step_index_order(direction);
      }
    }
    shown_record = step_record;
  }
  end_display();
}

BrowsePass browse_step() {
  bool in_use = false;
  if (step_found && record_on_file(shown_record)) {
    main_database().read_contact(shown_record, record_buffer);
    in_use = engine::record_in_use(&record_buffer);
  }
  if (!in_use) {
    return {false, false,
            last_direction == Direction::previous ? StepRequest::previous : StepRequest::next};
  }
  record_to_form();
  form_command = 0;
  save_old_keys();
  screen::key_bar_browse();
  blank_form_fields();
  show_form_fields();
  screen::hide_cursor();

  switch (browse_command_key()) {
    case screen::KEY_F5:
      last_direction = Direction::previous;
      return {true, false, StepRequest::previous};
    case screen::KEY_F6:
      last_direction = Direction::next;
      return {true, false, StepRequest::next};
    case screen::KEY_F10:
      return {true, false, StepRequest::end};
    default:  // F3
      if (edit_shown_contact()) {
        last_direction = Direction::next;
        return {true, true, StepRequest::next};
      }
      return {true, false, StepRequest::none};
  }
}

bool confirm_update() {
  bool yes = ask_yes_no("Ok to Update <Y or N>: ", "N", true);
  if (yes) {
    form_to_record();
    // In place under the same number: the record is never freed, so a
    // kill or a failed write leaves the old or the new contact, never none.
    main_database().update_contact(shown_record, record_buffer, old_keys);
    main_database().commit_confirmed_change();
    step_record = shown_record;
  }
  screen::close_popup();
  return yes;
}

bool confirm_delete() {
  bool yes = ask_yes_no("Ok to Delete <Y or N>:", " N ", false);
  if (yes) {
    main_database().remove_contact(shown_record, old_keys);
    main_database().commit_confirmed_change();
  }
  screen::close_popup();
  return yes;
}

void search_date_prompt() {
  screen::goto_xy(2, 2);
  screen::console_write("Input Search Date : ");
  screen::text_color(0);
  screen::text_background(7);
  screen::console_write(BLANK_DATE);
  std::string date;
  edit_escaped = false;
  edit_in_window = true;
  date_field(date, 2, 22, std::string(BLANK_DATE));
  edit_in_window = false;
  // Esc searches from the window's first day.
  search_key = engine::make_key(date_key(edit_escaped ? WINDOW_FIRST_DAY : date));
}

}  // namespace contacts
