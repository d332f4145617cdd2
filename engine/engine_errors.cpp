// Engine-wide state, the I/O check, the fatal error handed to the
// program's policy, and the engine's start-up.
#include "engine/engine_errors.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/data_file.h"
#include "engine/page_cache.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace engine {

// Holds the status that engine steps share and turns a nonzero engine_error into the end of the
// program. A failing step sets engine_error, then check_io passes it to engine_fatal_error, which
// builds a FatalError and calls the installed policy. engine_init must run first, since it resets
// this state before testing for memory.
bool engine_ok = true;
bool index_rebuild_needed = false;
uint16_t engine_error = 0;
ExitHook engine_exit_hook = nullptr;
int pending_io_error = 0;
bool in_fatal_error = false;
uint8_t work_buffer[WORK_BUFFER_SIZE];

namespace {

bool low_memory_simulated = false;

void plain_policy(const FatalError& error) {
  std::fprintf(stderr, "%s\n", fatal_error_text(error).c_str());
  std::fflush(stderr);
  platform::end_program(platform::EXIT_ENGINE_ERROR);
}

FatalErrorPolicy fatal_error_policy = plain_policy;

bool memory_available() {
  if (low_memory_simulated) return false;
  try {
    // The block is left unfilled and freed on return, so this tests that one allocation of the
    // full size succeeds but reserves nothing.
    auto probe = std::make_unique_for_overwrite<uint8_t[]>(ENGINE_MEMORY_NEEDED);
    return probe != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

void set_fatal_error_policy(FatalErrorPolicy policy) {
  fatal_error_policy = policy != nullptr ? policy : plain_policy;
}

std::string fatal_error_text(const FatalError& error) {
  std::string text = "record engine error " + std::to_string(error.number);
  if (!error.file.empty()) {
    text += " in " + std::string(error.file) + " at record " + std::to_string(error.record);
  }
  if (error.io_error != 0) text += " (DOS error " + std::to_string(error.io_error) + ")";
  return text;
}

void simulate_low_memory(bool on) {
  low_memory_simulated = on;
}

void engine_init() {
  engine_ok = true;
  index_rebuild_needed = false;
  engine_error = 0;
  engine_exit_hook = nullptr;
  pending_io_error = 0;
  // Cleared before the memory test, so a failure there reaches the policy as a first error, not a
  // repeated one.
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

void engine_fatal_error(std::string_view name, int32_t record) {
  // Copies in_fatal_error before it is set below: false for the first error, true for one raised
  // while the policy runs.
  FatalError error{engine_error, name, record, 0, in_fatal_error};
  if (!in_fatal_error) {
    // Taken first: whatever the policy does is a file operation of its own.
    pending_io_error = platform::last_file_error();
    in_fatal_error = true;
  }
  // A repeated error keeps the first one's code: after a failure with 28, the second also reports
  // 28.
  error.io_error = pending_io_error;
  fatal_error_policy(error);
  platform::end_program(platform::EXIT_ENGINE_ERROR);
}

}  // namespace engine
