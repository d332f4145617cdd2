/*
 * Checks ask_yes_no, which opens a pop-up, writes the question and its default answer, and waits
 * for keys until one means Y or N. Four constexpr questions stand for the variants, and each test
 * runs them as table cases. In the first two tests answers are handed over one per wait, and the
 * screen and cursor found at each wait are recorded for comparison. Since the pop-up stays open on
 * return, init_popups runs before each case to empty the stack.
 */
#include "screen/question.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/popup.h"
#include "tests/screen/screen_fixture.h"

namespace {

using platform::BiosKey;
using platform::CursorShape;
using platform::key_for_char;
using test_support::screen_text;
namespace keys = platform::keys;

using QuestionTest = ScreenTest;

// The kinds of question the program asks, each told by how it differs from
// the one before.
constexpr screen::YesNoQuestion EXIT_KIND{.question = "Exit Program <Y or N>:",
                                          .default_answer = " N ",
                                          .x1 = 10,
                                          .y1 = 13,
                                          .x2 = 38,
                                          .y2 = 17,
                                          .popup_text = 0,
                                          .popup_back = 7,
                                          .text = 0,
                                          .back = 7,
                                          .answer_column = 25,
                                          .cursor = screen::QuestionCursor::as_left,
                                          .flush_keyboard = true,
                                          .pause_ms = 300};
// Copied from EXIT_KIND and then changed, so fields not named here keep their values from there.
// The question is one character longer, 23 instead of 22, which moves the answer column from 25 to
// 26.
constexpr screen::YesNoQuestion ANOTHER_KIND = [] {
  screen::YesNoQuestion q = EXIT_KIND;
  q.question = "Input Another <Y or N>:";
  q.y1 = 12;
  q.y2 = 16;
  q.answer_column = 26;
  q.cursor = screen::QuestionCursor::for_key;
  q.pause_ms = 0;
  return q;
}();
// Built from EXIT_KIND, not from ANOTHER_KIND, so rows 13 to 17 and the 300 ms pause stay. The
// question ends in a blank of its own, so N stands at offset 2 + 23 = 25, the answer column.
constexpr screen::YesNoQuestion UPDATE_KIND = [] {
  screen::YesNoQuestion q = EXIT_KIND;
  q.question = "Ok to Update <Y or N>: ";
  q.default_answer = "N";
  q.popup_text = 14;
  q.popup_back = 0;
  q.text = 7;
  q.back = 0;
  q.cursor = screen::QuestionCursor::until_echo;
  q.flush_keyboard = false;
  return q;
}();
// Here the blank is back in the default answer: the text starts at offset 2, the question takes 22
// and the blank 1, so N again stands at offset 25.
constexpr screen::YesNoQuestion DELETE_KIND = [] {
  screen::YesNoQuestion q = UPDATE_KIND;
  q.question = "Ok to Delete <Y or N>:";
  q.default_answer = " N ";
  q.pause_ms = 0;
  return q;
}();

TEST_F(QuestionTest, AsksUntilYOrNAndLeavesThePopupOpen) {
  struct Case {
    const char* name;
    screen::YesNoQuestion question;
    std::vector<BiosKey> answers;
    bool yes;
    std::string echo;  // the last answer as left in the answer column
  };
  const Case cases[] = {
      {"Enter answers N", EXIT_KIND, {keys::ENTER}, false, "N"},
      {"lower-case y answers Y", EXIT_KIND, {key_for_char('y')}, true, "y"},
      {"other keys ask again",
       ANOTHER_KIND,
       {key_for_char('x'), keys::F1, key_for_char('n')},
       false,
       "n"},
      {"Y", ANOTHER_KIND, {key_for_char('Y')}, true, "Y"},
      {"update: the default without blanks",
       UPDATE_KIND,
       {key_for_char('q'), key_for_char('y')},
       true,
       "y"},
      {"delete: Enter", DELETE_KIND, {key_for_char('1'), keys::ENTER}, false, "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::init_popups();
    platform::clear_video_memory();
    platform::set_cursor_shape(CursorShape::hidden);
    const screen::YesNoQuestion& q = c.question;
    // A key that is no answer costs one more wait, so the number of recorded screens must equal
    // the number of keys.
    test_support::answer_each_wait(c.answers);
    EXPECT_EQ(screen::ask_yes_no(q), c.yes);

    // Each wait showed the question afresh, the default in the swapped
    // colours, inside a pop-up at the corners asked for.
    ASSERT_EQ(waits::screens.size(), c.answers.size());
    // The text starts one blank inside the frame, at column 12 and row 15 for the exit question.
    int question_column = q.x1 + 2;
    int question_row = q.y1 + 2;
    int length = static_cast<int>(q.question.size() + q.default_answer.size());
    for (size_t wait = 0; wait < waits::screens.size(); ++wait) {
      EXPECT_EQ(waits::text_at_wait(wait, question_column, question_row, length),
                std::string(q.question) + std::string(q.default_answer));
      EXPECT_EQ(waits::attr_at_wait(wait, question_column, question_row), q.back * 16 + q.text);
      int default_column = question_column + static_cast<int>(q.question.size());
      // For the exit question the text has 7 * 16 + 0 = 0x70 and the default answer 0 * 16 + 7 =
      // 0x07.
      EXPECT_EQ(waits::attr_at_wait(wait, default_column, question_row), q.text * 16 + q.back);
      EXPECT_NE(waits::text_at_wait(wait, q.x1, q.y1, 1), " ") << "the frame's corner";
      EXPECT_EQ(waits::attr_at_wait(wait, q.x1, q.y1), q.popup_back * 16 + q.popup_text);
    }
    EXPECT_EQ(screen::popup_depth(), 1) << "the caller closes the pop-up";
    // The echo replaces the N of the default with the character as typed, so y stays lower case,
    // while Enter shows N.
    EXPECT_EQ(screen_text(q.x1 + q.answer_column, question_row, 1), c.echo);
    EXPECT_EQ(platform::cursor_shape(), CursorShape::hidden);
  }
}

TEST_F(QuestionTest, TheCursorShowsOnlyWhereTheQuestionSaysSo) {
  struct Case {
    const char* name;
    screen::YesNoQuestion question;
    CursorShape before;
    std::vector<CursorShape> at_waits;
  };
  const Case cases[] = {
      {"left as the caller set it",
       EXIT_KIND,
       CursorShape::underline,
       {CursorShape::underline, CursorShape::underline}},
      {"left hidden", EXIT_KIND, CursorShape::hidden, {CursorShape::hidden, CursorShape::hidden}},
      {"for each key",
       ANOTHER_KIND,
       CursorShape::hidden,
       {CursorShape::underline, CursorShape::underline}},
      {"until the echo, with a pause",
       UPDATE_KIND,
       CursorShape::hidden,
       {CursorShape::underline, CursorShape::underline}},
      {"until the echo",
       DELETE_KIND,
       CursorShape::hidden,
       {CursorShape::underline, CursorShape::underline}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::init_popups();
    platform::set_cursor_shape(c.before);
    // The z is refused, so the second wait shows whether the cursor is still right after a key
    // that did not count.
    waits::answer_each_wait({key_for_char('z'), key_for_char('n')});
    EXPECT_FALSE(screen::ask_yes_no(c.question));
    EXPECT_EQ(waits::shapes, c.at_waits);
    // This holds for as_left too, although the caller's underline was left alone during both
    // waits.
    EXPECT_EQ(platform::cursor_shape(), CursorShape::hidden) << "hidden on return";
  }
}

// Two keys at the first wait that finds the keyboard empty.
void give_y_and_more() {
  // Unhooks itself first, so the keys are supplied once and a keyboard found empty later is not
  // refilled.
  platform::set_script_refill(nullptr);
  platform::script_keys({key_for_char('y'), key_for_char('z')});
}

TEST_F(QuestionTest, FlushingDropsKeysTypedAheadAndThoseAfterTheAnswer) {
  struct Case {
    const char* name;
    screen::YesNoQuestion question;
    bool yes;
    size_t keys_left;
  };
  const Case cases[] = {
      {"exit flushes", EXIT_KIND, true, 0},
      {"input another flushes", ANOTHER_KIND, true, 0},
      {"update takes the keys typed ahead", UPDATE_KIND, false, 1},
      {"delete takes the keys typed ahead", DELETE_KIND, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::use_scripted_keyboard();
    screen::init_popups();
    // Typed ahead: N and one more; a flushing question drops them and reads
    // Y at the wait, and drops the key that came with it on return.
    platform::script_keys({key_for_char('n'), key_for_char('z')});
    // A question that does not flush takes the waiting n at once, so it returns false without
    // needing the refill and leaves z, the one key counted.
    platform::set_script_refill(give_y_and_more);
    EXPECT_EQ(screen::ask_yes_no(c.question), c.yes);
    EXPECT_EQ(platform::scripted_keys_left(), c.keys_left);
  }
}

}  // namespace
