// A batch of adds: where its records go, and all or nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/batch_journal.h"
#include "engine/engine_errors.h"
#include "platform/files.h"
#include "tests/contacts/database_check.h"
#include "tests/support/file_faults.h"
#include "tests/support/screen_session.h"
#include "tests/support/test_support.h"
#include "utilities/pack_data_file.h"

namespace contacts {
namespace {

using test_support::read_file;

FormFields numbered(int i) {
  FormFields f;
  std::string tag = std::to_string(i);
  f.first_name = "First" + tag;
  f.last_name = "Last" + std::to_string(i % 7);  // keys shared by many
  f.activity = "Activity" + tag;
  f.zip_code = "Z" + tag;
  f.last_date = "01/02/" + std::string(tag.size() < 2 ? "0" : "") + tag.substr(0, 2);
  f.next_date = std::string(CLEARED_DATE);
  f.key1 = "K1-" + tag;
  return f;
}

ContactRecord record_of(int i) {
  form_fields = numbered(i);
  form_to_record();
  return record_buffer;
}

using contacts_test::database_files;
using contacts_test::put_database_files;

// The database opened in a child process, as the program opens it.
void open_in_child() {
  engine::engine_init();
  open_database(close_database);
}

// Runs `body` in a child process with the database open (the child must
// end itself: _exit, as a kill would end it); its wait status.
int in_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      open_in_child();
      body();
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// What a data file holds: each record's bytes when in use, "free" for the
// others (a recovery may link the free ones in another order).
std::vector<std::string> contents(const std::string& data) {
  std::vector<std::string> records;
  for (size_t at = CONTACT_RECORD_SIZE; at + CONTACT_RECORD_SIZE <= data.size();
       at += CONTACT_RECORD_SIZE) {
    bool in_use = data.compare(at, 4, std::string(4, '\0')) == 0;
    records.push_back(in_use ? data.substr(at, CONTACT_RECORD_SIZE) : "free");
  }
  return records;
}

// The batch's records: contacts 1000, 1001, ... `count` of them.
Database::NextRecord batch_of(size_t count, size_t abandon_at = SIZE_MAX) {
  auto next = std::make_shared<size_t>(0);
  return [next, count, abandon_at](ContactRecord& record) {
    if (*next == abandon_at || *next == count) return false;
    record = record_of(1000 + static_cast<int>((*next)++));
    return true;
  };
}

class DatabaseBatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::install_throwing_exit_seam(); }
  void SetUp() override {
    file_faults::clear_file_faults();
    engine::engine_init();
  }
  void TearDown() override {
    file_faults::disarm_power_loss();
    file_faults::clear_file_faults();
    close_database();
    engine::engine_exit_hook = nullptr;
  }
  // `stored` contacts, then `removed` removed in that order (the free
  // chain: the last removed first), the files closed; their bytes.
  std::vector<std::string> fixture(int stored, const std::vector<int32_t>& removed) {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove(entry.path());
    }
    open_database(close_database);
    for (int i = 1; i <= stored; ++i) main_database().add_contact(record_of(i));
    for (int32_t n : removed) {
      main_database().remove_contact(n, build_keys(record_of(static_cast<int>(n))));
    }
    close_database();
    return database_files();
  }
  void expect_agreement() {
    open_database(close_database);
    EXPECT_EQ(contacts_test::database_disagreements(), "");
    close_database();
  }
  test_support::ScratchDirectory dir;
};

// The data file after a batch is byte for byte the one add_contact after
// add_contact gives, free records filled first (last freed first), then
// the end; the seven indexes hold exactly the records' keys.
TEST_F(DatabaseBatchTest, ABatchFillsTheFreeRecordsFirstByteForByteAsOneAddAfterAnother) {
  struct Row {
    int stored;
    std::vector<int32_t> removed;
    size_t batch;
  } rows[] = {
      {0, {}, 150},            // a new file: appends in blocks, across 4 KiB pages
      {8, {3, 6, 2}, 2},       // fewer than the free records
      {8, {3, 6, 2}, 9},       // every free record, then the end
      {30, {30, 1, 17}, 100},  // one freed at the end of the file
      {60, {5, 40}, 4},        // small against the file: keys put in place
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.stored) + " stored, batch of " + std::to_string(row.batch));
    std::vector<std::string> before = fixture(row.stored, row.removed);
    open_database(close_database);
    std::vector<int32_t> one_by_one;
    Database::NextRecord next = batch_of(row.batch);
    for (ContactRecord record; next(record);) {
      one_by_one.push_back(main_database().add_contact(record));
    }
    close_database();
    const std::string added = read_file("CORDEXA.DAT");

    put_database_files(before);
    open_database(close_database);
    std::vector<int32_t> numbers;
    ASSERT_TRUE(main_database().add_batch(
        row.batch, batch_of(row.batch), [&numbers](int32_t n, const ContactRecord& record) {
          numbers.push_back(n);
          EXPECT_EQ(build_keys(record)[0],
                    build_keys(record_of(999 + static_cast<int>(numbers.size())))[0]);
        }));
    close_database();
    EXPECT_EQ(numbers, one_by_one);
    EXPECT_TRUE(read_file("CORDEXA.DAT") == added) << "not the bytes of one add after another";
    EXPECT_FALSE(test_support::file_exists(std::string(engine::BATCH_JOURNAL_NAME)));
    expect_agreement();
  }
}

