#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include "platform/charset.h"

#include <vector>

namespace {

namespace keys = platform::keys;
using platform::bios_key;
using platform::BiosKey;
using platform::DecodeStatus;

struct Case {
  const char* terminal;
  std::string bytes;
  std::vector<BiosKey> expected;
};

TEST(KeyDecoderTest, SequencesOfCommonTerminals) {
  const Case cases[] = {
      // xterm
      {"xterm", "\x1b[A", {keys::UP}},
      {"xterm", "\x1b[B", {keys::DOWN}},
      {"xterm", "\x1b[C", {keys::RIGHT}},
      {"xterm", "\x1b[D", {keys::LEFT}},
      {"xterm", "\x1bOA", {keys::UP}},  // application cursor mode
      {"xterm", "\x1b[H", {keys::HOME}},
      {"xterm", "\x1b[F", {keys::END}},
      {"xterm", "\x1bOH", {keys::HOME}},
      {"xterm", "\x1bOF", {keys::END}},
      {"xterm", "\x1b[1;5D", {keys::CTRL_LEFT}},
      {"xterm", "\x1b[1;5C", {keys::CTRL_RIGHT}},
      {"xterm", "\x1b[1;5H", {keys::CTRL_HOME}},
      {"xterm", "\x1b[1;5F", {keys::CTRL_END}},
      {"xterm", "\x1b[1;2A", {keys::UP}},           // Shift-Up is Up
      {"xterm", "\x1b[1;3D", {bios_key(0x9B, 0)}},  // Alt-Left
      {"xterm", "\x1b[2~", {keys::INS}},
      {"xterm", "\x1b[3~", {keys::DEL}},
      {"xterm", "\x1b[5~", {keys::PGUP}},
      {"xterm", "\x1b[6~", {keys::PGDN}},
      {"xterm", "\x1b[5;5~", {bios_key(0x84, 0)}},  // Ctrl-PgUp
      {"xterm", "\x1bOP", {keys::F1}},
      {"xterm", "\x1bOS", {keys::F4}},
      {"xterm", "\x1b[15~", {keys::F5}},
      {"xterm", "\x1b[17~", {keys::F6}},
      {"xterm", "\x1b[21~", {keys::F10}},
      {"xterm", "\x1b[24~", {bios_key(0x86, 0)}},    // F12
      {"xterm", "\x1b[1;2P", {bios_key(0x54, 0)}},   // Shift-F1
      {"xterm", "\x1b[21;5~", {bios_key(0x67, 0)}},  // Ctrl-F10
      {"xterm", "\x1b[Z", {keys::SHIFT_TAB}},
      // tmux / screen
      {"tmux", "\x1b[1~", {keys::HOME}},
      {"tmux", "\x1b[4~", {keys::END}},
      {"tmux", "\x1bOD", {keys::LEFT}},
      {"tmux", "\x1b[1;5D", {keys::CTRL_LEFT}},
      // rxvt
      {"rxvt", "\x1b[11~", {keys::F1}},
      {"rxvt", "\x1b[14~", {keys::F4}},
      {"rxvt", "\x1b[7~", {keys::HOME}},
      {"rxvt", "\x1b[8~", {keys::END}},
      {"rxvt", "\x1bOd", {keys::CTRL_LEFT}},
      {"rxvt", "\x1bOc", {keys::CTRL_RIGHT}},
      {"rxvt", "\x1b[7^", {keys::CTRL_HOME}},
      {"rxvt", "\x1b[8^", {keys::CTRL_END}},
      {"rxvt", "\x1b[d", {keys::LEFT}},  // Shift-Left
      // PuTTY
      {"putty", "\x1b[12~", {keys::F2}},
      {"putty", "\x1b[4~", {keys::END}},
      {"putty", "\x1bO5D", {keys::CTRL_LEFT}},
      // Linux console
      {"linux", "\x1b[[A", {keys::F1}},
      {"linux", "\x1b[[E", {keys::F5}},
      {"linux", "\x1b[1~", {keys::HOME}},
      {"linux", "\x1b[3~", {keys::DEL}},
      // plain bytes
      {"any", "\r", {keys::ENTER}},
      {"any", "\t", {keys::TAB}},
      {"any", "\x7f", {keys::BACKSPACE}},
      {"any", "\b", {keys::CTRL_BACKSPACE}},
      {"any", "\x03", {keys::CTRL_BREAK}},
      {"any", "\x11", {bios_key(0x10, 17)}},  // Ctrl-Q
      {"any", "\x13", {bios_key(0x1F, 19)}},  // Ctrl-S
      {"any",
       "aZ1 ",
       {bios_key(0x1E, 'a'), bios_key(0x2C, 'Z'), bios_key(0x02, '1'), bios_key(0x39, ' ')}},
      {"any", "\x1b", {keys::ESC}},
      {"any", "\x1b\x1b", {keys::ESC, keys::ESC}},
      {"any", "\x1b-", {keys::ESC, bios_key(0x0C, '-')}},  // Esc, then - typed fast
      {"any", "\x1b\x1b[A", {keys::ESC, keys::UP}},
      // UTF-8 to CP437
      {"utf8", "\xc3\xa9", {bios_key(0, 0x82)}},  // e acute
      {"utf8",
       "\xc3\x9c"
       "x",
       {bios_key(0, 0x9A), bios_key(0x2D, 'x')}},  // U umlaut
      {"utf8", "\xe2\x82\xac", {}},                // euro sign: no CP437 form
      {"utf8",
       "\x80"
       "a",
       {bios_key(0x1E, 'a')}},  // stray continuation byte
      // unknown sequences are dropped whole, never typed
      {"unknown", "\x1b[99~x", {bios_key(0x2D, 'x')}},
      {"unknown", "\x1b[?1;2c", {}},                 // a device report
      {"unknown", "\x1b[12;40R", {}},                // cursor position report
      {"unknown", "\x1b[E", {}},                     // keypad 5
      {"unknown", "\x1b[200~", {}},                  // paste bracket
      {"kitty", "\x1b[97;5u", {bios_key(0x1E, 1)}},  // Ctrl-A in CSI u form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::decode_all(c.bytes), c.expected)
        << c.terminal << " " << ::testing::PrintToString(c.bytes);
  }
}

// Feeds `bytes` one at a time as they might arrive over a slow line: until
// the last byte every call must ask for more, the last gives `expected`.
TEST(KeyDecoderTest, TornSequencesWaitForTheirRest) {
  const Case cases[] = {
      {"xterm", "\x1b[1;5D", {keys::CTRL_LEFT}},
      {"linux", "\x1b[[B", {keys::F2}},
      {"rxvt", "\x1b[11~", {keys::F1}},
      {"xterm", "\x1bOP", {keys::F1}},
      {"utf8", "\xe2\x95\x90", {bios_key(0, 0xCD)}},
  };
  for (const Case& c : cases) {
    for (size_t n = 1; n < c.bytes.size(); ++n) {
      auto d = platform::decode_key(c.bytes.substr(0, n), false, {});
      EXPECT_EQ(d.status, DecodeStatus::need_more) << c.terminal << " first " << n << " bytes";
    }
    auto d = platform::decode_key(c.bytes, false, {});
    ASSERT_EQ(d.status, DecodeStatus::key) << c.terminal;
    EXPECT_EQ(d.length, c.bytes.size());
    EXPECT_EQ(d.key, c.expected[0]) << c.terminal;
  }
}

TEST(KeyDecoderTest, LoneEscIsEscOnlyWhenNothingFollows) {
  auto waiting = platform::decode_key("\x1b", false, {});
  EXPECT_EQ(waiting.status, DecodeStatus::need_more);
  EXPECT_EQ(platform::pending_wait_ms("\x1b"), platform::LONE_ESC_WAIT_MS);
  EXPECT_EQ(platform::pending_wait_ms("\x1b["), platform::TORN_SEQUENCE_WAIT_MS);
  auto esc = platform::decode_key("\x1b", true, {});
  EXPECT_EQ(esc.status, DecodeStatus::key);
  EXPECT_EQ(esc.key, keys::ESC);
  // A sequence that never completes is dropped, not typed as "[1;".
  auto torn = platform::decode_key("\x1b[1;", true, {});
  EXPECT_EQ(torn.status, DecodeStatus::dropped);
  EXPECT_EQ(torn.length, 4u);
}

// Alt-a in the entry form abandoned the contact being typed and Alt-f on
// the menu bar asked "Exit Program": ESC and the letter were read as Esc,
// then the letter.
TEST(KeyDecoderTest, MetaKeysAreThePcAltKeys) {
  // \033 is ESC.
  const Case cases[] = {
      {"esc", "\033a", {bios_key(0x1E, 0)}},
      {"esc", "\033A", {bios_key(0x1E, 0)}},  // Alt-Shift-A is Alt-A
      {"esc", "\033q", {bios_key(0x10, 0)}},
      {"esc", "\033m", {bios_key(0x32, 0)}},
      {"esc", "\033f", {bios_key(0x21, 0)}},
      {"esc", "\0331", {bios_key(0x78, 0)}},
      {"esc", "\0339", {bios_key(0x80, 0)}},
      {"esc", "\0330", {bios_key(0x81, 0)}},
      {"esc", "\033O", {bios_key(0x18, 0)}},  // ESC O alone: not SS3
      {"esc", "\033ab", {bios_key(0x1E, 0), bios_key(0x30, 'b')}},
      {"esc", "\033\033a", {keys::ESC, bios_key(0x1E, 0)}},
      {"kitty", "\x1b[97;3u", {bios_key(0x1E, 0)}},
      // 8-bit meta, only where the byte cannot be UTF-8 text.
      {"utf8", "\xe1", {bios_key(0x1E, 0)}},  // alone: no character
      {"utf8",
       "\xe1"
       "b",
       {bios_key(0x1E, 0), bios_key(0x30, 'b')}},  // no continuation
      {"utf8", "\xc6", {bios_key(0x21, 0)}},       // Alt-F
      {"utf8", "\xb1", {bios_key(0x78, 0)}},       // Alt-1
      {"utf8", "\xc3\xa1", {bios_key(0, 0xA0)}},   // a acute is text
      {"utf8", "\xad", {}},                        // meta '-': dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::decode_all(c.bytes), c.expected)
        << c.terminal << " " << ::testing::PrintToString(c.bytes);
  }
  // Esc now and the letter later (after the wait) are Esc, then the letter.
  auto esc = platform::decode_key("\x1b", true, {});
  EXPECT_EQ(esc.key, keys::ESC);
  EXPECT_EQ(platform::decode_key("\x1bO", false, {}).status, DecodeStatus::need_more);
}

// Typed é and ü vanished in a Latin-1 locale: input was always read as
// UTF-8.
TEST(KeyDecoderTest, LocaleCharacterSetsTypeTheirCp437Letters) {
  platform::Charset latin1 = platform::open_charset("ISO-8859-1");
  platform::Charset latin9 = platform::open_charset("ISO-8859-15");
  platform::Charset ascii = platform::open_charset("ANSI_X3.4-1968");
  platform::Charset utf8 = platform::open_charset("UTF-8");
  struct SetCase {
    const char* name;
    const platform::Charset* charset;
    std::string bytes;
    std::vector<BiosKey> expected;
  } cases[] = {
      {"latin1",
       &latin1,
       "\xe9\xfc\xf1\xdf",
       {bios_key(0, 0x82), bios_key(0, 0x81), bios_key(0, 0xA4), bios_key(0, 0xE1)}},
      {"latin1", &latin1, "\xe1", {bios_key(0, 0xA0)}},  // a acute, never meta
      {"latin1", &latin1, "\xa4\x1b[A", {keys::UP}},     // currency sign: no CP437 form
      {"latin1", &latin1, "\x85", {}},                   // a C1 control
      {"latin9", &latin9, "\xe9\xdc", {bios_key(0, 0x82), bios_key(0, 0x9A)}},
      {"latin9", &latin9, "\xa4", {}},  // the euro sign
      {"latin9", &latin9, "\xbd", {}},  // oe ligature, not one-half as in Latin-1
      {"latin1", &latin1, "\xbd", {bios_key(0, 0xAB)}},
      {"ascii", &ascii, "\xe1\xb1x", {bios_key(0x1E, 0), bios_key(0x78, 0), bios_key(0x2D, 'x')}},
      {"utf8", &utf8, "\xc3\xa9", {bios_key(0, 0x82)}},
  };
  for (const SetCase& c : cases) {
    EXPECT_EQ(platform::decode_all(c.bytes, {}, c.charset), c.expected)
        << c.name << " " << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, TerminfoStringsWinAndMayBeLonger) {
  const platform::KeyStrings terminfo = {
      {"\x1b[11~", keys::F1},
      {"\x1b[Q", keys::F10},  // an odd terminal's own F10
      {"\x1b[1;5Dx", keys::CTRL_END},
  };
  EXPECT_EQ(platform::decode_all("\x1b[Q", terminfo), std::vector<BiosKey>{keys::F10});
  EXPECT_EQ(platform::decode_key("\x1b[1;5D", false, terminfo).status, DecodeStatus::need_more);
  EXPECT_EQ(platform::decode_all("\x1b[1;5D", terminfo), std::vector<BiosKey>{keys::CTRL_LEFT});
  EXPECT_EQ(platform::decode_all("\x1b[1;5Dx", terminfo), std::vector<BiosKey>{keys::CTRL_END});
}

}  // namespace
