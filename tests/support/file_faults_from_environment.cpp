// Linked into the test builds of the programs (never into the programs):
// installs the file faults of tests/support/file_faults.h at start, as the
// environment tells (FAULT_VARIABLE, POWER_LOSS_VARIABLE, COUNT_VARIABLE),
// counted from the start of the program.
#include <cstdio>
#include <cstdlib>

#include "tests/support/file_faults.h"

namespace {

// "N:VALUE" with N > 0; false otherwise.
bool read_pair(const char* variable, long& n, unsigned long& value) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return false;
  char* end = nullptr;
  n = std::strtol(text, &end, 10);
  if (n <= 0 || *end != ':') return false;
  value = std::strtoul(end + 1, &end, 10);
  return *end == '\0';
}

// Writes the count of file operations to the file COUNT_VARIABLE names.
void write_count() {
  if (FILE* out = std::fopen(std::getenv(file_faults::COUNT_VARIABLE), "w")) {
    std::fprintf(out, "%ld\n", file_faults::file_operation_count());
    std::fclose(out);
  }
}

struct InstalledAtStart {
  InstalledAtStart() {
    long n = 0;
    unsigned long value = 0;
    file_faults::reset_file_operation_count();
    if (std::getenv(file_faults::COUNT_VARIABLE) != nullptr) std::atexit(write_count);
    if (read_pair(file_faults::FAULT_VARIABLE, n, value)) {
      file_faults::inject_file_fault(n, static_cast<int>(value));
    }
    if (read_pair(file_faults::POWER_LOSS_VARIABLE, n, value)) {
      file_faults::arm_power_loss(n, static_cast<uint32_t>(value));
    }
  }
};
const InstalledAtStart installed_at_start;

}  // namespace
