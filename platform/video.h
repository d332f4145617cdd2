// The text screen: 80 x 25 cells of (CP437 character, attribute), laid out
// exactly as the PC's colour video memory at B800h: byte 2n holds the
// character of cell n (n = row * 80 + column, 0-based), byte 2n + 1 its
// attribute (foreground bits 0-3, background bits 4-6, blink bit 7, PC
// colour order: 1 blue, 2 green, 4 red).
//
// This array *is* the video memory: the screen layer writes it, pop-ups save
// and restore it, and only the terminal backend turns it into escape
// sequences (before each wait for a key). The hardware cursor lives here too.
#pragma once

#include <cstdint>

namespace platform {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int VIDEO_BYTES = SCREEN_COLUMNS * SCREEN_ROWS * 2;  // 4000

extern uint8_t video_memory[VIDEO_BYTES];

inline uint8_t& cell_char(int column, int row) {  // 0-based
  return video_memory[(row * SCREEN_COLUMNS + column) * 2];
}
inline uint8_t& cell_attr(int column, int row) {  // 0-based
  return video_memory[(row * SCREEN_COLUMNS + column) * 2 + 1];
}

enum class CursorShape : uint8_t {
  hidden,
  underline,  // the normal cursor (scan lines 6-7)
  block,      // the tall cursor
  bar         // the insert-mode cursor
};

// The hardware cursor, 0-based absolute screen position.
void set_cursor_position(int column, int row);
int cursor_column();
int cursor_row();
void set_cursor_shape(CursorShape shape);
CursorShape cursor_shape();

// The speaker: one tone is the terminal bell, sent with the next update.
void beep();
// Bells asked for since the program started (tests read it).
long beep_count();

// Fills the screen with blanks in attribute 07h and puts the cursor home.
void clear_video_memory();

}  // namespace platform
