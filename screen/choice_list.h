// Choice lists: a small framed pop-up of choices, one per line, with a
// selection bar moved by Up and Down (wrapping at both ends). Enter returns
// the position of the bar (1-based), Esc or Ctrl-Break returns 0, F1 shows
// list_help; every other key is ignored. The screen, colours, window and
// cursor are left as before the call, and the keyboard buffer empty.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace screen {

// The eight record orders (as input, by name, activity, zip code, last date,
// next date, key 1, key 2); the last two read " By " and the key caption
// moved left and filled to 9 characters. `current`: the position marked
// first (1-8). Returns 1-8, or 0.
int choose_order(std::string_view title, int current);

// The first `count` (1-10) of the caller's items (at most 10 characters
// each, shown as they stand). A std::array<std::string, 10> passes as it is.
// Returns 1-count, or 0. A count beyond the items given shows only those.
int choose_from_list(std::string_view title, int count, int current,
                     std::span<const std::string> items);

// The help pop-up of both lists; returns after a key, the list unchanged.
void list_help();

}  // namespace screen
