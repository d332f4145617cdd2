// The harness's own tests, against term_demo: the terminal backend seen from
// a real terminal.
#include "tests/e2e/harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "platform/key_decoder.h"
#include "tests/support/test_support.h"

namespace {

// Generous: a loaded two-core machine running the sanitizer build.
constexpr int WAIT_MS = 10000;

// Starts the demo and returns once its first screen shows "Key ----", so callers can check cells
// straight away. Whatever argv the caller set is replaced. A missing text is recorded as a failure
// but the session is still returned, because an ASSERT cannot be used in a function that returns a
// value. The result is nullptr when the program could not be started, so each caller must test it
// before dereferencing.
e2e::SessionPtr start_demo(e2e::Options options = {}) {
  options.argv = {e2e::program_path("term_demo")};
  e2e::SessionPtr s = e2e::start_program(options);
  if (s != nullptr) {
    EXPECT_TRUE(e2e::wait_for_text(*s, "Key ----", WAIT_MS)) << e2e::screen_text(*s);
  }
  return s;
}

// Round trip: the bytes made for a key must decode to a list holding exactly that key. Comparing
// whole vectors also catches a sequence that falls apart into several keys, such as Esc followed
// by letters.
TEST(HarnessTest, KeyBytesDecodeBackToTheirKeys) {
  namespace keys = platform::keys;
  const platform::BiosKey all[] = {
      keys::ENTER,
      keys::ESC,
      keys::TAB,
      keys::SHIFT_TAB,
      keys::BACKSPACE,
      keys::CTRL_BACKSPACE,
      keys::CTRL_BREAK,
      keys::F1,
      keys::F5,
      keys::F10,
      keys::HOME,
      keys::UP,
      keys::PGUP,
      keys::LEFT,
      keys::RIGHT,
      keys::END,
      keys::DOWN,
      keys::PGDN,
      keys::INS,
      keys::DEL,
      keys::CTRL_LEFT,
      keys::CTRL_RIGHT,
      keys::CTRL_END,
      keys::CTRL_HOME,
      platform::key_for_char('a'),
      platform::key_for_char('Y'),
      platform::key_for_char(17),
      platform::bios_key(0, 0x82),
  };
  for (platform::BiosKey key : all) {
    EXPECT_EQ(platform::decode_all(e2e::key_bytes(key)), std::vector<platform::BiosKey>{key})
        << std::hex << key;
  }
}

// An attribute holds the background in its high digit and the foreground in its low one: 0x4E is
// background 4 (red) and foreground 14 (yellow). PC order has blue as 1 and red as 4, while ANSI
// order has them the other way round, so a missing conversion would show here.
TEST(HarnessTest, ColoursComeOutInPcOrder) {
  // 256 colours: bright foregrounds as SGR 90-97; 8 colours: as bold.
  for (const char* term : {"xterm-256color", "xterm"}) {
    SCOPED_TRACE(term);
    e2e::Options options;
    options.term = term;
    auto s = start_demo(options);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(e2e::cell_attribute(*s, 2, 1), 0x1F);  // "Demo": bright white on blue
    EXPECT_EQ(e2e::cell_attribute(*s, 8, 1), 0x4E);  // "File": yellow on red
    EXPECT_EQ(e2e::cell_attribute(*s, 80, 1), 0x1F);
    // Colour n is expected in column n + 1, as columns count from 1: colour 15 is read from column
    // 16.
    for (int colour = 0; colour < 16; ++colour) {
      EXPECT_EQ(e2e::cell_foreground(*s, colour + 1, 3), colour) << "foreground " << colour;
    }
    for (int colour = 0; colour < 8; ++colour) {
      EXPECT_EQ(e2e::cell_background(*s, colour + 1, 4), colour) << "background " << colour;
    }
    // Blink must come through without disturbing the bright foreground of the same cell. The last
    // check reads a steady cell, so that a query which reported blink everywhere would fail.
    EXPECT_TRUE(e2e::cell_blink(*s, 1, 6));
    EXPECT_EQ(e2e::cell_foreground(*s, 1, 6), 15);
    EXPECT_FALSE(e2e::cell_blink(*s, 1, 1));
  }
}

TEST(HarnessTest, Cp437GlyphsComeOutAsTheirUnicodeForms) {
  auto s = start_demo();
  ASSERT_NE(s, nullptr);
  // Codes 0x01, 0x1B and 0x7F are glyphs on a PC but control codes to a terminal; written raw,
  // 0x1B would start an escape sequence. They have to travel as the Unicode forms of their glyphs.
  const int expected[] = {0xC9, 0xCD, 0xBB, 0x01, 0x1B, 0x7F, 0x82, 0xDB, ' ', 0xFF};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(e2e::cell_cp437(*s, i + 1, 5), expected[i]) << "cell " << i;
  EXPECT_EQ(e2e::cell_unicode(*s, 1, 5), U'\u2554');
  // row_text is UTF-8 and substr counts bytes: each of these frame characters takes three, so nine
  // bytes are the first three cells.
  EXPECT_EQ(e2e::row_text(*s, 5).substr(0, 9), "\u2554\u2550\u2557");
}

TEST(HarnessTest, WithoutUtf8LineDrawingAndStandIns) {
  e2e::Options options;
  options.locale = "C";
  auto s = start_demo(options);
  ASSERT_NE(s, nullptr);
  // Double lines come out as the terminal's single line drawing, the rest as
  // ASCII stand-ins.
  EXPECT_EQ(e2e::cell_unicode(*s, 1, 5), U'\u250C');
  EXPECT_EQ(e2e::cell_unicode(*s, 2, 5), U'\u2500');
  EXPECT_EQ(e2e::cell_unicode(*s, 3, 5), U'\u2510');
  // Column 7 holds 0x82, e acute, in the demo's glyph row; the C locale cannot encode it, so a
  // plain e stands in.
  EXPECT_EQ(e2e::cell_unicode(*s, 7, 5), U'e');
  // With the line drawing set left on, lower-case letters would turn into graphics: the m of
  // "Demo" would show as a corner.
  EXPECT_EQ(e2e::row_text(*s, 1).substr(0, 5), " Demo");  // the set is switched back
}

TEST(HarnessTest, KeySequencesDecode) {
  auto s = start_demo();
  ASSERT_NE(s, nullptr);
  // The demo shows a key as four hex digits, scan code first and character second: x is scan code
  // 2D and character 78. The Alt cases use the octal \033 because a hex escape would swallow the
  // following a or 0 as further digits. The byte 0xB1 is '1' (0x31) with the top bit set, hence
  // Alt-1.
  struct Case {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"\x1b[1;5D", "Key 7300"},
      {"\x1bOP", "Key 3B00"},
      {"\x1b[[A", "Key 3B00"},
      {"\x1b[11~", "Key 3B00"},
      {"\x1b[Z", "Key 0F00"},
      {"\x7f", "Key 0E08"},
      {"\b", "Key 0E7F"},
      {"\x03", "Key 0000"},
      {"\xc3\xa9", "Key 0082"},
      {"\x1b", "Key 011B"},
      {"\r", "Key 1C0D"},
      {"x", "Key 2D78"},
      // Alt: ESC and the key together, or a meta byte that is no UTF-8
      {"\033a", "Key 1E00"},
      {"\0330", "Key 8100"},
      {"\xb1", "Key 7800"},
  };
  for (const Case& c : cases) {
    e2e::send(*s, "z");  // a different key first, so that each row shows anew
    // Waiting here makes sure the z has been read and drawn before the bytes under test go out, so
    // an old display cannot satisfy the next check.
    ASSERT_TRUE(e2e::wait_for_row_text(*s, 10, "Key 2C7A", WAIT_MS));
    e2e::send(*s, c.bytes);
    // This wait also keeps the cases apart: the lone Esc must be shown as a key before the next z
    // is sent, or the two together would read as Alt-Z.
    EXPECT_TRUE(e2e::wait_for_row_text(*s, 10, c.shown, WAIT_MS))
        << ::testing::PrintToString(std::string(c.bytes)) << " shows " << e2e::row_text(*s, 10);
  }
  // A sequence torn by a delay still decodes.
  e2e::send(*s, "\x1b[1;");
  // The pause lets the program meet the unfinished sequence on its own. Joined, the parts are
  // "\x1b[1;5C", Ctrl-Right, shown as 7400.
  e2e::pump(*s, 60);
  e2e::send(*s, "5C");
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 10, "Key 7400", WAIT_MS)) << e2e::row_text(*s, 10);
  EXPECT_TRUE(e2e::running(*s));  // Ctrl-C was a key, not a signal
}

