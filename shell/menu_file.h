// The menu file CORDEXA.MNU and the menu tree read from it.
//
// The menus are not built into the screens: at every start the program
// writes them, with the user's two key captions, to CORDEXA.MNU in the
// current directory, reads the file back into the MenuTree once the main
// screen is drawn, and deletes the file at the end.
//
// The file is DOS text, CR LF line ends, 23 lines for the one menu the
// program writes. Reading, every line is cut to 255 characters and extended
// by 12 blanks; by its first character a line is
//   first line of the file   the menu's title (a comment)
//   '*'                      the end of the current menu; it stays pending
//                            and is the title of the next menu, if any
//   ' '                      an item of the current heading
//   anything else            a new heading
// A line read when the end of the file is reached ends the menu and is not
// used, so the last line counts only when it starts with an asterisk.
//
// Limits: MAX_COLUMNS headings per menu, MAX_ITEMS items per heading,
// MAX_MENUS menus. A file that breaks them (never one write_menu_file
// produces) loses what does not fit: headings beyond the eleventh with
// their items, items beyond the tenth, items before the first heading and
// menus beyond MAX_MENUS are skipped.
//
// Creating, writing, reading or deleting the file must succeed: a failure
// ends the program with the run-time I/O error report. The file is never
// written or read through a link: whatever stands under its name (a link,
// a FIFO) is replaced by the new file, and reading back takes only the
// regular file, at most as many bytes as were written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

constexpr std::string_view MENU_FILE_NAME = "CORDEXA.MNU";
constexpr int MAX_COLUMNS = 11;
constexpr int MAX_ITEMS = 10;
constexpr size_t MAX_MENUS = 10;
constexpr size_t MENU_TEXT_WIDTH = 12;

// One heading and its items.
struct MenuColumn {
  std::string heading;                       // at most 12, centered
  std::array<std::string, MAX_ITEMS> items;  // items 1..10 at [0..9], exactly 12 each
};

// One menu.
struct MenuBar {
  std::array<int16_t, MAX_COLUMNS> item_count{};  // items of columns 0..10
  std::array<MenuColumn, MAX_COLUMNS> columns;
  std::string title;         // at most 12
  int16_t last_column = -1;  // -1 when the menu has no heading
};

// The menus read from the file; menu n is menus[n - 1].
struct MenuTree {
  std::vector<MenuBar> menus;
  size_t menu_count() const { return menus.size(); }
};

extern MenuTree menu_tree;

// The 23 lines of the menu file (without line ends) for the two captions
// (key1_label / key2_label: right-justified to 9).
std::vector<std::string> menu_file_lines(std::string_view key1_label, std::string_view key2_label);

// Writes CORDEXA.MNU from the built-in texts and screen::key1_label /
// key2_label, replacing any existing file.
void write_menu_file();

// Reads CORDEXA.MNU into menu_tree.
void load_menu_tree();

// Parses the text of a menu file (what load_menu_tree reads).
MenuTree parse_menu_tree(std::string_view text);

// A heading as stored: cut to 12, blanks trimmed, centered by leading
// blanks ((12 - length) / 2 of them).
std::string center_heading(std::string_view line);

// Deletes CORDEXA.MNU (I/O error report on failure).
void delete_menu_file();
// Deletes it when it exists, ignoring failures (for the fatal endings).
void remove_menu_file_quietly();

}  // namespace shell
