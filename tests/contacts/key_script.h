// What the contacts tests that type into fields share: a fresh start
// (blank screen, console, pop-up stack, editor options and form state),
// keys built from text and names, and key scripts in stages, for screens
// that drop the keys typed ahead (an error window flushes the keyboard):
// the keys after a PAUSE are given only when a wait finds the keys before
// it used up.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "platform/keyboard.h"
#include "tests/support/screen_session.h"

namespace contacts_test {

using platform::BiosKey;
using Keys = std::vector<BiosKey>;

// Not a key: splits a script into stages.
constexpr BiosKey PAUSE = 0xFFFF;

inline Keys typed(std::string_view text) {
  Keys k;
  for (char c : text) k.push_back(platform::key_for_char(static_cast<uint8_t>(c)));
  return k;
}
inline BiosKey ch(char c) {
  return platform::key_for_char(static_cast<uint8_t>(c));
}
inline BiosKey ctrl(char letter) {
  return platform::key_for_char(static_cast<uint8_t>(letter - 'a' + 1));
}
inline Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::deque<Keys>& later_stages() {
  static std::deque<Keys> stages;
  return stages;
}

inline void give_next_stage() {
  if (later_stages().empty()) return;
  platform::script_keys(later_stages().front());
  later_stages().pop_front();
}

// Scripts `k`: the first stage at once, each later one when a wait finds
// the keyboard empty. REQUIRES: the scripted keyboard is in use.
inline void script_in_stages(const Keys& k) {
  later_stages().clear();
  Keys stage;
  for (BiosKey key : k) {
    if (key == PAUSE) {
      later_stages().push_back(stage);
      stage.clear();
    } else {
      stage.push_back(key);
    }
  }
  later_stages().push_back(stage);
  give_next_stage();
  platform::set_script_refill(give_next_stage);
}

// Keys not yet given, all stages counted.
inline size_t keys_left() {
  size_t left = platform::scripted_keys_left();
  for (const Keys& stage : later_stages()) left += stage.size();
  return left;
}

constexpr int16_t FIELD_COUNT = 26;  // the record form's last field

// The program as at start-up, inside a form at field `field`.
inline void start_editor_test(int16_t field) {
  test_support::start_screen_session();
  contacts::init_field_editor();
  contacts::form_field = field;
  contacts::form_field_count = FIELD_COUNT;
  contacts::form_command = contacts::FORM_COMMAND_NONE;
  contacts::form_done = false;
  contacts::edit_escaped = false;
}

}  // namespace contacts_test