// Under screen in a Latin-1 locale frames came out as "lqqqk" (the
// alternate set never enabled), and typed accented letters vanished (read
// as UTF-8).
TEST(HarnessTest, LatinTerminalsShowAndTypeTheirLetters) {
  for (const char* charmap : {"ISO-8859-1", "ISO-8859-15"}) {
    SCOPED_TRACE(charmap);
    // An empty path skips the whole test, since GTEST_SKIP returns from it; the second character
    // set is then not tried either.
    std::string locpath = e2e::private_locale("en_US", charmap);
    if (locpath.empty()) {
      GTEST_SKIP() << "localedef cannot make en_US." << charmap
                   << " (it needs Debian's locales package)";
    }
    e2e::Options options;
    options.term = "screen";
    options.locale = std::string("en_US.") + charmap;
    options.environment = {"LOCPATH=" + locpath};
    // Tells the virtual screen to read output in the same set the program writes. Read as UTF-8, a
    // lone 0xE9 would be an incomplete character.
    options.terminal_charset = charmap;
    auto s = start_demo(options);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(e2e::cell_unicode(*s, 1, 5), U'\u250C');  // line drawing, enabled
    EXPECT_EQ(e2e::cell_unicode(*s, 2, 5), U'\u2500');
    EXPECT_EQ(e2e::cell_unicode(*s, 7, 5), U'\u00E9');  // e acute in the set's own byte
    EXPECT_EQ(e2e::cell_unicode(*s, 4, 5), U'o');       // the smiley: a stand-in
    EXPECT_EQ(e2e::row_text(*s, 1).substr(0, 5), " Demo");
    // These four letters have the same byte in both sets, so one table serves both rounds. The
    // expected low byte is the CP437 code, not the Latin one: 0xE9 typed becomes 82. The high byte
    // is 00, as these characters carry no scan code.
    const struct {
      const char* bytes;
      const char* shown;
    } typed[] = {
        {"\xe9", "Key 0082"}, {"\xfc", "Key 0081"}, {"\xf1", "Key 00A4"}, {"\xdf", "Key 00E1"}};
    for (const auto& t : typed) {
      e2e::send(*s, "z");
      ASSERT_TRUE(e2e::wait_for_row_text(*s, 10, "Key 2C7A", WAIT_MS));
      e2e::send(*s, t.bytes);
      EXPECT_TRUE(e2e::wait_for_row_text(*s, 10, t.shown, WAIT_MS)) << e2e::row_text(*s, 10);
    }
  }
}

