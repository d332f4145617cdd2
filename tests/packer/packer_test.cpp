// The packer in-process: its screen, the packing it runs, the index files
// it deletes and the run-time error report after a failed file operation,
// with the console in video memory and the program's ending caught.
#include "packer/packer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "platform/exit_status.h"
#include "platform/files.h"
#include "platform/video.h"
#include "screen/console.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

namespace {

// File operations of the database's recovery on a cleanly closed data
// file: its look at record 0 (open, size, read, close).
constexpr long RECOVERY_OPERATIONS = 4;
// File operations of the packer's "in use" mark: setting it (open, size,
// read, write, commit, close) and putting back what it replaced (open,
// size, write, commit, close).
constexpr long MARK_OPERATIONS = 6;
constexpr long UNMARK_OPERATIONS = 5;

using test_support::file_exists;
using test_support::le32;
using test_support::screen_row;

constexpr int RECORD_SIZE = 569;
constexpr int FREE = -1;  // a free record's status word (end of the chain)

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int32_t load32(const std::string& bytes, size_t at) {
  return engine::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Record 0 with a stale header (a free chain, a root page) and a tail that
// must come through unchanged; then one record per status word, record n
// filled with the letter 'A' + n - 1.
std::string data_file_bytes(const std::vector<int32_t>& statuses) {
  std::string header = le32(3) + le32(2) + le32(7) + std::string("\x39\x02", 2);
  for (int i = 14; i < RECORD_SIZE; ++i) header += static_cast<char>(i % 251);
  std::string bytes = header;
  for (size_t n = 0; n < statuses.size(); ++n) {
    bytes += le32(statuses[n]) + std::string(RECORD_SIZE - 4, static_cast<char>('A' + n));
  }
  return bytes;
}

// The letters of the records in use, in file order; '.' for a free one.
std::string record_letters(const std::string& bytes) {
  std::string letters;
  for (size_t at = RECORD_SIZE; at + RECORD_SIZE <= bytes.size(); at += RECORD_SIZE) {
    letters += load32(bytes, at) == 0 ? bytes[at + 4] : '.';
  }
  return letters;
}

// True when record 0 holds the "in use" mark.
bool holds_mark(const std::string& bytes) {
  return bytes.compare(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK) ==
         0;
}

// The run-time error report: from row 15, wrapping onto row 16.
std::string report_text() {
  return test_support::screen_lines(15, 16);
}

const std::vector<std::string> EVERY_INDEX = {"CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3",
                                              "CORDEXA.IX4", "CORDEXA.IX5", "CORDEXA.IX6",
                                              "CORDEXA.IX7"};

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::install_throwing_exit_seam();
    file_faults::clear_file_faults();
    screen::init_console();
    // Something on the screen that the packer must clear.
    screen::text_color(14);
    screen::text_background(1);
    for (int row = 1; row <= 25; ++row) {
      screen::goto_xy(1, row);
      screen::console_write(std::string(row == 25 ? 79 : 80, '#'));
    }
  }
  void TearDown() override { file_faults::clear_file_faults(); }

  void write_data_file(const std::vector<int32_t>& statuses) {
    test_support::write_file(dir.file("CORDEXA.DAT"), data_file_bytes(statuses));
  }
  void write_index_files(const std::vector<std::string>& names) {
    for (const std::string& name : names) test_support::write_file(dir.file(name), "index " + name);
  }
  std::vector<std::string> present(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
      if (file_exists(dir.file(name))) found.push_back(name);
    }
    return found;
  }

  // Runs the packer; its exit code.
  int run() {
    try {
      packer::run_packer();
    } catch (const test_support::ProgramEnded& ended) {
      return ended.exit_code;
    }
    ADD_FAILURE() << "the packer returned";
    return -1;
  }

  test_support::ScratchDirectory dir;
};

