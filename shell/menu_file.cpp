#include "shell/menu_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "program/endings.h"
#include "screen/scheme.h"

namespace shell {

MenuTree menu_tree;

namespace {

constexpr size_t MAX_LINE = 255;
// What write_menu_file wrote: reading back never takes more. Before any
// write (a file left by hand), a bound far above any menu file.
constexpr size_t MAX_MENU_FILE = 64 * 1024;
size_t written_size = 0;
const std::string TWELVE_BLANKS(MENU_TEXT_WIDTH, ' ');

std::string menu_path() {
  return platform::resolve_file_name(MENU_FILE_NAME);
}

// A caption as the menu shows it: leading blanks gone (one character is
// kept), then blanks up to 9. A line end or end-of-file mark inside a
// caption would break the menu file's lines, so such bytes become blanks.
std::string menu_caption(std::string_view label) {
  std::string caption(label);
  while (caption.size() > 1 && caption.front() == ' ') caption.erase(0, 1);
  if (caption.size() < 9) caption.append(9 - caption.size(), ' ');
  for (char& c : caption) {
    if (c == '\r' || c == '\n' || c == '\x1A') c = ' ';
  }
  return caption;
}

// Reads DOS text line by line: a line ends at CR, LF or CR LF; Ctrl-Z or
// the end of the data ends the file.
struct TextReader {
  std::string_view text;
  size_t pos = 0;

  bool at_end() const { return pos >= text.size() || text[pos] == '\x1A'; }

  std::string read_line() {
    size_t start = pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n' && text[pos] != '\x1A') {
      ++pos;
    }
    std::string line(text.substr(start, std::min(pos - start, MAX_LINE)));
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return line;
  }
};

// Parses one menu into `bar`; `pending` is its title on entry and the line
// that ended it on return.
void parse_menu(TextReader& reader, std::string& pending, MenuBar& bar) {
  bar.title = pending.substr(0, MENU_TEXT_WIDTH);
  int column = -1;
  int count = 0;
  bool column_fits = false;  // false before the first heading and past the 11th
  for (;;) {
    std::string line = reader.read_line() + TWELVE_BLANKS;
    if (line[0] == '*' || reader.at_end()) {
      pending = line;
      break;
    }
    if (line[0] != ' ') {
      if (column_fits) bar.item_count[column] = static_cast<int16_t>(count);
      count = 0;
      if (column + 1 < MAX_COLUMNS) {
        ++column;
        bar.columns[column].heading = center_heading(line);
        column_fits = true;
      } else {
        column_fits = false;
      }
    } else if (column_fits && count < MAX_ITEMS) {
      bar.columns[column].items[count] = line.substr(1, MENU_TEXT_WIDTH);
      ++count;
    }
  }
  if (column_fits) bar.item_count[column] = static_cast<int16_t>(count);
  bar.last_column = static_cast<int16_t>(column);
}

}  // namespace

std::string center_heading(std::string_view line) {
  std::string_view text = line.substr(0, MENU_TEXT_WIDTH);
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  return std::string((MENU_TEXT_WIDTH - text.size()) / 2, ' ') + std::string(text);
}

std::vector<std::string> menu_file_lines(std::string_view key1_label, std::string_view key2_label) {
  return {"* Cordexa Menu Tree",
          "File",
          " Input",
          " Display",
          " Search",
          "Reports",
          " By Name",
          " By Activity",
          " By Zip Code",
          " By Last Date",
          " By Next Date",
          " By " + menu_caption(key1_label),
          " By " + menu_caption(key2_label),
          " Custom",
          "Utilities",
          " Refresh data",
          " Backup to A:",
          "Options",
          " Output to:",
          " Lbl. Spacing",
          " Colors",
          " Key Names",
          "* Menu End"};
}

void write_menu_file() {
  std::string text;
  for (const std::string& line : menu_file_lines(screen::key1_label, screen::key2_label)) {
    text += line;
    text += "\r\n";
  }
  std::string path = menu_path();
  platform::FileDescriptor file(platform::file_create(path));
  if (!file.valid()) program::io_error_report("Could not create the menu file", path);
  program::set_menu_file_remover(remove_menu_file_quietly);
  if (!platform::file_pwrite_all(file.fd, text.data(), text.size(), 0)) {
    program::io_error_report("Could not write the menu file", path);
  }
  if (platform::file_close(file.release()) != 0) {
    program::io_error_report("Could not write the menu file", path);
  }
  written_size = text.size();
}

MenuTree parse_menu_tree(std::string_view text) {
  MenuTree tree;
  TextReader reader{text};
  std::string pending = reader.read_line();
  while (!reader.at_end() && tree.menus.size() < MAX_MENUS) {
    tree.menus.emplace_back();
    parse_menu(reader, pending, tree.menus.back());
  }
  return tree;
}

void load_menu_tree() {
  std::string path = menu_path();
  // Only the regular file we wrote, never through a link (one put in its
  // place meanwhile could name a device that never ends, or a FIFO).
  platform::FileDescriptor file(platform::file_open_own(path, O_RDONLY));
  if (!file.valid()) program::io_error_report("Could not open the menu file", path);
  std::string text;
  const size_t limit = written_size > 0 ? written_size : MAX_MENU_FILE;
  char buffer[4096];
  while (text.size() < limit) {
    size_t want = std::min(sizeof buffer, limit - text.size());
    ssize_t n = platform::file_read(file.fd, buffer, want);
    if (n < 0) program::io_error_report("Could not read the menu file", path);
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (platform::file_close(file.release()) != 0) {
    program::io_error_report("Could not read the menu file", path);
  }
  menu_tree = parse_menu_tree(text);
}

void delete_menu_file() {
  std::string path = menu_path();
  program::set_menu_file_remover(nullptr);
  // Already gone (removed by hand while the program ran) is what we want.
  if (platform::file_unlink(path) != 0 && platform::last_system_error() != ENOENT) {
    program::io_error_report("Could not delete the menu file", path);
  }
}

void remove_menu_file_quietly() {
  program::set_menu_file_remover(nullptr);
  platform::file_unlink(menu_path());
}

}  // namespace shell
