/*
 * Drives the main program through its terminal session for the end-to-end tests. Input goes
 * through the press functions, which settle before sending; the waiting variants then poll the
 * screen for a result and settle again. State is read from fixed cell positions and colour
 * attributes, so a change of screen layout or colour scheme breaks these checks. Failures are
 * recorded without throwing, so callers must test the returned bool or pointer before going on.
 */
#include "tests/e2e/app_session.h"

#include <gtest/gtest.h>

namespace e2e {

namespace {

// The decoder takes an Esc as a key of its own after a short wait.
constexpr int LONE_ESC_MS = 150;

}  // namespace

bool menu_bar_ready(Session& s) {
  return cell_attribute(s, 6, 2) == 0x70 && cells(s, 1, 25, 2) == "F1";
}

std::string cells(Session& s, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(cell_cp437(s, column + i, row));
  return text;
}

// A blank field gives an empty string: find_last_not_of returns npos, and npos + 1 wraps to 0.
std::string last_name_shown(Session& s) {
  std::string name = cells(s, 57, 8, 20);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

// The name must differ from the one already on the form, or the wait succeeds before the key has
// had any effect.
bool press_then_shown(Session& s, platform::BiosKey key, const std::string& name) {
  press(s, key);
  if (!wait_until(
          s, [&] { return last_name_shown(s) == name; }, APP_WAIT_MS)) {
    ADD_FAILURE() << "no " << name << " on the form\n" << screen_text(s);
    return false;
  }
  settle(s);
  return true;
}

Options main_program_options(const std::string& directory) {
  Options options;
  options.argv = {program_path("VLMR320B")};
  options.working_directory = directory;
  return options;
}

SessionPtr start_main_program(const std::string& directory, long open_file_limit) {
  Options options = main_program_options(directory);
  options.open_file_limit = open_file_limit;
  return start_program(options);
}

SessionPtr start_at_menu(const std::string& directory) {
  return start_at_menu(main_program_options(directory));
}

SessionPtr start_at_menu(const Options& options) {
  SessionPtr s = start_program(options);
  if (s == nullptr) return s;
  if (!wait_until(
          *s, [&] { return menu_bar_ready(*s); }, APP_WAIT_MS)) {
    ADD_FAILURE() << "no menu bar\n" << screen_text(*s);
    return nullptr;
  }
  settle(*s);
  return s;
}

void settle(Session& s) {
  wait_for_quiet(s, SETTLE_MS, APP_WAIT_MS);
}

void press(Session& s, platform::BiosKey key) {
  settle(s);
  send_key(s, key);
}

void press_bytes(Session& s, std::string_view bytes) {
  settle(s);
  send(s, bytes);
}

void press_esc(Session& s) {
  settle(s);
  send(s, "\x1b");
  pump(s, LONE_ESC_MS);
}

bool press_then_text(Session& s, platform::BiosKey key, std::string_view text) {
  press(s, key);
  if (!wait_for_text(s, text, APP_WAIT_MS)) {
    ADD_FAILURE() << "no \"" << text << "\"\n" << screen_text(s);
    return false;
  }
  settle(s);
  return true;
}

// The text has to be on the screen before the press, since its mere absence counts as success.
bool press_until_gone(Session& s, platform::BiosKey key, std::string_view text) {
  press(s, key);
  if (!wait_until(
          s, [&] { return !screen_contains(screen(s), text); }, APP_WAIT_MS)) {
    ADD_FAILURE() << "\"" << text << "\" stays\n" << screen_text(s);
    return false;
  }
  settle(s);
  return true;
}

void type_text(Session& s, std::string_view text) {
  settle(s);
  // The cast keeps bytes above 0x7F from turning negative where char is signed.
  for (char c : text) send_key(s, platform::key_for_char(static_cast<uint8_t>(c)));
  settle(s);
}

// Order 1 is on row 6 and order 8 on row 13.
bool order_marked(Session& s, int order) {
  return cell_attribute(s, 33, 5 + order) == 0x70;
}

bool press_to_order(Session& s, platform::BiosKey key, int order) {
  for (int moves = 0; moves < 8 && !order_marked(s, order); ++moves) {
    int before = 0;
    for (int o = 1; o <= 8; ++o) {
      if (order_marked(s, o)) before = o;
    }
    press(s, key);
    // Waiting for the old mark to go keeps one press to one move: from order 1 to 3, DOWN is sent
    // twice.
    wait_until(
        s, [&] { return !order_marked(s, before); }, APP_WAIT_MS);
  }
  EXPECT_TRUE(order_marked(s, order)) << "order " << order << "\n" << screen_text(s);
  return order_marked(s, order);
}

// 0xCD is the CP437 double horizontal line, so five in a row mean the frame's edge is redrawn
// there.
bool banner_erased(Session& s) {
  return cells(s, 30, 6, 5) == std::string(5, '\xCD');
}

bool exit_from_menu_bar(Session& s) {
  press_esc(s);
  if (!wait_for_text(s, "Exit Program <Y or N>:", APP_WAIT_MS)) {
    ADD_FAILURE() << "no exit question\n" << screen_text(s);
    return false;
  }
  press_bytes(s, "y");
  int code = wait_exit(s, APP_WAIT_MS);
  EXPECT_EQ(code, 0);
  // Checked only after the exit, when the program has had its chance to restore the terminal.
  EXPECT_TRUE(cooked_mode(s));
  return code == 0 && cooked_mode(s);
}

bool exit_from_pulldown(Session& s) {
  press_esc(s);
  return exit_from_menu_bar(s);
}

}  // namespace e2e