TEST_F(PackerTest, ScreenTextsCounterAndTheCursorOnLine15) {
  write_data_file({0, FREE, 0});
  write_index_files(EVERY_INDEX);
  EXPECT_EQ(run(), 0);

  const std::vector<std::string> rows = {
      "Packing Routine:   3",
      "",
      "After packing is completed enter The Ostravel Cordexa system and",
      "run the Utilites/Refresh Data option to complete data refresh.",
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(trimmed(screen_row(static_cast<int>(i) + 1)), rows[i]) << "row " << i + 1;
  }
  // The whole screen cleared, white on black; the screen is left as it is.
  for (int row = 5; row <= 25; ++row) EXPECT_EQ(trimmed(screen_row(row)), "") << "row " << row;
  EXPECT_EQ(test_support::screen_attr(1, 1), 0x0F);
  EXPECT_EQ(test_support::screen_attr(20, 1), 0x0F);
  EXPECT_EQ(test_support::screen_attr(80, 25), 0x0F);
  EXPECT_EQ(screen::where_x(), 1);
  EXPECT_EQ(screen::where_y(), 15);
}

// What the packing leaves: the records in use moved down into the gaps, the
// file cut behind them, the header reset; the index files always deleted.
struct PackCase {
  const char* name;
  std::vector<int32_t> statuses;
  const char* letters_after;
  const char* counter;  // the last record examined, on row 1 from column 20
};

const PackCase PACK_CASES[] = {
    {"no free record: nothing moves", {0, 0, 0}, "ABC", "3"},
    {"records 2 and 4 of 5 free: 5 moves to 2", {0, FREE, 0, 2, 0}, "AEC", "4"},
    {"only the last record free: cut off", {0, 0, FREE}, "AB", "3"},
    {"any nonzero status word is free", {99, 0, 7, 0}, "DB", "3"},
    {"every record free", {FREE, 1}, "", "1"},
    {"no record behind the header", {}, "", ""},
};

TEST_F(PackerTest, PacksTheDataFileAndDeletesTheIndexFiles) {
  for (const PackCase& c : PACK_CASES) {
    SCOPED_TRACE(c.name);
    write_data_file(c.statuses);
    write_index_files(EVERY_INDEX);
    SetUp();
    EXPECT_EQ(run(), 0);

    std::string after = test_support::read_file(dir.file("CORDEXA.DAT"));
    std::string before = data_file_bytes(c.statuses);
    ASSERT_EQ(after.size() % RECORD_SIZE, 0u);
    EXPECT_EQ(record_letters(after), c.letters_after);
    EXPECT_EQ(after.size() / RECORD_SIZE, std::strlen(c.letters_after) + 1);
    EXPECT_EQ(load32(after, 0), -1);  // first_free
    EXPECT_EQ(load32(after, 4), 0);   // free_count
    EXPECT_EQ(load32(after, 8), 0);   // root_page
    EXPECT_EQ(after.substr(12, 2), std::string("\x39\x02", 2));
    EXPECT_EQ(after.substr(14, RECORD_SIZE - 14), before.substr(14, RECORD_SIZE - 14));
    EXPECT_EQ(present(EVERY_INDEX), std::vector<std::string>{});
    EXPECT_EQ(trimmed(screen_row(1)), trimmed("Packing Routine:   " + std::string(c.counter)));
  }
}

TEST_F(PackerTest, IndexFilesFoundInAnyCaseOthersKept) {
  write_data_file({0, FREE, 0});
  // Spellings as copied from a DOS disk; IX4 and IX6 are missing, and the
  // files that are no index stay.
  const std::vector<std::string> indexes = {"cordexa.ix1", "CORDEXA.IX2", "Cordexa.Ix3",
                                            "CORDEXA.iX5", "CORDEXA.IX7"};
  const std::vector<std::string> others = {"CORDEXA.def", "CORDEXA.BAK", "CORDEXA.IX8",
                                           "ENGINE.ERR", "IX1"};
  write_index_files(indexes);
  write_index_files(others);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(present(indexes), std::vector<std::string>{});
  EXPECT_EQ(present(others), others);
}

TEST_F(PackerTest, NoIndexFilesPresentEndsNormally) {
  write_data_file({0, FREE, 0, 0});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(record_letters(test_support::read_file(dir.file("CORDEXA.DAT"))), "ADC");
  EXPECT_EQ(screen::where_y(), 15);
  EXPECT_EQ(trimmed(screen_row(15)), "");
}

