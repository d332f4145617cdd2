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
#include <vector>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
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
  // Raw terminal bytes: what the decoder has not yet taken, and figures.
  std::string pending;
  long bytes_sent = 0;
  long decoded_keys = 0;
  long dropped = 0;
  long waits_run_out = 0;
  size_t longest_pending = 0;
  double longest_decode_ms = 0;  // one decode_key call
  std::chrono::steady_clock::time_point stop_at = std::chrono::steady_clock::time_point::max();
  std::string decoder_faults;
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

// --- Raw terminal bytes --------------------------------------------------
//
// The bytes a terminal, a paste or line noise can send, through the key
// decoder as the terminal backend runs it (platform/terminal.cpp
// terminal_read_key): bytes arrive in chunks and join what is pending; the
// decoder takes keys from the front; a start it cannot decide waits for more
// bytes, or, when none come in time, is decided as complete.

// Sequences terminals send for keys, the ones the decoder knows and some it
// does not (other modifiers, mouse reports, focus, bracketed paste).
const char* const SEQUENCES[] = {
    "\x1b[A",
    "\x1b[B",
    "\x1b[C",
    "\x1b[D",
    "\x1b[H",
    "\x1b[F",
    "\x1bOA",
    "\x1bOD",
    "\x1bOP",
    "\x1bOQ",
    "\x1bOR",
    "\x1bOS",
    "\x1b[11~",
    "\x1b[15~",
    "\x1b[17~",
    "\x1b[21~",
    "\x1b[24~",
    "\x1b[2~",
    "\x1b[3~",
    "\x1b[5~",
    "\x1b[6~",
    "\x1b[1~",
    "\x1b[4~",
    "\x1b[7~",
    "\x1b[8~",
    "\x1b[Z",
    "\x1b[1;5D",
    "\x1b[1;5C",
    "\x1b[1;5H",
    "\x1b[1;5F",
    "\x1b[1;2A",
    "\x1b[1;3B",
    "\x1b[1;8P",
    "\x1b[3;5~",
    "\x1b[7^",
    "\x1b[8^",
    "\x1bOd",
    "\x1bOc",
    "\x1b[[A",
    "\x1b[[E",
    "\x1b[200~",
    "\x1b[201~",
    "\x1b[I",
    "\x1b[O",
    "\x1b[M !!",
    "\x1b[<0;10;5M",
    "\x1b[?1;2c",
    "\x1b[12;40R",
    "\x1b]11;rgb:0000/0000/0000\x07",
    "\x1bP1$r0m\x1b\\",
    "\x1b[99999999999999999999~",
    "\x1bx",
    "\x1b\x1b[A",
    "\x7f",
    "\x08",
    "\x03",
    "\r",
    "\t",
    "\n",
    "\x1b",
};

std::string random_bytes(size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(storm->rng() & 0xFF);
  return bytes;
}

