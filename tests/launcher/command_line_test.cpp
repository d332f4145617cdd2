// The command lines of the three programs, run as built: what each answers
// on standard output and error, its exit code, and that it touches nothing.
// The directory they run in is locked by the test, so a program that went
// on past its command line would refuse it ("in use", exit code 1) instead
// of answering; the directory must stay empty. Then the launcher's
// commands: each program found beside the launcher or in the installed
// programs' directory, given the arguments that follow the command.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs `program` with `args` in `cwd`: standard input the null device,
// standard output and error into files beside `cwd`.
ProgramRun run(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& report = "") {
  const std::string out = cwd + ".out", err = cwd + ".err";
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(98);
    if (!report.empty()) ::setenv("CORDEXA_STAND_IN_REPORT", report.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(99);
  }
  ProgramRun result;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Case {
  const char* program;
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // the whole of standard output, or its start when it ends in "..."
  std::string err;  // a part of standard error; "" for none at all
};

bool output_matches(const std::string& out, const std::string& expected) {
  const std::string dots = "...";
  if (expected.size() >= dots.size() && expected.ends_with(dots)) {
    return out.starts_with(expected.substr(0, expected.size() - dots.size()));
  }
  return out == expected;
}

TEST(CommandLine, HelpVersionAndUsageTouchNothing) {
  test_support::ScratchDirectory scratch;
  const std::string work = scratch.file("work");
  fs::create_directory(work);
  const int lock_fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);

  const std::string usage = "Usage: cordexa [OPTION] [COMMAND [ARGUMENT...]]\n";
  const std::string pack_usage = "Usage: cordexa pack [OPTION]\n";
  const std::string main_usage = "Usage: VLMR320B [OPTION]\n";
  const Case cases[] = {
      {LAUNCHER_PATH, {"--help"}, 0, usage + "...", ""},
      {LAUNCHER_PATH, {"-h", "pack"}, 0, usage + "...", ""},
      {LAUNCHER_PATH, {"--version"}, 0, "cordexa 3.20\n", ""},
      {LAUNCHER_PATH, {"-V"}, 0, "cordexa 3.20\n", ""},
      {LAUNCHER_PATH, {"--bogus"}, 2, "", "unrecognized option '--bogus'\n" + usage},
      {LAUNCHER_PATH, {"-x"}, 2, "", usage},
      {LAUNCHER_PATH, {"CORDEXA.DAT"}, 2, "", "cordexa: unknown command 'CORDEXA.DAT'\n" + usage},
      {LAUNCHER_PATH, {"pack", "--version"}, 0, "cordexa pack 3.20\n", ""},
      {LAUNCHER_PATH, {"pack", "--help"}, 0, pack_usage + "...", ""},
      {LAUNCHER_PATH, {"pack", "now"}, 2, "", "unexpected argument 'now'\n" + pack_usage},
      {PACKER_PATH, {"--help"}, 0, pack_usage + "...", ""},
      {PACKER_PATH, {"-V"}, 0, "cordexa pack 3.20\n", ""},
      {PACKER_PATH, {"--help=all"}, 2, "", pack_usage},
      {PACKER_PATH, {"-"}, 2, "", "unexpected argument '-'\n"},
      {MAIN_PROGRAM_PATH, {"--version"}, 0, "VLMR320B 3.20\n", ""},
      {MAIN_PROGRAM_PATH, {"--help"}, 0, main_usage + "...", ""},
      {MAIN_PROGRAM_PATH, {"--", "x"}, 2, "", "unexpected argument 'x'\n" + main_usage},
      {MAIN_PROGRAM_PATH, {"-"}, 2, "", "VLMR320B: unexpected argument '-'\n"},
      // -C needs its directory.
      {LAUNCHER_PATH, {"-C"}, 2, "", "cordexa: option requires an argument -- 'C'\n" + usage},
      {LAUNCHER_PATH, {"--directory"}, 2, "", "option '--directory' requires an argument\n"},
      {LAUNCHER_PATH, {"--version=1"}, 2, "", "option '--version' doesn't allow an argument\n"},
      // Help wherever it stands before "--", even behind what is not understood.
      {LAUNCHER_PATH, {"--bogus", "--help"}, 0, usage + "...", ""},
      {LAUNCHER_PATH, {"-C", "x", "-h"}, 0, usage + "...", ""},
      {LAUNCHER_PATH, {"pack", "--bogus", "-h"}, 0, pack_usage + "...", ""},
      {LAUNCHER_PATH, {"pack", "-y", "--help"}, 0, pack_usage + "...", ""},
      {LAUNCHER_PATH, {"pack", "-x"}, 2, "", "cordexa pack: invalid option -- 'x'\n"},
      {LAUNCHER_PATH, {"pack", "--", "-h"}, 2, "", "cordexa pack: unexpected argument '-h'\n"},
      {LAUNCHER_PATH, {"export", "vcard", "--help"}, 0, "Usage: cordexa export [OPTION]...", ""},
      {LAUNCHER_PATH, {"export", "vcard", "out.vcf", "-h"}, 0, "Usage: cordexa export...", ""},
      {LAUNCHER_PATH, {"import", "-h", "in.vcf"}, 0, "Usage: cordexa import [OPTION]...", ""},
      {LAUNCHER_PATH, {"import", "-in.vcf"}, 2, "", "cordexa import: invalid option -- 'i'\n"},
      {LAUNCHER_PATH, {"export", "csv", "--out"}, 2, "", "unrecognized option '--out'\n"},
  };
  for (const Case& c : cases) {
    std::string line = fs::path(c.program).filename().string();
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    ProgramRun result = run(c.program, c.args, work);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(output_matches(result.out, c.out)) << result.out;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(contains(result.err, c.err)) << result.err;
      EXPECT_TRUE(contains(result.err, "--help' for more information.\n")) << result.err;
    }
    EXPECT_TRUE(fs::is_empty(work));
  }
  // --help lists every command and every option.
  const std::string help = run(LAUNCHER_PATH, {"--help"}, work).out;
  for (const char* command : {"\n  pack ", "\n  export ", "\n  import ", "-C, --directory=DIR",
                              "-h, --help", "-V, --version"}) {
    EXPECT_TRUE(contains(help, command)) << command;
  }
  EXPECT_TRUE(contains(run(LAUNCHER_PATH, {"pack", "-h"}, work).out, "-y, --yes"));
  ::close(lock_fd);
}

