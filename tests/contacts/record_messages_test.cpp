#include "contacts/record_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "tests/support/screen_session.h"

namespace contacts {
namespace {

using test_support::attr_of;
using test_support::text_of;

constexpr uint8_t YELLOW = 0x0E;
constexpr uint8_t LIGHT_GREY = 0x07;

struct MessageCase {
  const char* name;
  std::function<void()> show;
  int x1, x2;
  // Rows 13 to 17 inside the frame, trailing blanks left out; the first
  // `yellow` rows with text are yellow, the rest light grey.
  std::vector<std::string> rows;
  int yellow;
};

std::string without_trailing_blanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Each window as the user sees it while it waits for its key, drawn by the
// one routine they share; the screen behind comes back after the key.
TEST(RecordMessages, EachWindowAsItWaitsForItsKey) {
  const std::string long_code(20, 'W');
  const MessageCase cases[] = {
      {"wrap to top",
       wrap_to_top_window,
       12,
       32,
       {"", "   End of File!", "  Wrapping to Top.", "  Press any key...", ""},
       1},
      // "  Wrapping to End. " fills the row: the cursor wraps before the line end.
      {"wrap to end",
       wrap_to_end_window,
       12,
       32,
       {"", "   Top of File!", "  Wrapping to End.", "", "  Press any key..."},
       1},
      {"no match",
       [] { no_match_window(false, "zz"); },
       12,
       52,
       {"", " No close match to : zz", "", "     Display begins at top of file.",
        "            Press any key..."},
       1},
      // Longer than the row: it wraps, and the window scrolls by a row.
      {"no match, long code",
       [&] { no_match_window(false, long_code); },
       12,
       52,
       {" No close match to : " + std::string(18, 'W'), "WW", "",
        "     Display begins at top of file.", "            Press any key..."},
       2},
      {"no close date",
       [] { no_match_window(true, "991231"); },
       12,
       52,
       {"", " No close date found to : 12/31/99", "     Display begins at top of file.",
        "            Press any key...", ""},
       1},
      {"no close date, short key",
       [] { no_match_window(true, "99"); },
       12,
       52,
       {"", " No close date found to :   /  /99", "     Display begins at top of file.",
        "            Press any key...", ""},
       1},
      {"no contact",
       no_contact_window,
       12,
       52,
       {"", " There are no contacts on file.", "", "     Use File-Input to add contacts.",
        "            Press any key..."},
       1},
      {"index error",
       [] { index_error_stop(); },
       15,
       61,
       {"", " ERROR in Index files.  Rebuild Indexes", " using the Utilities-Refresh Data option.",
        "", "            Press any key..."},
       2},
  };
  for (const MessageCase& c : cases) {
    test_support::start_screen_session();
    screen::main_frame();
    test_support::ScreenImage before = test_support::current_screen();
    test_support::answer_each_wait({platform::keys::ENTER});
    try {
      c.show();
    } catch (const test_support::ProgramEnded&) {
      EXPECT_STREQ(c.name, "index error");
    }
    ASSERT_EQ(test_support::screens_at_waits().size(), 1u) << c.name;
    const test_support::ScreenImage& shown = test_support::screens_at_waits()[0];
    int width = c.x2 - c.x1 - 1;
    int text_rows = 0;
    for (int row = 13; row <= 17; ++row) {
      std::string line = without_trailing_blanks(text_of(shown, c.x1 + 1, row, width));
      EXPECT_EQ(line, c.rows[static_cast<size_t>(row - 13)]) << c.name << ", row " << row;
      size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      uint8_t expected = text_rows++ < c.yellow ? YELLOW : LIGHT_GREY;
      EXPECT_EQ(attr_of(shown, c.x1 + 1 + static_cast<int>(first), row), expected)
          << c.name << ", row " << row;
    }
    if (std::string(c.name) != "index error") {
      EXPECT_EQ(test_support::current_screen(), before) << c.name;
    }
  }
  screen::init_popups();
}

}  // namespace
}  // namespace contacts
