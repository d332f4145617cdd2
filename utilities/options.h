// The Options commands that change the settings file (MenuCodes 132-134):
// the blank lines between mailing labels, the colour scheme and the
// captions of the two user-named keys. (Output to, 131, belongs to the
// report output module.)
//
// The options record buffer is one SettingsRecord (layout in
// program/settings.h) filled from record 0 of the settings file and written
// back as record 0; it keeps its content between commands. The settings
// file is open only inside color_scheme_screen and save_spacing_and_keys.
//
// When the changes take effect:
//   label spacing  at once (also after Esc); only Enter stores it
//   key captions   at once, as typed, on the report screen, in reports and
//                  forms; in the menus at the next start (right-justified)
//   colour scheme  at the next start; the user is told
//
// A read error on the settings file, or a write error, ends the program
// with the run-time I/O error report.
#pragma once

#include <array>
#include <string>

#include "program/settings.h"

namespace utilities {

constexpr int16_t MAX_LABEL_SPACING = 66;
// The settings file as this module spells it; names match in any case.
constexpr std::string_view OPTIONS_FILE_NAME = "Cordexa.def";

// The colour list: item texts and the letters they write.
extern const std::array<std::string, 4> COLOR_ITEMS;
constexpr std::array<char, 4> COLOR_LETTERS = {'M', 'A', 'B', 'R'};

extern program::SettingsRecord options_record;

// 132: Up and Down change label_spacing (0 to 66), Enter stores it, Esc
// keeps it in memory only.
void label_spacing_screen();
// 133: the colour list; the chosen letter (Esc: "M") is written, and a
// change of item is announced in the "Video Change" window. A missing
// settings file is created with the current spacing and captions.
void color_scheme_screen();
// 134: both captions edited once each; changed ones become key1_label and
// key2_label at once, are announced in the "Key Name Change" window and
// stored.
void key_names_screen();
// Writes label_spacing, key1_label and key2_label into record 0 of the
// settings file; the scheme letter stays as read. A missing file is not
// created: nothing is written and nothing shown. One that exists but cannot
// be opened ends the program with the run-time I/O error report, as a
// failed write does.
void save_spacing_and_keys();

}  // namespace utilities
