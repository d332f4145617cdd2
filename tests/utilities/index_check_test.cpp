#include "utilities/index_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "contacts/database.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "tests/support/test_support.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

using test_support::file_exists;
using test_support::screen_row;
using test_support::write_file;

void no_hook() {}

long size_of(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool warning_shown() {
  return screen_row(2).find("Possible Index File Corruption") != std::string::npos;
}

TEST_F(UtilitiesTest, ShortIx3IsDeletedWithTheWarningAndCreatedAgainEmpty) {
  write_file("CORDEXA.IX3", "");
  utilities_test::answer_waits({platform::keys::ENTER});

  check_index_files();

  EXPECT_FALSE(file_exists("CORDEXA.IX3"));
  EXPECT_TRUE(warning_shown());
  EXPECT_EQ(screen_row(3).substr(0, 55), std::string(54, '-') + " ");
  EXPECT_EQ(screen_row(11).substr(0, 29), "Press any key to continue ...");
  EXPECT_EQ(test_support::screen_attr(12, 2), 0x0E);
  EXPECT_EQ(platform::scripted_keys_left(), 1u) << "the key stays in the buffer";

  contacts::open_database(no_hook);
  EXPECT_GE(size_of("CORDEXA.IX3"), 640);
  int32_t record = 0;
  engine::KeyString key;
  engine::reset_position(contacts::last_date_index);
  engine::next_entry(contacts::last_date_index, record, key);
  EXPECT_FALSE(engine::engine_ok) << "the new IX3 is empty";
}

// A short IX7 used to be left alone, and opening it ended every start with
// the engine's error 100.
TEST_F(UtilitiesTest, ShortIx7GoesAndTheStartUpCreatesItEmpty) {
  write_file("CORDEXA.IX7", "");
  utilities_test::answer_waits({platform::keys::ENTER});
  check_index_files();
  EXPECT_FALSE(file_exists("CORDEXA.IX7"));
  EXPECT_TRUE(warning_shown());

  contacts::open_database(no_hook);
  EXPECT_TRUE(engine::engine_ok);
  EXPECT_TRUE(file_exists("CORDEXA.IX7"));
  contacts::close_database();
}

TEST_F(UtilitiesTest, NoIndexFilesShowsNothing) {
  check_index_files();
  EXPECT_FALSE(warning_shown());
  EXPECT_EQ(screen_row(11), std::string(80, ' '));
}

// Sizes at the limit, several files at once, and a file in another case:
// every short one goes, the warning comes once.
TEST_F(UtilitiesTest, EveryTooShortFileGoes) {
  struct Row {
    const char* name;
    size_t size;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"CORDEXA.IX1", 639, false}, {"CORDEXA.IX2", 640, true}, {"cordexa.ix4", 127, false},
      {"CORDEXA.IX5", 855, true},  {"CORDEXA.IX6", 0, false},  {"CORDEXA.IX7", 10, false},
  };
  for (const Row& row : rows) write_file(row.name, std::string(row.size, 'x'));
  platform::script_keys({platform::keys::ESC});  // typed ahead: dropped
  utilities_test::answer_waits({platform::keys::ENTER, platform::keys::ENTER});

  check_index_files();

  for (const Row& row : rows) EXPECT_EQ(file_exists(row.name), row.kept) << row.name;
  EXPECT_TRUE(warning_shown());
  EXPECT_EQ(utilities_test::screens_at_wait.size(), 1u) << "one showing";
  EXPECT_EQ(platform::scripted_keys_left(), 1u) << "the key stays in the buffer";
  EXPECT_EQ(platform::peek_key(), platform::keys::ENTER);
}

}  // namespace
}  // namespace utilities