TEST_F(PackerTest, AnIndexThatCannotBeDeletedIsReportedNotPassedOverAsSuccess) {
  // What went wrong: a failed deletion was skipped without a word and the
  // packer ended with 0, while the index, still naming the old record
  // numbers, stayed beside the packed data file. Now the others are still
  // deleted, and the run-time report names the one left, saying the data
  // file is packed.
  struct Case {
    const char* what;
    bool directory;  // unlink refuses a directory every time
    int err;         // else every file operation from the deletions on fails
    const char* report;
  };
  const Case cases[] = {
      {"a directory in its place", true, 0,
       "Data file packed; could not delete the index file CORDEXA.IX3 - DOS error 5: "
       "Is a directory."},
      {"access denied", false, EACCES,
       "Data file packed; could not delete the index file CORDEXA.IX3 - DOS error 5: "
       "Permission denied."},
      {"a read-only medium", false, EROFS,
       "Data file packed; could not delete the index file CORDEXA.IX3 - DOS error 150: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_data_file({0, FREE, 0});
    write_index_files(EVERY_INDEX);
    SetUp();
    std::vector<std::string> left = {"CORDEXA.IX3"};
    if (c.directory) {
      std::remove(dir.file("CORDEXA.IX3").c_str());
      ASSERT_EQ(::mkdir(dir.file("CORDEXA.IX3").c_str(), 0755), 0);
    } else {
      // IX1 and IX2 missing; the deletions start at IX3.
      std::remove(dir.file("CORDEXA.IX1").c_str());
      std::remove(dir.file("CORDEXA.IX2").c_str());
      write_data_file({0, FREE, 0});
      file_faults::reset_file_operation_count();
      ASSERT_EQ(run(), 0);
      // IX3 and on, before the mark is put back.
      const long before_ix3 = file_faults::file_operation_count() - 5 - UNMARK_OPERATIONS;
      write_data_file({0, FREE, 0});
      write_index_files(
          {"CORDEXA.IX3", "CORDEXA.IX4", "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7"});
      SetUp();
      file_faults::inject_file_fault(before_ix3 + 1, c.err, file_faults::FaultKind::fail, true);
      left = {"CORDEXA.IX3", "CORDEXA.IX4", "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7"};
    }
    EXPECT_EQ(run(), platform::EXIT_IO_ERROR);
    file_faults::clear_file_faults();
    EXPECT_EQ(report_text().substr(0, std::strlen(c.report)), c.report) << report_text();
    EXPECT_EQ(present(EVERY_INDEX), left);
    EXPECT_EQ(record_letters(test_support::read_file(dir.file("CORDEXA.DAT"))), "AC");
    if (c.directory) ::rmdir(dir.file("CORDEXA.IX3").c_str());
  }
}

TEST_F(PackerTest, MissingDataFileIsReportedAndTheIndexFilesKept) {
  // What went wrong: the exit status was the DOS code 2, the status of a
  // command line not understood, and the line was cut mid-word at column
  // 80 ("dir" + "ectory.").
  write_index_files(EVERY_INDEX);
  EXPECT_EQ(run(), platform::EXIT_IO_ERROR);
  EXPECT_EQ(report_text(),
            "Could not open the data file CORDEXA.DAT - DOS error 2: No such file or directory.");
  EXPECT_EQ(trimmed(screen_row(16)), "directory.");
  EXPECT_EQ(trimmed(screen_row(1)), "Packing Routine:");
  EXPECT_EQ(trimmed(screen_row(3)),
            "After packing is completed enter The Ostravel Cordexa system and");
  EXPECT_EQ(screen::where_x(), 1);
  EXPECT_EQ(screen::where_y(), 17);
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.DAT")));
  EXPECT_EQ(present(EVERY_INDEX), EVERY_INDEX);
}

TEST_F(PackerTest, DiskFullWhileWritingTheHeader) {
  write_data_file({0, FREE, 0});
  write_index_files(EVERY_INDEX);
  // Behind the recovery's look and the "in use" mark, the header step's
  // write of record 0 fails (the report and the bytes below show it).
  file_faults::inject_file_fault(RECOVERY_OPERATIONS + MARK_OPERATIONS + 6, ENOSPC);
  EXPECT_EQ(run(), platform::EXIT_IO_ERROR);
  EXPECT_EQ(report_text(),
            "Could not write the data file CORDEXA.DAT - DOS error 101: No space left on device.");
  std::string marked = data_file_bytes({0, FREE, 0});
  marked.replace(engine::IN_USE_MARK_OFFSET, 8, engine::IN_USE_MARK);
  EXPECT_EQ(test_support::read_file(dir.file("CORDEXA.DAT")), marked)
      << "the mark stays for the next start";
  EXPECT_EQ(present(EVERY_INDEX), EVERY_INDEX);
}

// Every file operation of a whole run failing in turn: inside the packing
// the run ends with the report, no contact is lost and every index file is
// kept; a deletion failing once is tried again after the others, so every
// index file goes and the run ends normally.
TEST_F(PackerTest, EachFileOperationFailingInTurn) {
  const std::vector<int32_t> statuses = {0, FREE, 0, 5, FREE, 0, 0};
  const std::string in_use = "ACFG";

  write_data_file(statuses);
  write_index_files(EVERY_INDEX);
  file_faults::reset_file_operation_count();
  ASSERT_EQ(run(), 0);
  const long operations = file_faults::file_operation_count();
  // The mark is put back once the index files are gone.
  const long unmarked_from = operations - UNMARK_OPERATIONS + 1;
  const long pack_operations = unmarked_from - 1 - static_cast<long>(EVERY_INDEX.size());
  ASSERT_GT(pack_operations, 10);

  for (long nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("operation " + std::to_string(nth) + " of " + std::to_string(operations));
    write_data_file(statuses);
    write_index_files(EVERY_INDEX);
    SetUp();
    file_faults::inject_file_fault(nth, EIO);
    int code = run();
    file_faults::clear_file_faults();

    std::string letters = record_letters(test_support::read_file(dir.file("CORDEXA.DAT")));
    for (char letter : in_use) {
      EXPECT_NE(letters.find(letter), std::string::npos) << letter << " lost: " << letters;
    }
    if (nth <= pack_operations || nth >= unmarked_from) {
      EXPECT_EQ(code, platform::EXIT_IO_ERROR);
      std::string report = report_text();
      EXPECT_EQ(report.substr(0, 10), "Could not ") << report;
      EXPECT_EQ(report.substr(report.size() - 37), " - DOS error 162: Input/output error.")
          << report;
      EXPECT_EQ(present(EVERY_INDEX),
                nth <= pack_operations ? EVERY_INDEX : std::vector<std::string>{});
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(letters, "AGCF");
      EXPECT_EQ(report_text(), "");
      EXPECT_EQ(present(EVERY_INDEX), std::vector<std::string>{});
    }
  }
}

}  // namespace