// A file name after "--" is a file name, even "-h": the import reads it,
// and is refused because the test holds the lock (nothing is added).
TEST(CommandLine, AfterTheDoubleDashEverythingIsAFile) {
  test_support::ScratchDirectory scratch;
  const std::string work = scratch.file("work");
  fs::create_directory(work);
  test_support::write_file(work + "/-h", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dash\r\nEND:VCARD\r\n");
  const int lock_fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "--", "-h"}, {"export", "vcard", "--", "--help"}}) {
    SCOPED_TRACE(args[0]);
    ProgramRun result = run(LAUNCHER_PATH, args, work);
    EXPECT_EQ(result.exit_code, platform::EXIT_BUSY) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(contains(result.err, "cordexa " + args[0] + ": The database in this directory"))
        << result.err;
  }
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(work)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"-h"});
  ::close(lock_fd);
}

// The launcher copied into a scratch tree (bin/launcher) beside the
// installed programs' directory (libexec/cordexa), with a stand-in that
// reports its arguments.
class LauncherCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"bin", "libexec/cordexa", "work"}) {
      fs::create_directories(scratch.file(dir));
    }
    launcher = scratch.file("bin/launcher");
    fs::copy_file(LAUNCHER_PATH, launcher);
    report = scratch.file("report.txt");
  }
  // The stand-in's arguments, one a line, after `launcher args`.
  std::string arguments_seen(const std::vector<std::string>& args) {
    fs::remove(report);
    ProgramRun result = run(launcher, args, scratch.file("work"), report);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string seen;
    for (size_t at = 0; (at = report_text().find("argv ", at)) != std::string::npos;) {
      size_t end = report_text().find('\n', at);
      seen += report_text().substr(at + 5, end - at - 5) + "|";
      at = end;
    }
    return seen;
  }
  std::string report_text() { return read_file(report); }

  test_support::ScratchDirectory scratch;
  std::string launcher, report;
};

TEST_F(LauncherCommands, EachCommandStartsItsProgramWithTheArgumentsThatFollow) {
  fs::copy_file(STAND_IN_PATH, scratch.file("bin/packer"));
  fs::copy_file(STAND_IN_PATH, scratch.file("libexec/cordexa/interchange"));
  EXPECT_EQ(arguments_seen({"pack"}), "packer|");
  EXPECT_EQ(arguments_seen({"pack", "-x", "two words"}), "packer|-x|two words|");
  EXPECT_EQ(arguments_seen({"export", "--to", "out.vcf"}), "interchange|export|--to|out.vcf|");
  EXPECT_EQ(arguments_seen({"import", "in.csv"}), "interchange|import|in.csv|");
  EXPECT_TRUE(fs::is_empty(scratch.file("work")));
}

