// Damaged files: arbitrary bytes as CORDEXA.DAT, as an index file or as the
// settings file, worked on as the program works on them. Only designed
// endings may follow (the engine's fatal path, the run-time report, both
// through end_program, which throws back here); libFuzzer with the address
// and undefined-behaviour sanitizers reports any crash, hang or leak.
//
// One source, three targets: FUZZ_TARGET selects what the bytes become.
//   1 data file:  open, walk every record, add, delete, add, close; then
//                 pack it, and Refresh data over it (pack and index rebuild)
//                 as the program's database.
//   2 index file: open (key length 38), walk forward and backward, seek,
//                 match, insert, remove, close.
//   3 settings:   load_settings, then the menu file written and read back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "program/engine_error_box.h"
#include "program/settings.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "shell/menu_file.h"
#include "utilities/pack_data_file.h"
#include "utilities/refresh_data.h"

namespace {

struct Ended {};

void throw_ended(int) {
  throw Ended{};
}

engine::DataFile data;
engine::IndexFile index;

void close_all() {
  engine::close_data_file(data);
  engine::close_index_file(index);
  contacts::close_database();
}

void answer_enter() {
  platform::script_keys({platform::keys::ENTER});
}

void write_bytes(const char* name, const uint8_t* bytes, size_t size) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return;
  if (size > 0) std::fwrite(bytes, 1, size, file);
  std::fclose(file);
}

[[maybe_unused]] void work_on_data_file() {
  engine::open_data_file(data, "CORDEXA.DAT", 569);
  if (!engine::engine_ok) return;
  uint8_t record[569] = {};
  int32_t length = engine::file_length(data);
  for (int32_t n = 1; n < length && n < 4096; ++n) engine::read_record(data, n, record);
  uint8_t fresh[569] = {};
  int32_t a = engine::add_record(data, fresh);
  engine::delete_record(data, a);
  engine::add_record(data, fresh);
  engine::close_data_file(data);
  utilities::pack_data_file(21, 2);
  contacts::open_database(close_all);
  utilities::refresh_data();
  contacts::close_database();
}

[[maybe_unused]] void work_on_index_file(bool empty) {
  // An empty input makes a sound file (left behind as a seed).
  if (empty) {
    engine::create_index_file(index, "CORDEXA.IX1", 38, true);
  } else {
    engine::open_index_file(index, "CORDEXA.IX1", 38, true);
  }
  if (!engine::engine_ok) return;
  int32_t record = 0;
  engine::KeyString key;
  for (int i = 0; i < 2000; ++i) {
    engine::next_entry(index, record, key);
    if (!engine::engine_ok) break;
  }
  engine::reset_position(index);
  for (int i = 0; i < 2000; ++i) {
    engine::previous_entry(index, record, key);
    if (!engine::engine_ok) break;
  }
  key = engine::make_key("Baker");
  engine::seek_entry(index, record, key);
  key = engine::make_key("Baker");
  record = 7;
  engine::match_entry(index, record, key);
  for (int32_t n = 1; n <= 60; ++n) {
    key = engine::make_key("key" + std::to_string(n % 13));
    engine::insert_entry(index, n, key);
  }
  for (int32_t n = 1; n <= 60; n += 2) {
    key = engine::make_key("key" + std::to_string(n % 13));
    int32_t r = n;
    engine::remove_entry(index, r, key);
  }
  engine::close_index_file(index);
}

[[maybe_unused]] void work_on_settings() {
  program::load_settings();
  shell::write_menu_file();
  shell::load_menu_tree();
  shell::delete_menu_file();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the system has it: the database's commits (fdatasync
  // at open, at each confirmation and at the close) would otherwise take
  // most of the fuzzer's time on a disk.
  char in_memory[] = "/dev/shm/cordexa-fuzz-XXXXXX";
  char on_disk[] = "/tmp/cordexa-fuzz-XXXXXX";
  char* dir = ::mkdtemp(in_memory);
  if (dir == nullptr) dir = ::mkdtemp(on_disk);
  if (dir == nullptr || ::chdir(dir) != 0) return 1;
  platform::set_exit_seam(throw_ended);
  engine::set_fatal_error_policy(program::engine_error_box);
  platform::use_scripted_keyboard();
  platform::clear_video_memory();
  screen::init_console();
  screen::init_popups();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  platform::use_scripted_keyboard();
  platform::set_script_refill(answer_enter);
  screen::init_popups();
  engine::engine_init();
  engine::engine_exit_hook = close_all;
  data = engine::DataFile{};
  index = engine::IndexFile{};
  try {
#if FUZZ_TARGET == 1
    write_bytes("CORDEXA.DAT", bytes, size);
    work_on_data_file();
#elif FUZZ_TARGET == 2
    write_bytes("CORDEXA.IX1", bytes, size);
    work_on_index_file(size == 0);
#else
    write_bytes("CORDEXA.def", bytes, size);
    work_on_settings();
#endif
  } catch (const Ended&) {
  }
  // Whatever an ending left open is closed without a header write.
  if (data.fd >= 0) ::close(data.fd);
  if (index.data.fd >= 0) ::close(index.data.fd);
  for (engine::IndexFile& file : contacts::main_database().indexes()) {
    if (file.data.fd >= 0) ::close(file.data.fd);
    file = engine::IndexFile{};
  }
  if (contacts::main_database().data_file().fd >= 0)
    ::close(contacts::main_database().data_file().fd);
  contacts::main_database().data_file() = engine::DataFile{};
  return 0;
}
