// The keyboard BIOS: keys as pairs of (scan code, character), given as
// scan code * 256 + character, as INT 16h returns them.
//
// Two backends feed it: the terminal (bytes decoded by the key decoder) and
// a script of keys for tests. Every wait (wait_key, key_waiting polls,
// delay_ms) first brings the terminal up to date with video memory, and
// every wait sees a pending termination request (SIGHUP, SIGTERM).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/exit_status.h"

namespace platform {

using BiosKey = uint16_t;  // scan * 256 + character

constexpr BiosKey bios_key(uint8_t scan, uint8_t character) {
  return static_cast<BiosKey>(scan << 8 | character);
}
constexpr uint8_t key_scan(BiosKey key) {
  return key >> 8;
}
constexpr uint8_t key_char(BiosKey key) {
  return key & 0xFF;
}

// True while a key is waiting; nothing is consumed.
bool key_waiting();
// The waiting key, left in place. REQUIRES: key_waiting().
BiosKey peek_key();
// Waits for a key and takes it.
BiosKey wait_key();
// Returns after `ms` milliseconds; keys typed meanwhile stay queued.
void delay_ms(int ms);

// --- Scripted keyboard, for tests ------------------------------------------
// Makes the script the keyboard: keys come from the list, delays do not
// sleep, the terminal is not touched. When the script is used up, a wait for
// a key ends the program with EXIT_SCRIPT_EXHAUSTED (tests catch it through
// the exit seam), so that a screen waiting for ever cannot hang a test.
void use_scripted_keyboard();
void script_keys(std::initializer_list<BiosKey> keys);
void script_keys(const std::vector<BiosKey>& keys);
// Each character of the text as the key that types it (US layout).
void script_text(std::string_view text);
// Called when a wait for a key (wait_key, not a poll) finds the script used
// up; it may script more keys. Lets a test look at the screen at each wait
// and answer it, where a screen drops the keys typed ahead. nullptr: none;
// use_scripted_keyboard clears it.
using ScriptRefill = void (*)();
void set_script_refill(ScriptRefill refill);
// Keys not yet taken.
size_t scripted_keys_left();
bool scripted_keyboard_active();

// Named keys (scan, character) as the PC keyboard gives them.
namespace keys {
constexpr BiosKey ENTER = bios_key(0x1C, 13);
constexpr BiosKey ESC = bios_key(0x01, 27);
constexpr BiosKey TAB = bios_key(0x0F, 9);
constexpr BiosKey SHIFT_TAB = bios_key(0x0F, 0);
constexpr BiosKey BACKSPACE = bios_key(0x0E, 8);
constexpr BiosKey CTRL_BACKSPACE = bios_key(0x0E, 127);
constexpr BiosKey CTRL_BREAK = bios_key(0x00, 0);
constexpr BiosKey F1 = bios_key(0x3B, 0);
constexpr BiosKey F2 = bios_key(0x3C, 0);
constexpr BiosKey F3 = bios_key(0x3D, 0);
constexpr BiosKey F4 = bios_key(0x3E, 0);
constexpr BiosKey F5 = bios_key(0x3F, 0);
constexpr BiosKey F6 = bios_key(0x40, 0);
constexpr BiosKey F7 = bios_key(0x41, 0);
constexpr BiosKey F8 = bios_key(0x42, 0);
constexpr BiosKey F9 = bios_key(0x43, 0);
constexpr BiosKey F10 = bios_key(0x44, 0);
constexpr BiosKey HOME = bios_key(0x47, 0);
constexpr BiosKey UP = bios_key(0x48, 0);
constexpr BiosKey PGUP = bios_key(0x49, 0);
constexpr BiosKey LEFT = bios_key(0x4B, 0);
constexpr BiosKey RIGHT = bios_key(0x4D, 0);
constexpr BiosKey END = bios_key(0x4F, 0);
constexpr BiosKey DOWN = bios_key(0x50, 0);
constexpr BiosKey PGDN = bios_key(0x51, 0);
constexpr BiosKey INS = bios_key(0x52, 0);
constexpr BiosKey DEL = bios_key(0x53, 0);
constexpr BiosKey CTRL_LEFT = bios_key(0x73, 0);
constexpr BiosKey CTRL_RIGHT = bios_key(0x74, 0);
constexpr BiosKey CTRL_END = bios_key(0x75, 0);
constexpr BiosKey CTRL_HOME = bios_key(0x77, 0);
}  // namespace keys

// The key that types printable ASCII character `c` on a US keyboard (its
// scan code and the character); characters beyond ASCII get scan 0;
// control characters (Ctrl-letter) get the letter's scan code.
BiosKey key_for_char(uint8_t c);

}  // namespace platform
