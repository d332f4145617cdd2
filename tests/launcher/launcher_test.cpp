// The launcher's pieces in-process: the diamond figure, the title screen in
// video memory, the error codes of a refused start and the error screen,
// and (in a child process) the exec of a stand-in main program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/start_program.h"
#include "launcher/title_screen.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/launcher/diamond_cells.h"
#include "tests/support/file_faults.h"
#include "tests/support/screen_session.h"

namespace {

using test_support::screen_attr;
using test_support::screen_row;
using test_support::screen_text;

// Compares what the launcher leaves in video memory, in shared variables and in returned codes
// with tables written out in the tests. The fixture gives each test a new screen session, no
// injected file faults and a foreign colour scheme. Screen tests follow the launcher's own order:
// title_screen first, please_wait over its bottom row, then show_start_error, which gets its code
// through the shared start_error. Starts that must be refused run inside the test process. The one
// that succeeds runs in a forked child, because a successful exec would replace the test process
// itself.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::start_screen_session();
    file_faults::clear_file_faults();
    screen::normal_attr = 0x1F;  // a scheme the launcher must not use
    screen::highlight_attr = 0x1E;
  }
  // The last fault injected by a test would otherwise still be set when the fixture is done.
  void TearDown() override { file_faults::clear_file_faults(); }
};

TEST_F(LauncherTest, DiamondFigureWritesEveryCellApexLast) {
  const auto& writes = launcher::diamond_figure;
  ASSERT_EQ(writes.size(), 115u);
  // A set drops repeats, so comparing it with the expected cells finds both missing and stray
  // ones, whatever the order of the writes.
  std::set<std::pair<int, int>> written;
  for (const auto& cell : writes) written.insert({cell.column, cell.row});
  EXPECT_EQ(written, launcher_test::diamond_cells());
  EXPECT_EQ(written.size(), 114u);  // so exactly one cell is written twice

  // Counts from the end, starting at 1: at(1) is writes[114], the last of the 115.
  const auto at = [&](size_t from_end) {
    const launcher::ScreenCell& cell = writes[writes.size() - from_end];
    return std::to_string(cell.column) + "," + std::to_string(cell.row);
  };
  // 55,18 is the right end of the figure's lowest row. The two writes after it go up the middle
  // column to the single cell of row 3.
  EXPECT_EQ(at(3), "55,18");
  EXPECT_EQ(at(2), "40,4");
  EXPECT_EQ(at(1), "40,3");

  // Scattered: no run of ten writes stays on one row.
  int run = 1;
  // run is the length of the current streak on one row: rows 5, 5, 5, 6 give 1, 2, 3, 1. A streak
  // of nine still passes.
  for (size_t i = 1; i < writes.size(); ++i) {
    run = writes[i].row == writes[i - 1].row ? run + 1 : 1;
    EXPECT_LT(run, 10) << "at write " << i;
  }
}

