/*
 * Lets tests run program code in-process and look at its results: a program exit becomes a thrown
 * ProgramEnded, the screen is read straight from video memory, and files are made and read in a
 * temporary directory. The exit seam has to be installed before the code under test ends the
 * program. ScratchDirectory changes the working directory of the whole process while it lives, so
 * relative paths given to the file helpers land inside it.
 */
#include "tests/support/test_support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/engine_errors.h"
#include "platform/exit.h"
#include "platform/video.h"
#include "program/engine_error_box.h"

namespace test_support {

namespace {
void throw_program_ended(int exit_code) {
  throw ProgramEnded{exit_code};
}
}  // namespace

void install_throwing_exit_seam() {
  platform::set_exit_seam(throw_program_ended);
  // The engine's fatal errors as the main program answers them (a test of
  // another program's answer installs that one after this).
  engine::set_fatal_error_policy(program::engine_error_box);
}

std::string screen_text(int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    // Column and row count from 1, cells from 0: column 3 of row 1 is cell 2, its character at
    // byte 4. Text longer than the row runs on into the next one.
    int cell = (row - 1) * platform::SCREEN_COLUMNS + column - 1 + i;
    if (cell >= platform::SCREEN_COLUMNS * platform::SCREEN_ROWS) break;
    text += static_cast<char>(platform::video_memory[cell * 2]);
  }
  return text;
}

std::string screen_row(int row) {
  return screen_text(1, row, platform::SCREEN_COLUMNS);
}

std::string screen_lines(int first, int last) {
  std::string text;
  for (int row = first; row <= last; ++row) {
    std::string line = screen_row(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased and then skipped.
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

uint8_t screen_attr(int column, int row) {
  return platform::video_memory[((row - 1) * platform::SCREEN_COLUMNS + column - 1) * 2 + 1];
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cordexa-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

ScratchDirectory::~ScratchDirectory() {
  // Errors go here rather than being thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous, ignored);
  // Make read-only leftovers removable again.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // The iterator above visits only what is inside path, not path itself.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace test_support
