#include "utilities/refresh_data.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "program/engine_error_box.h"
#include "tests/contacts/database_check.h"
#include "tests/engine/tree_checker.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"
#include "tests/utilities/contact_fixtures.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

using contacts_test::database_disagreements;
using utilities_test::answer_waits;
using utilities_test::remove_stored_contact;
using utilities_test::screens_at_wait;
using utilities_test::store_contact;
using utilities_test::text_of;

void no_hook() {}

std::set<std::string> directory_names() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string last_name_of(int32_t n) {
  contacts::ContactRecord record;
  engine::read_record(contacts::main_database().data_file(), n, &record);
  return contacts::text_of(record.last_name);
}

int32_t disk_first_free() {
  std::string bytes = test_support::read_file("CORDEXA.DAT");
  return engine::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()));
}

class RefreshDataTest : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    contacts::open_database(no_hook);
  }
};

// Records 1-5 with 2 and 4 removed: afterwards records 1, 2, 3 hold the
// contacts of old records 1, 5, 3 and every index follows that numbering.
TEST_F(RefreshDataTest, PacksAndRebuildsTheSevenIndexesToTheNewNumbers) {
  for (int tag = 1; tag <= 5; ++tag) store_contact(tag);
  remove_stored_contact(2, 2);
  remove_stored_contact(4, 4);
  answer_waits({platform::keys::ENTER});

  refresh_data();

  ASSERT_EQ(engine::file_length(contacts::main_database().data_file()), 4);
  EXPECT_EQ(last_name_of(1), "Last1");
  EXPECT_EQ(last_name_of(2), "Last5");
  EXPECT_EQ(last_name_of(3), "Last3");
  EXPECT_EQ(contacts::main_database().data_file().first_free, -1);
  EXPECT_EQ(contacts::main_database().data_file().free_count, 0);
  EXPECT_EQ(disk_first_free(), -1);
  EXPECT_EQ(test_support::read_file("CORDEXA.DAT").size(), 4u * contacts::CONTACT_RECORD_SIZE);
  EXPECT_EQ(database_disagreements(), "");
  EXPECT_EQ(screen::popup_depth(), 0);
}

TEST_F(RefreshDataTest, AfterTheRefreshANewContactIsAppended) {
  for (int tag = 1; tag <= 4; ++tag) store_contact(tag);
  remove_stored_contact(3, 3);
  answer_waits({platform::keys::ENTER});
  refresh_data();

  EXPECT_EQ(store_contact(9), 4);
  EXPECT_EQ(database_disagreements(), "");
}

// A file with no free record: nothing moves, and indexes that had lost
// their entries (created empty at start) find every contact again.
TEST_F(RefreshDataTest, RebuildsIndexesThatWereEmpty) {
  for (int tag = 1; tag <= 3; ++tag) store_contact(tag);
  contacts::close_database();
  for (std::string_view name : contacts::INDEX_FILE_NAMES) {
    platform::file_unlink(std::string(name));
  }
  contacts::open_database(no_hook);
  // The open rebuilds missing indexes: emptied again, as an index created
  // empty by an older start left them.
  contacts::main_database().close_indexes();
  contacts::main_database().create_indexes();
  ASSERT_NE(database_disagreements(), "");
  answer_waits({platform::keys::ENTER});

  refresh_data();

  EXPECT_EQ(engine::file_length(contacts::main_database().data_file()), 4);
  EXPECT_EQ(last_name_of(2), "Last2");
  EXPECT_EQ(database_disagreements(), "");
}

// The bottom-up build against plain insertion in record order: the same
// entries in every index, each tree sound with an empty free chain, whether
// the keys are sorted in memory or in runs merged from a temporary file
// (gone afterwards).
TEST_F(RefreshDataTest, BuiltIndexesHoldTheEntriesOfTheRecordOrderBuild) {
  for (int tag = 1; tag <= 3000; ++tag) store_contact(tag % 400);  // duplicate keys
  for (int32_t n = 5; n <= 3000; n += 7) remove_stored_contact(n, n % 400);
  std::set<std::string> files_before = directory_names();

  contacts::main_database().close_indexes();
  create_index_files();
  for (int32_t n = 1; n < engine::file_length(contacts::main_database().data_file()); ++n) {
    engine::read_record(contacts::main_database().data_file(), n, &contacts::record_buffer);
    if (!engine::record_in_use(&contacts::record_buffer)) continue;
    contacts::ContactKeys keys = contacts::build_keys(contacts::record_buffer);
    for (size_t i = 0; i < keys.size(); ++i) {
      engine::KeyString key = engine::make_key(keys[i]);
      engine::insert_entry(contacts::main_database().index(i), n, key);
    }
  }
  contacts::main_database().close_indexes();
  std::vector<std::vector<engine_test::Entry>> expected;
  for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
    expected.push_back(engine_test::check_index_file(std::string(contacts::INDEX_FILE_NAMES[i]),
                                                     contacts::INDEX_KEY_LENGTHS[i], true)
                           .entries);
    ASSERT_GT(expected.back().size(), 2500u);
  }

  for (size_t run : {size_t{97}, contacts::SORT_RUN_RECORDS}) {
    SCOPED_TRACE("run of " + std::to_string(run));
    create_index_files();
    index_all_records(run);
    contacts::main_database().close_indexes();
    for (size_t i = 0; i < contacts::INDEX_FILE_NAMES.size(); ++i) {
      engine_test::TreeReport report = engine_test::check_index_file(
          std::string(contacts::INDEX_FILE_NAMES[i]), contacts::INDEX_KEY_LENGTHS[i], true);
      EXPECT_TRUE(report.sound) << contacts::INDEX_FILE_NAMES[i] << ": " << report.problem;
      EXPECT_EQ(report.entries, expected[i]) << contacts::INDEX_FILE_NAMES[i];
      EXPECT_EQ(report.first_free, -1);
      EXPECT_EQ(report.free_count, 0);
    }
    EXPECT_EQ(directory_names(), files_before);
  }
  contacts::close_database();
  contacts::open_database(no_hook);
  EXPECT_EQ(database_disagreements(), "");
}

