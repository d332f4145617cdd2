// The user's settings as every screen reads them.
//
// The settings loader of the shell (load_settings) fills these at start-up
// from the settings file; the Options commands change label_spacing and the
// two captions while the program runs. The screens only read them.
#pragma once

#include <cstdint>
#include <string>

namespace screen {

// The colour scheme (attributes: foreground bits 0-3, background 4-6).
extern uint8_t normal_attr;     // style 0; 1Fh in the blue scheme
extern uint8_t highlight_attr;  // style 2; 1Eh in the blue scheme
extern uint8_t box_text_color;  // foreground of the yes/no question boxes
extern uint8_t box_back_color;  // background of the yes/no question boxes

// Blank lines between mailing labels.
extern int16_t label_spacing;
// The captions of the two free search keys, exactly 9 characters each,
// right-justified with blanks ("   Key #1").
extern std::string key1_label;
extern std::string key2_label;

}  // namespace screen
