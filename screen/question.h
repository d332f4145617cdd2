// Yes/no questions: one line in a pop-up, "<question><default>" with the
// default answer in the question's colours swapped, asked again until the
// answer is Y or N (either case). Enter answers N; any other key is echoed
// in the answer column before it is judged. The questions of the program
// differ in where the pop-up stands, its colours, the answer column, when
// the cursor shows, whether the keyboard is flushed and whether each answer
// stays on view for a moment; all of it is said by a YesNoQuestion.
//
// On return the pop-up is still open (the caller closes it, or writes on in
// it), the cursor hidden, and, with `flush_keyboard`, the keyboard empty.
#pragma once

#include <string_view>

namespace screen {

// When the cursor is shown while the question waits.
enum class QuestionCursor {
  as_left,     // not touched: the caller shows it before asking
  for_key,     // shown for each key, hidden again as soon as it is read
  until_echo,  // shown for each key, hidden after the echo unless a pause
               // follows (then it stays shown until the end)
};

struct YesNoQuestion {
  std::string_view question;        // written at (2, 2) of the pop-up
  std::string_view default_answer;  // written right after it, colours swapped
  int x1, y1, x2, y2;               // the pop-up's corners
  int popup_text, popup_back;       // the pop-up's colours
  int text, back;                   // the question's colours
  int answer_column;                // where the key is echoed (row 2)
  QuestionCursor cursor;
  bool flush_keyboard;  // before each key and once at the end
  int pause_ms;         // after each echo; 0: no pause
};

// Opens the pop-up and asks; true for Y.
bool ask_yes_no(const YesNoQuestion& q);

}  // namespace screen