std::string utf8_of(char32_t u) {
  std::string out;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// One chunk as a read() of the terminal would give it.
std::string random_chunk() {
  std::mt19937& rng = storm->rng;
  std::string sequence = SEQUENCES[rng() % std::size(SEQUENCES)];
  switch (rng() % 10) {
    case 0:
      return random_bytes(1 + rng() % 16);
    case 1:  // a sequence cut short: the rest may follow in the next chunk or never
      return sequence.substr(0, 1 + rng() % sequence.size());
    case 2: {  // a sequence garbled: one byte changed, or one put in
      size_t at = rng() % sequence.size();
      if (rng() % 2 == 0) {
        sequence[at] = static_cast<char>(rng() & 0xFF);
      } else {
        sequence.insert(sequence.begin() + static_cast<long>(at), static_cast<char>(rng() & 0xFF));
      }
      return sequence;
    }
    case 3: {  // UTF-8: a character (some without a CP437 form), or a torn one
      const char32_t picks[] = {0xE9, 0xA2, 0x263A, 0x2190, 0x2302, 0x20AC, 0x1F600, 0x9B, 0x80};
      char32_t u = rng() % 2 == 0 ? picks[rng() % std::size(picks)] : rng() % 0x110000;
      std::string text = utf8_of(u);
      return rng() % 3 == 0 ? text.substr(0, 1 + rng() % text.size()) : text;
    }
    case 4: {  // invalid UTF-8: overlong, surrogate, lone continuation, too long
      const char* const bad[] = {"\xC0\x80", "\xED\xA0\x80",         "\x80",
                                 "\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFF",
                                 "\xFE",     "\xF4\x90\x80\x80"};
      return bad[rng() % std::size(bad)];
    }
    case 5: {  // now and then a paste: up to a full read of text and line ends
      std::string text;
      size_t n = 1 + rng() % (rng() % 8 == 0 ? 512 : 8);
      for (size_t i = 0; i < n; ++i) {
        text += rng() % 12 == 0 ? '\r' : static_cast<char>(' ' + rng() % 95);
      }
      return text;
    }
    case 6: {  // a CSI that never ends within the read
      std::string csi = "\x1b[";
      size_t n = rng() % 300;
      for (size_t i = 0; i < n; ++i)
        csi += static_cast<char>(rng() % 3 == 0 ? ';' : '0' + rng() % 10);
      return csi;
    }
    default:
      return sequence;
  }
}

// Takes every key the decoder gives from the front of the pending bytes;
// checks the decoder's contract on each answer.
void decode_pending(bool complete) {
  static const platform::KeyStrings terminfo = {{"\x1bOP", keys::F1},
                                                {"\x1b[21~", keys::F10},
                                                {"\x1b[H", keys::HOME},
                                                {"\x1b[3~", keys::DEL}};
  Storm& st = *storm;
  st.longest_pending = std::max(st.longest_pending, st.pending.size());
  while (!st.pending.empty()) {
    auto before = std::chrono::steady_clock::now();
    platform::DecodedKey d = platform::decode_key(st.pending, complete, terminfo);
    st.longest_decode_ms = std::max(
        st.longest_decode_ms,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count());
    if (d.status == platform::DecodeStatus::need_more) {
      if (complete && st.decoder_faults.size() < 2000) {
        st.decoder_faults += "need_more on complete bytes; ";
      }
      return;
    }
    if (d.length == 0 || d.length > st.pending.size()) {
      if (st.decoder_faults.size() < 2000) {
        st.decoder_faults += "length " + std::to_string(d.length) + " of " +
                             std::to_string(st.pending.size()) + " bytes; ";
      }
      st.pending.clear();  // the backend would spin: record it and go on
      return;
    }
    st.pending.erase(0, d.length);
    if (d.status == platform::DecodeStatus::key) {
      platform::script_keys({d.key});
      ++st.decoded_keys;
      ++st.sent;
    } else {
      ++st.dropped;
    }
  }
}

// Every wait for a key: chunks of bytes until the decoder gives a key.
void refill_raw() {
  Storm& st = *storm;
  st.taken += 1;
  if (st.sent < st.budget && std::chrono::steady_clock::now() < st.stop_at) {
    for (int round = 0; platform::scripted_keys_left() == 0 && round < 10000; ++round) {
      if (!st.pending.empty() && st.rng() % 4 == 0) {
        ++st.waits_run_out;  // no more bytes in time: what is pending is complete
        decode_pending(true);
        continue;
      }
      std::string chunk = random_chunk();
      st.bytes_sent += static_cast<long>(chunk.size());
      st.pending += chunk;
      decode_pending(false);
    }
    if (platform::scripted_keys_left() != 0) return;
    st.decoder_faults += "10,000 chunks gave no key; ";
  }
  st.budget = st.sent;  // spent (or out of time): the way out as key pairs
  st.pending.clear();
  if (st.way_out_sent < 20000) {
    platform::script_keys({WAY_OUT[st.way_out_sent++ % std::size(WAY_OUT)]});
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
  problems += reliability::index_tree_problems();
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

// What a storm left: runs of the main program, the failures found.
struct StormResult {
  long runs = 0;
  long ended_by_keys = 0;
  std::string failures;
};

// Runs the main program on the keys `fill` scripts, again whenever they end
// it, until the budget is spent and the way out taken; the files checked
// after every run. A watchdog aborts when no key is taken for HANG_SECONDS.
StormResult run_storm(Storm& state, platform::ScriptRefill fill) {
  storm = &state;
  platform::use_scripted_keyboard();
  platform::set_script_refill(fill);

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

  StormResult result;
  std::string& failures = result.failures;
  while (state.way_out_sent < 20000) {
    long runs = ++result.runs;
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
      ++result.ended_by_keys;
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
    platform::set_script_refill(fill);
  }
  done = true;
  watchdog.join();
  return result;
}

TEST_F(KeyStormTest, RandomKeysThroughEveryScreenCrashNothingAndLeaveSoundFiles) {
  Storm state;
  state.budget = reliability::figure(100000, 1000000);
  StormResult result = run_storm(state, refill);
  ASSERT_EQ(result.failures, "");
  ASSERT_LT(state.way_out_sent, 20000) << "the keys could not leave the program\n" << screen_now();
  EXPECT_EQ(check_files(), "");
  EXPECT_FALSE(fs::exists("CORDEXA.MNU")) << "the menu file is deleted at the end";
  long contacts_on_file = reliability::take_census().length;
  std::printf(
      "key storm: %ld keys in %ld runs of the main program (%ld ended by the keys), %ld "
      "keys to leave, %ld record slots on file at the end, files sound\n",
      state.sent, result.runs, result.ended_by_keys, state.way_out_sent, contacts_on_file);
}

TEST_F(KeyStormTest, RandomTerminalBytesThroughTheKeyDecoderCrashNothingAndLeaveSoundFiles) {
  Storm state;
  state.rng.seed(20261220);
  state.budget = reliability::figure(3000000, 30000000);  // keys decoded
  long seconds = reliability::figure(20, 300);
  auto started = std::chrono::steady_clock::now();
  state.stop_at = started + std::chrono::seconds(seconds);
  StormResult result = run_storm(state, refill_raw);
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(state.decoder_faults, "");
  ASSERT_EQ(result.failures, "");
  ASSERT_LT(state.way_out_sent, 20000) << "the keys could not leave the program\n" << screen_now();
  EXPECT_EQ(check_files(), "");
  EXPECT_FALSE(fs::exists("CORDEXA.MNU")) << "the menu file is deleted at the end";
  EXPECT_GT(state.decoded_keys, 1000);
  EXPECT_LT(state.longest_decode_ms, 100.0) << "a key not decoded in bounded time";
  std::printf(
      "raw byte storm: %ld bytes in %.1f s, %ld keys decoded, %ld waits for a key, %ld starts "
      "dropped, %ld waits run out, longest pending %zu bytes, longest decode %.3f ms; %ld runs of "
      "the main program (%ld ended by the keys), %ld record slots on file at the end, files "
      "sound\n",
      state.bytes_sent, elapsed, state.decoded_keys, state.taken.load(), state.dropped,
      state.waits_run_out, state.longest_pending, state.longest_decode_ms, result.runs,
      result.ended_by_keys, static_cast<long>(reliability::take_census().length));
}

}  // namespace