namespace {

// The main program's start refuses a data file whose 14-byte header is
// damaged over whole records and tells the user to run the packer: the
// packer must bring every record back under a sound header.
TEST_F(PackerTest, ADamagedHeaderOverWholeRecordsIsRecovered) {
  write_data_file({0, FREE, 0, 0});
  std::string bytes = test_support::read_file(dir.file("CORDEXA.DAT"));
  const char damaged[14] = {'\x7f', 'z', '\x01', '\x80', 'q', 'q',    'q',
                            'q',    'q', 'q',    'q',    'q', '\x34', '\x12'};
  bytes.replace(0, 14, damaged, 14);
  test_support::write_file(dir.file("CORDEXA.DAT"), bytes);

  EXPECT_EQ(run(), 0);
  std::string packed = test_support::read_file(dir.file("CORDEXA.DAT"));
  EXPECT_EQ(packed.size(), 4u * RECORD_SIZE);
  EXPECT_EQ(load32(packed, 0), -1) << "first_free";
  EXPECT_EQ(load32(packed, 4), 0) << "free_count";
  EXPECT_EQ(engine::load_le16(reinterpret_cast<const uint8_t*>(packed.data()) + 12), RECORD_SIZE);
  EXPECT_EQ(record_letters(packed), "ADC");
}

// The same after an unclean end, with a cut add's part of a record behind
// the last whole one: the engine cannot open the file, so the recovery of
// the open leaves it to the pack, and the mark stays for the next start.
TEST_F(PackerTest, ADamagedHeaderAfterAnUncleanEndIsLeftToThePack) {
  std::string bytes = data_file_bytes({0, FREE, 0, 0});
  bytes.replace(0, 14, std::string(14, 'q'));
  bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
  test_support::write_file(dir.file("CORDEXA.DAT"), bytes + std::string(100, '\0'));

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(report_text(), "");
  std::string packed = test_support::read_file(dir.file("CORDEXA.DAT"));
  EXPECT_EQ(packed.size(), 4u * RECORD_SIZE);
  EXPECT_EQ(load32(packed, 0), -1) << "first_free";
  EXPECT_EQ(record_letters(packed), "ADC");
  EXPECT_TRUE(holds_mark(packed));
}

}  // namespace

