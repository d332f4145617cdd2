// Faults the reliability runs found, each pinned by the smallest case that
// shows it.
#include <gtest/gtest.h>

#include <cerrno>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "platform/files.h"
#include "program/settings.h"
#include "screen/scheme.h"
#include "tests/engine/tree_checker.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"
#include "utilities/options.h"

namespace {

using test_support::ProgramEnded;
using test_support::read_file;

class MendedFaultTest : public ::testing::Test {
 protected:
  test_support::ScratchDirectory dir;
  void SetUp() override { reliability::prepare_process(); }
  void TearDown() override {
    file_faults::clear_file_faults();
    contacts::close_database();
  }

  // Contacts 1..3 in a closed database.
  static void make_database() {
    contacts::open_database(nullptr);
    for (int32_t id = 1; id <= 3; ++id) {
      reliability::load_contact(id, 0);
      contacts::main_database().add_contact(contacts::record_buffer);
    }
    contacts::close_database();
  }
};

// What went wrong: when reading the header failed at open, the handle kept a
// header of zeros, and the exit hook's close wrote it over record 0; every
// later start then ended with error 1003 (record size 0).
TEST_F(MendedFaultTest, AFailedHeaderReadAtOpenLeavesTheHeaderOnDisk) {
  make_database();
  std::string before = read_file("CORDEXA.DAT");
  static engine::DataFile file;
  engine::engine_exit_hook = [] { engine::close_data_file(file); };
  file_faults::inject_file_fault(2, EIO);  // 1 the open, 2 the header read
  EXPECT_THROW(engine::open_data_file(file, "CORDEXA.DAT", 569), ProgramEnded);
  engine::engine_exit_hook = nullptr;
  EXPECT_EQ(read_file("CORDEXA.DAT"), before);
}

// What went wrong: a CORDEXA.DAT that exists but could not be opened (here
// an I/O error) was created anew, which empties it: every contact lost.
TEST_F(MendedFaultTest, AnExistingDataFileThatCannotBeOpenedIsNotCreatedOver) {
  make_database();
  std::string before = read_file("CORDEXA.DAT");
  for (int err : {EIO, EMFILE, EACCES}) {
    file_faults::inject_file_fault(1, err);
    EXPECT_THROW(contacts::open_database(nullptr), ProgramEnded) << err;
    contacts::close_database();
    EXPECT_EQ(read_file("CORDEXA.DAT"), before) << err;
  }
}

// What went wrong: Enter in Label Spacing (or a changed key caption) saved
// nothing when CORDEXA.def was there but could not be opened for writing
// (a read-only file or disk, an I/O error), and said nothing: the change
// was gone at the next start. Only a missing file keeps the change in
// memory quietly now; any other refusal is the run-time I/O error report.
TEST_F(MendedFaultTest, ASettingsFileThatCannotBeOpenedIsAFailedSaveNotASilentOne) {
  struct Case {
    int err;
    bool ends;
  };
  const Case cases[] = {{ENOENT, false}, {EROFS, true}, {EIO, true}, {EACCES, true}};
  program::load_settings();
  const std::string before = read_file("CORDEXA.def");
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.err));
    screen::label_spacing = 7;
    file_faults::inject_file_fault(1, c.err);
    bool ended = false;
    try {
      utilities::save_spacing_and_keys();
    } catch (const ProgramEnded&) {
      ended = true;
    }
    file_faults::clear_file_faults();
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(read_file("CORDEXA.def"), before);
    if (c.ends) {
      bool shown = false;
      for (int row = 1; row <= 25; ++row) {
        shown |= test_support::screen_row(row).find("Could not write the settings file") !=
                 std::string::npos;
      }
      EXPECT_TRUE(shown);
    }
  }
  utilities::save_spacing_and_keys();  // the file is fine again: saved
  EXPECT_NE(read_file("CORDEXA.def"), before);
}

}  // namespace

namespace {

// What went wrong: after an unclean end the start rebuilt the indexes but
// not the free chain. The header on file was the one of the last flush:
// records freed since were on no chain (leaked until a pack), and a record
// reused since could still head it. A cleanly closed file then broke the
// data file's layout.
TEST_F(MendedFaultTest, AnUncleanEndRebuildsTheFreeChainFromTheRecords) {
  contacts::open_database(nullptr);
  for (int32_t id = 1; id <= 6; ++id) {
    reliability::load_contact(id, 0);
    contacts::main_database().add_contact(contacts::record_buffer);
  }
  contacts::main_database().flush();
  for (int32_t id : {2, 5}) {
    reliability::load_contact(id, 0);
    contacts::main_database().remove_contact(id, contacts::old_keys);
  }
  contacts::main_database().commit_confirmed_change();
  // What a kill leaves: the records as written, the header of the flush.
  std::string killed = read_file("CORDEXA.DAT");
  contacts::close_database();
  test_support::write_file("CORDEXA.DAT", killed);
  engine::engine_init();

  contacts::open_database(nullptr);
  EXPECT_EQ(contacts::main_database().data_file().free_count, 2);
  reliability::load_contact(7, 0);
  EXPECT_EQ(contacts::main_database().add_contact(contacts::record_buffer), 2) << "reused";
  contacts::close_database();
  EXPECT_EQ(engine_test::data_file_problems("CORDEXA.DAT"), "");
  EXPECT_EQ(reliability::take_census().versions.size(), 5u);
}

}  // namespace
