// The launcher on a real terminal: the title screen with the diamond
// figure, "< Please Wait     >", then the main program in its place; or,
// when the main program cannot be started, the error screen naming the
// probable cause, and exit code 0 with the terminal given back.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "platform/exit_status.h"
#include "platform/lock.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/launcher/diamond_cells.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::cells;
using test_support::file_exists;

constexpr int START_TIMEOUT_MS = 10000;

// The CP437 characters of `length` cells from (column, row).
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = scratch.file("bin");
    work = scratch.file("work");
    fs::create_directory(bin);
    fs::create_directory(work);
    fs::copy_file(LAUNCHER_PATH, bin + "/launcher");
  }

  e2e::Options launcher_options(std::vector<std::string> environment = {}) {
    e2e::Options options;
    options.argv = {bin + "/launcher"};
    options.working_directory = work;
    options.environment = std::move(environment);
    return options;
  }
  e2e::SessionPtr start(std::vector<std::string> environment = {}) {
    return e2e::start_program(launcher_options(std::move(environment)));
  }

  // The title screen's frame is drawn: the figure is building up.
  static bool title_begun(e2e::Session& s) {
    return e2e::wait_until(
        s, [&] { return e2e::cell_cp437(s, 1, 1) == 0xC9; }, START_TIMEOUT_MS);
  }

  // The whole title screen: the 114 diamonds of the figure in yellow and
  // nothing else inside the frame but the title lines, the frame itself and
  // "< Please Wait ... >".
  static void expect_whole_title(e2e::Session& s) {
    const auto figure = launcher_test::diamond_cells();
    int diamonds = 0;
    for (int row = 2; row <= 24; ++row) {
      for (int column = 2; column <= 79; ++column) {
        const bool diamond = e2e::cell_cp437(s, column, row) == 0x04;
        diamonds += diamond;
        EXPECT_EQ(diamond, figure.count({column, row}) == 1) << column << ", " << row;
        if (diamond) {
          EXPECT_EQ(e2e::cell_foreground(s, column, row), 14);
        }
      }
    }
    EXPECT_EQ(diamonds, 114);
    EXPECT_EQ(cells(s, 39, 12, 3), "THE");
    EXPECT_EQ(cells(s, 36, 13, 10), "VALDORAN'S");
    EXPECT_EQ(cells(s, 38, 14, 6), "VELMAR");
    EXPECT_EQ(cells(s, 34, 20, 13), "Version  3.20");
    EXPECT_EQ(e2e::cell_foreground(s, 39, 12), 15);
    EXPECT_EQ(e2e::cell_cp437(s, 1, 1), 0xC9);
    EXPECT_EQ(e2e::cell_cp437(s, 80, 25), 0xBC);
    EXPECT_TRUE(starts_with(e2e::row_text(s, 25).substr(e2e::row_text(s, 25).find('<')),
                            "< Please Wait ... >"))
        << e2e::screen_text(s);
  }

  // The error screen for a refused start: the two lines from line 10.
  void expect_error_screen(const std::string& line10, const std::string& line11) {
    auto session = start();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(e2e::wait_exit(*session, START_TIMEOUT_MS), platform::EXIT_REFUSED);
    EXPECT_TRUE(starts_with(e2e::row_text(*session, 10), line10 + " "))
        << e2e::screen_text(*session);
    EXPECT_TRUE(starts_with(e2e::row_text(*session, 11), line11 + " "))
        << e2e::screen_text(*session);
    // Under the exit title box; the rest of the title screen is gone.
    EXPECT_EQ(cells(*session, 3, 2, 17), "Valdoran's Velmar");
    EXPECT_EQ(cells(*session, 3, 5, 21), "Tessaly Data Services");
    EXPECT_EQ(e2e::row_text(*session, 25), std::string(80, ' '));
    EXPECT_EQ(e2e::cell_cp437(*session, 40, 3), ' ');
    EXPECT_TRUE(e2e::cooked_mode(*session));
  }

  test_support::ScratchDirectory scratch;
  std::string bin, work;
};

TEST_F(LauncherEndToEnd, TitleThenPleaseWaitThenTheMainProgram) {
  fs::copy_file(STAND_IN_PATH, bin + "/VLMR320B");
  auto session = start({"CORDEXA_STAND_IN_WAIT=1"});
  ASSERT_NE(session, nullptr);

  // The apex is the last cell of the figure; "Please Wait" follows it.
  ASSERT_TRUE(e2e::wait_for_row_text(*session, 25, "< Please Wait ... >", START_TIMEOUT_MS))
      << e2e::screen_text(*session);
  e2e::wait_for_quiet(*session, 100, 1000);
  expect_whole_title(*session);
  // The dots blink in yellow; the bracket text is yellow too.
  EXPECT_TRUE(e2e::cell_blink(*session, 45, 25));
  EXPECT_FALSE(e2e::cell_blink(*session, 33, 25));
  EXPECT_EQ(e2e::cell_foreground(*session, 33, 25), 14);

  // The main program now runs in the launcher's place, on a terminal the
  // launcher has given back.
  EXPECT_TRUE(e2e::cooked_mode(*session));
  e2e::send(*session, "\r");
  EXPECT_TRUE(e2e::wait_for_text(*session, "STAND-IN MAIN PROGRAM RUNNING", START_TIMEOUT_MS));
  EXPECT_EQ(e2e::wait_exit(*session, START_TIMEOUT_MS), 0);
  EXPECT_TRUE(e2e::cooked_mode(*session));
}

