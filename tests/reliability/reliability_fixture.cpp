// Helpers of the reliability tests: self-describing contacts, the census of
// the data file, child processes.
#include "tests/reliability/reliability_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "contacts/field_editor.h"
#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "program/endings.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
#include "tests/engine/tree_checker.h"
#include "tests/support/file_faults.h"
#include "tests/support/screen_session.h"
#include "tests/support/test_support.h"
#include "utilities/refresh_data.h"

namespace reliability {
namespace {

// Eight digits with leading zeros, so 42 gives "00000042"; the 16 bytes also hold the longest
// int32_t, a sign and ten digits.
std::string digits(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", static_cast<int>(value));
  return text;
}

// A text of `width` characters that only this id and version give.
std::string filler(int32_t id, int32_t version, int field, size_t width) {
  std::string text;
  // The casts come before the products because unsigned arithmetic wraps, where a large signed id
  // would overflow. The field number gives each text of one contact its own start value.
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u ^ static_cast<uint32_t>(version) * 40503u ^
               static_cast<uint32_t>(field) * 97u;
  for (size_t i = 0; i < width; ++i) {
    x = x * 1103515245u + 12345u;
    // Letters come from bit 16 upwards, as the low bits of such a generator repeat after very few
    // steps.
    text += static_cast<char>('a' + (x >> 16) % 26);
  }
  return text;
}

void answer_with_enter() {
  platform::script_keys({platform::keys::ENTER});
}

}  // namespace

bool long_tests() {
  const char* value = std::getenv("CORDEXA_LONG_TESTS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

long figure(long short_value, long long_value) {
  return long_tests() ? long_value : short_value;
}

contacts::FormFields contact_fields(int32_t id, int32_t version) {
  contacts::FormFields f;
  f.title = "Mr.";
  f.first_name = "V" + std::to_string(version);
  f.last_name = "C" + std::to_string(id);
  f.activity = filler(id, version, 5, 12);
  f.position = filler(id, version, 6, 10);
  f.address1 = filler(id, version, 7, 25);
  f.city = filler(id, version, 9, 15);
  f.state = "NY";
  // The last five digits of the id: 123456 becomes 23456, then "00023456", and dropping three
  // characters leaves "23456".
  f.zip_code = digits(id % 100000).substr(3);
  f.last_date = "01/02/88";
  f.next_date = "  /  /  ";
  f.key1 = digits(id);
  f.key2 = digits(version);
  f.notes = {filler(id, version, 23, 76), "", filler(id, version, 25, 40), ""};
  return f;
}

std::string contact_bytes(int32_t id, int32_t version) {
  // Starts from zeros so that bytes fields_to_record does not write are not left to chance:
  // take_census compares the whole record.
  contacts::ContactRecord record{};
  contacts::fields_to_record(contact_fields(id, version), record);
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Overwrites the shared form and record buffers, so a caller has to use the record before loading
// the next one.
void load_contact(int32_t id, int32_t version) {
  contacts::form_fields = contact_fields(id, version);
  contacts::form_to_record();
  contacts::save_old_keys();
}

Census take_census(const std::string& data_file) {
  Census census;
  std::string bytes = test_support::read_file(data_file);
  constexpr size_t SIZE = sizeof(contacts::ContactRecord);
  // The division drops an incomplete record at the end. The length counts slot 0, which the loop
  // skips: 2276 bytes give length 4 and records 1 to 3 are examined.
  census.length = static_cast<int32_t>(bytes.size() / SIZE);
  for (int32_t n = 1; n < census.length; ++n) {
    std::string record = bytes.substr(n * SIZE, SIZE);
    contacts::ContactRecord parsed;
    std::memcpy(&parsed, record.data(), SIZE);
    // A record in use has four zero bytes at its start; others are passed over and not counted as
    // foreign.
    if (!std::all_of(record.begin(), record.begin() + 4, [](char c) { return c == 0; })) continue;
    contacts::FormFields fields = contacts::record_to_fields(parsed);
    int32_t id = std::atoi(fields.key1.c_str());
    int32_t version = std::atoi(fields.key2.c_str());
    // The record names its own id and version, and the contact rebuilt from them must match byte
    // for byte. Text that is no number reads as 0 and fails here too, as does a contact typed in
    // through the program.
    if (id <= 0 || record != contact_bytes(id, version)) {
      census.foreign += 1;
      continue;
    }
    // Both lists grow together, so versions[id][i] was found in record records[id][i]; an id
    // stored twice shows as two entries.
    census.versions[id].push_back(version);
    census.records[id].push_back(n);
  }
  return census;
}

int run_in_child(void (*body)(void*), void* context) {
  // Output still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      body(context);
    } catch (const test_support::ProgramEnded&) {
      code = ENDED_DESIGNED;
    }
    // _exit does not flush stdio, so the child's remaining output goes out here.
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by signal 9 gives -9, which no exit status can equal.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

void prepare_process() {
  test_support::start_screen_session();
  test_support::use_default_scheme();
  file_faults::clear_file_faults();
  contacts::init_field_editor();
  engine::engine_init();
  program::set_database_closer(nullptr);
  // Every wait (an error box, "Press any key...") is answered with Enter.
  platform::set_script_refill(answer_with_enter);
}

// The key it waits for comes from the refill that prepare_process installs.
void refresh_data_now() {
  utilities::refresh_data();
}

// The unused pointer lets this serve as the body of run_in_child.
void restart_as_user(void*) {
  shell::open_database_files([] { contacts::close_database(); });
  std::string problems = contacts_test::database_disagreements();
  // Closed before the index check, which reads the files from disk.
  contacts::close_database();
  problems += index_tree_problems();
  if (!problems.empty()) {
    std::fprintf(stderr, "after the restart: %s\n", problems.substr(0, 400).c_str());
    ::_exit(RESTART_DISAGREED);
  }
}

std::string index_tree_problems() {
  std::string problems;
  // Names and key lengths are matched by position; a bad index does not stop the check of the
  // rest.
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    std::string name(contacts::INDEX_FILE_NAMES[i]);
    engine_test::TreeReport report =
        engine_test::check_index_file(name, contacts::INDEX_KEY_LENGTHS[i], true);
    if (!report.sound) problems += name + ": " + report.problem + "; ";
  }
  return problems;
}

void remove_database_files() {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    // A match at position 0 means the name starts with the prefix; the engine's error file goes as
    // well.
    if (name.rfind("CORDEXA.", 0) == 0 || name == "ENGINE.ERR") fs::remove(entry.path());
  }
}

void store_contacts(int32_t count) {
  engine::engine_init();
  contacts::open_database(nullptr);
  for (int32_t id = 1; id <= count; ++id) {
    // Refills record_buffer for each add_contact.
    load_contact(id, 1);
    contacts::main_database().add_contact(contacts::record_buffer);
  }
  contacts::close_database();
}

}  // namespace reliability
