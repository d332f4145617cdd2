// Signals and terminal loss on a pseudo-terminal: the main program walked to
// one of its screens with a few random keys, then, after a random short
// delay, SIGHUP or SIGTERM. It must end within a bound, through its own
// ending: the exit title box on the screen, the cursor shown, the terminal
// back in cooked mode, no CORDEXA.MNU left, and the database files closed in
// order, so that they pass the database check and every index's structural
// check without a Refresh data. The files of one run are the start of the
// next. And SIGTSTP from outside, then SIGCONT: the screen comes back whole.
//
// Fixed seed; CORDEXA_LONG_TESTS=1 runs the long form.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/engine/tree_checker.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;
namespace fs = std::filesystem;
constexpr int WAIT_MS = e2e::APP_WAIT_MS;
// How long the program may take from the signal to its end.
constexpr int EXIT_BOUND_MS = 3000;

using Rng = std::mt19937;
using KeyPool = std::vector<platform::BiosKey>;

int pick(Rng& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

// A few keys from `pool`, sent without waiting for the screen: they may be
// in flight when the signal comes.
void random_keys(e2e::Session& s, Rng& rng, const KeyPool& pool) {
  if (pool.empty()) return;
  int count = pick(rng, 0, 4);
  for (int i = 0; i < count; ++i) {
    e2e::send_key(s, pool[static_cast<size_t>(pick(rng, 0, static_cast<int>(pool.size()) - 1))]);
  }
}

const KeyPool TEXT_KEYS = {platform::key_for_char('a'),
                           platform::key_for_char('Q'),
                           platform::key_for_char('7'),
                           keys::RIGHT,
                           keys::LEFT,
                           keys::DOWN};
const KeyPool LIST_KEYS = {keys::UP, keys::DOWN};
const KeyPool BAR_KEYS = {keys::LEFT, keys::RIGHT};

bool file_pulldown(e2e::Session& s) {
  return e2e::press_then_text(s, keys::ENTER, "Search");
}
bool choice_list(e2e::Session& s) {
  if (!file_pulldown(s)) return false;
  e2e::press(s, keys::DOWN);
  if (!e2e::wait_until(
          s, [&] { return e2e::cell_attribute(s, 3, 5) == 0x70; }, WAIT_MS)) {
    return false;
  }
  return e2e::press_then_text(s, keys::ENTER, "As Input");
}
bool record_display(e2e::Session& s) {
  if (!choice_list(s)) return false;
  e2e::press(s, keys::ENTER);
  return e2e::wait_until(
      s, [&] { return !e2e::last_name_shown(s).empty(); }, WAIT_MS);
}
bool report_form(e2e::Session& s) {
  if (!file_pulldown(s) || !e2e::press_then_text(s, keys::RIGHT, "By Name")) return false;
  e2e::press(s, keys::ENTER);
  return e2e::wait_for_row_text(s, 22, "SCREEN", WAIT_MS);
}

struct Screen {
  const char* name;
  std::function<bool(e2e::Session&)> reach;  // from the menu bar
  KeyPool keys;                              // keys that keep to the screen
};

const std::vector<Screen>& screens() {
  static const std::vector<Screen> all = {
      {"menu bar", [](e2e::Session&) { return true; }, BAR_KEYS},
      {"pull-down", file_pulldown, LIST_KEYS},
      {"entry form",
       [](e2e::Session& s) {
         return file_pulldown(s) && e2e::press_then_text(s, keys::ENTER, "< INPUT >");
       },
       TEXT_KEYS},
      {"entry form saving",  // F10 among the keys: the signal may meet the write
       [](e2e::Session& s) {
         if (!file_pulldown(s) || !e2e::press_then_text(s, keys::ENTER, "< INPUT >")) return false;
         e2e::type_text(s, "Sig");
         e2e::send_key(s, keys::F10);
         return true;
       },
       {platform::key_for_char('y'), platform::key_for_char('n')}},
      {"record display", record_display, {keys::F5, keys::F6}},
      {"edit form",
       [](e2e::Session& s) {
         return record_display(s) && e2e::press_then_text(s, keys::F3, "< EDIT >");
       },
       TEXT_KEYS},
      {"edit form saving",
       [](e2e::Session& s) {
         if (!record_display(s) || !e2e::press_then_text(s, keys::F3, "< EDIT >")) return false;
         e2e::type_text(s, "Ed");
         e2e::send_key(s, keys::F10);
         return true;
       },
       {}},
      {"report form", report_form, {keys::DOWN}},
      {"report running",
       [](e2e::Session& s) {
         return report_form(s) &&
                e2e::press_then_text(s, keys::F2, "Press any key for next record");
       },
       {keys::ENTER}},
      {"choice list", choice_list, LIST_KEYS},
      {"yes/no question",
       [](e2e::Session& s) {
         e2e::press_esc(s);
         return e2e::wait_for_text(s, "Exit Program <Y or N>:", WAIT_MS);
       },
       {}},
      {"help pop-up",
       [](e2e::Session& s) { return e2e::press_then_text(s, keys::F1, " Help "); },
       {}},
      {"Options / Lbl. Spacing",
       [](e2e::Session& s) {
         if (!file_pulldown(s) || !e2e::press_then_text(s, keys::RIGHT, "By Name") ||
             !e2e::press_then_text(s, keys::RIGHT, "Refresh data") ||
             !e2e::press_then_text(s, keys::RIGHT, "Lbl. Spacing")) {
           return false;
         }
         e2e::press(s, keys::DOWN);
         return e2e::press_then_text(s, keys::ENTER, "Mailing Label Spacing");
       },
       {platform::key_for_char('3'), keys::UP}},
  };
  return all;
}

// Every check of the closed files; "" when all pass.
std::string file_problems() {
  std::string problems;
  engine::engine_init();
  contacts::open_database(nullptr);
  if (!engine::engine_ok) return "the database did not open";
  problems += contacts_test::database_disagreements();
  contacts::close_database();
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    std::string name(contacts::INDEX_FILE_NAMES[i]);
    engine_test::TreeReport report =
        engine_test::check_index_file(name, contacts::INDEX_KEY_LENGTHS[i], true);
    if (!report.sound) problems += name + ": " + report.problem + "; ";
  }
  return problems;
}

