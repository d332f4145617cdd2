// The launcher's title screen: a double frame round the whole screen, the
// diamond figure built up cell by cell, the three title lines and the
// version, all in fixed colours (the launcher reads no settings).
//
// The diamond figure is 114 cells of CP437 04h forming a large triangle
// with its apex at (40, 3) and its base on row 18, open inside for the
// title lines:
//   row  3: 40            row 11: 32, 48
//   row  4: 39-41         row 12: none
//   row  5: 38-42         row 13: 30, 50
//   row  6: 37-43         row 14: 29-30, 50-51
//   row  7: 36-44         row 15: 28-30, 50-52
//   row  8: 35-45         row 16: 27-31, 49-53
//   row  9: 34-37, 43-46  row 17: 26-33, 47-54
//   row 10: 33-34, 46-47  row 18: 25-37, 43-55
// It is drawn by 115 writes in a fixed order that scatters them over the
// figure (one cell is written twice), each followed by a 15 ms pause, so
// the figure builds up over about 1.7 seconds; the apex comes last. A key
// typed meanwhile ends the pauses (the rest of the figure is drawn at once)
// and is dropped.
#pragma once

#include <array>
#include <cstdint>

namespace launcher {

struct ScreenCell {
  int16_t column;  // 1-80
  int16_t row;     // 1-25
};

constexpr int DIAMOND_WRITES = 115;
constexpr int DIAMOND_CELLS = 114;
constexpr uint8_t DIAMOND_CHAR = 0x04;
constexpr int DIAMOND_DELAY_MS = 15;

// The writes of the figure, in the order they are drawn.
extern const std::array<ScreenCell, DIAMOND_WRITES> diamond_figure;

// Fixed attributes of the launcher's write styles 0 and 2.
constexpr uint8_t LAUNCHER_NORMAL_ATTR = 0x07;     // light grey on black
constexpr uint8_t LAUNCHER_HIGHLIGHT_ATTR = 0x0E;  // yellow on black

// Sets the launcher's fixed styles (0 = 07h, 2 = 0Eh). Done by
// title_screen; the error screen relies on it too.
void use_launcher_styles();

// Draws the opening screen. Leaves the cursor hidden.
void title_screen();

// Writes "< Please Wait     >" on the bottom line with blinking dots in
// its blank part, over the frame's bottom edge.
void please_wait();

}  // namespace launcher
