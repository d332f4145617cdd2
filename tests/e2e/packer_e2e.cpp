// The packer on a real terminal: its screen, the packed data file and the
// index files gone; refused while the main program runs on the directory;
// and the main program after it, which starts with seven empty index files.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/exit_status.h"
#include "platform/lock.h"
#include "tests/contacts/database_check.h"
#include "tests/contacts/index_entries.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::file_exists;

constexpr int WAIT_MS = 10000;

// Every file of the directory with its bytes.
std::map<std::string, std::string> directory_contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir)) {
    contents[entry.path().filename().string()] = test_support::read_file(entry.path().string());
  }
  return contents;
}

// Sends a key until `done` holds: a key that arrives while the program
// flushes the keyboard before its wait is dropped, as on the PC.
bool send_until(e2e::Session& s, std::string_view key, const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    e2e::wait_for_quiet(s, 100, WAIT_MS);
    e2e::send(s, key);
    if (e2e::wait_until(s, done, 2000)) return true;
  }
  return false;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void no_hook() {}

// The last names of the data file's records in file order; "" for a free one.
std::vector<std::string> data_file_names() {
  engine::engine_init();
  engine::DataFile file;
  engine::open_data_file(file, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  std::vector<std::string> names;
  if (!engine::engine_ok) return names;
  contacts::ContactRecord record;
  for (int32_t n = 1; n < engine::file_length(file); ++n) {
    engine::read_record(file, n, &record);
    names.push_back(engine::record_in_use(&record) ? contacts::text_of(record.last_name) : "");
  }
  engine::close_data_file(file);
  return names;
}

class PackerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::install_throwing_exit_seam(); }

  // Eight contacts, Last1 ... Last8, of which 2, 5 and 8 are deleted again:
  // a data file with three free records and the seven indexes.
  void SetUp() override {
    engine::engine_init();
    contacts::open_database(no_hook);
    for (int i = 1; i <= 8; ++i) {
      contacts::clear_form();
      contacts::form_fields.first_name = "First" + std::to_string(i);
      contacts::form_fields.last_name = "Last" + std::to_string(i);
      contacts::form_fields.activity = "Activity" + std::to_string(i);
      contacts::form_fields.zip_code = std::to_string(90000 + i);
      contacts::form_fields.last_date = "03/0" + std::to_string(i) + "/88";
      contacts::form_to_record();
      numbers[i] = contacts::main_database().add_contact(contacts::record_buffer);
      fields[i] = contacts::form_fields;
    }
    for (int i : {2, 5, 8}) {
      contacts::form_fields = fields[i];
      contacts::save_old_keys();
      contacts::main_database().remove_contact(numbers[i], contacts::old_keys);
    }
    contacts::close_database();
  }

  e2e::SessionPtr start(const std::string& program) {
    e2e::Options options;
    options.argv = {e2e::program_path(program)};
    options.working_directory = scratch.path;
    return e2e::start_program(options);
  }

  // The main program, waited for until its menu bar is up.
  e2e::SessionPtr start_main_program() {
    auto s = start("VLMR320B");
    if (s == nullptr) return s;
    // The first heading selected: the menu bar waits for keys.
    EXPECT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::cell_attribute(*s, 6, 2) == 0x70; }, WAIT_MS))
        << e2e::screen_text(*s);
    e2e::wait_for_quiet(*s, 200, WAIT_MS);
    return s;
  }

  static void exit_main_program(e2e::Session& s) {
    e2e::send(s, "\x1b");
    e2e::pump(s, 150);
    ASSERT_TRUE(e2e::wait_for_text(s, "Exit Program <Y or N>:", WAIT_MS)) << e2e::screen_text(s);
    e2e::send(s, "y");
    EXPECT_EQ(e2e::wait_exit(s, WAIT_MS), 0);
  }

  std::vector<std::string> index_files_present() {
    std::vector<std::string> present;
    for (std::string_view name : contacts::INDEX_FILE_NAMES) {
      if (file_exists(scratch.file(std::string(name)))) present.emplace_back(name);
    }
    return present;
  }

  test_support::ScratchDirectory scratch;
  int32_t numbers[9] = {};
  contacts::FormFields fields[9];
};

const std::vector<std::string> PACKED = {"Last1", "Last7", "Last3", "Last4", "Last6"};