// Whether a menu file is in the directory, in any spelling.
bool menu_file_left(const std::string& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == "CORDEXA.MNU") return true;
  }
  return false;
}

// The state letters (/proc/<pid>/stat: R, S, T for stopped...) of this
// process's children.
std::string children_states() {
  std::string states;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::string stat = test_support::read_file("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (parent == static_cast<long>(::getpid())) states += state;
  }
  return states;
}

// Three contacts to display, edit and report.
void seed_contacts() {
  engine::engine_init();
  contacts::open_database(nullptr);
  for (int32_t id = 1; id <= 3; ++id) {
    reliability::load_contact(id, 1);
    contacts::add_contact();
  }
  contacts::close_database();
}

TEST(SignalsEndToEnd, HangupAndTerminateOnEveryScreenEndInOrder) {
  test_support::ScratchDirectory scratch;
  seed_contacts();
  ASSERT_EQ(file_problems(), "");

  const long runs = reliability::figure(20, 300);
  Rng rng(9051);
  std::vector<int> per_screen(screens().size(), 0);
  int hangups = 0;
  long slowest_ms = 0;
  long failures = 0;
  long done = 0;
  for (long run = 0; run < runs && failures < 3; ++run, ++done) {
    size_t which = run < static_cast<long>(screens().size())
                       ? static_cast<size_t>(run)
                       : static_cast<size_t>(pick(rng, 0, static_cast<int>(screens().size()) - 1));
    const Screen& target = screens()[which];
    int signal_number = pick(rng, 0, 1) == 0 ? SIGHUP : SIGTERM;
    SCOPED_TRACE("run " + std::to_string(run) + ": " + target.name + ", " +
                 (signal_number == SIGHUP ? "SIGHUP" : "SIGTERM"));

    auto s = e2e::start_at_menu(scratch.path);
    ASSERT_NE(s, nullptr);
    if (!target.reach(*s)) {
      ADD_FAILURE() << "screen not reached\n" << e2e::screen_text(*s);
      ++failures;
      continue;
    }
    random_keys(*s, rng, target.keys);
    e2e::pump(*s, pick(rng, 0, 250));
    auto sent = std::chrono::steady_clock::now();
    e2e::send_signal(*s, signal_number);
    int code = e2e::wait_exit(*s, EXIT_BOUND_MS);
    long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - sent)
                    .count();
    slowest_ms = std::max(slowest_ms, took);
    ++per_screen[which];
    if (signal_number == SIGHUP) ++hangups;

    bool ok = true;
    auto expect = [&](bool holds, const std::string& what) {
      if (!holds) {
        ADD_FAILURE() << what << "\n" << e2e::screen_text(*s);
        ok = false;
      }
    };
    expect(code == 0, "exit code " + std::to_string(code));
    expect(e2e::cooked_mode(*s), "terminal left in raw mode");
    expect(e2e::cursor_visible(*s), "cursor left hidden");
    expect(e2e::screen_contains(e2e::screen(*s), "Version  3.20"), "no exit title box");
    expect(!menu_file_left(scratch.path), "CORDEXA.MNU left");
    s.reset();
    std::string problems = file_problems();
    expect(problems.empty(), "files: " + problems);
    if (!ok) ++failures;
  }
  std::printf("signal runs: %ld (SIGHUP %d, SIGTERM %ld), slowest exit %ld ms, failures %ld\n",
              done, hangups, done - hangups, slowest_ms, failures);
  for (size_t i = 0; i < screens().size(); ++i) {
    std::printf("  %-24s %d\n", screens()[i].name, per_screen[i]);
  }
}

