// Shared fixture of the engine tests: a scratch directory made current, the
// throwing exit seam, scripted keys for the error box and a fresh engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "program/engine_error_box.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

namespace engine_test {

// How a run that should end in a fatal engine error ended.
struct Ending {
  bool ended = false;
  int exit_code = -1;
  uint16_t error = 0;
};

// Runs `action` with one key ready for the error box and reports how the
// program ended (ended false when `action` returned).
template <class Action>
Ending run_to_end(Action action) {
  platform::script_keys({platform::keys::ENTER});
  try {
    action();
  } catch (const test_support::ProgramEnded& end) {
    return {true, end.exit_code, engine::engine_error};
  }
  return {};
}

// A data record in use (status_word 0) of `size` bytes, the rest `fill`.
inline std::string record_of(char fill, size_t size = 569) {
  std::string bytes(size, fill);
  bytes.replace(0, 4, 4, '\0');
  return bytes;
}

// The lines of ENGINE.ERR, split at CR LF.
inline std::vector<std::string> error_file_lines() {
  std::string text = test_support::read_file(std::string(program::ERROR_FILE_NAME));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::install_throwing_exit_seam();
    platform::use_scripted_keyboard();
    file_faults::clear_file_faults();
    engine::simulate_low_memory(false);
    engine::engine_init();
  }
  void TearDown() override { file_faults::clear_file_faults(); }

  test_support::ScratchDirectory directory;
};

}  // namespace engine_test
