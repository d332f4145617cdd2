// Signals and terminal loss on a pseudo-terminal: the main program walked to
// one of its screens with a few random keys, then, after a random short
// delay, SIGHUP or SIGTERM. It must end within a bound, through its own
// ending: the exit title box on the screen, the cursor shown, the terminal
// back in cooked mode, no CORDEXA.MNU left, and the database files closed in
// order, so that they pass the database check and every index's structural
// check without a Refresh data. The files of one run are the start of the
// next.
//
// Under job control (a stand-in shell above the program, as bash runs it):
// SIGTSTP really stops it after it gave the terminal back, bg stops it
// again, fg brings the screen back cell for cell. And the terminal going
// away (the pty's master closed) at several screens, with and without job
// control: an ordered end, no spin, sound files.
//
// Fixed seeds; CORDEXA_LONG_TESTS=1 runs the long forms.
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

#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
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
  problems += reliability::index_tree_problems();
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

// Three contacts to display, edit and report.
void seed_contacts() {
  reliability::store_contacts(3);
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
    expect(code == 128 + signal_number, "exit code " + std::to_string(code));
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

// What went wrong: SIGQUIT, SIGUSR1/2, SIGPIPE, SIGALRM, SIGVTALRM, SIGXCPU,
// SIGXFSZ, SIGPROF, SIGSYS and SIGTRAP ended the program with the terminal
// raw and the cursor hidden. Every signal whose default ends the process now
// gives the terminal back: a stop signal ends in order as SIGTERM does, a
// crash signal resets the terminal and takes its course.
TEST(SignalsEndToEnd, EverySignalThatEndsTheProgramGivesTheTerminalBack) {
  struct Row {
    const char* name;
    int number;
    bool crash;
  };
  const Row rows[] = {
      {"SIGQUIT", SIGQUIT, false}, {"SIGUSR1", SIGUSR1, false}, {"SIGUSR2", SIGUSR2, false},
      {"SIGPIPE", SIGPIPE, false}, {"SIGALRM", SIGALRM, false}, {"SIGVTALRM", SIGVTALRM, false},
      {"SIGPROF", SIGPROF, false}, {"SIGXCPU", SIGXCPU, false}, {"SIGXFSZ", SIGXFSZ, false},
      {"SIGPWR", SIGPWR, false},   {"SIGIO", SIGIO, false},     {"SIGRTMIN+3", SIGRTMIN + 3, false},
      {"SIGSEGV", SIGSEGV, true},  {"SIGBUS", SIGBUS, true},    {"SIGFPE", SIGFPE, true},
      {"SIGILL", SIGILL, true},    {"SIGABRT", SIGABRT, true},  {"SIGSYS", SIGSYS, true},
      {"SIGTRAP", SIGTRAP, true},
  };
  test_support::ScratchDirectory scratch;
  seed_contacts();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = e2e::start_at_menu(scratch.path);
    ASSERT_NE(s, nullptr);
    e2e::send_signal(*s, row.number);
    int code = e2e::wait_exit(*s, EXIT_BOUND_MS);
    EXPECT_TRUE(e2e::cooked_mode(*s)) << "terminal left in raw mode";
    EXPECT_TRUE(e2e::cursor_visible(*s)) << "cursor left hidden";
    if (row.crash) {
      EXPECT_EQ(code, 128 + row.number) << "the signal did not take its course";
    } else {
      EXPECT_EQ(code, 128 + row.number) << e2e::screen_text(*s);
      EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), "Version  3.20")) << "no ordered end";
      EXPECT_FALSE(menu_file_left(scratch.path));
    }
    s.reset();
    EXPECT_EQ(file_problems(), "");
  }
}

// Every cell's CP437 code and attribute, and the cursor where it shows (a
// hidden cursor's place is nothing the user sees, and the repaint does not
// move it): what "the screen comes back whole" compares.
std::string screen_image(e2e::Session& s) {
  e2e::VirtualScreen& vs = e2e::screen(s);
  std::string image;
  for (int row = 1; row <= vs.rows; ++row) {
    for (int column = 1; column <= vs.columns; ++column) {
      image += static_cast<char>(e2e::cell_cp437(vs, column, row));
      image += static_cast<char>(e2e::cell_attribute(vs, column, row));
    }
  }
  e2e::CursorPosition cursor = e2e::cursor_position(vs);
  image += vs.cursor_visible
               ? "cursor at " + std::to_string(cursor.column) + "," + std::to_string(cursor.row)
               : "cursor hidden";
  return image;
}

