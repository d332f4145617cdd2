// The screen writer: texts stored straight into video memory in a small set
// of styles, the hardware cursor shape, key reading and the keyboard buffer,
// and a few text helpers the screens share.
//
// write_at ignores the console window and cursor: it is how fixed texts,
// menus, key bars and form labels reach the screen. Positions are 1-based
// screen columns (1-80) and rows (1-25).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

// --- Styles ----------------------------------------------------------------
// The 8-bit style code of write_at; each selects one attribute byte.
using WriteStyle = uint8_t;
constexpr WriteStyle STYLE_NORMAL = 0;            // normal_attr of the scheme
constexpr WriteStyle STYLE_BAR = 1;               // 70h black on light grey
constexpr WriteStyle STYLE_HIGHLIGHT = 2;         // highlight_attr of the scheme
constexpr WriteStyle STYLE_WHITE_ON_RED = 3;      // 4Fh
constexpr WriteStyle STYLE_RED_ON_GREY = 4;       // 74h
constexpr WriteStyle STYLE_GREEN = 5;             // 0Ah light green on black
constexpr WriteStyle STYLE_BLINK_YELLOW = 6;      // 8Eh blinking yellow on black
constexpr WriteStyle STYLE_BLINK_BROWN_RED = 7;   // C6h blinking brown on red
constexpr WriteStyle STYLE_BLINK_YELLOW_RED = 8;  // CEh blinking yellow on red

// The attribute of a style; 5 and any value not listed give 0Ah.
uint8_t style_attribute(WriteStyle style);

// Stores each character (at most 255) with the style's attribute from
// (column, row) on; past column 80 the text continues at column 1 of the
// next row. Cells beyond the end of the screen are dropped. The cursor does
// not move.
void write_at(int column, int row, WriteStyle style, std::string_view text);

// --- Video and cursor ------------------------------------------------------
// Decides video_segment (B800h: the colour mode is the only one here).
void detect_video();
bool is_color_mode();
extern uint16_t video_segment;

// The PC's scan-line cursor shape, mapped to the terminal's shapes: a start
// line with bit 5 set (3Fh) hides the cursor; lines 6-7 (or 10-11) are the
// underline; a tall range starting at line 0 or 1 is the block; anything
// else is the bar (the insert shape).
void set_cursor_shape(int start, int end);
void show_cursor();       // lines 6-7: underline
void show_tall_cursor();  // lines 1-7: block
void hide_cursor();       // start line 3Fh

// --- Keys ------------------------------------------------------------------
struct BiosKeyCodes {
  uint16_t character;
  uint16_t scan;
};
// Waits for a key and returns its character and scan code.
BiosKeyCodes bios_key_codes();

// One key as the program classifies it:
//   extended key (character 0): not ordinary, character = code = scan code;
//   8, 9, 13, 27 with a scan code: not ordinary, character = code = the char;
//   anything else: ordinary, the character, code = the scan code (0 for a
//   character typed by its number).
// Command key codes: 9 Tab, 13 Enter, 27 Esc, 15 Shift-Tab, 59-68 F1-F10,
// 72 Up, 75 Left, 77 Right, 80 Down; 0 is Ctrl-Break.
struct KeyPress {
  bool ordinary;
  uint8_t character;
  uint16_t code;
};
constexpr uint16_t KEY_TAB = 9;
constexpr uint16_t KEY_ENTER = 13;
constexpr uint16_t KEY_ESC = 27;
constexpr uint16_t KEY_SHIFT_TAB = 15;
constexpr uint16_t KEY_F1 = 59;
constexpr uint16_t KEY_F2 = 60;
constexpr uint16_t KEY_F3 = 61;
constexpr uint16_t KEY_F4 = 62;
constexpr uint16_t KEY_F5 = 63;
constexpr uint16_t KEY_F6 = 64;
constexpr uint16_t KEY_F7 = 65;
constexpr uint16_t KEY_F8 = 66;
constexpr uint16_t KEY_F9 = 67;
constexpr uint16_t KEY_F10 = 68;
constexpr uint16_t KEY_UP = 72;
constexpr uint16_t KEY_LEFT = 75;
constexpr uint16_t KEY_RIGHT = 77;
constexpr uint16_t KEY_DOWN = 80;
constexpr uint16_t KEY_BREAK = 0;

KeyPress get_key();
// Drops every waiting key.
void flush_keyboard();
// Waits for a key and drops it with everything typed ahead: the key only
// ends the wait.
void wait_key_then_flush();
// show_cursor, flush, wait_key_then_flush, hide_cursor.
void wait_any_key();

// --- Text helpers ----------------------------------------------------------
// Deletes the leading blanks in place; returns how many went.
int strip_leading_blanks(std::string& text);
// The text with `fill` appended up to `width` (at most 255); a text as long
// or longer comes back unchanged.
std::string pad_to_width(std::string_view text, char fill, int width);
std::string pad_with_blanks(std::string_view text, int width);

}  // namespace screen
