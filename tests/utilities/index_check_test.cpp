#include "utilities/index_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
#include "tests/support/test_support.h"
#include "tests/utilities/contact_fixtures.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

using test_support::file_exists;
using test_support::screen_row;
using test_support::write_file;

void no_hook() {}

// The files of the directory between the index check and the opens, as
// the warning saw them (nothing removed: as the check found them).
std::set<std::string> files_after_check;

void note_files() {
  files_after_check.clear();
  for (const auto& entry : std::filesystem::directory_iterator("."))
    files_after_check.insert(entry.path().filename().string());
}

// The screen as the warning left it (the rebuild's notice follows it).
std::vector<std::string> rows_at_warning(26, std::string(80, ' '));
int attr_at_warning = 0;

void note_files_and_warn() {
  note_files();
  show_index_warning();
  for (int row = 1; row <= 25; ++row) rows_at_warning[row] = screen_row(row);
  attr_at_warning = test_support::screen_attr(12, 2);
}

// The start-up's index check, as the main program's open runs it; the
// database is open afterwards.
void check_index_files() {
  note_files();
  rows_at_warning.assign(26, std::string(80, ' '));
  contacts::OpenOptions options = start_up_open_options();
  options.damaged_indexes_removed = note_files_and_warn;
  contacts::open_database(no_hook, options);
}

bool kept_by_check(const std::string& name) {
  return files_after_check.count(name) != 0;
}

long size_of(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The bytes of an empty index file of key length `k`, as the engine makes it.
std::string empty_index_of(int k) {
  std::string bytes(engine::page_size(k), '\0');
  engine::store_le32(reinterpret_cast<uint8_t*>(bytes.data()), -1);
  engine::store_le16(reinterpret_cast<uint8_t*>(bytes.data()) + engine::RECORD_SIZE_OFFSET,
                     static_cast<uint16_t>(engine::page_size(k)));
  return bytes;
}

bool warning_shown() {
  return rows_at_warning[2].find("Possible Index File Corruption") != std::string::npos;
}

TEST_F(UtilitiesTest, ShortIx3IsDeletedWithTheWarningAndCreatedAgainEmpty) {
  write_file("CORDEXA.IX3", "");
  utilities_test::answer_waits({platform::keys::ENTER});

  check_index_files();

  EXPECT_FALSE(kept_by_check("CORDEXA.IX3"));
  EXPECT_TRUE(warning_shown());
  EXPECT_EQ(rows_at_warning[3].substr(0, 55), std::string(54, '-') + " ");
  EXPECT_EQ(rows_at_warning[11].substr(0, 29), "Press any key to continue ...");
  EXPECT_EQ(attr_at_warning, 0x0E);
  EXPECT_EQ(platform::scripted_keys_left(), 1u) << "the key stays in the buffer";

  EXPECT_GE(size_of("CORDEXA.IX3"), 640);
  int32_t record = 0;
  engine::KeyString key;
  engine::reset_position(contacts::main_database().index(2));
  engine::next_entry(contacts::main_database().index(2), record, key);
  EXPECT_FALSE(engine::engine_ok) << "the new IX3 is empty";
}

// A short IX7 used to be left alone, and opening it ended every start with
// the engine's error 100.
TEST_F(UtilitiesTest, ShortIx7GoesAndTheStartUpCreatesItEmpty) {
  write_file("CORDEXA.IX7", "");
  utilities_test::answer_waits({platform::keys::ENTER});
  check_index_files();
  EXPECT_FALSE(kept_by_check("CORDEXA.IX7"));
  EXPECT_TRUE(warning_shown());

  EXPECT_TRUE(engine::engine_ok);
  EXPECT_TRUE(file_exists("CORDEXA.IX7"));
  contacts::close_database();
}

TEST_F(UtilitiesTest, NoIndexFilesShowsNothing) {
  check_index_files();
  EXPECT_FALSE(warning_shown());
  EXPECT_EQ(screen_row(11), std::string(80, ' ')) << "nor the rebuild's notice";
}

// Sizes at the limit, several files at once, and a file in another case:
// every short one goes, the warning comes once. (640 bytes and more used to
// pass when not one page long; the open then ended every start with error
// 100.)
TEST_F(UtilitiesTest, EveryTooShortFileGoes) {
  struct Row {
    const char* name;
    size_t size;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"CORDEXA.IX1", 639, false}, {"CORDEXA.IX2", 640, false}, {"cordexa.ix4", 127, false},
      {"CORDEXA.IX5", 855, true},  {"CORDEXA.IX6", 0, false},   {"CORDEXA.IX7", 10, false},
  };
  for (const Row& row : rows) {
    std::string bytes(row.size, 'x');
    // A sound empty index of key length 8: first_free -1, root 0, page size.
    if (row.kept) bytes = empty_index_of(8);
    write_file(row.name, bytes);
  }
  platform::script_keys({platform::keys::ESC});  // typed ahead: dropped
  utilities_test::answer_waits({platform::keys::ENTER, platform::keys::ENTER});

  check_index_files();

  for (const Row& row : rows) EXPECT_EQ(kept_by_check(row.name), row.kept) << row.name;
  EXPECT_TRUE(warning_shown());
  EXPECT_EQ(utilities_test::screens_at_wait.size(), 1u) << "one showing";
  EXPECT_EQ(platform::scripted_keys_left(), 1u) << "the key stays in the buffer";
  EXPECT_EQ(platform::peek_key(), platform::keys::ENTER);
}

