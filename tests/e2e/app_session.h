// The main program VLMR320B on a terminal, driven as a person would: start
// it on a directory and wait for the menu bar, then press keys one at a
// time. The menus, lists and questions flush the keyboard before each key
// that decides something, and the screen reaches the terminal during that
// flush; a key sent before the program has settled there is dropped. So
// every press_* first waits until the program has written nothing for
// SETTLE_MS, and the callers wait for what the key should bring before the
// next one.
//
//   auto s = e2e::start_at_menu(scratch.path);
//   ASSERT_NE(s, nullptr);
//   ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));  // File
//   e2e::press_esc(*s);
//   ASSERT_TRUE(e2e::exit_from_pulldown(*s));
//
// Each bool result is false after APP_WAIT_MS, with a failure of the test
// that shows the screen.
#pragma once

#include <string>
#include <string_view>

#include "platform/keyboard.h"
#include "tests/e2e/harness.h"

namespace e2e {

constexpr int APP_WAIT_MS = 10000;
constexpr int SETTLE_MS = 150;

// The CP437 characters of `length` cells from (column, row).
std::string cells(Session& s, int column, int row, int length);

// The last name on the record form, without its trailing blanks.
std::string last_name_shown(Session& s);
// press, then wait until the record form shows the last name `name`, and
// settle.
[[nodiscard]] bool press_then_shown(Session& s, platform::BiosKey key, const std::string& name);

// The menu bar takes keys: File selected and the menu key bar drawn.
bool menu_bar_ready(Session& s);

// Starts VLMR320B on `directory`; open_file_limit as in Options.
SessionPtr start_main_program(const std::string& directory, long open_file_limit = -1);
// Starts it and waits until the menu bar takes keys: File selected and the
// menu key bar drawn. nullptr (and a failure) when it cannot start.
SessionPtr start_at_menu(const std::string& directory);
// The options start_main_program starts it with, to change (job control...)
// before start_at_menu(options).
Options main_program_options(const std::string& directory);
SessionPtr start_at_menu(const Options& options);

// Waits until the program has written nothing for SETTLE_MS.
void settle(Session& s);
// settle, then the key or the bytes.
void press(Session& s, platform::BiosKey key);
void press_bytes(Session& s, std::string_view bytes);
// settle, then a lone Esc, and the time the terminal decoder needs to take
// it as Esc and not as the start of a sequence.
void press_esc(Session& s);
// press, then wait for `text` on the screen (UTF-8, as wait_for_text) and
// settle again.
[[nodiscard]] bool press_then_text(Session& s, platform::BiosKey key, std::string_view text);
// press, then wait until `text` is no longer on the screen, and settle.
[[nodiscard]] bool press_until_gone(Session& s, platform::BiosKey key, std::string_view text);
// Text for a field editor, which keeps keys typed ahead: sent at once after
// a settle, then settles again.
void type_text(Session& s, std::string_view text);

// The record display's order list (open): whether order `order` (1-8) is
// marked, and `key` pressed until it is.
bool order_marked(Session& s, int order);
[[nodiscard]] bool press_to_order(Session& s, platform::BiosKey key, int order);
// True once the banner on the main frame's top edge is gone (a display or
// report has ended and the pull-down is back).
bool banner_erased(Session& s);

// From the menu bar: Esc, "Exit Program <Y or N>:", y; true when the
// program ended with 0 and gave the terminal back in cooked mode.
[[nodiscard]] bool exit_from_menu_bar(Session& s);
// The same from an open pull-down (Esc closes it first).
[[nodiscard]] bool exit_from_pulldown(Session& s);

}  // namespace e2e
