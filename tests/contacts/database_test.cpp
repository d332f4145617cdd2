#include "contacts/main_database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "contacts/contact_record.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "engine/record_journal.h"
#include "platform/files.h"
#include "program/endings.h"
#include "program/engine_error_box.h"
#include "tests/contacts/database_check.h"
#include "tests/contacts/index_entries.h"
#include "tests/contacts/sample_contact.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

namespace contacts {
namespace {

using test_support::file_exists;
using test_support::ProgramEnded;
using test_support::read_file;

int hook_calls = 0;
void counting_hook() {
  ++hook_calls;
}

// A contact whose texts name their field, so that keys differ per contact.
FormFields numbered_contact(int i) {
  FormFields f;
  std::string tag = std::to_string(i);
  f.title = "Mr.";
  f.first_name = "First" + tag;
  f.middle_initial = "Q";
  f.last_name = "Last" + tag;
  f.activity = "Activity" + tag;
  f.zip_code = "Z" + tag;
  f.last_date = "01/02/" + std::string(tag.size() < 2 ? "0" : "") + tag;
  f.next_date = std::string(CLEARED_DATE);
  f.key1 = "K1-" + tag;
  f.key2 = "K2-" + tag;
  return f;
}

int32_t store(const FormFields& f) {
  form_fields = f;
  form_to_record();
  return main_database().add_contact(record_buffer);
}

// The header of an engine file on disk: first_free, free_count, root_page.
struct DiskHeader {
  int32_t first_free, free_count, root_page;
  uint16_t record_size;
  bool operator==(const DiskHeader&) const = default;
};

DiskHeader disk_header(const std::string& name) {
  std::string bytes = read_file(name);
  DiskHeader h{};
  if (bytes.size() < 14) return h;
  std::memcpy(&h.first_free, bytes.data(), 4);
  std::memcpy(&h.free_count, bytes.data() + 4, 4);
  std::memcpy(&h.root_page, bytes.data() + 8, 4);
  std::memcpy(&h.record_size, bytes.data() + 12, 2);
  return h;
}

using contacts_test::index_file_entries;

// A file's bytes with record 0's "in use" mark blanked: the mark comes and
// goes with the opens and closes, the rest must not change.
std::string without_mark(std::string bytes) {
  if (bytes.size() >= 569) bytes.replace(engine::IN_USE_MARK_OFFSET, 8, 8, '\0');
  return bytes;
}

class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::install_throwing_exit_seam(); }
  void SetUp() override {
    platform::use_scripted_keyboard();
    file_faults::clear_file_faults();
    engine::engine_init();
    hook_calls = 0;
  }
  void TearDown() override {
    file_faults::clear_file_faults();
    close_database();
    engine::engine_exit_hook = nullptr;
  }
  void open() { open_database(counting_hook); }
  test_support::ScratchDirectory dir;
};

// The reports and the record display both walk the indexes by this
// numbering; the reports' tests reach only two of its orders.
TEST(OrderIndex, TheSevenIndexOrdersOfTheOrderLists) {
  const std::pair<int, const engine::IndexFile*> cases[] = {
      {0, nullptr},
      {1, &main_database().index(0)},
      {2, &main_database().index(1)},
      {3, &main_database().index(6)},
      {4, &main_database().index(2)},
      {5, &main_database().index(3)},
      {6, &main_database().index(4)},
      {7, &main_database().index(5)},
      {8, nullptr},
      {-1, nullptr},
  };
  for (const auto& [order, index] : cases)
    EXPECT_EQ(main_database().order_index(order), index) << order;
}

TEST_F(DatabaseTest, OpenCreatesTheEightFilesAndSetsTheExitHook) {
  open();
  EXPECT_TRUE(database_open());
  EXPECT_EQ(engine::engine_exit_hook, &counting_hook);
  close_database();
  EXPECT_FALSE(database_open());
  EXPECT_EQ(read_file("CORDEXA.DAT").size(), 569u);
  EXPECT_EQ((disk_header("CORDEXA.DAT")), (DiskHeader{-1, 0, 0, 569}));
  const uint16_t page_sizes[] = {2355, 1955, 855, 855, 855, 855, 955};
  for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {
    std::string name(INDEX_FILE_NAMES[i]);
    EXPECT_EQ(read_file(name).size(), page_sizes[i]) << name;
    EXPECT_EQ(disk_header(name), (DiskHeader{-1, 0, 0, page_sizes[i]})) << name;
  }
}

