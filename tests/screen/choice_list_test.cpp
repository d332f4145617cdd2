/*
 * Checks the pop-up lists by answering each wait with one key and then looking at the screens kept
 * at those waits. Screen n shows the list after the first n keys, so the screen answered by Enter
 * carries the final mark. Item n stands on row 5 + n in both kinds of list. Afterwards the video
 * memory must equal a copy taken before the list was opened, which shows that the pop-up put back
 * everything it covered.
 */
#include "screen/choice_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/screen/screen_fixture.h"

namespace {

using platform::key_for_char;
using test_support::screen_text;
using waits::attr_at_wait;
using waits::text_at_wait;
namespace keys = platform::keys;

constexpr uint8_t MARKED = 0x70;    // black on light grey
constexpr uint8_t UNMARKED = 0x07;  // light grey on black

// The arrays hold ten items, but the count passed to the list decides how many are used; the rest
// stay empty. Each text is ten characters long, which fills columns 35 to 44.
const std::array<std::string, 10> SCHEMES = {"  Mono    ", "  Reverse ", "  Blue    ",
                                             "  Red     "};
const std::array<std::string, 10> FORMATS = {"Long Form ", "Short Form", "M. Labels "};

class ChoiceListTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Video memory alternates character and attribute, so steps of two change the characters
    // alone. The dots make untouched cells easy to tell from blanks drawn by a pop-up. The copy
    // has to be taken after this.
    for (int i = 0; i < platform::VIDEO_BYTES; i += 2) platform::video_memory[i] = '.';
    std::memcpy(before_.data(), platform::video_memory, platform::VIDEO_BYTES);
  }
  void expect_screen_as_before() {
    // Compares attributes as well as characters, so a leftover colour fails too.
    EXPECT_EQ(std::memcmp(before_.data(), platform::video_memory, platform::VIDEO_BYTES), 0);
    EXPECT_EQ(screen::popup_depth(), 0);
    EXPECT_EQ(platform::scripted_keys_left(), 0u);
  }
  // The row of the item marked on the screen of wait `wait` (0: none).
  int marked_item(size_t wait, int count) {
    int marked = 0;
    for (int item = 1; item <= count; ++item) {
      // Looks at the first cell of each item: item 3 is on row 8. The loop goes on after a hit so
      // that a second marked item is found.
      if (attr_at_wait(wait, 35, 5 + item) == MARKED) {
        EXPECT_EQ(marked, 0) << "two items marked at wait " << wait;
        marked = item;
      }
    }
    return marked;
  }
  std::array<uint8_t, platform::VIDEO_BYTES> before_;
};

// Moves wrap at both ends: with three items, four times Up from 1 goes 3, 2, 1, 3. A start outside
// the list is accepted: from 0 Down gives 1, and from 7 in a list of four Up gives 4.
TEST_F(ChoiceListTest, UpAndDownWrapAround) {
  const struct {
    int count, current;
    std::vector<platform::BiosKey> moves;
    int result;
  } cases[] = {
      {4, 1, {keys::UP}, 4},
      {4, 4, {keys::DOWN}, 1},
      {3, 3, {keys::DOWN, keys::DOWN}, 2},
      {3, 1, {keys::UP, keys::UP, keys::UP, keys::UP}, 3},
      {3, 2, {keys::DOWN, keys::UP}, 2},
      {1, 1, {keys::DOWN, keys::UP}, 1},
      {4, 0, {keys::DOWN}, 1},  // nothing marked at first
      {4, 7, {keys::UP}, 4},
  };
  for (const auto& c : cases) {
    waits::answer_each_wait({});
    for (auto key : c.moves) waits::keys.push_back(key);
    waits::keys.push_back(keys::ENTER);
    int result = screen::choose_from_list("Choices", c.count, c.current, SCHEMES);
    EXPECT_EQ(result, c.result) << "count " << c.count << " from " << c.current;
    // The moves take waits 0 to size - 1, so the wait with index size is the one answered by
    // Enter, after the last move.
    EXPECT_EQ(marked_item(c.moves.size(), c.count), c.result) << "count " << c.count;
    expect_screen_as_before();
  }
}

