/*
 * Draws each key legend as a list of text pieces at fixed columns of row 25. A bar function first
 * calls start_bar, directly or through a helper, which wipes the row so that nothing of a longer
 * bar remains, and then adds its own pieces. Columns are written out rather than computed, so a
 * longer label means moving every piece after it by hand. No record is kept of which bar is
 * showing.
 */
#include "screen/key_bars.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "screen/writer.h"

namespace screen {

namespace {

// One piece of a bar: a key name (style 1) or its meaning (style 0).
struct Piece {
  // 1-based screen column of the first character.
  int column;
  bool key;
  // Does not own its text; the pieces are drawn before the call that lists them ends, and the
  // texts are literals.
  std::string_view text;
};

// CP437 glyph codes from the control range: 1Bh is meant here as the left arrow, not as the Esc
// character.
constexpr std::string_view LEFT_ARROW = "\x1B";
constexpr std::string_view RIGHT_ARROW = "\x1A";
constexpr std::string_view UP_ARROW = "\x18";
constexpr std::string_view DOWN_ARROW = "\x19";
// Three cells wide, so the meaning after it starts three columns on, as in 26 and 29.
constexpr std::string_view ENTER_SYMBOL = "\x11\xC4\xD9";

void write_pieces(std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    write_at(piece.column, 25, piece.key ? STYLE_BAR : STYLE_NORMAL, piece.text);
  }
}

// Every bar opens with F1 for help.
void start_bar() {
  // Must come first. The gaps between pieces are never written, so they show whatever this leaves.
  clear_key_bar();
  write_pieces({{1, true, "F1"}, {3, false, "-Help"}});
}

// The menu bar's legend; the list's differs only in its two arrows.
void draw_menu_like_bar(std::string_view first_arrow, std::string_view second_arrow) {
  start_bar();
  write_pieces({{11, true, first_arrow},
                {12, false, "-"},
                {13, true, second_arrow},
                {14, false, "-Move Bar"},
                {26, true, ENTER_SYMBOL},
                {29, false, "-select"},
                {39, true, "ESC"},
                {42, false, "-Exit"}});
}

// The four arrows from column 11 and what they do from column 18.
void start_four_arrow_bar(std::string_view meaning) {
  start_bar();
  write_pieces({{11, true, LEFT_ARROW},
                {12, false, "-"},
                {13, true, RIGHT_ARROW},
                {14, false, "-"},
                {15, true, UP_ARROW},
                {16, false, "-"},
                {17, true, DOWN_ARROW},
                {18, false, meaning}});
}

}  // namespace

void clear_key_bar() {
  write_at(1, 25, STYLE_NORMAL, std::string(80, ' '));
}

void key_bar_menu() {
  draw_menu_like_bar(LEFT_ARROW, RIGHT_ARROW);
}

void key_bar_list() {
  draw_menu_like_bar(UP_ARROW, DOWN_ARROW);
}

void key_bar_pulldown() {
  start_four_arrow_bar("-Move Bar");
  write_pieces(
      {{30, true, ENTER_SYMBOL}, {33, false, "-select"}, {43, true, "ESC"}, {46, false, "-Exit"}});
}

void key_bar_entry() {
  start_four_arrow_bar("-Move Cursor");
  // A meaning starts right behind its key: F10 takes three columns, 32 to 34, so "-Save" begins at
  // 35. In the edit bar F7 takes only two, and its meaning begins at 34.
  write_pieces({{32, true, "F10"}, {35, false, "-Save"}, {42, true, "ESC"}, {45, false, "-Exit"}});
}

void key_bar_edit() {
  start_four_arrow_bar("-Move Cursor");
  write_pieces({{32, true, "F7"},
                {34, false, "-Delete"},
                {43, true, "F10"},
                {46, false, "-Save"},
                {53, true, "ESC"},
                {56, false, "-Exit"}});
}

void key_bar_browse() {
  start_bar();
  // The last key name is 10 characters long, columns 42 to 51, which puts its meaning at 52.
  write_pieces({{10, true, "F3"},
                {12, false, "-Edit"},
                {19, true, "F5"},
                {21, false, "-Previous"},
                {32, true, "F6"},
                {34, false, "-Next"},
                {42, true, "ESC or F10"},
                {52, false, "-Exit"}});
}

void key_bar_report() {
  start_bar();
  // The widest bar: its last piece ends in column 67, leaving 13 columns for additions.
  write_pieces({{10, true, "F2"},
                {12, false, "-Print"},
                {20, true, "F7"},
                {22, false, "-Format"},
                {31, true, "F8"},
                {33, false, "-Output to"},
                {44, true, "F9"},
                {46, false, "-Clear"},
                {53, true, "F10 or ESC"},
                {63, false, "-Exit"}});
}

}  // namespace screen