// The stored record, laid out by hand from the published offsets.
TEST_F(DatabaseTest, AddContactStoresThe569ByteLayoutByteForByte) {
  FormFields f = contacts_test::sample_contact();
  std::string expected(569, '\0');
  auto put = [&expected](int offset, const std::string& text) {
    expected[offset] = static_cast<char>(text.size());
    expected.replace(offset + 1, text.size(), text);
  };
  const std::pair<int, std::string> layout[] = {{4, "Mrs."},
                                                {9, "Ann"},
                                                {27, "M"},
                                                {29, "Baker"},
                                                {50, "Golf"},
                                                {81, "Treasurer"},
                                                {102, "12 Elm Street"},
                                                {128, "Suite 4"},
                                                {154, "Springfield"},
                                                {180, "IL"},
                                                {183, "62704-1234"},
                                                {194, "USA"},
                                                {199, "217"},
                                                {203, "555"},
                                                {207, "0142"},
                                                {212, "312"},
                                                {216, "556"},
                                                {220, "9876"},
                                                {225, "05/12/88"},
                                                {234, "  /  /  "},
                                                {243, "Alpha"},
                                                {252, "beta"},
                                                {261, "note one"},
                                                {338, ""},
                                                {415, "caf\x82"},
                                                {492, std::string(76, 'z')}};
  for (const auto& [offset, text] : layout) put(offset, text);

  open();
  ASSERT_EQ(store(f), 1);
  close_database();
  std::string data = read_file("CORDEXA.DAT");
  ASSERT_EQ(data.size(), 2u * 569u);
  std::string record = data.substr(569);
  for (int i = 0; i < 569; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(record[i]), static_cast<uint8_t>(expected[i])) << "byte " << i;
  }

  const std::string keys[] = {"BakerAnnM", "Golf", "880512",    "      ",
                              "Alpha",     "beta", "62704-1234"};
  for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {
    auto entries = index_file_entries(INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i]);
    ASSERT_EQ(entries.size(), 1u) << INDEX_FILE_NAMES[i];
    EXPECT_EQ(entries[0], std::make_pair(keys[i], 1)) << INDEX_FILE_NAMES[i];
  }
}

TEST_F(DatabaseTest, TheEleventhChangeFlushesEveryFileAndNotBefore) {
  open();
  // Nine additions and a removal: ten changes, nothing written to a header.
  for (int i = 1; i <= 9; ++i) store(numbered_contact(i));
  form_fields = numbered_contact(4);
  save_old_keys();
  main_database().remove_contact(4, old_keys);
  EXPECT_EQ(main_database().changes_since_flush(), 10);
  EXPECT_EQ(disk_header("CORDEXA.DAT"), (DiskHeader{-1, 0, 0, 569}));
  for (auto name : INDEX_FILE_NAMES) {
    EXPECT_EQ(disk_header(std::string(name)).root_page, 0) << name;
  }
  for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {  // no page on disk yet
    EXPECT_TRUE(index_file_entries(INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i]).empty());
  }

  // The eleventh change (a second removal) flushes the data file and IX1-IX7.
  form_fields = numbered_contact(7);
  save_old_keys();
  main_database().remove_contact(7, old_keys);
  EXPECT_EQ(main_database().changes_since_flush(), 0);
  EXPECT_EQ(disk_header("CORDEXA.DAT"), (DiskHeader{7, 2, 0, 569}));
  for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {
    std::string name(INDEX_FILE_NAMES[i]);
    EXPECT_NE(disk_header(name).root_page, 0) << name;
    auto entries = index_file_entries(name, INDEX_KEY_LENGTHS[i]);
    EXPECT_EQ(entries.size(), 7u) << name;
    for (const auto& entry : entries) {
      EXPECT_NE(entry.second, 4) << name;
      EXPECT_NE(entry.second, 7) << name;
    }
  }

  // The count starts again: ten more changes write nothing.
  DiskHeader flushed = disk_header("CORDEXA.DAT");
  for (int i = 10; i < 20; ++i) store(numbered_contact(i));
  EXPECT_EQ(main_database().changes_since_flush(), 10);
  EXPECT_EQ(disk_header("CORDEXA.DAT"), flushed);
}

