#include "shell/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

#include "contacts/contact_record.h"
#include "contacts/entry_form.h"
#include "contacts/main_database.h"
#include "contacts/record_display.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "platform/terminal.h"
#include "screen/writer.h"
#include "shell/menu_file.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using test_support::file_exists;
using test_support::screen_attr;
using test_support::screen_row;
using test_support::screen_text;

// Runs `body` in a child process; the child's report (what `body` returns)
// comes back through a pipe. Returns the child's exit status and report.
struct ChildResult {
  int status = -1;
  std::string report;
};

ChildResult run_in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report = body();
    ssize_t ignored = ::write(pipe_fds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.report.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Lowers the descriptor limit so that only `free_slots` more files can be
// open at once.
void leave_free_descriptors(int free_slots) {
  int limit = 0;
  for (int free_found = 0; free_found < free_slots; ++limit) {
    if (::fcntl(limit, F_GETFD) == -1) ++free_found;
  }
  rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

class StartupTest : public ShellTest {};

TEST_F(StartupTest, ProbePassesWithEnoughDescriptorsAndClosesThemAgain) {
  int before = ::open("/dev/null", O_RDONLY);
  ::close(before);
  platform::clear_video_memory();
  shell_test::Screen blank = shell_test::current_screen();
  shell::check_open_files();
  EXPECT_EQ(shell_test::current_screen(), blank);
  int after = ::open("/dev/null", O_RDONLY);
  ::close(after);
  EXPECT_EQ(before, after);
}

// Too few descriptors: the configuration screen, a key, exit code 0, and
// no database file touched (the menu file goes too).
TEST_F(StartupTest, TooFewDescriptorsShowTheConfigurationScreen) {
  ChildResult child = run_in_child([] {
    leave_free_descriptors(5);
    shell_test::answer_waits({platform::key_for_char('x')});
    int code = -1;
    try {
      shell::startup();
    } catch (const test_support::ProgramEnded& ended) {
      code = ended.exit_code;
    }
    std::string report = std::to_string(code) + "\n";
    for (int row = 1; row <= 25; ++row) report += screen_row(row) + "\n";
    report += std::to_string(screen_attr(17, 2)) + " " + std::to_string(screen_attr(80, 25)) + " ";
    report += std::to_string(platform::cursor_row()) + "\n";
    report += std::to_string(shell_test::screens_at_wait.size());
    return report;
  });
  ASSERT_EQ(child.status, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = child.report.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(child.report.substr(start, end - start));
  }
  lines.push_back(child.report.substr(start));
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], std::to_string(platform::EXIT_REFUSED));
  auto row = [&](int r) {
    std::string text = lines[r];
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(2), "                System Configuration Error");
  EXPECT_EQ(row(3), std::string(62, '-'));
  EXPECT_EQ(row(5), "The current system configuration does not allow a sufficient");
  EXPECT_EQ(row(12), "The command FILES=15 or any number greater than 15 must be in");
  EXPECT_EQ(row(15), "Please edit your CONFIG.SYS file, reboot, and execute the");
  EXPECT_EQ(row(16), "program again.");
  EXPECT_EQ(row(19), "Press any key to return to DOS...");
  EXPECT_EQ(lines[26], "14 14 20");  // yellow on black; two line ends after the key
  EXPECT_EQ(lines[27], "1");         // one wait for the key
  EXPECT_TRUE(file_exists(dir.file("CORDEXA.def")));
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.DAT")));
}

TEST_F(StartupTest, StartupWritesTheFilesAndResetsTheRunState) {
  program::menu_column = 3;
  program::OutputDevice = "PRN";
  contacts::display_order = 4;
  contacts::search_mode = true;
  contacts::search_key = engine::make_key("SMITH");
  contacts::shown_record = 9;
  contacts::edit_mode = true;
  engine::engine_init();
  shell::startup();
  EXPECT_TRUE(contacts::database_open());
  contacts::close_database();
  EXPECT_TRUE(file_exists(dir.file("CORDEXA.def")));
  EXPECT_TRUE(file_exists(dir.file("CORDEXA.MNU")));
  EXPECT_TRUE(file_exists(dir.file("CORDEXA.DAT")));
  EXPECT_TRUE(file_exists(dir.file("CORDEXA.IX7")));
  EXPECT_EQ(program::menu_column, 0);
  EXPECT_EQ(program::menu_row, 1);
  EXPECT_EQ(program::report_format, 1);
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_EQ(contacts::display_order, 0);
  EXPECT_FALSE(contacts::search_mode);
  EXPECT_EQ(contacts::search_key.length, 0);
  EXPECT_EQ(contacts::shown_record, 0);
  EXPECT_FALSE(contacts::edit_mode);
  EXPECT_EQ(screen_attr(1, 1), 0x17);  // cleared in the scheme's blue
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::hidden);
}

TEST_F(StartupTest, FatalStopClosesTheDatabaseAndShowsTheMessage) {
  program::set_database_closer(shell_test::count_database_close);
  screen::open_popup(10, 10, 30, 15, 0, 7, 2, "");
  screen::open_popup(12, 12, 32, 17, 0, 7, 1, "");
  int code = exit_code_of([] { program::fatal_stop("Disk trouble"); });
  EXPECT_EQ(code, platform::EXIT_FATAL_STOP);
  EXPECT_EQ(shell_test::database_closes, 1);
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(screen_text(1, 1, 1), "\xDA");
  EXPECT_EQ(screen_text(3, 2, 17), "Valdoran's Velmar");
  EXPECT_EQ(screen_text(1, 10, 37), "Disk trouble - terminating execution.");
  EXPECT_EQ(screen_row(15), std::string(80, ' '));
  EXPECT_EQ(screen_attr(20, 20), 0x07);
  EXPECT_EQ(platform::cursor_row(), 11);
  // A second ending finds no database to close.
  exit_code_of([] { program::fatal_stop("again"); });
  EXPECT_EQ(shell_test::database_closes, 1);
}

