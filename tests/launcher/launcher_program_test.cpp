// The launcher program itself, copied into a scratch directory beside a
// missing, empty, unusable or stand-in VLMR320B, run without a terminal.
// (What it shows on a terminal is the end-to-end tests' business.)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;
  double seconds = 0;
};

// Runs `program` with `args` in directory `cwd`, standard streams on the
// null device, and the report variable of the stand-in set.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& report) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(98);
    ::setenv("CORDEXA_STAND_IN_REPORT", report.c_str(), 1);
    std::vector<char*> argv;
    std::string name = "launcher";
    argv.push_back(name.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(99);
  }
  ProgramRun run;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

class LauncherProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = dir.file("bin");
    work = dir.file("work");
    fs::create_directory(bin);
    fs::create_directory(work);
    launcher = bin + "/launcher";
    fs::copy_file(LAUNCHER_PATH, launcher);
    report = dir.file("report.txt");
  }
  ProgramRun run_launcher(const std::vector<std::string>& args = {}) {
    return run_program(launcher, args, work, report);
  }

  test_support::ScratchDirectory dir;
  std::string bin, work, launcher, report;
};

TEST_F(LauncherProgramTest, RefusedStartsEndWithTheRefusedStatusAfterTheTitle) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    fs::perms mode;
  } const cases[] = {
      {"missing", nullptr, fs::perms::none},
      {"empty", "", fs::perms::owner_all},
      {"not executable", "#!/bin/sh\nexit 7\n", fs::perms::owner_read | fs::perms::owner_write},
      {"not a program", "\x01\x02\x03\x04 not a program", fs::perms::owner_all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string main_program = bin + "/VLMR320B";
    fs::remove(main_program);
    if (c.contents != nullptr) {
      test_support::write_file(main_program, c.contents);
      fs::permissions(main_program, c.mode);
    }
    ProgramRun run = run_launcher();
    EXPECT_EQ(run.exit_code, platform::EXIT_REFUSED);
    // 115 writes of the figure, 15 ms apart.
    EXPECT_GE(run.seconds, 1.6);
    EXPECT_FALSE(test_support::file_exists(report));
  }
}

TEST_F(LauncherProgramTest, MainProgramRunsInTheLaunchersPlaceWithoutArguments) {
  fs::copy_file(STAND_IN_PATH, bin + "/VLMR320B");
  ProgramRun run = run_launcher();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_GE(run.seconds, 1.6);
  const std::string seen = test_support::read_file(report);
  EXPECT_NE(seen.find("argc 1\nargv VLMR320B\n"), std::string::npos) << seen;
  // Started from another directory: it stays the working directory.
  EXPECT_NE(seen.find("cwd " + fs::canonical(work).string() + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("fds 0 1 2\n"), std::string::npos) << seen;
}

}  // namespace
