#include "utilities/pack_data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/data_file.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "shell/startup.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

using test_support::le32;
using test_support::read_file;
using test_support::write_file;

constexpr int SIZE = PACK_RECORD_SIZE;

// Record 0 with a stale header and bytes behind it that must survive.
std::string header_record(int32_t first_free, int32_t free_count, int32_t root_page) {
  std::string bytes = le32(first_free) + le32(free_count) + le32(root_page) + std::string(2, '\0');
  engine::store_le16(reinterpret_cast<uint8_t*>(bytes.data()) + engine::RECORD_SIZE_OFFSET, SIZE);
  for (int i = 14; i < SIZE; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}

// Data record `old` (its number before packing) with a status word: the
// body names the record so that a moved one is recognised.
std::string data_record(int old, int32_t status) {
  std::string bytes = le32(status);
  bytes += std::string(SIZE - 4, static_cast<char>('A' + old));
  return bytes;
}

struct PackCase {
  const char* name;
  std::vector<int32_t> statuses;  // of records 1, 2, ... (0 = in use)
  std::vector<int> expected;      // old numbers of the records afterwards
};

class PackDataFileTest : public UtilitiesTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackDataFileTest, LeavesTheRecordsInUseInOrderAndTheHeaderReset) {
  const PackCase& c = GetParam();
  std::string file = header_record(4, 2, 7);
  for (size_t i = 0; i < c.statuses.size(); ++i) {
    file += data_record(static_cast<int>(i + 1), c.statuses[i]);
  }
  write_file("CORDEXA.DAT", file);

  pack_data_file(21, 2);

