#include "platform/key_decoder.h"

#include "platform/charset.h"
#include "platform/cp437.h"

namespace platform {

namespace {

constexpr char ESC = 0x1B;

// The keys that sequences name, before modifiers.
enum class Named { none, home, up, pgup, left, right, end, down, pgdn, ins, del, f1, shift_tab };

// Modifier bits as xterm encodes them (parameter value - 1).
constexpr int SHIFT = 1;
constexpr int ALT = 2;
constexpr int CTRL = 4;

struct NavScans {
  Named name;
  uint8_t plain, ctrl, alt;
};

// The PC's scan codes for the grey keys, plain, with Ctrl and with Alt
// (Shift gives the plain key).
constexpr NavScans NAV_SCANS[] = {
    {Named::home, 0x47, 0x77, 0x97},  {Named::up, 0x48, 0x8D, 0x98},
    {Named::pgup, 0x49, 0x84, 0x99},  {Named::left, 0x4B, 0x73, 0x9B},
    {Named::right, 0x4D, 0x74, 0x9D}, {Named::end, 0x4F, 0x75, 0x9F},
    {Named::down, 0x50, 0x91, 0xA0},  {Named::pgdn, 0x51, 0x76, 0xA1},
    {Named::ins, 0x52, 0x92, 0xA2},   {Named::del, 0x53, 0x93, 0xA3},
};

// Function key `n` (1-12) with xterm modifier bits.
BiosKey function_key(int n, int mods) {
  if (n >= 11) {
    int base = mods & CTRL ? 0x89 : mods & ALT ? 0x8B : mods & SHIFT ? 0x87 : 0x85;
    return bios_key(static_cast<uint8_t>(base + n - 11), 0);
  }
  int base = mods & CTRL ? 0x5E : mods & ALT ? 0x68 : mods & SHIFT ? 0x54 : 0x3B;
  return bios_key(static_cast<uint8_t>(base + n - 1), 0);
}

BiosKey named_key(Named name, int mods) {
  if (name == Named::shift_tab) return keys::SHIFT_TAB;
  for (const NavScans& nav : NAV_SCANS) {
    if (nav.name != name) continue;
    return bios_key(mods & CTRL ? nav.ctrl : mods & ALT ? nav.alt : nav.plain, 0);
  }
  return 0;
}

// An xterm modifier parameter (1 = none, 2 = Shift, 5 = Ctrl, ...) as bits.
int modifier_bits(long parameter) {
  return parameter >= 2 && parameter <= 16 ? int(parameter - 1) : 0;
}

// The VT220 "\e[n~" key numbers.
BiosKey tilde_key(long number, int mods) {
  switch (number) {
    case 1:
    case 7:
      return named_key(Named::home, mods);
    case 2:
      return named_key(Named::ins, mods);
    case 3:
      return named_key(Named::del, mods);
    case 4:
    case 8:
      return named_key(Named::end, mods);
    case 5:
      return named_key(Named::pgup, mods);
    case 6:
      return named_key(Named::pgdn, mods);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return function_key(int(number - 10), mods);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return function_key(int(number - 11), mods);
    case 23:
    case 24:
      return function_key(int(number - 12), mods);
    default:
      return 0;
  }
}

// Keys named by a final letter: CSI 1;m X and SS3 m X.
BiosKey letter_key(char final, int mods) {
  switch (final) {
    case 'A':
      return named_key(Named::up, mods);
    case 'B':
      return named_key(Named::down, mods);
    case 'C':
      return named_key(Named::right, mods);
    case 'D':
      return named_key(Named::left, mods);
    case 'H':
      return named_key(Named::home, mods);
    case 'F':
      return named_key(Named::end, mods);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return function_key(final - 'P' + 1, mods);
    case 'Z':
      return keys::SHIFT_TAB;
    default:
      return 0;
  }
}

BiosKey control_key(uint8_t c) {
  switch (c) {
    case 0:
      return bios_key(0x03, 0);  // Ctrl-@ is Ctrl-2
    case 3:
      return keys::CTRL_BREAK;
    case 8:
      return keys::CTRL_BACKSPACE;
    case 28:
      return bios_key(0x2B, 28);
    case 29:
      return bios_key(0x1B, 29);
    case 30:
      return bios_key(0x07, 30);
    case 31:
      return bios_key(0x0C, 31);
    case 127:
      return keys::BACKSPACE;
    default:
      return key_for_char(c);  // Tab, Enter, Ctrl-letters
  }
}

// Alt with a letter or digit, as the PC gives it: character 0 and the key's
// scan code (Alt-Q 10h ... Alt-M 32h; the digit row Alt-1 78h ... Alt-9
// 80h, Alt-0 81h). 0 for any other character.
BiosKey alt_key(uint8_t c) {
  if (c >= '1' && c <= '9') return bios_key(static_cast<uint8_t>(0x78 + c - '1'), 0);
  if (c == '0') return bios_key(0x81, 0);
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (letter) return bios_key(key_scan(key_for_char(c)), 0);
  return 0;
}

// A typed Unicode character (from UTF-8 or a CSI u report) as a key.
DecodedKey typed_character(char32_t c, size_t length) {
  if (c < 0x80) {
    uint8_t ascii = static_cast<uint8_t>(c);
    return {DecodeStatus::key, length,
            ascii < 0x20 || ascii == 127 ? control_key(ascii) : key_for_char(ascii)};
  }
  uint8_t code;
  if (!unicode_to_cp437(c, &code)) return {DecodeStatus::dropped, length, 0};
  return {DecodeStatus::key, length, bios_key(0, code)};
}

DecodedKey found(BiosKey key, size_t length) {
  if (key == 0) return {DecodeStatus::dropped, length, 0};
  return {DecodeStatus::key, length, key};
}

DecodedKey incomplete(std::string_view bytes, bool complete) {
  if (complete) return {DecodeStatus::dropped, bytes.size(), 0};
  return {DecodeStatus::need_more, 0, 0};
}

// ESC [ parameters intermediates final. `bytes` starts with ESC [.
DecodedKey decode_csi(std::string_view bytes, bool complete) {
  if (bytes.size() < 3) return incomplete(bytes, complete);
  if (bytes[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (bytes.size() < 4) return incomplete(bytes, complete);
    char f = bytes[3];
    return found(f >= 'A' && f <= 'E' ? function_key(f - 'A' + 1, 0) : 0, 4);
  }
  long params[4] = {-1, -1, -1, -1};
  int count = 0;
  bool private_form = false;
  size_t i = 2;
  for (; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b >= '0' && b <= '9') {
      if (count == 0) count = 1;
      long& p = params[count - 1];
      p = p < 0 ? b - '0' : p > 100000 ? p : p * 10 + (b - '0');
    } else if (b == ';') {
      if (count == 0) count = 1;
      if (count < 4) ++count;
      params[count - 1] = -1;
    } else if (b >= 0x3C && b <= 0x3F) {
      private_form = true;  // <=>? leaders: reports, never keys
    } else if (b == ':' || (b >= 0x20 && b <= 0x2F && b != '$')) {
      continue;  // sub-parameters and intermediates: kept in the length only
    } else {
      break;
    }
  }
  if (i >= bytes.size()) return incomplete(bytes, complete);
  uint8_t final = static_cast<uint8_t>(bytes[i]);
  size_t length = i + 1;
  // Anything but a final byte ends the sequence as garbage before it.
  if (final < 0x40 && final != '$') return {DecodeStatus::dropped, i, 0};
  if (final > 0x7E) return {DecodeStatus::dropped, i, 0};
  if (private_form) return {DecodeStatus::dropped, length, 0};
  long first = params[0] < 0 ? 1 : params[0];
  int mods = count >= 2 ? modifier_bits(params[1]) : 0;
  switch (final) {
    case '~':
      return found(tilde_key(first, mods), length);
    case '^':
      return found(tilde_key(first, CTRL), length);  // rxvt Ctrl
    case '$':
      return found(tilde_key(first, SHIFT), length);  // rxvt Shift
    case '@':
      return found(tilde_key(first, CTRL | SHIFT), length);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt Shift-arrows
      return found(letter_key(static_cast<char>(final - 'a' + 'A'), SHIFT), length);
    case 'u':  // CSI codepoint ; modifier u
      if (params[0] < 0) return {DecodeStatus::dropped, length, 0};
      if (mods & ALT && first < 0x80 && alt_key(static_cast<uint8_t>(first)) != 0) {
        return found(alt_key(static_cast<uint8_t>(first)), length);
      }
      if (mods & CTRL && first >= '@' && first <= 0x7F) {
        return {DecodeStatus::key, length, control_key(static_cast<uint8_t>(first & 0x1F))};
      }
      return typed_character(static_cast<char32_t>(first), length);
    default:
      // Keys send "1;m" before the letter (a report such as the cursor
      // position "row;column R" does not); a single parameter before an
      // arrow is a modifier on some terminals.
      if (count >= 2 && first != 1) return {DecodeStatus::dropped, length, 0};
      if (count == 1 && first > 1 && final >= 'A' && final <= 'D') mods = modifier_bits(first);
      return found(letter_key(static_cast<char>(final), mods), length);
  }
}

// ESC O [modifier] final. `bytes` starts with ESC O.
DecodedKey decode_ss3(std::string_view bytes, bool complete) {
  size_t i = 2;
  long modifier = 1;
  if (i < bytes.size() && bytes[i] >= '1' && bytes[i] <= '9') modifier = bytes[i++] - '0';
  if (i >= bytes.size()) return incomplete(bytes, complete);
  char final = bytes[i];
  size_t length = i + 1;
  if (final >= 'a' && final <= 'd') {  // rxvt Ctrl-arrows
    return found(letter_key(static_cast<char>(final - 'a' + 'A'), CTRL), length);
  }
  if (final == 'M') return found(keys::ENTER, length);  // keypad Enter
  if (final >= 'j' && final <= 'y') {                   // application keypad
    static constexpr char KEYPAD[] = "*+,-./0123456789";
    return found(key_for_char(static_cast<uint8_t>(KEYPAD[final - 'j'])), length);
  }
  if (static_cast<uint8_t>(final) < 0x40 || static_cast<uint8_t>(final) > 0x7E) {
    return {DecodeStatus::dropped, i, 0};
  }
  return found(letter_key(final, modifier_bits(modifier)), length);
}

// A terminfo key string matching the front of `bytes`, or one that `bytes`
// is the start of.
bool match_terminfo(std::string_view bytes, bool complete, const KeyStrings& terminfo_keys,
                    DecodedKey* result) {
  const KeyString* best = nullptr;
  bool longer_possible = false;
  for (const KeyString& ks : terminfo_keys) {
    std::string_view s = ks.bytes;
    if (s.empty()) continue;
    if (bytes.substr(0, s.size()) == s) {
      if (best == nullptr || s.size() > best->bytes.size()) best = &ks;
    } else if (s.size() > bytes.size() && s.substr(0, bytes.size()) == bytes) {
      longer_possible = true;
    }
  }
  if (longer_possible && !complete) {
    *result = {DecodeStatus::need_more, 0, 0};
    return true;
  }
  if (best == nullptr) return false;
  *result = {DecodeStatus::key, best->bytes.size(), best->key};
  return true;
}

}  // namespace

const KeyCapability KEY_CAPABILITIES[] = {
    {"kf1", keys::F1},           {"kf2", keys::F2},           {"kf3", keys::F3},
    {"kf4", keys::F4},           {"kf5", keys::F5},           {"kf6", keys::F6},
    {"kf7", keys::F7},           {"kf8", keys::F8},           {"kf9", keys::F9},
    {"kf10", keys::F10},         {"kf11", bios_key(0x85, 0)}, {"kf12", bios_key(0x86, 0)},
    {"khome", keys::HOME},       {"kend", keys::END},         {"kcuu1", keys::UP},
    {"kcud1", keys::DOWN},       {"kcub1", keys::LEFT},       {"kcuf1", keys::RIGHT},
    {"kich1", keys::INS},        {"kdch1", keys::DEL},        {"kpp", keys::PGUP},
    {"knp", keys::PGDN},         {"kcbt", keys::SHIFT_TAB},   {"kLFT5", keys::CTRL_LEFT},
    {"kRIT5", keys::CTRL_RIGHT}, {"kHOM5", keys::CTRL_HOME},  {"kEND5", keys::CTRL_END},
};
const size_t KEY_CAPABILITY_COUNT = std::size(KEY_CAPABILITIES);

DecodedKey decode_key(std::string_view bytes, bool complete, const KeyStrings& terminfo_keys,
                      const Charset* charset) {
  if (bytes.empty()) return incomplete(bytes, complete);
  uint8_t first = static_cast<uint8_t>(bytes[0]);
  if (first == ESC) {
    DecodedKey result;
    if (bytes.size() > 1 && match_terminfo(bytes, complete, terminfo_keys, &result)) {
      return result;
    }
    if (bytes.size() == 1) {
      if (!complete) return {DecodeStatus::need_more, 0, 0};
      return {DecodeStatus::key, 1, keys::ESC};
    }
    if (bytes[1] == '[') return decode_csi(bytes, complete);
    // ESC O alone is Alt-O once nothing more comes; else SS3.
    if (bytes[1] == 'O' && (bytes.size() > 2 || !complete)) return decode_ss3(bytes, complete);
    // ESC and a letter or digit together: the meta key sends Alt that way.
    if (BiosKey alt = alt_key(static_cast<uint8_t>(bytes[1])); alt != 0) {
      return {DecodeStatus::key, 2, alt};
    }
    return {DecodeStatus::key, 1, keys::ESC};  // Esc, then the next byte on its own
  }
  if (first < 0x20 || first == 0x7F) return {DecodeStatus::key, 1, control_key(first)};
  if (first < 0x80) return {DecodeStatus::key, 1, key_for_char(first)};
  char32_t c;
  int length = charset == nullptr ? decode_utf8(bytes, &c) : decode_char(*charset, bytes, &c);
  if (length > 0) return typed_character(c, static_cast<size_t>(length));
  if (length == 0 && !complete) return {DecodeStatus::need_more, 0, 0};
  // Not text in the terminal's set: the 8-bit meta form of a letter or
  // digit (bit 7 set) is Alt with it; anything else is dropped.
  if (BiosKey alt = alt_key(first & 0x7F); alt != 0) return {DecodeStatus::key, 1, alt};
  return {DecodeStatus::dropped, length == 0 ? bytes.size() : 1, 0};
}

int pending_wait_ms(std::string_view pending) {
  return pending == "\x1B" ? LONE_ESC_WAIT_MS : TORN_SEQUENCE_WAIT_MS;
}

std::vector<BiosKey> decode_all(std::string_view bytes, const KeyStrings& terminfo_keys,
                                const Charset* charset) {
  std::vector<BiosKey> result;
  while (!bytes.empty()) {
    DecodedKey d = decode_key(bytes, true, terminfo_keys, charset);
    if (d.status == DecodeStatus::key) result.push_back(d.key);
    if (d.length == 0) break;  // cannot happen when complete; guards the loop
    bytes.remove_prefix(d.length);
  }
  return result;
}

}  // namespace platform