TEST_F(LauncherCommands, AMissingProgramIsNamedAndEndsWithExitCodeOne) {
  for (const char* command : {"pack", "export"}) {
    SCOPED_TRACE(command);
    ProgramRun result = run(launcher, {command, "--help"}, scratch.file("work"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(contains(result.err, std::string("cannot run '") + command + "'")) << result.err;
    EXPECT_TRUE(contains(result.err, "is missing")) << result.err;
  }
  EXPECT_TRUE(fs::is_empty(scratch.file("work")));
}

// -C DIR as make and git take it: each one in turn, a relative one from
// the one before; the main program and every command start in the last.
TEST_F(LauncherCommands, DashCChangesToTheDirectoryForEveryCommand) {
  fs::copy_file(STAND_IN_PATH, scratch.file("bin/packer"));
  fs::copy_file(STAND_IN_PATH, scratch.file("libexec/cordexa/interchange"));
  fs::create_directories(scratch.file("data/sub"));
  const std::string data = fs::canonical(scratch.file("data")).string();
  const struct {
    std::vector<std::string> args;
    std::string argv, cwd;
  } cases[] = {
      {{"-C", "../data", "pack"}, "packer|", data},
      {{"-C../data", "pack", "-y"}, "packer|-y|", data},
      {{"--directory=../data", "export", "csv", "-"}, "interchange|export|csv|-|", data},
      {{"--directory", "../data", "import", "-C", "x"}, "interchange|import|-C|x|", data},
      {{"-C", "..", "-C", "data/sub", "import", "in.vcf"},
       "interchange|import|in.vcf|",
       data + "/sub"},
      {{"-C", data, "-C", "..", "pack"}, "packer|", fs::canonical(scratch.path).string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(arguments_seen(c.args), c.argv);
    EXPECT_TRUE(contains(report_text(), "\ncwd " + c.cwd + "\n")) << report_text();
  }
  EXPECT_TRUE(fs::is_empty(scratch.file("work")));
}

TEST_F(LauncherCommands, ADirectoryThatCannotBeEnteredIsNamedAndNothingStarts) {
  fs::copy_file(STAND_IN_PATH, scratch.file("bin/packer"));
  test_support::write_file(scratch.file("file.txt"), "x");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-C", "../missing", "pack"},
       "cordexa: cannot change to the directory '../missing': No such file or directory\n"},
      {{"-C", "../file.txt"},
       "cordexa: cannot change to the directory '../file.txt': Not a directory\n"},
      {{"-C", "", "pack"},
       "cordexa: cannot change to the directory '': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    fs::remove(report);
    ProgramRun result = run(launcher, c.args, scratch.file("work"), report);
    EXPECT_EQ(result.exit_code, platform::EXIT_REFUSED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(fs::exists(report)) << "a program was started";
  }
}

// The real packer through the real launcher, on another directory and
// without a terminal: the database there is packed, the current directory
// is left alone.
TEST(CommandLine, DashCPacksTheDatabaseInTheDirectoryWithoutATerminal) {
  test_support::ScratchDirectory scratch;
  const std::string work = scratch.file("work"), data = scratch.file("data");
  fs::create_directory(work);
  fs::create_directory(data);
  std::string header(569, '\0'), in_use(569, 'x'), free_record(569, '\xFF');
  header.replace(0, 4, std::string(4, '\xFF'));
  in_use.replace(0, 4, std::string(4, '\0'));
  test_support::write_file(data + "/CORDEXA.DAT", header + free_record + in_use);
  test_support::write_file(data + "/CORDEXA.IX1", "index");
  ProgramRun result = run(LAUNCHER_PATH, {"-C", "../data", "pack"}, work);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "cordexa pack: CORDEXA.DAT packed: 1 contact kept, 1 deleted contact removed; the "
            "seven index files deleted. The next start of cordexa builds them again.\n");
  EXPECT_EQ(test_support::read_file(data + "/CORDEXA.DAT").size(), 569u * 2);
  EXPECT_FALSE(fs::exists(data + "/CORDEXA.IX1"));
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(LauncherCommands, TheMainProgramIsFoundInTheInstalledProgramsDirectory) {
  fs::copy_file(STAND_IN_PATH, scratch.file("libexec/cordexa/VLMR320B"));
  EXPECT_EQ(arguments_seen({}), "VLMR320B|");
  // -C works for the main program too: it starts in the directory, with
  // no arguments.
  fs::create_directory(scratch.file("data"));
  EXPECT_EQ(arguments_seen({"-C", "../data"}), "VLMR320B|");
  EXPECT_TRUE(contains(report_text(), "\ncwd " + fs::canonical(scratch.file("data")).string()))
      << report_text();
}

}  // namespace