  std::string expected = header_record(-1, 0, 0);
  for (int old : c.expected) expected += data_record(old, 0);
  std::string packed = read_file("CORDEXA.DAT");
  ASSERT_EQ(packed.size(), expected.size()) << c.name;
  EXPECT_TRUE(packed == expected) << c.name << ": the bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PackDataFileTest,
                         ::testing::Values(
                             // 5 moves to 2; 4 is free with nothing in use behind it: cut after 3.
                             PackCase{"2 and 4 free", {0, 4, 0, -1, 0}, {1, 5, 3}},
                             PackCase{"only the last free", {0, 0, 0, 0, -1}, {1, 2, 3, 4}},
                             PackCase{"none free", {0, 0, 0}, {1, 2, 3}},
                             PackCase{"no record after record 0", {}, {}},
                             PackCase{"every record free", {2, 3, -1}, {}},
                             // Any nonzero status word is free, 99 and odd values included.
                             PackCase{"first free", {99, 0, 0, 0}, {4, 2, 3}},
                             PackCase{"gaps behind the last move", {0, 5, 0, -1, 4}, {1, 3}},
                             PackCase{"one record in use", {0}, {1}}),
                         [](const ::testing::TestParamInfo<PackCase>& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.name; *p; ++p)
                             name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

// The scans read ahead in blocks of records while moves write into and
// out of them: a file of several blocks with a third of its records free
// packs as the design's scan does, record by record.
TEST_F(UtilitiesTest, APackOverSeveralReadAheadBlocksMovesEveryRecordRight) {
  const int count = 300;
  auto record_of = [](int old, int32_t status) {
    std::string bytes = le32(status) + le32(old);
    bytes += std::string(SIZE - 8, static_cast<char>('a' + old % 26));
    return bytes;
  };
  std::vector<int> slot(count + 1);  // old number in use at each position, 0 free
  std::string file = header_record(-1, 0, 0);
  for (int n = 1; n <= count; ++n) {
    bool in_use = (n * 7919) % 3 != 0;
    slot[n] = in_use ? n : 0;
    file += record_of(n, in_use ? 0 : -1);
  }
  write_file("CORDEXA.DAT", file);
  // The design's result: each gap from the front takes the last record in use.
  for (int p = 1, last = count; p <= last; ++p) {
    if (slot[p] != 0) continue;
    while (last > p && slot[last] == 0) --last;
    if (last <= p) break;
    slot[p] = slot[last];
    slot[last--] = 0;
  }
  std::string expected = header_record(-1, 0, 0);
  for (int p = 1; p <= count && slot[p] != 0; ++p) expected += record_of(slot[p], 0);

  pack_data_file(21, 2);

  std::string packed = read_file("CORDEXA.DAT");
  ASSERT_EQ(packed.size(), expected.size());
  EXPECT_TRUE(packed == expected) << "the bytes differ";
}

TEST_F(UtilitiesTest, PackShowsTheRecordItExaminesAtTheCounter) {
  write_file("CORDEXA.DAT",
             header_record(-1, 0, 0) + data_record(1, 0) + data_record(2, 0) + data_record(3, 0));
  pack_data_file(21, 2);
  EXPECT_EQ(test_support::screen_text(21, 2, 2), "3 ");
  EXPECT_EQ(scan_position, 3);
}

TEST_F(UtilitiesTest, PackWithoutDataFileEndsWithTheRunTimeErrorCode) {
  set_pack_error_report(nullptr);
  EXPECT_EQ(exit_code_of([] { pack_data_file(21, 2); }), platform::EXIT_IO_ERROR);
  EXPECT_NE(test_support::screen_row(2).find("Run-time error 2"), std::string::npos);
}

// The failure of any write of the pack ends the program with its code; the
// hook given by the caller makes the report.
std::string reported_what;
void remember_report(std::string_view what, std::string_view) {
  reported_what = std::string(what);
  platform::end_program(77);
}

TEST_F(UtilitiesTest, PackWriteFailureGoesToTheCallersReport) {
  write_file("CORDEXA.DAT",
             header_record(2, 1, 0) + data_record(1, 0) + data_record(2, -1) + data_record(3, 0));
  set_pack_error_report(remember_report);
  // The look for an import's journal, then open, size, read of record 0,
  // then its write.
  file_faults::inject_file_fault(5, ENOSPC);
  EXPECT_EQ(exit_code_of([] { pack_data_file(21, 2); }), 77);
  EXPECT_EQ(reported_what, "Could not write the data file");
  set_pack_error_report(nullptr);
}

// A pack cut at any file operation (a kill leaves the same files as a
// failed write, the file being nobody's handle but the pack's) is finished
// by the next pack, or by the main program's start, which must come before
// the database's header writes clear record 0's journal bytes. Before the
// journal, a cut between a moved record's copy and the mark of its old
// place left that contact twice. Two files: a small one, and one of 400
// records whose moves step far (more than 64 records from one gap to the
// next: more than a byte a move in the journal) and whose sources lie
// around free records, packed in batches of 9.
TEST_F(UtilitiesTest, APackCutAtAnyFileOperationIsFinishedWithNoContactTwice) {
  const std::vector<int32_t> statuses = {0, 4, 0, -1, 0, 99, 0, 0, 3, 0};
  std::string small = header_record(4, 2, 7);
  for (size_t i = 0; i < statuses.size(); ++i) {
    small += data_record(static_cast<int>(i + 1), statuses[i]);
  }
  std::string far_gaps = header_record(-1, 0, 0);
  for (int n = 1; n <= 400; ++n) {
    bool free_record = n == 5 || (n < 100 && n % 23 == 0) || n == 170 || n == 171 || n == 280 ||
                       (n > 300 && n % 4 == 0);
    far_gaps += data_record(n, free_record ? -1 : 0);
  }
  struct Layout {
    const char* name;
    const std::string& original;
    int batch;
  };
  for (const Layout& layout :
       {Layout{"small", small, MOVE_BATCH}, Layout{"far gaps", far_gaps, 9}}) {
    const std::string& original = layout.original;
    set_move_batch(layout.batch);
    write_file("CORDEXA.DAT", original);
    pack_data_file(21, 2);
    const std::string clean = read_file("CORDEXA.DAT");

    struct Recovery {
      const char* name;
      bool start_first;  // the main program starts (and rewrites the header) before the pack
    };
    const Recovery recoveries[] = {{"packed again", false}, {"started, then packed", true}};
    for (const Recovery& recovery : recoveries) {
      long cuts = 0;
      for (long nth = 1;; ++nth) {
        write_file("CORDEXA.DAT", original);
        file_faults::inject_file_fault(nth, EIO);
        int code = -1;
        try {
          pack_data_file(21, 2);
        } catch (const test_support::ProgramEnded& ended) {
          code = ended.exit_code;
        }
        file_faults::clear_file_faults();
        if (code == -1) break;  // the pack needs fewer file operations
        ++cuts;
        if (recovery.start_first) {
          finish_interrupted_move();
          // The engine's header write: record 0 behind the header as zeros.
          std::string bytes = read_file("CORDEXA.DAT");
          std::fill(bytes.begin() + 14, bytes.begin() + SIZE, '\0');
          write_file("CORDEXA.DAT", bytes);
        }
        pack_data_file(21, 2);
        std::string packed = read_file("CORDEXA.DAT");
        ASSERT_EQ(packed.size(), clean.size())
            << layout.name << ", " << recovery.name << ", cut at " << nth;
        EXPECT_TRUE(packed.compare(0, 14, clean, 0, 14) == 0 &&
                    packed.compare(SIZE, std::string::npos, clean, SIZE) == 0)
            << layout.name << ", " << recovery.name << ", cut at file operation " << nth
            << ": the records differ";
      }
      EXPECT_GT(cuts, 20) << layout.name << ", " << recovery.name;
    }
  }
  set_move_batch(MOVE_BATCH);
}

// Before the batches, nothing was committed between a move's copy and the
// mark of its source, so a power loss could keep the mark and lose the
// copy: that contact was gone. A pack cut by a simulated power loss at any
// file operation (each page written since the last commit kept or lost by
// the seed's coins) leaves, after the next start or the next pack, every
// record in use there exactly once and unchanged.
TEST_F(UtilitiesTest, APackCutByAPowerLossAtAnyFileOperationLosesAndDoublesNothing) {
  // 14 moves in batches of 4: every other record of 1..28 free, 29..40 in use.
  set_move_batch(4);
  std::string original = header_record(2, 14, 7);
  std::vector<int> in_use;
  for (int n = 1; n <= 40; ++n) {
    bool used = n > 28 || n % 2 == 1;
    std::string record = le32(used ? 0 : -1) + le32(n);
    record += std::string(SIZE - 8, static_cast<char>('a' + n % 26));
    original += record;
    if (used) in_use.push_back(n);
  }
  write_file("CORDEXA.DAT", original);
  pack_data_file(21, 2);
  const std::string clean = read_file("CORDEXA.DAT");
  auto same_records = [&clean](const std::string& packed) {
    return packed.size() == clean.size() && packed.compare(0, 14, clean, 0, 14) == 0 &&
           packed.compare(SIZE, std::string::npos, clean, SIZE) == 0;
  };
  // Each record in use, by the number it had, found once and whole.
  auto census_problems = [&original, &in_use](const std::string& bytes) {
    std::map<int, int> found;
    std::string problems;
    for (size_t at = SIZE; at + SIZE <= bytes.size(); at += SIZE) {
      const auto* record = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      if (engine::load_le32(record) != 0) continue;
      int old = engine::load_le32(record + 4);
      if (old < 1 || old > 40 ||
          bytes.compare(at + 4, SIZE - 4, original, static_cast<size_t>(old) * SIZE + 4,
                        SIZE - 4) != 0) {
        problems += "a record in use that is no record of the file; ";
      } else {
        found[old] += 1;
      }
    }
    for (int old : in_use) {
      if (found[old] != 1)
        problems += std::to_string(old) + " " + std::to_string(found[old]) + " times; ";
    }
    return problems;
  };

  long cuts = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (long nth = 1;; ++nth) {
      write_file("CORDEXA.DAT", original);
      int status = file_faults::run_until_power_loss(
          nth, seed, [] { pack_data_file(21, 2); }, file_faults::AfterBody::exit);
      ASSERT_TRUE(WIFEXITED(status)) << "cut at " << nth;
      if (WEXITSTATUS(status) == 0) break;  // the pack needs fewer file operations
      ASSERT_EQ(WEXITSTATUS(status), file_faults::POWER_LOST_STATUS) << "cut at " << nth;
      ++cuts;
      const std::string cut = read_file("CORDEXA.DAT");
      const bool journal_left = test_support::file_exists("CORDEXA.PKJ");
      const std::string cut_journal = journal_left ? read_file("CORDEXA.PKJ") : "";
      const std::string where = "seed " + std::to_string(seed) + ", cut at " + std::to_string(nth);

      finish_interrupted_move();
      pack_data_file(21, 2);
      EXPECT_TRUE(same_records(read_file("CORDEXA.DAT"))) << where << ", packed again";

      // The main program's start, then a pack. The start rebuilds indexes
      // from these records: done for one seed, it costs most of the time.
      if (seed != 1) continue;
      write_file("CORDEXA.DAT", cut);
      if (journal_left) write_file("CORDEXA.PKJ", cut_journal);
      shell::open_database_files(nullptr);
      contacts::close_database();
      EXPECT_EQ(census_problems(read_file("CORDEXA.DAT")), "") << where << ", started";
      pack_data_file(21, 2);
      EXPECT_TRUE(same_records(read_file("CORDEXA.DAT"))) << where << ", started, then packed";
    }
  }
  set_move_batch(MOVE_BATCH);
  // Some 43 file operations a seed, each cut once (each destination is
  // written once a batch; the marks of sources that follow each other are
  // one write).
  EXPECT_GT(cuts, 3 * 40);
}

