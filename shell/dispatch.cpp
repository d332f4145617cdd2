/*
 * Turns the menu selection into a running command. dispatch_command builds a code from
 * program::menu_column and program::menu_row, finds it in COMMANDS and calls the function there,
 * which takes its parameters from shared state set just before. is_menu_command searches the same
 * table, so the two cannot disagree. confirm_exit works apart from the table and reports through
 * both its result and program::exit_requested.
 */
#include "shell/dispatch.h"

#include <array>

#include "contacts/entry_form.h"
#include "contacts/record_display.h"
#include "program/state.h"
#include "reports/output_device.h"
#include "reports/report_screen.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/question.h"
#include "screen/scheme.h"
#include "screen/writer.h"
#include "utilities/backup.h"
#include "utilities/options.h"
#include "utilities/refresh_data.h"

namespace shell {

namespace {

void report_screen(int16_t order) {
  // Stored before the call, because run_report_screen takes no argument.
  program::ReportOrder = order;
  reports::run_report_screen();
}

void file_input() {
  contacts::run_entry_loop();
}

void file_display(bool search) {
  contacts::search_mode = search;
  contacts::display_records();
}

struct Command {
  int16_t code;
  void (*run)();
};

const std::array<Command, 17> COMMANDS = {{
    {101, file_input},
    {102, [] { file_display(false); }},
    {103, [] { file_display(true); }},
    {111, [] { report_screen(1); }},
    {112, [] { report_screen(2); }},
    {113, [] { report_screen(3); }},
    {114, [] { report_screen(4); }},
    {115, [] { report_screen(5); }},
    {116, [] { report_screen(6); }},
    {117, [] { report_screen(7); }},
    {118, reports::custom_reports_notice},
    {121, utilities::refresh_data},
    {122, utilities::backup_data_file},
    {131, reports::choose_output_device},
    {132, utilities::label_spacing_screen},
    {133, utilities::color_scheme_screen},
    {134, utilities::key_names_screen},
}};

const Command* find_command(int16_t code) {
  for (const Command& command : COMMANDS) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

}  // namespace

bool is_menu_command(int16_t code) {
  return find_command(code) != nullptr;
}

void dispatch_command() {
  // Column 1, row 3 gives 100 + 10 + 3 = 113, which runs report_screen(3). A row above 9 would
  // carry into the column digit: column 0, row 11 also gives 111.
  program::MenuCode = static_cast<int16_t>(program::MENU_NUMBER * 100 + program::menu_column * 10 +
                                           program::menu_row);
  if (const Command* command = find_command(program::MenuCode)) command->run();
}

bool confirm_exit() {
  screen::show_cursor();
  program::exit_requested = false;
  // The question fills columns 2 to 23 and the default 24 to 26, so answer column 25 puts the echo
  // exactly over the N.
  const screen::YesNoQuestion question{.question = "Exit Program <Y or N>:",
                                       .default_answer = " N ",
                                       .x1 = 10,
                                       .y1 = 13,
                                       .x2 = 38,
                                       .y2 = 17,
                                       .popup_text = screen::box_text_color,
                                       .popup_back = screen::box_back_color,
                                       .text = screen::box_text_color,
                                       .back = screen::box_back_color,
                                       .answer_column = 25,
                                       .cursor = screen::QuestionCursor::as_left,
                                       .flush_keyboard = true,
                                       .pause_ms = 300};
  if (!screen::ask_yes_no(question)) {
    screen::close_popup();
    return false;
  }
  program::exit_requested = true;
  // ask_yes_no ends with the two colours swapped for the default answer, so they are set back
  // first.
  screen::text_color(screen::box_text_color);
  screen::text_background(screen::box_back_color);
  screen::goto_xy(2, 2);
  // These 25 characters cover the question and its default completely.
  screen::console_write("   Closing Files ...     ");
  screen::goto_xy(22, 2);
  screen::show_cursor();
  return true;
}

}  // namespace shell