// Not every system stops a process that has no job-control shell above it
// (the kernel drops a stop for an orphaned process group), so what is tested
// is what holds either way: after SIGTSTP the program carries on or stops,
// and after SIGCONT it paints the whole screen again, over whatever the
// terminal showed meanwhile, and takes keys.
TEST(SignalsEndToEnd, StopAndContinueFromOutsideBringTheScreenBackWhole) {
  test_support::ScratchDirectory scratch;
  seed_contacts();
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(record_display(*s));
  e2e::settle(*s);
  const std::string before = e2e::screen_text(*s);
  const std::string last_name = e2e::last_name_shown(*s);

  e2e::send_signal(*s, SIGTSTP);
  e2e::wait_for_quiet(*s, 300, WAIT_MS);
  ASSERT_TRUE(e2e::running(*s));
  // Where the kernel did stop it, the terminal was given back first.
  const std::string states = children_states();
  ASSERT_FALSE(states.empty()) << "the program is no child of this process";
  bool stopped = states.find('T') != std::string::npos;
  std::printf("SIGTSTP: the program %s (state %s)\n",
              stopped ? "stopped" : "was not stopped by the kernel", states.c_str());
  if (stopped) {
    EXPECT_TRUE(e2e::cooked_mode(*s));
  }
  // The shell's output while the program is stopped.
  e2e::feed(e2e::screen(*s), "\x1b[0m\x1b[2J\x1b[H[1]+  Stopped  VLMR320B\r\n$ fg\r\n");
  ASSERT_NE(e2e::screen_text(*s), before);
  e2e::send_signal(*s, SIGCONT);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::screen_text(*s) == before; }, WAIT_MS))
      << "after\n"
      << e2e::screen_text(*s) << "\nbefore\n"
      << before;
  EXPECT_FALSE(e2e::cooked_mode(*s));
  // It takes keys again: F6 moves to the next contact.
  EXPECT_TRUE(e2e::press_then_shown(*s, keys::F6, last_name == "C1" ? "C2" : "C1"))
      << e2e::screen_text(*s);
  e2e::send_signal(*s, SIGTERM);
  EXPECT_EQ(e2e::wait_exit(*s, EXIT_BOUND_MS), 0);
  EXPECT_TRUE(e2e::cooked_mode(*s));
}

}  // namespace
