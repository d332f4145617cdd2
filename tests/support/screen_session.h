// What the tests of full-screen code share: the program's screen state as
// at start-up, a scripted keyboard that gives one key per wait (the screens
// flush the keyboard before their decisive keys, so keys typed ahead would
// be dropped) and keeps what each wait saw, saved screens read back, and
// program endings caught.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/video.h"
#include "tests/support/test_support.h"

namespace test_support {

// A copy of video memory: character and attribute byte of each cell.
using ScreenImage = std::array<uint8_t, platform::VIDEO_BYTES>;

ScreenImage current_screen();
// The characters of a saved screen from (column, row), 1-based, `length` long.
std::string text_of(const ScreenImage& image, int column, int row, int length);
// The attribute of one cell (1-based) of a saved screen.
uint8_t attr_of(const ScreenImage& image, int column, int row);

// The exit seam throwing ProgramEnded, the scripted keyboard, a blank
// screen, the console and the pop-up stack as at start-up.
void start_screen_session();
// The blue scheme and the default key captions, as before settings load.
void use_default_scheme();

// The keys still to be given, one per wait, and what each wait found: the
// screen and the cursor shape.
std::deque<platform::BiosKey>& keys_for_waits();
std::vector<ScreenImage>& screens_at_waits();
std::vector<platform::CursorShape>& shapes_at_waits();

// One key for each of the next waits, the record of earlier waits cleared;
// when they run out, the next wait ends the program with
// EXIT_SCRIPT_EXHAUSTED. REQUIRES: the scripted keyboard is in use.
void answer_each_wait(const std::vector<platform::BiosKey>& keys);
// No more keys and nothing seen.
void clear_waits();

// Runs `body`, which must end the program; returns the exit code.
template <typename Body>
int exit_code_of(Body body) {
  try {
    body();
  } catch (const ProgramEnded& ended) {
    return ended.exit_code;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

}  // namespace test_support
