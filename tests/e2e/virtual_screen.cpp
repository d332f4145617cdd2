/*
 * Runs a program's terminal output through libvterm and answers questions about the resulting
 * screen in PC terms: cells counted from 1, CP437 codes and colour attribute bytes. Bytes enter
 * through feed; libvterm updates its own cell grid and calls back into the VirtualScreen for
 * cursor properties, bells, resize requests and replies. The readers keep no copy of the cells but
 * ask libvterm each time, so they show the state after the latest feed or resize_screen.
 */
#include "tests/e2e/virtual_screen.h"

#include <vterm.h>

#include "platform/cp437.h"

namespace e2e {

namespace {

VirtualScreen& self(void* user) {
  return *static_cast<VirtualScreen*>(user);
}

int on_termprop(VTermProp prop, VTermValue* value, void* user) {
  VirtualScreen& vs = self(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      vs.cursor_visible = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORBLINK:
      vs.cursor_blink = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      vs.cursor_shape =
          value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? TerminalCursorShape::underline
          : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? TerminalCursorShape::bar
                                                             : TerminalCursorShape::block;
      break;
    default:
      break;
  }
  return 1;
}

int on_bell(void* user) {
  ++self(user).bells;
  return 1;
}

// Sequences libvterm leaves to us: the xterm window operations.
int on_unknown_csi(const char* leader, const long args[], int argcount, const char* intermed,
                   char command, void* user) {
  // A private leader or an intermediate byte makes it a different sequence, so 0 hands it back as
  // not handled.
  if (leader != nullptr && leader[0] != '\0') return 0;
  if (intermed != nullptr && intermed[0] != '\0') return 0;
  // ESC [ 8 ; 25 ; 80 t asks for 25 rows and 80 columns, rows first. The request is only recorded
  // here; the grid changes size when resize_screen is called.
  if (command == 't' && argcount >= 3 && CSI_ARG(args[0]) == 8) {
    VirtualScreen& vs = self(user);
    vs.resize_requested = true;
    vs.requested_rows = static_cast<int>(CSI_ARG(args[1]));
    vs.requested_columns = static_cast<int>(CSI_ARG(args[2]));
    ++vs.resize_requests;
    return 1;
  }
  return 0;
}

// Answers libvterm generates itself, such as cursor position reports, collect in replies in the
// order made.
void on_output(const char* bytes, size_t length, void* user) {
  self(user).replies.append(bytes, length);
}

// The entries are positional, and libvterm keeps the pointer to the table, so both tables must
// outlive every screen.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr, nullptr, nullptr, on_termprop, on_bell, nullptr, nullptr, nullptr,
};
const VTermParserCallbacks FALLBACKS = {
    nullptr, nullptr, nullptr, on_unknown_csi, nullptr, nullptr, nullptr,
};

// Columns and rows count from 1 here, from 0 in libvterm, which also takes the row first.
VTermScreenCell cell_at(const VirtualScreen& vs, int column, int row) {
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(vs.screen, pos, &cell);
  return cell;
}

// ANSI colour order to the PC's (the red and blue bits swap; it is its own
// inverse).
int swap_red_blue(int colour) {
  return (colour & 1) << 2 | (colour & 2) | (colour & 4) >> 2;
}

// The ANSI index 0-15 of a colour, matching RGB colours to the palette.
int ansi_index(const VirtualScreen& vs, VTermColor colour) {
  // Indexes from 16 up go through RGB like direct colours and end at the nearest of the first 16.
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return colour.indexed.idx;
  vterm_screen_convert_color_to_rgb(vs.screen, &colour);
  VTermState* state = vterm_obtain_state(vs.vt);
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    VTermColor p;
    vterm_state_get_palette_color(state, i, &p);
    vterm_state_convert_color_to_rgb(state, &p);
    long dr = long(p.rgb.red) - colour.rgb.red;
    long dg = long(p.rgb.green) - colour.rgb.green;
    long db = long(p.rgb.blue) - colour.rgb.blue;
    long distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index when two palette entries are equally near.
    if (best_distance < 0 || distance < best_distance) best = i, best_distance = distance;
  }
  return best;
}

