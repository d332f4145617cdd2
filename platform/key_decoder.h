// The key decoder: bytes a terminal sends -> the (scan code, character)
// pairs of a PC keyboard. A pure function over a byte buffer; the terminal
// backend owns the buffer and the clock.
//
// What it knows:
// - The key strings of the terminal's terminfo entry (passed in as
//   KeyStrings; they win over the built-in forms).
// - The sequences xterm, tmux/screen, rxvt, PuTTY and the Linux console
//   send: CSI forms with modifiers (\e[1;5D Ctrl-Left, \e[3~ Del, \e[11~ F1,
//   \e[Z Shift-Tab), SS3 forms (\eOP F1, \eOD Left, rxvt \eOd Ctrl-Left),
//   rxvt's \e[7^ Ctrl-Home, the console's \e[[A F1.
// - ESC followed by nothing is Esc once the bytes are known to be complete
//   (the caller waits LONE_ESC_WAIT_MS). ESC with a letter or digit right
//   behind it (in the same wait) is Alt with that key: character 0 and the
//   PC's scan code (Alt-A 1Eh, Alt-1 78h ... Alt-0 81h); ESC with any other
//   byte that starts no sequence is Esc, and that byte is the next key.
// - The 8-bit meta form (the key's byte with bit 7 set) is Alt too, but only
//   where the byte cannot be text in the terminal's character set: in UTF-8
//   a byte that begins no valid character (C1h, B1h, E1h before ASCII ...),
//   in ASCII (the C locale) every byte from 80h. In an 8-bit set such as
//   Latin-1 every such byte is a letter (E1h is a-acute), so there it is
//   always text.
// - DEL (127) is Backspace 8/0Eh; ^H is Ctrl-Backspace 127/0Eh; Ctrl-C is
//   Ctrl-Break (key code 0); other control characters are their Ctrl-letter.
// - Printable ASCII gets its US-layout scan code; a character beyond ASCII
//   (UTF-8, or the locale's set through charset.h) gets its CP437 code with
//   scan 0, and a character without a CP437 form is dropped.
// - A complete sequence the table does not know is dropped whole, never
//   typed as text; so are bytes that can start nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace platform {

struct Charset;

struct KeyString {
  std::string bytes;
  BiosKey key;
};
using KeyStrings = std::vector<KeyString>;

// The terminfo key capabilities the terminal backend reads, and the keys
// they stand for.
struct KeyCapability {
  const char* name;  // terminfo capability name, e.g. "kf1"
  BiosKey key;
};
extern const KeyCapability KEY_CAPABILITIES[];
extern const size_t KEY_CAPABILITY_COUNT;

enum class DecodeStatus {
  key,        // `key` decoded from the first `length` bytes
  need_more,  // the bytes are the start of something: wait for more
  dropped,    // the first `length` bytes mean nothing: discard them
};

struct DecodedKey {
  DecodeStatus status;
  size_t length;
  BiosKey key;
};

// Decodes the key at the front of `bytes`. `complete`: no more bytes are
// coming (the wait for them ran out), so an incomplete start is decided now
// (a lone ESC is Esc; anything else incomplete is dropped) and need_more is
// never returned. Empty `bytes` give need_more (or dropped with length 0
// when complete). `charset`: the terminal's set for bytes from 80h
// (nullptr: UTF-8).
DecodedKey decode_key(std::string_view bytes, bool complete, const KeyStrings& terminfo_keys,
                      const Charset* charset = nullptr);

// How long to wait for the rest of the incomplete start `pending`: short
// for a lone ESC (a real Esc key must not feel slow), longer for a sequence
// or UTF-8 character torn in transit.
constexpr int LONE_ESC_WAIT_MS = 25;
constexpr int TORN_SEQUENCE_WAIT_MS = 250;
int pending_wait_ms(std::string_view pending);

// Every key in `bytes`, with the end of `bytes` taken as complete (tests,
// pasted input).
std::vector<BiosKey> decode_all(std::string_view bytes, const KeyStrings& terminfo_keys = {},
                                const Charset* charset = nullptr);

}  // namespace platform