// The first cell where two images differ, for a failure message.
std::string first_difference(const std::string& now, const std::string& before) {
  constexpr size_t CELLS = 80 * 25;
  for (size_t i = 0; i < CELLS; ++i) {
    if (now.compare(2 * i, 2, before, 2 * i, 2) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "column %zu row %zu: %02X/%02X, was %02X/%02X", i % 80 + 1,
                    i / 80 + 1, static_cast<uint8_t>(now[2 * i]),
                    static_cast<uint8_t>(now[2 * i + 1]), static_cast<uint8_t>(before[2 * i]),
                    static_cast<uint8_t>(before[2 * i + 1]));
      return text;
    }
  }
  return now.substr(2 * CELLS) + ", was " + before.substr(2 * CELLS);
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The column of `text` (CP437) on `row`, 0 when it is not there.
int column_of(e2e::Session& s, int row, const std::string& text) {
  size_t at = e2e::cells(s, 1, row, 80).find(text);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

bool entry_form_typing(e2e::Session& s, const char* first_name) {
  if (!file_pulldown(s) || !e2e::press_then_text(s, keys::ENTER, "< INPUT >")) return false;
  e2e::type_text(s, std::string("Dr.\r") + first_name);  // the title, then part of a first name
  return column_of(s, 8, first_name) > 0;
}

bool report_running(e2e::Session& s) {
  return report_form(s) && e2e::press_then_text(s, keys::F2, "Press any key for next record");
}

// VLMR320B as a job below the harness's stand-in shell.
e2e::SessionPtr start_as_job(const std::string& directory, bool shell_passes_hangup = true) {
  e2e::Options options = e2e::main_program_options(directory);
  options.job_control = true;
  options.shell_passes_hangup = shell_passes_hangup;
  return e2e::start_at_menu(options);
}

// "fg" brought the program back: a key acts there as usual, then the way
// out of the program from that screen. False (with a failure) when either
// does not happen.
using CarryOn = std::function<bool(e2e::Session&)>;

bool end_at_pulldown(e2e::Session& s, const char* item) {
  if (!e2e::wait_for_text(s, item, WAIT_MS)) {
    ADD_FAILURE() << "not back in the pull-down\n" << e2e::screen_text(s);
    return false;
  }
  return e2e::exit_from_pulldown(s);
}

struct StopCase {
  const char* name;
  std::function<bool(e2e::Session&)> reach;  // from the menu bar
  CarryOn carry_on;
  int contacts_stored;  // by carry_on
};

const std::vector<StopCase>& stop_cases() {
  static const std::vector<StopCase> all = {
      {"pull-down open", file_pulldown,
       [](e2e::Session& s) {
         e2e::press(s, keys::DOWN);  // the highlight moves to the next item
         if (!e2e::wait_until(
                 s, [&] { return e2e::cell_attribute(s, 3, 5) == 0x70; }, WAIT_MS)) {
           ADD_FAILURE() << "Down did not move the highlight\n" << e2e::screen_text(s);
           return false;
         }
         return e2e::exit_from_pulldown(s);
       },
       0},
      {"entry form mid-typing", [](e2e::Session& s) { return entry_form_typing(s, "Sto"); },
       [](e2e::Session& s) {
         int column = column_of(s, 8, "Sto");
         e2e::type_text(s, "p");  // typing goes on where it was
         if (e2e::cells(s, column, 8, 4) != "Stop") {
           ADD_FAILURE() << "the field did not take the key\n" << e2e::screen_text(s);
           return false;
         }
         if (!e2e::press_then_text(s, keys::F10, "Input Another <Y or N>: N")) return false;
         e2e::press_bytes(s, "n");
         return end_at_pulldown(s, "Search");
       },
       1},
      {"report running", report_running,
       [](e2e::Session& s) {
         std::string first = e2e::row_text(s, 8);
         e2e::press_bytes(s, " ");  // the next contact
         if (!e2e::wait_until(
                 s, [&] { return e2e::row_text(s, 8) != first; }, WAIT_MS) ||
             !e2e::wait_for_text(s, "Press any key for next record", WAIT_MS)) {
           ADD_FAILURE() << "the report did not go on\n" << e2e::screen_text(s);
           return false;
         }
         e2e::press_esc(s);
         if (!e2e::wait_for_text(s, "Report Complete", WAIT_MS) ||
             !e2e::press_until_gone(s, platform::key_for_char(' '), "REPORT BY NAME")) {
           ADD_FAILURE() << "the report did not end\n" << e2e::screen_text(s);
           return false;
         }
         return end_at_pulldown(s, "By Name");
       },
       0},
  };
  return all;
}

// With a job-control shell above it, SIGTSTP from outside or Ctrl-Z typed
// (the terminal's suspend character, which raw mode makes no signal of)
// really stops the program (state T), after it gave the terminal back:
// cooked mode, the cursor shown, the shell in the foreground. The shell writes over the screen;
// "bg" continues it in the background, where it stops again (SIGTTOU) without drawing over the
// shell; "fg" gives the terminal back to the program, which takes raw mode again and paints the
// screen cell for cell as it was (text, attributes, cursor); a key then acts as usual (in the entry
// form typing goes on) and the program ends normally, the files sound. Each case is stopped both
// ways in turn.
TEST(SignalsEndToEnd, StopUnderJobControlGivesTheTerminalBackAndFgBringsTheScreenBackWhole) {
  for (size_t run = 0; run < 2 * stop_cases().size(); ++run) {
    const StopCase& c = stop_cases()[run / 2];
    const bool by_key = run % 2 == 1;
    SCOPED_TRACE(std::string(c.name) + (by_key ? ", Ctrl-Z typed" : ", SIGTSTP"));
    auto row_start = std::chrono::steady_clock::now();
    test_support::ScratchDirectory scratch;
    seed_contacts();
    auto s = start_as_job(scratch.path);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(e2e::foreground_group(*s), e2e::program_pid(*s))
        << "the program is no foreground job";
    ASSERT_TRUE(c.reach(*s)) << e2e::screen_text(*s);
    e2e::settle(*s);
    const std::string before = screen_image(*s);
    const std::string before_text = e2e::screen_text(*s);

    auto sent = std::chrono::steady_clock::now();
    if (by_key) {
      e2e::send(*s, "\x1a");
    } else {
      e2e::send_signal(*s, SIGTSTP);
    }
    ASSERT_TRUE(e2e::wait_for_state(*s, 'T', EXIT_BOUND_MS))
        << "not stopped: state " << e2e::process_state(*s);
    long stop_ms = elapsed_ms(sent);
    // The shell takes the foreground once it has seen the stop.
    ASSERT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::stop_count(*s) == 1; }, EXIT_BOUND_MS));
    e2e::pump(*s, 50);  // whatever it wrote before stopping
    EXPECT_TRUE(e2e::cooked_mode(*s)) << "stopped with the terminal in raw mode";
    EXPECT_TRUE(e2e::cursor_visible(*s)) << "stopped with the cursor hidden";
    EXPECT_EQ(e2e::foreground_group(*s), e2e::shell_group(*s)) << "the shell did not take over";
    // The shell's output while the program is stopped.
    e2e::feed(e2e::screen(*s),
              "\x1b[0m\x1b[2J\x1b[H[1]+  Stopped  VLMR320B\r\n$ bg\r\n[1]+ VLMR320B &\r\n$ ");
    const std::string shell_screen = screen_image(*s);
    ASSERT_NE(shell_screen, before);

    // "bg" first: continued in the background, it may not take the
    // terminal; it stops again (SIGTTOU) before it draws anything.
    e2e::resume_in_background(*s);
    EXPECT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::stop_count(*s) == 2; }, EXIT_BOUND_MS))
        << "not stopped again in the background";
    EXPECT_EQ(e2e::last_stop_signal(*s), SIGTTOU);
    EXPECT_TRUE(e2e::wait_for_state(*s, 'T', EXIT_BOUND_MS));
    e2e::pump(*s, 50);
    EXPECT_EQ(screen_image(*s), shell_screen) << "drawn over the shell from the background";
    EXPECT_TRUE(e2e::cooked_mode(*s));
    e2e::feed(e2e::screen(*s), "\r\n[1]+  Stopped  VLMR320B\r\n$ fg\r\n");

    sent = std::chrono::steady_clock::now();
    e2e::resume_in_foreground(*s);
    bool whole = e2e::wait_until(
        *s, [&] { return screen_image(*s) == before; }, WAIT_MS);
    long back_ms = elapsed_ms(sent);
    EXPECT_TRUE(whole) << first_difference(screen_image(*s), before) << "\nafter\n"
                       << e2e::screen_text(*s) << "\nbefore\n"
                       << before_text;
    EXPECT_NE(e2e::process_state(*s), 'T');
    EXPECT_FALSE(e2e::cooked_mode(*s)) << "raw mode not taken again";
    EXPECT_EQ(e2e::foreground_group(*s), e2e::program_pid(*s));

    EXPECT_TRUE(c.carry_on(*s));
    EXPECT_FALSE(menu_file_left(scratch.path));
    s.reset();
    EXPECT_EQ(file_problems(), "");
    reliability::Census census = reliability::take_census();
    EXPECT_EQ(census.versions.size(), 3u);
    EXPECT_EQ(census.foreign, c.contacts_stored);
    std::printf("%-22s %-7s stopped after %ld ms, screen back %ld ms after fg, %ld ms in all\n",
                c.name, by_key ? "Ctrl-Z" : "SIGTSTP", stop_ms, back_ms, elapsed_ms(row_start));
  }
}

