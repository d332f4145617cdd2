// Data records that span a page boundary of the file: a write cut at any of
// its transfers (a kill, or a failed write whose ending closes the file)
// leaves the record old or new once the file is opened again, never part of
// each. Without the journal, a kill during the one write of such a record
// kept only the part before the boundary (found by the crash loop: an edited
// contact lost).
#include "engine/record_journal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using engine::DataFile;
using engine_test::EngineTest;
using engine_test::record_of;
using test_support::read_file;

constexpr uint16_t SIZE = 569;

DataFile file;

void close_the_file() {
  engine::close_data_file(file);
}

class RecordJournalTest : public EngineTest {
 protected:
  void TearDown() override {
    engine::engine_exit_hook = nullptr;
    EngineTest::TearDown();
  }
  // T.DAT with records 1 .. count, record i filled with 'a' + i - 1.
  static void make_file(int count) {
    engine::create_data_file(file, "T.DAT", SIZE);
    for (int i = 1; i <= count; ++i) engine::add_record(file, record_of('a' + i - 1).data());
    engine::close_data_file(file);
  }
  static std::string record_on_file(int32_t n) {
    return read_file("T.DAT").substr(static_cast<size_t>(n) * SIZE, SIZE);
  }
};

TEST_F(RecordJournalTest, OnlyRecordsSpanningAPageBoundaryAreJournaled) {
  // 569-byte records: 7 (bytes 3983-4551), 14 and 21 span 4096-byte
  // boundaries; 6 and 8 do not.
  for (int32_t n : {7, 14, 21, 28, 35}) EXPECT_TRUE(engine::write_needs_journal(SIZE, n)) << n;
  for (int32_t n : {0, 1, 6, 8, 15, 36}) EXPECT_FALSE(engine::write_needs_journal(SIZE, n)) << n;
  EXPECT_FALSE(engine::write_needs_journal(40, 102)) << "too small to hold a journal";
}

