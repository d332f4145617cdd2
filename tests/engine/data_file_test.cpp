// Record files: byte layout, free chain, reopening and every fatal error.
#include "engine/data_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/index_file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using engine::DataFile;
using engine_test::EngineTest;
using engine_test::error_file_lines;
using engine_test::record_of;
using engine_test::run_to_end;
using test_support::read_file;

// The largest record size the engine accepts in these tests: the cases below ask for 570 and get
// error 1000.
constexpr uint16_t SIZE = 569;

class DataFileTest : public EngineTest {
 protected:
  // The handle under test. The framework builds a new fixture object for each test, so no chain or
  // header state carries over from one test to the next.
  DataFile file;
};

// The header takes a whole record slot, number 0, so a file without data already has length 1.
TEST_F(DataFileTest, CreatedFileIsOneHeaderRecordByteForByte) {
  engine::create_data_file(file, "T.DAT", SIZE);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::file_length(file), 1);
  std::string bytes = read_file("T.DAT");
  std::string expected(SIZE, '\0');
  // The length 14 is passed because the literal contains zero bytes; without it the copy would
  // stop after the four FF bytes. Those four are first_free = -1, the empty chain, and the last
  // two are the record size low byte first: 0x0239 = 569.
  expected.replace(0, 14, "\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0\x39\x02", 14);
  EXPECT_EQ(bytes, expected);
  engine::close_data_file(file);
  // Closing writes the header again, so the bytes must come out the same when nothing has changed.
  EXPECT_EQ(read_file("T.DAT"), expected);
}

TEST_F(DataFileTest, RecordsAreNumberedFromOneAndStoredAtTheirOffset) {
  engine::create_data_file(file, "T.DAT", SIZE);
  EXPECT_EQ(engine::add_record(file, record_of('a').data()), 1);
  EXPECT_EQ(engine::add_record(file, record_of('b').data()), 2);
  // The length counts the header record too: two records give 3, which is also the number the next
  // appended record would get.
  EXPECT_EQ(engine::file_length(file), 3);
  std::string bytes = read_file("T.DAT");
  ASSERT_EQ(bytes.size(), 3u * SIZE);
  EXPECT_EQ(bytes.substr(SIZE, SIZE), record_of('a'));
  EXPECT_EQ(bytes.substr(2 * SIZE, SIZE), record_of('b'));
  std::string back(SIZE, '?');
  engine::read_record(file, 2, back.data());
  EXPECT_EQ(back, record_of('b'));
  EXPECT_TRUE(engine::record_in_use(back.data()));
}

// After deleting 3 and then 5 the chain runs 5 -> 3 -> -1. Only the head is kept in the handle;
// the rest is linked through the freed records themselves.
TEST_F(DataFileTest, FreedRecordsAreReusedLastInFirstOut) {
  engine::create_data_file(file, "T.DAT", SIZE);
  for (char c = 'a'; c <= 'f'; ++c) engine::add_record(file, record_of(c).data());
  engine::delete_record(file, 3);
  engine::delete_record(file, 5);
  EXPECT_EQ(file.first_free, 5);
  EXPECT_EQ(file.free_count, 2);
  std::string bytes = read_file("T.DAT");
  // A freed record holds the previous head of the chain, then zeros.
  std::string freed3(SIZE, '\0');
  // Record 3 was freed while the chain was empty, so its link is -1. Record 5, freed second, links
  // to 3.
  engine::store_le32(reinterpret_cast<uint8_t*>(freed3.data()), -1);
  std::string freed5(SIZE, '\0');
  engine::store_le32(reinterpret_cast<uint8_t*>(freed5.data()), 3);
  EXPECT_EQ(bytes.substr(3 * SIZE, SIZE), freed3);
  EXPECT_EQ(bytes.substr(5 * SIZE, SIZE), freed5);
  // The link lies in the first four bytes, where a record in use has zeros. Even the end of the
  // chain, -1, therefore reads as free.
  EXPECT_FALSE(engine::record_in_use(bytes.data() + 3 * SIZE));

  struct Step {
    int32_t number;
    int32_t free_count;
  };
  // The chain gives back 5 and then 3. With it empty, the third record is appended after the six
  // already there and becomes number 7.
  const Step steps[] = {{5, 1}, {3, 0}, {7, 0}};
  for (const Step& step : steps) {
    EXPECT_EQ(engine::add_record(file, record_of('x').data()), step.number);
    EXPECT_EQ(file.free_count, step.free_count) << "after record " << step.number;
  }
  EXPECT_EQ(file.first_free, -1);
}

