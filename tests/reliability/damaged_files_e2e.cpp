// Damaged files at the start: each file of the database directory (the
// data file, the seven index files, the settings file and the menu file)
// replaced by something that is not what the program wrote, then the real
// main program started on a pseudo-terminal. Each row must start to the
// menu or end with its designed message within ROW_BOUND_MS, give the
// terminal back, and leave everything outside the directory unchanged (a
// link may name a file of the user's, which is never written through).
//
// One test per file, the damages as rows; a row's expected outcome is in
// expected_outcome, the one place to change when the program's answer to a
// damage changes by design.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "engine/page_cache.h"
#include "program/settings.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// From the start to the menu or the designed message. A row over the bound
// runs once more, since a loaded machine can slow one start; the outcome
// is waited for longer, so that a slow start still shows what it does.
constexpr int ROW_BOUND_MS = 1000;
constexpr int OUTCOME_WAIT_MS = 5000;
// A uid and gid without rights to anything of root's, for the unreadable
// rows when the tests run as root (root reads a file of mode 000).
constexpr uid_t NOBODY = 65534;

enum class Damage {
  empty,
  cut,       // cut to 1001 bytes: no whole record
  one_more,  // one byte beyond the whole records
  random,    // 5000 random bytes
  random_header,
  sparse,  // the file extended to 2 GiB, a hole behind its bytes
  directory,
  fifo,
  link_to_zero,
  link_outside,
  unreadable,
  read_only,  // mode 444: read, never written
};

struct Row {
  Damage damage;
  const char* name;
};

const Row ROWS[] = {
    {Damage::empty, "0 bytes"},
    {Damage::cut, "cut to 1001 bytes"},
    {Damage::one_more, "one byte more"},
    {Damage::random, "random bytes"},
    {Damage::random_header, "random header"},
    {Damage::sparse, "sparse 2 GiB"},
    {Damage::directory, "a directory"},
    {Damage::fifo, "a FIFO"},
    {Damage::link_to_zero, "a link to /dev/zero"},
    {Damage::link_outside, "a link to a file outside"},
    {Damage::unreadable, "unreadable"},
    {Damage::read_only, "read-only"},
};

const char* const FILES[] = {"CORDEXA.DAT", "CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3",
                             "CORDEXA.IX4", "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7",
                             "CORDEXA.def", "CORDEXA.MNU"};

const std::string MENU = "menu";
const std::string WARNING_THEN_MENU = "index warning, then menu";

std::string engine_error(int number) {
  return "engine error " + std::to_string(number);
}
std::string report(const std::string& line) {
  return "ends: " + line;
}

// What the program answers to each damage, by kind of file. The index
// column holds what every index file answers: a damaged index (a size that
// is not whole pages, a header that does not fit its key length, a root or
// free head outside the file) is removed after the start-up warning and
// rebuilt from the data file; a directory in its place is not ours to
// remove and ends in the run-time report (INDEX_DIRECTORY names the file);
// a file the program cannot open or make ends in its designed message;
// everything else starts to the menu.
struct Expected {
  Damage damage;
  std::string data, index, settings, menu;
};

const std::string INDEX_DIRECTORY = "(the index file's name)";

