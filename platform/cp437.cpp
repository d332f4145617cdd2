/*
 * Translates between one-byte CP437 codes and Unicode, reads and writes UTF-8, and picks
 * substitutes for terminals that cannot show a glyph directly. One table, indexed by code, drives
 * the forward lookup, and the reverse lookup searches the same table plus a few typed look-alikes,
 * so a changed glyph changes both directions. Typed input runs from UTF-8 bytes through a code
 * point to a CP437 code. The line-drawing and ASCII substitutes start from the code alone and are
 * kept by hand beside the table. The only state is a sorted reverse table, built on first use.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {

namespace {

// The glyphs of the PC's character generator, code by code.
constexpr char32_t UNICODE_OF[256] = {
    // 00h-1Fh: the control range shows as symbols (00h as a blank).
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 20h-7Fh: ASCII, then the house.
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E,
    0x2302,
    // 80h-AFh: accented letters, currency, punctuation.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // B0h-DFh: shades, box drawing, blocks.
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // E0h-FFh: Greek and mathematics, FFh the no-break space.
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Characters people type for a CP437 glyph that has another code point.
constexpr std::pair<char32_t, uint8_t> ALIASES[] = {
    {0x03B2, 0xE1},  // Greek beta for sharp s
    {0x03BC, 0xE6},  // Greek mu for micro sign
    {0x2126, 0xEA},  // ohm sign
    {0x2211, 0xE4},  // n-ary summation
    {0x2205, 0xED},  // empty set
    {0x2208, 0xEE},  // element of
};

using ReverseTable = std::array<std::pair<char32_t, uint8_t>, 128 + std::size(ALIASES)>;

// Covers only codes 80h-FFh and the aliases; unicode_to_cp437 handles the lower half itself before
// it searches here. The array's size is 128 plus the number of aliases, so a new alias needs no
// other change.
ReverseTable make_reverse_table() {
  ReverseTable table{};
  size_t n = 0;
  // The counter is an int because a uint8_t would wrap from FFh to 0 and the loop would never end.
  for (int code = 0x80; code <= 0xFF; ++code) table[n++] = {UNICODE_OF[code], uint8_t(code)};
  for (const auto& alias : ALIASES) table[n++] = alias;
  // Pairs compare by code point first, which is the order the binary search in unicode_to_cp437
  // relies on.
  std::sort(table.begin(), table.end());
  return table;
}

// VT100 line drawing names by code (0: none).
char acs_of(uint8_t code) {
  // The VT100 set has single lines only, so single, double and mixed forms of a corner, tee or
  // crossing share one name: DAh, C9h, D5h and D6h all give 'l'. The three shades likewise
  // collapse into 'a'.
  switch (code) {
    case 0xB3:
    case 0xBA:
      return 'x';
    case 0xC4:
    case 0xCD:
      return 'q';
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return 'l';
    case 0xBF:
    case 0xBB:
    case 0xB7:
    case 0xB8:
      return 'k';
    case 0xC0:
    case 0xC8:
    case 0xD3:
    case 0xD4:
      return 'm';
    case 0xD9:
    case 0xBC:
    case 0xBD:
    case 0xBE:
      return 'j';
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return 't';
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return 'u';
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return 'w';
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return 'v';
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return 'n';
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return 'a';
    case 0xDB:
      return '0';
    case 0x04:
      return '`';
    case 0x07:
    case 0xF9:
    case 0xFA:
      return '~';
    case 0x18:
    case 0x1E:
      return '-';
    case 0x19:
    case 0x1F:
      return '.';
    case 0x1A:
    case 0x10:
      return '+';
    case 0x1B:
    case 0x11:
      return ',';
    case 0x9C:
      return '}';
    case 0xE3:
      return '{';
    case 0xF1:
      return 'g';
    case 0xF2:
      return 'z';
    case 0xF3:
      return 'y';
    case 0xF8:
      return 'f';
    default:
      return 0;
  }
}

// Indexed by the code itself; the 33rd element is the terminating NUL.
constexpr char CONTROL_STAND_IN[33] = " oov***.#o#mfdd*><|!PS_|^v><L-^v";
constexpr char HIGH_STAND_IN[129] =
    "CueaaaaceeeiiiAA"   // 80h
    "EaAooouuyOUcLYPf"   // 90h
    "aiounNao?--%%!<>"   // A0h
    "###|++++++|+++++"   // B0h
    "++++-++++++++=++"   // C0h
    "+++++++++++#####"   // D0h
    "aBGpSsutFTOd8fen"   // E0h
    "=+><()/~o..vn2# ";  // F0h

}  // namespace

char32_t cp437_to_unicode(uint8_t code) {
  return UNICODE_OF[code];
}

// Leaves *code untouched when it returns false. The mapping does not round-trip for 00h: it shows
// as U+0020, which comes back as 20h.
bool unicode_to_cp437(char32_t c, uint8_t* code) {
  if (c < 0x80) {
    *code = static_cast<uint8_t>(c);
    return true;
  }
  // Starts at 1 because code 0 shares the space's code point, already answered as ASCII above.
  for (int low = 1; low < 0x20; ++low) {
    if (UNICODE_OF[low] == c) {
      *code = static_cast<uint8_t>(low);
      return true;
    }
  }
  if (c == UNICODE_OF[0x7F]) {
    *code = 0x7F;
    return true;
  }
  static const ReverseTable reverse = make_reverse_table();
  // Code 0 is the smallest second member, so the search lands on the first entry for c if there is
  // one: U+00E9 finds {0x00E9, 0x82}. Otherwise it lands on a larger code point or the end, which
  // the next line rejects.
  auto it = std::lower_bound(reverse.begin(), reverse.end(), std::pair<char32_t, uint8_t>{c, 0});
  if (it == reverse.end() || it->first != c) return false;
  *code = it->second;
  return true;
}

// The top bits go into the lead byte and each further byte carries six more: U+2502 becomes E2 94
// 82. The value is not checked here, so a surrogate would be encoded as it stands.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Writes *c only when it returns a positive length.
int decode_utf8(std::string_view bytes, char32_t* c) {
  if (bytes.empty()) return 0;
  uint8_t lead = static_cast<uint8_t>(bytes[0]);
  int length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    *c = lead;
    // Leads C0h and C1h are left out because they could only spell values below 80h, and those
    // above F4h because they would exceed U+10FFFF.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // Bytes are checked in order, so running out gives 0 only if those present were continuation
    // bytes; E2 41 is refused at once instead of waiting for a third.
    if (i >= static_cast<int>(bytes.size())) return 0;
    uint8_t next = static_cast<uint8_t>(bytes[i]);
    if ((next & 0xC0) != 0x80) return -1;
    value = value << 6 | (next & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 yields 0, below 0x800), values past the Unicode range (F4 90
  // 80 80) and surrogates (ED A0 80).
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  *c = value;
  return length;
}

char cp437_acs_char(uint8_t code) {
  return acs_of(code);
}

char cp437_ascii_stand_in(uint8_t code) {
  if (code < 0x20) return CONTROL_STAND_IN[code];
  if (code < 0x7F) return static_cast<char>(code);
  // 7Fh is DEL in ASCII and lies in neither table, so it needs its own printable answer.
  if (code == 0x7F) return '^';
  return HIGH_STAND_IN[code - 0x80];
}

}  // namespace platform
