// The menu bar and its pull-down menus on the main screen.
//
// The bar is a box at columns 1-52, rows 1-3, with heading i at column
// i * 12 + 2 of row 2. The pull-down of column i is a 14-character box with
// its left edge at x(i) = i * 12 + 1 (x(0) = 2), its top edge on row 3, item
// r on row r + 3 and its bottom edge on row count + 4; item texts start at
// x(i) + 1. Everything is drawn with write_at: a pull-down is no pop-up
// window and saves nothing; erasing it redraws the bar's bottom edge and
// the main frame's top edge it covered.
//
// Keys on the bar: Enter opens the pull-down, Left/Shift-Tab and Right/Tab
// move (wrapping), Esc asks "Exit Program <Y or N>:", F1 help. In a
// pull-down: Enter runs the item's command (dispatch_command) and shows the
// same pull-down again, Up/Down move (wrapping), Left/Right move to the
// neighbouring pull-down, Esc closes it, F1 help. Other keys are ignored.
//
// A heading without items (never written by write_menu_file) opens an
// empty pull-down in which only Left, Right, Esc and F1 act.
#pragma once

#include <cstdint>

#include "shell/menu_file.h"

namespace shell {

// Left edge of the pull-down of column i.
int pulldown_left(int column);

void draw_menu_bar(const MenuBar& menu);
void draw_heading(const MenuBar& menu, int column, bool highlighted);
void draw_pulldown(const MenuBar& menu, int column);
void erase_pulldown(const MenuBar& menu, int column);
void draw_item(const MenuBar& menu, int column, int row, bool highlighted);

// Runs the bar until the exit is confirmed (exit_requested); column and
// row are the current heading and item, kept between calls and reset to
// 0 and 1 when the exit is confirmed.
void menu_bar_loop(const MenuBar& menu, int16_t& column, int16_t& row);
// Runs the open pull-down of `column` until Esc.
void pulldown_loop(const MenuBar& menu, int16_t& column, int16_t& row);

// Runs the menu bar of menu 1 again and again until exit_requested.
void main_loop();

}  // namespace shell