void colours(const VirtualScreen& vs, int column, int row, int* fg, int* bg) {
  VTermScreenCell cell = cell_at(vs, column, row);
  int f = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7 : ansi_index(vs, cell.fg);
  int b = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : ansi_index(vs, cell.bg);
  // Bit 3 is brightness and stays put. ANSI yellow, 3, becomes 6, and bold makes it 14.
  f = swap_red_blue(f & 7) | (f & 8);
  b = swap_red_blue(b & 7);
  if (cell.attrs.bold) f |= 8;
  // Only the three colour bits trade places; brightness stays with the foreground. Default colours
  // reversed, 7 on 0, give 0 on 7, attribute 0x70.
  if (cell.attrs.reverse) {
    int t = f & 7;
    f = (f & 8) | b;
    b = t;
  }
  *fg = f;
  *bg = b;
}

}  // namespace

// The callbacks hold this pointer, so the object must stay at its address while vt lives. They are
// set before the reset so that the cursor properties it announces reach on_termprop.
VirtualScreen::VirtualScreen(int columns_, int rows_) : columns(columns_), rows(rows_) {
  vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  screen = vterm_obtain_screen(vt);
  vterm_screen_set_callbacks(screen, &SCREEN_CALLBACKS, this);
  vterm_screen_set_unrecognised_fallbacks(screen, &FALLBACKS, this);
  vterm_output_set_callback(vt, on_output, this);
  vterm_screen_reset(screen, 1);
}

VirtualScreen::~VirtualScreen() {
  // This frees the screen too, as it belongs to vt.
  vterm_free(vt);
}

// A sequence or UTF-8 character may be split between calls; libvterm keeps the unfinished part.
void feed(VirtualScreen& vs, std::string_view bytes) {
  vterm_input_write(vs.vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(vs.screen);
}

void resize_screen(VirtualScreen& vs, int columns, int rows) {
  vs.columns = columns;
  vs.rows = rows;
  vterm_set_size(vs.vt, rows, columns);
  vterm_screen_flush_damage(vs.screen);
}

// The text is UTF-8, so byte offsets match columns only while the row is ASCII. A row outside the
// screen gives an empty string.
std::string row_text(const VirtualScreen& vs, int row) {
  std::string text;
  if (row < 1 || row > vs.rows) return text;
  for (int column = 1; column <= vs.columns; ++column) {
    char32_t c = cell_unicode(vs, column, row);
    platform::append_utf8(text, c);
  }
  return text;
}

std::string screen_text(const VirtualScreen& vs) {
  std::string text;
  for (int row = 1; row <= vs.rows; ++row) {
    if (row > 1) text += '\n';
    text += row_text(vs, row);
  }
  return text;
}

// Rows are searched singly, so text that wraps onto the next row is not found.
bool screen_contains(const VirtualScreen& vs, std::string_view text) {
  for (int row = 1; row <= vs.rows; ++row) {
    if (row_text(vs, row).find(text) != std::string::npos) return true;
  }
  return false;
}

char32_t cell_unicode(const VirtualScreen& vs, int column, int row) {
  VTermScreenCell cell = cell_at(vs, column, row);
  // A cell never written holds 0 and reads as a space, so an empty row still has its full width.
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

// Gives -1 when the character has no CP437 code.
int cell_cp437(const VirtualScreen& vs, int column, int row) {
  uint8_t code;
  if (!platform::unicode_to_cp437(cell_unicode(vs, column, row), &code)) return -1;
  return code;
}

int cell_foreground(const VirtualScreen& vs, int column, int row) {
  int fg, bg;
  colours(vs, column, row, &fg, &bg);
  return fg;
}

int cell_background(const VirtualScreen& vs, int column, int row) {
  int fg, bg;
  colours(vs, column, row, &fg, &bg);
  return bg;
}

bool cell_blink(const VirtualScreen& vs, int column, int row) {
  return cell_at(vs, column, row).attrs.blink != 0;
}

bool cell_reverse(const VirtualScreen& vs, int column, int row) {
  return cell_at(vs, column, row).attrs.reverse != 0;
}

bool cell_bold(const VirtualScreen& vs, int column, int row) {
  return cell_at(vs, column, row).attrs.bold != 0;
}

uint8_t cell_attribute(const VirtualScreen& vs, int column, int row) {
  int fg, bg;
  colours(vs, column, row, &fg, &bg);
  // Blue background 1 with bright white 15 gives 0x1F. The background never exceeds 7, which
  // leaves bit 7 free for blink.
  return static_cast<uint8_t>(fg | bg << 4 | (cell_blink(vs, column, row) ? 0x80 : 0));
}

CursorPosition cursor_position(const VirtualScreen& vs) {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vs.vt), &pos);
  return {pos.col + 1, pos.row + 1};
}

}  // namespace e2e
