// F1 on the screens that call show_help: the menu bar and the pull-downs,
// a date field and the entry form. Each wait for a key is answered with one
// key (help drops the keys typed ahead), and what the screen showed at the
// wait is kept.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "contacts/date_field.h"
#include "contacts/entry_form.h"
#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "help/help.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/menu_file.h"
#include "shell/menus.h"
#include "shell/state.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;
using platform::BiosKey;
using platform::CursorShape;
using test_support::screen_text;

struct Wait {
  std::string first_help_line;  // row 4 of the help window's inside
  std::string last_help_line;   // row 15
  CursorShape cursor;
  int16_t context;
};
std::vector<Wait> waits;
std::deque<BiosKey> keys_to_give;

void answer_wait() {
  waits.push_back(
      {screen_text(2, 4, 43), screen_text(2, 15, 43), platform::cursor_shape(), help::HelpContext});
  if (keys_to_give.empty()) return;
  platform::script_keys({keys_to_give.front()});
  keys_to_give.pop_front();
}

BiosKey key(char c) {
  return platform::key_for_char(static_cast<uint8_t>(c));
}

class HelpScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::install_throwing_exit_seam();
    platform::use_scripted_keyboard();
    platform::clear_video_memory();
    screen::init_console();
    screen::init_popups();
    screen::normal_attr = 0x1F;
    screen::highlight_attr = 0x1E;
    shell::reset_run_state();
    help::HelpContext = 2;
    help::set_menu_column_source(&shell::menu_column);
    contacts::init_field_editor();
    waits.clear();
    keys_to_give.clear();
    platform::set_script_refill(answer_wait);
  }
  void TearDown() override {
    platform::set_script_refill(nullptr);
    help::set_menu_column_source(nullptr);
    screen::init_popups();
  }

  // Runs `body` with one key per wait until the keys run out.
  template <typename Body>
  void run_with(std::initializer_list<BiosKey> given, Body body) {
    keys_to_give.assign(given.begin(), given.end());
    try {
      body();
    } catch (const test_support::ProgramEnded& ended) {
      EXPECT_EQ(ended.exit_code, platform::EXIT_SCRIPT_EXHAUSTED);
    }
  }
};

class MenuHelpTest : public HelpScreensTest {
 protected:
  void SetUp() override {
    HelpScreensTest::SetUp();
    dir = std::make_unique<test_support::ScratchDirectory>();
    shell::write_menu_file();
    shell::load_menu_tree();
    screen::text_background(1);
    screen::clear_window();
    screen::main_frame();
  }
  void TearDown() override {
    HelpScreensTest::TearDown();
    dir.reset();
  }
  void run_bar(std::initializer_list<BiosKey> given) {
    run_with(given, [] {
      shell::menu_bar_loop(shell::menu_tree.menus[0], shell::menu_column, shell::menu_row);
    });
  }
  std::unique_ptr<test_support::ScratchDirectory> dir;
};

TEST_F(MenuHelpTest, MenuBarShowsFourPagesThenHidesTheCursor) {
  run_bar({keys::F1, key('a'), key('b'), key('c'), key('d')});
  // Waits: the bar, four help pages, the bar again.
  ASSERT_EQ(waits.size(), 6u);
  EXPECT_EQ(waits[1].first_help_line, std::string(43, ' '));
  EXPECT_EQ(waits[1].last_help_line.substr(0, 17), " Press any key...");
  EXPECT_EQ(waits[2].last_help_line.substr(0, 17), " Press any key...");
  EXPECT_EQ(waits[3].last_help_line.substr(0, 17), " Press any key...");
  EXPECT_EQ(waits[4].last_help_line.substr(0, 27), " Press any key to return...");
  for (int page = 1; page <= 4; ++page) EXPECT_EQ(waits[page].cursor, CursorShape::underline);
  EXPECT_EQ(waits[5].cursor, CursorShape::hidden);
  EXPECT_EQ(waits[5].context, 2);
}

TEST_F(MenuHelpTest, UtilitiesPulldownShowsItsTextWhateverItemIsHighlighted) {
  // Utilities is heading 2, with two items; Down highlights the second.
  for (int downs = 0; downs <= 1; ++downs) {
    SCOPED_TRACE(std::to_string(downs) + " down");
    SetUp();
    std::vector<BiosKey> given = {keys::RIGHT, keys::RIGHT, keys::ENTER};
    for (int i = 0; i < downs; ++i) given.push_back(keys::DOWN);
    given.push_back(keys::F1);
    given.push_back(key('x'));
    keys_to_give.assign(given.begin(), given.end());
    try {
      shell::menu_bar_loop(shell::menu_tree.menus[0], shell::menu_column, shell::menu_row);
    } catch (const test_support::ProgramEnded&) {
    }
    ASSERT_GE(waits.size(), 2u);
    const Wait& help_wait = waits[waits.size() - 2];
    EXPECT_EQ(help_wait.context, 3);
    EXPECT_EQ(help_wait.first_help_line, " UTILITY OPTIONS:                          ");
    EXPECT_EQ(help_wait.last_help_line.substr(0, 17), " Press any key...");
    EXPECT_EQ(waits.back().cursor, CursorShape::hidden);  // back in the pull-down
    EXPECT_EQ(shell::menu_row, downs + 1);
    TearDown();
  }
}

TEST_F(HelpScreensTest, DateFieldKeepsTheCursorAndTheEditGoesOn) {
  std::string result;
  run_with({keys::F1, key('x'), key('7'), keys::ENTER, keys::ENTER, keys::ENTER},
           [&] { contacts::date_field(result, 14, 48, "  /  /  "); });
  ASSERT_GE(waits.size(), 3u);
  // waits[0]: the month field; waits[1]: the help window.
  EXPECT_EQ(waits[1].context, 7);
  EXPECT_EQ(waits[1].first_help_line, " INPUT FIELDS FOR DATES:                   ");
  EXPECT_NE(waits[2].cursor, CursorShape::hidden);  // the month field again
  EXPECT_EQ(result.substr(0, 3), "07/");
}

TEST_F(HelpScreensTest, EntryFormShowsRecordInputHelpAndKeepsTheCursor) {
  run_with({keys::F1, key('x'), keys::ESC}, [] { contacts::enter_contact(); });
  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(waits[1].context, 5);
  EXPECT_EQ(waits[1].first_help_line, std::string(43, ' '));
  EXPECT_NE(waits[2].cursor, CursorShape::hidden);  // the title field again
  EXPECT_EQ(waits[2].context, 5);
}

}  // namespace