const Expected EXPECTED[] = {
    {Damage::empty, engine_error(100), WARNING_THEN_MENU, MENU, MENU},
    {Damage::cut, MENU, WARNING_THEN_MENU, MENU, MENU},
    {Damage::one_more, MENU, WARNING_THEN_MENU, MENU, MENU},
    {Damage::random, engine_error(1003), WARNING_THEN_MENU, MENU, MENU},
    // Whole records under a header that is not theirs: the packer recovers
    // them, and the message says so.
    {Damage::random_header,
     report("Damaged header in CORDEXA.DAT: run cordexa pack - terminating execution."),
     WARNING_THEN_MENU, MENU, MENU},
    {Damage::sparse, MENU, WARNING_THEN_MENU, MENU, MENU},
    {Damage::directory,
     report("Could not read the data file CORDEXA.DAT - DOS error 5: Is a directory."),
     INDEX_DIRECTORY,
     report("Could not create the settings file CORDEXA.def - DOS error 5: Is a directory."),
     report("Could not create the menu file CORDEXA.MNU - DOS error 5: Is a directory.")},
    {Damage::fifo, engine_error(100), WARNING_THEN_MENU, MENU, MENU},
    {Damage::link_to_zero, engine_error(1003), WARNING_THEN_MENU, MENU, MENU},
    {Damage::link_outside, engine_error(1003), WARNING_THEN_MENU, MENU, MENU},
    // A file of ours that we may not read: the data file is never made
    // anew (only a missing one is) and says so; an index is removed and
    // rebuilt like a damaged one, since the directory is ours.
    {Damage::unreadable, report("Could not read data file: CORDEXA.DAT - terminating execution."),
     WARNING_THEN_MENU,
     report("Could not create the settings file CORDEXA.def - DOS error 5: Permission denied."),
     report("Could not create the menu file CORDEXA.MNU - DOS error 5: Permission denied.")},
    // One that we may read but not write: the same, the data file named
    // for what it is. The settings file is only read at the start; the
    // menu file is written at every start.
    {Damage::read_only, report("Could not write data file: CORDEXA.DAT - terminating execution."),
     WARNING_THEN_MENU, MENU,
     report("Could not create the menu file CORDEXA.MNU - DOS error 5: Permission denied.")},
};

std::string expected_outcome(const std::string& file, Damage damage) {
  for (const Expected& e : EXPECTED) {
    if (e.damage != damage) continue;
    if (file == "CORDEXA.DAT") return e.data;
    if (file == "CORDEXA.def") return e.settings;
    if (file == "CORDEXA.MNU") return e.menu;
    if (e.index != INDEX_DIRECTORY) return e.index;
    return report("Could not read the index file " + file + " - DOS error 5: Is a directory.");
  }
  return "?";
}

std::string random_bytes(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Every file under `dir` with its bytes, for "nothing changed".
std::string snapshot(const std::string& dir) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    all += entry.path().string() + "\n";
    if (entry.is_regular_file()) all += test_support::read_file(entry.path().string());
  }
  return all;
}

void chown_tree(const std::string& dir, uid_t owner) {
  ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  }
}

// A database of three contacts and the settings file, as a closed program
// leaves them.
void make_base(const std::string& dir) {
  fs::create_directory(dir);
  std::string previous = fs::current_path().string();
  fs::current_path(dir);
  reliability::store_contacts(3);
  program::load_settings();
  fs::current_path(previous);
}

void apply(Damage damage, const std::string& path, const std::string& outside) {
  std::string bytes = fs::exists(path) ? test_support::read_file(path) : "";
  switch (damage) {
    case Damage::empty:
      test_support::write_file(path, "");
      break;
    case Damage::cut:
      bytes.resize(1001, 'x');
      test_support::write_file(path, bytes);
      break;
    case Damage::one_more:
      test_support::write_file(path, bytes + "z");
      break;
    case Damage::random:
      test_support::write_file(path, random_bytes(5000, 11));
      break;
    case Damage::random_header:
      if (bytes.size() < 14) bytes.resize(14);
      bytes.replace(0, 14, random_bytes(14, 12));
      test_support::write_file(path, bytes);
      break;
    case Damage::sparse:
      test_support::write_file(path, bytes);
      ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
      break;
    case Damage::directory:
      fs::remove(path);
      fs::create_directory(path);
      break;
    case Damage::fifo:
      fs::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Damage::link_to_zero:
      fs::remove(path);
      fs::create_symlink("/dev/zero", path);
      break;
    case Damage::link_outside:
      fs::remove(path);
      fs::create_symlink(outside, path);
      break;
    case Damage::unreadable:
      test_support::write_file(path, bytes);
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      break;
    case Damage::read_only:
      test_support::write_file(path, bytes);
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
      break;
  }
}

