// The main program on a real terminal: the main screen in the blue scheme,
// the menus, the exit question and the exit screen left in place; the
// configuration screen when too few files may be open; SIGTERM in a
// pull-down; one program per database directory.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/exit_status.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace keys = platform::keys;
using e2e::press_esc;
using test_support::file_exists;

constexpr int WAIT_MS = e2e::APP_WAIT_MS;

using e2e::cells;

// Every file of the directory with its bytes.
std::map<std::string, std::string> directory_contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir)) {
    contents[entry.path().filename().string()] = test_support::read_file(entry.path().string());
  }
  return contents;
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  test_support::ScratchDirectory scratch;

  e2e::SessionPtr start(long open_file_limit = -1) {
    return e2e::start_main_program(scratch.path, open_file_limit);
  }
  // Starts the program and waits for the menu bar.
  e2e::SessionPtr start_at_menu() { return e2e::start_at_menu(scratch.path); }

  static bool heading_selected(e2e::Session& s, int column) {
    return e2e::cell_attribute(s, column, 2) == 0x70;
  }
};

TEST_F(ShellEndToEnd, MainScreenMenusAndTheExitScreen) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);

  // The main screen in the blue scheme.
  EXPECT_EQ(cells(*s, 1, 1, 3), "\xDA\xC4\xC4");
  EXPECT_EQ(cells(*s, 1, 2, 52), "\xB3    File      Reports    Utilities    Options     \xB3");
  EXPECT_EQ(e2e::cell_attribute(*s, 1, 1), 0x1F);   // frame: white on blue
  EXPECT_EQ(e2e::cell_attribute(*s, 16, 2), 0x1E);  // heading: yellow on blue
  EXPECT_EQ(cells(*s, 6, 2, 4), "File");            // selected: black on grey
  EXPECT_EQ(cells(*s, 55, 3, 26), "\xB3     Version  3.20      \xB3");
  EXPECT_EQ(cells(*s, 59, 2, 17), "Valdoran's Velmar");
  EXPECT_EQ(e2e::cell_attribute(*s, 59, 2), 0x1E);
  EXPECT_EQ(cells(*s, 1, 6, 2), "\xC9\xCD");
  EXPECT_EQ(cells(*s, 1, 23, 2), "\xC8\xCD");
  EXPECT_EQ(e2e::cell_background(*s, 40, 15), 1);
  EXPECT_EQ(e2e::cell_attribute(*s, 1, 25), 0x70);  // "F1" in the key bar
  EXPECT_FALSE(e2e::cursor_visible(*s));

  // Along the bar, wrapping both ways.
  e2e::press(*s, keys::RIGHT);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 16); }, WAIT_MS));
  EXPECT_EQ(e2e::cell_attribute(*s, 6, 2), 0x1E);
  // One key at a time: the menus drop keys typed ahead, as the DOS program did.
  e2e::press(*s, keys::LEFT);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 6); }, WAIT_MS));
  e2e::press(*s, keys::LEFT);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 40); }, WAIT_MS));
  e2e::press(*s, keys::TAB);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 6); }, WAIT_MS));

  // A pull-down: open, Up wraps to the last item, Right moves to Reports.
  e2e::press(*s, keys::ENTER);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "Search", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(e2e::cell_attribute(*s, 3, 4), 0x70);
  e2e::press(*s, keys::UP);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::cell_attribute(*s, 3, 6) == 0x70; }, WAIT_MS));
  EXPECT_EQ(e2e::cell_attribute(*s, 3, 4), 0x1E);
  e2e::press(*s, keys::RIGHT);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 9, "By Key #1", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(cells(*s, 14, 10, 12), "By Key #2   ");
  EXPECT_EQ(cells(*s, 2, 4, 11), std::string(11, ' '));  // File's pull-down is gone
  EXPECT_EQ(cells(*s, 30, 25, 3), "\x11\xC4\xD9");       // the pull-down key bar

  // Esc closes it; Esc asks; Enter answers N.
  press_esc(*s);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return cells(*s, 13, 4, 1) == " "; }, WAIT_MS));
  EXPECT_EQ(cells(*s, 13, 3, 3), "\xC4\xC4\xC4");
  EXPECT_TRUE(heading_selected(*s, 16));
  press_esc(*s);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Exit Program <Y or N>: N", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(e2e::cell_attribute(*s, 12, 15), 0x70);  // black on grey
  EXPECT_EQ(e2e::cell_attribute(*s, 35, 15), 0x07);  // the answer field swapped
  e2e::press(*s, keys::ENTER);
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "Exit Program"); }, WAIT_MS));
  EXPECT_TRUE(e2e::running(*s));

  // Esc, y: the exit screen stays, the cursor on line 8.
  press_esc(*s);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Exit Program <Y or N>:", WAIT_MS));
  e2e::press_bytes(*s, "y");
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);
  EXPECT_EQ(cells(*s, 1, 1, 26), "\xDA" + std::string(24, '\xC4') + "\xBF");
  EXPECT_EQ(cells(*s, 3, 2, 17), "Valdoran's Velmar");
  EXPECT_EQ(cells(*s, 3, 5, 21), "Tessaly Data Services");
  for (int row = 7; row <= 25; ++row) EXPECT_EQ(e2e::row_text(*s, row), std::string(80, ' '));
  EXPECT_EQ(e2e::cell_attribute(*s, 40, 12), 0x07);  // light grey on black
  EXPECT_EQ(e2e::cell_attribute(*s, 60, 2), 0x07);
  e2e::CursorPosition cursor = e2e::cursor_position(*s);
  EXPECT_EQ(cursor.row, 8);
  EXPECT_EQ(cursor.column, 1);
  EXPECT_TRUE(e2e::cursor_visible(*s));
  EXPECT_TRUE(e2e::cooked_mode(*s));

  // The settings file was made with the defaults, the menu file is gone,
  // the database files are there.
  std::string settings = test_support::read_file(scratch.file("CORDEXA.def"));
  ASSERT_EQ(settings.size(), 24u);
  EXPECT_EQ(settings.substr(0, 2),
            "\x01"
            "B");
  EXPECT_FALSE(file_exists(scratch.file("CORDEXA.MNU")));
  EXPECT_TRUE(file_exists(scratch.file("CORDEXA.DAT")));
  EXPECT_TRUE(file_exists(scratch.file("CORDEXA.IX7")));
}