// A stop that comes while the program is busy with a key that redraws much
// of the screen (Right in an open pull-down: the next one), 0-2 ms after
// it: before the program has read the key (it is taken after fg) or just
// after its frame went out (one write; in these runs the stop never split
// one). Whatever the moment, after fg the terminal shows what video memory
// holds: a further full repaint (SIGWINCH at the same size) changes no
// cell. The long form adds forty random delays of up to 3 ms.
TEST(SignalsEndToEnd, StopWhileDrawingLeavesNoTraceAfterFg) {
  test_support::ScratchDirectory scratch;
  seed_contacts();
  auto s = start_as_job(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(file_pulldown(*s));
  std::vector<int> delays_us = {0, 500, 2000};
  Rng rng(7321);
  for (long extra = reliability::figure(0, 40); extra > 0; --extra) {
    delays_us.push_back(pick(rng, 0, 3000));
  }
  for (int delay_us : delays_us) {
    SCOPED_TRACE("stop " + std::to_string(delay_us) + " us after the key");
    e2e::settle(*s);
    e2e::send_key(*s, keys::RIGHT);
    if (delay_us > 0) usleep(static_cast<useconds_t>(delay_us));
    e2e::send_signal(*s, SIGTSTP);
    ASSERT_TRUE(e2e::wait_for_state(*s, 'T', EXIT_BOUND_MS));
    e2e::resume_in_foreground(*s);
    ASSERT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::process_state(*s) != 'T'; }, WAIT_MS));
    e2e::settle(*s);
    const std::string after_fg = screen_image(*s);
    const long written = e2e::bytes_written(*s);
    e2e::send_signal(*s, SIGWINCH);
    ASSERT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::bytes_written(*s) - written >= 2000; }, WAIT_MS))
        << "no full repaint";
    e2e::settle(*s);
    EXPECT_EQ(screen_image(*s), after_fg) << first_difference(screen_image(*s), after_fg) << "\n"
                                          << e2e::screen_text(*s);
    EXPECT_FALSE(e2e::cooked_mode(*s));
  }
  EXPECT_TRUE(e2e::exit_from_pulldown(*s));
  s.reset();
  EXPECT_EQ(file_problems(), "");
}

