// Helpers shared by the unit tests: catching program endings, scripted
// keys, reading the screen back and working in a scratch directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "platform/little_endian.h"

namespace test_support {

// Thrown by the exit seam in place of exit().
struct ProgramEnded {
  int exit_code;
};

// Makes platform::end_program throw ProgramEnded for the rest of the test
// binary's run, and installs the main program's policy for fatal engine
// errors (program/engine_error_box.h).
void install_throwing_exit_seam();

// Row `row` (1-25) of the screen as its 80 CP437 characters.
std::string screen_row(int row);
// The characters of row `row` from column `column` (1-based), `length` long.
std::string screen_text(int column, int row, int length);
// Rows `first`..`last` as one text: each without its trailing blanks, the
// rows that hold something joined by one blank (a line the screen broke
// between words, read back whole).
std::string screen_lines(int first, int last);
// The attribute of one cell (1-based).
uint8_t screen_attr(int column, int row);

// A fresh directory made current for the life of the object, removed with
// everything in it afterwards.
struct ScratchDirectory {
  std::string path;
  std::string previous;
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// The bytes of a whole file ("" when it cannot be read), and whether it exists.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The four bytes of `value` as the file layouts hold it (little-endian).
inline std::string le32(int32_t value) {
  std::string bytes(4, '\0');
  platform::store_le32(reinterpret_cast<uint8_t*>(bytes.data()), value);
  return bytes;
}

}  // namespace test_support