// A build that fails part way (the disk fills while the sorted runs are
// written) ends through the engine's error, and leaves no temporary file.
TEST_F(RefreshDataTest, AFailedBuildLeavesNoTemporaryFile) {
  for (int tag = 1; tag <= 300; ++tag) store_contact(tag);
  contacts::main_database().close_indexes();
  create_index_files();
  std::set<std::string> files_before = directory_names();
  files_before.insert(std::string(program::ERROR_FILE_NAME));
  platform::script_keys({platform::keys::ENTER});
  // The first block read ahead, then for each index the temporary file's
  // making and its first run's write: the seventh operation is IX3's write.
  file_faults::inject_file_fault(7, ENOSPC, file_faults::FaultKind::fail, true);
  bool ended = false;
  try {
    index_all_records(50);
  } catch (const test_support::ProgramEnded&) {
    ended = true;
  }
  file_faults::clear_file_faults();
  EXPECT_TRUE(ended);
  EXPECT_EQ(engine::engine_error, engine::ERROR_WRITE);
  engine::engine_init();  // the ending is over: the files can be closed
  std::set<std::string> files_after = directory_names();
  files_after.insert(std::string(program::ERROR_FILE_NAME));
  EXPECT_EQ(files_after, files_before);
}

// The keys are sorted in runs of records: a file of several runs, the last
// one part full and gaps among them, gets every key exactly once.
TEST_F(RefreshDataTest, RebuildInBatchesGivesEveryKeyOnce) {
  for (int tag = 1; tag <= 9; ++tag) store_contact(tag);
  remove_stored_contact(3, 3);
  remove_stored_contact(8, 8);
  for (size_t run : {1u, 2u, 3u, 7u, 100u}) {
    SCOPED_TRACE(run);
    contacts::main_database().close_indexes();
    create_index_files();
    index_all_records(run);
    EXPECT_EQ(database_disagreements(), "");
  }
}

TEST_F(RefreshDataTest, EmptyDatabaseGivesEmptyIndexes) {
  answer_waits({platform::keys::ENTER});
  refresh_data();
  EXPECT_EQ(engine::file_length(contacts::main_database().data_file()), 1);
  EXPECT_EQ(database_disagreements(), "");
}

// The pop-up at its one wait: the finished steps and the key prompt.
TEST_F(RefreshDataTest, ShowsItsStepsAndWaitsForAKey) {
  store_contact(1);
  answer_waits({platform::keys::ENTER});
  refresh_data();
  ASSERT_EQ(screens_at_wait.size(), 1u);
  const auto& seen = screens_at_wait[0];
  // The pop-up's window starts at column 11, row 11.
  EXPECT_EQ(text_of(seen, 12, 12, 24), "Building Index Files.   ");
  EXPECT_EQ(text_of(seen, 12, 14, 16), "Press any key...");
  EXPECT_EQ(seen[((12 - 1) * 80 + 31) * 2 + 1] & 0x80, 0) << "no dot blinks at the end";
  EXPECT_EQ(platform::scripted_keys_left(), 0u);
}

// A disk that filled while the new indexes were written was reported only
// at the exit, after a "Press any key..." that said all was well: their
// pages stayed in the page cache until the files were closed.
TEST_F(RefreshDataTest, AFullDiskIsReportedAtOnceAndTheNextStartRebuilds) {
  for (int tag = 1; tag <= 20; ++tag) store_contact(tag);
  // The disk is full from the read of the last record on.
  set_record_counter([](int32_t n) {
    if (n == 20) file_faults::inject_file_fault(2, ENOSPC, file_faults::FaultKind::fail, true);
  });
  answer_waits({platform::keys::ENTER});
  EXPECT_NE(exit_code_of([] { refresh_data(); }), -1);
  set_record_counter(nullptr);
  file_faults::clear_file_faults();
  ASSERT_EQ(screens_at_wait.size(), 1u);
  EXPECT_NE(text_of(screens_at_wait[0], 1, 1, 2000).find("ENGINE.ERR"), std::string::npos)
      << "the engine's error box";
  EXPECT_EQ(text_of(screens_at_wait[0], 1, 1, 2000).find("Press any key..."), std::string::npos);
  // The process would have ended here; the test goes on to close the files.
  engine::engine_error = 0;
  engine::in_fatal_error = false;
  contacts::close_database();
  EXPECT_EQ(test_support::read_file("CORDEXA.DAT").substr(engine::IN_USE_MARK_OFFSET, 8),
            "IN USE  ");
}

}  // namespace
}  // namespace utilities