struct CutCase {
  const char* name;
  int32_t n;     // 7: the part behind the boundary is the larger; 21: the part before
  bool append;   // a new record at the end of the file, or one rewritten in place
  long cut_at;   // the transfer that fails (0: none)
  bool new_one;  // what the record holds once the file is open again
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class RecordJournalCutTest : public RecordJournalTest,
                             public ::testing::WithParamInterface<CutCase> {};

TEST_P(RecordJournalCutTest, TheRecordIsOldOrNewAfterTheNextOpen) {
  const CutCase& c = GetParam();
  make_file(c.append ? c.n - 1 : c.n);
  const std::string old_bytes = c.append ? std::string() : record_on_file(c.n);
  const std::string new_bytes = record_of('N');

  engine::open_data_file(file, "T.DAT", SIZE);
  engine::engine_exit_hook = close_the_file;  // as the program's endings do
  if (c.cut_at > 0) file_faults::inject_file_fault(c.cut_at, EIO);
  engine_test::Ending ending = engine_test::run_to_end([&] {
    if (c.append) {
      EXPECT_EQ(engine::add_record(file, new_bytes.data()), c.n);
    } else {
      engine::write_data_record(file, c.n, new_bytes.data());
    }
  });
  EXPECT_EQ(ending.ended, c.cut_at > 0);
  file_faults::clear_file_faults();
  engine::engine_exit_hook = nullptr;
  engine::close_data_file(file);
  engine::engine_init();

  engine::open_data_file(file, "T.DAT", SIZE);
  ASSERT_TRUE(engine::engine_ok);
  const int32_t length = engine::file_length(file);
  engine::close_data_file(file);
  const std::string bytes = read_file("T.DAT");
  EXPECT_EQ(bytes.substr(14, SIZE - 14), std::string(SIZE - 14, '\0')) << "journal cleared";
  if (c.new_one) {
    EXPECT_EQ(length, c.n + 1);
    EXPECT_TRUE(record_on_file(c.n) == new_bytes) << "the record is not the new one";
  } else if (c.append) {
    EXPECT_EQ(length, c.n) << "the file is as long as before";
  } else {
    EXPECT_TRUE(record_on_file(c.n) == old_bytes) << "the record is not the old one";
  }
}

// The file operations of a record written in place: 1 the file's size, 2
// the journal, 3 its commit, 4 the larger part, 5 its commit, 6 the smaller
// part, 7 its commit, 8 the journal cleared. Of one added at the end of the
// file: 1 the size, 2 the journal, 3 its commit, 4 the whole record, 5 its
// commit, 6 the journal cleared. An add makes no other.
const CutCase cut_cases[] = {
    {"rewrite7_size_cut", 7, false, 1, false},
    {"rewrite7_journal_cut", 7, false, 2, false},
    {"rewrite7_journal_commit_cut", 7, false, 3, false},
    {"rewrite7_larger_part_cut", 7, false, 4, false},
    {"rewrite7_larger_commit_cut", 7, false, 5, true},
    {"rewrite7_smaller_part_cut", 7, false, 6, true},
    {"rewrite7_smaller_commit_cut", 7, false, 7, true},
    {"rewrite7_clearing_cut", 7, false, 8, true},
    {"rewrite7_whole", 7, false, 0, true},
    {"rewrite21_larger_part_cut", 21, false, 4, false},
    {"rewrite21_smaller_part_cut", 21, false, 6, true},
    {"append7_size_cut", 7, true, 1, false},
    {"append7_journal_commit_cut", 7, true, 3, false},
    {"append7_record_cut", 7, true, 4, false},
    {"append7_record_commit_cut", 7, true, 5, true},
    {"append7_clearing_cut", 7, true, 6, true},
    {"append7_whole", 7, true, 0, true},
    {"append21_record_cut", 21, true, 4, false},
    {"append21_record_commit_cut", 21, true, 5, true},
    {"append21_clearing_cut", 21, true, 6, true},
};

INSTANTIATE_TEST_SUITE_P(Cuts, RecordJournalCutTest, ::testing::ValuesIn(cut_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A power loss at any file operation of a journaled write, with every
// coin of the pages written since the last commit and of the file's size:
// the record is old or new after the next open (an added one is there
// whole or the file is as long as before), and new once the write has
// returned (its commits leave only the journal's clearing uncommitted, so
// the commit of a confirmation after it has nothing to do). Both parts
// were committed together before: a power loss at that commit could keep
// the new smaller part and give the larger one its old bytes back, and
// the journal left the record half old and half new (found by the long
// power-loss crash loop, an edited contact lost).
TEST_F(RecordJournalTest, APowerLossAtAnyStepLeavesTheRecordOldOrNew) {
  struct Write {
    int32_t n;
    bool append;
    long operations;  // of the write, as in cut_cases
  };
  for (const Write& w :
       {Write{7, false, 8}, Write{21, false, 8}, Write{7, true, 6}, Write{21, true, 6}}) {
    for (long cut = 1; cut <= w.operations + 1; ++cut) {
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        const std::string where = "record " + std::to_string(w.n) +
                                  (w.append ? " added" : " rewritten") + ", cut at operation " +
                                  std::to_string(cut) + ", seed " + std::to_string(seed);
        make_file(w.append ? w.n - 1 : w.n);
        const std::string old_bytes = w.append ? std::string() : record_on_file(w.n);
        const std::string new_bytes = record_of('N');
        int status = file_faults::run_until_power_loss(
            cut, seed,
            [&w, &new_bytes] {
              if (w.append) {
                if (engine::add_record(file, new_bytes.data()) != w.n) ::_exit(2);
              } else {
                engine::write_data_record(file, w.n, new_bytes.data());
              }
              file_faults::reset_file_operation_count();
              engine::commit_data_file(file);  // the confirmation: nothing left to commit
              if (file_faults::file_operation_count() != 0) ::_exit(1);
            },  // the power goes here at the latest
            file_faults::AfterBody::cut_power, [] { engine::open_data_file(file, "T.DAT", SIZE); });
        ASSERT_TRUE(file_faults::power_lost(status)) << where;
        engine::engine_init();
        engine::open_data_file(file, "T.DAT", SIZE);
        ASSERT_TRUE(engine::engine_ok) << where;
        const int32_t length = engine::file_length(file);
        engine::close_data_file(file);
        const std::string got = length > w.n ? record_on_file(w.n) : std::string();
        const bool sound = w.append ? length == w.n || (length == w.n + 1 && got == new_bytes)
                                    : got == old_bytes || got == new_bytes;
        ASSERT_TRUE(sound) << where;
        EXPECT_TRUE(cut <= w.operations || got == new_bytes) << where;
      }
    }
  }
}

// A finished journal is cleared on disk: a later change of the record is
// not undone by the same journal at the next open.
TEST_F(RecordJournalTest, AFinishedJournalIsNotAppliedTwice) {
  make_file(7);
  engine::open_data_file(file, "T.DAT", SIZE);
  engine::engine_exit_hook = close_the_file;
  file_faults::inject_file_fault(5, EIO);  // the smaller part
  engine_test::run_to_end([] { engine::write_data_record(file, 7, record_of('N').data()); });
  file_faults::clear_file_faults();
  engine::engine_exit_hook = nullptr;
  engine::engine_init();

  engine::open_data_file(file, "T.DAT", SIZE);  // finishes the write
  ASSERT_TRUE(engine::engine_ok);
  // Only the smaller part (the first 113 bytes) changes: the larger part on
  // file still has the journal's hash.
  std::string later = record_of('N');
  later.replace(4, 100, 100, 'L');
  engine::write_record(file, 7, later.data());
  ::close(file.fd);  // killed before any header write
  file = DataFile{};

  engine::open_data_file(file, "T.DAT", SIZE);
  engine::close_data_file(file);
  EXPECT_TRUE(record_on_file(7) == later);
}

// Guards the error of the header-only write: while a journal is pending,
// a header write goes over record 0's first 14 bytes alone, and a failure
// of that write must end the program with error 101 on record 0, as that
// of any header write does, not pass for a header on disk.
TEST_F(RecordJournalTest, AFailedHeaderWriteWhileAJournalIsPendingIsFatal) {
  make_file(7);
  engine::open_data_file(file, "T.DAT", SIZE);
  file_faults::inject_file_fault(3, EIO);  // the larger part: the journal stays
  engine_test::run_to_end([] { engine::write_data_record(file, 7, record_of('N').data()); });
  file_faults::clear_file_faults();
  ASSERT_TRUE(file.journal_pending);
  engine::engine_init();

  file_faults::inject_file_fault(1, ENOSPC);  // the header's write
  engine_test::Ending ending = engine_test::run_to_end([] { engine::flush_data_file(file); });
  file_faults::clear_file_faults();
  EXPECT_TRUE(ending.ended) << "the failed header write went unnoticed";
  EXPECT_EQ(ending.error, engine::ERROR_WRITE);
  std::vector<std::string> lines = engine_test::error_file_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "Record: 0");
  EXPECT_EQ(read_file("T.DAT").substr(14, 8), "RECWRITE") << "the journal was written over";
  ::close(file.fd);
  file = DataFile{};
}

uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// Record 0 while the larger part is being written, byte for byte.
TEST_F(RecordJournalTest, TheJournalIsLaidOutInRecordZeroBehindTheHeader) {
  make_file(7);
  const std::string header = read_file("T.DAT").substr(0, 14);
  std::string new_bytes = record_of('N');
  new_bytes[200] = 'x';  // in the larger part (bytes 113 on, behind the boundary)
  engine::open_data_file(file, "T.DAT", SIZE);
  file_faults::inject_file_fault(4, EIO);  // the larger part
  engine_test::run_to_end([&] { engine::write_data_record(file, 7, new_bytes.data()); });
  file_faults::clear_file_faults();

  std::string journal = "RECWRITE" + le(7, 4) + le(113, 2) + le(fnv1a(new_bytes.substr(113)), 8) +
                        new_bytes.substr(0, 113);
  journal += le(fnv1a(journal), 8);
  std::string expected = header + journal;
  expected.resize(SIZE, '\0');
  EXPECT_TRUE(read_file("T.DAT").substr(0, SIZE) == expected);
  ::close(file.fd);
  file = DataFile{};
}

// An add at the end of the file: its journal holds the file's size before
// it (7 * 569), and the record goes in one transfer, here cut.
TEST_F(RecordJournalTest, AnAddsJournalHoldsTheOldSizeOfTheFile) {
  make_file(6);
  const std::string header = read_file("T.DAT").substr(0, 14);
  std::string new_bytes = record_of('N');
  new_bytes[200] = 'x';
  engine::open_data_file(file, "T.DAT", SIZE);
  file_faults::inject_file_fault(4, EIO);  // the record
  engine_test::run_to_end([&] { engine::add_record(file, new_bytes.data()); });
  file_faults::clear_file_faults();

  std::string journal = "RECAPPND" + le(7, 4) + le(113, 2) + le(fnv1a(new_bytes.substr(113)), 8) +
                        le(7 * SIZE, 8) + new_bytes.substr(0, 113);
  journal += le(fnv1a(journal), 8);
  std::string expected = header + journal;
  expected.resize(SIZE, '\0');
  EXPECT_TRUE(read_file("T.DAT").substr(0, SIZE) == expected);
  EXPECT_EQ(read_file("T.DAT").size(), 7u * SIZE);
  ::close(file.fd);
  file = DataFile{};
}

// Zeros reserved behind the records (the mark held): the confirmation
// before an add that will span a page leaves the notice of that add in
// record 0, and the add writes its journal over it, committed with the
// record by its own confirmation, which then clears it. A notice found by
// an open cuts the file back to the size it names.
TEST_F(RecordJournalTest, TheNoticeOfTheNextAddIsLaidOutBehindTheHeader) {
  engine::create_data_file(file, "T.DAT", SIZE);
  engine::set_in_use_mark(file, true);
  for (int i = 1; i <= 6; ++i) {
    engine::add_record(file, record_of('a' + i - 1).data());
    engine::commit_confirmation(file);
  }
  std::string notice = "RECNEXT " + le(7, 4) + le(7 * SIZE, 8);
  notice += le(fnv1a(notice), 8);
  const std::string record0 = read_file("T.DAT").substr(0, SIZE);
  EXPECT_TRUE(record0.substr(14, 28) == notice);
  EXPECT_EQ(record0.substr(14 + 28, SIZE - 14 - 28 - 8), std::string(SIZE - 50, '\0'));

  // Found by an open (a power loss before the add's commit ended): the
  // file is cut back to its six records.
  test_support::write_file("C.DAT", read_file("T.DAT"));
  DataFile copy;
  engine::open_data_file(copy, "C.DAT", SIZE);
  EXPECT_EQ(engine::file_length(copy), 7);
  EXPECT_EQ(read_file("C.DAT").size(), 7u * SIZE);
  EXPECT_EQ(read_file("C.DAT").substr(14, 28), std::string(28, '\0'));
  ::close(copy.fd);

  engine::add_record(file, record_of('N').data());
  EXPECT_EQ(read_file("T.DAT").substr(14, 8), "RECAPPND");
  engine::commit_confirmation(file);
  EXPECT_EQ(read_file("T.DAT").substr(14, 547), std::string(547, '\0'));
  EXPECT_EQ(read_file("T.DAT").substr(7 * SIZE, SIZE), record_of('N'));
  engine::close_data_file(file);
}

// A kill inside an add's one transfer keeps the part before the page
// boundary: the next open finishes the record when that part is the
// larger (its hash is the journal's), and otherwise cuts the file back.
TEST_F(RecordJournalTest, AnAddCutInsideItsTransferIsFinishedOrCutBack) {
  struct Row {
    int32_t n;
    int before;  // the record's bytes before the boundary
    bool finished;
  };
  for (const Row& row : {Row{7, 113, false}, Row{21, 339, true}}) {
    make_file(row.n - 1);
    const std::string new_bytes = record_of('N');
    engine::open_data_file(file, "T.DAT", SIZE);
    file_faults::inject_file_fault(4, EIO);
    engine_test::run_to_end([&] { engine::add_record(file, new_bytes.data()); });
    file_faults::clear_file_faults();
    ::close(file.fd);
    file = DataFile{};
    std::string bytes = read_file("T.DAT");
    test_support::write_file("T.DAT", bytes + new_bytes.substr(0, row.before));

    engine::engine_init();
    engine::open_data_file(file, "T.DAT", SIZE);
    ASSERT_TRUE(engine::engine_ok);
    EXPECT_EQ(engine::file_length(file), row.finished ? row.n + 1 : row.n) << row.n;
    engine::close_data_file(file);
    bytes = read_file("T.DAT");
    EXPECT_EQ(bytes.size(), static_cast<size_t>(row.finished ? row.n + 1 : row.n) * SIZE) << row.n;
    EXPECT_TRUE(!row.finished || record_on_file(row.n) == new_bytes) << row.n;
    EXPECT_EQ(bytes.substr(14, SIZE - 14), std::string(SIZE - 14, '\0')) << "journal cleared";
  }
}

TEST_F(RecordJournalTest, ADamagedJournalIsIgnored) {
  make_file(7);
  std::string bytes = read_file("T.DAT");
  const std::string old_bytes = bytes;
  // A journal naming record 7 whose check does not match.
  bytes.replace(14, 8, "RECWRITE");
  bytes[22] = 7;
  bytes[26] = 113;
  test_support::write_file("T.DAT", bytes);
  engine::open_data_file(file, "T.DAT", SIZE);
  ASSERT_TRUE(engine::engine_ok);
  engine::close_data_file(file);
  EXPECT_TRUE(read_file("T.DAT").substr(SIZE) == old_bytes.substr(SIZE));
}

}  // namespace
