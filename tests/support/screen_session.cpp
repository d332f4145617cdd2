/*
 * Drives full-screen code from a script and keeps what it showed. A refill hook runs when the
 * scripted keyboard needs a key: it saves the screen and cursor shape, then supplies the next key.
 * The pending keys and both records live in shared containers that the hook fills and drains and
 * that tests read afterwards. start_screen_session comes first, then answer_each_wait, then the
 * code under test.
 */
#include "tests/support/screen_session.h"

#include <algorithm>

#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"

namespace test_support {

namespace {
// Records before looking for a key, so a wait that finds none left is still in both lists, at the
// same index.
void give_next_key() {
  screens_at_waits().push_back(current_screen());
  shapes_at_waits().push_back(platform::cursor_shape());
  if (keys_for_waits().empty()) return;
  platform::script_keys({keys_for_waits().front()});
  keys_for_waits().pop_front();
}
}  // namespace

ScreenImage current_screen() {
  ScreenImage image;
  std::copy(std::begin(platform::video_memory), std::end(platform::video_memory), image.begin());
  return image;
}

std::string text_of(const ScreenImage& image, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    // A cell is two bytes, character first: column 3 of row 2 is cell 82 on an 80-column screen,
    // so byte 164.
    text += static_cast<char>(image[((row - 1) * platform::SCREEN_COLUMNS + column - 1 + i) * 2]);
  }
  return text;
}

uint8_t attr_of(const ScreenImage& image, int column, int row) {
  return image[((row - 1) * platform::SCREEN_COLUMNS + column - 1) * 2 + 1];
}

void start_screen_session() {
  install_throwing_exit_seam();
  platform::use_scripted_keyboard();
  platform::clear_video_memory();
  screen::init_console();
  screen::init_popups();
}

void use_default_scheme() {
  screen::normal_attr = 0x1F;
  screen::highlight_attr = 0x1E;
  screen::box_text_color = 0;
  screen::box_back_color = 7;
  screen::label_spacing = 3;
  screen::key1_label = "   Key #1";
  screen::key2_label = "   Key #2";
}

// The static is built on first use, and every caller gets a reference to the same queue.
std::deque<platform::BiosKey>& keys_for_waits() {
  static std::deque<platform::BiosKey> keys;
  return keys;
}

std::vector<ScreenImage>& screens_at_waits() {
  static std::vector<ScreenImage> screens;
  return screens;
}

std::vector<platform::CursorShape>& shapes_at_waits() {
  static std::vector<platform::CursorShape> shapes;
  return shapes;
}

void answer_each_wait(const std::vector<platform::BiosKey>& keys) {
  keys_for_waits().assign(keys.begin(), keys.end());
  screens_at_waits().clear();
  shapes_at_waits().clear();
  // The hook stays installed after the keys run out, and clear_waits does not remove it.
  platform::set_script_refill(give_next_key);
}

void clear_waits() {
  keys_for_waits().clear();
  screens_at_waits().clear();
  shapes_at_waits().clear();
}

}  // namespace test_support