TEST(HarnessTest, SmallTerminalShowsTheNoticeUntilResized) {
  e2e::Options options;
  // start_demo is not used here: it waits for the main screen, which does not appear while the
  // terminal is too small.
  options.argv = {e2e::program_path("term_demo")};
  options.columns = 70;
  options.rows = 20;
  options.honour_resize_requests = false;
  auto s = e2e::start_program(options);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::wait_for_text(*s, "80 x 25", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::wait_for_text(*s, "70 x 20", WAIT_MS));
  EXPECT_EQ(e2e::resize_requests(*s), 1);
  e2e::resize(*s, 80, 25);
  EXPECT_TRUE(e2e::wait_for_text(*s, "Key ----", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_EQ(e2e::cell_attribute(*s, 2, 1), 0x1F);
  // Checked only after the main screen has appeared, so it proves that the redraw removed the
  // notice.
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "80 x 25"));
}

TEST(HarnessTest, ResizeRequestAnsweredByTheTerminal) {
  e2e::Options options;
  options.columns = 70;
  options.rows = 20;
  auto s = start_demo(options);  // xterm-like: the request resizes the window
  ASSERT_NE(s, nullptr);
  // The terminal began at 70 x 20, so these sizes can only come from the request having been
  // answered.
  EXPECT_EQ(e2e::screen(*s).columns, 80);
  EXPECT_EQ(e2e::screen(*s).rows, 25);
}

TEST(HarnessTest, LargerTerminalShowsTheScreenTopLeft) {
  e2e::Options options;
  options.columns = 100;
  options.rows = 30;
  auto s = start_demo(options);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e2e::cell_attribute(*s, 80, 1), 0x1F);
  EXPECT_EQ(e2e::cell_background(*s, 81, 1), 0);  // beyond the screen: blank
  // Row 28 lies below the 25 rows of the program's screen. row_text gives the full width, so a
  // blank row is 100 spaces.
  EXPECT_EQ(e2e::row_text(*s, 28), std::string(100, ' '));
}

