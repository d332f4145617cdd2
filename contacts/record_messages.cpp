#include "contacts/record_messages.h"

#include <initializer_list>
#include <string>

#include "program/endings.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace contacts {
namespace {

constexpr int MESSAGE_TOP = 12;
constexpr int MESSAGE_BOTTOM = 18;
constexpr int LIGHT_GREY = 7;
constexpr int YELLOW = 14;

// Opens the window from column x1 to x2 and writes from (column, 2) on:
// each of the `yellow` lines and a line end, then in light grey the `grey`
// lines with a line end between each two. Then waits for a key.
void show_message(int x1, int x2, int column, std::initializer_list<std::string_view> yellow,
                  std::initializer_list<std::string_view> grey) {
  screen::open_popup(x1, MESSAGE_TOP, x2, MESSAGE_BOTTOM, LIGHT_GREY, 0, screen::DOUBLE_FRAME, "");
  screen::text_color(YELLOW);
  screen::goto_xy(column, 2);
  for (std::string_view line : yellow) {
    screen::console_write(line);
    screen::console_line_end();
  }
  screen::text_color(LIGHT_GREY);
  bool first = true;
  for (std::string_view line : grey) {
    if (!first) screen::console_line_end();
    first = false;
    screen::console_write(line);
  }
  screen::wait_any_key();
}

void message_window(int x1, int x2, int column, std::initializer_list<std::string_view> yellow,
                    std::initializer_list<std::string_view> grey) {
  show_message(x1, x2, column, yellow, grey);
  screen::close_popup();
}

// The two wrap windows of the input order.
void wrap_window(std::string_view end, std::string_view wrapping) {
  message_window(12, 32, 4, {end}, {wrapping, "  Press any key..."});
}

}  // namespace

void wrap_to_top_window() {
  wrap_window("End of File!", "  Wrapping to Top.");
}

void wrap_to_end_window() {
  wrap_window("Top of File!", "  Wrapping to End. ");
}

void no_match_window(bool date_key, std::string_view key) {
  if (date_key) {
    // The YYMMDD key shown as MM/DD/YY.
    std::string date(key);
    date.resize(6, ' ');
    date = date.substr(2, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 2);
    message_window(12, 52, 2, {"No close date found to : " + date},
                   {"     Display begins at top of file.", "            Press any key..."});
  } else {
    message_window(12, 52, 2, {"No close match to : " + std::string(key)},
                   {"", "     Display begins at top of file.", "            Press any key..."});
  }
}

void no_contact_window() {
  message_window(12, 52, 2, {"There are no contacts on file."},
                 {"", "     Use File-Input to add contacts.", "            Press any key..."});
}

void index_error_stop() {
  show_message(
      15, 61, 2,
      {"ERROR in Index files.  Rebuild Indexes", " using the Utilities-Refresh Data option."},
      {"", "            Press any key..."});
  program::fatal_stop("Error reading index files.  Use Utilities-Refresh Data option.");
}

}  // namespace contacts
