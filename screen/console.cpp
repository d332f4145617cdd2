/*
 * Turns text and key calls into stored screen cells, cursor moves and key codes. Written
 * characters pass one at a time through put_char, which stores a cell and advances the platform's
 * cursor, while next_row handles wrapping and scrolling; the fast writes go through store_cells
 * and leave the cursor alone. The cursor position is not kept here but read back from the platform
 * for each step. Window and colour are shared globals, so both must be set before anything is
 * drawn with them.
 */
#include "screen/console.h"

#include <algorithm>
#include <cstring>

#include "platform/keyboard.h"

namespace screen {

uint8_t text_attribute = 0x07;
WindowCorner window_min = {0, 0};
WindowCorner window_max = {platform::SCREEN_COLUMNS - 1, platform::SCREEN_ROWS - 1};
int16_t video_mode = 3;
bool snow_check = false;

namespace {

constexpr int SCREEN_CELLS = platform::SCREEN_COLUMNS * platform::SCREEN_ROWS;

struct State {
  // read_key has returned the 0 of an extended key; its scan code comes next.
  bool scan_pending = false;
  // Holds a value only while scan_pending is true.
  char pending_scan = 0;
};
State state;

// Takes 0-based screen positions and makes no range check, so the caller must pass a cell on the
// screen. The cursor does not move.
void put_cell(int column, int row, uint8_t character) {
  platform::cell_char(column, row) = character;
  platform::cell_attr(column, row) = text_attribute;
}

// Moves the window's rows up by one and blanks its bottom row.
void scroll_window_up() {
  // In bytes, two per cell (character, then attribute): a full-width window moves 160 bytes per
  // row, colours included.
  int width = (window_max.column - window_min.column + 1) * 2;
  for (int row = window_min.row; row < window_max.row; ++row) {
    // Rows are copied from the top down, so each one is read before it is overwritten. In a window
    // of one row nothing is copied and only the blanking below happens.
    std::memmove(&platform::cell_char(window_min.column, row),
                 &platform::cell_char(window_min.column, row + 1), width);
  }
  for (int column = window_min.column; column <= window_max.column; ++column) {
    put_cell(column, window_max.row, ' ');
  }
}

// The cursor to the next row of the window, scrolling at its bottom.
void next_row(int column) {
  // The column is 0-based on the screen, not relative to the window.
  int row = platform::cursor_row() + 1;
  if (row > window_max.row) {
    scroll_window_up();
    row = window_max.row;
  }
  platform::set_cursor_position(column, row);
}

void put_char(uint8_t character) {
  int column = platform::cursor_column();
  put_cell(column, platform::cursor_row(), character);
  // The wrap comes right after the last column is filled, not before the next character. A
  // character written in the window's bottom right cell therefore scrolls the window at once.
  if (column + 1 > window_max.column) {
    next_row(window_min.column);
  } else {
    platform::set_cursor_position(column + 1, platform::cursor_row());
  }
}

// Cells from `cell` (0-based, row * 80 + column) on; those outside the screen
// are dropped.
void store_cells(int cell, std::string_view text, uint8_t attribute) {
  // Cells before the screen still use up text: "abcd" from cell -2 shows "cd" in the top left
  // corner.
  for (char character : text) {
    if (cell >= SCREEN_CELLS) break;
    if (cell >= 0) {
      platform::video_memory[cell * 2] = static_cast<uint8_t>(character);
      platform::video_memory[cell * 2 + 1] = attribute;
    }
    ++cell;
  }
}

}  // namespace

void init_console() {
  text_attribute = 0x07;
  video_mode = 3;
  snow_check = false;
  state = State{};
  // Also homes the cursor. The cells keep their contents; set_text_mode is the call that clears
  // them.
  set_window(1, 1, platform::SCREEN_COLUMNS, platform::SCREEN_ROWS);
  platform::set_cursor_shape(platform::CursorShape::underline);
}

void text_color(int color) {
  uint8_t blink = (color & 0xF0) != 0 ? 0x80 : 0x00;
  // The mask 70h keeps the background, so the two colour calls may come in either order. Attribute
  // 17h with colour 8Eh becomes 9Eh.
  text_attribute = static_cast<uint8_t>((text_attribute & 0x70) | (color & 0x0F) | blink);
}

void text_background(int color) {
  // Keeps blink and foreground: 9Eh with background 4 becomes CEh.
  text_attribute = static_cast<uint8_t>((text_attribute & 0x8F) | ((color & 0x07) << 4));
}

void dim_attribute() {
  text_attribute &= 0x77;
}

void set_window(int x1, int y1, int x2, int y2) {
  // All four corners are checked before either is stored, so the narrowing to uint8_t below loses
  // nothing. A window of a single cell is valid.
  if (x1 < 1 || y1 < 1 || x2 > platform::SCREEN_COLUMNS || y2 > platform::SCREEN_ROWS || x1 > x2 ||
      y1 > y2) {
    return;
  }
  window_min = {static_cast<uint8_t>(x1 - 1), static_cast<uint8_t>(y1 - 1)};
  window_max = {static_cast<uint8_t>(x2 - 1), static_cast<uint8_t>(y2 - 1)};
  // Even setting the same window again moves the cursor; a caller that needs the old position must
  // save it first.
  platform::set_cursor_position(window_min.column, window_min.row);
}

void clear_window() {
  for (int row = window_min.row; row <= window_max.row; ++row) {
    for (int column = window_min.column; column <= window_max.column; ++column) {
      put_cell(column, row, ' ');
    }
  }
  platform::set_cursor_position(window_min.column, window_min.row);
}

void clear_to_eol() {
  int row = platform::cursor_row();
  // Uses put_cell rather than put_char, so blanking the last cell of the bottom row does not
  // scroll the window.
  for (int column = platform::cursor_column(); column <= window_max.column; ++column) {
    put_cell(column, row, ' ');
  }
}

void goto_xy(int column, int row) {
  int x = window_min.column + column - 1;
  int y = window_min.row + row - 1;
  if (column < 1 || row < 1 || x > window_max.column || y > window_max.row) return;
  platform::set_cursor_position(x, y);
}

// The window is not consulted, so the cursor may end up outside it; left of or above the window,
// where_x or where_y then returns 0 or less.
void goto_screen_xy(int column, int row) {
  if (column < 1 || row < 1 || column > platform::SCREEN_COLUMNS || row > platform::SCREEN_ROWS) {
    return;
  }
  platform::set_cursor_position(column - 1, row - 1);
}

int where_x() {
  return platform::cursor_column() - window_min.column + 1;
}
int where_y() {
  return platform::cursor_row() - window_min.row + 1;
}

void console_write(std::string_view text) {
  for (char character : text) put_char(static_cast<uint8_t>(character));
}

void console_write(char character) {
  put_char(static_cast<uint8_t>(character));
}

void console_write(int value) {
  console_write(static_cast<long>(value));
}

void console_write(long value) {
  // The temporary string lives until the call has returned, so the view stays valid while it is
  // written.
  console_write(std::string_view(std::to_string(value)));
}

void console_line_end() {
  next_row(window_min.column);
}

void assign_console(ConsoleFile& file) {
  file.assigned = true;
}

void console_file_write(ConsoleFile& file, std::string_view text) {
  if (!file.assigned) return;
  for (char character : text) {
    if (character == '\r') {
      platform::set_cursor_position(window_min.column, platform::cursor_row());
    } else if (character == '\n') {
      // LF keeps the column: a lone LF goes straight down, and only CR LF starts a new line at the
      // left edge.
      next_row(platform::cursor_column());
    } else {
      put_char(static_cast<uint8_t>(character));
    }
  }
}

void console_file_write_line(ConsoleFile& file, std::string_view text) {
  console_file_write(file, text);
  console_file_write(file, "\r\n");
}

// Only the starting point is relative to the window. The text is not clipped at the window's right
// edge but runs on across the screen.
void fast_write_window(std::string_view text, int column, int row, uint8_t attribute) {
  int x = window_min.column + column - 1;
  int y = window_min.row + row - 1;
  store_cells(y * platform::SCREEN_COLUMNS + x, text, attribute);
}

void fast_write_screen(std::string_view text, int column, int row, uint8_t attribute) {
  // (80, 25) gives 24 * 80 + 79 = 1999, the last cell, where one character still fits.
  store_cells((row - 1) * platform::SCREEN_COLUMNS + column - 1, text, attribute);
}

std::string console_read_line(int max_length) {
  std::string line;
  for (;;) {
    platform::BiosKey key = platform::wait_key();
    uint8_t character = platform::key_char(key);
    if (character == 13) {
      console_line_end();
      return line;
    }
    // A character 8 whose scan code is 0 does not count as Backspace; it falls through to the
    // control characters and is dropped.
    if (character == 8 && platform::key_scan(key) != 0) {
      // Nothing typed is left, so whatever stands before the input, such as a prompt, is not
      // erased.
      if (line.empty()) continue;
      line.pop_back();
      // Back over the last character, across a wrap if need be, and blank it.
      int column = platform::cursor_column();
      int row = platform::cursor_row();
      if (column > window_min.column) {
        --column;
      } else if (row > window_min.row) {
        column = window_max.column;
        --row;
      }
      put_cell(column, row, ' ');
      platform::set_cursor_position(column, row);
      continue;
    }
    // Extended keys and control characters are no part of a line.
    if (character < 32 || character == 127) continue;
    // Tested after Enter and Backspace, so a full line can still be ended or shortened. With
    // max_length 0 only Enter has an effect.
    if (static_cast<int>(line.size()) >= max_length) continue;
    line += static_cast<char>(character);
    put_char(character);
  }
}

bool key_pressed() {
  // The pending half counts as a key, so a loop that polls before read_key also fetches the scan
  // code.
  return state.scan_pending || platform::key_waiting();
}

// F1, for example, gives 0 and then 59. A caller that gets 0 must call again at once:
// bios_wait_key and bios_peek_key do not look at the pending half, which would otherwise come back
// as the next character.
char read_key() {
  if (state.scan_pending) {
    state.scan_pending = false;
    return state.pending_scan;
  }
  platform::BiosKey key = platform::wait_key();
  if (platform::key_char(key) == 0) {
    state.scan_pending = true;
    state.pending_scan = static_cast<char>(platform::key_scan(key));
  }
  return static_cast<char>(platform::key_char(key));
}

uint16_t bios_wait_key() {
  return platform::wait_key();
}

std::optional<uint16_t> bios_peek_key() {
  if (!platform::key_waiting()) return std::nullopt;
  return platform::peek_key();
}

void delay_ms(int ms) {
  platform::delay_ms(ms);
}

void sound_on(int /*hertz*/) {
  platform::beep();
}
void sound_off() {}

void set_text_mode(int /*mode*/) {
  video_mode = 3;
  // Attribute and window are set before clear_window because it fills the current window in the
  // current attribute.
  text_attribute = 0x07;
  set_window(1, 1, platform::SCREEN_COLUMNS, platform::SCREEN_ROWS);
  clear_window();
}

void cursor_shape_normal() {
  platform::set_cursor_shape(platform::CursorShape::underline);
}
void cursor_shape_insert() {
  platform::set_cursor_shape(platform::CursorShape::bar);
}
void cursor_shape_block() {
  platform::set_cursor_shape(platform::CursorShape::block);
}

CursorState save_cursor_state() {
  return {platform::cursor_column(), platform::cursor_row(), platform::cursor_shape()};
}

// The position is absolute, so it is restored correctly even if the window has changed since the
// save.
void restore_cursor_state(const CursorState& saved) {
  platform::set_cursor_position(saved.column, saved.row);
  platform::set_cursor_shape(saved.shape);
}

}  // namespace screen