TEST(HarnessTest, LastScreenStaysWithTheCursorWhereLeft) {
  auto s = start_demo();
  ASSERT_NE(s, nullptr);
  e2e::send(*s, "i");  // the bar cursor, so that its reset shows
  // The bar must be seen before q is sent; otherwise the block shape checked at the end might just
  // be the one from the start.
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::screen(*s).cursor_shape == e2e::TerminalCursorShape::bar; }, WAIT_MS));
  e2e::send(*s, "q");
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);
  EXPECT_EQ(e2e::row_text(*s, 3).substr(0, 9), "  Goodbye");
  // Column 3 is the G of "Goodbye": the colours must survive the exit as well as the text.
  EXPECT_EQ(e2e::cell_attribute(*s, 3, 3), 0x1F);
  e2e::CursorPosition cursor = e2e::cursor_position(*s);
  EXPECT_EQ(cursor.row, 8);
  EXPECT_EQ(cursor.column, 1);
  EXPECT_TRUE(e2e::cursor_visible(*s));
  EXPECT_EQ(e2e::screen(*s).cursor_shape, e2e::TerminalCursorShape::block);  // the default
  EXPECT_TRUE(e2e::cooked_mode(*s));
}

TEST(HarnessTest, SigtermEndsInOrderAndGivesTheTerminalBack) {
  test_support::ScratchDirectory scratch;
  e2e::Options options;
  options.working_directory = scratch.path;
  auto s = start_demo(options);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(e2e::cooked_mode(*s));
  e2e::send(*s, "h");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::cursor_visible(*s); }, WAIT_MS));
  e2e::send_signal(*s, SIGTERM);
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + SIGTERM);
  EXPECT_TRUE(test_support::file_exists(scratch.file("terminated.txt")));
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), "Terminated"));
  EXPECT_TRUE(e2e::cursor_visible(*s));
  EXPECT_TRUE(e2e::cooked_mode(*s));
}

TEST(HarnessTest, SighupEndsInOrder) {
  test_support::ScratchDirectory scratch;
  e2e::Options options;
  options.working_directory = scratch.path;
  auto s = start_demo(options);
  ASSERT_NE(s, nullptr);
  e2e::send_signal(*s, SIGHUP);
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + SIGHUP);
  EXPECT_TRUE(test_support::file_exists(scratch.file("terminated.txt")));
}

TEST(HarnessTest, CrashStillGivesTheTerminalBack) {
  auto s = start_demo();
  ASSERT_NE(s, nullptr);
  e2e::send(*s, "h");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::cursor_visible(*s); }, WAIT_MS));
  e2e::send(*s, "a");
  // The program must restore the terminal and still die of SIGABRT, so that whoever started it
  // sees the crash and not an ordinary exit.
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + SIGABRT);
  EXPECT_TRUE(e2e::cursor_visible(*s));
  EXPECT_TRUE(e2e::cooked_mode(*s));
}

TEST(HarnessTest, SigcontAndSigwinchRedrawTheWholeScreen) {
  auto s = start_demo();
  ASSERT_NE(s, nullptr);
  // SIGTSTP gives the terminal back and stops; here, with no shell to
  // continue it, the kernel does not stop it, so it takes the terminal again
  // and redraws at once.
  for (int sig : {SIGCONT, SIGWINCH, SIGTSTP}) {
    // Output still arriving from the start or the previous signal would count towards the redraw,
    // so the byte count is taken only once the program is quiet.
    e2e::wait_for_quiet(*s, 100, WAIT_MS);
    long before = e2e::bytes_written(*s);
    e2e::send_signal(*s, sig);
    // 2000 is 80 x 25, one byte for each cell of the screen. Repainting just a few changed cells
    // would stay well below it.
    EXPECT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::bytes_written(*s) - before >= 2000; }, WAIT_MS))
        << "signal " << sig;
    EXPECT_TRUE(e2e::wait_for_text(*s, "Key ----", WAIT_MS));
    EXPECT_EQ(e2e::cell_attribute(*s, 8, 1), 0x4E);
    EXPECT_FALSE(e2e::cooked_mode(*s)) << "signal " << sig;
  }
  e2e::send(*s, "\x1b[A");
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 10, "Key 4800", WAIT_MS)) << "keys still decode";
}

TEST(HarnessTest, CursorShapesAndBell) {
  auto s = start_demo();
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* key;
    e2e::TerminalCursorShape shape;
  } cases[] = {
      {"t", e2e::TerminalCursorShape::block},
      {"i", e2e::TerminalCursorShape::bar},
      {"u", e2e::TerminalCursorShape::underline},
  };
  for (const Case& c : cases) {
    e2e::send(*s, c.key);
    EXPECT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::screen(*s).cursor_shape == c.shape; }, WAIT_MS))
        << c.key;
  }
  // The count is taken before the key is sent, so the test does not depend on bells rung earlier.
  long bells = e2e::screen(*s).bells;
  e2e::send(*s, "b");
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::screen(*s).bells == bells + 1; }, WAIT_MS));
}