// Abandoned part way, a batch leaves the data file and the indexes as they
// were, byte for byte; cut by a kill part way, the next open undoes it to
// the same data file (the free chain as it was, not rebuilt).
TEST_F(DatabaseBatchTest, AnAbandonedOrKilledBatchLeavesTheDataFileAsBefore) {
  // Abandoned in a batch that puts its keys in place: the data file as
  // it was, the indexes rebuilt from it.
  const std::vector<std::string> large = fixture(60, {7, 33});
  open_database(close_database);
  EXPECT_FALSE(main_database().add_batch(5, batch_of(5, 3)));
  close_database();
  EXPECT_TRUE(read_file("CORDEXA.DAT") == large[0]) << "the data file changed";
  expect_agreement();

  const std::vector<std::string> before = fixture(12, {4, 9, 5});
  open_database(close_database);
  EXPECT_FALSE(main_database().add_batch(40, batch_of(40, 20)));
  close_database();
  EXPECT_TRUE(database_files() == before) << "the files changed";

  for (size_t kill_at : {size_t{0}, size_t{2}, size_t{25}}) {
    SCOPED_TRACE(kill_at);
    put_database_files(before);
    int status = in_child([kill_at] {
      Database::NextRecord next = batch_of(40);
      size_t given = 0;
      main_database().add_batch(40, [&](ContactRecord& record) {
        if (given++ == kill_at) ::_exit(9);  // as a kill: nothing more runs
        return next(record);
      });
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    EXPECT_TRUE(test_support::file_exists(std::string(engine::BATCH_JOURNAL_NAME)));
    OpenResult opened = open_database(close_database);
    EXPECT_TRUE(opened.indexes_rebuilt);
    EXPECT_EQ(opened.zero_records_freed, 0);
    EXPECT_EQ(contacts_test::database_disagreements(), "");
    close_database();
    EXPECT_TRUE(read_file("CORDEXA.DAT") == before[0]) << "not the data file before the batch";
    EXPECT_FALSE(test_support::file_exists(std::string(engine::BATCH_JOURNAL_NAME)));
  }

  // Killed, then packed before any open: the pack undoes it first (its
  // journal names records by their numbers before the pack).
  put_database_files(before);
  int status = in_child([] {
    size_t given = 0;
    main_database().add_batch(40, [&](ContactRecord& record) {
      if (given++ == 30) ::_exit(9);
      record = record_of(2000 + static_cast<int>(given));
      return true;
    });
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  test_support::start_screen_session();
  utilities::pack_data_file(21, 2);
  EXPECT_FALSE(test_support::file_exists(std::string(engine::BATCH_JOURNAL_NAME)));
  std::vector<std::string> packed = contents(read_file("CORDEXA.DAT"));
  std::vector<std::string> kept = contents(before[0]);
  std::erase(kept, "free");
  std::sort(packed.begin(), packed.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_TRUE(packed == kept) << "the pack kept other contacts than those before the import";
}

// What went wrong: a cut import's journal outlived a data file that was
// deleted; the next open after a new one was made would have undone its
// adds by it. The open that creates the data file removes it.
TEST_F(DatabaseBatchTest, AJournalBesideNoDataFileIsRemovedWhenTheFileIsMade) {
  fixture(3, {});
  int status =
      in_child([] { main_database().add_batch(5, [](ContactRecord&) -> bool { ::_exit(9); }); });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  ASSERT_TRUE(test_support::file_exists(std::string(engine::BATCH_JOURNAL_NAME)));
  std::filesystem::remove("CORDEXA.DAT");
  open_database(close_database);
  EXPECT_FALSE(test_support::file_exists(std::string(engine::BATCH_JOURNAL_NAME)));
  for (int i = 1; i <= 5; ++i) main_database().add_contact(record_of(i));
  close_database();
  open_database(close_database);
  EXPECT_EQ(main_database().file_length(), 6);
  close_database();
}

// A power loss at any file operation of a batch: the next open finds the
// data file as before it or as one add after another leaves it, nothing
// in between, and indexes that agree with it.
TEST_F(DatabaseBatchTest, APowerLossAnywhereInABatchLeavesAllOrNothing) {
  struct Row {
    int stored;
    size_t batch;
  } rows[] = {{10, 20}, {60, 4}};  // indexes rebuilt; keys put in place
  for (const Row& row : rows) {
    const std::vector<std::string> before = fixture(row.stored, {3, 7});
    open_database(close_database);
    Database::NextRecord next = batch_of(row.batch);
    for (ContactRecord record; next(record);) main_database().add_contact(record);
    close_database();
    const std::string whole = read_file("CORDEXA.DAT");
    put_database_files(before);
    open_database(close_database);
    file_faults::reset_file_operation_count();
    main_database().add_batch(row.batch, batch_of(row.batch));
    const long operations = file_faults::file_operation_count();
    close_database();

    int undone = 0, made = 0;
    for (long nth = 1; nth <= operations + 2; ++nth) {
      SCOPED_TRACE(std::to_string(row.stored) + " stored, power lost at operation " +
                   std::to_string(nth));
      put_database_files(before);
      size_t batch = row.batch;
      // The power goes after the end at the latest.
      int status = file_faults::run_until_power_loss(
          nth, static_cast<uint32_t>(nth),
          [batch] { main_database().add_batch(batch, batch_of(batch)); },
          file_faults::AfterBody::cut_power, open_in_child);
      ASSERT_TRUE(file_faults::power_lost(status)) << status;
      open_database(close_database);
      EXPECT_EQ(contacts_test::database_disagreements(), "");
      close_database();
      std::vector<std::string> data = contents(read_file("CORDEXA.DAT"));
      if (data == contents(before[0])) {
        ++undone;
      } else {
        ASSERT_TRUE(data == contents(whole))
            << "neither the contacts before the batch nor after it";
        ++made;
      }
    }
    EXPECT_GT(undone, 0);
    EXPECT_GT(made, 0);
  }
}

}  // namespace
}  // namespace contacts
