// The fixture of the screen tests: a blank screen, the console and pop-up
// stack as at start-up, the default scheme and a scripted keyboard.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/support/test_support.h"

// Keys given one per wait, so that the flush before each decisive key cannot
// drop those typed ahead; the screen as each wait found it is kept.
namespace waits {
inline std::deque<platform::BiosKey> keys;
inline std::vector<std::array<uint8_t, platform::VIDEO_BYTES>> screens;
inline std::vector<platform::CursorShape> shapes;

inline void give_next_key() {
  std::array<uint8_t, platform::VIDEO_BYTES> image;
  std::copy(std::begin(platform::video_memory), std::end(platform::video_memory), image.begin());
  screens.push_back(image);
  shapes.push_back(platform::cursor_shape());
  if (keys.empty()) return;
  platform::script_keys({keys.front()});
  keys.pop_front();
}

inline void answer_each_wait(std::initializer_list<platform::BiosKey> answers) {
  keys.assign(answers.begin(), answers.end());
  screens.clear();
  shapes.clear();
  platform::set_script_refill(give_next_key);
}

// The attribute of a cell (1-based) on the screen of wait `wait` (0-based).
inline uint8_t attr_at_wait(size_t wait, int column, int row) {
  return screens.at(wait)[((row - 1) * platform::SCREEN_COLUMNS + column - 1) * 2 + 1];
}
// The characters of a row (1-based) from `column` on, as wait `wait` saw them.
inline std::string text_at_wait(size_t wait, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += static_cast<char>(
        screens.at(wait)[((row - 1) * platform::SCREEN_COLUMNS + column - 1 + i) * 2]);
  }
  return text;
}
}  // namespace waits

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::install_throwing_exit_seam();
    platform::use_scripted_keyboard();
    platform::clear_video_memory();
    screen::init_console();
    screen::init_popups();
    screen::normal_attr = 0x1F;
    screen::highlight_attr = 0x1E;
    screen::key1_label = "   Key #1";
    screen::key2_label = "   Key #2";
  }
  void TearDown() override { screen::init_popups(); }
};
