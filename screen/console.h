// Console services: the PC text console the whole program writes through.
//
// The console draws into platform::video_memory (80 x 25 cells) inside a
// current window, in the current attribute `text_attribute`. Positions are
// 1-based; goto_xy, where_x and where_y are relative to the window. The
// console's cursor *is* the hardware cursor (platform::set_cursor_position).
// Keys come from the platform keyboard (scripted in tests), never from the
// terminal directly.
//
// Invariants:
//   1. window_min <= window_max, both inside the 80 x 25 screen (0-based).
//   2. Text written with console_write wraps at the window's right edge to
//      column 1 of the next row; past the bottom row the window scrolls up
//      one line, the new bottom row blank in text_attribute.
//   3. Every byte of a text is shown as its CP437 glyph; line ends are only
//      made by console_line_end (and by a ConsoleFile, which reads CR and LF).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace screen {

// --- State read directly ---------------------------------------------------
struct WindowCorner {
  uint8_t column;  // 0-based
  uint8_t row;     // 0-based
};
extern uint8_t text_attribute;   // foreground 0-3, background 4-6, blink 7
extern WindowCorner window_min;  // top-left corner of the window
extern WindowCorner window_max;  // bottom-right corner of the window
extern int16_t video_mode;       // always 3 (colour text); 7 would be monochrome
extern bool snow_check;          // always false: no retrace to wait for

// Whole-screen window, attribute 07h, video mode 3, cursor home, normal shape.
// Called once at start-up before anything is drawn.
void init_console();

// --- Colours and window ----------------------------------------------------
// Foreground 0-15; a value of 16 or more (16 + colour, or 128 + colour) also
// sets the blink bit, a value below 16 clears it.
void text_color(int color);
// Background 0-7 (bits 4-6); the other bits of the value are ignored.
void text_background(int color);
// Clears the blink and intensity bits of text_attribute.
void dim_attribute();

// The window, in 1-based screen coordinates; the cursor goes to its top-left.
// An invalid rectangle (outside the screen or x1 > x2 or y1 > y2) changes
// nothing.
void set_window(int x1, int y1, int x2, int y2);
// Fills the window with blanks in text_attribute; cursor to (1, 1).
void clear_window();
// Blanks in text_attribute from the cursor to the window's right edge; the
// cursor stays.
void clear_to_eol();

// --- Cursor position -------------------------------------------------------
// Window-relative; a position outside the window is ignored.
void goto_xy(int column, int row);
// Absolute screen position (1-80, 1-25); outside the screen is ignored.
void goto_screen_xy(int column, int row);
// Window-relative cursor position.
int where_x();
int where_y();

// --- Output ----------------------------------------------------------------
// At the cursor in text_attribute, wrapping and scrolling in the window.
void console_write(std::string_view text);
void console_write(char character);
// Integers in decimal. (A uint8_t argument promotes to int and prints as a
// number: cast to char to write a character.)
void console_write(int value);
void console_write(long value);
// The line end: column 1 of the next row, scrolling the window at its bottom.
void console_line_end();

// A text file bound to the console (assign_console): whatever is written to
// it appears as console_write would show it, in the window at the cursor.
// In the written text CR moves to column 1 and LF to the next row
// (scrolling), so CR LF is one line end; every other byte is its glyph.
struct ConsoleFile {
  bool assigned = false;
};
void assign_console(ConsoleFile& file);
// REQUIRES: file was bound with assign_console.
void console_file_write(ConsoleFile& file, std::string_view text);
// The text followed by a line end.
void console_file_write_line(ConsoleFile& file, std::string_view text);

// Stored straight into video memory from (column, row) on, in `attribute`;
// the cursor stays. The text continues on the next screen row past column
// 80 and stops at the end of the screen. fast_write_window counts column
// and row from the window's top-left corner, fast_write_screen from the
// screen's.
void fast_write_window(std::string_view text, int column, int row, uint8_t attribute);
void fast_write_screen(std::string_view text, int column, int row, uint8_t attribute);

// --- Input -----------------------------------------------------------------
// A line typed with echo at the cursor, ended by Enter (which then makes a
// line end); Backspace removes the last character; characters beyond
// max_length, and keys that are no character, are dropped.
std::string console_read_line(int max_length);

// True while a key is waiting (or the second half of an extended key that
// read_key has begun); nothing is consumed.
bool key_pressed();
// Waits; returns the character, for an extended key (character 0) first 0
// and then the scan code on the next call.
char read_key();
// Waits; returns scan code * 256 + character.
uint16_t bios_wait_key();
// The waiting key as bios_wait_key gives it, left in place; none when no key
// waits.
std::optional<uint16_t> bios_peek_key();

// Returns after `ms` milliseconds (at once with the scripted keyboard).
void delay_ms(int ms);

// The speaker: a tone is the terminal bell, rung once by sound_on.
void sound_on(int hertz);
void sound_off();

// Sets the video mode: only colour text mode 3 exists, so video_mode stays
// 3; as on the PC the window becomes the whole screen, the attribute 07h
// and the screen is cleared.
void set_text_mode(int mode);

// --- Cursor shape ----------------------------------------------------------
void cursor_shape_normal();  // underline
void cursor_shape_insert();  // bar
void cursor_shape_block();   // block

struct CursorState {
  int column;  // 0-based absolute screen position
  int row;
  platform::CursorShape shape;
};
CursorState save_cursor_state();
void restore_cursor_state(const CursorState& state);

}  // namespace screen
