// The packer program itself, run in a scratch directory without a
// terminal: refused while another program holds the directory's lock, and
// without a terminal it says so; in both cases not one byte changes. (What
// it does on a terminal is the end-to-end tests' business.)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/lock.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs the packer in `cwd`: no arguments, standard input the null device,
// standard output and error a pipe.
ProgramRun run_packer(const std::string& cwd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(98);
    char name[] = "packer";
    char* argv[] = {name, nullptr};
    ::execv(PACKER_PATH, argv);
    ::_exit(99);
  }
  ::close(pipe_fds[1]);
  ProgramRun run;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}

// A child process that takes the directory's lock, as the main program
// does at its start, and holds it until it is let go.
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;

  explicit LockHolder(const std::string& dir) {
    int taken[2], release[2];
    if (::pipe(taken) != 0 || ::pipe(release) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(taken[0]);
      ::close(release[1]);
      char result =
          platform::lock_data_directory(dir.c_str()) == platform::LockResult::taken ? 'y' : 'n';
      if (::write(taken[1], &result, 1) != 1) ::_exit(1);
      char ignored;
      while (::read(release[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(taken[1]);
    ::close(release[0]);
    release_fd = release[1];
    char result = 'n';
    if (::read(taken[0], &result, 1) != 1 || result != 'y') pid = -1;
    ::close(taken[0]);
  }
  ~LockHolder() {
    if (release_fd >= 0) ::close(release_fd);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
};

// Every entry of the directory: its bytes, size and modification time.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    entries[entry.path().filename().string()] =
        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " " + test_support::read_file(entry.path().string());
  }
  return entries;
}

class PackerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data file with free records and the seven indexes: all a packer
    // would change.
    std::string bytes(569 * 4, 'x');
    for (int at : {0, 569 * 2}) bytes.replace(at, 4, std::string(4, '\xFF'));
    for (int at : {569, 569 * 3}) bytes.replace(at, 4, std::string(4, '\0'));
    test_support::write_file(dir.file("cordexa.dat"), bytes);
    for (int n = 1; n <= 7; ++n) {
      test_support::write_file(dir.file("CORDEXA.IX" + std::to_string(n)), "index");
    }
    test_support::write_file(dir.file("CORDEXA.def"), std::string(24, '\1'));
  }
  test_support::ScratchDirectory dir;
};

TEST_F(PackerProgramTest, RefusedWhileAnotherProgramHoldsTheDirectory) {
  auto before = snapshot(dir.path);
  LockHolder holder(dir.path);
  ASSERT_GT(holder.pid, 0);

  ProgramRun run = run_packer(dir.path);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, std::string(platform::DATABASE_IN_USE_MESSAGE) + "\n");
  EXPECT_EQ(snapshot(dir.path), before);
}

TEST_F(PackerProgramTest, WithoutATerminalItSaysSoAndChangesNothing) {
  auto before = snapshot(dir.path);
  ProgramRun run = run_packer(dir.path);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "packer runs in a terminal: standard output is not a terminal.\n");
  EXPECT_EQ(snapshot(dir.path), before);
}

}  // namespace
