// The character set the terminal speaks: the one of the user's locale
// (LC_ALL, LC_CTYPE, LANG), named by nl_langinfo(CODESET).
//
// UTF-8 is decoded and encoded by our own code (cp437.h); any other set goes
// through iconv, so that a Latin-1 or Latin-9 terminal shows and types the
// accented letters CP437 has. The program's own locale is never changed: the
// rest of the program works on CP437 bytes in the C locale.
//
// Invariants:
// 1. A Charset that is not UTF-8 owns two iconv descriptors (to and from
//    UTF-32), open for its whole life; one that could not be opened reads
//    and writes ASCII only.
// 2. Every conversion starts from the initial shift state: only stateless
//    sets are used character by character.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform {

// RAII holder of one iconv conversion descriptor.
struct IconvHandle {
  void* descriptor = nullptr;  // iconv_t; nullptr: none
  IconvHandle() = default;
  IconvHandle(const char* to, const char* from);
  ~IconvHandle();
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  IconvHandle(IconvHandle&& other) noexcept;
  IconvHandle& operator=(IconvHandle&& other) noexcept;
};

struct Charset {
  std::string name = "UTF-8";  // as nl_langinfo(CODESET) gives it
  bool utf8 = true;
  IconvHandle to_unicode;    // name -> UTF-32
  IconvHandle from_unicode;  // UTF-32 -> name
};

// The codeset of the user's locale; "ANSI_X3.4-1968" (ASCII) when the
// locale cannot be loaded.
std::string user_codeset();

// The set named `codeset` ("UTF-8", "ISO-8859-1", ...).
Charset open_charset(const std::string& codeset);

// Decodes the character at the front of `bytes`, with decode_utf8's
// contract: its length with *c set, 0 for a valid but incomplete start, -1
// when the first byte begins no character of the set (the caller skips it).
int decode_char(const Charset& charset, std::string_view bytes, char32_t* c);

// The bytes of Unicode character `c` in the set; "" when it has none.
std::string encode_char(const Charset& charset, char32_t c);

// For a set that is not UTF-8: the byte that shows each CP437 code on the
// terminal, or 0 where the set has no one-byte printable form of its glyph
// (then line drawing or a stand-in is used). Bytes 80h-9Fh are never used:
// terminals of the 8-bit sets may take them as C1 controls. Multi-byte
// sets thus show the ASCII range only, which keeps every cell one column.
std::array<char, 256> single_byte_glyphs(const Charset& charset);

}  // namespace platform
