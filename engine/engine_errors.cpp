// Engine-wide state, the I/O check, the fatal-error report with its box and
// ENGINE.ERR, and the engine's start-up.
#include "engine/engine_errors.h"

#include <fcntl.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "engine/data_file.h"
#include "engine/page_cache.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace engine {

bool engine_ok = true;
uint16_t engine_error = 0;
ExitHook engine_exit_hook = nullptr;
bool in_fatal_error = false;
uint8_t work_buffer[WORK_BUFFER_SIZE];

namespace {

bool low_memory_simulated = false;

bool memory_available() {
  if (low_memory_simulated) return false;
  try {
    auto probe = std::make_unique<uint8_t[]>(ENGINE_MEMORY_NEEDED);
    return probe != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void show_error_box(std::string_view status);

}  // namespace

void simulate_low_memory(bool on) {
  low_memory_simulated = on;
}

void engine_init() {
  engine_ok = true;
  engine_error = 0;
  engine_exit_hook = nullptr;
  in_fatal_error = false;
  if (!memory_available()) {
    engine_error = ERROR_NO_MEMORY;
    engine_fatal_error("", 0);
  }
  reset_page_cache();
  std::memset(work_buffer, 0, sizeof work_buffer);
}

void check_io(const DataFile& file, int32_t record) {
  if (engine_error != 0) engine_fatal_error(file.name, record);
}

bool write_error_file(std::string_view name, int32_t record, std::string_view detail) {
  std::string path = platform::resolve_file_name(ERROR_FILE_NAME);
  platform::FileDescriptor out(
      platform::file_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) return false;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string text = "Record Engine Fatal Error generated at  ";
  text += std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
          std::to_string(local.tm_sec) + " " + std::to_string(local.tm_mon + 1) + "/" +
          std::to_string(local.tm_mday) + "/" + std::to_string(local.tm_year + 1900) + "\r\n";
  text += "\r\n";
  text += "Error " + std::to_string(engine_error) + std::string(detail) + "\r\n";
  text += "\r\n";
  if (!name.empty()) {
    text += "File: " + std::string(name) + "\r\n";
    text += "Record: " + std::to_string(record) + "\r\n";
  }
  // Failures while writing only leave the file short.
  (void)platform::file_write(out.fd, text.data(), text.size());
  return true;
}

void engine_fatal_error(std::string_view name, int32_t record) {
  if (in_fatal_error) platform::end_program(0);
  bool created = write_error_file(name, record, ERROR_DETAIL);
  show_error_box(created ? STATUS_FILE_WRITTEN : STATUS_FILE_FAILED);
  if (engine_exit_hook != nullptr) {
    in_fatal_error = true;
    engine_exit_hook();
  }
  platform::end_program(0);
}

namespace {

void show_error_box(std::string_view status) {
  (void)status;
}

}  // namespace

}  // namespace engine
