// The fixture of the utilities tests: a scratch directory as the current
// one, the engine, console, pop-up stack and field editor as at start-up,
// the settings of the blue scheme, every ending caught, and a scripted
// keyboard that gives one key per wait and keeps the screen each wait saw.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "contacts/field_editor.h"
#include "engine/engine_errors.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/endings.h"
#include "tests/support/test_support.h"

namespace utilities_test {

using Screen = std::array<uint8_t, platform::VIDEO_BYTES>;

inline std::deque<platform::BiosKey> pending_keys;
inline std::vector<Screen> screens_at_wait;

inline Screen current_screen() {
  Screen image;
  std::copy(std::begin(platform::video_memory), std::end(platform::video_memory), image.begin());
  return image;
}

inline void give_next_key() {
  screens_at_wait.push_back(current_screen());
  if (pending_keys.empty()) return;
  platform::script_keys({pending_keys.front()});
  pending_keys.pop_front();
}

// One key for each of the next waits; when they run out, the next wait
// ends the program (EXIT_SCRIPT_EXHAUSTED).
inline void answer_waits(const std::vector<platform::BiosKey>& keys) {
  pending_keys.assign(keys.begin(), keys.end());
  screens_at_wait.clear();
  platform::set_script_refill(give_next_key);
}

// Characters of a saved screen from (column, row), 1-based.
inline std::string text_of(const Screen& image, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += static_cast<char>(image[((row - 1) * platform::SCREEN_COLUMNS + column - 1 + i) * 2]);
  }
  return text;
}

// True when `text` appears anywhere on row `row` of the image.
inline bool row_has(const Screen& image, int row, const std::string& text) {
  return text_of(image, 1, row, platform::SCREEN_COLUMNS).find(text) != std::string::npos;
}

}  // namespace utilities_test

class UtilitiesTest : public ::testing::Test {
 protected:
  test_support::ScratchDirectory dir;

  void SetUp() override {
    test_support::install_throwing_exit_seam();
    platform::use_scripted_keyboard();
    platform::clear_file_faults();
    platform::clear_video_memory();
    screen::init_console();
    screen::init_popups();
    contacts::init_field_editor();
    engine::engine_init();
    screen::normal_attr = 0x1F;
    screen::highlight_attr = 0x1E;
    screen::box_text_color = 0;
    screen::box_back_color = 7;
    screen::label_spacing = 3;
    screen::key1_label = "   Key #1";
    screen::key2_label = "   Key #2";
    shell::set_database_closer(nullptr);
    utilities_test::pending_keys.clear();
    utilities_test::screens_at_wait.clear();
  }

  void TearDown() override {
    platform::clear_file_faults();
    platform::set_script_refill(nullptr);
    contacts::close_database();
    shell::set_database_closer(nullptr);
    screen::init_popups();
  }

  // Runs `body`, which must end the program; returns the exit code.
  template <typename Body>
  static int exit_code_of(Body body) {
    try {
      body();
    } catch (const test_support::ProgramEnded& ended) {
      return ended.exit_code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }
};
