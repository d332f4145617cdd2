/*
 * Changes the label spacing, colour scheme and key captions, and keeps them in record 0 of the
 * settings file. Each command opens a window, lets the user edit, then stores through one shared
 * record buffer that is decoded from the file and encoded back whole. Spacing and captions live in
 * the screen module's variables, which the commands change first and the save then copies into the
 * buffer. The scheme letter lives in the buffer alone, so a save reads the file before it writes,
 * or the stored letter would be lost.
 */
#include "utilities/options.h"

#include <fcntl.h>

#include "contacts/field_editor.h"
#include "contacts/form_state.h"
#include "platform/files.h"
#include "program/endings.h"
#include "screen/choice_list.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace utilities {

// Item n, counted from 1, stands for COLOR_LETTERS[n - 1], so both lists must keep the same order,
// as must item_of_letter.
const std::array<std::string, 4> COLOR_ITEMS = {"  Mono    ", "  Reverse ", "  Blue    ",
                                                "  Red     "};

// Overwritten with record 0 whenever an existing settings file is read; older content counts only
// when color_scheme_screen has to create the file.
program::SettingsRecord options_record;

namespace {

constexpr uint8_t CAPTION_PROMPT_ATTR = 0x1F;
constexpr uint8_t CAPTION_TEXT_ATTR = 0x30;  // black on cyan

std::string options_path() {
  return platform::resolve_file_name(OPTIONS_FILE_NAME);
}

void read_options_record(int fd, const std::string& path) {
  program::SettingsBytes bytes;
  if (!platform::file_pread_all(fd, bytes.data(), bytes.size(), 0)) {
    program::io_error_report("Could not read the settings file", path);
  }
  options_record = program::decode_settings(bytes);
}

// Takes the descriptor out of its owner before closing it, so that a failed close is reported like
// a failed write. The caller's file is closed afterwards.
void write_options_record(platform::FileDescriptor& file, const std::string& path) {
  program::SettingsBytes bytes = program::encode_settings(options_record);
  if (!platform::file_pwrite_all(file.fd, bytes.data(), bytes.size(), 0)) {
    program::io_error_report("Could not write the settings file", path);
  }
  if (platform::file_close(file.release()) != 0) {
    program::io_error_report("Could not write the settings file", path);
  }
}

// Leaves the scheme letter and its length alone; the caller must have them right in the record
// beforehand.
void set_spacing_and_keys(program::SettingsRecord& record) {
  record.label_spacing = screen::label_spacing;
  program::set_caption(screen::key1_label, &record.key1_length, &record.key1);
  program::set_caption(screen::key2_label, &record.key2_length, &record.key2);
}

// The inverse of COLOR_LETTERS, counted from 1: 'A' gives 2, and COLOR_LETTERS[2 - 1] is 'A'
// again. An unknown letter falls back to item 1, Mono.
int item_of_letter(char letter) {
  switch (letter) {
    case 'B':
      return 3;
    case 'R':
      return 4;
    case 'A':
      return 2;
    default:
      return 1;
  }
}

void show_spacing() {
  screen::goto_xy(21, 4);
  screen::console_write(static_cast<int>(screen::label_spacing));
}

// A notice that a change needs a restart, closed by any key.
void restart_notice(std::string_view title, std::string_view line1, std::string_view line2,
                    bool flush_first) {
  screen::open_popup(24, 10, 58, 16, 14, 0, screen::DOUBLE_FRAME, title);
  screen::console_line_end();
  screen::console_write(line1);
  screen::console_line_end();
  screen::console_write(line2);
  screen::console_line_end();
  screen::console_line_end();
  screen::show_cursor();
  // Drops keys typed ahead, which would otherwise close the notice before it is read.
  if (flush_first) screen::flush_keyboard();
  screen::console_write(" Press any key...");
  // The key that closes the notice is dropped.
  screen::wait_key_then_flush();
  screen::hide_cursor();
  screen::close_popup();
}

}  // namespace

void label_spacing_screen() {
  screen::open_popup(18, 8, 62, 16, 14, 0, screen::DOUBLE_FRAME, "Mailing Label Spacing");
  screen::goto_xy(7, 2);
  screen::console_write("Current Spacing Between Labels");
  screen::console_line_end();
  screen::text_color(7);
  show_spacing();
  screen::goto_xy(2, 6);
  screen::text_color(14);
  screen::console_write("\x18-Increment   \x19-Decrement    <CR>-Update");
  screen::hide_cursor();
  bool done = false;
  while (!done) {
    screen::text_color(7);
    screen::KeyPress key = screen::get_key();
    // Only special keys act here; Enter and Esc are among them, as their codes are tested below.
    if (key.ordinary) continue;
    switch (key.code) {
      case screen::KEY_UP:
      case screen::KEY_DOWN:
        // The limits are tested before the step, so at 66 Up changes nothing, and at 0 Down
        // changes nothing.
        if (key.code == screen::KEY_UP && screen::label_spacing < MAX_LABEL_SPACING) {
          ++screen::label_spacing;
        }
        if (key.code == screen::KEY_DOWN && screen::label_spacing > 0) --screen::label_spacing;
        screen::goto_xy(21, 4);
        // Blanks the old number first: going from 10 to 9 would otherwise leave the 0 standing
        // behind the 9.
        screen::console_write("    ");
        show_spacing();
        break;
      case screen::KEY_ENTER:
        save_spacing_and_keys();
        done = true;
        break;
      case screen::KEY_ESC:
        done = true;
        break;
      default:
        break;
    }
  }
  screen::close_popup();
}

