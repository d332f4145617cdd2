// A terminal emulator in memory (libvterm) that end-to-end tests read the
// program's screen from: the text and the CP437 code of every cell, its
// colours in PC terms, the cursor, and the requests the program sent to the
// terminal (bells, the xterm resize request).
//
// Rows and columns are 1-based, as on the program's own screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace e2e {

// vterm cursor shapes as the harness reports them.
enum class TerminalCursorShape { block, underline, bar };

// RAII holder of one libvterm instance; neither copied nor moved (libvterm
// keeps its address for the callbacks).
struct VirtualScreen {
  VirtualScreen(int columns, int rows);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int columns;
  int rows;
  bool cursor_visible = true;
  bool cursor_blink = true;
  TerminalCursorShape cursor_shape = TerminalCursorShape::block;
  long bells = 0;
  // xterm window operation 8 ("\e[8;rows;cols t") not yet answered.
  bool resize_requested = false;
  int requested_columns = 0;
  int requested_rows = 0;
  long resize_requests = 0;
  std::string replies;  // what the terminal answers (device reports), for the program
};

// Interprets output of the program.
void feed(VirtualScreen& vs, std::string_view bytes);
void resize_screen(VirtualScreen& vs, int columns, int rows);

// The text of `row` as UTF-8, the full width (blank cells as spaces).
std::string row_text(const VirtualScreen& vs, int row);
// The whole screen, rows joined by '\n'.
std::string screen_text(const VirtualScreen& vs);
// True when `text` (UTF-8) appears on some row.
bool screen_contains(const VirtualScreen& vs, std::string_view text);

char32_t cell_unicode(const VirtualScreen& vs, int column, int row);
// The CP437 code of the cell's character; -1 when it has none.
int cell_cp437(const VirtualScreen& vs, int column, int row);
// Colours in the PC's order: foreground 0-15 (bold on a colour 0-7 counts as
// bright), background 0-7 (bright backgrounds fold to 0-7). The terminal's
// default colours count as 7 on 0.
int cell_foreground(const VirtualScreen& vs, int column, int row);
int cell_background(const VirtualScreen& vs, int column, int row);
bool cell_blink(const VirtualScreen& vs, int column, int row);
// The cell's own rendition, as a terminal without colours shows it.
bool cell_reverse(const VirtualScreen& vs, int column, int row);
bool cell_bold(const VirtualScreen& vs, int column, int row);
// The cell as a PC attribute byte: foreground | background << 4 | blink << 7.
uint8_t cell_attribute(const VirtualScreen& vs, int column, int row);

struct CursorPosition {
  int column;
  int row;
};
CursorPosition cursor_position(const VirtualScreen& vs);

}  // namespace e2e