TEST_F(ShellEndToEnd, TooFewOpenFilesShowTheConfigurationScreen) {
  // Room for the start-up files, but not for ten more at once.
  auto s = start(12);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Press any key to return to DOS...", WAIT_MS))
      << e2e::screen_text(*s);
  EXPECT_EQ(e2e::row_text(*s, 2).substr(0, 42), "                System Configuration Error");
  EXPECT_EQ(e2e::row_text(*s, 13).substr(0, 20), "your CONFIG.SYS file");
  EXPECT_EQ(e2e::cell_attribute(*s, 17, 2), 0x0E);  // yellow on black
  e2e::send(*s, "x");
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), platform::EXIT_REFUSED);
  EXPECT_EQ(e2e::cursor_position(*s).row, 21);  // two line ends after the key
  EXPECT_TRUE(e2e::cooked_mode(*s));
  EXPECT_FALSE(file_exists(scratch.file("CORDEXA.DAT")));
  for (int i = 1; i <= 7; ++i) {
    EXPECT_FALSE(file_exists(scratch.file("CORDEXA.IX" + std::to_string(i))));
  }
  EXPECT_FALSE(file_exists(scratch.file("CORDEXA.MNU")));
}

// A terminal too small that does not resize on request: the notice, and
// nothing of the program until the terminal is 80 x 25; then the whole main
// screen, and the menus take keys.
TEST_F(ShellEndToEnd, SmallTerminalShowsTheNoticeUntilResizedTo80x25) {
  e2e::Options options;
  options.argv = {e2e::program_path("VLMR320B")};
  options.working_directory = scratch.path;
  options.columns = 70;
  options.rows = 20;
  options.honour_resize_requests = false;
  auto s = e2e::start_program(options);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::wait_for_text(*s, "80 x 25", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::wait_for_text(*s, "70 x 20", WAIT_MS));
  EXPECT_EQ(e2e::resize_requests(*s), 1);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Valdoran"));
  e2e::resize(*s, 80, 25);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return heading_selected(*s, 6) && cells(*s, 1, 25, 2) == "F1"; }, WAIT_MS))
      << e2e::screen_text(*s);
  EXPECT_EQ(cells(*s, 59, 2, 17), "Valdoran's Velmar");
  EXPECT_EQ(cells(*s, 1, 23, 2), "\xC8\xCD");
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "80 x 25"));
  EXPECT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  EXPECT_TRUE(e2e::exit_from_pulldown(*s));
}

// At 80 x 24 (most terminals' default) the notice swallowed every key: the
// only way out was to resize or close the window.
TEST_F(ShellEndToEnd, CtrlCOrEscAtTheSizeNoticeEndInOrder) {
  for (const char* key : {"\x03", "\x1b"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(key)));
    e2e::Options options = e2e::main_program_options(scratch.path);
    options.rows = 24;
    options.honour_resize_requests = false;
    auto s = e2e::start_program(options);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(e2e::wait_for_text(*s, "Ctrl-C or Esc ends the program.", WAIT_MS))
        << e2e::screen_text(*s);
    EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), "Resize it to 80 x 25 to go on"));
    ASSERT_TRUE(e2e::wait_until(
        *s, [&] { return file_exists(scratch.file("CORDEXA.MNU")); }, WAIT_MS));
    e2e::wait_for_quiet(*s, e2e::SETTLE_MS, WAIT_MS);  // at the menu bar's key wait
    e2e::send(*s, "x");                                // any other key is still dropped
    e2e::pump(*s, 100);
    EXPECT_TRUE(e2e::running(*s));
    e2e::send(*s, key);
    EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + SIGINT);
    EXPECT_FALSE(file_exists(scratch.file("CORDEXA.MNU")));  // deleted, as at every end
    EXPECT_GE(test_support::read_file(scratch.file("CORDEXA.DAT")).size(), 14u);
    EXPECT_TRUE(e2e::cooked_mode(*s));
    EXPECT_TRUE(e2e::cursor_visible(*s));
  }
}