// The confirmation's commit is one fdatasync of the data file, except after
// a change whose record went through the journal (whose steps commit it) or
// that a flush committed since; the eleventh change writes the headers and
// pages and commits nothing, and only a flush (a clean close, Backup)
// commits the indexes: eight commits, one a file, counted as file
// operations.
TEST_F(DatabaseTest, AConfirmationCommitsTheDataFileAloneUnlessAFlushDid) {
  // Counts the commits over the layer installed (the test's faults).
  struct CommitCounter : platform::FileLayerWrapper {
    using FileLayerWrapper::FileLayerWrapper;
    int fdatasync(int fd) override {
      ++commits;
      return FileLayerWrapper::fdatasync(fd);
    }
    void fdatasync_each(const int* fds, int count, int* errors) override {
      commits += count;
      FileLayerWrapper::fdatasync_each(fds, count, errors);
    }
    long commits = 0;
  };
  file_faults::reset_file_operation_count();  // the faults' layer installed
  CommitCounter counter(platform::installed_file_layer());
  platform::FileLayer* below = platform::install_file_layer(&counter);
  open();
  auto operations_of = [](auto&& action) {
    file_faults::reset_file_operation_count();
    action();
    return file_faults::file_operation_count();
  };
  for (int i = 1; i <= 10; ++i) {
    // One commit an add, its confirmation's: the add of record 7, which
    // spans a page, goes behind the notice that the confirmation before it
    // left in record 0.
    long before = counter.commits;
    int32_t n = store(numbered_contact(i));
    main_database().commit_confirmed_change();
    EXPECT_EQ(counter.commits - before, 1) << "change " << i << ", record " << n;
  }
  // The eleventh: its write-back writes the headers and pages and commits
  // nothing; the confirmation commits the data file alone.
  long commits = counter.commits;
  long write_back_operations = operations_of([] { store(numbered_contact(11)); });
  EXPECT_EQ(main_database().changes_since_flush(), 0);
  EXPECT_GE(write_back_operations, 1 + 8);  // the record, eight headers
  EXPECT_EQ(counter.commits, commits);
  EXPECT_EQ(operations_of([] { main_database().commit_confirmed_change(); }), 1);
  // The next change writes again: its confirmation commits, then marks the
  // deleted contact's UID slot (written, committed with a later commit).
  form_fields = numbered_contact(3);
  save_old_keys();
  main_database().remove_contact(3, old_keys);
  EXPECT_EQ(operations_of([] { main_database().commit_confirmed_change(); }), 1 + 1);
  // An edit whose second counted change is the eleventh: its confirmation
  // commits.
  for (int i = 12; i <= 19; ++i) store(numbered_contact(i));
  EXPECT_EQ(main_database().changes_since_flush(), 9);
  form_fields = numbered_contact(5);
  save_old_keys();
  form_fields = numbered_contact(55);
  form_to_record();
  main_database().update_contact(5, record_buffer, old_keys);
  EXPECT_EQ(main_database().changes_since_flush(), 0);
  EXPECT_EQ(operations_of([] { main_database().commit_confirmed_change(); }), 1);
  // After a flush, the confirmation has nothing left to commit.
  store(numbered_contact(20));
  main_database().flush();
  EXPECT_EQ(operations_of([] { main_database().commit_confirmed_change(); }), 0);
  // A flush with no page to write: the data file's header and commit, then
  // the seven commits (the index headers hold their values already and are
  // not written again). One of them failing is the engine's fatal error,
  // naming that index.
  EXPECT_EQ(operations_of([] { main_database().flush(); }), 2 + 7);
  file_faults::inject_file_fault(2 + 3, EIO);      // the third index's commit
  platform::script_keys({platform::keys::ENTER});  // the key the error box waits for
  EXPECT_THROW(main_database().flush(), ProgramEnded);
  EXPECT_EQ(engine::engine_error, platform::DOS_GENERAL_FAILURE);
  EXPECT_NE(read_file(std::string(program::ERROR_FILE_NAME)).find("File: CORDEXA.IX3"),
            std::string::npos);
  EXPECT_EQ(hook_calls, 1);
  engine::engine_error = 0;
  engine::in_fatal_error = false;
  platform::install_file_layer(below);
}