void color_scheme_screen() {
  std::string path = options_path();
  // The file stays open while the list is on screen, and the same descriptor takes the write after
  // the choice.
  platform::FileDescriptor file(platform::file_open_own(path, O_RDWR));
  if (file.valid()) {
    read_options_record(file.fd, path);
  } else {
    file = platform::FileDescriptor(platform::file_create(path, O_RDWR));
    if (!file.valid()) program::io_error_report("Could not create the settings file", path);
    // The buffer stays as an earlier command left it (its letter chooses
    // the highlighted item); the new file gets what the program runs with.
    options_record.scheme_length = 1;
    set_spacing_and_keys(options_record);
  }

  int highlighted = item_of_letter(options_record.scheme_letter);
  int chosen = screen::choose_from_list("Choices", 4, highlighted, COLOR_ITEMS);
  // Esc (0) counts as Mono.
  options_record.scheme_length = 1;
  options_record.scheme_letter = chosen >= 1 && chosen <= 4 ? COLOR_LETTERS[chosen - 1] : 'M';
  write_options_record(file, path);

  // Item numbers are compared, not letters. Esc gives 0, which equals no item, so it brings the
  // notice too.
  if (chosen != highlighted) {
    restart_notice("Video Change", " Restart VELMAR to effect video", " changes.", false);
  }
}

void key_names_screen() {
  screen::show_cursor();
  screen::open_popup(27, 10, 53, 16, 14, 0, screen::SINGLE_FRAME, "Key Names");
  screen::flush_keyboard();
  screen::clear_window();
  // The edits work on copies, so the live captions stay unchanged until both fields are done and
  // can be compared with the result.
  std::string key1 = screen::key1_label.substr(0, program::CAPTION_SIZE);
  std::string key2 = screen::key2_label.substr(0, program::CAPTION_SIZE);
  screen::goto_xy(2, 2);
  screen::console_write("Key #1:");
  screen::goto_xy(2, 4);
  screen::console_write("Key #2:");

  // These switches are shared with the field editor's other users; they are set for this window
  // and must be put back after the second edit.
  contacts::edit_in_window = true;
  contacts::edit_insert_start = false;
  contacts::edit_trim = false;
  contacts::edit_escaped = false;
  contacts::edit_field("", 2, 10, 9, CAPTION_PROMPT_ATTR, CAPTION_TEXT_ATTR, contacts::edit_escaped,
                       key1);
  // Cleared again so that the first field's outcome does not carry over into the second.
  contacts::edit_escaped = false;
  contacts::edit_field("", 4, 10, 9, CAPTION_PROMPT_ATTR, CAPTION_TEXT_ATTR, contacts::edit_escaped,
                       key2);
  contacts::edit_trim = true;
  contacts::edit_insert_start = true;
  contacts::edit_in_window = false;

  bool changed = false;
  if (key1 != screen::key1_label) {
    screen::key1_label = key1;
    changed = true;
  }
  if (key2 != screen::key2_label) {
    screen::key2_label = key2;
    changed = true;
  }
  if (changed) {
    restart_notice("Key Name Change", " Restart VELMAR to effect key", " field name changes.",
                   true);
    // Must follow the assignments above, because the save takes the captions from key1_label and
    // key2_label. The current label spacing is stored along with them, even one that was left with
    // Esc.
    save_spacing_and_keys();
  }
  screen::close_popup();
  screen::hide_cursor();
}

void save_spacing_and_keys() {
  std::string path = options_path();
  platform::FileDescriptor file(platform::file_open_own(path, O_RDWR));
  if (!file.valid()) {
    // Only a missing file means "keep the change in memory". One that is
    // there but cannot be opened for writing (read-only, an I/O error) would
    // drop the change without a word: that is a failed write.
    int error = platform::last_file_error();
    if (error == platform::DOS_FILE_NOT_FOUND || error == platform::DOS_PATH_NOT_FOUND) return;
    program::io_error_report("Could not write the settings file", path);
  }
  // Refreshes the whole buffer from the file, so the fields not set next go back as they were
  // stored.
  read_options_record(file.fd, path);
  set_spacing_and_keys(options_record);
  write_options_record(file, path);
}

}  // namespace utilities
