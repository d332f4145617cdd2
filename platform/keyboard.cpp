#include "platform/keyboard.h"

#include <time.h>

#include <deque>

#include "platform/exit.h"
#include "platform/terminal.h"

namespace platform {

namespace {

struct State {
  bool scripted = false;
  std::deque<BiosKey> queue;  // scripted keys, or keys the terminal gave ahead
  ScriptRefill refill = nullptr;
};
State state;

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Takes every key the terminal has ready, without waiting.
void poll_terminal() {
  BiosKey key;
  while (terminal_read_key(0, &key)) state.queue.push_back(key);
}

// A wait finds the script used up: let the test's refill add keys.
void refill_script() {
  if (state.queue.empty() && state.refill != nullptr) state.refill();
}

}  // namespace

bool key_waiting() {
  check_termination();
  if (!state.scripted) {
    // Keys that came before the screen is brought up to date first: a key
    // typed in answer to what the update shows must not be taken (and
    // dropped by a flush) before the wait that is meant to read it.
    poll_terminal();
    present_screen();
    check_termination();
  }
  return !state.queue.empty();
}

BiosKey peek_key() {
  return state.queue.empty() ? 0 : state.queue.front();
}

BiosKey wait_key() {
  check_termination();
  if (state.scripted) {
    refill_script();
    if (state.queue.empty()) end_program(EXIT_SCRIPT_EXHAUSTED);
  } else {
    while (state.queue.empty()) {
      present_screen();
      BiosKey key;
      if (terminal_read_key(-1, &key)) state.queue.push_back(key);
      check_termination();
    }
  }
  BiosKey key = state.queue.front();
  state.queue.pop_front();
  return key;
}

void delay_ms(int ms) {
  check_termination();
  if (state.scripted) return;
  present_screen();
  long end = now_ms() + ms;
  for (long left = ms; left > 0; left = end - now_ms()) {
    BiosKey key;
    if (terminal_read_key(static_cast<int>(left), &key)) state.queue.push_back(key);
    check_termination();
  }
}

void use_scripted_keyboard() {
  state.scripted = true;
  state.queue.clear();
  state.refill = nullptr;
}

void script_keys(std::initializer_list<BiosKey> keys) {
  state.queue.insert(state.queue.end(), keys.begin(), keys.end());
}

void script_keys(const std::vector<BiosKey>& keys) {
  state.queue.insert(state.queue.end(), keys.begin(), keys.end());
}

void script_text(std::string_view text) {
  for (char c : text) state.queue.push_back(key_for_char(static_cast<uint8_t>(c)));
}

void set_script_refill(ScriptRefill refill) {
  state.refill = refill;
}

size_t scripted_keys_left() {
  return state.queue.size();
}
bool scripted_keyboard_active() {
  return state.scripted;
}

BiosKey key_for_char(uint8_t c) {
  // US-layout scan codes of the printable ASCII characters, from 20h to 7Eh.
  static constexpr uint8_t scan_of[95] = {
      0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
      0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
      0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
      0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
      0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
      0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
      0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
      0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
      0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
      0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
      0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
      0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
  };
  switch (c) {
    case 13:
      return keys::ENTER;
    case 27:
      return keys::ESC;
    case 9:
      return keys::TAB;
    case 8:
      return keys::BACKSPACE;
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) return bios_key(scan_of[c - 0x20], c);
  if (c >= 1 && c <= 26) return bios_key(scan_of['a' - 0x20 + c - 1], c);  // Ctrl-letter
  return bios_key(0, c);
}

}  // namespace platform