TEST_F(DataFileTest, ReopeningKeepsTheHeaderAndCountsWholeRecords) {
  engine::create_data_file(file, "T.DAT", SIZE);
  for (char c = 'a'; c <= 'd'; ++c) engine::add_record(file, record_of(c).data());
  engine::delete_record(file, 2);
  // Changed in memory only; it reaches the disk through the header that close_data_file writes.
  file.root_page = 77;
  engine::close_data_file(file);
  // A trailing partial record does not count.
  std::string bytes = read_file("T.DAT");
  // The file is now 5 * 569 + 100 = 2945 bytes, and the division drops the remainder, so the
  // length stays 5.
  test_support::write_file("T.DAT", bytes + std::string(100, 'z'));

  DataFile again;
  engine::open_data_file(again, "T.DAT", SIZE);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(again.first_free, 2);
  EXPECT_EQ(again.free_count, 1);
  EXPECT_EQ(again.root_page, 77);
  EXPECT_EQ(again.record_size, SIZE);
  EXPECT_EQ(engine::file_length(again), 5);
  // The chain survived the reopening: record 2 is filled again instead of a new one being placed
  // after the partial record.
  EXPECT_EQ(engine::add_record(again, record_of('y').data()), 2);
  engine::close_data_file(again);
}

TEST_F(DataFileTest, NamesAreFoundWithoutRegardToCaseAndCut) {
  engine::create_data_file(file, "cordexa.dat", SIZE);
  engine::close_data_file(file);
  engine::open_data_file(file, "CORDEXA.DAT", SIZE);
  EXPECT_TRUE(engine::engine_ok);
  // The handle keeps the name as the caller spelled it, not the spelling found on disk.
  EXPECT_STREQ(file.name, "CORDEXA.DAT");
  engine::close_data_file(file);

  // Names are cut to 66 characters, and the file on disk gets the shortened name as well.
  std::string long_name(80, 'n');
  engine::create_data_file(file, long_name, SIZE);
  EXPECT_EQ(std::string(file.name), long_name.substr(0, 66));
  EXPECT_TRUE(test_support::file_exists(long_name.substr(0, 66)));
  engine::close_data_file(file);
}

// A file that cannot be opened or created leaves engine_ok false and writes no error report, so
// callers must test engine_ok before they use the handle.
TEST_F(DataFileTest, RefusedOpenAndCreateAreReportedNotFatal) {
  engine::open_data_file(file, "MISSING.DAT", SIZE);
  EXPECT_FALSE(engine::engine_ok);
  EXPECT_EQ(engine::engine_error, platform::DOS_FILE_NOT_FOUND);
  EXPECT_FALSE(test_support::file_exists("ENGINE.ERR"));

  // Cleared so that the check below can tell that a refused create leaves engine_error as it was;
  // only engine_ok shows the failure.
  engine::engine_error = 0;
  engine::create_data_file(file, "no/such/dir/T.DAT", SIZE);
  EXPECT_FALSE(engine::engine_ok);
  EXPECT_EQ(engine::engine_error, 0);
  EXPECT_FALSE(test_support::file_exists("ENGINE.ERR"));
}

TEST_F(DataFileTest, OneRecordTransferIsOneSystemCall) {
  engine::create_data_file(file, "T.DAT", SIZE);
  std::string record = record_of('a');
  struct Case {
    const char* what;
    std::function<void()> action;
    long operations;
  };
  const Case cases[] = {
      {"append", [&] { engine::add_record(file, record.data()); }, 1},
      {"append", [&] { engine::add_record(file, record.data()); }, 1},
      {"read", [&] { engine::read_record(file, 1, record.data()); }, 1},
      {"delete", [&] { engine::delete_record(file, 1); }, 1},
      {"reuse", [&] { engine::add_record(file, record.data()); }, 2},
  };
  for (const Case& c : cases) {
    file_faults::reset_file_operation_count();
    c.action();
    EXPECT_EQ(file_faults::file_operation_count(), c.operations) << c.what;
  }
}

