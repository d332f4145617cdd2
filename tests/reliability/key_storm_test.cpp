// Hostile keys: a storm of random keys through the real main program
// (shell::run_main_program, the database open, every screen the keys reach),
// in process under the sanitizers. Each wait for a key gets one random key
// (now and then a burst, as a paste gives): PC key pairs of every command
// key, random characters and random (scan, character) pairs. Whenever the
// keys end the program (Esc, Y at the menu bar, or a designed stop) it is
// started again. At the end the keys walk out of the program, and the
// files must pass the database check (records and seven indexes agree) and
// the structural check of every index and of the data file's free chain.
//
// Reports go to the screen or to scratch files: the run is three
// directories deep in a scratch directory (a typed "../name" stays inside),
// CUPS_SERVER names no spooler (the printer is "not ready" at once) and
// CORDEXA_DRIVE_A a scratch directory. A watchdog ends the run when no key
// has been taken for HANG_SECONDS: a key not handled in bounded time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
#include "tests/engine/tree_checker.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace keys = platform::keys;

constexpr int HANG_SECONDS = 60;

const platform::BiosKey COMMAND_KEYS[] = {
    keys::ENTER,      keys::ESC,        keys::TAB,
    keys::SHIFT_TAB,  keys::BACKSPACE,  keys::CTRL_BACKSPACE,
    keys::CTRL_BREAK, keys::F1,         keys::F2,
    keys::F3,         keys::F4,         keys::F5,
    keys::F6,         keys::F7,         keys::F8,
    keys::F9,         keys::F10,        keys::HOME,
    keys::UP,         keys::PGUP,       keys::LEFT,
    keys::RIGHT,      keys::END,        keys::DOWN,
    keys::PGDN,       keys::INS,        keys::DEL,
    keys::CTRL_LEFT,  keys::CTRL_RIGHT, keys::CTRL_END,
    keys::CTRL_HOME,
};

// Keys that walk out of any screen: Esc backs out, N refuses a question, Y
// answers "Exit Program".
const platform::BiosKey WAY_OUT[] = {keys::ESC, keys::ESC, platform::key_for_char('n'), keys::ESC,
                                     platform::key_for_char('y')};

struct Storm {
  std::mt19937 rng{20240612};
  long budget = 0;
  long sent = 0;
  long way_out_sent = 0;
  std::atomic<long> taken{0};
};
Storm* storm = nullptr;

platform::BiosKey random_key() {
  uint32_t roll = storm->rng() % 100;
  if (roll < 55) return COMMAND_KEYS[storm->rng() % std::size(COMMAND_KEYS)];
  if (roll < 90) return platform::key_for_char(static_cast<uint8_t>(storm->rng() % 256));
  return static_cast<platform::BiosKey>(storm->rng() & 0xFFFF);  // any pair at all
}

void refill() {
  storm->taken += 1;
  if (storm->sent < storm->budget) {
    int burst = storm->rng() % 50 == 0 ? 2 + static_cast<int>(storm->rng() % 6) : 1;
    for (int i = 0; i < burst; ++i) platform::script_keys({random_key()});
    storm->sent += burst;
    return;
  }
  // The budget is spent: out of the program (a key limit, so that a screen
  // that cannot be left fails instead of running on).
  if (storm->way_out_sent < 20000) {
    platform::script_keys({WAY_OUT[storm->way_out_sent++ % std::size(WAY_OUT)]});
  }
}

// The data file's free chain: free_count links, each in range, no record
// twice, each one free.
std::string free_chain_problem(const std::string& path) {
  std::string bytes = test_support::read_file(path);
  if (bytes.size() < 569 || bytes.size() % 569 != 0) return "size " + std::to_string(bytes.size());
  auto at = [&](size_t n) {
    return engine::load_le32(reinterpret_cast<const uint8_t*>(&bytes[n]));
  };
  int32_t slots = static_cast<int32_t>(bytes.size() / 569);
  int32_t next = at(0);
  int32_t count = at(4);
  std::vector<bool> seen(static_cast<size_t>(slots), false);
  for (int32_t i = 0; i < count; ++i) {
    if (next < 1 || next >= slots || seen[static_cast<size_t>(next)]) {
      return "free link " + std::to_string(next) + " at step " + std::to_string(i);
    }
    seen[static_cast<size_t>(next)] = true;
    next = at(static_cast<size_t>(next) * 569);
  }
  if (next != -1) return "free chain longer than its count";
  return "";
}