// A missing index over a data file that holds contacts (the packer leaves
// them so) is rebuilt by every open, not only the main program's start:
// the same open serves every program.
TEST_F(DatabaseTest, AMissingIndexOverContactsIsRebuiltAndTheDataFileStays) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  close_database();
  std::string before = read_file("CORDEXA.DAT");
  ASSERT_EQ(::unlink("CORDEXA.IX3"), 0);

  engine::engine_init();
  open();
  EXPECT_EQ(without_mark(read_file("CORDEXA.DAT")), before);
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  close_database();
  EXPECT_EQ(read_file("CORDEXA.DAT"), before);
  EXPECT_EQ(index_file_entries("CORDEXA.IX3", 8).size(), 3u);
  EXPECT_EQ(index_file_entries("CORDEXA.IX1", 38).size(), 3u);
}

// An index whose open failed for any reason (an I/O error, no handle left)
// was created anew, which emptied it: its contacts vanished from that order
// and the start went on as if nothing had happened. Only a missing index is
// created now; any other failed open ends in the engine's error box. And an
// index open cut after its header was read, but before its root was taken,
// was closed by the exit hook with root 0: emptied too.
TEST_F(DatabaseTest, AFailedOpenOfAnExistingFileEndsTheProgramAndEmptiesNothing) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  close_database();
  std::vector<std::string> names{std::string(DATA_FILE_NAME)};
  for (auto name : INDEX_FILE_NAMES) names.emplace_back(name);
  std::vector<std::string> before;
  for (const std::string& name : names) before.push_back(read_file(name));
  long nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("file operation " + std::to_string(nth) + " fails");
    // Each from the clean files: an ending that kept the mark would make
    // the next open recover (rebuild) them.
    for (size_t i = 0; i < names.size(); ++i) test_support::write_file(names[i], before[i]);
    engine::engine_init();
    platform::use_scripted_keyboard();
    platform::script_keys({platform::keys::ENTER});  // the engine's error box
    file_faults::reset_file_operation_count();
    file_faults::inject_file_fault(nth, EIO);
    bool ended = false;
    try {
      open_database(close_database);
    } catch (const ProgramEnded&) {
      ended = true;
      engine::engine_error = 0;
      engine::in_fatal_error = false;
    }
    bool reached = file_faults::file_operation_count() >= nth;
    file_faults::clear_file_faults();
    close_database();
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(without_mark(read_file(names[i])) == before[i]) << names[i] << " changed";
    }
    if (!ended) {
      EXPECT_FALSE(reached) << "the open went on past a failed file operation";
      break;
    }
  }
  EXPECT_GT(nth, 8);
}

TEST_F(DatabaseTest, FilesCopiedInAnotherCaseAreOpenedNotCreatedAgain) {
  open();
  store(numbered_contact(1));
  close_database();
  ASSERT_EQ(::rename("CORDEXA.DAT", "cordexa.dat"), 0);
  ASSERT_EQ(::rename("CORDEXA.IX1", "Cordexa.ix1"), 0);
  engine::engine_init();
  open();
  EXPECT_EQ(engine::file_length(main_database().data_file()), 2);
  close_database();
  EXPECT_FALSE(file_exists("CORDEXA.DAT"));
  EXPECT_EQ(index_file_entries("Cordexa.ix1", 38).size(), 1u);
}

TEST_F(DatabaseTest, RemoveThenAddGivesTheSameRecordNumber) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  // The update of the record display: keys saved when shown, then removal
  // and addition of the changed contact.
  engine::read_record(main_database().data_file(), 2, &record_buffer);
  record_to_form();
  save_old_keys();
  form_fields.last_name = "Changed";
  form_to_record();
  main_database().remove_contact(2, old_keys);
  EXPECT_EQ(main_database().add_contact(record_buffer), 2);
  close_database();

  auto names = index_file_entries("CORDEXA.IX1", 38);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], std::make_pair(std::string("ChangedFirst2Q"), 2));
  EXPECT_EQ(names[1].first, "Last1First1Q");
  EXPECT_EQ(names[2].first, "Last3First3Q");
  for (size_t i = 1; i < INDEX_FILE_NAMES.size(); ++i) {
    EXPECT_EQ(index_file_entries(INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i]).size(), 3u)
        << INDEX_FILE_NAMES[i];
  }
}

// Contacts 1..5 stored and contact 4 removed again (a free chain on disk),
// the files closed; returns the bytes of the eight files.
std::vector<std::string> edit_fixture() {
  open_database(close_database);
  for (int i = 1; i <= 5; ++i) store(numbered_contact(i));
  form_fields = numbered_contact(4);
  save_old_keys();
  main_database().remove_contact(4, old_keys);
  close_database();
  return contacts_test::database_files();
}

