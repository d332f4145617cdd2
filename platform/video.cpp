/*
 * Holds the screen image and, beside it, the cursor and bell count; the setters only record
 * values, which a reader must fetch to show them.
 */
#include "platform/video.h"

#include <cstring>

namespace platform {

uint8_t video_memory[VIDEO_BYTES];

namespace {

struct State {
  int column = 0;
  int row = 0;
  CursorShape shape = CursorShape::underline;
  long beeps = 0;
};
State state;

}  // namespace

void set_cursor_position(int column, int row) {
  state.column = column;
  state.row = row;
}
int cursor_column() {
  return state.column;
}
int cursor_row() {
  return state.row;
}
void set_cursor_shape(CursorShape shape) {
  state.shape = shape;
}
CursorShape cursor_shape() {
  return state.shape;
}

// The count only grows, so whoever rings the bells must remember how many have already sounded.
void beep() {
  ++state.beeps;
}
long beep_count() {
  return state.beeps;
}

void clear_video_memory() {
  for (int i = 0; i < VIDEO_BYTES; i += 2) {
    video_memory[i] = ' ';
    video_memory[i + 1] = 0x07;
  }
  state.column = 0;
  state.row = 0;
}

}  // namespace platform
