#include "help/help.h"

#include "help/help_texts.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace help {

int16_t HelpContext = CONTEXT_MENU_BAR;

namespace {

const int16_t* menu_column_source = nullptr;

// The prompt at a page end; the next page starts on a new line.
void page_end() {
  screen::console_write(PAGE_END_PROMPT);
  screen::show_cursor();
  screen::wait_key_then_flush();
  screen::hide_cursor();
  screen::console_line_end();
}

// Writes a help text through the console, acting on its line and page ends.
void write_help_text(std::string_view text) {
  while (!text.empty()) {
    size_t mark = text.find_first_of(std::string_view("\n\f", 2));
    screen::console_write(text.substr(0, mark));
    if (mark == std::string_view::npos) return;
    if (text[mark] == LINE_END) {
      screen::console_line_end();
    } else {
      page_end();
    }
    text.remove_prefix(mark + 1);
  }
}

// Screens that wait for command keys show no cursor; the field contexts
// keep it for the field being edited. The record display's context also
// stays while its edit form is typed in: a cursor shown there before help
// (a field of that form being edited) is shown after it too.
bool context_hides_cursor(int16_t context) {
  return context == CONTEXT_MENU_BAR || context == CONTEXT_PULLDOWN ||
         context == CONTEXT_RECORD_DISPLAY;
}

}  // namespace

void set_menu_column_source(const int16_t* menu_column) {
  menu_column_source = menu_column;
}

void show_help() {
  const bool field_cursor = platform::cursor_shape() != platform::CursorShape::hidden;
  screen::open_popup(1, 3, 45, 16, 0, 7, screen::SINGLE_FRAME, " Help ");
  const int16_t column = menu_column_source != nullptr ? *menu_column_source : 0;
  write_help_text(help_text(HelpContext, column));
  screen::show_cursor();
  screen::wait_key_then_flush();
  const bool editing_in_display = HelpContext == CONTEXT_RECORD_DISPLAY && field_cursor;
  if (context_hides_cursor(HelpContext) && !editing_in_display) screen::hide_cursor();
  screen::close_popup();
}

}  // namespace help
