// I/O faults: the Nth file operation (N = 1, 2, ... until the operation
// completes) fails with ENOSPC, EIO or EROFS during each kind of write the
// program makes. Each must end in the designed error (the engine's error
// box, the run-time I/O report, a pop-up) or complete; never a crash or a
// sanitizer report. Afterwards a plain restart (no Refresh data) must find every
// contact that was on file exactly once and unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "contacts/main_database.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "program/settings.h"
#include "screen/scheme.h"
#include "shell/menu_file.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"
#include "utilities/backup.h"
#include "utilities/index_check.h"
#include "utilities/options.h"

namespace {

namespace fs = std::filesystem;

constexpr int BASE_CONTACTS = 20;
constexpr int32_t NEW_ID = 500;
// Completed, with the fault reached on the way (a pop-up, a false result).
constexpr int COMPLETED_THROUGH_FAULT = 11;

void close_files_hook() {
  contacts::close_database();
}

// Contacts 1..20 in a closed database, at records 1..20, with 17 deleted
// again (so the free chain is not empty), and the settings file.
void make_base(void*) {
  contacts::open_database(close_files_hook);
  for (int32_t id = 1; id <= BASE_CONTACTS; ++id) {
    reliability::load_contact(id, 0);
    contacts::main_database().add_contact(contacts::record_buffer);
  }
  reliability::load_contact(17, 0);
  contacts::main_database().remove_contact(17, contacts::old_keys);
  contacts::close_database();
  program::load_settings();
}

struct Operation {
  const char* name;
  void (*run)();
  // What may be on file afterwards besides the base: see check_recovered.
  char changes;  // 'a' adds NEW_ID, 'e' edits 5, 'd' deletes 8, '-' nothing
  // Whether a fault may be answered on the spot and the operation go on:
  // the backup's pop-ups, the settings file replaced by the defaults when
  // it cannot be read. Everywhere else a failed file operation that the
  // operation walked past was ignored (the index open that created the
  // index anew, emptying it).
  bool may_complete_through_fault;
};

void add_op() {
  contacts::open_database(close_files_hook);
  reliability::load_contact(NEW_ID, 0);
  contacts::main_database().add_contact(contacts::record_buffer);
  contacts::close_database();
}

void update_op() {
  contacts::open_database(close_files_hook);
  reliability::load_contact(5, 0);
  contacts::form_fields = reliability::contact_fields(5, 1);
  contacts::form_to_record();
  contacts::main_database().update_contact(5, contacts::record_buffer, contacts::old_keys);
  contacts::close_database();
}

void delete_op() {
  contacts::open_database(close_files_hook);
  reliability::load_contact(8, 0);
  contacts::main_database().remove_contact(8, contacts::old_keys);
  contacts::close_database();
}

void refresh_op() {
  contacts::open_database(close_files_hook);
  reliability::refresh_data_now();
  contacts::close_database();
}

void backup_op() {
  contacts::open_database(close_files_hook);
  utilities::backup_data_file();
  contacts::close_database();
}

void settings_op() {
  fs::remove("CORDEXA.def");
  program::load_settings();
}

void options_op() {
  screen::label_spacing = 5;
  utilities::save_spacing_and_keys();
}

void menu_file_op() {
  shell::write_menu_file();
  shell::load_menu_tree();
  shell::delete_menu_file();
}

const Operation operations[] = {
    {"add", add_op, 'a', false},         {"update", update_op, 'e', false},
    {"delete", delete_op, 'd', false},   {"refresh data", refresh_op, '-', false},
    {"backup", backup_op, '-', true},    {"settings file", settings_op, '-', true},
    {"options", options_op, '-', false}, {"menu file", menu_file_op, '-', false},
};

struct FaultPoint {
  const Operation* operation;
  long nth;
  int err;
};

void copy_base(const std::string& from) {
  reliability::remove_database_files();
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy_file(entry.path(), entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

void faulted(void* context) {
  auto* point = static_cast<FaultPoint*>(context);
  file_faults::reset_file_operation_count();
  file_faults::inject_file_fault(point->nth, point->err);
  point->operation->run();
  bool reached = file_faults::file_operation_count() >= point->nth;
  file_faults::clear_file_faults();
  if (reached) ::_exit(COMPLETED_THROUGH_FAULT);
}

// The screen's non-blank rows, for a failure message.
std::string screen_now() {
  std::string text;
  for (int row = 1; row <= 25; ++row) {
    std::string line = test_support::screen_row(row);
    if (line.find_first_not_of(' ') != std::string::npos) text += line + "\n";
  }
  return text;
}

void recover(void*) {
  file_faults::clear_file_faults();
  struct Report {
    ~Report() {
      if (std::uncaught_exceptions() == 0) return;
      std::fprintf(stderr, "%s%s", screen_now().c_str(),
                   test_support::read_file("ENGINE.ERR").c_str());
      std::string header = test_support::read_file("CORDEXA.DAT").substr(0, 14);
      for (char c : header) std::fprintf(stderr, "%02x ", static_cast<uint8_t>(c));
      for (const auto& entry : fs::directory_iterator(".")) {
        std::fprintf(stderr, "%s %ld\n", entry.path().filename().c_str(),
                     static_cast<long>(fs::file_size(entry.path())));
      }
    }
  } report;
  reliability::restart_as_user();
}

struct Tally {
  long points = 0, designed_endings = 0, completed = 0;
};

// Every base contact once and unchanged; the operation's own change either
// made or not (an edit leaves the old or the new contact, never none).
std::string check_recovered(const Operation& op) {
  reliability::Census census = reliability::take_census();
  std::string failures;
  if (census.foreign != 0) failures += std::to_string(census.foreign) + " damaged records; ";
  for (int32_t id = 1; id <= BASE_CONTACTS; ++id) {
    auto found = census.versions.find(id);
    size_t copies = found == census.versions.end() ? 0 : found->second.size();
    bool gone_ok = id == 17 || (op.changes == 'd' && id == 8);
    if (copies == 0 && !gone_ok) failures += "contact " + std::to_string(id) + " lost; ";
    if (copies > 1) {
      failures += "contact " + std::to_string(id) + " duplicated; ";
    }
    if (copies >= 1) {
      int32_t version = found->second[0];
      if (id == 17 || (version != 0 && !(op.changes == 'e' && id == 5 && version == 1))) {
        failures += "contact " + std::to_string(id) + " changed; ";
      }
    }
  }
  auto added = census.versions.find(NEW_ID);
  if (added != census.versions.end() && (op.changes != 'a' || added->second.size() != 1)) {
    failures += "the new contact is there wrongly; ";
  }
  return failures;
}

class IoFaultTest : public ::testing::Test {
 protected:
  test_support::ScratchDirectory dir;
  void SetUp() override {
    reliability::prepare_process();
    fs::create_directory("A");
    ::setenv("CORDEXA_DRIVE_A", (dir.path + "/A").c_str(), 1);
    fs::create_directory("base");
    fs::current_path("base");
    EXPECT_EQ(reliability::run_in_child(make_base, nullptr), 0);
    fs::current_path(dir.path);
    fs::create_directory("work");
    fs::current_path("work");
  }
  void TearDown() override {
    fs::current_path(dir.path);
    ::unsetenv("CORDEXA_DRIVE_A");
  }
};

class IoFaultEachOperation : public IoFaultTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(IoFaultEachOperation, EveryFailingFileOperationEndsAsDesignedAndLosesNothing) {
  Tally tally;
  const int errors[] = {ENOSPC, EIO, EROFS};
  const Operation& op = GetParam();
  {
    for (int err : errors) {
      // Short form: every point with ENOSPC, every fourth with the others.
      const long stride = err == ENOSPC ? 1 : reliability::figure(4, 1);
      long nth = 1;
      for (;; nth += stride) {
        copy_base(dir.path + "/base");
        FaultPoint point{&op, nth, err};
        int result = reliability::run_in_child(faulted, &point);
        ASSERT_TRUE(result == 0 || result == COMPLETED_THROUGH_FAULT ||
                    result == reliability::ENDED_DESIGNED)
            << op.name << ", file operation " << nth << " failing with errno " << err
            << ": the process ended with status " << result;
        if (result == 0) break;  // the operation needs fewer file operations
        ASSERT_TRUE(result != COMPLETED_THROUGH_FAULT || op.may_complete_through_fault)
            << op.name << ", file operation " << nth << " failing with errno " << err
            << ": the operation went on as if it had not failed";
        tally.points += 1;
        if (result == reliability::ENDED_DESIGNED) tally.designed_endings += 1;
        if (result == COMPLETED_THROUGH_FAULT) tally.completed += 1;
        int recovered = reliability::run_in_child(recover, nullptr);
        ASSERT_EQ(recovered, 0) << op.name << ", operation " << nth << ", errno " << err
                                << ": restart and refresh";
        std::string failures = check_recovered(op);
        ASSERT_EQ(failures, "") << op.name << ", file operation " << nth << ", errno " << err;
      }
      ASSERT_GT(nth, 1) << op.name << " made no file operation";
    }
  }
  std::printf(
      "I/O faults, %s: %ld fault points tried (%ld ended in the designed error, %ld completed "
      "through a pop-up or a refused write)\n",
      op.name, tally.points, tally.designed_endings, tally.completed);
}

INSTANTIATE_TEST_SUITE_P(Operations, IoFaultEachOperation, ::testing::ValuesIn(operations),
                         [](const auto& p) { return "op" + std::to_string(p.index); });

}  // namespace
