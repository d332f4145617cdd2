/*
 * Checks that scripted keys come back in order as BIOS key codes, and that waiting for a key ends
 * the program when the script runs out or a signal was noted. The throwing exit seam turns the end
 * of the program into a ProgramEnded exception, whose exit code the tests compare.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/exit.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;

TEST(ScriptedKeyboardTest, KeysComeInOrderAndPeekLeavesThem) {
  platform::use_scripted_keyboard();
  platform::script_keys({keys::F1, keys::ENTER});
  platform::script_text("aZ");
  ASSERT_TRUE(platform::key_waiting());
  EXPECT_EQ(platform::peek_key(), keys::F1);
  EXPECT_EQ(platform::wait_key(), keys::F1);
  EXPECT_EQ(platform::wait_key(), keys::ENTER);
  EXPECT_EQ(platform::wait_key(), platform::bios_key(0x1E, 'a'));
  EXPECT_EQ(platform::wait_key(), platform::bios_key(0x2C, 'Z'));
  EXPECT_FALSE(platform::key_waiting());
}

TEST(ScriptedKeyboardTest, ExhaustedScriptEndsTheProgram) {
  test_support::install_throwing_exit_seam();
  platform::use_scripted_keyboard();
  try {
    platform::wait_key();
    FAIL() << "wait_key returned";
  } catch (const test_support::ProgramEnded& ended) {
    EXPECT_EQ(ended.exit_code, platform::EXIT_SCRIPT_EXHAUSTED);
  }
}

// The scan code is the high byte and the character the low one: 'a' and 'A' share scan code 0x1E,
// and 0x82, which has no key, gets scan code 0.
TEST(KeyForCharTest, UsLayoutScanCodes) {
  struct Case {
    uint8_t c;
    platform::BiosKey key;
  } cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231}, {' ', 0x3920}, {'/', 0x352F},
      {13, 0x1C0D},  {27, 0x011B},  {8, 0x0E08},   {3, 0x2E03},   {0x82, 0x0082},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::key_for_char(c.c), c.key) << "character " << int(c.c);
  }
}

namespace {
int handled = 0;
void count_termination() {
  ++handled;
}
}  // namespace

TEST(TerminationTest, WaitSeesTheFlagAndRunsTheHandlerOnce) {
  test_support::install_throwing_exit_seam();
  platform::use_scripted_keyboard();
  // A key is ready, yet the noted signal must win over it.
  platform::script_keys({keys::ENTER});
  platform::set_termination_handler(count_termination);
  platform::request_termination(SIGHUP);
  platform::request_termination(SIGTERM);  // the first signal's number is kept
  int code = -1;
  try {
    platform::wait_key();
  } catch (const test_support::ProgramEnded& ended) {
    code = ended.exit_code;
  }
  // 128 + 1 = 129 for SIGHUP; the later SIGTERM would have given 143.
  EXPECT_EQ(code, 128 + SIGHUP);
  EXPECT_EQ(handled, 1);
  platform::set_termination_handler(nullptr);
}

}  // namespace