// Every check of the closed files; "" when all pass.
std::string check_files() {
  std::string problems;
  engine::engine_init();
  contacts::open_database(nullptr);
  problems += contacts_test::database_disagreements();
  contacts::close_database();
  std::string chain = free_chain_problem("CORDEXA.DAT");
  if (!chain.empty()) problems += "CORDEXA.DAT: " + chain + "; ";
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    std::string name(contacts::INDEX_FILE_NAMES[i]);
    engine_test::TreeReport report =
        engine_test::check_index_file(name, contacts::INDEX_KEY_LENGTHS[i], true);
    if (!report.sound) problems += name + ": " + report.problem + "; ";
  }
  return problems;
}

std::string screen_now() {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += test_support::screen_row(row) + "\n";
  return text;
}

class KeyStormTest : public ::testing::Test {
 protected:
  test_support::ScratchDirectory dir;
  void SetUp() override {
    reliability::prepare_process();
    fs::create_directories("A");
    fs::create_directories("one/two/three");
    ::setenv("CORDEXA_DRIVE_A", (dir.path + "/A").c_str(), 1);
    ::setenv("CUPS_SERVER", (dir.path + "/no-spooler.sock").c_str(), 1);
    fs::current_path("one/two/three");
  }
  void TearDown() override {
    fs::current_path(dir.path);
    ::unsetenv("CORDEXA_DRIVE_A");
    ::unsetenv("CUPS_SERVER");
    platform::set_script_refill(nullptr);
  }
};

TEST_F(KeyStormTest, RandomKeysThroughEveryScreenCrashNothingAndLeaveSoundFiles) {
  Storm state;
  state.budget = reliability::figure(100000, 1000000);
  storm = &state;
  platform::use_scripted_keyboard();
  platform::set_script_refill(refill);

  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    long last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      long now = state.taken;
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(HANG_SECONDS)) {
        std::fprintf(stderr, "key storm: no key taken for %d s after %ld keys\n%s", HANG_SECONDS,
                     now, screen_now().c_str());
        std::abort();
      }
    }
  });

  long runs = 0, ended_by_keys = 0;
  std::string failures;
  while (state.way_out_sent < 20000) {
    ++runs;
    try {
      shell::run_main_program();
    } catch (const test_support::ProgramEnded& ended) {
      if (ended.exit_code == platform::EXIT_SCRIPT_EXHAUSTED) break;
    }
    if (fs::exists("ENGINE.ERR")) {
      failures += "run " + std::to_string(runs) + " after " + std::to_string(state.sent) +
                  " keys ended in an engine error:\n" + screen_now() +
                  test_support::read_file("ENGINE.ERR");
      break;
    }
    if (contacts::database_open()) {
      failures += "run " + std::to_string(runs) + " ended with the database open\n" + screen_now();
      break;
    }
    if (state.sent < state.budget) {
      ++ended_by_keys;
    } else {
      break;  // walked out after the budget
    }
    std::string problems = check_files();
    if (!problems.empty()) {
      failures += "run " + std::to_string(runs) + " after " + std::to_string(state.sent) +
                  " keys: " + problems;
      break;
    }
    platform::use_scripted_keyboard();
    platform::set_script_refill(refill);
  }
  done = true;
  watchdog.join();
  ASSERT_EQ(failures, "");
  ASSERT_LT(state.way_out_sent, 20000) << "the keys could not leave the program\n" << screen_now();
  EXPECT_EQ(check_files(), "");
  EXPECT_FALSE(fs::exists("CORDEXA.MNU")) << "the menu file is deleted at the end";
  long contacts_on_file = reliability::take_census().length;
  std::printf(
      "key storm: %ld keys in %ld runs of the main program (%ld ended by the keys), %ld "
      "keys to leave, %ld record slots on file at the end, files sound\n",
      state.sent, runs, ended_by_keys, state.way_out_sent, contacts_on_file);
}

}  // namespace
