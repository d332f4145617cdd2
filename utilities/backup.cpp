/*
 * Copies the contact data file to a directory that stands for drive A:, with pop-up windows that
 * prompt for the disk and report the result. backup_data_file drives it: it waits for a key,
 * flushes the open database, asks drive_a_directory where to write and hands both paths to
 * copy_file. The outcome travels two ways: the return value says whether the copy succeeded, and
 * backup_error holds the code that backup_error_line turns into text. When no directory is found,
 * a second window explains where one was looked for, using the same environment variable and user
 * name as the search.
 */
#include "utilities/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/files.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace utilities {

// Describes the latest attempt: copy_file resets it to 0 on entry, and it is 0 again after a
// successful copy. backup_data_file takes success from the returned bool and uses this only to
// pick the message.
uint16_t backup_error = 0;

namespace {

constexpr int BLINKING_GREY = 23;

// The leading blanks in the table's texts are part of the layout, since write_line adds no
// indentation.
struct ErrorLine {
  uint16_t code;
  std::string_view line;
};

constexpr std::array<ErrorLine, 6> ERROR_LINES = {{
    {101, "              Disk Full"},
    {150, "       Disk is write-protected"},
    {152, "           Drive Not Ready"},
    {158, "          Sector not found"},
    {160, "             Write fault"},
    {162, "      General Hardware Failure"},
}};

// st is filled only when stat succeeds, so callers may read it only after a true result. Because
// stat follows symbolic links, a link to a directory counts too.
bool is_directory(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

// The first directory under `base` that is a mount point (another device
// than `base` itself), in name order.
std::optional<std::string> first_medium_under(const std::string& base) {
  struct stat base_stat;
  if (!is_directory(base, &base_stat)) return std::nullopt;
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    // The name is copied because a later readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives no particular order; sorting makes the choice the same each time when several
  // media are mounted.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = base + "/" + name;
    struct stat st;
    // An ordinary subdirectory shares its parent's device number, whereas a file system mounted
    // there has its own. The test order matters: st is unset if is_directory fails.
    if (is_directory(path, &st) && st.st_dev != base_stat.st_dev) return path;
  }
  return std::nullopt;
}

// A medium whose directory we may not write into is a write-protected
// diskette. (A read-only CORDEXA.BAK in a writable one stays access denied,
// as on DOS.)
bool directory_writable(const std::string& file) {
  size_t slash = file.rfind('/');
  // The slash is kept so that a file in the root directory yields "/" and not an empty path; a
  // bare file name is checked against the current directory.
  std::string directory = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  return ::access(directory.c_str(), W_OK) == 0;
}

// Flushes the database so that the copy on disk is consistent.
void flush_open_database() {
  if (contacts::database_open()) contacts::main_database().flush();
}

void write_line(std::string_view text) {
  screen::console_write(text);
  screen::console_line_end();
}

// The window under the back-up's own that says where drive A: was looked
// for: at most NOTICE_ROWS lines of NOTICE_WIDTH characters.
constexpr int NOTICE_LEFT = 6;
constexpr int NOTICE_RIGHT = 75;
constexpr int NOTICE_TOP = 16;
// 75 - 6 - 2 = 67. The window spans 70 columns, 68 inside the frame, so the longest line leaves
// the last column free.
constexpr size_t NOTICE_WIDTH = NOTICE_RIGHT - NOTICE_LEFT - 2;
constexpr size_t NOTICE_ROWS = 5;

// `text` broken at blanks into lines of at most `width` characters (a
// word longer than that is cut), each after a blank.
void add_wrapped(std::vector<std::string>& lines, std::string_view text, size_t width) {
  // The width includes the leading blank, leaving width - 1 for text. With width 8, "one two
  // three" is cut at the blank at index 7, giving " one two" and then " three". The width must be
  // at least 2, or a cut of 0 would never shorten the text.
  while (!text.empty()) {
    size_t cut = text.size();
    if (cut > width - 1) {
      size_t blank = text.rfind(' ', width - 1);
      cut = blank != std::string_view::npos && blank > 0 ? blank : width - 1;
    }
    lines.push_back(" " + std::string(text.substr(0, cut)));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
}

// Opens the window and writes it; the console goes on in the back-up's
// window, with the cursor where it was (after " Press any key ...").
void show_drive_a_notice() {
  // Window and cursor are saved before open_popup, which makes the new window current.
  const screen::WindowCorner top_left = screen::window_min;
  const screen::WindowCorner bottom_right = screen::window_max;
  const int column = screen::where_x();
  const int row = screen::where_y();
  std::vector<std::string> lines = drive_a_notice(NOTICE_WIDTH);
  // A long path can wrap to more lines than fit; the end of the notice is then dropped.
  if (lines.size() > NOTICE_ROWS) lines.resize(NOTICE_ROWS);
  screen::open_popup(NOTICE_LEFT, NOTICE_TOP, NOTICE_RIGHT,
                     NOTICE_TOP + static_cast<int>(lines.size()) + 1, 14, 0, screen::SINGLE_FRAME,
                     "Drive A:");
  screen::text_color(7);
  for (size_t i = 0; i < lines.size(); ++i) {
    screen::goto_xy(1, static_cast<int>(i) + 1);
    screen::console_write(lines[i]);
  }
  // The saved corners count from 0 and set_window counts from 1, hence the additions. The window
  // must be restored before goto_xy, whose coordinates are relative to it.
  screen::set_window(top_left.column + 1, top_left.row + 1, bottom_right.column + 1,
                     bottom_right.row + 1);
  screen::goto_xy(column, row);
}

}  // namespace

std::string media_user() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  // Not set under cron, su, systemd services and the like.
  const passwd* entry = ::getpwuid(::getuid());
  // An empty result means the name is unknown; callers test for that before building a path.
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

// A directory chosen through the variable takes precedence. If it is set but is not a directory,
// the search ends there and does not fall back to mounted media.
std::optional<std::string> drive_a_directory() {
  if (const char* chosen = std::getenv(DRIVE_A_VARIABLE); chosen != nullptr && *chosen != '\0') {
    struct stat st;
    if (is_directory(chosen, &st)) return std::string(chosen);
    return std::nullopt;
  }
  const std::string user = media_user();
  if (user.empty()) return std::nullopt;
  for (const char* base : {"/media/", "/run/media/"}) {
    if (auto medium = first_medium_under(std::string(base) + user)) return medium;
  }
  return std::nullopt;
}

// The branches mirror the decisions of drive_a_directory, so a change to the search order there
// needs the same change here.
std::vector<std::string> drive_a_notice(size_t width) {
  std::vector<std::string> lines;
  const char* chosen = std::getenv(DRIVE_A_VARIABLE);
  if (chosen != nullptr && *chosen != '\0') {
    add_wrapped(lines,
                std::string("Drive A: is ") + DRIVE_A_VARIABLE + "=" + chosen +
                    ", which is not a directory.",
                width);
  } else if (const std::string user = media_user(); user.empty()) {
    add_wrapped(lines,
                "Drive A: is the first medium mounted under /media/ or /run/media/ in the "
                "user's directory, but the user's name is unknown.",
                width);
  } else {
    add_wrapped(lines,
                "No medium is mounted under /media/" + user + "/ or /run/media/" + user +
                    "/, where drive A: is looked for.",
                width);
  }
  lines.emplace_back();
  add_wrapped(
      lines,
      std::string("Set ") + DRIVE_A_VARIABLE + " to choose the directory that stands for drive A:",
      width);
  return lines;
}

std::string_view backup_error_line(uint16_t code) {
  for (const ErrorLine& entry : ERROR_LINES) {
    if (entry.code == code) return entry.line;
  }
  // An unlisted code gives an empty view, and backup_data_file then leaves out the detail line.
  return {};
}

bool copy_file(const std::string& source, const std::string& destination) {
  backup_error = 0;
  platform::FileDescriptor in(platform::file_open(source, O_RDONLY));
  backup_error = static_cast<uint16_t>(platform::last_file_error());
  if (backup_error != 0) return false;
  // The destination is created only after the source has opened, so a missing source leaves an
  // earlier back-up untouched.
  platform::FileDescriptor out(platform::file_create(destination));
  backup_error = static_cast<uint16_t>(platform::last_file_error());
  if (backup_error == platform::DOS_ACCESS_DENIED && !directory_writable(destination)) {
    backup_error = platform::DOS_WRITE_PROTECTED;
  }
  if (backup_error != 0) return false;

  std::vector<uint8_t> buffer(COPY_BUFFER_SIZE);
  bool failed = false;
  ssize_t n = 0;
  do {
    n = platform::file_read(in.fd, buffer.data(), buffer.size());
    backup_error = static_cast<uint16_t>(platform::last_file_error());
    if (n < 0) {
      failed = true;
      n = 0;
    }
    if (backup_error != 0) failed = true;
    uint16_t write_result = 0;
    if (!failed && n > 0) {
      ssize_t written = platform::file_write(out.fd, buffer.data(), static_cast<size_t>(n));
      write_result = static_cast<uint16_t>(platform::last_file_error());
      // A write that stores fewer bytes than asked without reporting an error is treated as a full
      // disk.
      if (written >= 0 && written < n) write_result = platform::DOS_DISK_FULL;
    }
    backup_error = write_result;
    if (backup_error != 0) failed = true;
  } while (n == static_cast<ssize_t>(COPY_BUFFER_SIZE) && !failed);

  // Success is reported only once the copy is on the medium.
  if (!failed && platform::file_fsync(out.fd) != 0) {
    backup_error = static_cast<uint16_t>(platform::last_file_error());
    failed = true;
  }
  return !failed;
}

void backup_data_file() {
  screen::open_popup(20, 8, 60, 14, 14, 0, screen::DOUBLE_FRAME, "Data File Back-up");
  screen::text_color(7);
  screen::console_line_end();
  write_line(" To back up CORDEXA.DAT place backup");
  write_line(" disk in drive A and press any key ");
  screen::console_write(" when ready ...");
  screen::wait_any_key();
  screen::console_line_end();
  screen::console_line_end();
  screen::console_write(" Backing up");
  screen::text_color(BLINKING_GREY);
  screen::console_write("...");

  flush_open_database();
  bool ok = false;
  std::optional<std::string> drive = drive_a_directory();
  if (drive) {
    ok = copy_file(platform::resolve_file_name(contacts::DATA_FILE_NAME),
                   platform::resolve_file_name(BACKUP_FILE_NAME, *drive));
  } else {
    backup_error = platform::DOS_DRIVE_NOT_READY;
  }

  screen::clear_window();
  screen::text_color(7);
  screen::goto_xy(2, 2);
  if (ok) {
    write_line("Back-up successful.");
  } else {
    screen::text_color(BLINKING_GREY);
    write_line("       Error making back-up.");
    screen::text_color(7);
    std::string_view line = backup_error_line(backup_error);
    if (!line.empty()) write_line(line);
    write_line("      Check drive A: and retry");
  }
  screen::console_line_end();
  screen::console_write(" Press any key ...");
  if (!drive) show_drive_a_notice();
  screen::wait_any_key();
  if (!drive) screen::close_popup();
  screen::close_popup();
}

}  // namespace utilities
