// The printer for real: a private spooler (cupsd) started by the test on a
// socket of its own, with a raw queue as the default destination. The queue
// hands every job to a small backend that appends the job's bytes to a
// file, which the test compares with the expected output.
//
// (A raw queue on a file: device URI prints nothing in CUPS 2.4, since no
// filter runs for it, hence the backend in a private ServerBin that links
// the system's programs otherwise.)
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "reports/output_device.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/popup.h"
#include "shell/state.h"
#include "tests/reports/report_fixture.h"

extern char** environ;

namespace reports::testing {
namespace {

namespace fs = std::filesystem;
namespace keys = platform::keys;

constexpr const char* QUEUE = "cordexa-test";

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Runs a program to its end; its exit status, or -1.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Spooler {
  std::string dir;
  std::string socket;
  std::string output;  // what the queue has printed
  pid_t pid = -1;
  std::string failure;  // why it could not be started, "" when running
};
Spooler spooler;

void start_spooler() {
  std::string cupsd = find_program("cupsd");
  std::string lpadmin = find_program("lpadmin");
  if (cupsd.empty() || lpadmin.empty()) {
    spooler.failure = "cupsd or lpadmin is not installed (Debian: cups, cups-client)";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "cordexa-cups-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    spooler.failure = "no scratch directory";
    return;
  }
  spooler.dir = pattern;
  const std::string& d = spooler.dir;
  chmod(d.c_str(), 0755);
  for (const char* sub : {"root", "spool", "cache", "state", "log", "tmp", "out", "bin"}) {
    fs::create_directory(d + "/" + sub);
    chmod((d + "/" + sub).c_str(), 0755);
  }
  chmod((d + "/out").c_str(), 0777);
  spooler.socket = d + "/cups.sock";
  spooler.output = d + "/out/printed";

  // ServerBin: the system's programs, and a backend of our own.
  for (const auto& entry : fs::directory_iterator("/usr/lib/cups")) {
    if (entry.path().filename() != "backend") {
      fs::create_symlink(entry.path(), d + "/bin/" + entry.path().filename().string());
    }
  }
  fs::create_directory(d + "/bin/backend");
  chmod((d + "/bin/backend").c_str(), 0755);
  write_text(d + "/bin/backend/testfile",
             "#!/bin/sh\n"
             "[ $# -eq 0 ] && { echo 'direct testfile \"Unknown\" \"Test file\"'; exit 0; }\n"
             "out=${DEVICE_URI#testfile:}\n"
             "if [ $# -ge 6 ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi\n",
             0700);

  group* own_group = getgrgid(getgid());
  write_text(d + "/root/cups-files.conf",
             "FileDevice Yes\n"
             "ServerRoot " +
                 d +
                 "/root\n"
                 "ServerBin " +
                 d +
                 "/bin\n"
                 "RequestRoot " +
                 d +
                 "/spool\n"
                 "CacheDir " +
                 d +
                 "/cache\n"
                 "StateDir " +
                 d +
                 "/state\n"
                 "TempDir " +
                 d +
                 "/tmp\n"
                 "ErrorLog " +
                 d +
                 "/log/error_log\n"
                 "AccessLog " +
                 d +
                 "/log/access_log\n"
                 "PageLog " +
                 d +
                 "/log/page_log\n"
                 "Printcap " +
                 d +
                 "/printcap\n"
                 "SystemGroup " +
                 std::string(own_group != nullptr ? own_group->gr_name : "root") + "\n");
  write_text(d + "/root/cupsd.conf",
             "Listen " + spooler.socket +
                 "\n"
                 "Browsing No\n"
                 "WebInterface No\n"
                 "DefaultAuthType None\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                 "  </Limit>\n</Policy>\n");

  std::vector<std::string> argv = {
      cupsd, "-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawn(&spooler.pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    spooler.failure = "cupsd could not be started";
    return;
  }
  setenv("CUPS_SERVER", spooler.socket.c_str(), 1);
  reset_printer_connection();
  for (int i = 0; i < 100 && access(spooler.socket.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (run_program({lpadmin, "-p", QUEUE, "-v", "testfile:" + spooler.output, "-E", "-m", "raw"}) !=
          0 ||
      run_program({lpadmin, "-d", QUEUE}) != 0) {
    spooler.failure = "the test queue could not be set up (see " + d + "/log/error_log)";
  }
}

void stop_spooler() {
  if (spooler.pid > 0) {
    kill(spooler.pid, SIGTERM);
    waitpid(spooler.pid, nullptr, 0);
    spooler.pid = -1;
  }
  if (!spooler.dir.empty() && spooler.failure.empty()) {
    std::error_code ignored;
    fs::remove_all(spooler.dir, ignored);
  }
}

// The printed bytes once they stop growing (the job runs after submission).
std::string printed_bytes(size_t expected_size) {
  for (int i = 0; i < 200; ++i) {
    std::error_code error;
    auto size = fs::file_size(spooler.output, error);
    if (!error && size >= expected_size) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return test_support::read_file(spooler.output);
}

class PrinterTest : public ReportTest {
 protected:
  static void SetUpTestSuite() {
    ReportTest::SetUpTestSuite();
    start_spooler();
  }
  static void TearDownTestSuite() { stop_spooler(); }
  void SetUp() override {
    if (!spooler.failure.empty()) GTEST_SKIP() << "no private print spooler: " << spooler.failure;
    ReportTest::SetUp();
  }
};

TEST_F(PrinterTest, LongFormOnTheRawQueueIsPrintedByteForByte) {
  ASSERT_TRUE(printer_ready());
  add_fixture();
  // Printer from the list: ready, so no "Printer Error".
  answer_waits({{keys::UP}, {keys::ENTER}});
  choose_output_device();
  ASSERT_EQ(shell::OutputDevice, "PRN");
  EXPECT_EQ(screen::popup_depth(), 0);

  shell::ReportOrder = 1;
  shell::report_format = 1;
  fill_range_defaults(report_ranges);
  run_report();
  std::string expected = golden("long_by_name_printer.txt");
  EXPECT_EQ(printed_bytes(expected.size()), expected);
}

TEST_F(PrinterTest, StoppedQueueIsNotReadyAndGivesPrinterError) {
  std::string cupsdisable = find_program("cupsdisable");
  std::string cupsenable = find_program("cupsenable");
  if (cupsdisable.empty()) GTEST_SKIP() << "cupsdisable is not installed";
  ASSERT_EQ(run_program({cupsdisable, QUEUE}), 0);
  EXPECT_FALSE(printer_ready());
  answer_waits({{keys::UP}, {keys::ENTER}, {keys::ENTER}});
  choose_output_device();
  EXPECT_EQ(shell::OutputDevice, "CON");
  EXPECT_NE(kept_text(wait_screens().back(), 1, 12, 80).find("Printer Error"), std::string::npos);
  run_program({cupsenable, QUEUE});
  EXPECT_TRUE(printer_ready());
}

}  // namespace
}  // namespace reports::testing
