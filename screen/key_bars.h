// Key bars: the key legend on row 25. Each bar clears the row (80 blanks in
// style 0) and writes its key names in style 1 and their meanings in style 0.
#pragma once

namespace screen {

void clear_key_bar();
void key_bar_menu();      // the menu bar
void key_bar_list();      // choice lists in the record display
void key_bar_pulldown();  // an open pull-down
void key_bar_entry();     // the entry form
void key_bar_edit();      // the edit form
void key_bar_browse();    // the record display
void key_bar_report();    // the report screen

}  // namespace screen
