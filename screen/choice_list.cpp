/*
 * Lets the user pick one line from a pop-up list and returns its 1-based position, or 0 when the
 * list is left with Esc or Break. The two choosing functions prepare the items and open the
 * pop-up, run_list handles the keys, and finish_list closes the pop-up again. The highlight is no
 * separate object: an item is rewritten in inverse colours to mark it and in normal colours to
 * unmark it.
 */
#include "screen/choice_list.h"

#include <algorithm>
#include <array>

#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace screen {

namespace {

constexpr int MAX_ITEMS = 10;
constexpr size_t MAX_ITEM_TEXT = 10;

// The pop-up's colours: yellow on black, double frame; items in light grey.
constexpr int LIST_FOREGROUND = 14;
constexpr int LIST_BACKGROUND = 0;
constexpr int LIST_FRAME = DOUBLE_FRAME;
constexpr int ITEM_COLOR = 7;

// A key caption as a list item shows it: moved left (a single character
// stays as it is) and filled to 9 characters.
std::string order_caption(const std::string& label) {
  // A label of blanks alone shrinks to one blank, and an empty one stays empty; both still come
  // out filled to the full width.
  std::string caption = label;
  while (caption.size() > 1 && caption[0] == ' ') caption.erase(0, 1);
  return pad_with_blanks(caption, 9);
}

void write_item(std::span<const std::string> items, int position) {
  goto_xy(2, position);
  console_write(items[position - 1]);
}

// A position outside the list is ignored, so a list may open with nothing highlighted. The inverse
// colours stay in force afterwards; unmark sets its own.
void mark(std::span<const std::string> items, int position) {
  if (position < 1 || position > static_cast<int>(items.size())) return;
  text_color(0);
  text_background(7);
  write_item(items, position);
}

void unmark(std::span<const std::string> items, int position) {
  if (position < 1 || position > static_cast<int>(items.size())) return;
  text_color(ITEM_COLOR);
  text_background(0);
  write_item(items, position);
}

// The key loop of an open list; returns the position chosen or 0.
int run_list(std::span<const std::string> items, int current) {
  const int last = static_cast<int>(items.size());
  for (int position = 1; position <= last; ++position) write_item(items, position);
  // Marking comes after the drawing loop, which would otherwise overwrite the highlight and draw
  // items in its inverse colours.
  mark(items, current);
  for (;;) {
    flush_keyboard();
    KeyPress key = get_key();
    // Ordinary keys have no effect, so Enter and Esc reach their cases only because they arrive
    // with `ordinary` false.
    if (key.ordinary) continue;
    bool inside = current >= 1 && current <= last;
    switch (key.code) {
      case KEY_ESC:
      case KEY_BREAK:
        return 0;
      case KEY_ENTER:
        // With nothing marked there is nothing to choose.
        if (inside) return current;
        break;
      case KEY_F1:
        // The loop keeps `current` through the help, and mark and unmark set both colours
        // themselves, whatever the help leaves in force.
        list_help();
        break;
      case KEY_UP:
        unmark(items, current);
        // Wraps around: in a list of three, Up goes from 1 to 3. With nothing marked, Up starts at
        // the last item and Down at the first.
        current = inside && current > 1 ? current - 1 : last;
        mark(items, current);
        break;
      case KEY_DOWN:
        unmark(items, current);
        current = inside && current < last ? current + 1 : 1;
        mark(items, current);
        break;
      default:
        break;
    }
  }
}

int finish_list(int result) {
  close_popup();
  flush_keyboard();
  return result;
}

}  // namespace

// The result counts "As Input" as 1 and "By Name" as 2, unlike report_banner_text, where name is
// order 1.
int choose_order(std::string_view title, int current) {
  const std::array<std::string, 8> items = {" As Input    ",
                                            " By Name     ",
                                            " By Activity  ",
                                            " By Zip Code ",
                                            " By Last Date",
                                            " By Next Date",
                                            " By " + order_caption(key1_label),
                                            " By " + order_caption(key2_label)};
  open_popup(31, 5, 47, 14, LIST_FOREGROUND, LIST_BACKGROUND, LIST_FRAME, title);
  text_color(ITEM_COLOR);
  return finish_list(run_list(items, current));
}

int choose_from_list(std::string_view title, int count, int current,
                     std::span<const std::string> items) {
  // The smallest of the three keeps the copy loop inside both `items` and `shown`. With no items
  // left it returns before a pop-up is opened, so there is none to close.
  count = std::min({count, MAX_ITEMS, static_cast<int>(items.size())});
  if (count < 1) return 0;
  // Items are at most 10 characters, so that none runs past the frame.
  std::array<std::string, MAX_ITEMS> shown;
  for (int i = 0; i < count; ++i) shown[i] = items[i].substr(0, MAX_ITEM_TEXT);
  // Three items give rows 5 to 9: two for the frame and one per item.
  open_popup(33, 5, 46, count + 6, LIST_FOREGROUND, LIST_BACKGROUND, LIST_FRAME, title);
  text_color(ITEM_COLOR);
  clear_window();
  return finish_list(run_list(std::span<const std::string>(shown.data(), count), current));
}

void list_help() {
  open_popup(3, 4, 45, 18, 0, 7, SINGLE_FRAME, " Help ");
  // The arrow line starts from a std::string because adding a char to a bare literal would move
  // the pointer instead of joining text. '\x18' and '\x19' are the up and down arrows of CP437.
  const std::string lines[] = {
      "",
      " To SELECT an option from the pop-up",
      " menu press Enter.",
      "",
      " To CHANGE menu options move the high-",
      std::string(" light bar by pressing the ") + '\x18' + " or " + '\x19' + " keys",
      " on the keypad.",
      "",
      " To RETURN TO THE MAIN MENU press ESC.",
      "",
  };
  for (const std::string& line : lines) {
    console_write(line);
    console_line_end();
  }
  console_write(" Press any key...");
  wait_key_then_flush();
  close_popup();
}

}  // namespace screen