TEST_F(PackerEndToEnd, PacksOnItsScreenAndDeletesTheIndexFiles) {
  ASSERT_EQ(data_file_names(),
            (std::vector<std::string>{"Last1", "", "Last3", "Last4", "", "Last6", "Last7", ""}));
  ASSERT_EQ(index_files_present().size(), 7u);

  auto s = start("packer");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);

  // 7 moves to 2 and 6 to 5; at 6 nothing in use is left behind the scan.
  EXPECT_EQ(trimmed(e2e::row_text(*s, 1)), "Packing Routine:   6");
  EXPECT_EQ(trimmed(e2e::row_text(*s, 2)), "");
  EXPECT_EQ(trimmed(e2e::row_text(*s, 3)),
            "After packing is completed enter The Ostravel Cordexa system and");
  EXPECT_EQ(trimmed(e2e::row_text(*s, 4)),
            "run the Utilites/Refresh Data option to complete data refresh.");
  EXPECT_EQ(e2e::cell_foreground(*s, 1, 1), 15);
  EXPECT_EQ(e2e::cursor_position(*s).row, 15);
  EXPECT_EQ(e2e::cursor_position(*s).column, 1);
  EXPECT_TRUE(e2e::cooked_mode(*s));

  EXPECT_EQ(data_file_names(), PACKED);
  EXPECT_EQ(index_files_present(), std::vector<std::string>{});
}

TEST_F(PackerEndToEnd, AFailedFileOperationIsReportedAndTheIndexFilesKept) {
  // A directory in the data file's place: it cannot be opened for writing.
  fs::remove(scratch.file("CORDEXA.DAT"));
  fs::create_directory(scratch.file("CORDEXA.DAT"));
  auto before = directory_contents(scratch.path);

  auto s = start("packer");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), platform::EXIT_IO_ERROR);
  EXPECT_EQ(trimmed(e2e::row_text(*s, 1)), "Packing Routine:");
  std::string report = trimmed(e2e::row_text(*s, 15));
  EXPECT_EQ(report, "Could not open the data file CORDEXA.DAT - DOS error 5: Is a directory.");
  EXPECT_TRUE(e2e::cooked_mode(*s));
  EXPECT_EQ(index_files_present().size(), 7u);
  EXPECT_EQ(directory_contents(scratch.path), before);
}

TEST_F(PackerEndToEnd, RefusedWhileTheMainProgramRunsOnTheDirectory) {
  auto main_program = start_main_program();
  ASSERT_NE(main_program, nullptr);
  auto before = directory_contents(scratch.path);

  auto s = start("packer");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), platform::EXIT_BUSY);
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), platform::DATABASE_IN_USE_MESSAGE))
      << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::cooked_mode(*s));
  EXPECT_EQ(directory_contents(scratch.path), before);

  ASSERT_TRUE(e2e::running(*main_program));
  exit_main_program(*main_program);
  // Closed by the main program, not packed.
  EXPECT_EQ(data_file_names(),
            (std::vector<std::string>{"Last1", "", "Last3", "Last4", "", "Last6", "Last7", ""}));
}

