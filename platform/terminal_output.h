// The terminal's side of the screen: what it shows (the shadow) and the
// bytes that bring it up to date with video memory.
//
// render_update is a pure function: it compares video memory with the
// shadow, appends the escape sequences for the runs of cells that changed
// (with only the attribute changes needed), the bells, and the cursor's
// position, visibility and shape, and records the result in the shadow. The
// terminal backend writes its output in one write(2); tests and the
// benchmark call it on their own buffers.
//
// Invariants:
// 1. After render_update, shadow.cells equals the cells it was given.
// 2. A field of the shadow that is unknown (-1, cells_known false) is sent
//    in full the next time, never assumed.
// 3. Output for a cell is always its CP437 glyph (UTF-8; without UTF-8 the
//    locale's own byte for it, line drawing or an ASCII stand-in), never the
//    raw byte.
// 4. Without UTF-8, the terminal's alternate character set is enabled
//    (terminfo enacs) before the first switch to it (smacs) after the
//    shadow was forgotten: screen and tmux draw "lqqk" otherwise.
// 5. On a terminal without colours (or with NO_COLOR set: the caps then
//    say none) a cell is shown in reverse video when its background is
//    lighter than its foreground (black on grey, the menus' selection bar),
//    plainly otherwise (white or yellow on blue), bright foregrounds bold:
//    highlights stay apart from their surroundings in every colour scheme.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/video.h"

namespace platform {

// What the terminal can do, from terminfo. The defaults are those of
// xterm-256color in a UTF-8 locale.
struct OutputCaps {
  int colors = 256;  // >= 16: bright foreground as SGR 90-97; 8: as bold; < 8: monochrome
  bool utf8 = true;
  // Without UTF-8: the byte of each CP437 code in the locale's set (0:
  // none; see single_byte_glyphs), tried before line drawing and stand-ins.
  std::array<char, 256> locale_glyphs{};
  std::string acs_chars;   // line-drawing letters the terminal has (without UTF-8)
  std::string enable_acs;  // enacs: "" when the terminal needs none
  std::string enter_acs = "\x1b(0";
  std::string exit_acs = "\x1b(B";
  std::string hide_cursor = "\x1b[?25l";
  std::string show_cursor = "\x1b[?25h";
  std::string bell = "\a";
  std::string clear_screen = "\x1b[H\x1b[2J";
  std::string autowrap_off = "\x1b[?7l";
  std::string autowrap_on = "\x1b[?7h";
  bool cursor_shapes = true;  // DECSCUSR
};

// What the terminal shows, as far as this program knows.
struct TerminalShadow {
  uint8_t cells[VIDEO_BYTES];
  bool cells_known = false;  // false: the next update clears and draws all
  int attr = -1;             // the terminal's current attribute (PC form)
  int column = -1;           // the terminal's cursor, 0-based
  int row = -1;
  int cursor_visible = -1;  // 0 hidden, 1 shown
  int cursor_style = -1;    // DECSCUSR value last sent
  bool acs_on = false;
  bool acs_enabled = false;  // enacs sent
};

// Marks everything unknown: the next update redraws the whole screen.
void forget_shadow(TerminalShadow& shadow);

// The cursor as the program set it.
struct CursorState {
  int column;  // 0-based
  int row;
  CursorShape shape;
};

// Appends to `out` what brings the terminal from `shadow` to `cells` and
// `cursor`, ringing the bell `bells` times, and updates `shadow`.
// REQUIRES: cells points to VIDEO_BYTES bytes in video memory's layout.
void render_update(TerminalShadow& shadow, const uint8_t* cells, const CursorState& cursor,
                   long bells, const OutputCaps& caps, std::string& out);

// The screen shown while the terminal is smaller than 80 x 25: cleared, a
// plain request to make it larger, how to go on (resize) and how to leave
// (Ctrl-C or Esc). Leaves the shadow unknown.
void render_size_notice(TerminalShadow& shadow, int columns, int rows, const OutputCaps& caps,
                        std::string& out);

// What gives the terminal back: attributes and character set reset, cursor
// shown with the terminal's own shape, autowrap on. The cursor stays.
std::string reset_sequence(const OutputCaps& caps);

// The SGR sequence that switches the terminal from attribute `from` (-1:
// unknown) to `to`; "" when nothing changes.
std::string attribute_change(int from, int to, const OutputCaps& caps);

// A cursor move to (column, row), 0-based.
std::string cursor_move(int column, int row);

}  // namespace platform
