// The fixture of the utilities tests: a scratch directory as the current
// one, the engine, console, pop-up stack and field editor as at start-up,
// the settings of the blue scheme, every ending caught, and a scripted
// keyboard that gives one key per wait and keeps the screen each wait saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/field_editor.h"
#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "program/endings.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/support/file_faults.h"
#include "tests/support/screen_session.h"

namespace utilities_test {

using Screen = test_support::ScreenImage;
using test_support::text_of;

inline std::vector<Screen>& screens_at_wait = test_support::screens_at_waits();

// One key for each of the next waits; when they run out, the next wait
// ends the program (EXIT_SCRIPT_EXHAUSTED).
inline void answer_waits(const std::vector<platform::BiosKey>& keys) {
  test_support::answer_each_wait(keys);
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
    test_support::start_screen_session();
    file_faults::clear_file_faults();
    contacts::init_field_editor();
    engine::engine_init();
    test_support::use_default_scheme();
    program::set_database_closer(nullptr);
    test_support::clear_waits();
  }

  void TearDown() override {
    file_faults::clear_file_faults();
    platform::set_script_refill(nullptr);
    contacts::close_database();
    program::set_database_closer(nullptr);
    screen::init_popups();
  }

  // Runs `body`, which must end the program; returns the exit code.
  template <typename Body>
  static int exit_code_of(Body body) {
    return test_support::exit_code_of(body);
  }
};
