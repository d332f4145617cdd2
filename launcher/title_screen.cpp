/*
 * Paints the launcher's opening picture in layers, each later one relying on the ones before. The
 * styles are set first, then the screen is cleared, the frame fills it, the diamonds appear one by
 * one inside it, and the texts come last. Two ways of writing are mixed: the frame and the wait
 * notice name a style with each write, while diamonds and texts go to the cursor in whatever text
 * colour was set last.
 */
#include "launcher/title_screen.h"

#include <string>

#include "screen/console.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace launcher {

// Scattered over the whole figure; (32, 11) is written twice.
const std::array<ScreenCell, DIAMOND_WRITES> diamond_figure = {{
    {43, 18}, {46, 10}, {39, 8},  {43, 6},  {36, 18}, {36, 8},  {42, 5},  {26, 18}, {37, 9},
    {35, 18}, {29, 14}, {37, 7},  {35, 8},  {50, 17}, {29, 17}, {54, 17}, {30, 17}, {38, 5},
    {51, 14}, {35, 9},  {50, 18}, {30, 13}, {27, 17}, {25, 18}, {36, 7},  {50, 14}, {41, 6},
    {47, 10}, {50, 15}, {41, 5},  {46, 9},  {44, 7},  {43, 7},  {49, 18}, {41, 7},  {52, 17},
    {34, 9},  {53, 17}, {32, 18}, {40, 7},  {27, 18}, {40, 5},  {29, 15}, {39, 7},  {44, 8},
    {39, 4},  {51, 18}, {51, 17}, {42, 6},  {30, 15}, {39, 6},  {29, 18}, {52, 16}, {41, 4},
    {31, 17}, {28, 18}, {40, 6},  {32, 11}, {31, 16}, {42, 7},  {27, 16}, {34, 18}, {28, 17},
    {31, 18}, {48, 17}, {37, 18}, {53, 18}, {51, 16}, {33, 18}, {54, 18}, {37, 8},  {45, 8},
    {52, 18}, {28, 16}, {47, 18}, {26, 17}, {43, 8},  {45, 18}, {37, 6},  {50, 16}, {36, 9},
    {45, 9},  {34, 10}, {41, 8},  {44, 9},  {33, 17}, {33, 10}, {28, 15}, {29, 16}, {30, 16},
    {38, 7},  {30, 18}, {53, 16}, {40, 8},  {46, 18}, {47, 17}, {42, 8},  {38, 6},  {44, 18},
    {38, 8},  {49, 17}, {51, 15}, {52, 15}, {43, 9},  {32, 17}, {50, 13}, {39, 5},  {49, 16},
    {48, 18}, {48, 11}, {32, 11}, {30, 14}, {55, 18}, {40, 4},  {40, 3},
}};

namespace {

constexpr uint8_t YELLOW = 14;
constexpr uint8_t WHITE = 15;
constexpr uint8_t LIGHT_GREY = 7;
constexpr uint8_t BLACK = 0;

// One row of the screen frame: a left edge, 78 fillers and a right edge.
std::string frame_row(char left, char fill, char right) {
  // Starts with 80 fillers and overwrites both ends, so the row is exactly as wide as the screen.
  std::string row(80, fill);
  row.front() = left;
  row.back() = right;
  return row;
}

void draw_frame() {
  screen::write_at(1, 1, screen::STYLE_NORMAL, frame_row('\xC9', '\xCD', '\xBB'));
  const std::string side = frame_row('\xBA', ' ', '\xBA');
  // The side rows carry 78 blanks, so they wipe the inside: drawn after the diamonds, they would
  // erase them.
  for (int row = 2; row <= 24; ++row) screen::write_at(1, row, screen::STYLE_NORMAL, side);
  screen::write_at(1, 25, screen::STYLE_NORMAL, frame_row('\xC8', '\xCD', '\xBC'));
}

// A key ends the build-up at once: the rest of the figure is drawn without
// pauses, and the key is dropped, so that it does not act in the main
// program.
void draw_diamonds() {
  const std::string diamond(1, static_cast<char>(DIAMOND_CHAR));
  bool key_typed = false;
  for (const ScreenCell& cell : diamond_figure) {
    screen::goto_xy(cell.column, cell.row);
    screen::console_write(diamond);
    // Once a key is seen, neither the pause nor the poll runs again. The poll follows the pause,
    // so a key takes effect after at most 15 ms.
    if (!key_typed) {
      screen::delay_ms(DIAMOND_DELAY_MS);
      key_typed = screen::key_pressed();
    }
  }
  if (key_typed) screen::flush_keyboard();
}

void write_text(int column, int row, std::string_view text) {
  screen::goto_xy(column, row);
  screen::console_write(text);
}

}  // namespace

void use_launcher_styles() {
  screen::normal_attr = LAUNCHER_NORMAL_ATTR;
  screen::highlight_attr = LAUNCHER_HIGHLIGHT_ATTR;
}

void title_screen() {
  screen::detect_video();
  use_launcher_styles();
  screen::hide_cursor();

  screen::text_color(YELLOW);
  screen::text_background(BLACK);
  screen::set_window(1, 1, 80, 25);
  screen::clear_window();

  draw_frame();
  // Sets no colour itself: the figure takes the yellow chosen above.
  draw_diamonds();

  screen::text_color(WHITE);
  // Columns centre the words in the figure's opening: THE covers 39-41, VALDORAN'S 36-45.
  write_text(39, 12, "THE");
  write_text(36, 13, "VALDORAN'S");
  write_text(38, 14, "VELMAR");
  screen::text_color(LIGHT_GREY);
  write_text(34, 20, "Version  3.20");
}

void please_wait() {
  screen::write_at(31, 25, screen::STYLE_HIGHLIGHT, "< Please Wait     >");
  // The five blanks stand in columns 44-48, so the dots at 45-47 leave one free on each side.
  screen::write_at(45, 25, screen::STYLE_BLINK_YELLOW, "...");
}

}  // namespace launcher
