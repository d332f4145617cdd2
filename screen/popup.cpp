/*
 * Keeps a stack of full screen copies so that a pop-up can be drawn over anything and removed
 * without a redraw. open_popup saves first, then fills, frames and titles the rectangle, and last
 * narrows the window to the inside; close_popup puts the newest copy back and drops it. Every open
 * needs its own close, newest first, since a copy also holds the pop-ups that were open beneath
 * it.
 */
#include "screen/popup.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/exit.h"
#include "screen/box_chars.h"

namespace screen {

namespace {

struct State {
  // Owns the whole chain: each block owns the next older one through previous. depth counts these
  // blocks and must change together with it.
  std::unique_ptr<SavedScreen> top;  // the newest saved screen
  int depth = 0;
  bool snow_wait = false;  // no retrace wait here: snow_check is always false
};
State state;

// The initializers in frame_characters are positional, so this field order must match them.
struct FrameCharacters {
  char top_left, top_right, bottom_left, bottom_right, vertical, horizontal;
};

FrameCharacters frame_characters(int frame) {
  switch (frame) {
    case SINGLE_FRAME:
      return {SINGLE_TOP_LEFT,     SINGLE_TOP_RIGHT, SINGLE_BOTTOM_LEFT,
              SINGLE_BOTTOM_RIGHT, SINGLE_VERTICAL,  SINGLE_HORIZONTAL};
    case DOUBLE_FRAME:
      return {DOUBLE_TOP_LEFT,     DOUBLE_TOP_RIGHT, DOUBLE_BOTTOM_LEFT,
              DOUBLE_BOTTOM_RIGHT, DOUBLE_VERTICAL,  DOUBLE_HORIZONTAL};
    case 3:
      return {'\xB0', '\xB0', '\xB0', '\xB0', '\xB0', '\xB0'};  // light shade
    case 4:
      return {'\xB1', '\xB1', '\xB1', '\xB1', '\xB1', '\xB1'};  // medium shade
    case 5:
      return {'\xB2', '\xB2', '\xB2', '\xB2', '\xB2', '\xB2'};  // dark shade
    // Frame 0 ends here too; its blanks fall on an edge that clear_window has just blanked in the
    // same colours.
    default:
      return {' ', ' ', ' ', ' ', ' ', ' '};
  }
}

// One frame character in the pop-up's colours. Stored in the cell rather
// than written at the cursor, so that a corner in the screen's last cell
// (80, 25) cannot scroll the screen; the cursor is placed afterwards anyway.
void frame_cell(int column, int row, char character, int count = 1) {
  // A frame two columns wide has no inner edge (count 0), and a negative count would turn into a
  // huge string length.
  if (count < 1) return;
  std::string run(count, character);
  fast_write_screen(run, column, row, text_attribute);
}

void draw_frame(int x1, int y1, int x2, int y2, int frame) {
  FrameCharacters f = frame_characters(frame);
  int inner = x2 - x1 - 1;
  frame_cell(x2, y1, f.top_right);
  frame_cell(x1, y1, f.top_left);
  frame_cell(x1 + 1, y1, f.horizontal, inner);
  frame_cell(x2, y2, f.bottom_right);
  frame_cell(x1, y2, f.bottom_left);
  frame_cell(x1 + 1, y2, f.horizontal, inner);
  for (int row = y1 + 1; row < y2; ++row) {
    frame_cell(x2, row, f.vertical);
    frame_cell(x1, row, f.vertical);
  }
}

void push_saved_screen() {
  std::unique_ptr<SavedScreen> block;
  try {
    block = std::make_unique<SavedScreen>();
  } catch (const std::bad_alloc&) {
    // Does not return, so block is never null below, and nothing has been changed yet.
    out_of_memory_stop();
  }
  state.snow_wait = video_mode == 7 ? false : snow_check;
  block->video_mode = video_mode;
  block->byte_count = platform::VIDEO_BYTES;
  block->attribute = text_attribute;
  block->window_min = window_min;
  block->window_max = window_max;
  // Relative to the window in force now, so close_popup has to restore that window before it can
  // use these.
  block->cursor_column = static_cast<uint8_t>(where_x());
  block->cursor_row = static_cast<uint8_t>(where_y());
  std::memcpy(block->image.data(), platform::video_memory, block->byte_count);
  // The old top must be linked before it is replaced, or the older blocks would be lost.
  block->previous = std::move(state.top);
  state.top = std::move(block);
  ++state.depth;
}

}  // namespace

void init_popups() {
  // Frees every saved block but puts nothing back on the screen.
  state.top.reset();
  state.depth = 0;
}

void open_popup(int x1, int y1, int x2, int y2, int foreground, int background, int frame,
                std::string_view title) {
  push_saved_screen();
  set_window(x1, y1, x2, y2);
  text_color(foreground);
  text_background(background);
  clear_window();

  // With the whole screen as window, goto_xy takes screen coordinates for the title.
  set_window(1, 1, platform::SCREEN_COLUMNS, platform::SCREEN_ROWS);
  draw_frame(x1, y1, x2, y2, frame);
  if (!title.empty()) {
    title = title.substr(0, 255);
    // The 4 are two marks and two blanks. A 5-character title between columns 10 and 30 starts at
    // (40 - 9) / 2 = 15 and ends at 23.
    int column = (x1 + x2 - (static_cast<int>(title.size()) + 4)) / 2;
    // A very long title gives a column below 1, which goto_xy would ignore, leaving the title
    // wherever the cursor stood.
    goto_xy(column < 1 ? 1 : column, y1);
    console_write('\x10');
    console_write(' ');
    console_write(title);
    console_write(' ');
    console_write('\x11');
  }
  if (frame > 0) {
    // Needs at least three columns and rows; for less, set_window refuses the rectangle and the
    // window stays the whole screen.
    set_window(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
  } else {
    set_window(x1, y1, x2, y2);
  }
}

void close_popup() {
  set_window(1, 1, platform::SCREEN_COLUMNS, platform::SCREEN_ROWS);
  if (!state.top) return;
  SavedScreen& saved = *state.top;
  // Comes before the other steps because set_text_mode resets colours and window and clears the
  // screen.
  if (saved.video_mode != video_mode) set_text_mode(saved.video_mode);
  // Bit 7 is passed along so that text_color sets blink again: 9Eh is rebuilt from colour 8Eh and
  // background 1.
  text_color((saved.attribute & 0x0F) | (saved.attribute & 0x80));
  text_background((saved.attribute & 0x70) / 16);
  std::memcpy(platform::video_memory, saved.image.data(),
              std::min<size_t>(saved.byte_count, platform::VIDEO_BYTES));
  // The saved corners are 0-based, hence the + 1. This also homes the cursor, so goto_xy must
  // follow.
  set_window(saved.window_min.column + 1, saved.window_min.row + 1, saved.window_max.column + 1,
             saved.window_max.row + 1);
  goto_xy(saved.cursor_column, saved.cursor_row);
  // previous is released before the old top is destroyed, so the older blocks survive; saved must
  // not be used after this.
  state.top = std::move(saved.previous);
  --state.depth;
}

int popup_depth() {
  return state.depth;
}

void out_of_memory_stop() {
  set_window(1, 1, platform::SCREEN_COLUMNS, platform::SCREEN_ROWS);
  text_background(0);
  text_color(7);
  goto_xy(1, platform::SCREEN_ROWS);
  clear_to_eol();
  // At 77 characters the message fits on row 25 without wrapping, so the screen does not scroll.
  // It is written without allocating memory, which may be exhausted here.
  console_write("Runtime error 203: out of memory for a pop-up window - terminating execution.");
  platform::end_program(EXIT_OUT_OF_MEMORY);
}

}  // namespace screen
