/*
 * Compares video memory with the shadow and appends to a string the bytes that bring the terminal
 * level with it. render_update walks the cells row by row, reaches each changed one by a jump or
 * by rewriting a short unchanged gap, and hands it to write_cell, which sends attribute and glyph
 * and records both. The cursor is placed last because drawing moves it. Nothing is sent from here:
 * the shadow is true only if the caller writes the whole string, in order.
 */
#include "platform/terminal_output.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace platform {

namespace {

constexpr int CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
// The most cells of unchanged screen written through instead of jumping.
constexpr int MAX_BRIDGE = 6;

// PC colour order (1 blue, 4 red) to ANSI order (1 red, 4 blue).
int ansi_colour(int pc) {
  // Bits 0 and 2 trade places and green stays: PC 6 (red and green) gives 2 | 1 = 3, ANSI yellow.
  return (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2;
}

// How light each PC colour looks (the usual luma of the VGA palette).
constexpr uint8_t LIGHTNESS[16] = {0,  19,  100, 119, 51,  70,  101, 170,
                                   85, 114, 185, 204, 135, 154, 236, 255};

// Without colours: reverse video where the background is the lighter.
bool monochrome_reverse(int attr) {
  // The background is cut to three bits so that blink is not read as brightness. 70h compares 170
  // with 0 and is reversed; 1Fh compares 19 with 255 and is not.
  return LIGHTNESS[attr >> 4 & 7] > LIGHTNESS[attr & 0x0F];
}

void add_param(std::string& params, int value) {
  if (!params.empty()) params += ';';
  params += std::to_string(value);
}

// The SGR parameters that show `attr` without colours.
std::string monochrome_form(int attr) {
  // The leading 0 clears whatever was set, so the result does not depend on the previous
  // attribute. F0h, blinking black on grey, gives "0;7;5".
  std::string params = "0";
  if (attr & 0x08) add_param(params, 1);
  if (monochrome_reverse(attr)) add_param(params, 7);
  if (attr & 0x80) add_param(params, 5);
  return params;
}

// DECSCUSR values: blinking block 1, blinking underline 3, blinking bar 5.
int cursor_style(CursorShape shape) {
  switch (shape) {
    case CursorShape::block:
      return 1;
    case CursorShape::bar:
      return 5;
    // Underline lands here; hidden does not, as place_cursor returns before asking for a style.
    default:
      return 3;
  }
}

// Picks the shorter of an absolute and a relative move; the relative one needs the same row and a
// known column. From column 10 to 13 in row 4, "\x1b[3C" takes 4 bytes against 7 for "\x1b[5;14H".
std::string relative_move(const TerminalShadow& shadow, int column, int row) {
  std::string best = cursor_move(column, row);
  if (shadow.row != row || shadow.column < 0) return best;
  std::string rel;
  if (column == 0) {
    rel = "\r";
  } else if (column > shadow.column) {
    int n = column - shadow.column;
    rel = n == 1 ? "\x1b[C" : "\x1b[" + std::to_string(n) + "C";
  } else {
    int n = shadow.column - column;
    rel = n == 1 ? "\x1b[D" : "\x1b[" + std::to_string(n) + "D";
  }
  return rel.size() < best.size() ? rel : best;
}

// The bytes of cell `code`'s glyph, switching the line-drawing set as needed.
void append_glyph(TerminalShadow& shadow, uint8_t code, const OutputCaps& caps, std::string& out) {
  if (caps.utf8) {
    append_utf8(out, cp437_to_unicode(code));
    return;
  }
  char own = caps.locale_glyphs[code];
  // Printable ASCII is never sent as line drawing, even when the locale table has no byte for it.
  char acs = own != 0 || (code >= 0x20 && code < 0x7F) ? 0 : cp437_acs_char(code);
  if (acs != 0 && caps.acs_chars.find(acs) != std::string::npos) {
    if (!shadow.acs_enabled) out += caps.enable_acs;
    shadow.acs_enabled = true;
    if (!shadow.acs_on) out += caps.enter_acs;
    shadow.acs_on = true;
    out += acs;
    return;
  }
  // The line-drawing set must be left before an ordinary byte, or a letter such as q would show as
  // a line.
  if (shadow.acs_on) out += caps.exit_acs;
  shadow.acs_on = false;
  out += own != 0 ? own : cp437_ascii_stand_in(code);
}

// Length of the glyph in UTF-8. The characters of CP437 all lie below U+10000, so three bytes is
// the most.
size_t glyph_length(uint8_t code) {
  char32_t u = cp437_to_unicode(code);
  return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

// True when writing the unchanged cells [from, to) of `row` costs no more
// than `jump` bytes and needs no attribute or character set change.
bool bridge_cheaper(const TerminalShadow& shadow, const uint8_t* cells, int row, int from, int to,
                    size_t jump, const OutputCaps& caps) {
  if (to - from > MAX_BRIDGE) return false;
  size_t bytes = 0;
  for (int c = from; c < to; ++c) {
    int i = (row * SCREEN_COLUMNS + c) * 2;
    // Rewriting is right only in the attribute already set; an unknown attribute (-1) matches no
    // cell, so it forces a jump.
    if (cells[i + 1] != shadow.attr) return false;
    // Without UTF-8 only printable ASCII is sure to take one byte and no change of set.
    if (!caps.utf8 && (cells[i] < 0x20 || cells[i] >= 0x7F || shadow.acs_on)) return false;
    bytes += caps.utf8 ? glyph_length(cells[i]) : 1;
  }
  // A gap of 4 ASCII cells costs 4 bytes, the same as "\x1b[4C", and is written through; a gap of
  // 5 is jumped.
  return bytes <= jump;
}

void write_cell(TerminalShadow& shadow, const uint8_t* cells, int index, const OutputCaps& caps,
                std::string& out) {
  uint8_t code = cells[index * 2];
  uint8_t attr = cells[index * 2 + 1];
  // The attribute goes first because the terminal paints a glyph with the attribute in force when
  // it arrives.
  out += attribute_change(shadow.attr, attr, caps);
  shadow.attr = attr;
  append_glyph(shadow, code, caps, out);
  shadow.cells[index * 2] = code;
  shadow.cells[index * 2 + 1] = attr;
  // Past the last column terminals differ (pending wrap): take it as unknown.
  shadow.column = shadow.column + 1 >= SCREEN_COLUMNS ? -1 : shadow.column + 1;
}

void place_cursor(TerminalShadow& shadow, const CursorState& cursor, const OutputCaps& caps,
                  std::string& out) {
  // A hidden cursor is not moved. The shadow keeps the place where drawing left it, so the next
  // visible update still works out the right move.
  if (cursor.shape == CursorShape::hidden) {
    if (shadow.cursor_visible != 0) out += caps.hide_cursor;
    shadow.cursor_visible = 0;
    return;
  }
  // Positions off the screen are pulled to the nearest edge: column 85 becomes 79.
  int column = cursor.column < 0                 ? 0
               : cursor.column >= SCREEN_COLUMNS ? SCREEN_COLUMNS - 1
                                                 : cursor.column;
  int row = cursor.row < 0 ? 0 : cursor.row >= SCREEN_ROWS ? SCREEN_ROWS - 1 : cursor.row;
  if (shadow.column != column || shadow.row != row) out += relative_move(shadow, column, row);
  shadow.column = column;
  shadow.row = row;
  if (shadow.cursor_visible != 1) {
    out += caps.show_cursor;
    shadow.cursor_visible = 1;
    shadow.cursor_style = -1;  // showing may reset the shape on some terminals
  }
  int style = cursor_style(cursor.shape);
  if (caps.cursor_shapes && shadow.cursor_style != style) {
    out += "\x1b[" + std::to_string(style) + " q";
  }
  shadow.cursor_style = style;
}

// Clears the terminal to its own default colours and forgets its cells.
void clear_terminal(TerminalShadow& shadow, const OutputCaps& caps, std::string& out) {
  // Attributes are reset before the clear because many terminals erase with the current background
  // colour.
  out += "\x1b[0m";
  if (!caps.utf8) out += caps.exit_acs;
  out += caps.clear_screen;
  // Unknown rather than 07h: the terminal's default colours need not be grey on black, so the
  // first cell must send its colours in full.
  shadow.attr = -1;
  shadow.acs_on = false;
  // Relies on clear_screen also homing the cursor.
  shadow.column = 0;
  shadow.row = 0;
}

}  // namespace

// acs_on is left alone here; with cells_known false the next render_update goes through
// clear_terminal, which leaves the set and resets the flag.
void forget_shadow(TerminalShadow& shadow) {
  shadow.cells_known = false;
  shadow.attr = -1;
  shadow.column = -1;
  shadow.row = -1;
  shadow.cursor_visible = -1;
  shadow.cursor_style = -1;
  shadow.acs_enabled = false;  // another program may have changed the sets
}

// The terminal counts from 1 and takes a missing column as 1, so column 0 of row 4 is just
// "\x1b[5H".
std::string cursor_move(int column, int row) {
  char buffer[32];  // room for two full int values
  if (column == 0) {
    std::snprintf(buffer, sizeof buffer, "\x1b[%dH", row + 1);
  } else {
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + 1, column + 1);
  }
  return buffer;
}

// Sends only the parts that differ. From 1Fh to 17h this gives "\x1b[37m" with 16 or more colours,
// but "\x1b[22m" with 8, where brightness is bold. From unknown to 1Eh with 16 or more it gives
// "\x1b[0;93;44m".
std::string attribute_change(int from, int to, const OutputCaps& caps) {
  if (from == to) return "";
  if (caps.colors < 8) {
    // Monochrome: every change is sent whole, as a VT100 knows no SGR 22
    // or 27; attributes that look alike need none.
    std::string form = monochrome_form(to);
    if (from >= 0 && monochrome_form(from) == form) return "";
    return "\x1b[" + form + "m";
  }
  bool full = from < 0;
  int old_attr = full ? 0 : from;
  std::string params;
  if (full) params = "0";
  auto changed = [&](int mask) { return full || ((old_attr ^ to) & mask) != 0; };
  bool bright_colours = caps.colors >= 16;
  // After the leading 0 of a full change bold is already off, so 22 is needed only when coming
  // from a known attribute; blink and 25 below work the same way.
  if (!bright_colours && changed(0x08) && (to & 0x08 || !full)) {
    add_param(params, to & 0x08 ? 1 : 22);
  }
  // With bright colours the intensity bit chooses between the 30s and the 90s, so a change in it
  // alone must resend the foreground.
  if (changed(bright_colours ? 0x0F : 0x07)) {
    add_param(params, (bright_colours && to & 0x08 ? 90 : 30) + ansi_colour(to & 7));
  }
  if (changed(0x70)) add_param(params, 40 + ansi_colour(to >> 4 & 7));
  if (changed(0x80) && (to & 0x80 || !full)) add_param(params, to & 0x80 ? 5 : 25);
  if (params.empty()) return "";
  return "\x1b[" + params + "m";
}

void render_update(TerminalShadow& shadow, const uint8_t* cells, const CursorState& cursor,
                   long bells, const OutputCaps& caps, std::string& out) {
  bool everything = !shadow.cells_known;
  if (everything) clear_terminal(shadow, caps, out);
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      int index = row * SCREEN_COLUMNS + column;
      // On a full redraw the old shadow cells mean nothing, so blanks are written too; this also
      // gives them their own background instead of the terminal's default.
      if (!everything && std::memcmp(&shadow.cells[index * 2], &cells[index * 2], 2) == 0) {
        continue;
      }
      // Within a run of changed cells the terminal's cursor already stands at the next one, so no
      // move is sent.
      if (shadow.row != row || shadow.column != column) {
        std::string jump = relative_move(shadow, column, row);
        if (shadow.row == row && shadow.column >= 0 && shadow.column < column &&
            bridge_cheaper(shadow, cells, row, shadow.column, column, jump.size(), caps)) {
          for (int c = shadow.column; c < column; ++c) {
            write_cell(shadow, cells, row * SCREEN_COLUMNS + c, caps, out);
          }
        } else {
          out += jump;
          // Must be recorded before write_cell, which advances the column from this value.
          shadow.column = column;
          shadow.row = row;
        }
      }
      write_cell(shadow, cells, index, caps, out);
    }
  }
  shadow.cells_known = true;
  for (long i = 0; i < bells; ++i) out += caps.bell;
  place_cursor(shadow, cursor, caps, out);
}

void render_size_notice(TerminalShadow& shadow, int columns, int rows, const OutputCaps& caps,
                        std::string& out) {
  forget_shadow(shadow);
  clear_terminal(shadow, caps, out);
  out += "Please make this terminal at least 80 x 25 characters.\r\n";
  out += "It is " + std::to_string(columns) + " x " + std::to_string(rows) + " now.\r\n";
  out += "Resize it to 80 x 25 to go on;\r\n";
  out += "Ctrl-C or Esc ends the program.";
  // The notice is not recorded in shadow.cells; without this a later update would compare with
  // cells that are no longer shown and leave notice text standing.
  forget_shadow(shadow);
}

// Depends on the capabilities alone, not on the shadow, so it can be built ahead and sent whatever
// state the terminal is in.
std::string reset_sequence(const OutputCaps& caps) {
  std::string out = "\x1b[0m";
  if (!caps.utf8) out += caps.exit_acs;
  out += caps.show_cursor;
  if (caps.cursor_shapes) out += "\x1b[0 q";
  out += caps.autowrap_on;
  return out;
}

}  // namespace platform
