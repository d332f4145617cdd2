// A small program on the terminal backend, for the harness's own tests: it
// draws a screen of every colour and some CP437 glyphs into video memory,
// echoes each key it reads as its PC key code, and ends through the one
// exit path. Keys: q ends with a final screen (cursor on line 8), b rings
// the bell, h/u/t/i hide the cursor or make it underline/block/bar, n counts
// how often the console device opens, a aborts (a crash).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/exit.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/video.h"

namespace {

void put(int column, int row, const char* text, uint8_t attr) {
  for (; *text != '\0' && column < platform::SCREEN_COLUMNS; ++text, ++column) {
    platform::cell_char(column, row) = static_cast<uint8_t>(*text);
    platform::cell_attr(column, row) = attr;
  }
}

void fill_row(int row, uint8_t attr) {
  for (int column = 0; column < platform::SCREEN_COLUMNS; ++column) {
    platform::cell_char(column, row) = ' ';
    platform::cell_attr(column, row) = attr;
  }
}

void draw_main_screen() {
  platform::clear_video_memory();
  fill_row(0, 0x1F);  // the blue scheme: bright white on blue
  put(1, 0, "Demo", 0x1F);
  put(7, 0, "File", 0x4E);  // the highlight: yellow on red
  // Row 3: foregrounds 0-15 on black; row 4: backgrounds 0-7 under white.
  for (int colour = 0; colour < 16; ++colour) {
    platform::cell_char(colour, 2) = 'A' + colour;
    platform::cell_attr(colour, 2) = static_cast<uint8_t>(colour);
  }
  for (int colour = 0; colour < 8; ++colour) {
    platform::cell_char(colour, 3) = 'a' + colour;
    platform::cell_attr(colour, 3) = static_cast<uint8_t>(colour << 4 | 7);
  }
  // Row 5: CP437 glyphs from the control range and line drawing.
  const uint8_t glyphs[] = {0xC9, 0xCD, 0xBB, 0x01, 0x1B, 0x7F, 0x82, 0xDB, 0x00, 0xFF};
  for (size_t i = 0; i < sizeof glyphs; ++i) {
    platform::cell_char(static_cast<int>(i), 4) = glyphs[i];
    platform::cell_attr(static_cast<int>(i), 4) = 0x07;
  }
  put(0, 5, "BLINK", 0x8F);
  put(0, 9, "Key ----", 0x07);
  platform::set_cursor_position(8, 9);
  platform::set_cursor_shape(platform::CursorShape::underline);
}

std::vector<platform::BiosKey> history;

void show_key(platform::BiosKey key) {
  char text[16];
  std::snprintf(text, sizeof text, "Key %04X", key);
  put(0, 9, text, 0x07);
  history.push_back(key);
  if (history.size() > 8) history.erase(history.begin());
  fill_row(10, 0x07);
  for (size_t i = 0; i < history.size(); ++i) {
    std::snprintf(text, sizeof text, "%04X", history[i]);
    put(static_cast<int>(i) * 5, 10, text, 0x07);
  }
}

void count_consoles() {
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    int fd = platform::open_console_device();
    if (fd < 0) break;
    fds.push_back(fd);
  }
  for (int fd : fds) close(fd);
  char text[32];
  std::snprintf(text, sizeof text, "Consoles %zu", fds.size());
  put(0, 12, text, 0x07);
}

void on_termination() {
  // An ordered ending leaves its mark, as the real program closes its files.
  int fd = open("terminated.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  put(0, 13, "Terminated", 0x07);
  platform::set_cursor_position(0, 14);
}

void final_screen() {
  platform::clear_video_memory();
  put(2, 2, "Goodbye", 0x1F);
  platform::set_cursor_position(0, 7);  // line 8, for the shell to go on
  platform::set_cursor_shape(platform::CursorShape::underline);
}

}  // namespace

int main() {
  if (!platform::start_terminal()) {
    std::fprintf(stderr, "term_demo: no terminal\n");
    return 2;
  }
  platform::set_termination_handler(on_termination);
  draw_main_screen();
  for (;;) {
    platform::BiosKey key = platform::wait_key();
    show_key(key);
    switch (platform::key_char(key)) {
      case 'q':
        final_screen();
        platform::end_program(0);
      case 'b':
        platform::beep();
        break;
      case 'h':
        platform::set_cursor_shape(platform::CursorShape::hidden);
        break;
      case 'u':
        platform::set_cursor_shape(platform::CursorShape::underline);
        break;
      case 't':
        platform::set_cursor_shape(platform::CursorShape::block);
        break;
      case 'i':
        platform::set_cursor_shape(platform::CursorShape::bar);
        break;
      case 'n':
        count_consoles();
        break;
      case 'a':
        std::abort();
      default:
        break;
    }
  }
}