TEST(HarnessTest, OpenFileLimitReachesTheProgram) {
  e2e::Options options;
  options.open_file_limit = 16;
  auto s = start_demo(options);
  ASSERT_NE(s, nullptr);
  e2e::send(*s, "n");
  ASSERT_TRUE(e2e::wait_for_text(*s, "Consoles", WAIT_MS));
  std::string row = e2e::row_text(*s, 13);
  // stoi skips leading blanks and stops at the first character that is no digit, so the padding
  // after the number does no harm. It throws when no number is found there.
  int count = std::stoi(row.substr(9));
  EXPECT_GT(count, 0);
  // The count must stay below the limit itself, because the standard streams already use some of
  // the 16 descriptors.
  EXPECT_LT(count, 16) << row;
}

// With job control the program is the terminal's foreground job below a
// stand-in shell: SIGTSTP really stops it and the shell takes the
// terminal; fg gives it back; its own exit status comes through the shell.
TEST(HarnessTest, JobControlStopsAndResumesTheProgramAsAForegroundJob) {
  e2e::Options options;
  options.job_control = true;
  auto s = start_demo(options);
  ASSERT_NE(s, nullptr);
  // The program leads its own process group, so the group's id equals its process id.
  EXPECT_EQ(e2e::foreground_group(*s), e2e::program_pid(*s));
  EXPECT_NE(e2e::shell_group(*s), e2e::program_pid(*s));
  EXPECT_FALSE(e2e::cooked_mode(*s));

  e2e::send_signal(*s, SIGTSTP);
  ASSERT_TRUE(e2e::wait_for_state(*s, 'T', WAIT_MS)) << e2e::process_state(*s);
  // The shell takes the foreground once it has seen the stop.
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::stop_count(*s) == 1; }, WAIT_MS));
  EXPECT_TRUE(e2e::running(*s));
  EXPECT_TRUE(e2e::cooked_mode(*s));
  EXPECT_EQ(e2e::foreground_group(*s), e2e::shell_group(*s));
  EXPECT_EQ(e2e::last_stop_signal(*s), SIGTSTP);

  e2e::resume_in_foreground(*s);
  // Both conditions are needed: SIGCONT ends the stopped state before the program has had time to
  // set its terminal mode again.
  EXPECT_TRUE(e2e::wait_until(
      *s, [&] { return e2e::process_state(*s) != 'T' && !e2e::cooked_mode(*s); }, WAIT_MS));
  EXPECT_EQ(e2e::foreground_group(*s), e2e::program_pid(*s));
  e2e::send(*s, "\x1b[A");
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 10, "Key 4800", WAIT_MS)) << "keys reach the job";
  e2e::send(*s, "a");
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 128 + SIGABRT);
  EXPECT_GE(e2e::cpu_time_ms(*s), 0);
  EXPECT_EQ(e2e::process_state(*s), 0);
}

// How the program ends, told the same way with and without job control:
// a program that cannot start, SIGTERM, and the terminal going away.
TEST(HarnessTest, EndingsReportTheSameWithAndWithoutJobControl) {
  struct Case {
    const char* name;
    bool missing_program;
    void (*end)(e2e::Session&);
    int code;
  } cases[] = {
      {"no program", true, [](e2e::Session&) {}, 127},
      {"SIGTERM", false, [](e2e::Session& s) { e2e::send_signal(s, SIGTERM); }, 128 + SIGTERM},
      // The end of input counts as SIGHUP, whichever the program sees first.
      {"hang-up", false, e2e::hang_up, 128 + SIGHUP},
  };
  for (bool job_control : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (job_control ? ", job control" : ""));
      test_support::ScratchDirectory scratch;
      e2e::Options options;
      options.job_control = job_control;
      options.working_directory = scratch.path;
      options.argv = {c.missing_program ? scratch.file("none") : e2e::program_path("term_demo")};
      auto s = e2e::start_program(options);
      ASSERT_NE(s, nullptr);
      if (!c.missing_program) {
        ASSERT_TRUE(e2e::wait_for_text(*s, "Key ----", WAIT_MS));
      }
      c.end(*s);
      EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), c.code);
      EXPECT_FALSE(e2e::running(*s));
      if (!c.missing_program) {
        EXPECT_TRUE(test_support::file_exists(scratch.file("terminated.txt")));
      }
    }
  }
}

}  // namespace
