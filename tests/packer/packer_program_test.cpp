// The packer program itself, run in a scratch directory: refused while
// another program holds the directory's lock, with not one byte changed;
// without a terminal on standard input, or with --yes, it packs at once and
// reports in plain lines on standard error. (What its screen shows is the
// end-to-end tests' business.)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "platform/exit_status.h"
#include "platform/lock.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Where the packer's standard streams go.
enum class Streams {
  no_terminal,     // input the null device, output and error files
  input_terminal,  // input a pseudo-terminal, output and error files
  terminal,        // all three a pseudo-terminal
};

struct ProgramRun {
  int exit_code = -1;
  std::string out, err;  // with Streams::terminal, everything in `err`
};

// Runs the packer in `cwd` with `args`.
ProgramRun run_packer(const std::string& cwd, const std::vector<std::string>& args = {},
                      Streams streams = Streams::no_terminal) {
  const std::string out = cwd + ".out", err = cwd + ".err";
  int master = -1;
  std::string slave_name;
  if (streams != Streams::no_terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
    slave_name = ::ptsname(master);
  }
  pid_t child = ::fork();
  if (child == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (master >= 0) {
      ::close(master);
      ::setsid();
      in = ::open(slave_name.c_str(), O_RDWR);
      if (streams == Streams::terminal) out_fd = err_fd = in;
    }
    ::dup2(in, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(98);
    ::setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv{const_cast<char*>("packer")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(PACKER_PATH, argv.data());
    ::_exit(99);
  }
  ProgramRun run;
  if (master >= 0) {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.err.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO: the child's side is closed
      }
    }
    ::close(master);
  }
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  run.out = test_support::read_file(out);
  if (streams != Streams::terminal) run.err = test_support::read_file(err);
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
  for (Streams streams : {Streams::no_terminal, Streams::input_terminal}) {
    ProgramRun run = run_packer(dir.path, {}, streams);
    EXPECT_EQ(run.exit_code, platform::EXIT_BUSY);
    EXPECT_EQ(run.err, "cordexa pack: " + std::string(platform::DATABASE_IN_USE_MESSAGE) + "\n");
    EXPECT_EQ(snapshot(dir.path), before);
  }
}

// What went wrong: without a terminal the packer refused to run ("packer
// runs in a terminal"), so it could not run from cron or a script. Now it
// packs at once with plain messages, as --yes does on a terminal.
TEST_F(PackerProgramTest, WithoutAScreenItPacksAtOnceAndSaysWhatItDid) {
  const std::string packed =
      "cordexa pack: CORDEXA.DAT packed: 2 contacts kept, 1 deleted contact removed; the "
      "seven index files deleted. The next start of cordexa builds them again.\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    Streams streams;
    bool data_file;
    int exit_code;
    std::string err;  // the whole of standard error (of the terminal)
  } cases[] = {
      {"no terminal", {}, Streams::no_terminal, true, 0, packed},
      {"no terminal, --yes", {"--yes"}, Streams::no_terminal, true, 0, packed},
      {"a terminal, -y", {"-y"}, Streams::terminal, true, 0, packed},
      {"no database",
       {},
       Streams::no_terminal,
       false,
       platform::EXIT_IO_ERROR,
       "cordexa pack: Could not open the data file CORDEXA.DAT - DOS error 2: No such file or "
       "directory.\n"},
      {"output not a terminal",
       {},
       Streams::input_terminal,
       true,
       platform::EXIT_REFUSED,
       "cordexa pack runs in a terminal: standard output is not a terminal. 'cordexa pack "
       "--yes' packs without one.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (!c.data_file) fs::remove(dir.file("cordexa.dat"));
    auto before = snapshot(dir.path);
    ProgramRun run = run_packer(dir.path, c.args, c.streams);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // A terminal turns the line end into CR LF; no screen was drawn on it.
    std::string err = run.err;
    if (c.streams == Streams::terminal && err.ends_with("\r\n"))
      err.replace(err.size() - 2, 2, "\n");
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(run.out, "");
    if (c.exit_code != 0) {
      EXPECT_EQ(snapshot(dir.path), before);
      continue;
    }
    EXPECT_EQ(test_support::read_file(dir.file("cordexa.dat")).size(), 569u * 3);
    for (int n = 1; n <= 7; ++n) {
      EXPECT_FALSE(test_support::file_exists(dir.file("CORDEXA.IX" + std::to_string(n))));
    }
  }
  // Counts agree in number.
  SetUp();
  test_support::write_file(dir.file("cordexa.dat"),
                           test_support::read_file(dir.file("cordexa.dat")).substr(0, 569 * 3) +
                               std::string(569, '\xFF'));
  EXPECT_EQ(run_packer(dir.path).err,
            "cordexa pack: CORDEXA.DAT packed: 1 contact kept, 2 deleted contacts removed; the "
            "seven index files deleted. The next start of cordexa builds them again.\n");
}

// What went wrong: the count line counted records that were never
// contacts among the deleted contacts removed: the records of zeros that
// a power loss left (adds it cut), which the recovery after an unclean end
// frees, and a cut import's records, which the pack undoes. It counts
// contacts only.
TEST_F(PackerProgramTest, TheCountLineCountsContactsOnly) {
  constexpr size_t SIZE = 569;
  // Record 0: no free chain, 569-byte records, the "in use" mark (every
  // program of ours left it, cut); then a contact, a deleted one and a
  // contact.
  std::string record0(SIZE, '\0');
  record0.replace(0, 4, std::string(4, '\xFF'));
  record0.replace(12, 2, std::string("\x39\x02", 2));
  const std::string marked = record0.substr(0, 561) + "IN USE  ";
  const std::string contact = std::string(4, '\0') + std::string(SIZE - 4, 'x');
  const std::string deleted = std::string(4, '\xFF') + std::string(SIZE - 4, 'x');
  const std::string three = contact + deleted + contact;
  // The journal of an import cut after it appended its records: the file's
  // four record positions before it and its header, no free record taken.
  std::string journal = "ADDBATCH" + test_support::le32(4) + record0.substr(0, 14);
  journal += test_support::le32(0);
  uint64_t hash = engine::fnv1a(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
  journal += test_support::le32(static_cast<int32_t>(hash & 0xFFFFFFFF)) +
             test_support::le32(static_cast<int32_t>(hash >> 32));
  const struct {
    const char* what;
    std::string data;
    std::string journal;  // CORDEXA.JNL, when there is one
  } cases[] = {
      {"a record of zeros after an unclean end", marked + three + std::string(SIZE, '\0'), ""},
      {"a cut import", marked + three + contact + contact, journal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    test_support::write_file(dir.file("cordexa.dat"), c.data);
    if (!c.journal.empty()) test_support::write_file(dir.file("CORDEXA.JNL"), c.journal);
    EXPECT_EQ(run_packer(dir.path, {"--yes"}).err,
              "cordexa pack: CORDEXA.DAT packed: 2 contacts kept, 1 deleted contact removed; the "
              "seven index files deleted. The next start of cordexa builds them again.\n");
    EXPECT_EQ(test_support::read_file(dir.file("cordexa.dat")).size(), SIZE * 3);
    EXPECT_FALSE(test_support::file_exists(dir.file("CORDEXA.JNL")));
  }
}

}  // namespace