void restore_files(const std::vector<std::string>& files) {
  contacts_test::put_database_files(files);
}

// Record 3 shown (old_keys saved) and edited into record_buffer, as the
// record display leaves it before "Ok to Update".
FormFields edited_contact_3() {
  engine::read_record(main_database().data_file(), 3, &record_buffer);
  record_to_form();
  save_old_keys();
  FormFields f = numbered_contact(3);
  f.last_name = "Edited";
  f.last_date = "12/31/99";
  f.key2 = "";
  form_fields = f;
  form_to_record();
  return f;
}

TEST_F(DatabaseTest, UpdateInPlaceLeavesTheFilesByteForByteAsRemoveThenAdd) {
  const std::vector<std::string> fixture = edit_fixture();
  // Changes before the edit: none, and the two counts at which the flush
  // falls on the removal's change or the addition's.
  for (int prior : {0, 9, 10}) {
    SCOPED_TRACE("changes before the edit: " + std::to_string(prior));
    std::vector<std::string> results[2];
    for (int in_place = 0; in_place < 2; ++in_place) {
      restore_files(fixture);
      engine::engine_init();
      open();
      for (int i = 0; i < prior; ++i) main_database().count_change();
      edited_contact_3();
      if (in_place == 1) {
        main_database().update_contact(3, record_buffer, old_keys);
      } else {
        main_database().remove_contact(3, old_keys);
        ASSERT_EQ(main_database().add_contact(record_buffer), 3);
      }
      EXPECT_EQ(main_database().changes_since_flush(), (prior + 2) % 11);
      close_database();
      results[in_place].push_back(read_file("CORDEXA.DAT"));
      for (auto name : INDEX_FILE_NAMES) results[in_place].push_back(read_file(std::string(name)));
    }
    for (size_t i = 0; i < results[0].size(); ++i) {
      EXPECT_EQ(results[1][i], results[0][i])
          << (i == 0 ? DATA_FILE_NAME : INDEX_FILE_NAMES[i - 1]);
    }
    EXPECT_NE(results[1][0], fixture[0]);
  }
  auto names = index_file_entries("CORDEXA.IX1", 38);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], std::make_pair(std::string("EditedFirst3Q"), 3));
}

// An edit was a removal followed by an addition: the removal freed the
// record (its first bytes became the free-chain link), so a failed file
// operation or a kill before the addition wrote the record lost the
// contact. The edit now rewrites the record in place: whichever file
// operation of it fails, the contact is on file, old or new.
TEST_F(DatabaseTest, AFailedFileOperationInsideAnEditLeavesTheOldOrTheNewContact) {
  const std::vector<std::string> fixture = edit_fixture();
  const std::string old_bytes = fixture[0].substr(3 * CONTACT_RECORD_SIZE, CONTACT_RECORD_SIZE);
  std::string new_bytes;
  long points = 0;
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE("file operation " + std::to_string(nth) + " fails");
    restore_files(fixture);
    engine::engine_init();
    open_database(close_database);
    edited_contact_3();
    new_bytes.assign(reinterpret_cast<const char*>(&record_buffer), CONTACT_RECORD_SIZE);
    platform::use_scripted_keyboard();
    platform::script_keys({platform::keys::ENTER});  // the engine's error box
    file_faults::inject_file_fault(nth, EIO);
    bool ended = false;
    try {
      main_database().update_contact(3, record_buffer, old_keys);
      close_database();
    } catch (const ProgramEnded&) {
      ended = true;
      engine::engine_error = 0;
      engine::in_fatal_error = false;
    }
    file_faults::clear_file_faults();
    EXPECT_FALSE(database_open());
    std::string record =
        read_file("CORDEXA.DAT").substr(3 * CONTACT_RECORD_SIZE, CONTACT_RECORD_SIZE);
    EXPECT_TRUE(record == old_bytes || record == new_bytes);
    if (!ended) break;
    ++points;
  }
  EXPECT_GT(points, 3);
}

TEST_F(DatabaseTest, EqualKeysSitInRecordNumberOrder) {
  open();
  FormFields f = numbered_contact(1);
  for (int i = 0; i < 3; ++i) store(f);
  close_database();
  auto entries = index_file_entries("CORDEXA.IX2", 30);
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].second, i + 1);
}