// "Closing Files ..." never reached the terminal (the screen went out only
// before key waits), and Alt-f on the menu bar asked "Exit Program" (read
// as Esc, then f).
TEST_F(ShellEndToEnd, AltKeysDoNothingOnTheMenuBarAndClosingFilesIsShown) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  for (const char* alt : {"\033f", "\033x", "\0331", "\xc6"}) {
    e2e::press_bytes(*s, alt);
    e2e::pump(*s, 300);
    EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Exit Program"))
        << ::testing::PrintToString(std::string(alt));
    EXPECT_TRUE(heading_selected(*s, 6));
  }
  press_esc(*s);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Exit Program <Y or N>:", WAIT_MS));
  e2e::press_bytes(*s, "y");
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);
  const std::string& stream = e2e::raw_output(*s);
  size_t closing = stream.find("Closing Files ...");
  ASSERT_NE(closing, std::string::npos);
  EXPECT_NE(stream.find("Version", closing), std::string::npos) << "the exit screen comes after it";
}

// True when the output sets a colour: an SGR parameter 30-49 or 90-107.
bool sets_colours(const std::string& output) {
  for (size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 1)) {
    size_t end = output.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || output[end] != 'm') continue;
    std::string params = output.substr(at + 2, end - at - 2);
    for (size_t from = 0; from <= params.size();) {
      size_t semicolon = params.find(';', from);
      if (semicolon == std::string::npos) semicolon = params.size();
      int value = semicolon > from ? std::atoi(params.c_str() + from) : 0;
      if ((value >= 30 && value <= 49) || (value >= 90 && value <= 107)) return true;
      from = semicolon + 1;
    }
  }
  return false;
}

// Without colours (a VT100) the selected heading and the selected pull-down
// item must stand apart from the rest. NO_COLOR set and not empty asks for
// the same on a terminal that has colours: NO_COLOR was ignored.
TEST_F(ShellEndToEnd, HighlightsShowOnATerminalWithoutColoursOrWithNoColor) {
  const struct {
    const char* term;
    const char* setting;  // "NAME=value" or ""
    bool colours;
  } cases[] = {
      {"vt100", "", false},
      {"xterm-256color", "NO_COLOR=1", false},
      {"xterm-256color", "NO_COLOR=", true},
      {"xterm-256color", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.setting);
    e2e::Options options = e2e::main_program_options(scratch.path);
    options.term = c.term;
    if (*c.setting != '\0') options.environment.push_back(c.setting);
    auto s = e2e::start_at_menu(options);
    ASSERT_NE(s, nullptr);
    const e2e::VirtualScreen& vs = e2e::screen(*s);
    EXPECT_EQ(sets_colours(e2e::raw_output(*s)), c.colours);
    if (c.colours) {
      EXPECT_EQ(e2e::cell_attribute(vs, 6, 2), 0x70);  // black on grey
      EXPECT_FALSE(e2e::cell_reverse(vs, 6, 2));
    } else {
      EXPECT_TRUE(e2e::cell_reverse(vs, 6, 2));    // File, selected
      EXPECT_FALSE(e2e::cell_reverse(vs, 16, 2));  // Reports
      EXPECT_FALSE(e2e::cell_reverse(vs, 3, 1));   // the frame
    }
    ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
    if (c.colours) {
      EXPECT_EQ(e2e::cell_attribute(vs, 3, 4), 0x70);
    } else {
      EXPECT_TRUE(e2e::cell_reverse(vs, 3, 4));   // the first item, selected
      EXPECT_FALSE(e2e::cell_reverse(vs, 3, 5));  // the next
      EXPECT_TRUE(e2e::cell_bold(vs, 3, 5));      // yellow: bright
    }
    EXPECT_EQ(sets_colours(e2e::raw_output(*s)), c.colours);
    EXPECT_TRUE(e2e::exit_from_pulldown(*s));
  }
}

