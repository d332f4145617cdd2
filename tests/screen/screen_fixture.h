// The fixture of the screen tests: a blank screen, the console and pop-up
// stack as at start-up, the default scheme and a scripted keyboard.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/support/screen_session.h"

// Keys given one per wait, so that the flush before each decisive key cannot
// drop those typed ahead; the screen and cursor as each wait found them are
// kept.
namespace waits {
inline std::deque<platform::BiosKey>& keys = test_support::keys_for_waits();
inline std::vector<test_support::ScreenImage>& screens = test_support::screens_at_waits();
inline std::vector<platform::CursorShape>& shapes = test_support::shapes_at_waits();

inline void answer_each_wait(std::initializer_list<platform::BiosKey> answers) {
  test_support::answer_each_wait(answers);
}

// The attribute of a cell (1-based) on the screen of wait `wait` (0-based).
inline uint8_t attr_at_wait(size_t wait, int column, int row) {
  return test_support::attr_of(screens.at(wait), column, row);
}
// The characters of a row (1-based) from `column` on, as wait `wait` saw them.
inline std::string text_at_wait(size_t wait, int column, int row, int length) {
  return test_support::text_of(screens.at(wait), column, row, length);
}
}  // namespace waits

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::start_screen_session();
    test_support::use_default_scheme();
  }
  void TearDown() override { screen::init_popups(); }
};