// A batch gives every record in its place, in the caller's order; records
// that lie close are read in one transfer, and a run is at most
// READ_BATCH_SPAN bytes.
TEST_F(DataFileTest, ReadRecordBatchGivesEachRecordInItsPlace) {
  engine::create_data_file(file, "T.DAT", SIZE);
  auto record_numbered = [](int32_t n) {
    std::string bytes = record_of(static_cast<char>('a' + n % 26));
    engine::store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, n);
    return bytes;
  };
  for (int32_t n = 1; n <= 300; ++n) engine::add_record(file, record_numbered(n).data());
  std::vector<int32_t> descending(200);
  for (int32_t i = 0; i < 200; ++i) descending[static_cast<size_t>(i)] = 200 - i;
  struct Case {
    const char* what;
    std::vector<int32_t> numbers;
    long operations;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {7}, 1},
      {"neighbours out of order", {3, 1, 2}, 1},
      {"four between: one run", {1, 6}, 1},
      {"five between: two", {1, 7}, 2},
      {"a repeat far from the rest", {10, 1, 10}, 2},
      {"repeats inside a run", {5, 4, 5, 4}, 1},
      {"a run longer than the span", descending, 2},
  };
  for (const Case& c : cases) {
    std::string out(c.numbers.size() * SIZE, '?');
    file_faults::reset_file_operation_count();
    engine::read_record_batch(file, c.numbers.data(), static_cast<int32_t>(c.numbers.size()),
                              out.data());
    EXPECT_EQ(file_faults::file_operation_count(), c.operations) << c.what;
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(out.substr(i * SIZE, SIZE), record_numbered(c.numbers[i])) << c.what << " " << i;
    }
    // The quiet read gives the same, outside the file layer.
    std::string quiet(c.numbers.size() * SIZE, '?');
    engine::BatchRoom room;
    file_faults::reset_file_operation_count();
    EXPECT_TRUE(engine::read_record_batch_quietly(
        file, c.numbers.data(), static_cast<int32_t>(c.numbers.size()), quiet.data(), room))
        << c.what;
    EXPECT_EQ(file_faults::file_operation_count(), 0) << c.what;
    EXPECT_EQ(quiet, out) << c.what;
  }
  // A record, or a run, past the end: false, for read_record_batch to report.
  for (std::vector<int32_t> numbers : {std::vector<int32_t>{2, 312}, {298, 301, 299}, {-1}}) {
    std::string quiet(numbers.size() * SIZE, '?');
    engine::BatchRoom room;
    EXPECT_FALSE(engine::read_record_batch_quietly(
        file, numbers.data(), static_cast<int32_t>(numbers.size()), quiet.data(), room))
        << numbers[0];
  }
}

// Every fatal error of a record file: the number, the record in the report,
// exit code 0.
struct FatalCase {
  const char* what;
  // Runs entirely inside run_to_end, its preparation included, so a fatal error while the file is
  // being made would also count as the ending.
  std::function<void(DataFile&)> action;
  uint16_t error;
  // 0 where the failure concerns the header or the file as a whole rather than one data record.
  int32_t record;
};

// The test framework finds this by argument-dependent lookup, so it has to stay in the namespace
// of FatalCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FatalCase& c, std::ostream* out) {
  *out << c.what;
}

class DataFileFatalTest : public DataFileTest, public ::testing::WithParamInterface<FatalCase> {};

// Leaves a closed T.DAT with records 1 to `records`. They are all zeros, so their first four bytes
// mark them as in use.
void make_file(uint16_t size, int records) {
  DataFile made;
  engine::create_data_file(made, "T.DAT", size);
  std::string record(size, '\0');
  for (int i = 0; i < records; ++i) engine::add_record(made, record.data());
  engine::close_data_file(made);
}

TEST_P(DataFileFatalTest, EndsWithTheErrorAndItsRecord) {
  const FatalCase& c = GetParam();
  engine_test::Ending end = run_to_end([&] { c.action(file); });
  ASSERT_TRUE(end.ended) << c.what;
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(end.error, c.error);
  std::vector<std::string> lines = error_file_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Error " + std::to_string(c.error) + std::string(program::ERROR_DETAIL));
  EXPECT_EQ(lines[4], "File: T.DAT");
  EXPECT_EQ(lines[5], "Record: " + std::to_string(c.record));
}