// TERM=dumb was accepted and full cursor addressing sent anyway; standard
// input was never checked.
TEST_F(ShellEndToEnd, TerminalsItCannotUseAreRefusedOnStandardError) {
  struct Case {
    const char* term;
    const char* shell;  // before the program's start
    const char* redirect;
    const char* message;
  } cases[] = {
      {"dumb", "", "", "cordexa cannot use this terminal (TERM=dumb): it cannot move the cursor"},
      {"xterm", "", "</dev/null", "cordexa runs in a terminal: standard input is not a terminal."},
      // It said "its type (TERM) is unknown".
      {"xterm", "unset TERM; ", "", "cordexa cannot use this terminal: TERM is not set."},
      {"no-such-terminal", "", "",
       "cordexa cannot use this terminal: its type (TERM=no-such-terminal) is unknown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + c.term);
    e2e::Options options;
    options.argv = {"/bin/sh", "-c",
                    std::string(c.shell) + "exec '" + e2e::program_path("VLMR320B") + "' " +
                        c.redirect + " 2>err.txt"};
    options.working_directory = scratch.path;
    options.term = c.term;
    auto s = e2e::start_program(options);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), platform::EXIT_REFUSED);
    EXPECT_NE(test_support::read_file(scratch.file("err.txt")).find(c.message), std::string::npos)
        << test_support::read_file(scratch.file("err.txt"));
    EXPECT_EQ(e2e::bytes_written(*s), 0);  // nothing on the terminal
    EXPECT_FALSE(file_exists(scratch.file("CORDEXA.def")));
  }
}

TEST_F(ShellEndToEnd, SigtermOrSighupInAPulldownEndsInOrder) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    auto s = start_at_menu();
    ASSERT_NE(s, nullptr);
    e2e::press(*s, keys::ENTER);
    ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "Search", WAIT_MS));
    ASSERT_TRUE(file_exists(scratch.file("CORDEXA.MNU")));
    e2e::send_signal(*s, signal_number);
    EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + signal_number);
    EXPECT_FALSE(file_exists(scratch.file("CORDEXA.MNU")));
    EXPECT_TRUE(e2e::cooked_mode(*s));
    EXPECT_TRUE(e2e::cursor_visible(*s));
    EXPECT_EQ(cells(*s, 3, 2, 17), "Valdoran's Velmar");
    EXPECT_EQ(e2e::cursor_position(*s).row, 8);
    // The data file was closed: its header is on disk (14 bytes at least).
    EXPECT_GE(test_support::read_file(scratch.file("CORDEXA.DAT")).size(), 14u);
  }
}

// Ctrl-Z with no job-control shell above the program (it leads its
// session, as under "xterm -e" or "ssh host cordexa"): the kernel could
// not stop it, so the key does nothing, as in a program in cooked mode;
// the terminal is neither given back nor redrawn.
TEST_F(ShellEndToEnd, CtrlZWithNoShellAboveItDoesNothing) {
  auto s = start_at_menu();
  ASSERT_NE(s, nullptr);
  e2e::settle(*s);
  const long written = e2e::bytes_written(*s);
  e2e::send(*s, "\x1a");
  e2e::pump(*s, 300);
  EXPECT_NE(e2e::process_state(*s), 'T');
  EXPECT_EQ(e2e::bytes_written(*s), written) << "the screen was drawn again";
  EXPECT_FALSE(e2e::cooked_mode(*s));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  EXPECT_TRUE(e2e::exit_from_pulldown(*s));
}

TEST_F(ShellEndToEnd, SecondProgramOnTheSameDirectoryIsRefused) {
  auto first = start_at_menu();
  ASSERT_NE(first, nullptr);
  std::map<std::string, std::string> before = directory_contents(scratch.path);

  auto second = start();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(e2e::wait_exit(*second, WAIT_MS), platform::EXIT_BUSY);
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*second), "is in use by another program"))
      << e2e::screen_text(*second);
  EXPECT_TRUE(e2e::cooked_mode(*second));
  EXPECT_EQ(directory_contents(scratch.path), before);

  EXPECT_TRUE(e2e::running(*first));
  press_esc(*first);
  ASSERT_TRUE(e2e::wait_for_text(*first, "Exit Program <Y or N>:", WAIT_MS));
  e2e::press_bytes(*first, "Y");
  EXPECT_EQ(e2e::wait_exit(*first, WAIT_MS), 0);
}

// Without a terminal the program says so and ends, touching nothing.
TEST_F(ShellEndToEnd, WithoutATerminalItSaysSoAndEnds) {
  std::string command = "cd '" + scratch.path + "' && '" + e2e::program_path("VLMR320B") +
                        "' </dev/null >out.txt 2>err.txt";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(test_support::read_file(scratch.file("err.txt")).find("not a terminal"),
            std::string::npos);
  EXPECT_FALSE(file_exists(scratch.file("CORDEXA.def")));
  EXPECT_FALSE(file_exists(scratch.file("CORDEXA.MNU")));
}

}  // namespace