// Runs the program on `dir` until the menu or its designed ending; the
// outcome as expected_outcome names it. The program has ended afterwards.
std::string run_row(const std::string& dir, bool as_nobody, long* took_ms) {
  e2e::Options options = e2e::main_program_options(dir);
  if (as_nobody) {
    std::string program = options.argv[0];
    options.argv = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
  }
  auto started = std::chrono::steady_clock::now();
  e2e::SessionPtr s = e2e::start_program(options);
  if (s == nullptr) return "not started";
  std::string outcome;
  bool warned = false;
  e2e::wait_until(
      *s,
      [&] {
        if (e2e::menu_bar_ready(*s)) {
          outcome = warned ? WARNING_THEN_MENU : MENU;
        } else if (!warned && e2e::screen_contains(e2e::screen(*s), "Possible Index File")) {
          warned = true;
          e2e::send_key(*s, platform::keys::ENTER);
        } else if (e2e::screen_contains(e2e::screen(*s), " Record Engine Error ")) {
          outcome = engine_error(std::atoi(e2e::cells(*s, 8, 20, 6).c_str()));
        } else if (!e2e::running(*s)) {
          std::string line = e2e::row_text(*s, 10) + e2e::row_text(*s, 11);
          outcome = report(line.substr(0, line.find_last_not_of(' ') + 1));
        }
        return !outcome.empty();
      },
      OUTCOME_WAIT_MS);
  *took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count();
  if (outcome.empty()) outcome = "nothing within the bound:\n" + e2e::screen_text(*s);
  // Out again: from the menu as a user leaves, from the error box with a key.
  if (outcome == MENU || outcome == WARNING_THEN_MENU) {
    EXPECT_TRUE(e2e::exit_from_menu_bar(*s));
  } else {
    e2e::settle(*s);
    e2e::send_key(*s, platform::keys::ENTER);
  }
  int code = e2e::wait_exit(*s, 3000);
  if (code < 0) {
    e2e::send_signal(*s, SIGKILL);
    e2e::wait_exit(*s, 3000);
  }
  EXPECT_GE(code, 0) << "still running after the ending";
  EXPECT_TRUE(e2e::cooked_mode(*s)) << "terminal left in raw mode";
  EXPECT_TRUE(e2e::cursor_visible(*s)) << "cursor left hidden";
  return outcome;
}

class DamagedFileAtStart : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedFileAtStart, StartsOrEndsAsDesignedAndTouchesNothingOutside) {
  const std::string file = GetParam();
  const bool as_root = ::geteuid() == 0;
  test_support::ScratchDirectory scratch;
  ASSERT_EQ(::chmod(scratch.path.c_str(), 0755), 0);  // for the rows run as nobody
  const std::string base = scratch.path + "/base";
  make_base(base);
  const std::string outside_dir = scratch.path + "/outside";
  fs::create_directory(outside_dir);
  const std::string outside = outside_dir + "/own-file";
  test_support::write_file(outside, "#!/bin/sh\n# the user's own file\n" + std::string(3000, '#'));
  const std::string outside_before = snapshot(outside_dir);

  long slowest = 0;
  for (const Row& row : ROWS) {
    SCOPED_TRACE(file + " as " + row.name);
    const std::string dir = scratch.path + "/row";
    const bool as_nobody =
        (row.damage == Damage::unreadable || row.damage == Damage::read_only) && as_root;
    auto run_damaged = [&](long* took_ms) {
      fs::remove_all(dir);
      fs::copy(base, dir, fs::copy_options::recursive);
      apply(row.damage, dir + "/" + file, outside);
      if (as_nobody) chown_tree(dir, NOBODY);
      return run_row(dir, as_nobody, took_ms);
    };
    long took = 0;
    std::string outcome = run_damaged(&took);
    if (took > ROW_BOUND_MS) {
      long again = 0;
      outcome = run_damaged(&again);
      took = std::min(took, again);
    }
    slowest = std::max(slowest, took);
    EXPECT_EQ(outcome, expected_outcome(file, row.damage));
    EXPECT_LE(took, ROW_BOUND_MS);
    EXPECT_EQ(snapshot(outside_dir), outside_before) << "a file outside the directory changed";
  }
  std::printf("%s: %zu damages, slowest %ld ms to the menu or the message\n", file.c_str(),
              std::size(ROWS), slowest);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileAtStart, ::testing::ValuesIn(FILES), [](const auto& p) {
  std::string name = p.param;
  name.erase(name.find('.'), 1);
  return name;
});

}  // namespace