// A data file that was there but could not be read was reported as "Could
// not create data file", which sent the user looking for the wrong fault.
TEST_F(DatabaseTest, ADataFileThatCannotBeReadEndsTheProgramBeforeAnyIndexAndSaysSo) {
  struct Row {
    const char* what;
    void (*make)();
    int exit_code;
    std::string message;
  } rows[] = {
      {"a directory in its place", [] { ASSERT_EQ(::mkdir("CORDEXA.DAT", 0755), 0); },
       platform::EXIT_IO_ERROR,
       "Could not read the data file CORDEXA.DAT - DOS error 5: Is a directory."},
      {"a file the program may not read",
       [] {
         test_support::write_file("CORDEXA.DAT", std::string(569, '\0'));
         file_faults::inject_file_fault(1, EACCES);  // its first open
       },
       platform::EXIT_FATAL_STOP, "Could not read data file: CORDEXA.DAT - terminating execution."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all("CORDEXA.DAT");
    row.make();
    try {
      open();
      ADD_FAILURE() << "open_database returned";
    } catch (const ProgramEnded& ended) {
      EXPECT_EQ(ended.exit_code, row.exit_code);
    }
    file_faults::clear_file_faults();
    EXPECT_EQ(test_support::screen_text(1, 10, static_cast<int>(row.message.size())), row.message);
    for (auto name : INDEX_FILE_NAMES) EXPECT_FALSE(file_exists(std::string(name))) << name;
    EXPECT_FALSE(database_open());
  }
}

// A change says what it found: the old entries that were not there (an
// index behind the data file), which it passes over as before.
TEST_F(DatabaseTest, ARemovalOrAnUpdateCountsTheOldEntriesNotFound) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  form_fields = numbered_contact(1);
  save_old_keys();
  EXPECT_EQ(main_database().remove_contact(1, old_keys), 0);
  // Keys of contact 3 for record 2: only the next date's (cleared in both)
  // names an entry of record 2.
  form_fields = numbered_contact(3);
  save_old_keys();
  form_to_record();
  EXPECT_EQ(main_database().update_contact(2, record_buffer, old_keys), 6);
  EXPECT_EQ(main_database().remove_contact(2, old_keys), 0) << "the update's entries";
}

// What went wrong: an index file the program may not read (mode 000 in a
// writable directory) stopped every start with "Record Engine Error 5",
// which said nothing of what to do. It is rebuilt like a damaged one; one
// that cannot even be removed ends the start with a message naming it.
TEST_F(DatabaseTest, AnIndexFileThatMayNotBeReadIsRebuiltOrNamed) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  close_database();
  std::string data_file = read_file("CORDEXA.DAT");
  // Its open: behind the data file's open, size, record 0 and close, and
  // the look for an import's journal.
  constexpr long IX1_OPEN = 6;

  engine::engine_init();
  file_faults::inject_file_fault(IX1_OPEN, EACCES);
  open();
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  close_database();
  EXPECT_EQ(index_file_entries("CORDEXA.IX1", 38).size(), 3u);
  EXPECT_EQ(read_file("CORDEXA.DAT"), data_file);

  engine::engine_init();
  file_faults::inject_file_fault(IX1_OPEN, EACCES, file_faults::FaultKind::fail, true);
  EXPECT_THROW(open(), ProgramEnded);
  file_faults::clear_file_faults();
  const std::string message =
      "Cannot read CORDEXA.IX1: make it readable or delete it - terminating execution.";
  EXPECT_EQ(test_support::screen_text(1, 10, static_cast<int>(message.size())), message);
  EXPECT_EQ(read_file("CORDEXA.DAT"), data_file);
  EXPECT_EQ(index_file_entries("CORDEXA.IX1", 38).size(), 3u);
}

// Ending without closing left stale headers and unwritten index pages: a
// stale first_free could later hand out a record that holds a contact.
// Every ending the program controls now closes the files first.
struct EndingCase {
  const char* name;
  void (*end)();
};