// The start after the packer used to create the deleted index files empty:
// every contact was missing from every order until Refresh data. It now
// finds them missing over a data file that holds contacts and rebuilds
// them.
TEST_F(PackerEndToEnd, TheMainProgramRebuildsTheIndexesAndRefreshDataFindsEveryContact) {
  auto s = start("packer");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);

  auto main_program = start_main_program();
  ASSERT_NE(main_program, nullptr);
  // No warning about damaged index files: missing ones are rebuilt.
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*main_program), "Possible Index File Corruption"));
  exit_main_program(*main_program);

  engine::engine_init();
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    std::string name(contacts::INDEX_FILE_NAMES[i]);
    SCOPED_TRACE(name);
    int key_length = contacts::INDEX_KEY_LENGTHS[i];
    EXPECT_EQ(contacts_test::index_file_entries(name, static_cast<uint8_t>(key_length)).size(),
              PACKED.size());
  }
  // Every contact once, no free record, in the packed order.
  EXPECT_EQ(data_file_names(), PACKED);

  // Utilities / Refresh data in the main program.
  main_program = start_main_program();
  ASSERT_NE(main_program, nullptr);
  // Right twice: the third heading (Utilities, from column 26) selected.
  for (int column : {16, 28}) {
    ASSERT_TRUE(send_until(*main_program, "\x1b[C",
                           [&] { return e2e::cell_attribute(*main_program, column, 2) == 0x70; }))
        << "heading at column " << column << " not selected";
  }
  e2e::send(*main_program, "\r");
  ASSERT_TRUE(e2e::wait_for_text(*main_program, "Refresh data", WAIT_MS))
      << e2e::screen_text(*main_program);
  e2e::wait_for_quiet(*main_program, 100, WAIT_MS);
  e2e::send(*main_program, "\r");
  ASSERT_TRUE(e2e::wait_for_text(*main_program, "Press any key...", WAIT_MS))
      << e2e::screen_text(*main_program);
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*main_program), "Building Index Files."))
      << e2e::screen_text(*main_program);
  ASSERT_TRUE(send_until(*main_program, " ", [&] {
    return !e2e::screen_contains(e2e::screen(*main_program), "Press any key...");
  }));
  e2e::send(*main_program, "\x1b");  // the pull-down closed
  e2e::pump(*main_program, 150);
  exit_main_program(*main_program);

  engine::engine_init();
  contacts::open_database(no_hook);
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
  // The name index finds the five contacts at their new numbers.
  auto names = contacts_test::index_file_entries("CORDEXA.IX1", contacts::INDEX_KEY_LENGTHS[0]);
  std::vector<int32_t> records;
  for (const auto& entry : names) records.push_back(entry.second);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(data_file_names(), PACKED);
}

// A data file of `count` contacts named Big, of which every other one is
// deleted again, without index files: the packer moves half the contacts
// that remain, each move behind its own commits, and works a while.
void big_data_file(int count) {
  engine::engine_init();
  fs::remove("CORDEXA.DAT");
  engine::DataFile file;
  engine::create_data_file(file, "CORDEXA.DAT", contacts::CONTACT_RECORD_SIZE);
  contacts::clear_form();
  contacts::form_fields.last_name = "Big";
  contacts::form_to_record();
  for (int i = 1; i <= count; ++i) engine::add_record(file, &contacts::record_buffer);
  for (int n = 1; n <= count; n += 2) engine::delete_record(file, n);
  engine::close_data_file(file);
}

// Ctrl-Z while the packer works (it reads no keys) stops it as a job with
// the terminal given back; fg redraws its screen whole, and it packs on to
// its end. (The pack takes a tenth of a second: a run that ends before
// Ctrl-Z comes is tried again.)
TEST_F(PackerEndToEnd, CtrlZWhilePackingStopsItAndFgRedrawsItsScreen) {
  constexpr int COUNT = 20000;
  e2e::SessionPtr s;
  for (int attempt = 0; attempt < 3 && s == nullptr; ++attempt) {
    big_data_file(COUNT);
    e2e::Options options;
    options.argv = {e2e::program_path("packer")};
    options.working_directory = scratch.path;
    options.job_control = true;
    s = e2e::start_program(options);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(e2e::wait_for_row_text(*s, 1, "Packing Routine:", WAIT_MS)) << e2e::screen_text(*s);
    e2e::send(*s, "\x1a");
    ASSERT_TRUE(e2e::wait_until(
        *s, [&] { return e2e::stop_count(*s) == 1 || !e2e::running(*s); }, WAIT_MS));
    if (!e2e::running(*s)) s.reset();
  }
  ASSERT_NE(s, nullptr) << "the packer ended before Ctrl-Z came, three times";
  EXPECT_EQ(e2e::last_stop_signal(*s), SIGTSTP);
  e2e::pump(*s, 50);
  EXPECT_TRUE(e2e::cooked_mode(*s));
  EXPECT_TRUE(e2e::cursor_visible(*s));
  e2e::feed(e2e::screen(*s), "\x1b[0m\x1b[2J\x1b[H[1]+  Stopped  cordexa pack\r\n$ fg\r\n");

  e2e::resume_in_foreground(*s);
  EXPECT_EQ(e2e::wait_exit(*s, WAIT_MS), 0);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Stopped")) << e2e::screen_text(*s);
  EXPECT_EQ(trimmed(e2e::row_text(*s, 3)),
            "After packing is completed enter The Ostravel Cordexa system and");
  EXPECT_TRUE(e2e::cooked_mode(*s));
  std::vector<std::string> names = data_file_names();
  EXPECT_EQ(names.size(), static_cast<size_t>(COUNT / 2));
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

}  // namespace
