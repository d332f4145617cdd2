// Pop-up windows: framed windows that save everything they cover and give
// it back when closed.
//
// open_popup pushes one SavedScreen (the whole video memory, the console's
// colours, window and cursor) on a stack and draws the framed window; the
// console window is then the inside of the frame (the whole rectangle for
// frame 0) in the pop-up's colours. close_popup pops the newest one and
// restores all of it. Pop-ups nest and close in reverse order; close_popup
// on an empty stack only resets the window to the whole screen.
//
// Frame codes: 1 single line, 2 double line, 3/4/5 light/medium/dark shade,
// 0 or any other value blanks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/exit_status.h"
#include "platform/video.h"
#include "screen/console.h"

namespace screen {

// One saved screen, newest on top of the stack (fields in this order).
struct SavedScreen {
  std::array<uint8_t, platform::VIDEO_BYTES> image;  // copy of video memory
  int16_t video_mode;                                // video_mode when saved
  uint16_t byte_count;                               // bytes of image saved: 4000
  uint8_t attribute;                                 // text_attribute
  WindowCorner window_min;                           // 0-based
  WindowCorner window_max;                           // 0-based
  uint8_t cursor_column;                             // window-relative (where_x)
  uint8_t cursor_row;                                // window-relative (where_y)
  std::unique_ptr<SavedScreen> previous;             // next older block
};

// Empties the stack; once at start-up.
void init_popups();

// The frame codes open_popup takes: none (the whole rectangle is the
// window), single and double lines; 3 to 5 are the light, medium and dark
// shades, and any other code a frame of blanks.
constexpr int NO_FRAME = 0;
constexpr int SINGLE_FRAME = 1;
constexpr int DOUBLE_FRAME = 2;

// Corners in 1-based screen coordinates, the pop-up's colours (foreground
// 0-15, background 0-7), a frame code and a title (none when empty) centred
// on the top edge between CP437 10h and 11h.
// REQUIRES: 1 <= x1 < x2 <= 80, 1 <= y1 < y2 <= 25.
void open_popup(int x1, int y1, int x2, int y2, int foreground, int background, int frame,
                std::string_view title);
// Restores what the newest open_popup saved and drops it.
void close_popup();

// How many pop-ups are open (tests, fatal paths).
int popup_depth();

// The run-time out-of-memory report: a plain line on the screen, then the
// program ends (platform::end_program) with EXIT_OUT_OF_MEMORY.
[[noreturn]] void out_of_memory_stop();
constexpr int EXIT_OUT_OF_MEMORY = platform::EXIT_OUT_OF_MEMORY;

}  // namespace screen