TEST_F(DatabaseTest, EveryControlledEndingLeavesHeadersAndPagesCurrentOnDisk) {
  const EndingCase endings[] = {
      {"fatal_stop", [] { program::fatal_stop("Stopped"); }},
      {"io_error_report", [] { program::io_error_report("Could not write", "CORDEXA.MNU"); }},
      {"termination", [] { program::termination_ending(); }},
  };
  for (const EndingCase& ending : endings) {
    SCOPED_TRACE(ending.name);
    ::unlink("CORDEXA.DAT");
    for (auto name : INDEX_FILE_NAMES) ::unlink(std::string(name).c_str());
    engine::engine_init();
    open();
    for (int i = 1; i <= 4; ++i) store(numbered_contact(i));
    form_fields = numbered_contact(2);
    save_old_keys();
    main_database().remove_contact(2, old_keys);
    EXPECT_THROW(ending.end(), ProgramEnded);
    EXPECT_FALSE(database_open());
    EXPECT_EQ(disk_header("CORDEXA.DAT"), (DiskHeader{2, 1, 0, 569}));
    for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {
      EXPECT_EQ(index_file_entries(INDEX_FILE_NAMES[i], INDEX_KEY_LENGTHS[i]).size(), 3u)
          << INDEX_FILE_NAMES[i];
    }
  }
}

TEST_F(DatabaseTest, AnEngineFatalErrorRunsTheHookOnce) {
  open();
  store(numbered_contact(1));
  platform::script_keys({platform::keys::ENTER});  // the key the error box waits for
  EXPECT_THROW(engine::read_record(main_database().data_file(), 5, &record_buffer), ProgramEnded);
  EXPECT_EQ(hook_calls, 1);
  // The process would have ended here; the test goes on to close the files.
  engine::engine_error = 0;
  engine::in_fatal_error = false;
}

bool marked_on_disk() {
  return read_file("CORDEXA.DAT").substr(engine::IN_USE_MARK_OFFSET, 8) == "IN USE  ";
}

// The "in use" mark: committed at open, kept by the header writes while
// open, gone after a clean close (record 0 then exactly the layout: the
// header and zeros); kept by every close that may leave the indexes behind.
TEST_F(DatabaseTest, TheInUseMarkLastsFromOpenToACleanClose) {
  open();
  EXPECT_TRUE(marked_on_disk()) << "written before the first change";
  for (int i = 1; i <= 11; ++i) store(numbered_contact(i));
  EXPECT_EQ(disk_header("CORDEXA.DAT").first_free, -1) << "the eleventh change flushed";
  EXPECT_TRUE(marked_on_disk()) << "the header write keeps it";
  close_database();
  std::string record0 = read_file("CORDEXA.DAT").substr(0, 569);
  EXPECT_EQ(record0.substr(14), std::string(555, '\0'));
  EXPECT_EQ(disk_header("CORDEXA.DAT"), (DiskHeader{-1, 0, 0, 569}));

  struct Row {
    const char* ending;
    void (*before_close)();
    bool marked;
  };
  const Row rows[] = {
      {"the engine's fatal path", [] { engine::in_fatal_error = true; }, true},
      {"an index found damaged", [] { engine::index_rebuild_needed = true; }, true},
      // Opened again after that unclean end: the open recovers (the free
      // chain and the indexes rebuilt), so the close is clean.
      {"opened after an unclean end", [] {}, false},
  };
  for (const Row& row : rows) {
    engine::index_rebuild_needed = false;
    open();
    store(numbered_contact(20));
    row.before_close();
    close_database();
    engine::in_fatal_error = false;
    EXPECT_EQ(marked_on_disk(), row.marked) << row.ending;
  }
}

// The mark's commit waits for the first change, so that a start that
// changes nothing makes none, but no change may reach the disk before the
// mark: a power loss just after the first change (whichever pages of it
// reached the disk) finds the mark there, and one before any change finds
// the data file as the last close left it, with the mark or without it.
TEST_F(DatabaseTest, APowerLossAfterTheFirstChangeFindsTheMarkOnDisk) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  close_database();
  const std::string closed = read_file("CORDEXA.DAT");
  std::vector<std::string> fixture{closed};
  for (auto name : INDEX_FILE_NAMES) fixture.push_back(read_file(std::string(name)));
  struct Row {
    const char* change;
    void (*run)();
  };
  const Row rows[] = {
      {"none", [] {}},
      {"an add", [] { store(numbered_contact(4)); }},
      {"a removal",
       [] {
         engine::read_record(main_database().data_file(), 2, &record_buffer);
         record_to_form();
         save_old_keys();
         main_database().remove_contact(2, old_keys);
       }},
      {"an edit",
       [] {
         engine::read_record(main_database().data_file(), 3, &record_buffer);
         record_to_form();
         save_old_keys();
         form_fields.last_name = "Edited";
         form_to_record();
         main_database().update_contact(3, record_buffer, old_keys);
       }},
  };
  for (const Row& row : rows) {
    int unmarked = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(std::string(row.change) + ", seed " + std::to_string(seed));
      test_support::write_file("CORDEXA.DAT", fixture[0]);
      for (size_t i = 0; i < INDEX_FILE_NAMES.size(); ++i) {
        test_support::write_file(std::string(INDEX_FILE_NAMES[i]), fixture[i + 1]);
      }
      int status = file_faults::run_until_power_loss(0, seed, [this, &row] {
        engine::engine_init();
        open();
        row.run();
      });
      ASSERT_TRUE(file_faults::power_lost(status)) << status;
      bool marked = marked_on_disk();
      if (!marked) ++unmarked;
      if (std::string(row.change) == "none") {
        EXPECT_EQ(without_mark(read_file("CORDEXA.DAT")), closed);
      } else {
        EXPECT_TRUE(marked) << "a change reached the disk before the mark";
      }
    }
    if (std::string(row.change) == "none") {
      EXPECT_GT(unmarked, 0) << "the open made a commit";
    }
  }
}