TEST_F(StartupTest, StartupFatalHookShowsThePendingErrorCode) {
  shell::write_menu_file();
  program::set_database_closer(shell_test::count_database_close);
  engine::pending_io_error = 5;                            // kept by the engine
  platform::file_open(dir.file("NOTHERE.DAT"), O_RDONLY);  // a later operation: not shown
  int code = exit_code_of([] { shell::startup_fatal_hook(); });
  EXPECT_EQ(code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(shell_test::database_closes, 1);
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
  EXPECT_EQ(screen_text(1, 8, 13), "Error Code:5 ");
  EXPECT_EQ(screen_text(1, 10, 64),
            "Program terminating because this error. - terminating execution.");
}

// A real engine error during start-up: the code shown is that of the failed
// read, not that of writing ENGINE.ERR (which succeeded) or of the clean-up.
TEST_F(StartupTest, StartupFatalHookShowsTheCodeOfTheFailedOperation) {
  struct Case {
    int err;
    const char* shown;
  };
  for (Case c : {Case{EIO, "Error Code:162 "}, Case{ENOSPC, "Error Code:101 "}}) {
    SCOPED_TRACE(c.shown);
    engine::engine_init();
    engine::engine_exit_hook = shell::startup_fatal_hook;
    shell::write_menu_file();
    engine::DataFile file;
    engine::create_data_file(file, "FAULT.DAT", 20);
    uint8_t record[20] = {};
    engine::add_record(file, record);
    shell_test::answer_waits({platform::keys::ENTER});  // the engine's error box
    file_faults::inject_file_fault(1, c.err);
    int code = exit_code_of([&] { engine::read_record(file, 1, record); });
    file_faults::clear_file_faults();
    EXPECT_EQ(code, platform::EXIT_ENGINE_ERROR);
    EXPECT_TRUE(file_exists(dir.file("ENGINE.ERR")));
    EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
    EXPECT_EQ(screen_text(1, 8, 15), c.shown);
    platform::file_close(file.fd);
  }
}

// Once the database is open the engine's exit hook is the normal shutdown:
// an engine fatal error then closes the files (headers and index pages on
// disk), deletes the menu file and shows the exit screen without the
// "Error Code:" line of the start-up clean-up.
TEST_F(StartupTest, AfterStartupAnEngineFatalErrorEndsThroughShutdown) {
  engine::engine_init();
  engine::engine_exit_hook = shell::startup_fatal_hook;
  shell::startup();
  ASSERT_TRUE(contacts::database_open());
  EXPECT_NE(engine::engine_exit_hook, nullptr);
  EXPECT_NE(engine::engine_exit_hook, &shell::startup_fatal_hook);
  contacts::form_fields = contacts::FormFields{};
  contacts::form_fields.last_name = "Baker";
  contacts::form_to_record();
  ASSERT_EQ(contacts::main_database().add_contact(contacts::record_buffer), 1);

  shell_test::answer_waits({platform::keys::ENTER});  // the engine's error box
  int code = exit_code_of([] {
    engine::read_record(contacts::main_database().data_file(), 7, &contacts::record_buffer);
  });
  engine::engine_error = 0;
  engine::in_fatal_error = false;
  EXPECT_EQ(code, platform::EXIT_ENGINE_ERROR);
  EXPECT_FALSE(contacts::database_open());
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
  EXPECT_EQ(screen_text(3, 2, 17), "Valdoran's Velmar");
  EXPECT_NE(screen_text(1, 8, 11), "Error Code:");
  EXPECT_EQ(platform::cursor_row(), 7);
  // The data file's header counts the contact; its name key is on disk.
  engine::DataFile data;
  engine::open_data_file(data, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::file_length(data), 2);
  engine::close_data_file(data);
  engine::IndexFile names;
  engine::open_index_file(names, "CORDEXA.IX1", 38, true);
  ASSERT_TRUE(engine::engine_ok);
  int32_t record = 0;
  engine::KeyString key;
  engine::next_entry(names, record, key);
  EXPECT_TRUE(engine::engine_ok);
  EXPECT_EQ(record, 1);
  engine::close_index_file(names);
}

// SIGHUP/SIGTERM seen by a key wait: database closed, menu file deleted,
// the exit screen, exit status 128 + 15. (In a child: the request stays
// raised.)
TEST_F(StartupTest, TerminationRequestEndsInOrder) {
  shell::write_menu_file();
  ChildResult child = run_in_child([] {
    program::set_database_closer(shell_test::count_database_close);
    program::install_termination_ending();
    platform::script_keys({platform::keys::ENTER});
    platform::request_termination(SIGTERM);
    int code = -1;
    try {
      screen::get_key();
    } catch (const test_support::ProgramEnded& ended) {
      code = ended.exit_code;
    }
    return std::to_string(code) + " " + std::to_string(shell_test::database_closes) + " " +
           std::to_string(platform::cursor_row()) + " " + screen_text(3, 5, 21);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "143 1 7 Tessaly Data Services");
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
}

}  // namespace