const FatalCase fatal_cases[] = {
    {"read one past the end",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       std::string buffer(SIZE, '\0');
       // Two records and the header give length 3, so the last valid number is 2 and this reads
       // record 3.
       engine::read_record(f, engine::file_length(f), buffer.data());
     },
     100, 3},
    {"negative record",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       std::string buffer(SIZE, '\0');
       engine::read_record(f, -4, buffer.data());
     },
     100, -4},
    {"short read",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       std::string buffer(SIZE, '\0');
       file_faults::inject_file_fault(1, 0, file_faults::FaultKind::short_);
       engine::read_record(f, 1, buffer.data());
     },
     100, 1},
    {"read fails",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       std::string buffer(SIZE, '\0');
       file_faults::inject_file_fault(1, EIO);
       engine::read_record(f, 2, buffer.data());
     },
     100, 2},
    {"disk full",
     [](DataFile& f) {
       engine::create_data_file(f, "T.DAT", SIZE);
       std::string record = record_of('a');
       file_faults::inject_file_fault(1, ENOSPC);
       engine::add_record(f, record.data());
     },
     101, 1},
    {"short write",
     [](DataFile& f) {
       engine::create_data_file(f, "T.DAT", SIZE);
       std::string record = record_of('a');
       engine::add_record(f, record.data());
       file_faults::inject_file_fault(1, 0, file_faults::FaultKind::short_);
       engine::add_record(f, record.data());
     },
     101, 2},
    {"read-only medium",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       file_faults::inject_file_fault(1, EROFS);
       engine::delete_record(f, 2);
     },
     101, 2},
    {"create 570", [](DataFile& f) { engine::create_data_file(f, "T.DAT", 570); }, 1000, 0},
    {"create 13", [](DataFile& f) { engine::create_data_file(f, "T.DAT", 13); }, 1001, 0},
    {"open 570",
     [](DataFile& f) {
       make_file(SIZE, 0);
       engine::open_data_file(f, "T.DAT", 570);
     },
     1000, 0},
    {"open another size",
     [](DataFile& f) {
       make_file(100, 10);
       engine::open_data_file(f, "T.DAT", SIZE);
     },
     1003, 0},
    {"open a file shorter than a record",
     [](DataFile& f) {
       test_support::write_file("T.DAT", std::string(20, '\0'));
       engine::open_data_file(f, "T.DAT", SIZE);
     },
     100, 0},
    {"delete record 0",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       engine::delete_record(f, 0);
     },
     1006, 0},
    {"delete beyond the file",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       engine::delete_record(f, 3);
     },
     1006, 3},
    {"commit fails",
     [](DataFile& f) {
       engine::create_data_file(f, "T.DAT", SIZE);
       file_faults::inject_file_fault(2, EIO);
       engine::flush_data_file(f);
     },
     platform::DOS_GENERAL_FAILURE, 0},
    {"header write at close fails",
     [](DataFile& f) {
       engine::create_data_file(f, "T.DAT", SIZE);
       file_faults::inject_file_fault(1, EROFS);
       engine::close_data_file(f);
     },
     101, 0},
    {"free chain points beyond the file",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       f.first_free = 9;
       f.free_count = 1;
       std::string record = record_of('a');
       engine::add_record(f, record.data());
     },
     100, 9},
    {"free chain link beyond the file",
     [](DataFile& f) {
       make_file(SIZE, 3);
       engine::open_data_file(f, "T.DAT", SIZE);
       engine::delete_record(f, 2);
       std::string link(SIZE, '\0');
       engine::store_le32(reinterpret_cast<uint8_t*>(link.data()), 40);
       engine::write_record(f, 2, link.data());
       std::string record = record_of('a');
       engine::add_record(f, record.data());
     },
     100, 40},
    {"batch naming a record past the end, alone",
     [](DataFile& f) {
       make_file(SIZE, 5);
       engine::open_data_file(f, "T.DAT", SIZE);
       const int32_t numbers[] = {2, 12, 3, 20};
       std::string buffer(4 * SIZE, '\0');
       engine::read_record_batch(f, numbers, 4, buffer.data());
     },
     100, 12},
    {"batch whose run goes past the end",
     [](DataFile& f) {
       make_file(SIZE, 5);
       engine::open_data_file(f, "T.DAT", SIZE);
       const int32_t numbers[] = {7, 4, 6};
       std::string buffer(3 * SIZE, '\0');
       engine::read_record_batch(f, numbers, 3, buffer.data());
     },
     100, 6},
    {"free chain head below -1",
     [](DataFile& f) {
       make_file(SIZE, 2);
       engine::open_data_file(f, "T.DAT", SIZE);
       f.first_free = -7;
       f.free_count = 1;
       std::string record = record_of('a');
       engine::add_record(f, record.data());
     },
     1008, -7},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataFileFatalTest, ::testing::ValuesIn(fatal_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// What went wrong: after a kill between flushes the header on disk still
// named as first_free a record that had been reused since; the next
// add_record after the restart took it from the chain and overwrote a live
// contact (or ended the program with a damaged chain when the count was
// stale). A data file's stale chain is now dropped instead: nothing in use
// is overwritten, and the program goes on.
struct StaleChainCase {
  const char* name;
  std::function<void(DataFile&)> make_stale;  // on a file of records 1..5 in use
  int32_t expected_number;                    // of the next add_record
};

class StaleChainTest : public DataFileTest, public ::testing::WithParamInterface<StaleChainCase> {};

TEST_P(StaleChainTest, NextAddOverwritesNothingInUse) {
  engine::create_data_file(file, "T.DAT", SIZE);
  for (char c = 'a'; c <= 'e'; ++c) {
    std::string r = record_of(c);
    engine::add_record(file, r.data());
  }
  GetParam().make_stale(file);
  // Taken after make_stale, so that the deletions and links it wrote belong to the state that must
  // be preserved.
  std::string before = read_file("T.DAT");
  std::string added = record_of('z');
  EXPECT_EQ(engine::add_record(file, added.data()), GetParam().expected_number);
  // The chain ends up empty in each case, whether its head was used or refused. Free records left
  // behind it are given up rather than risk handing out one in use.
  EXPECT_EQ(file.first_free, -1);
  EXPECT_EQ(file.free_count, 0);
  std::string after = read_file("T.DAT");
  for (int32_t n = 1; n <= 5; ++n) {
    // The number that was handed out is meant to change; it is compared with the added record
    // below. For an append, number 6, all five old records are compared.
    if (n == GetParam().expected_number) continue;
    EXPECT_EQ(after.substr(n * SIZE, SIZE), before.substr(n * SIZE, SIZE)) << "record " << n;
  }
  EXPECT_EQ(after.substr(GetParam().expected_number * SIZE, SIZE), added);
}

const StaleChainCase stale_chain_cases[] = {
    {"head of the chain reused since the flush: appended",
     [](DataFile& f) {
       // Record 2 is in use although the handle calls it free. The add sees that from the record's
       // first bytes, drops the chain and appends number 6.
       f.first_free = 2;
       f.free_count = 1;
     },
     6},
    {"a stale count longer than the chain: the head taken, the rest dropped",
     [](DataFile& f) {
       engine::delete_record(f, 4);  // 4 -> end
       f.first_free = 4;
       // Taking 4 would leave a count of 2 with a link of -1. Count and link disagree, so the
       // chain is emptied.
       f.free_count = 3;  // the count of an older flush
     },
     4},
    {"a free head whose chain has grown since the flush: head taken, rest dropped",
     [](DataFile& f) {
       engine::delete_record(f, 3);  // 3 -> end
       engine::delete_record(f, 5);  // 5 -> 3
       // Taking 5 brings the count to 0 while its link still leads to 3. The rest is dropped, and
       // record 3 stays unused.
       f.free_count = 1;             // header flushed when only 5 was free
     },
     5},
    {"cycle in the chain: the head taken, the cycle dropped",
     [](DataFile& f) {
       engine::delete_record(f, 3);
       engine::delete_record(f, 5);
       std::string link(SIZE, '\0');
       engine::store_le32(reinterpret_cast<uint8_t*>(link.data()), 5);
       engine::write_record(f, 3, link.data());  // 3 -> 5 -> 3 ...
       std::string data = record_of('y');
       // Uses up record 5, so the link 3 -> 5 now leads to a record in use; the test then checks
       // that this 'y' record survives.
       EXPECT_EQ(engine::add_record(f, data.data()), 5);
       // Sets the head and count outright, so the next add starts from 3 whatever the previous one
       // left. Its link 5 does not fit a count that falls to 0, so the cycle is not followed.
       f.first_free = 3;
       f.free_count = 1;
     },
     3},
};

INSTANTIATE_TEST_SUITE_P(Cases, StaleChainTest, ::testing::ValuesIn(stale_chain_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(DataFileTest, StaleChainIsDroppedAfterTheHeadWasReusedInUse) {
  // The second add of the stale chain: the head 2 is in use, so the chain is
  // gone and later deletions start a new one.
  engine::create_data_file(file, "T.DAT", SIZE);
  for (char c = 'a'; c <= 'c'; ++c) {
    std::string r = record_of(c);
    engine::add_record(file, r.data());
  }
  file.first_free = 2;
  file.free_count = 1;
  std::string r = record_of('d');
  EXPECT_EQ(engine::add_record(file, r.data()), 4);
  // Starts a new chain with record 1 alone. If the old head 2 were still linked behind it, the
  // last add would get 2 instead of appending 5.
  engine::delete_record(file, 1);
  EXPECT_EQ(engine::add_record(file, r.data()), 1);
  EXPECT_EQ(engine::add_record(file, r.data()), 5);
}

TEST_F(DataFileTest, DeleteOutsideTheFileLeavesItUntouched) {
  make_file(SIZE, 2);
  std::string before = read_file("T.DAT");
  engine::open_data_file(file, "T.DAT", SIZE);
  // Record 0 is the header, so the range check has to come before the write; otherwise a link and
  // zeros would replace it.
  ASSERT_TRUE(run_to_end([&] { engine::delete_record(file, 0); }).ended);
  EXPECT_EQ(read_file("T.DAT"), before);
}

// What went wrong: a file refused at open (another record size, or not
// an engine file at all) stayed open in its handle, and the exit hook's
// close then wrote a header of the asked-for record size over the start of
// the file, destroying the records behind record 0. A handle whose header
// does not match its record size is now closed without writing.
DataFile hook_data;
// Both handles are at namespace scope because the exit hook is a lambda without captures, and
// because they must still exist when the hook runs.
engine::IndexFile hook_index;

struct RefusedOpenCase {
  const char* what;
  const char* name;
  std::function<void()> make;  // the file on disk
  std::function<void()> open;  // fails fatally; the hook then closes
};

void PrintTo(const RefusedOpenCase& c, std::ostream* out) {
  *out << c.what;
}

class RefusedOpenTest : public DataFileTest,
                        public ::testing::WithParamInterface<RefusedOpenCase> {};

TEST_P(RefusedOpenTest, HookClosingTheHandleLeavesTheFileAlone) {
  const RefusedOpenCase& c = GetParam();
  c.make();
  std::string before = read_file(c.name);
  // Set after make() so that it serves only the refused open. It closes both handles although a
  // case opens just one, so closing has to accept a handle that is not open.
  engine::engine_exit_hook = [] {
    engine::close_data_file(hook_data);
    engine::close_index_file(hook_index);
  };
  engine_test::Ending end = run_to_end(c.open);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(read_file(c.name), before) << c.what;
}

const RefusedOpenCase refused_open_cases[] = {
    {"data file of smaller records opened with 569", "T.DAT",
     [] {
       DataFile made;
       // 21 slots of 100 bytes. A 569-byte header written over the start would wipe out records 1
       // to 4 and most of 5, and the 'r' filling makes such a loss visible.
       engine::create_data_file(made, "T.DAT", 100);
       std::string record(100, 'r');
       // Zeros in the link position make the records count as in use.
       std::memset(record.data(), 0, 4);
       for (int i = 0; i < 20; ++i) engine::add_record(made, record.data());
       engine::close_data_file(made);
     },
     [] { engine::open_data_file(hook_data, "T.DAT", SIZE); }},
    {"data file opened with 570", "T.DAT", [] { make_file(SIZE, 3); },
     [] { engine::open_data_file(hook_data, "T.DAT", 570); }},
    {"index of key length 8 opened with 38", "T.IX",
     [] {
       engine::create_index_file(hook_index, "T.IX", 8, true);
       // 200 entries do not fit in one page, which holds at most 50, so there are several tree
       // pages behind the header to be damaged.
       for (int n = 1; n <= 200; ++n) {
         engine::KeyString key = engine::make_key(std::to_string(n));
         engine::insert_entry(hook_index, n, key);
       }
       engine::close_index_file(hook_index);
     },
     [] { engine::open_index_file(hook_index, "T.IX", 38, true); }},
    // Record sizes beyond the work buffer: a header written at close would
    // overrun it.
    {"data file opened with 3000", "T.DAT", [] { make_file(SIZE, 3); },
     [] { engine::open_data_file(hook_data, "T.DAT", 3000); }},
    {"index created with key length 60", "T.IX", [] {},
     [] { engine::create_index_file(hook_index, "T.IX", 60, true); }},
    {"index opened with key length 200", "T.IX",
     [] {
       engine::create_index_file(hook_index, "T.IX", 38, true);
       engine::close_index_file(hook_index);
     },
     [] { engine::open_index_file(hook_index, "T.IX", 200, true); }},
    {"a text file opened as an index", "T.IX",
     [] { test_support::write_file("T.IX", std::string(5000, 'x')); },
     [] { engine::open_index_file(hook_index, "T.IX", 10, true); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOpenTest, ::testing::ValuesIn(refused_open_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// A mark whose commit is deferred is committed before the next change of
// any record file, and a commit that fails stops that change: no change is
// ever on disk ahead of the mark.
TEST_F(DataFileTest, ADeferredMarkIsCommittedBeforeAnyChange) {
  struct Case {
    const char* change;
    void (*run)(DataFile& marked, DataFile& other);
  };
  const Case cases[] = {
      {"a record of another file",
       [](DataFile&, DataFile& other) {
         std::string record = record_of('b');
         engine::write_record(other, 1, record.data());
       }},
      {"another file's header",
       [](DataFile&, DataFile& other) {
         other.root_page = 7;
         engine::flush_data_file(other);
       }},
      {"a data record of its own",
       [](DataFile& marked, DataFile&) {
         std::string record = record_of('c');
         engine::write_data_record(marked, 1, record.data());
       }},
      {"a file created",
       [](DataFile&, DataFile&) {
         DataFile created;
         engine::create_data_file(created, "N.DAT", SIZE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    engine::engine_init();
    make_file(SIZE, 2);
    std::rename("T.DAT", "O.DAT");
    make_file(SIZE, 2);
    DataFile other;
    engine::open_data_file(file, "T.DAT", SIZE);
    engine::open_data_file(other, "O.DAT", SIZE);
    engine::set_in_use_mark_deferred(file);
    ASSERT_TRUE(engine::holds_in_use_mark(
        reinterpret_cast<const uint8_t*>(read_file("T.DAT").data()), SIZE));
    const std::string before_marked = read_file("T.DAT");
    const std::string before_other = read_file("O.DAT");
    file_faults::inject_file_fault(1, EIO);  // the commit
    engine_test::Ending end = run_to_end([&] { c.run(file, other); });
    file_faults::clear_file_faults();
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.error, platform::DOS_GENERAL_FAILURE);
    EXPECT_EQ(read_file("T.DAT"), before_marked);
    EXPECT_EQ(read_file("O.DAT"), before_other);
    EXPECT_FALSE(test_support::file_exists("N.DAT"));
    ::close(file.fd);
    ::close(other.fd);
    file = DataFile{};
  }
}

// Record n as the adds below store it: its number in it, so that a record
// in the wrong place or half of two shows.
std::string numbered_record(int32_t n) {
  std::string bytes = record_of(static_cast<char>('a' + n % 26));
  engine::store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, n);
  engine::store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + SIZE - 4, n);
  return bytes;
}

// While the mark is held, an add at the end writes over zeros reserved
// ahead of it, so that its commit writes a page and not the file's size;
// flush and close cut them off, and the file is byte for byte what the
// same adds without the mark leave, its mark aside.
TEST_F(DataFileTest, ZerosReservedForAddsAreCutOffAtFlushAndClose) {
  engine::create_data_file(file, "R.DAT", SIZE);
  for (int32_t n = 1; n <= 9; ++n) engine::add_record(file, numbered_record(n).data());
  engine::close_data_file(file);

  engine::create_data_file(file, "T.DAT", SIZE);
  engine::set_in_use_mark(file, true);
  for (int32_t n = 1; n <= 4; ++n) engine::add_record(file, numbered_record(n).data());
  EXPECT_GE(read_file("T.DAT").size(), 2u * SIZE + engine::RESERVE_BYTES);
  EXPECT_EQ(engine::file_length(file), 5);
  // Nothing is read from the zeros: beyond the end is beyond the end.
  std::string record(SIZE, '?');
  engine_test::Ending beyond = run_to_end([&] { engine::read_record(file, 5, record.data()); });
  EXPECT_TRUE(beyond.ended);
  EXPECT_EQ(beyond.error, engine::ERROR_READ);
  engine::engine_init();
  engine::flush_data_file(file);
  EXPECT_EQ(read_file("T.DAT").size(), 5u * SIZE);
  for (int32_t n = 5; n <= 9; ++n) engine::add_record(file, numbered_record(n).data());
  EXPECT_GT(read_file("T.DAT").size(), 10u * SIZE);
  engine::set_in_use_mark(file, false);
  engine::close_data_file(file);
  EXPECT_EQ(read_file("T.DAT"), read_file("R.DAT"));
}

// After an unclean end the zeros at the end go: whole records of zeros
// and a part of one behind them (a reservation's write that a kill cut at
// a page) are cut off, so that the file ends with its last record; a
// record of zeros before a record is freed, and a part of a record that
// holds anything stays.
TEST_F(DataFileTest, AnUncleanEndCutsTheZerosAtTheEndAndFreesTheOthers) {
  struct Row {
    const char* tail;
    std::string bytes;  // behind records 1 (zeros), 2 and 3
    int32_t length;
    int32_t free_count;
    size_t size;
  };
  const Row rows[] = {
      {"nothing", "", 4, 1, 4u * SIZE},
      {"two records of zeros and a part", std::string(2 * SIZE + 300, '\0'), 4, 1, 4u * SIZE},
      {"a part of zeros", std::string(300, '\0'), 4, 1, 4u * SIZE},
      {"a part that holds something", std::string(299, '\0') + "x", 4, 1, 4u * SIZE + 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    engine::engine_init();
    std::string header(SIZE, '\0');
    header.replace(0, 14, "\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0\x39\x02", 14);
    test_support::write_file("T.DAT", header + std::string(SIZE, '\0') + numbered_record(2) +
                                          numbered_record(3) + row.bytes);
    engine::open_data_file(file, "T.DAT", SIZE);
    file.first_free = -1;
    file.free_count = 0;
    engine::rebuild_free_chain(file, true);
    EXPECT_EQ(engine::file_length(file), row.length);
    EXPECT_EQ(file.free_count, row.free_count);
    EXPECT_EQ(file.first_free, 1);
    EXPECT_EQ(read_file("T.DAT").size(), row.size);
    ::close(file.fd);
    file = DataFile{};
  }
}

// A disk without room for the zeros leaves the add to its plain write:
// the zeros written so far are cut off again, the add goes on, and the
// next add past the end tries again.
TEST_F(DataFileTest, AReservationWithoutRoomLeavesTheAddToItsPlainWrite) {
  engine::create_data_file(file, "T.DAT", SIZE);
  engine::set_in_use_mark(file, true);
  file_faults::inject_file_fault(2, ENOSPC);  // the zeros, after the file's size
  engine_test::Ending end =
      run_to_end([&] { engine::add_record(file, numbered_record(1).data()); });
  file_faults::clear_file_faults();
  EXPECT_FALSE(end.ended);
  EXPECT_EQ(read_file("T.DAT").size(), 2u * SIZE);
  EXPECT_EQ(read_file("T.DAT").substr(SIZE), numbered_record(1));
  engine::add_record(file, numbered_record(2).data());
  EXPECT_GT(read_file("T.DAT").size(), 3u * SIZE);
  engine::set_in_use_mark(file, false);
  engine::close_data_file(file);
  EXPECT_EQ(read_file("T.DAT").size(), 3u * SIZE);
}

// A power loss at any file operation of adds over reserved zeros (one
// that reserves more, two whose records span a page, each confirmed by a
// commit): after the recovery of an unclean end every confirmed add is
// there whole, every other one whole or gone, and the file ends with its
// last record, no record of zeros left behind it.
TEST_F(DataFileTest, APowerLossInAddsOverReservedZerosLosesNoConfirmedAdd) {
  // The add of record 1 reserves the zeros up to record 462, 463 reserves
  // again; 460 and 467 span a page boundary, 460 with no notice before it
  // (the commit before it is not a confirmation's), 467 behind one.
  constexpr int32_t BEFORE = 459;
  constexpr int32_t ADDS = 10;
  static_assert((engine::RESERVE_BYTES + SIZE - 1) / SIZE + 2 == 463);
  for (long cut = 1; cut < 200; ++cut) {
    bool cut_inside = false;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::string where = "cut at " + std::to_string(cut) + ", seed " + std::to_string(seed);
      engine::engine_init();
      engine::create_data_file(file, "T.DAT", SIZE);
      engine::close_data_file(file);
      int confirmed[2];
      ASSERT_EQ(::pipe(confirmed), 0);
      std::fflush(nullptr);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(confirmed[0]);
        engine::open_data_file(file, "T.DAT", SIZE);
        engine::set_in_use_mark(file, true);
        for (int32_t n = 1; n <= BEFORE; ++n) engine::add_record(file, numbered_record(n).data());
        engine::commit_data_file(file);
        file_faults::arm_power_loss(cut, seed);
        for (int32_t n = BEFORE + 1; n <= BEFORE + ADDS; ++n) {
          if (engine::add_record(file, numbered_record(n).data()) != n) ::_exit(2);
          engine::commit_confirmation(file);
          if (::write(confirmed[1], &n, sizeof n) != sizeof n) ::_exit(3);
        }
        ::_exit(0);
      }
      ::close(confirmed[1]);
      int32_t last_confirmed = BEFORE;
      for (int32_t n = 0; ::read(confirmed[0], &n, sizeof n) == sizeof n;) last_confirmed = n;
      ::close(confirmed[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << where;
      if (WEXITSTATUS(status) == 0) break;
      ASSERT_EQ(WEXITSTATUS(status), file_faults::POWER_LOST_STATUS) << where;
      cut_inside = true;

      engine::open_data_file(file, "T.DAT", SIZE);
      ASSERT_TRUE(engine::engine_ok) << where;
      engine::rebuild_free_chain(file, true);  // as the open after an unclean end
      const int32_t length = engine::file_length(file);
      EXPECT_EQ(file.free_count, 0) << where;
      engine::close_data_file(file);
      const std::string bytes = read_file("T.DAT");
      ASSERT_GT(length, last_confirmed) << where;
      ASSERT_LE(length, BEFORE + ADDS + 1) << where;
      ASSERT_EQ(bytes.size(), static_cast<size_t>(length) * SIZE) << where;
      for (int32_t n = 1; n < length; ++n) {
        ASSERT_EQ(bytes.substr(static_cast<size_t>(n) * SIZE, SIZE), numbered_record(n))
            << where << ", record " << n;
      }
    }
    if (!cut_inside) break;
  }
}

}  // namespace
