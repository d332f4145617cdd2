/*
 * Each pass of the loop repaints the whole pop-up, reads one key with get_key, echoes it and tests
 * it, so a rejected key leaves no trace of its echo in the next pass.
 */
#include "screen/question.h"

#include <cctype>

#include "screen/console.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace screen {

bool ask_yes_no(const YesNoQuestion& q) {
  open_popup(q.x1, q.y1, q.x2, q.y2, q.popup_text, q.popup_back, DOUBLE_FRAME, "");
  char answer;
  do {
    text_background(q.back);
    clear_window();
    text_color(q.text);
    goto_xy(2, 2);
    console_write(q.question);
    text_color(q.back);
    text_background(q.text);
    console_write(q.default_answer);
    goto_xy(q.answer_column, 2);
    if (q.flush_keyboard) screen::flush_keyboard();
    if (q.cursor != QuestionCursor::as_left) show_cursor();
    KeyPress key = get_key();
    if (q.cursor == QuestionCursor::for_key) hide_cursor();
    answer = key.code == KEY_ENTER ? 'N' : static_cast<char>(key.character);
    goto_xy(q.answer_column, 2);
    console_write(answer);
    if (q.pause_ms > 0) {
      delay_ms(q.pause_ms);
    } else if (q.cursor == QuestionCursor::until_echo) {
      hide_cursor();
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // characters above 127 become where char is signed; 'y' becomes 'Y' and ends the loop.
    answer = static_cast<char>(std::toupper(static_cast<unsigned char>(answer)));
  } while (answer != 'Y' && answer != 'N');
  hide_cursor();
  if (q.flush_keyboard) screen::flush_keyboard();
  return answer == 'Y';
}

}  // namespace screen
