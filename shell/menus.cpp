/*
 * Runs the menus in nested loops: main_loop repeats menu_bar_loop until an exit is confirmed,
 * menu_bar_loop moves between headings, and pulldown_loop moves among items and passes Enter to
 * dispatch_command. Column and row travel by reference to program::menu_column and
 * program::menu_row, so the selection is already in place when dispatch_command reads it. Columns
 * count from 0 and rows from 1. The drawing functions remember nothing about the screen, so the
 * old selection must be erased or redrawn before column or row changes.
 */
#include "shell/menus.h"

#include <string>

#include "help/help.h"
#include "help/help_texts.h"
#include "program/state.h"
#include "reports/report_ranges.h"
#include "screen/box_chars.h"
#include "screen/key_bars.h"
#include "screen/writer.h"
#include "shell/dispatch.h"

namespace shell {

namespace {

using screen::box_row;
using screen::DOUBLE_HORIZONTAL;
using screen::SINGLE_BOTTOM_LEFT;
using screen::SINGLE_BOTTOM_RIGHT;
using screen::SINGLE_HORIZONTAL;
using screen::SINGLE_TEE_DOWN;
using screen::SINGLE_TOP_LEFT;
using screen::SINGLE_TOP_RIGHT;
using screen::SINGLE_VERTICAL;

int heading_column(int column) {
  return column * 12 + 2;
}

// Gives 0 for a column outside the menu, so callers need only one test for both a missing and an
// empty column.
int item_count(const MenuBar& menu, int column) {
  if (column < 0 || column > menu.last_column) return 0;
  return menu.item_count[column];
}

// The next key that is a command; ordinary characters are ignored.
screen::KeyPress next_command_key() {
  for (;;) {
    // Flushing before each read keeps keys typed during a command or a redraw from moving the
    // selection afterwards.
    screen::flush_keyboard();
    screen::KeyPress key = screen::get_key();
    if (key.code == 0) screen::flush_keyboard();
    if (!key.ordinary) return key;
  }
}

// Wraps at the left end: with last_column 3, column 0 leads to 3. A menu without headings would
// give -1, so callers must rule that out first.
int16_t previous_column(const MenuBar& menu, int16_t column) {
  return column == 0 ? menu.last_column : static_cast<int16_t>(column - 1);
}

int16_t next_column(const MenuBar& menu, int16_t column) {
  return column >= menu.last_column ? 0 : static_cast<int16_t>(column + 1);
}

}  // namespace

// Column 1 gives 13, which puts its items at 14, right under the heading. Column 0 gives 2 instead
// of 1, so that the pull-down and its erasing leave the left edge of the menu box alone.
int pulldown_left(int column) {
  return column == 0 ? 2 : column * 12 + 1;
}

void draw_menu_bar(const MenuBar& menu) {
  screen::write_at(1, 1, screen::STYLE_NORMAL,
                   box_row(SINGLE_TOP_LEFT, SINGLE_HORIZONTAL, 50, SINGLE_TOP_RIGHT));
  screen::write_at(1, 2, screen::STYLE_NORMAL, box_row(SINGLE_VERTICAL, ' ', 50, SINGLE_VERTICAL));
  screen::write_at(1, 3, screen::STYLE_NORMAL,
                   box_row(SINGLE_BOTTOM_LEFT, SINGLE_HORIZONTAL, 50, SINGLE_BOTTOM_RIGHT));
  for (int column = 0; column <= menu.last_column; ++column) draw_heading(menu, column, false);
}

void draw_heading(const MenuBar& menu, int column, bool highlighted) {
  // Also covers a menu without headings, where last_column is -1 and menu_bar_loop still asks for
  // column 0.
  if (column < 0 || column > menu.last_column) return;
  const std::string& heading = menu.columns[column].heading;
  if (!highlighted) {
    screen::write_at(heading_column(column), 2, screen::STYLE_HIGHLIGHT, heading);
    return;
  }
  // Only the word itself is shown in the selection colours.
  size_t first = heading.find_first_not_of(' ');
  if (first == std::string::npos) return;
  size_t last = heading.find_last_not_of(' ');
  // Column 1 with "  Reports" starts at 14 + 2 = 16. Drawing the heading unhighlighted later
  // rewrites these same cells, so no bar is left behind.
  screen::write_at(heading_column(column) + static_cast<int>(first), 2, screen::STYLE_BAR,
                   heading.substr(first, last - first + 1));
}

void draw_pulldown(const MenuBar& menu, int column) {
  int count = item_count(menu, column);
  if (count == 0) return;
  int x = pulldown_left(column);
  // Row 3 is the bottom edge of the menu box, so tees join the pull-down to it.
  screen::write_at(x, 3, screen::STYLE_NORMAL,
                   box_row(SINGLE_TEE_DOWN, SINGLE_HORIZONTAL, 12, SINGLE_TEE_DOWN));
  for (int row = 1; row <= count; ++row) {
    screen::write_at(x, row + 3, screen::STYLE_NORMAL,
                     box_row(SINGLE_VERTICAL, ' ', 12, SINGLE_VERTICAL));
    draw_item(menu, column, row, false);
  }
  screen::write_at(x, count + 4, screen::STYLE_NORMAL,
                   box_row(SINGLE_BOTTOM_LEFT, SINGLE_HORIZONTAL, 12, SINGLE_BOTTOM_RIGHT));
}

void erase_pulldown(const MenuBar& menu, int column) {
  int count = item_count(menu, column);
  int x = pulldown_left(column);
  // Puts back the bottom edge of the menu box. Fifteen cells are enough, and for column 3 they run
  // from 37 to 51, sparing the corner at 52.
  screen::write_at(x, 3, screen::STYLE_NORMAL, std::string(15, SINGLE_HORIZONTAL));
  // One row more than the items, for the bottom border: 3 items clear rows 4 to 7.
  for (int row = 1; row <= count + 1; ++row) {
    screen::write_at(x, row + 3, screen::STYLE_NORMAL, std::string(16, ' '));
  }
  // A pull-down with two or more items reaches row 6, so the double line there is drawn again.
  screen::write_at(2, 6, screen::STYLE_NORMAL, std::string(51, DOUBLE_HORIZONTAL));
}

void draw_item(const MenuBar& menu, int column, int row, bool highlighted) {
  // item_count gives 0 for a bad column, so this one test keeps both array indexes in range.
  if (row < 1 || row > item_count(menu, column)) return;
  screen::write_at(pulldown_left(column) + 1, row + 3,
                   highlighted ? screen::STYLE_BAR : screen::STYLE_HIGHLIGHT,
                   menu.columns[column].items[row - 1]);
}

void pulldown_loop(const MenuBar& menu, int16_t& column, int16_t& row) {
  screen::key_bar_pulldown();
  for (;;) {
    screen::KeyPress key = next_command_key();
    int count = item_count(menu, column);
    switch (key.code) {
      case screen::KEY_ENTER:
        if (count == 0) break;
        // The menu is taken down before the command runs and rebuilt with the same selection once
        // it returns.
        erase_pulldown(menu, column);
        draw_heading(menu, column, false);
        dispatch_command();
        screen::key_bar_pulldown();
        draw_heading(menu, column, true);
        draw_pulldown(menu, column);
        draw_item(menu, column, row, true);
        break;
      case screen::KEY_DOWN:
      case screen::KEY_UP:
        if (count == 0) break;
        draw_item(menu, column, row, false);
        if (key.code == screen::KEY_DOWN) {
          // Both directions wrap: with 3 items, Down on row 3 goes to 1 and Up on row 1 goes to 3.
          row = row < count ? static_cast<int16_t>(row + 1) : 1;
        } else {
          row = row > 1 ? static_cast<int16_t>(row - 1) : static_cast<int16_t>(count);
        }
        draw_item(menu, column, row, true);
        break;
      case screen::KEY_LEFT:
      case screen::KEY_SHIFT_TAB:
      case screen::KEY_RIGHT:
      case screen::KEY_TAB:
        // Erasing needs the old column for its position and height, so it comes before the column
        // changes.
        erase_pulldown(menu, column);
        draw_heading(menu, column, false);
        column = key.code == screen::KEY_LEFT || key.code == screen::KEY_SHIFT_TAB
                     ? previous_column(menu, column)
                     : next_column(menu, column);
        row = 1;
        draw_pulldown(menu, column);
        draw_item(menu, column, row, true);
        draw_heading(menu, column, true);
        break;
      case screen::KEY_ESC:
        // The heading stays highlighted and row is kept, so Enter on the bar reopens the pull-down
        // at the same item.
        erase_pulldown(menu, column);
        screen::key_bar_menu();
        return;
      case screen::KEY_F1:
        help::HelpContext = help::CONTEXT_PULLDOWN;
        help::show_help();
        break;
      default:
        break;
    }
  }
}

void menu_bar_loop(const MenuBar& menu, int16_t& column, int16_t& row) {
  screen::hide_cursor();
  draw_menu_bar(menu);
  draw_heading(menu, column, true);
  screen::key_bar_menu();
  bool done = false;
  while (!done) {
    screen::KeyPress key = next_command_key();
    switch (key.code) {
      case screen::KEY_ENTER:
        if (menu.last_column < 0) break;
        draw_pulldown(menu, column);
        draw_item(menu, column, row, true);
        pulldown_loop(menu, column, row);
        break;
      case screen::KEY_LEFT:
      case screen::KEY_SHIFT_TAB:
      case screen::KEY_RIGHT:
      case screen::KEY_TAB:
        // Without headings there is nowhere to move, and previous_column or next_column would give
        // a column that does not exist.
        if (menu.last_column < 0) break;
        draw_heading(menu, column, false);
        column = key.code == screen::KEY_LEFT || key.code == screen::KEY_SHIFT_TAB
                     ? previous_column(menu, column)
                     : next_column(menu, column);
        draw_heading(menu, column, true);
        row = 1;
        break;
      case screen::KEY_ESC:
        // On N the loop simply goes on, with the cursor already hidden by ask_yes_no. On Y, done
        // ends this loop and exit_requested ends main_loop; the selection goes back to the first
        // item.
        if (confirm_exit()) {
          draw_heading(menu, column, false);
          column = 0;
          row = 1;
          done = true;
        }
        break;
      case screen::KEY_F1:
        help::HelpContext = help::CONTEXT_MENU_BAR;
        help::show_help();
        break;
      default:
        break;
    }
  }
  screen::show_cursor();
}

void main_loop() {
  program::exit_requested = false;
  // The report ranges start empty each time the menus start.
  reports::clear_report_ranges();
  // Stands in for an empty tree: its last_column of -1 makes the bar draw no headings and react
  // only to Esc and F1.
  static const MenuBar no_menu;
  // This refers into menu_tree itself, so the tree must not be loaded again while the loop runs.
  const MenuBar& menu =
      menu_tree.menus.empty() ? no_menu : menu_tree.menus[program::MENU_NUMBER - 1];
  while (!program::exit_requested) menu_bar_loop(menu, program::menu_column, program::menu_row);
}

}  // namespace shell