// The eleventh change writes the index pages without committing them: the
// clean close is their only commit, made before the mark is cleared. A
// power loss straight after that close finds every file as it was closed
// (whichever uncommitted pages a power loss keeps), the mark gone.
TEST_F(DatabaseTest, APowerLossAfterACleanCloseFindsEveryFileAsClosed) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (std::string_view name : INDEX_FILE_NAMES) ::unlink(std::string(name).c_str());
    ::unlink(std::string(DATA_FILE_NAME).c_str());
    int status = file_faults::run_until_power_loss(0, seed, [this] {
      engine::engine_init();
      open();
      for (int i = 1; i <= 40; ++i) {
        store(numbered_contact(i));
        main_database().commit_confirmed_change();
      }
      close_database();
      // What was closed, kept beside the files outside the file layer.
      std::string closed = read_file("CORDEXA.DAT");
      for (std::string_view name : INDEX_FILE_NAMES) closed += read_file(std::string(name));
      test_support::write_file("closed.bytes", closed);
    });
    ASSERT_TRUE(file_faults::power_lost(status)) << status;
    std::string on_disk = read_file("CORDEXA.DAT");
    for (std::string_view name : INDEX_FILE_NAMES) on_disk += read_file(std::string(name));
    EXPECT_TRUE(on_disk == read_file("closed.bytes"));
    EXPECT_FALSE(marked_on_disk());
  }
}

}  // namespace
}  // namespace contacts

namespace contacts {
namespace {

// Opened for reading, a read-only copy is read as it is, by a user who may
// not write it: a clean one, and one that holds the mark, whose record of
// zeros (an add a power loss cut) is then no contact. Nothing on it
// changes. Root writes any file: the open runs as nobody then.
TEST_F(DatabaseTest, OpenedForReadingAReadOnlyCopyIsReadAsItIs) {
  open();
  for (int i = 1; i <= 3; ++i) store(numbered_contact(i));
  close_database();
  std::vector<std::string> names = {std::string(DATA_FILE_NAME)};
  for (auto name : INDEX_FILE_NAMES) names.emplace_back(name);
  ::chmod(dir.path.c_str(), 0755);
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "the mark on it" : "closed cleanly");
    if (marked) {
      std::string bytes = read_file(names[0]);
      bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
      test_support::write_file(names[0], bytes + std::string(CONTACT_RECORD_SIZE, '\0'));
    }
    std::vector<std::string> before;
    for (const std::string& name : names) {
      before.push_back(read_file(name));
      ::chmod(name.c_str(), 0444);
    }
    pid_t child = ::fork();
    if (child == 0) {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(20);
      engine::engine_init();
      Database db;
      OpenOptions options;
      options.mode = OpenMode::read;
      if (!Database::open(db, options).ok()) ::_exit(21);
      if (!db.read_only()) ::_exit(22);
      int contacts = 0;
      ContactRecord record;
      for (int32_t n = 1; n < db.file_length(); ++n) {
        db.read_contact(n, record);
        if (db.is_contact(record)) ++contacts;
      }
      db.close();
      ::_exit(contacts);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "20 and up: the open as nobody failed";
    for (size_t i = 0; i < names.size(); ++i) {
      ::chmod(names[i].c_str(), 0644);
      EXPECT_EQ(read_file(names[i]), before[i]) << names[i];
    }
  }
}

}  // namespace
}  // namespace contacts
