// The packer's record counter on a real terminal (a pseudo-terminal of the
// test's own): the terminal is otherwise brought up to date only at a wait
// for a key, so the counter must be sent while the pack runs, and not at
// every record.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/terminal.h"
#include "screen/console.h"
#include "tests/e2e/virtual_screen.h"
#include "tests/support/test_support.h"
#include "utilities/pack_data_file.h"

namespace {

constexpr int RECORD_SIZE = 569;
constexpr int RECORDS = 20000;

// A header without a free chain, then RECORDS records in use.
std::string data_file_of_records_in_use() {
  std::string header(RECORD_SIZE, '\0');
  header[0] = header[1] = header[2] = header[3] = '\xFF';  // first_free -1
  header[12] = '\x39';                                     // record_size 569
  header[13] = '\x02';
  std::string record(RECORD_SIZE, 'x');
  record[0] = record[1] = record[2] = record[3] = '\0';  // in use
  std::string bytes = header;
  for (int n = 0; n < RECORDS; ++n) bytes += record;
  return bytes;
}

// Runs pack_data_file(20, 1) in a child process whose terminal is a new
// pseudo-terminal of 80 x 25, and gives back everything the child wrote to
// it. The child ends at once after the pack, without a further update.
std::string terminal_output_of_pack() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ::ioctl(master, TIOCSWINSZ, &size);
  const std::string slave_name = ::ptsname(master);

  pid_t child = ::fork();
  if (child == 0) {
    ::close(master);
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(2);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (!platform::start_terminal()) ::_exit(3);
    screen::init_console();
    utilities::pack_data_file(20, 1);
    ::_exit(0);
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child's side is closed
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return output;
}

TEST(PackerTerminalTest, CounterReachesTheTerminalWhileThePackRuns) {
  test_support::ScratchDirectory dir;
  test_support::write_file(dir.file("CORDEXA.DAT"), data_file_of_records_in_use());

  const std::string output = terminal_output_of_pack();

  e2e::VirtualScreen terminal(80, 25);
  e2e::feed(terminal, output);
  // Some record number stands at column 20 of line 1: sent during the scan.
  const std::string counter = e2e::row_text(terminal, 1).substr(19, 4);
  EXPECT_GE(std::atoi(counter.c_str()), 1) << "line 1: \"" << e2e::row_text(terminal, 1) << "\"";
  // Not at every one of the 20,000 records: an update per record would be
  // about 100 kilobytes.
  EXPECT_LT(output.size(), 20000u);
  EXPECT_EQ(test_support::read_file(dir.file("CORDEXA.DAT")).size(),
            static_cast<size_t>(RECORD_SIZE) * (RECORDS + 1));
}

}  // namespace
