/*
 * Stands between the screens and the console and platform layers. Text goes through write_at,
 * which looks up the attribute at each call, so a changed colour scheme shows only in text written
 * afterwards. The cursor helpers all end in set_cursor_shape, and get_key classifies the raw codes
 * that bios_key_codes unpacks.
 */
#include "screen/writer.h"

#include <algorithm>

#include "platform/video.h"
#include "screen/console.h"
#include "screen/scheme.h"

namespace screen {

uint16_t video_segment = 0xB800;

namespace {
constexpr size_t MAX_TEXT = 255;
}  // namespace

uint8_t style_attribute(WriteStyle style) {
  switch (style) {
    case STYLE_NORMAL:
      return normal_attr;
    case STYLE_BAR:
      return 0x70;
    case STYLE_HIGHLIGHT:
      return highlight_attr;
    case STYLE_WHITE_ON_RED:
      return 0x4F;
    case STYLE_RED_ON_GREY:
      return 0x74;
    case STYLE_BLINK_YELLOW:
      return 0x8E;
    case STYLE_BLINK_BROWN_RED:
      return 0xC6;
    case STYLE_BLINK_YELLOW_RED:
      return 0xCE;
    default:  // 5 and every value not listed
      return 0x0A;
  }
}

void write_at(int column, int row, WriteStyle style, std::string_view text) {
  fast_write_screen(text.substr(0, MAX_TEXT), column, row, style_attribute(style));
}

void detect_video() {
  video_segment = video_mode == 7 ? 0xB000 : 0xB800;
}

bool is_color_mode() {
  return video_mode != 7;
}

void set_cursor_shape(int start, int end) {
  using platform::CursorShape;
  CursorShape shape;
  // Bit 5 is tested first, so the end line does not matter for a hidden cursor.
  if (start & 0x20) {
    shape = CursorShape::hidden;
  } else if ((start == 6 && end == 7) || (start == 10 && end == 11)) {
    shape = CursorShape::underline;
  } else if (start <= 1 && end - start >= 5) {
    shape = CursorShape::block;
  } else {
    shape = CursorShape::bar;
  }
  platform::set_cursor_shape(shape);
}

void show_cursor() {
  if (is_color_mode()) {
    set_cursor_shape(6, 7);
  } else {
    set_cursor_shape(10, 11);
  }
}

void show_tall_cursor() {
  if (is_color_mode()) {
    set_cursor_shape(1, 7);
  } else {
    set_cursor_shape(1, 14);
  }
}

void hide_cursor() {
  set_cursor_shape(0x3F, 0);
}

BiosKeyCodes bios_key_codes() {
  uint16_t key = bios_wait_key();
  // The low byte is the character and the high byte the scan code: 1C0Dh gives 13 and 1Ch.
  return {static_cast<uint16_t>(key & 0xFF), static_cast<uint16_t>(key >> 8)};
}

KeyPress get_key() {
  BiosKeyCodes key = bios_key_codes();
  auto character = static_cast<uint8_t>(key.character);
  if (character == 0) {
    // For Up, 4800h has character 0, so both character and code become 72.
    return {false, static_cast<uint8_t>(key.scan), key.scan};
  }
  bool command = character == 8 || character == 9 || character == 13 || character == 27;
  if (command && key.scan != 0) return {false, character, character};
  return {true, character, key.scan};
}

void flush_keyboard() {
  while (bios_peek_key()) bios_wait_key();
}

// Taking the key that ends the wait and then flushing is the same as
// waiting for key_pressed and flushing, without polling.
void wait_key_then_flush() {
  bios_wait_key();
  flush_keyboard();
}

void wait_any_key() {
  show_cursor();
  // Keys typed before the wait are dropped, or one of them would end it at once.
  flush_keyboard();
  wait_key_then_flush();
  hide_cursor();
}

int strip_leading_blanks(std::string& text) {
  size_t blanks = text.find_first_not_of(' ');
  // An empty or all-blank text has no first non-blank; using its length erases everything and
  // returns the right count.
  if (blanks == std::string::npos) blanks = text.size();
  text.erase(0, blanks);
  return static_cast<int>(blanks);
}

std::string pad_to_width(std::string_view text, char fill, int width) {
  std::string padded(text);
  // The clamp comes before the cast, since a negative width would turn into a huge size_t; here it
  // becomes 0 and adds nothing.
  size_t wanted = static_cast<size_t>(std::clamp(width, 0, static_cast<int>(MAX_TEXT)));
  if (padded.size() < wanted) padded.append(wanted - padded.size(), fill);
  return padded;
}

std::string pad_with_blanks(std::string_view text, int width) {
  return pad_to_width(text, ' ', width);
}

}  // namespace screen
