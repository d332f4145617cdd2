// F1 on the screens that call show_help: the menu bar and the pull-downs,
// a date field, the entry form, the record display with its search code and
// the report screen. Each wait for a key is answered with one
// key (help drops the keys typed ahead), and what the screen showed at the
// wait is kept.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/date_field.h"
#include "contacts/entry_form.h"
#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "contacts/main_database.h"
#include "contacts/record_display.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "help/help.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "program/state.h"
#include "reports/report_ranges.h"
#include "reports/report_screen.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/menu_file.h"
#include "shell/menus.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;
using platform::BiosKey;
using platform::CursorShape;
using test_support::screen_text;

struct Wait {
  std::string first_help_line;   // row 4 of the help window's inside
  std::string second_help_line;  // row 5
  std::string last_help_line;    // row 15
  CursorShape cursor;
  int16_t context;
};
std::vector<Wait> waits;
std::deque<BiosKey> keys_to_give;

void answer_wait() {
  waits.push_back({screen_text(2, 4, 43), screen_text(2, 5, 43), screen_text(2, 15, 43),
                   platform::cursor_shape(), help::HelpContext});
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
    program::reset_run_state();
    help::HelpContext = 2;
    help::set_menu_column_source(&program::menu_column);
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
    // A test that runs SetUp again must leave the old directory first: its
    // destructor puts back the directory it was made in.
    dir.reset();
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
      shell::menu_bar_loop(shell::menu_tree.menus[0], program::menu_column, program::menu_row);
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
      shell::menu_bar_loop(shell::menu_tree.menus[0], program::menu_column, program::menu_row);
    } catch (const test_support::ProgramEnded&) {
    }
    ASSERT_GE(waits.size(), 2u);
    const Wait& help_wait = waits[waits.size() - 2];
    EXPECT_EQ(help_wait.context, 3);
    EXPECT_EQ(help_wait.first_help_line, " UTILITY OPTIONS:                          ");
    EXPECT_EQ(help_wait.last_help_line.substr(0, 17), " Press any key...");
    EXPECT_EQ(waits.back().cursor, CursorShape::hidden);  // back in the pull-down
    EXPECT_EQ(program::menu_row, downs + 1);
    TearDown();
  }
}