// A hang-up that came once the ordered ending had begun (the program saw
// the terminal's end of input first, then the shell passed the SIGHUP on)
// killed the process after the terminal was given back and the handler
// removed: exit status 129 instead of the ending's 0, in about half the
// terminal-loss runs below with job control. Here the SIGHUP comes while
// the terminal is being given back.
TEST(SignalEnding, HangupDuringTheEndingKeepsTheDesignedExitCode) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_DFL);
        platform::set_exit_seam(nullptr);
        platform::set_terminal_restore_hook([] { raise(SIGHUP); });
        platform::end_program(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The terminal goes away (the window closed, the master side of the pty
// closed) at a screen. The kernel hangs the terminal up: SIGHUP to the
// session's leader (the program itself, or the shell, which passes it on to
// its job as bash does), reads see end of input, writes fail. The program
// must end within the bound without spinning, with the designed status of
// the termination ending (128 + SIGHUP, the end of input counting as a
// hang-up), no menu file left, and files that pass the
// database check and the structural checker without a Refresh data;
// unsaved typing is lost, nothing half-written is stored. The long form
// takes the eight screens six times.
enum class Start { plain, job, job_no_sighup };

struct HangUpCase {
  const char* name;
  Start start;
  std::function<bool(e2e::Session&)> reach;
};

TEST(SignalsEndToEnd, TerminalLossEndsInOrderWithoutSpinning) {
  // Started as a job and stopped, then the terminal goes away: the shell
  // sends SIGHUP and SIGCONT, as bash does for a stopped job.
  auto stopped_at_record_display = [](e2e::Session& s) {
    if (!record_display(s)) return false;
    e2e::send_signal(s, SIGTSTP);
    return e2e::wait_for_state(s, 'T', EXIT_BOUND_MS);
  };
  auto typing = [](e2e::Session& s) { return entry_form_typing(s, "Lost"); };
  const HangUpCase cases[] = {
      {"menu bar", Start::plain, [](e2e::Session&) { return true; }},
      {"entry form, unsaved text", Start::plain, typing},
      {"record display", Start::plain, record_display},
      {"report running", Start::plain, report_running},
      {"entry form, job control", Start::job, typing},
      {"report running, job control", Start::job, report_running},
      {"stopped, job control", Start::job, stopped_at_record_display},
      // No SIGHUP at all: only the reads' end of input tells.
      {"entry form, no SIGHUP", Start::job_no_sighup, typing},
  };
  test_support::ScratchDirectory scratch;
  seed_contacts();
  long slowest_ms = 0;
  long most_cpu_ms = 0;
  // The long form goes round again with a random short delay in place of
  // the wait for quiet, so that the loss may meet the program at work.
  const long rounds = reliability::figure(1, 6);
  Rng rng(4417);
  long runs = 0;
  for (long round = 0; round < rounds; ++round) {
    for (const HangUpCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      auto s = c.start == Start::plain ? e2e::start_at_menu(scratch.path)
                                       : start_as_job(scratch.path, c.start == Start::job);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(c.reach(*s)) << e2e::screen_text(*s);
      if (round == 0) {
        e2e::wait_for_quiet(*s, e2e::SETTLE_MS, WAIT_MS);
      } else {
        e2e::pump(*s, pick(rng, 0, 200));
      }
      long cpu_before = e2e::cpu_time_ms(*s);
      auto sent = std::chrono::steady_clock::now();
      e2e::hang_up(*s);
      int code = e2e::wait_exit(*s, EXIT_BOUND_MS);
      long took = elapsed_ms(sent);
      long cpu = e2e::cpu_time_ms(*s) - cpu_before;
      ++runs;
      slowest_ms = std::max(slowest_ms, took);
      most_cpu_ms = std::max(most_cpu_ms, cpu);
      if (round == 0) {
        std::printf("%-28s ended after %ld ms, %ld ms CPU from the hang-up\n", c.name, took, cpu);
      }
      ASSERT_EQ(code, 128 + SIGHUP) << "still running or not the designed status";
      EXPECT_LT(cpu, 500) << "CPU time from the hang-up to the end: a spin";
      EXPECT_FALSE(menu_file_left(scratch.path));
      s.reset();
      EXPECT_EQ(file_problems(), "");
      reliability::Census census = reliability::take_census();
      EXPECT_EQ(census.versions.size(), 3u);
      EXPECT_EQ(census.foreign, 0);
    }
  }
  std::printf("terminal loss: %ld runs, slowest end %ld ms, most CPU %ld ms\n", runs, slowest_ms,
              most_cpu_ms);
}

}  // namespace