// Entries of IX1..IX7 read through the open database.
std::vector<size_t> entry_counts() {
  std::vector<size_t> counts;
  for (engine::IndexFile& index_file : contacts::main_database().indexes()) {
    engine::IndexFile* index = &index_file;
    size_t count = 0;
    int32_t record = 0;
    engine::KeyString key;
    engine::reset_position(*index);
    for (engine::next_entry(*index, record, key); engine::engine_ok;
         engine::next_entry(*index, record, key)) {
      ++count;
    }
    counts.push_back(count);
  }
  return counts;
}

class StartUpRebuildTest : public UtilitiesTest {
 protected:
  static constexpr int CONTACTS = 6;
  // A clean database of CONTACTS contacts, closed.
  void SetUp() override {
    UtilitiesTest::SetUp();
    contacts::open_database(no_hook);
    for (int tag = 1; tag <= CONTACTS; ++tag) utilities_test::store_contact(tag);
    contacts::close_database();
    engine::engine_init();
  }
  void start() { shell::open_database_files(no_hook); }
  void expect_whole_indexes() {
    EXPECT_EQ(contacts_test::database_disagreements(), "");
    EXPECT_EQ(entry_counts(), std::vector<size_t>(7, CONTACTS));
  }
};

// A kill between two flushes used to leave the indexes as they were at the
// last eleventh change, and the next start said nothing: the contacts typed
// since were missing from every order until Refresh data.
TEST_F(StartUpRebuildTest, AnUncleanEndIsNoticedAndEveryIndexRebuilt) {
  // What a kill leaves: the contacts on file, the indexes of the clean
  // database before them, the mark.
  std::vector<std::string> stale;
  for (auto name : contacts::INDEX_FILE_NAMES)
    stale.push_back(test_support::read_file(std::string(name)));
  contacts::open_database(no_hook);
  for (int tag = CONTACTS + 1; tag <= CONTACTS + 4; ++tag) utilities_test::store_contact(tag);
  // And an add a power loss cut: the file grew, the record's page was lost
  // (behind the zeros the open reserved for adds).
  std::string killed =
      test_support::read_file("CORDEXA.DAT") + std::string(contacts::CONTACT_RECORD_SIZE, '\0');
  contacts::close_database();
  write_file("CORDEXA.DAT", killed);
  for (size_t i = 0; i < stale.size(); ++i)
    write_file(std::string(contacts::INDEX_FILE_NAMES[i]), stale[i]);
  engine::engine_init();

  start();

  EXPECT_EQ(screen_row(2).substr(0, 43), "The program did not end normally last time.");
  EXPECT_EQ(screen_row(3).substr(0, 33), "Rebuilding the index files ... 10");
  EXPECT_TRUE(utilities_test::screens_at_wait.empty()) << "no key is awaited";
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  EXPECT_EQ(entry_counts(), std::vector<size_t>(7, CONTACTS + 4)) << "the zeros are no contact";
  EXPECT_EQ(contacts::main_database().data_file().first_free, -1) << "they are cut off";
  EXPECT_EQ(engine::file_length(contacts::main_database().data_file()), CONTACTS + 5);
  contacts::close_database();
  const std::string closed = test_support::read_file("CORDEXA.DAT");
  EXPECT_EQ(closed.size(), (CONTACTS + 5) * contacts::CONTACT_RECORD_SIZE);
  EXPECT_EQ(closed.substr(14, 555), std::string(555, '\0')) << "the mark goes at the clean close";
}

// Index files the engine could not open (error 100 or 1004 before the menu,
// at every start) go with the warning and are rebuilt; a missing one over a
// data file that holds contacts (as the packer leaves it) is rebuilt too.
TEST_F(StartUpRebuildTest, DamagedOrMissingIndexFilesAreRebuilt) {
  struct Row {
    const char* damage;
    const char* name;
    std::string (*bytes)(const std::string& sound);
    bool warned;
  };
  const Row rows[] = {
      {"a page and a part", "CORDEXA.IX1",
       [](const std::string& sound) { return sound + std::string(100, '\0'); }, true},
      {"640 bytes, less than a page", "CORDEXA.IX3",
       [](const std::string&) { return std::string(640, '\0'); }, true},
      {"the header of another key length", "CORDEXA.IX2",
       [](const std::string& sound) {
         std::string bytes = sound;
         engine::store_le16(reinterpret_cast<uint8_t*>(bytes.data()) + engine::RECORD_SIZE_OFFSET,
                            static_cast<uint16_t>(engine::page_size(8)));
         return bytes;
       },
       true},
      {"a root beyond the end", "CORDEXA.IX7",
       [](const std::string& sound) {
         std::string bytes = sound;
         engine::store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + 8, 9);
         return bytes;
       },
       true},
      {"missing", "CORDEXA.IX5", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    std::string sound = test_support::read_file(row.name);
    if (row.bytes == nullptr) {
      std::remove(row.name);
    } else {
      write_file(row.name, row.bytes(sound));
    }
    test_support::clear_waits();
    utilities_test::answer_waits({platform::keys::ENTER});
    engine::engine_init();

    start();

    EXPECT_EQ(utilities_test::screens_at_wait.size(), row.warned ? 1u : 0u);
    EXPECT_EQ(screen_row(2).substr(0, 32),
              "Rebuilding the index files ... " + std::to_string(CONTACTS));
    expect_whole_indexes();
    contacts::close_database();
    platform::set_script_refill(nullptr);
  }
}

}  // namespace
}  // namespace utilities