TEST_F(LauncherTest, TitleScreenInVideoMemory) {
  launcher::title_screen();

  // A corner, 78 edge cells and a corner fill the 80 columns.
  const std::string top = "\xC9" + std::string(78, '\xCD') + "\xBB";
  const std::string bottom = "\xC8" + std::string(78, '\xCD') + "\xBC";
  EXPECT_EQ(screen_row(1), top);
  EXPECT_EQ(screen_row(25), bottom);
  for (int row = 2; row <= 24; ++row) {
    EXPECT_EQ(screen_text(1, row, 1), "\xBA") << "row " << row;
    EXPECT_EQ(screen_text(80, row, 1), "\xBA") << "row " << row;
    EXPECT_EQ(screen_attr(1, row), 0x07) << "row " << row;
  }

  // Every cell holds a diamond in yellow on black exactly where the figure
  // has one.
  const auto figure = launcher_test::diamond_cells();
  // Covers only the inside of the frame, rows 2 to 24 and columns 2 to 79. The comparison works
  // both ways: a diamond outside the figure fails just as a missing one does.
  for (int row = 2; row <= 24; ++row) {
    for (int column = 2; column <= 79; ++column) {
      const bool diamond = screen_text(column, row, 1) == "\x04";
      EXPECT_EQ(diamond, figure.count({column, row}) == 1) << column << ", " << row;
      if (diamond) {
        EXPECT_EQ(screen_attr(column, row), 0x0E) << column << ", " << row;
      }
    }
  }

  struct Text {
    int column, row;
    std::string text;
    uint8_t attr;
  } const texts[] = {
      {39, 12, "THE", 0x0F},
      {36, 13, "VALDORAN'S", 0x0F},
      {38, 14, "VELMAR", 0x0F},
      {34, 20, "Version  3.20", 0x07},
  };
  // The text is compared in full, but the colour only at its first cell.
  for (const Text& t : texts) {
    EXPECT_EQ(screen_text(t.column, t.row, static_cast<int>(t.text.size())), t.text);
    EXPECT_EQ(screen_attr(t.column, t.row), t.attr) << t.text;
  }
  // The frame's rows write the blanks inside it in style 0 too.
  EXPECT_EQ(screen_attr(10, 10), 0x07);

  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::hidden);
  // SetUp left 0x1F and 0x1E here, so these values show that title_screen itself replaced the
  // scheme.
  EXPECT_EQ(screen::normal_attr, 0x07);
  EXPECT_EQ(screen::highlight_attr, 0x0E);
}

TEST_F(LauncherTest, PleaseWaitWithBlinkingDotsOverTheBottomEdge) {
  launcher::title_screen();
  launcher::please_wait();
  EXPECT_EQ(screen_text(31, 25, 19), "< Please Wait ... >");
  // The 19 characters start at column 31, which puts the three dots at 45 to 47. Their 0x8E is
  // 0x0E with the top bit, 0x80, added for blinking.
  for (int column = 31; column <= 49; ++column) {
    const bool dot = column >= 45 && column <= 47;
    EXPECT_EQ(screen_attr(column, 25), dot ? 0x8E : 0x0E) << "column " << column;
  }
  // The neighbours on both sides must still be the frame's edge, so the message may not write
  // wider than its 19 cells.
  EXPECT_EQ(screen_text(30, 25, 1), "\xCD");
  EXPECT_EQ(screen_text(50, 25, 1), "\xCD");
}

TEST_F(LauncherTest, ErrorTextsForEveryCode) {
  struct Case {
    int16_t code;
    const char* cause;
    const char* remedy;
  } const cases[] = {
      {2, "File: VLMR320B.EXE  not found", "Solution: Obtain required file and retry."},
      {8, "Insufficient memory", ""},
      {30, "Read fault", ""},
      {152, "Drive not ready", ""},
      {3, "File corruption", "Reload files and retry"},
      {5, "File corruption", "Reload files and retry"},
      {11, "File corruption", "Reload files and retry"},
      {162, "File corruption", "Reload files and retry"},
      {199, "File corruption", "Reload files and retry"},
  };
  // Codes 2, 8, 30 and 152 have causes of their own; the other five share one cause and remedy. An
  // empty remedy means there is no second line to show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    launcher::StartErrorTexts texts = launcher::start_error_texts(c.code);
    EXPECT_EQ(texts.cause, c.cause);
    EXPECT_EQ(texts.remedy, c.remedy);
  }
}

