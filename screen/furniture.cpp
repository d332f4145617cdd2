/*
 * Draws the fixed parts of the main screen at absolute positions, each row built by box_row or
 * written as a literal. Later writes lie over earlier ones, so within a function the empty box
 * comes first and its texts after it. In the same way main_frame redraws all of row 6 and must
 * come before a mode banner.
 */
#include "screen/furniture.h"

#include <string>

#include "screen/box_chars.h"
#include "screen/writer.h"

namespace screen {

namespace {

// With both borders a row is 26 columns wide, 55 to 80 for the title box; the main frame's 78 make
// the full 80.
constexpr int TITLE_INNER = 24;
constexpr int FRAME_INNER = 78;

std::string title_top() {
  return box_row(SINGLE_TOP_LEFT, SINGLE_HORIZONTAL, TITLE_INNER, SINGLE_TOP_RIGHT);
}
std::string title_blank() {
  return box_row(SINGLE_VERTICAL, ' ', TITLE_INNER, SINGLE_VERTICAL);
}
std::string title_bottom() {
  return box_row(SINGLE_BOTTOM_LEFT, SINGLE_HORIZONTAL, TITLE_INNER, SINGLE_BOTTOM_RIGHT);
}

std::string frame_side() {
  return box_row(DOUBLE_VERTICAL, ' ', FRAME_INNER, DOUBLE_VERTICAL);
}
std::string frame_bottom() {
  return box_row(DOUBLE_BOTTOM_LEFT, DOUBLE_HORIZONTAL, FRAME_INNER, DOUBLE_BOTTOM_RIGHT);
}

// The company name with the apostrophe after its first word.
void write_name(int column, int row) {
  write_at(column, row, STYLE_HIGHLIGHT, "Valdoran s Velmar");
  // The first word has 8 letters, so this fills the blank after it: column 67 for a name at 59.
  write_at(column + 8, row, STYLE_HIGHLIGHT, "'");
}

}  // namespace

void title_box() {
  write_at(55, 1, STYLE_NORMAL, title_top());
  write_at(55, 2, STYLE_NORMAL, title_blank());
  // Exactly 24 characters stand between the bars, which keeps the right border in line with the
  // other rows.
  write_at(55, 3, STYLE_NORMAL, "\xB3     Version  3.20      \xB3");
  write_at(55, 4, STYLE_NORMAL, title_blank());
  write_at(55, 5, STYLE_NORMAL, title_bottom());
  // Must follow the blank rows, which would erase it.
  write_name(59, 2);
  write_at(57, 4, STYLE_HIGHLIGHT, "Tessaly Data Services");
}

void exit_title_box() {
  write_at(1, 1, STYLE_NORMAL, title_top());
  write_at(1, 2, STYLE_NORMAL, title_blank());
  write_at(1, 3, STYLE_NORMAL, "\xB3 Version  3.20          \xB3");
  write_at(1, 4, STYLE_NORMAL, title_blank());
  write_at(1, 5, STYLE_NORMAL, title_blank());
  write_at(1, 6, STYLE_NORMAL, title_bottom());
  write_name(3, 2);
  write_at(3, 5, STYLE_HIGHLIGHT, "Tessaly Data Services");
}

void main_frame() {
  write_at(1, 6, STYLE_NORMAL,
           box_row(DOUBLE_TOP_LEFT, DOUBLE_HORIZONTAL, FRAME_INNER, DOUBLE_TOP_RIGHT));
  for (int row = 7; row <= 22; ++row) write_at(1, row, STYLE_NORMAL, frame_side());
  write_at(1, 23, STYLE_NORMAL, frame_bottom());
}

void mode_banner_input() {
  write_at(35, 6, STYLE_NORMAL, "< INPUT >");
}

void mode_banner_edit() {
  // Covers columns 36 to 43, the input banner 35 to 43. After that banner, erase_banner must run
  // first or its "<" stays in column 35.
  write_at(36, 6, STYLE_NORMAL, "< EDIT >");
}

void erase_banner() {
  // Columns 20 to 71, wide enough for longer banners too; the corners are not touched.
  write_at(20, 6, STYLE_NORMAL, std::string(52, '\xCD'));
}

std::string banner_caption(std::string_view key_label) {
  constexpr size_t CAPTION_MAX = 10;
  // The cut comes before the blanks are removed, so leading blanks count towards the 10.
  std::string caption(key_label.substr(0, CAPTION_MAX));
  // A label of one blank becomes empty, while one of several blanks keeps a single blank.
  if (!caption.empty() && caption[0] == ' ') caption.erase(0, 1);
  while (caption.size() > 1 && caption[0] == ' ') caption.erase(0, 1);
  for (char& c : caption) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return caption;
}

void clear_form_area() {
  const std::string blanks(FRAME_INNER, ' ');
  // These rows are blanked between the borders only; rows 11, 18, 21, 22 and 23 are rewritten from
  // edge to edge, borders included.
  for (int row : {8, 9, 10, 12, 13, 14, 15, 16, 17, 19, 20}) {
    write_at(2, row, STYLE_NORMAL, blanks);
  }
  for (int row : {11, 18, 21, 22}) write_at(1, row, STYLE_NORMAL, frame_side());
  write_at(1, 23, STYLE_NORMAL, frame_bottom());
}

}  // namespace screen