// The journal forms, written by hand as pack_data_file.h lays them out: the
// packed one the pack writes and the fixed pairs of earlier packs. Each
// names three moves, copied and not yet marked; finishing makes them.
TEST_F(UtilitiesTest, JournalsOfEachFormAreFinishedAsTheirLayoutSays) {
  // Moves 2 <- 300, 80 <- 299 (a step of 78: two bytes), 81 <- 250 (its
  // source not right below the last one).
  const std::string packed_moves = le32(2) + le32(300) + "\x9A\x01" + "\x01\x2F";
  const std::string pairs = le32(2) + le32(300) + le32(80) + le32(299) + le32(81) + le32(250);
  struct Form {
    const char* name;
    std::string tag;
    std::string moves;
  };
  const Form forms[] = {{"packed", "PACKMOVD", packed_moves}, {"pairs", "PACKMOVS", pairs}};
  for (const Form& form : forms) {
    std::string file = header_record(-1, 0, 0);
    for (int n = 1; n <= 300; ++n) {
      int copy_of = n == 2 ? 300 : n == 80 ? 299 : n == 81 ? 250 : n;
      file += data_record(copy_of, 0);
    }
    std::string journal = form.tag + le32(3) + le32(0) + form.moves;
    std::string check(8, '\0');
    engine::store_le64(
        reinterpret_cast<uint8_t*>(check.data()),
        engine::fnv1a(reinterpret_cast<const uint8_t*>(journal.data()), journal.size()));
    file.replace(14, journal.size() + 8, journal + check);
    for (bool damaged : {true, false}) {
      std::string on_file = file;
      if (damaged) on_file[14 + journal.size()] ^= 1;  // the check no longer holds
      write_file("CORDEXA.DAT", on_file);
      finish_interrupted_move();
      std::string finished = read_file("CORDEXA.DAT");
      if (damaged) {
        EXPECT_TRUE(finished == on_file) << form.name << ": a damaged journal was followed";
        continue;
      }
      EXPECT_EQ(finished.substr(14, journal.size() + 8), std::string(journal.size() + 8, '\0'))
          << form.name;
      for (int source : {300, 299, 250}) {
        EXPECT_EQ(finished.substr(static_cast<size_t>(source) * SIZE, 4), le32(MOVED_MARK))
            << form.name << ", source " << source;
      }
      for (int destination : {2, 80, 81}) {
        EXPECT_EQ(finished.substr(static_cast<size_t>(destination) * SIZE, 4), le32(0))
            << form.name << ", destination " << destination;
      }
      EXPECT_TRUE(finished.compare(81 * SIZE, SIZE, data_record(250, 0)) == 0) << form.name;
    }
  }
}

