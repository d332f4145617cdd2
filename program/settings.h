// The settings file CORDEXA.def: the user's colour scheme, label spacing
// and the captions of the two free search keys, which survive between runs.
//
// A file of 24-byte records; only the first is used. Integers little-endian.
//
//   OFFSET  SIZE  MEANING
//   0       1     scheme length, 1
//   1       1     scheme_letter: 'M' mono, 'A' reverse, 'B' blue, 'R' red;
//                 any other value (a lower-case letter too) is mono
//   2       2     label_spacing: signed 16-bit, blank lines between labels
//   4       1     key 1 caption length, 0..9
//   5       9     key 1 caption (bytes beyond the length are undefined)
//   14      1     key 2 caption length, 0..9
//   15      9     key 2 caption
//   24            end
//
// Defaults, written when the file is created: "B", 3, "   Key #1",
// "   Key #2".
//
// load_settings reads the file once at start-up and sets the colour scheme,
// label_spacing, key1_label and key2_label of screen/scheme.h. The Options
// commands read the record, change their own fields and write it back
// (read_settings_record / write_settings_record).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace program {

constexpr std::string_view SETTINGS_FILE_NAME = "CORDEXA.def";
constexpr size_t SETTINGS_RECORD_SIZE = 24;
constexpr size_t CAPTION_SIZE = 9;

struct SettingsRecord {
  uint8_t scheme_length = 1;
  char scheme_letter = 'B';
  int16_t label_spacing = 3;
  uint8_t key1_length = 9;
  std::array<char, CAPTION_SIZE> key1{' ', ' ', ' ', 'K', 'e', 'y', ' ', '#', '1'};
  uint8_t key2_length = 9;
  std::array<char, CAPTION_SIZE> key2{' ', ' ', ' ', 'K', 'e', 'y', ' ', '#', '2'};
};

using SettingsBytes = std::array<uint8_t, SETTINGS_RECORD_SIZE>;

SettingsBytes encode_settings(const SettingsRecord& record);
SettingsRecord decode_settings(const SettingsBytes& bytes);

// The caption of a record as a text (its length byte cut to 9).
std::string caption_text(uint8_t length, const std::array<char, CAPTION_SIZE>& caption);
// Stores `text` (cut to 9 characters) as a caption; unused bytes blank.
void set_caption(const std::string& text, uint8_t* length, std::array<char, CAPTION_SIZE>* caption);

// `text` with blanks inserted in front until it is 9 characters long.
std::string right_justify_caption(std::string_view text);

// Reads the first record of the settings file in the current directory.
// False when the file cannot be opened or holds less than one record.
bool read_settings_record(SettingsRecord* record);
// Writes `record` as the first record of the settings file, creating the
// file when needed. False on failure (platform::last_file_error tells why).
bool write_settings_record(const SettingsRecord& record);

// Reads the settings file and sets the colour scheme (and the console's
// background: 0, 1 blue, 4 red or 7), label_spacing (3 when the stored
// value is outside 1..100) and the two captions right-justified to 9
// characters. A missing, unreadable or short file is replaced by one with
// the defaults and the blue scheme; failing to create or write it ends the
// program with the run-time I/O error report.
void load_settings();

}  // namespace program
