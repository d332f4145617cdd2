#include "program/settings.h"

#include <fcntl.h>

#include <algorithm>
#include <string>

#include "platform/files.h"
#include "platform/little_endian.h"
#include "program/endings.h"
#include "screen/console.h"
#include "screen/scheme.h"

namespace program {

namespace {

// The record's fields in the file (the layout in settings.h).
constexpr size_t SCHEME_LENGTH_AT = 0;
constexpr size_t SCHEME_LETTER_AT = 1;
constexpr size_t LABEL_SPACING_AT = 2;
constexpr size_t KEY1_LENGTH_AT = 4;
constexpr size_t KEY1_AT = 5;
constexpr size_t KEY2_LENGTH_AT = KEY1_AT + CAPTION_SIZE;
constexpr size_t KEY2_AT = KEY2_LENGTH_AT + 1;
static_assert(KEY2_AT + CAPTION_SIZE == SETTINGS_RECORD_SIZE);

// The settings file as it is spelled on disk (any case), or as we create it.
std::string settings_path() {
  return platform::resolve_file_name(SETTINGS_FILE_NAME);
}

struct Scheme {
  uint8_t normal;
  uint8_t highlight;
  uint8_t background;
  uint8_t box_text;
  uint8_t box_back;
};

constexpr Scheme MONO{0x07, 0x0E, 0, 0, 7};
constexpr Scheme BLUE{0x1F, 0x1E, 1, 0, 7};
constexpr Scheme RED{0x4F, 0x4E, 4, 0, 7};
constexpr Scheme REVERSE{0x70, 0x7F, 7, 7, 0};

void set_scheme(const Scheme& scheme) {
  screen::normal_attr = scheme.normal;
  screen::highlight_attr = scheme.highlight;
  screen::box_text_color = scheme.box_text;
  screen::box_back_color = scheme.box_back;
  screen::text_background(scheme.background);
}

// The scheme is a one-character text compared exactly: a length other than
// 1 or any letter but B, R and A (lower case included) is mono.
const Scheme& scheme_of(const SettingsRecord& record) {
  if (record.scheme_length != 1) return MONO;
  switch (record.scheme_letter) {
    case 'B':
      return BLUE;
    case 'R':
      return RED;
    case 'A':
      return REVERSE;
    default:
      return MONO;
  }
}

}  // namespace

SettingsBytes encode_settings(const SettingsRecord& record) {
  SettingsBytes bytes{};
  bytes[SCHEME_LENGTH_AT] = record.scheme_length;
  bytes[SCHEME_LETTER_AT] = static_cast<uint8_t>(record.scheme_letter);
  platform::store_le16(bytes.data() + LABEL_SPACING_AT,
                       static_cast<uint16_t>(record.label_spacing));
  bytes[KEY1_LENGTH_AT] = record.key1_length;
  std::copy(record.key1.begin(), record.key1.end(), bytes.begin() + KEY1_AT);
  bytes[KEY2_LENGTH_AT] = record.key2_length;
  std::copy(record.key2.begin(), record.key2.end(), bytes.begin() + KEY2_AT);
  return bytes;
}

SettingsRecord decode_settings(const SettingsBytes& bytes) {
  SettingsRecord record;
  record.scheme_length = bytes[SCHEME_LENGTH_AT];
  record.scheme_letter = static_cast<char>(bytes[SCHEME_LETTER_AT]);
  record.label_spacing = static_cast<int16_t>(platform::load_le16(bytes.data() + LABEL_SPACING_AT));
  record.key1_length = bytes[KEY1_LENGTH_AT];
  std::copy_n(bytes.begin() + KEY1_AT, CAPTION_SIZE, record.key1.begin());
  record.key2_length = bytes[KEY2_LENGTH_AT];
  std::copy_n(bytes.begin() + KEY2_AT, CAPTION_SIZE, record.key2.begin());
  return record;
}

std::string caption_text(uint8_t length, const std::array<char, CAPTION_SIZE>& caption) {
  // A length byte beyond the field (a damaged file) is cut to the field.
  return std::string(caption.data(), std::min<size_t>(length, CAPTION_SIZE));
}

void set_caption(const std::string& text, uint8_t* length,
                 std::array<char, CAPTION_SIZE>* caption) {
  size_t n = std::min(text.size(), CAPTION_SIZE);
  caption->fill(' ');
  std::copy_n(text.begin(), n, caption->begin());
  *length = static_cast<uint8_t>(n);
}

std::string right_justify_caption(std::string_view text) {
  std::string result(text);
  if (result.size() < CAPTION_SIZE) result.insert(0, CAPTION_SIZE - result.size(), ' ');
  return result;
}

bool read_settings_record(SettingsRecord* record) {
  platform::FileDescriptor file(platform::file_open_own(settings_path(), O_RDONLY));
  if (!file.valid()) return false;
  SettingsBytes bytes;
  if (!platform::file_pread_all(file.fd, bytes.data(), bytes.size(), 0)) return false;
  *record = decode_settings(bytes);
  return true;
}

bool write_settings_record(const SettingsRecord& record) {
  // The rest of an existing file stays; a missing one (or a link, a FIFO
  // in its place) is made anew.
  platform::FileDescriptor file(platform::file_open_own(settings_path(), O_WRONLY));
  if (!file.valid()) file = platform::FileDescriptor(platform::file_create(settings_path()));
  if (!file.valid()) return false;
  SettingsBytes bytes = encode_settings(record);
  if (!platform::file_pwrite_all(file.fd, bytes.data(), bytes.size(), 0)) return false;
  return platform::file_close(file.release()) == 0;
}

void load_settings() {
  SettingsRecord record;
  if (read_settings_record(&record)) {
    screen::label_spacing = record.label_spacing;
    set_scheme(MONO);
    set_scheme(scheme_of(record));
  } else {
    // Missing, unreadable or shorter than one record: a new file with the
    // defaults replaces it (an existing file is emptied first).
    record = SettingsRecord{};
    std::string path = settings_path();
    platform::FileDescriptor file(platform::file_create(path));
    if (!file.valid()) io_error_report("Could not create the settings file", path);
    SettingsBytes bytes = encode_settings(record);
    if (!platform::file_pwrite_all(file.fd, bytes.data(), bytes.size(), 0)) {
      io_error_report("Could not write the settings file", path);
    }
    if (platform::file_close(file.release()) != 0) {
      io_error_report("Could not write the settings file", path);
    }
    set_scheme(BLUE);
    screen::label_spacing = 3;
  }
  if (screen::label_spacing < 1 || screen::label_spacing > 100) screen::label_spacing = 3;
  screen::key1_label = right_justify_caption(caption_text(record.key1_length, record.key1));
  screen::key2_label = right_justify_caption(caption_text(record.key2_length, record.key2));
}

}  // namespace program