TEST_F(MenuHelpTest, EachPulldownShowsTheTextOfItsHeading) {
  const struct {
    int heading;
    const char* first_line;
    const char* last_line;
  } cases[] = {
      {0, " FILE OPTIONS:  Use arrow keys to high-    ",
       "                                           "},
      {1, " REPORT OPTIONS: Select the order which    ",
       "                                           "},
      {2, " UTILITY OPTIONS:                          ",
       " Press any key...                          "},
      {3, " OPTIONS:                                  ",
       " Press any key...                          "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("heading " + std::to_string(c.heading));
    SetUp();
    std::vector<BiosKey> given(static_cast<size_t>(c.heading), keys::RIGHT);
    given.insert(given.end(), {keys::ENTER, keys::F1, key('x')});
    keys_to_give.assign(given.begin(), given.end());
    try {
      shell::menu_bar_loop(shell::menu_tree.menus[0], program::menu_column, program::menu_row);
    } catch (const test_support::ProgramEnded&) {
    }
    ASSERT_GE(waits.size(), 2u);
    const Wait& help_wait = waits[waits.size() - 2];
    EXPECT_EQ(help_wait.context, 3);
    EXPECT_EQ(help_wait.first_help_line, c.first_line);
    EXPECT_EQ(help_wait.last_help_line, c.last_line);
    EXPECT_EQ(help_wait.cursor, CursorShape::underline);
    EXPECT_EQ(waits.back().cursor, CursorShape::hidden);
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

// The record display and the report screen, on a database of one contact.
class DatabaseHelpTest : public HelpScreensTest {
 protected:
  void SetUp() override {
    HelpScreensTest::SetUp();
    // A test that runs SetUp again must leave the old directory first: its
    // destructor puts back the directory it was made in.
    dir.reset();
    dir = std::make_unique<test_support::ScratchDirectory>();
    engine::engine_init();
    contacts::open_database(nullptr);
    screen::key1_label = "   Key #1";
    screen::key2_label = "   Key #2";
    screen::main_frame();
    for (const char* name : {"Adams", "Baker"}) {
      contacts::clear_form();
      contacts::form_fields.last_name = name;
      contacts::form_to_record();
      contacts::main_database().add_contact(contacts::record_buffer);
    }
    contacts::edit_mode = false;
    contacts::browse_active = false;
    contacts::search_mode = false;
    reports::clear_report_ranges();
    help::HelpContext = 3;
  }
  void TearDown() override {
    contacts::close_database();
    HelpScreensTest::TearDown();
    dir.reset();
  }
  std::unique_ptr<test_support::ScratchDirectory> dir;
};

TEST_F(DatabaseHelpTest, RecordDisplayShowsItsHelpAndGoesOnWithoutCursor) {
  // The order list (Enter: as input), the contact shown, F1, a key, F10.
  run_with({keys::ENTER, keys::F1, key('x'), keys::F10}, [] { contacts::display_records(); });
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(waits[2].context, 4);
  EXPECT_EQ(waits[2].first_help_line, std::string(43, ' '));
  EXPECT_EQ(waits[2].second_help_line, " DISPLAYING AND SEARCHING RECORDS:         ");
  EXPECT_EQ(waits[3].cursor, CursorShape::hidden);  // the display waits for F3, F5, F6, F10
  EXPECT_EQ(waits[3].context, 4);
  EXPECT_EQ(help::HelpContext, 3);  // back to the pull-down
}

TEST_F(DatabaseHelpTest, DisplayEditFormKeepsTheCursorOfItsFieldAfterHelp) {
  // The contact shown, F3 edits it from the last date; Up goes to the text
  // field before it, where F1 shows the record display help (the display's
  // context stays while its form is edited) and the field keeps its cursor.
  // Esc leaves the form, F10 the display.
  run_with({keys::ENTER, keys::F3, keys::UP, keys::F1, key('x'), keys::ESC, keys::F10},
           [] { contacts::display_records(); });
  // Waits: the list, the contact, the last date, the text field, help, the
  // text field again, the contact.
  ASSERT_GE(waits.size(), 6u);
  EXPECT_EQ(waits[4].context, 4);
  EXPECT_EQ(waits[4].second_help_line, " DISPLAYING AND SEARCHING RECORDS:         ");
  EXPECT_NE(waits[3].cursor, CursorShape::hidden);  // the field before help
  EXPECT_NE(waits[5].cursor, CursorShape::hidden);  // and after it
}

TEST_F(DatabaseHelpTest, SearchCodeShowsItsHelpAndTheCodeIsStillTyped) {
  // Order 2 (by name); in the search window F1, a key, then "Ba" and Enter
  // find Baker, not the first contact: the code typed after help is the one
  // searched for.
  contacts::search_mode = true;
  run_with(
      {keys::DOWN, keys::ENTER, keys::F1, key('x'), key('B'), key('a'), keys::ENTER, keys::F10},
      [] { contacts::display_records(); });
  ASSERT_GE(waits.size(), 8u);
  EXPECT_EQ(waits[3].context, 8);
  EXPECT_EQ(waits[3].first_help_line, " SEARCH CODE:                              ");
  EXPECT_EQ(waits[3].second_help_line, std::string(43, ' '));
  EXPECT_EQ(waits[4].context, 8);
  EXPECT_NE(waits[4].cursor, CursorShape::hidden);  // the code field again
  EXPECT_EQ(waits[7].context, 4);                   // the contact found and shown
  EXPECT_EQ(waits[7].cursor, CursorShape::hidden);
  EXPECT_EQ(engine::key_view(contacts::search_key), "Baker");
}

TEST_F(DatabaseHelpTest, ReportScreenTextFieldShowsReportHelpAndEditingGoesOn) {
  program::ReportOrder = 1;
  run_with({keys::F1, key('x'), key('A'), key('b'), keys::F10},
           [] { reports::run_report_screen(); });
  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(waits[1].context, 6);
  EXPECT_EQ(waits[1].first_help_line, " REPORT OPTIONS: From the report window    ");
  EXPECT_NE(waits[2].cursor, CursorShape::hidden);
  EXPECT_EQ(reports::report_ranges.name_begin, "Ab");
}

TEST_F(DatabaseHelpTest, ReportScreenDateFieldKeepsTheCursorAndTheDateEditGoesOn) {
  // Enter six times reaches the last-date begin field (field 7); F1 there
  // shows the date help; the date is then typed whole and Esc in the next
  // date leaves the screen.
  program::ReportOrder = 1;
  std::vector<BiosKey> given(6, keys::ENTER);
  given.insert(given.end(), {keys::F1, key('x'), key('1'), key('2'), key('0'), key('1'), key('8'),
                             key('8'), keys::ESC});
  keys_to_give.assign(given.begin(), given.end());
  try {
    reports::run_report_screen();
  } catch (const test_support::ProgramEnded&) {
  }
  // Waits 0-5: fields 1-6; 6: the month of field 7; 7: the help window.
  ASSERT_GE(waits.size(), 9u);
  EXPECT_EQ(waits[6].context, 7);
  EXPECT_EQ(waits[7].context, 7);
  EXPECT_EQ(waits[7].first_help_line, " INPUT FIELDS FOR DATES:                   ");
  EXPECT_EQ(waits[7].cursor, CursorShape::underline);
  EXPECT_NE(waits[8].cursor, CursorShape::hidden);  // the month again, cursor shown
  EXPECT_EQ(waits[8].context, 7);
  EXPECT_EQ(reports::report_ranges.last_date_begin, "12/01/88");
  EXPECT_EQ(help::HelpContext, 6);  // the date field gave the report screen's context back
}

}  // namespace