TEST_F(LauncherTest, ErrorScreenUnderTheExitTitleBox) {
  struct Case {
    int16_t code;
    std::string line10, line11;
  } const cases[] = {
      {2, "Error executing program.  Probable cause - File: VLMR320B.EXE  not found",
       "Solution: Obtain required file and retry."},
      {30, "Error executing program.  Probable cause - Read fault", ""},
      {8, "Error executing program.  Probable cause - Insufficient memory", ""},
      {152, "Error executing program.  Probable cause - Drive not ready", ""},
      {5, "Error executing program.  Probable cause - File corruption", "Reload files and retry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Run again for each case, since the previous pass left the launcher's colours and an error
    // screen behind.
    SetUp();
    launcher::title_screen();
    launcher::please_wait();
    // Set directly, without a start attempt, because show_start_error takes no argument and finds
    // the code here.
    launcher::start_error = c.code;
    launcher::show_start_error();
    // Fills a line to the full 80 columns. The longest message has 72 characters and gets 8
    // blanks; an empty remedy becomes a wholly blank row.
    auto padded = [](std::string text) {
      text.resize(80, ' ');
      return text;
    };
    EXPECT_EQ(screen_row(10), padded(c.line10));
    EXPECT_EQ(screen_row(11), padded(c.line11));
    EXPECT_EQ(screen_attr(1, 10), 0x07);
    // The exit title box, top left, in the launcher's fixed styles.
    EXPECT_EQ(screen_text(1, 1, 26), "\xDA" + std::string(24, '\xC4') + "\xBF");
    EXPECT_EQ(screen_text(3, 2, 17), "Valdoran's Velmar");
    EXPECT_EQ(screen_attr(3, 2), 0x0E);
    EXPECT_EQ(screen_text(3, 5, 21), "Tessaly Data Services");
    EXPECT_EQ(screen_attr(1, 1), 0x07);
    // Everything else of the title screen is gone.
    for (int row = 7; row <= 25; ++row) {
      if (row == 10 || row == 11) continue;
      EXPECT_EQ(screen_row(row), std::string(80, ' ')) << "row " << row;
    }
    // The shell goes on below the message.
    const int next_row = c.line11.empty() ? 11 : 12;
    EXPECT_EQ(screen::where_x(), 1);
    EXPECT_EQ(screen::where_y(), next_row);
  }
}

TEST_F(LauncherTest, ExecRefusalsMapToTheirCodes) {
  // Several errno values share a code. ENOENT from exec gives 11 and not 2, because 2 is kept for
  // a main program that is itself missing, while exec also reports ENOENT for a script whose
  // interpreter is missing.
  struct Case {
    int err;
    int16_t code;
  } const cases[] = {
      {ENOMEM, 8},   {EACCES, 5},      {EPERM, 5}, {ETXTBSY, 5}, {ENOEXEC, 11}, {ENOENT, 11},
      {ELIBBAD, 11}, {ENOMEDIUM, 152}, {EIO, 162}, {ENOTDIR, 3}, {ELOOP, 3},    {EMFILE, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::exec_error_code(c.err), c.code) << "errno " << c.err;
  }
}

// --- Refused starts: nothing is executed, the code comes back ------------

TEST_F(LauncherTest, RefusedStartsGiveTheirCodes) {
  test_support::ScratchDirectory dir;
  test_support::write_file(dir.file("empty"), "");
  test_support::write_file(dir.file("one_byte"), "M");
  // The script is well formed and gets no chmod, unlike the two below, so the permission is what
  // must refuse it.
  test_support::write_file(dir.file("not_executable"), "#!/bin/sh\necho hello\n");
  // At 64 bytes it is long enough not to count as a read fault, and the chmod lets it get as far
  // as the format check.
  test_support::write_file(dir.file("garbage"), std::string(64, '\x01'));
  ::chmod(dir.file("garbage").c_str(), 0755);
  test_support::write_file(dir.file("no_interpreter"), "#!/nonexistent/shell\n");
  ::chmod(dir.file("no_interpreter").c_str(), 0755);
  ::mkdir(dir.file("directory").c_str(), 0755);

  struct Case {
    const char* name;
    int16_t code;
  } const cases[] = {
      {"missing", 2},          // not found
      {"empty", 30},           // read fault
      {"one_byte", 30},        // fewer than 2 bytes
      {"not_executable", 5},   // no execute permission: access denied
      {"garbage", 11},         // not a program format
      {"no_interpreter", 11},  // the file is there, its interpreter is not
      {"directory", 5},        // cannot be read as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code must come back both as the result and in start_error, where the error screen looks
    // for it.
    EXPECT_EQ(launcher::start_main_program(dir.file(c.name), ""), c.code);
    EXPECT_EQ(launcher::start_error, c.code);
  }
  // "empty" is a regular file, so looking up a name beneath it fails with ENOTDIR, which gives 3
  // and not the 2 of a missing file.
  EXPECT_EQ(launcher::start_main_program(dir.file("empty/VLMR320B"), ""),
            3);  // a file as a directory
}

TEST_F(LauncherTest, FailingFileStepsGiveTheSystemsCode) {
  test_support::ScratchDirectory dir;
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7F escape.
  test_support::write_file(dir.file("VLMR320B"),
                           "\x7F"
                           "ELF and more");
  struct Case {
    // Counts the file steps of a start: 1 is the open, 2 the read, 3 the close. Another file
    // operation added before one of these would shift the numbers.
    const char* step;
    long nth;
    int err;
    int16_t code;
  } const cases[] = {
      {"open, no medium", 1, ENOMEDIUM, 152},   {"open, too many files", 1, EMFILE, 4},
      {"read, drive not ready", 2, ENXIO, 152}, {"read, I/O error", 2, EIO, 162},
      {"close, I/O error", 3, EIO, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    file_faults::clear_file_faults();
    // For example, nth 2 with EIO lets the open succeed and fails the read, giving 162. A read
    // that merely finds too few bytes gives 30 instead.
    file_faults::inject_file_fault(c.nth, c.err);
    EXPECT_EQ(launcher::start_main_program(dir.file("VLMR320B"), ""), c.code);
  }
}

TEST_F(LauncherTest, MainProgramPathIsBesideTheOwnExecutable) {
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  // readlink adds no terminating null, so the string is built from the returned length.
  std::string own(self, static_cast<size_t>(length));
  EXPECT_EQ(launcher::main_program_path(), own.substr(0, own.rfind('/')) + "/VLMR320B");
}

// --- A successful start, in a child process ------------------------------

std::string stand_in_report(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(LauncherTest, StandInGetsNoArgumentsSameDirectoryEnvironmentAndOnlyStandardStreams) {
  test_support::ScratchDirectory dir;
  const std::string report = dir.file("report.txt");
  // A command line of blanks must count as empty: both cases expect argc 1.
  for (const char* command_line : {"", "   "}) {
    SCOPED_TRACE(std::string("command line \"") + command_line + "\"");
    ::unlink(report.c_str());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("CORDEXA_STAND_IN_REPORT", report.c_str(), 1);
      ::setenv("CORDEXA_PROBE", "inherited", 1);
      ::open("/dev/null", O_RDONLY);  // a descriptor the main program must not get
      ::open(report.c_str(), O_WRONLY | O_CREAT, 0644);
      int out = ::open("/dev/null", O_WRONLY);
      ::dup2(out, 1);
      launcher::start_main_program(STAND_IN_PATH, command_line);
      ::_exit(99);  // not started
    }
    int status = 0;
    // Waiting first makes sure the report is finished before it is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::istringstream lines(stand_in_report(report));
    std::string line;
    std::vector<std::string> seen;
    while (std::getline(lines, line)) seen.push_back(line);
    ASSERT_GE(seen.size(), 5u) << stand_in_report(report);
    EXPECT_EQ(seen[0], "argc 1");
    EXPECT_EQ(seen[1], "argv VLMR320B");
    EXPECT_EQ(seen[2], "cwd " + dir.path);
    EXPECT_EQ(seen[3], "probe inherited");
    std::istringstream fds(seen[4].substr(3));
    std::set<int> open_fds;
    for (int fd; fds >> fd;) open_fds.insert(fd);
    EXPECT_EQ(open_fds, (std::set<int>{0, 1, 2}));
  }
}

}  // namespace
