// The fixed furniture of the main screen, written with write_at: the title
// boxes, the main frame (rows 6-23), the mode banners on its top edge and the
// blanking of the form area inside it.
#pragma once

#include <string>
#include <string_view>

namespace screen {

void title_box();       // top right, columns 55-80, rows 1-5
void exit_title_box();  // top left, columns 1-26, rows 1-6
void main_frame();      // double frame, rows 6-23
void mode_banner_input();
void mode_banner_edit();
void erase_banner();  // the frame's top edge under any banner
// A key label as the display and report banners show it: its first 10
// characters, the first deleted when it is a blank and then more leading
// blanks while more than one character is left; a-z in capitals.
std::string banner_caption(std::string_view key_label);
void clear_form_area();  // the inside of the frame, ready for a new form

}  // namespace screen