TEST_F(LauncherEndToEnd, TheRealMainProgramRunsInItsPlaceAndTheShellGetsTheExitScreen) {
  fs::copy_file(e2e::program_path("VLMR320B"), bin + "/VLMR320B");
  const auto started = std::chrono::steady_clock::now();
  auto session = start();
  ASSERT_NE(session, nullptr);

  // The main program's menu bar, in the empty directory it was started on:
  // File selected and the menu key bar.
  ASSERT_TRUE(e2e::wait_until(
      *session,
      [&] {
        return e2e::cell_attribute(*session, 6, 2) == 0x70 && cells(*session, 1, 25, 2) == "F1";
      },
      START_TIMEOUT_MS))
      << e2e::screen_text(*session);
  // 115 writes of the figure, 15 ms apart, came first.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.6);
  EXPECT_TRUE(file_exists(work + "/CORDEXA.DAT"));
  EXPECT_FALSE(file_exists(bin + "/CORDEXA.DAT"));

  // Esc, Y: the main program ends in the launcher's place; the shell finds
  // the exit title box and its terminal in cooked mode.
  ASSERT_TRUE(e2e::exit_from_menu_bar(*session));
  EXPECT_EQ(cells(*session, 3, 2, 17), "Valdoran's Velmar");
  EXPECT_EQ(cells(*session, 3, 5, 21), "Tessaly Data Services");
  EXPECT_EQ(e2e::row_text(*session, 25), std::string(80, ' '));
  EXPECT_FALSE(file_exists(work + "/CORDEXA.MNU"));
}

TEST_F(LauncherEndToEnd, WithoutTheMainProgramTheErrorNamesTheMissingFile) {
  expect_error_screen("Error executing program.  Probable cause - File: VLMR320B.EXE  not found",
                      "Solution: Obtain required file and retry.");
}

TEST_F(LauncherEndToEnd, AnEmptyMainProgramIsAReadFault) {
  test_support::write_file(bin + "/VLMR320B", "");
  ::chmod((bin + "/VLMR320B").c_str(), 0755);
  expect_error_screen("Error executing program.  Probable cause - Read fault", "");
}

TEST_F(LauncherEndToEnd, AMainProgramThatCannotBeExecutedIsFileCorruption) {
  test_support::write_file(bin + "/VLMR320B", "#!/bin/sh\necho never\n");
  ::chmod((bin + "/VLMR320B").c_str(), 0644);
  expect_error_screen("Error executing program.  Probable cause - File corruption",
                      "Reload files and retry");
}

// Another program held the directory: the main program's refusal, a line
// on standard error, was written into the title screen at the cursor,
// inside the title box, and the title stayed. Then the launcher said so on
// a screen of its own, but only after the whole title animation (1.7 s);
// it asks first now, and no diamond of the figure is ever drawn.
TEST_F(LauncherEndToEnd, ADirectoryInUseIsRefusedOnAScreenOfItsOwn) {
  fs::copy_file(e2e::program_path("VLMR320B"), bin + "/VLMR320B");
  const int lock_fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);

  const auto started = std::chrono::steady_clock::now();
  auto session = start();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(e2e::wait_exit(*session, START_TIMEOUT_MS), platform::EXIT_BUSY);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.2);
  EXPECT_EQ(e2e::raw_output(*session).find("\u2666"), std::string::npos) << "a diamond was drawn";
  const std::string message = platform::DATABASE_IN_USE_MESSAGE;
  EXPECT_TRUE(starts_with(e2e::row_text(*session, 10), message + " "))
      << e2e::screen_text(*session);
  // The exit title box and the message alone: the title screen is gone.
  EXPECT_EQ(cells(*session, 3, 2, 17), "Valdoran's Velmar");
  for (int row = 11; row <= 25; ++row) {
    EXPECT_EQ(e2e::row_text(*session, row), std::string(80, ' ')) << row;
  }
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(e2e::cell_cp437(*session, 80, row), ' ') << row;
  EXPECT_EQ(e2e::cell_cp437(*session, 40, 3), ' ');
  EXPECT_TRUE(e2e::cooked_mode(*session));
  EXPECT_TRUE(fs::is_empty(work));
  ::close(lock_fd);
}

