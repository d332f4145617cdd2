// Moving the menu bar one heading: the bytes that reach the terminal and the
// CPU time for the key and its terminal update.
//
// The real menu bar loop runs on a scripted keyboard. At every wait for a
// key the screen is brought up to date through the terminal backend's diff
// writer (what the terminal would be sent before it waits), and then the
// next key (Right, or Left) is given. Targets: under 300 bytes and under
// 1 ms of CPU per key.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/exit.h"
#include "platform/keyboard.h"
#include "platform/terminal_output.h"
#include "platform/video.h"
#include "program/state.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/menu_file.h"
#include "shell/menus.h"

namespace {

constexpr int KEYS_PER_RUN = 200;

struct RunEnded {};

platform::TerminalShadow shadow;
platform::OutputCaps caps;
std::string output;
long bytes_sent = 0;
int waits = 0;
int keys_left = 0;
bool rightwards = true;

void end_run(int) {
  throw RunEnded{};
}

void send_update() {
  platform::CursorState cursor{platform::cursor_column(), platform::cursor_row(),
                               platform::cursor_shape()};
  output.clear();
  platform::render_update(shadow, platform::video_memory, cursor, 0, caps, output);
}

// Each wait: the terminal update, then the next key.
void next_key() {
  send_update();
  if (waits++ > 0) bytes_sent += static_cast<long>(output.size());
  if (keys_left == 0) return;  // the loop ends through the exit seam
  --keys_left;
  platform::script_keys({rightwards ? platform::keys::RIGHT : platform::keys::LEFT});
}

void set_up_main_screen() {
  platform::set_exit_seam(end_run);
  platform::use_scripted_keyboard();
  platform::set_script_refill(next_key);
  screen::init_console();
  screen::init_popups();
  screen::text_background(1);
  screen::clear_window();
  screen::title_box();
  screen::main_frame();
  std::string menu_file;
  for (const std::string& line : shell::menu_file_lines(screen::key1_label, screen::key2_label)) {
    menu_file += line + "\r\n";
  }
  shell::menu_tree = shell::parse_menu_tree(menu_file);
  platform::forget_shadow(shadow);
  send_update();
}

void BM_MenuBarOneHeading(benchmark::State& state) {
  rightwards = state.range(0) != 0;
  set_up_main_screen();
  long keys = 0;
  bytes_sent = 0;
  for (auto _ : state) {
    waits = 0;
    keys_left = KEYS_PER_RUN;
    try {
      shell::menu_bar_loop(shell::menu_tree.menus[0], program::menu_column, program::menu_row);
    } catch (const RunEnded&) {
    }
    keys += KEYS_PER_RUN;
  }
  state.SetItemsProcessed(keys);
  state.counters["bytes_per_key"] =
      benchmark::Counter(static_cast<double>(bytes_sent) / static_cast<double>(keys));
  state.counters["cpu_per_key"] = benchmark::Counter(
      static_cast<double>(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  platform::set_script_refill(nullptr);
  platform::set_exit_seam(nullptr);
}

}  // namespace

BENCHMARK(BM_MenuBarOneHeading)->Arg(1)->Arg(0)->ArgName("right")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