// The height follows the count: a top frame on row 5, three items and a bottom frame on row 9. Row
// 10 must still show the dots.
TEST_F(ChoiceListTest, CountThreeOpensRowsFiveToNine) {
  waits::answer_each_wait({keys::DOWN, keys::ENTER});
  EXPECT_EQ(screen::choose_from_list("Formats", 3, 1, FORMATS), 2);
  EXPECT_EQ(text_at_wait(0, 33, 9, 14), "\xC8" + std::string(12, '\xCD') + "\xBC");
  EXPECT_EQ(text_at_wait(0, 33, 10, 14), std::string(14, '.'));
  EXPECT_EQ(text_at_wait(0, 32, 6, 16), ".\xBA Long Form  \xBA.");
  EXPECT_EQ(text_at_wait(0, 33, 7, 14), "\xBA Short Form \xBA");
  EXPECT_EQ(text_at_wait(0, 33, 8, 14), "\xBA M. Labels  \xBA");
  // An odd filler goes to the right of the title: "Formats" with its blanks and arrows takes 11 of
  // the 12 inner columns.
  EXPECT_EQ(text_at_wait(0, 33, 5, 14), "\xC9\x10 Formats \x11\xCD\xBB");
  EXPECT_EQ(attr_at_wait(0, 35, 6), MARKED);
  EXPECT_EQ(attr_at_wait(0, 44, 6), MARKED) << "the bar is as wide as the item";
  // The blanks between item and frame, columns 34 and 45, stay outside the bar.
  EXPECT_EQ(attr_at_wait(0, 34, 6), UNMARKED);
  EXPECT_EQ(attr_at_wait(0, 45, 6), UNMARKED);
  EXPECT_EQ(attr_at_wait(0, 35, 7), UNMARKED);
  EXPECT_EQ(attr_at_wait(0, 33, 5), 0x0E) << "yellow on black frame";
  expect_screen_as_before();
}

TEST_F(ChoiceListTest, LettersDigitsAndOtherKeysAreIgnored) {
  waits::answer_each_wait(
      {key_for_char('a'), key_for_char('5'), key_for_char(' '), keys::F3, keys::TAB, keys::ENTER});
  EXPECT_EQ(screen::choose_from_list("Choices", 4, 3, SCHEMES), 3);
  // Checked at each of the six waits, since a key that moved the mark and another that moved it
  // back would not show in the result.
  for (size_t wait = 0; wait < 6; ++wait) EXPECT_EQ(marked_item(wait, 4), 3) << wait;
  expect_screen_as_before();
}

TEST_F(ChoiceListTest, HelpAndBackKeepsTheMarkAndDropsTheClosingKey) {
  waits::answer_each_wait({keys::DOWN, keys::F1, keys::ENTER, keys::ENTER});
  EXPECT_EQ(screen::choose_from_list("Choices", 4, 1, SCHEMES), 2);
  // The waits are the list (Down), the list (F1), the help (Enter) and the list again (Enter).
  ASSERT_EQ(waits::screens.size(), 4u);
  // Wait 2 is the help's: its Enter closed the help and chose nothing.
  EXPECT_EQ(text_at_wait(2, 3, 4, 43), "\xDA" + std::string(15, '\xC4') + "\x10  Help  \x11" +
                                           std::string(16, '\xC4') + "\xBF");
  EXPECT_EQ(text_at_wait(2, 4, 6, 37), " To SELECT an option from the pop-up ");
  EXPECT_EQ(text_at_wait(2, 4, 10, 38), " light bar by pressing the \x18 or \x19 keys");
  EXPECT_EQ(text_at_wait(2, 4, 15, 18), " Press any key... ");
  EXPECT_EQ(attr_at_wait(2, 5, 15), 0x70) << "black on light grey";
  EXPECT_TRUE(waits::screens[3] == waits::screens[1]) << "the list is shown again as it was";
  EXPECT_EQ(marked_item(3, 4), 2);
  expect_screen_as_before();
}