// A key typed while the figure builds up ends the animation at once: the
// rest of the figure is drawn without its pauses (their 1.6 s) and the
// main program starts; the key is dropped, so Enter does not open the
// File menu there.
TEST_F(LauncherEndToEnd, AKeyEndsTheTitleAnimationAtOnceAndIsDropped) {
  {
    // The stand-in waits for a line: the title screen stays to be seen.
    fs::copy_file(STAND_IN_PATH, bin + "/VLMR320B");
    auto session = start({"CORDEXA_STAND_IN_WAIT=1"});
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(title_begun(*session)) << e2e::screen_text(*session);
    const auto typed = std::chrono::steady_clock::now();
    e2e::send(*session, "x");
    ASSERT_TRUE(e2e::wait_for_row_text(*session, 25, "< Please Wait ... >", START_TIMEOUT_MS))
        << e2e::screen_text(*session);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count(), 1.0);
    e2e::wait_for_quiet(*session, 100, 1000);
    expect_whole_title(*session);
    e2e::send(*session, "\r");
    EXPECT_EQ(e2e::wait_exit(*session, START_TIMEOUT_MS), 0);
  }
  fs::remove(bin + "/VLMR320B");
  fs::copy_file(e2e::program_path("VLMR320B"), bin + "/VLMR320B");
  auto session = start();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(title_begun(*session)) << e2e::screen_text(*session);
  e2e::send(*session, "\r");
  ASSERT_TRUE(e2e::wait_until(
      *session, [&] { return e2e::menu_bar_ready(*session); }, START_TIMEOUT_MS))
      << e2e::screen_text(*session);
  e2e::settle(*session);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*session), "Search"))
      << "the key reached the menus";
  ASSERT_TRUE(e2e::exit_from_menu_bar(*session));
}

// Ctrl-Z on the title screen stops the launcher as a job, with the terminal
// given back; fg draws the title screen whole over what the shell wrote and
// the figure goes on to its end.
TEST_F(LauncherEndToEnd, CtrlZOnTheTitleStopsItAndFgDrawsTheTitleWhole) {
  fs::copy_file(STAND_IN_PATH, bin + "/VLMR320B");
  e2e::Options options = launcher_options({"CORDEXA_STAND_IN_WAIT=1"});
  options.job_control = true;
  auto session = e2e::start_program(options);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(title_begun(*session)) << e2e::screen_text(*session);
  e2e::send(*session, "\x1a");
  ASSERT_TRUE(e2e::wait_for_state(*session, 'T', START_TIMEOUT_MS));
  ASSERT_TRUE(e2e::wait_until(
      *session, [&] { return e2e::stop_count(*session) == 1; }, START_TIMEOUT_MS));
  EXPECT_EQ(e2e::last_stop_signal(*session), SIGTSTP);
  e2e::pump(*session, 50);
  EXPECT_TRUE(e2e::cooked_mode(*session));
  EXPECT_TRUE(e2e::cursor_visible(*session));
  EXPECT_EQ(e2e::foreground_group(*session), e2e::shell_group(*session));
  e2e::feed(e2e::screen(*session),
            "\x1b[0m\x1b[2J\x1b[H[1]+  Stopped  cordexa\r\n$ fg\r\ncordexa\r\n");

  e2e::resume_in_foreground(*session);
  ASSERT_TRUE(e2e::wait_for_row_text(*session, 25, "< Please Wait ... >", START_TIMEOUT_MS))
      << e2e::screen_text(*session);
  e2e::wait_for_quiet(*session, 100, 1000);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*session), "Stopped"))
      << e2e::screen_text(*session);
  expect_whole_title(*session);
  e2e::send(*session, "\r");
  EXPECT_TRUE(e2e::wait_for_text(*session, "STAND-IN MAIN PROGRAM RUNNING", START_TIMEOUT_MS));
  EXPECT_EQ(e2e::wait_exit(*session, START_TIMEOUT_MS), 0);
}

// A signal during the title ended the launcher with 0, as if the program
// had run; it is now 128 + the signal's number, the terminal given back.
TEST_F(LauncherEndToEnd, ASignalDuringTheTitleEndsWithItsOwnStatus) {
  fs::copy_file(STAND_IN_PATH, bin + "/VLMR320B");
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    auto session = start();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(e2e::wait_until(
        *session, [&] { return e2e::cell_cp437(*session, 1, 1) == 0xC9; }, START_TIMEOUT_MS));
    e2e::send_signal(*session, signal_number);
    EXPECT_EQ(e2e::wait_exit(*session, START_TIMEOUT_MS), 128 + signal_number);
    EXPECT_FALSE(e2e::screen_contains(e2e::screen(*session), "STAND-IN MAIN PROGRAM RUNNING"));
    EXPECT_TRUE(e2e::cooked_mode(*session));
    EXPECT_TRUE(e2e::cursor_visible(*session));
  }
}

}  // namespace