// The move journal beside the data file, as pack_data_file.h lays it out:
// its head with `tag` and the records the pack began with, then each
// section's packed moves (or the cut) with the check of all bytes before.
struct Section {
  int32_t count;
  int32_t end;
  std::string moves;
};
std::string check_of(const std::string& bytes) {
  std::string check(8, '\0');
  engine::store_le64(reinterpret_cast<uint8_t*>(check.data()),
                     engine::fnv1a(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return check;
}
std::string move_journal(const std::string& tag, int32_t records,
                         const std::vector<Section>& sections) {
  std::string bytes = "PACKJRNL" + tag + le32(records);
  bytes += check_of(bytes);
  for (const Section& section : sections) {
    bytes += le32(section.count) + le32(section.end) + section.moves;
    bytes += check_of(bytes);
  }
  return bytes;
}

// Which journals found beside the data file are followed. One is made
// again only where its moves may have been begun: it is this file's (the
// tag of record 0, the length the pack began with) and each of its
// sections is sound behind sound ones. Any other counts for nothing: its
// moves were never begun, since none is made before its section and the
// tag are on disk. The file: records 2, 80 and 81 free; the three moves
// 2 <- 300, 80 <- 299, 81 <- 250 journaled and not yet made.
TEST_F(UtilitiesTest, AMoveJournalIsFollowedOnlyWhereItsMovesMayHaveBegun) {
  const std::string tag = "\x11\x22\x33\x44\x55\x66\x77\x88";
  const std::string first = le32(2) + le32(300);
  const std::string rest = "\x9A\x01" + std::string("\x01\x2F", 2);
  const std::string all_three = first + rest;
  const std::string last_two = le32(80) + le32(299) + "\x01\x2F";
  struct Case {
    const char* name;
    std::string record_0_tag;  // at bytes 14..29 of record 0
    std::string journal;       // empty: none
    int32_t records;           // of the data file (301, or 300 once cut)
    std::vector<int> moved;    // destinations filled
  };
  const std::string named = "PACKFILE" + tag;
  std::string torn = move_journal(tag, 301, {{3, 0, all_three}});
  torn[torn.size() - 3] ^= 1;
  std::string torn_second = move_journal(tag, 301, {{1, 0, first}, {2, 0, last_two}});
  torn_second.resize(torn_second.size() - 5);
  const Case cases[] = {
      {"sound", named, move_journal(tag, 301, {{3, 0, all_three}}), 301, {2, 80, 81}},
      {"two sections",
       named,
       move_journal(tag, 301, {{1, 0, first}, {2, 0, last_two}}),
       301,
       {2, 80, 81}},
      {"the second section torn", named, torn_second, 301, {2}},
      {"its only section torn", named, torn, 301, {}},
      {"another pack's tag",
       "PACKFILE" + std::string(8, 'x'),
       move_journal(tag, 301, {{3, 0, all_three}}),
       301,
       {}},
      {"another length", named, move_journal(tag, 400, {{3, 0, all_three}}), 301, {}},
      {"no tag in record 0",
       std::string(16, '\0'),
       move_journal(tag, 301, {{3, 0, all_three}}),
       301,
       {}},
      {"a tag without its journal", named, "", 301, {}},
  };
  for (const Case& c : cases) {
    std::string file = header_record(-1, 0, 0);
    for (int n = 1; n < c.records; ++n) {
      bool free_record = n == 2 || n == 80 || n == 81;
      file += data_record(n, free_record ? -1 : 0);
    }
    file.replace(14, 16, c.record_0_tag);
    write_file("CORDEXA.DAT", file);
    std::remove("CORDEXA.PKJ");
    if (!c.journal.empty()) write_file("CORDEXA.PKJ", c.journal);

    finish_interrupted_move();

    const std::string finished = read_file("CORDEXA.DAT");
    const bool tagged = c.record_0_tag.starts_with("PACKFILE");
    // A tag is always cleared and its journal removed; a journal no tag
    // names is not even looked at.
    EXPECT_EQ(finished.substr(14, 16), tagged ? std::string(16, '\0') : c.record_0_tag) << c.name;
    EXPECT_EQ(test_support::file_exists("CORDEXA.PKJ"), !tagged && !c.journal.empty()) << c.name;
    const int sources[] = {300, 299, 250};
    const int destinations[] = {2, 80, 81};
    for (size_t i = 0; i < 3; ++i) {
      const bool made = std::find(c.moved.begin(), c.moved.end(), destinations[i]) != c.moved.end();
      EXPECT_EQ(finished.substr(static_cast<size_t>(destinations[i]) * SIZE, SIZE),
                made ? data_record(sources[i], 0) : data_record(destinations[i], -1))
          << c.name << ", destination " << destinations[i];
      EXPECT_EQ(finished.substr(static_cast<size_t>(sources[i]) * SIZE, 4),
                le32(made ? MOVED_MARK : 0))
          << c.name << ", source " << sources[i];
    }
  }
}

// A journal naming the cut once every move is on disk: only the cut is
// made again, never a move (a cut lost to a power loss may bring the
// sources back as zeros, which a move made again would copy over the
// contacts), and a file already cut is left as it is.
TEST_F(UtilitiesTest, AJournalNamingTheCutMakesOnlyTheCut) {
  const std::string tag(8, 'T');
  std::string packed = header_record(-1, 0, 0);
  for (int n = 1; n <= 3; ++n) packed += data_record(n, 0);
  // Record 2 was moved in from 5, whose place a lost cut left as zeros.
  std::string uncut = packed + data_record(4, MOVED_MARK) + std::string(SIZE, '\0');
  const std::string journal = move_journal(tag, 6, {{1, 0, le32(2) + le32(5)}, {0, 4, ""}});
  for (const std::string& on_file : {uncut, packed}) {
    std::string file = on_file;
    file.replace(14, 16, "PACKFILE" + tag);
    write_file("CORDEXA.DAT", file);
    write_file("CORDEXA.PKJ", journal);
    finish_interrupted_move();
    std::string expected = packed;
    std::fill(expected.begin() + 14, expected.begin() + 30, '\0');
    EXPECT_TRUE(read_file("CORDEXA.DAT") == expected)
        << (on_file.size() == packed.size() ? "cut" : "not cut") << ": the bytes differ";
    EXPECT_FALSE(test_support::file_exists("CORDEXA.PKJ"));
  }
}

// Every file operation of a pack whose moves go in one large section (more
// than the 507 that record 0's journal held, and more than the 512 the
// pack makes at a time) cut by a power loss: after the next pack, or the start and a
// pack, every record in use is there once and the file is as the uncut
// pack leaves it.
TEST_F(UtilitiesTest, APowerLossAtAnyOperationOfALargeSectionLosesAndDoublesNothing) {
  // 1,050 records: the first 525 free but 5, the rest in use but 8: 517
  // moves, their sources in runs between the free ones.
  std::string original = header_record(-1, 0, 0);
  for (int n = 1; n <= 1050; ++n) {
    bool free_record = n <= 525 ? n % 100 != 7 : n % 64 == 0;
    original += le32(free_record ? -1 : 0) + le32(n) + std::string(SIZE - 8, 'a' + n % 26);
  }
  write_file("CORDEXA.DAT", original);
  file_faults::reset_file_operation_count();
  pack_data_file(21, 2);
  const long operations = file_faults::file_operation_count();
  const std::string clean = read_file("CORDEXA.DAT");
  // Every operation in the long run; in the short one the journal's steps
  // at both ends and every third move's in between.
  const char* long_run = std::getenv("CORDEXA_LONG_TESTS");
  const bool every = long_run != nullptr && *long_run != '\0' && std::string(long_run) != "0";
  long cuts = 0;
  for (long nth = 1;; ++nth) {
    if (!every && nth > 40 && nth < operations - 40 && nth % 3 != 0) continue;
    write_file("CORDEXA.DAT", original);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      file_faults::arm_power_loss(nth, static_cast<uint32_t>(nth));
      pack_data_file(21, 2);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "cut at " << nth;
    if (WEXITSTATUS(status) == 0) break;
    ASSERT_EQ(WEXITSTATUS(status), file_faults::POWER_LOST_STATUS) << "cut at " << nth;
    ++cuts;
    // Every other cut finished by the main program's start (as far as the
    // pack is concerned: the journal finished, then the header's bytes
    // behind it cleared by the engine's header write), then packed.
    finish_interrupted_move();
    if (nth % 2 == 0) {
      std::string bytes = read_file("CORDEXA.DAT");
      std::fill(bytes.begin() + 14, bytes.begin() + SIZE, '\0');
      write_file("CORDEXA.DAT", bytes);
    }
    pack_data_file(21, 2);
    const std::string packed = read_file("CORDEXA.DAT");
    ASSERT_EQ(packed.size(), clean.size()) << "cut at " << nth;
    ASSERT_TRUE(packed.compare(SIZE, std::string::npos, clean, SIZE) == 0)
        << "cut at " << nth << ": the records differ";
    ASSERT_FALSE(test_support::file_exists("CORDEXA.PKJ")) << "cut at " << nth;
  }
  // Each move's write, the marks' runs and the reads: some 560 file
  // operations.
  EXPECT_GT(operations, 517);
  EXPECT_GT(cuts, every ? 517 : 200);
  std::printf("large section: %ld file operations, %ld cut\n", operations, cuts);
}

// A journal left by a pack of the single-move form is finished too.
TEST_F(UtilitiesTest, ASingleMoveJournalOfAnEarlierPackIsFinished) {
  // Record 3 copied to 2, not yet marked.
  std::string file =
      header_record(-1, 0, 0) + data_record(1, 0) + data_record(3, 0) + data_record(3, 0);
  file.replace(14, 20, "PACKMOVE" + le32(2) + le32(3) + le32(2 ^ 3 ^ 0x4D4F5645));
  write_file("CORDEXA.DAT", file);
  finish_interrupted_move();
  std::string finished = read_file("CORDEXA.DAT");
  EXPECT_EQ(finished.substr(14, 20), std::string(20, '\0'));
  EXPECT_EQ(finished.substr(3 * SIZE, 4), le32(MOVED_MARK));
  EXPECT_TRUE(finished.compare(2 * SIZE, SIZE, data_record(3, 0)) == 0);
}

TEST_F(UtilitiesTest, FinishingWithNoJournalChangesNothing) {
  const std::string file = header_record(4, 2, 7) + data_record(1, 0) + data_record(2, 4);
  write_file("CORDEXA.DAT", file);
  finish_interrupted_move();
  EXPECT_TRUE(read_file("CORDEXA.DAT") == file);
  // No data file yet: left to the database's own open.
  std::remove("CORDEXA.DAT");
  finish_interrupted_move();
  EXPECT_FALSE(test_support::file_exists("CORDEXA.DAT"));
}

}  // namespace
}  // namespace utilities
