// The fixture of the shell tests: a scratch directory as the current one,
// the console and pop-up stack as at start-up, a scripted keyboard that
// gives one key per wait (the menus flush the keyboard before each key, so
// keys typed ahead would be dropped), and every ending caught.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <initializer_list>
#include <vector>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/endings.h"
#include "shell/state.h"
#include "tests/support/test_support.h"

namespace shell_test {

using Screen = std::array<uint8_t, platform::VIDEO_BYTES>;

inline std::deque<platform::BiosKey> pending_keys;
// The screen as each wait for a key found it.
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

// Keys for the next waits, one per wait; when they run out the next wait
// ends the program with EXIT_SCRIPT_EXHAUSTED.
inline void answer_waits(std::initializer_list<platform::BiosKey> keys) {
  pending_keys.assign(keys.begin(), keys.end());
  screens_at_wait.clear();
  platform::set_script_refill(give_next_key);
}

inline std::string text_of(const Screen& image, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += static_cast<char>(image[((row - 1) * platform::SCREEN_COLUMNS + column - 1 + i) * 2]);
  }
  return text;
}

// The cells in which two screens look different, as "column,row: char/attr ->
// char/attr" lines (empty when they look the same). The foreground of a blank
// is not seen, so blanks differing only in it count as the same.
inline std::string screen_difference(const Screen& a, const Screen& b) {
  std::string out;
  for (int cell = 0; cell < platform::SCREEN_COLUMNS * platform::SCREEN_ROWS; ++cell) {
    uint8_t seen = a[cell * 2] == ' ' ? 0xF0 : 0xFF;
    if (a[cell * 2] == b[cell * 2] && (a[cell * 2 + 1] & seen) == (b[cell * 2 + 1] & seen)) {
      continue;
    }
    out += std::to_string(cell % 80 + 1) + "," + std::to_string(cell / 80 + 1) + ": " +
           std::to_string(a[cell * 2]) + "/" + std::to_string(a[cell * 2 + 1]) + " -> " +
           std::to_string(b[cell * 2]) + "/" + std::to_string(b[cell * 2 + 1]) + "\n";
  }
  return out;
}

// Counts how often the registered database closer ran.
inline int database_closes = 0;
inline void count_database_close() {
  ++database_closes;
}

}  // namespace shell_test

class ShellTest : public ::testing::Test {
 protected:
  test_support::ScratchDirectory dir;

  void SetUp() override {
    test_support::install_throwing_exit_seam();
    platform::use_scripted_keyboard();
    platform::clear_file_faults();
    platform::clear_video_memory();
    screen::init_console();
    screen::init_popups();
    screen::normal_attr = 0x1F;
    screen::highlight_attr = 0x1E;
    screen::box_text_color = 0;
    screen::box_back_color = 7;
    screen::label_spacing = 3;
    screen::key1_label = "   Key #1";
    screen::key2_label = "   Key #2";
    shell::reset_run_state();
    shell::set_database_closer(nullptr);
    shell::set_menu_file_remover(nullptr);
    shell_test::database_closes = 0;
    shell_test::pending_keys.clear();
    shell_test::screens_at_wait.clear();
  }

  void TearDown() override {
    platform::clear_file_faults();
    platform::set_script_refill(nullptr);
    shell::set_database_closer(nullptr);
    shell::set_menu_file_remover(nullptr);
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
