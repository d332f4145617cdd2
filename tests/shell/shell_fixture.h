// The fixture of the shell tests: a scratch directory as the current one,
// the console and pop-up stack as at start-up, a scripted keyboard that
// gives one key per wait (the menus flush the keyboard before each key, so
// keys typed ahead would be dropped), and every ending caught.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "program/endings.h"
#include "program/state.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/support/file_faults.h"
#include "tests/support/screen_session.h"

namespace shell_test {

using Screen = test_support::ScreenImage;
using test_support::current_screen;
using test_support::text_of;

// The screen as each wait for a key found it.
inline std::vector<Screen>& screens_at_wait = test_support::screens_at_waits();

// Keys for the next waits, one per wait; when they run out the next wait
// ends the program with EXIT_SCRIPT_EXHAUSTED.
inline void answer_waits(std::initializer_list<platform::BiosKey> keys) {
  test_support::answer_each_wait(keys);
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
    test_support::start_screen_session();
    file_faults::clear_file_faults();
    test_support::use_default_scheme();
    program::reset_run_state();
    program::set_database_closer(nullptr);
    program::set_menu_file_remover(nullptr);
    shell_test::database_closes = 0;
    test_support::clear_waits();
  }

  void TearDown() override {
    file_faults::clear_file_faults();
    platform::set_script_refill(nullptr);
    program::set_database_closer(nullptr);
    program::set_menu_file_remover(nullptr);
    screen::init_popups();
  }

  // Runs `body`, which must end the program; returns the exit code.
  template <typename Body>
  static int exit_code_of(Body body) {
    return test_support::exit_code_of(body);
  }
};