namespace {

// A data file a program left without closing it: the mark in record 0, a
// stale free chain in the header, and record 2 all zeros (an add a power
// loss cut). Records 1 and 4 ('A', 'D') are contacts.
std::string unclean_data_file() {
  std::string bytes = data_file_bytes({0, 0, FREE, 0});
  bytes.replace(2 * RECORD_SIZE, RECORD_SIZE, std::string(RECORD_SIZE, '\0'));
  bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
  return bytes;
}

// What went wrong: the packer did none of the recovery of the database's
// open. After an unclean end it took a record of zeros for a contact and
// packed it in among the others, and put the mark back for the next start,
// which then freed it in the middle of the packed file.
TEST_F(PackerTest, AfterAnUncleanEndTheOpensRecoveryRunsFirst) {
  test_support::write_file(dir.file("CORDEXA.DAT"), unclean_data_file());
  write_index_files(EVERY_INDEX);
  EXPECT_EQ(run(), 0);
  std::string packed = test_support::read_file(dir.file("CORDEXA.DAT"));
  EXPECT_EQ(record_letters(packed), "AD");
  EXPECT_EQ(packed.size(), 3u * RECORD_SIZE);
  EXPECT_EQ(load32(packed, 0), -1) << "first_free";
  EXPECT_EQ(load32(packed, 4), 0) << "free_count";
  EXPECT_EQ(packed.substr(14, RECORD_SIZE - 14), std::string(RECORD_SIZE - 14, '\0'))
      << "the mark cleared, no journal left";
  EXPECT_EQ(present(EVERY_INDEX), std::vector<std::string>{});
  EXPECT_EQ(report_text(), "");
}

// The same with every file operation failing in turn: the recovery's
// failures are the packer's run-time error report too (never the engine's
// box), no contact is lost, and the mark stays until the index files are
// gone, so that the next start recovers again.
TEST_F(PackerTest, AfterAnUncleanEndEachFileOperationFailingInTurn) {
  test_support::write_file(dir.file("CORDEXA.DAT"), unclean_data_file());
  write_index_files(EVERY_INDEX);
  file_faults::reset_file_operation_count();
  ASSERT_EQ(run(), 0);
  const long operations = file_faults::file_operation_count();

  for (long nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("operation " + std::to_string(nth) + " of " + std::to_string(operations));
    test_support::write_file(dir.file("CORDEXA.DAT"), unclean_data_file());
    write_index_files(EVERY_INDEX);
    SetUp();
    file_faults::inject_file_fault(nth, EIO);
    int code = run();
    file_faults::clear_file_faults();

    std::string bytes = test_support::read_file(dir.file("CORDEXA.DAT"));
    std::string letters = record_letters(bytes);
    for (char letter : {'A', 'D'}) {
      EXPECT_NE(letters.find(letter), std::string::npos) << letter << " lost: " << letters;
    }
    if (code == 0) {
      EXPECT_EQ(letters, "AD");
      EXPECT_FALSE(holds_mark(bytes));
      continue;
    }
    EXPECT_EQ(code, platform::EXIT_IO_ERROR);
    std::string report = report_text();
    EXPECT_EQ(report.substr(0, 10), "Could not ") << report;
    EXPECT_EQ(report.substr(report.size() - 37), " - DOS error 162: Input/output error.") << report;
    if (nth <= operations - UNMARK_OPERATIONS) {
      EXPECT_TRUE(holds_mark(bytes));
    }
  }
}

}  // namespace