TEST_F(ChoiceListTest, EscAndCtrlBreakGiveZero) {
  for (auto key : {keys::ESC, keys::CTRL_BREAK}) {
    // The mark is moved first, so 0 cannot be confused with the item last marked.
    waits::answer_each_wait({keys::DOWN, key});
    EXPECT_EQ(screen::choose_from_list("Choices", 4, 1, SCHEMES), 0) << std::hex << key;
    waits::answer_each_wait({keys::UP, key});
    EXPECT_EQ(screen::choose_order("Display", 2), 0) << std::hex << key;
    expect_screen_as_before();
  }
}

TEST_F(ChoiceListTest, KeysTypedAheadAreFlushed) {
  // Had these keys been read, the list would have returned 3. The result 1 shows that they were
  // dropped and that only the Enter given at the wait counted.
  platform::script_keys({keys::DOWN, keys::DOWN, keys::ENTER});
  waits::answer_each_wait({keys::ENTER});
  EXPECT_EQ(screen::choose_from_list("Choices", 4, 1, SCHEMES), 1);
  expect_screen_as_before();
}

TEST_F(ChoiceListTest, OrderItemsWithTheDefaultCaptions) {
  waits::answer_each_wait({keys::DOWN, keys::DOWN, keys::DOWN, keys::DOWN, keys::ENTER});
  // The mark starts on item 3, row 8, and four steps down bring it to item 7, row 12.
  EXPECT_EQ(screen::choose_order("Search", 3), 7);
  const char* items[] = {" As Input    ", " By Name     ", " By Activity  ", " By Zip Code ",
                         " By Last Date", " By Next Date", " By Key #1   ",  " By Key #2   "};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(text_at_wait(0, 33, 6 + i, static_cast<int>(strlen(items[i]))), items[i]) << i;
  }
  EXPECT_EQ(text_at_wait(0, 31, 5, 17), "\xC9\xCD\xCD\x10 Search \x11\xCD\xCD\xCD\xBB");
  EXPECT_EQ(text_at_wait(0, 31, 14, 17), "\xC8" + std::string(15, '\xCD') + "\xBC");
  // The bar follows the length of each text: " By Activity  " has 14 characters and reaches column
  // 46, while " By Key #1   " has 13 and ends at column 45.
  EXPECT_EQ(attr_at_wait(0, 46, 8), MARKED) << "the bar is as wide as \" By Activity  \"";
  EXPECT_EQ(attr_at_wait(0, 33, 6), UNMARKED);
  EXPECT_EQ(attr_at_wait(4, 33, 8), UNMARKED);
  EXPECT_EQ(attr_at_wait(4, 45, 12), MARKED);
  EXPECT_EQ(attr_at_wait(4, 46, 12), 0x0E) << "beyond the item: the pop-up's own blank";
  expect_screen_as_before();
}

// Leading blanks are dropped and the caption is filled up to nine characters behind " By ", so the
// item is 13 long whatever the label: "Region" gets three blanks, "X" eight. Unlike in the report
// banner, the case is kept.
TEST_F(ChoiceListTest, OrderCaptionsAreMovedLeftAndFilled) {
  const struct {
    std::string label, item;
  } cases[] = {{"   Key #1", " By Key #1   "},
               {"Region", " By Region   "},
               {"      Zone", " By Zone     "},
               {"         ", " By " + std::string(9, ' ')},
               {"X", " By X        "}};
  for (const auto& c : cases) {
    screen::key2_label = c.label;
    waits::answer_each_wait({keys::ESC});
    screen::choose_order("Display", 8);
    // The second key is item 8, hence row 13.
    EXPECT_EQ(text_at_wait(0, 33, 13, static_cast<int>(c.item.size())), c.item)
        << '"' << c.label << '"';
  }
}

}  // namespace
