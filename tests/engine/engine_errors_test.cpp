// The fatal-error path: the error handed to the program's policy; the main
// program's (program/engine_error_box.h, installed for every test by the
// throwing exit seam): tone, error box, ENGINE.ERR, the one key, the exit
// hook called once, exit code 0; and engine_init's memory check.
#include "engine/engine_errors.h"
#include "program/engine_error_box.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/exit.h"
#include "platform/video.h"
#include "screen/console.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using engine::DataFile;
using engine::IndexFile;
using engine_test::error_file_lines;
using engine_test::run_to_end;
using test_support::screen_text;

// Both hooks below add to this one count; SetUp sets it back to zero, so a test reads just its own
// calls.
int hook_calls = 0;
// The hook is called without arguments, so the file that failing_hook reads has to be reachable
// from namespace scope. The test opens it before it installs the hook.
DataFile hook_file;

void counting_hook() {
  ++hook_calls;
}

// A clean-up that itself fails: reads beyond the end of its file.
void failing_hook() {
  // Counted before the read, because the read raises a fatal error and control does not come back
  // to this function.
  ++hook_calls;
  char buffer[engine::MAX_RECORD_SIZE];
  engine::read_record(hook_file, 99, buffer);
}

// "Record Engine Fatal Error generated at  H:M:S M/D/YYYY", numbers without
// leading zeros.
bool stamp_line_sound(const std::string& line) {
  // Two spaces follow "at"; the prefix is compared byte for byte, so both are required.
  const std::string prefix = "Record Engine Fatal Error generated at  ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  int h = -1, mi = -1, s = -1, mo = -1, d = -1, y = -1;
  if (std::sscanf(line.c_str() + prefix.size(), "%d:%d:%d %d/%d/%d", &h, &mi, &s, &mo, &d, &y) !=
      6) {
    return false;
  }
  // sscanf accepts leading zeros and ignores text after the year, so the line is built again from
  // the parsed numbers and compared whole. "9:05:03" parses as 9, 5, 3 and comes back as "9:5:3",
  // which does not match and is refused.
  std::string rebuilt = prefix + std::to_string(h) + ":" + std::to_string(mi) + ":" +
                        std::to_string(s) + " " + std::to_string(mo) + "/" + std::to_string(d) +
                        "/" + std::to_string(y);
  // The limit of 61 lets a leap second, 60, pass.
  return rebuilt == line && h < 24 && mi < 60 && s < 61 && mo >= 1 && mo <= 12 && y >= 2000;
}

// Shared ground for the fatal-error tests: each starts with a set-up console, cleared video memory
// and a hook count of zero, so text found on the screen was drawn by the error under test.
class EngineErrorsTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    screen::init_console();
    platform::clear_video_memory();
    hook_calls = 0;
  }

  // A data file of 100-byte records, long enough to be opened with 569.
  static void make_small_record_file(const char* name) {
    // Ten records of 100 bytes give at least 1000 bytes, more than one record of 569. Opening with
    // 569 therefore fails for the record size and not for a file that is too short.
    DataFile made;
    engine::create_data_file(made, name, 100);
    char record[100] = {};
    for (int i = 0; i < 10; ++i) engine::add_record(made, record);
    engine::close_data_file(made);
  }
};

TEST_F(EngineErrorsTest, WrongRecordSizeShowsTheBoxWritesTheFileAndEnds) {
  make_small_record_file("CORDEXA.DAT");
  // The beep count is a running total, so the test keeps the value from before the error and
  // checks the difference.
  long beeps = platform::beep_count();
  DataFile file;
  engine::engine_exit_hook = counting_hook;
  // The fatal path ends in the exit seam, which throws under test; run_to_end turns that into an
  // Ending with the exit code and the engine's error number, so the checks below can run.
  engine_test::Ending end = run_to_end([&] { engine::open_data_file(file, "CORDEXA.DAT", 569); });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(end.error, 1003);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(engine::in_fatal_error);
  EXPECT_EQ(platform::scripted_keys_left(), 0u) << "the box waits for one key";
  EXPECT_EQ(platform::beep_count(), beeps + 1);

  // The box: a double frame on columns 5-75, lines 18-23.
  EXPECT_EQ(screen_text(5, 18, 1), "\xC9");
  // The frame is checked by its code page 437 bytes: C9, BB, C8 and BC are the double corners, CD
  // the horizontal line and BA the vertical one.
  EXPECT_EQ(screen_text(75, 18, 1), "\xBB");
  EXPECT_EQ(screen_text(5, 23, 1), "\xC8");
  EXPECT_EQ(screen_text(75, 23, 1), "\xBC");
  // The columns between the corners run from 6 to 74, which makes 69 cells.
  EXPECT_EQ(screen_text(6, 23, 69), std::string(69, '\xCD'));
  for (int y = 19; y <= 22; ++y) {
    EXPECT_EQ(screen_text(5, y, 1), "\xBA") << y;
    EXPECT_EQ(screen_text(75, y, 1), "\xBA") << y;
  }
  EXPECT_EQ(screen_text(29, 18, 21), " Record Engine Error ");
  // The title's 21 cells begin at column 29, so the top line to its left fills columns 6 to 28, 23
  // cells.
  EXPECT_EQ(screen_text(6, 18, 23), std::string(23, '\xCD'));
  // Number and detail on the box's second line, wrapping inside the frame.
  std::string line = "1003" + std::string(program::ERROR_DETAIL);
  // The text is 73 characters, 4 for the number and 69 for the detail. The first 66 fill columns 8
  // to 73; the last 7, "g info.", go on at column 7 of the next row, one column further left than
  // the start.
  EXPECT_EQ(screen_text(8, 20, 66), line.substr(0, 66));
  EXPECT_EQ(screen_text(7, 21, static_cast<int>(line.size()) - 66), line.substr(66));
  EXPECT_EQ(screen_text(22, 22, 35), "See ENGINE.ERR for more information");
  // Attribute 0x0F is bright white on black, for the status line and the title alike.
  EXPECT_EQ(test_support::screen_attr(22, 22), 0x0F);
  EXPECT_EQ(test_support::screen_attr(29, 18), 0x0F);

  std::vector<std::string> lines = error_file_lines();
  // Ends the test on a wrong count, since the lines are indexed from 0 to 5 below.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(stamp_line_sound(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2],
            "Error 1003: Rebuild the program with engine error checks on for debugging info.");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "File: CORDEXA.DAT");
  // The error came from opening the file, before a record was asked for, so the number reported is
  // 0.
  EXPECT_EQ(lines[5], "Record: 0");
  // Looks at the raw bytes to see that the last line too is closed with CR LF.
  EXPECT_EQ(test_support::read_file("ENGINE.ERR")
                .substr(test_support::read_file("ENGINE.ERR").size() - 2),
            "\r\n");
}

TEST_F(EngineErrorsTest, UnwritableErrorFileGivesTheOtherStatusLine) {
  ASSERT_EQ(::mkdir("ENGINE.ERR", 0755), 0);  // cannot be opened for writing
  DataFile file;
  engine::create_data_file(file, "T.DAT", 569);
  char buffer[569];
  // The new file holds no records, so reading record 5 is the error that starts the fatal path.
  engine_test::Ending end = run_to_end([&] { engine::read_record(file, 5, buffer); });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(screen_text(20, 22, 38), "Could not create error file ENGINE.ERR");
  EXPECT_EQ(platform::scripted_keys_left(), 0u);
}

// What went wrong: a disk that filled while ENGINE.ERR was written left an
// empty or cut file, and the box still said "See ENGINE.ERR for more
// information". Now the cut file is removed and the box says it could not
// be created.
TEST_F(EngineErrorsTest, AnErrorFileNotWrittenWholeGivesTheOtherStatusLine) {
  // The two ways a full disk can show itself: the write is refused outright, or it stores just a
  // part of the text.
  const file_faults::FaultKind kinds[] = {file_faults::FaultKind::fail,
                                          file_faults::FaultKind::short_};
  for (file_faults::FaultKind kind : kinds) {
    SCOPED_TRACE(kind == file_faults::FaultKind::fail ? "write refused" : "short write");
    // With an older report in place, the check that ENGINE.ERR is gone also shows that stale text
    // does not survive a failed write.
    test_support::write_file("ENGINE.ERR", "an older report\r\n");
    DataFile file;
    // Created before the fault is set, so that its own file operations do not use up the count of
    // three.
    engine::create_data_file(file, "T.DAT", 569);
    char buffer[569];
    // 1: the read that fails, 2: ENGINE.ERR created, 3: its text written.
    file_faults::inject_file_fault(3, ENOSPC, kind);
    engine_test::Ending end = run_to_end([&] { engine::read_record(file, 5, buffer); });
    file_faults::clear_file_faults();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(screen_text(20, 22, 38), "Could not create error file ENGINE.ERR");
    EXPECT_FALSE(test_support::file_exists("ENGINE.ERR")) << "a cut error file left behind";
    ::close(file.fd);
    // The fatal error left in_fatal_error set. Without this reset the second pass would begin as
    // an error inside an error instead of a first one.
    engine::engine_init();
  }
}

// A link planted as ENGINE.ERR made the report overwrite the file it named.
TEST_F(EngineErrorsTest, TheErrorFileNeverWritesThroughALink) {
  test_support::write_file("outside", "not the engine's");
  // The link is relative and names the file written just above; a plain open for writing would
  // follow it and replace that file's text.
  ASSERT_EQ(::symlink("outside", "ENGINE.ERR"), 0);
  DataFile file;
  engine::create_data_file(file, "T.DAT", 569);
  char buffer[569];
  engine_test::Ending end = run_to_end([&] { engine::read_record(file, 5, buffer); });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(screen_text(22, 22, 35), "See ENGINE.ERR for more information");
  EXPECT_EQ(test_support::read_file("outside"), "not the engine's");
  // The report must still be found under its own name, so leaving the link's target alone by
  // writing nothing would not pass.
  std::vector<std::string> lines = error_file_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "Record: 5");
}

TEST_F(EngineErrorsTest, AnErrorInsideTheHookEndsAtOnce) {
  make_small_record_file("DATA.DAT");
  // The file has ten records, so the hook's read of record 99 fails on a file that is properly
  // open.
  engine::open_data_file(hook_file, "DATA.DAT", 100);
  DataFile file;
  engine::create_data_file(file, "T.DAT", 569);
  engine::engine_exit_hook = failing_hook;
  long beeps = platform::beep_count();
  char buffer[569];
  engine_test::Ending end = run_to_end([&] { engine::read_record(file, 7, buffer); });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  // The second error, raised by the hook, must not call the hook again, or the two would call each
  // other without end.
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(platform::beep_count(), beeps + 1) << "no second tone";
  std::vector<std::string> lines = error_file_lines();
  ASSERT_EQ(lines.size(), 6u);
  // The report still describes the first error, T.DAT and record 7, not the hook's read of record
  // 99 in DATA.DAT.
  EXPECT_EQ(lines[4], "File: T.DAT") << "no second file";
  EXPECT_EQ(lines[5], "Record: 7");
}

TEST_F(EngineErrorsTest, TooLittleMemoryAtStartEndsWithoutFileAndRecordLines) {
  engine::simulate_low_memory(true);
  engine_test::Ending end = run_to_end([] { engine::engine_init(); });
  // Switched off before the first ASSERT, which could leave the test early with the simulated
  // shortage still on.
  engine::simulate_low_memory(false);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(end.error, 1005);
  std::vector<std::string> lines = error_file_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Error 1005" + std::string(program::ERROR_DETAIL));
  EXPECT_EQ(screen_text(8, 20, 4), "1005");
  // The hook is already cleared when the memory check fails, so none is left to run.
  EXPECT_EQ(engine::engine_exit_hook, nullptr);
}

TEST_F(EngineErrorsTest, InitResetsTheEngineState) {
  // Each field gets a value that differs from the one engine_init must give it, so a reset that is
  // left out shows up.
  engine::engine_ok = false;
  engine::engine_error = 7;
  engine::in_fatal_error = true;
  engine::engine_exit_hook = counting_hook;
  engine::engine_init();
  EXPECT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::engine_error, 0);
  EXPECT_FALSE(engine::in_fatal_error);
  EXPECT_EQ(engine::engine_exit_hook, nullptr);
}

// Every error number raises the box with its number and the file with it.
struct NumberCase {
  // The number the action must raise; it is also the number expected in the box, in the file and
  // in the test's name.
  uint16_t error;
  std::function<void()> action;
};

// GoogleTest finds this by argument-dependent lookup and prints the number for a failing case
// instead of the struct's raw bytes.
void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << c.error;
}

class ErrorNumberTest : public EngineErrorsTest,
                        public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ErrorNumberTest, RaisesTheBoxAndTheFile) {
  const NumberCase& c = GetParam();
  engine::engine_exit_hook = counting_hook;
  long beeps = platform::beep_count();
  engine_test::Ending end = run_to_end(c.action);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.error, c.error);
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(platform::beep_count(), beeps + 1) << "one tone";
  EXPECT_EQ(platform::scripted_keys_left(), 0u) << "the box waits for one key";
  EXPECT_EQ(screen_text(29, 18, 21), " Record Engine Error ");
  std::string number = std::to_string(c.error);
  // Two cells more than the digits take in the ": " that opens the detail, so a longer number with
  // the same first digits cannot pass: 100 is compared as "100: ", 1003 as "1003: ".
  EXPECT_EQ(screen_text(8, 20, static_cast<int>(number.size()) + 2), number + ": ");
  EXPECT_EQ(screen_text(22, 22, 35), "See ENGINE.ERR for more information");
  std::vector<std::string> lines = error_file_lines();
  // Case 1005 writes no file and record lines, so the test asks for no more than the lines up to
  // the error text.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Error " + number + std::string(program::ERROR_DETAIL));
  // engine_init clears the hook before its memory check.
  EXPECT_EQ(hook_calls, c.error == 1005 ? 0 : 1);
}

// The actions in the table are lambdas at namespace scope and cannot capture, so the files they
// work on live here.
DataFile number_file;
IndexFile number_index;

// One action for each error number. The sizes 570 and 13 lie one step outside 569 and 14, which
// other cases use without an error at creation.
const NumberCase number_cases[] = {
    {100,
     [] {
       engine::create_data_file(number_file, "T.DAT", 569);
       char buffer[569];
       engine::read_record(number_file, 1, buffer);
     }},
    {101,
     [] {
       engine::create_data_file(number_file, "T.DAT", 569);
       char buffer[569] = {};
       // Set after the file is created, so the first operation counted is one made by add_record.
       file_faults::inject_file_fault(1, ENOSPC);
       engine::add_record(number_file, buffer);
     }},
    {1000, [] { engine::create_data_file(number_file, "T.DAT", 570); }},
    {1001, [] { engine::create_data_file(number_file, "T.DAT", 13); }},
    {1002, [] { engine::create_index_file(number_index, "T.IX", 39, true); }},
    {1003,
     [] {
       engine::create_data_file(number_file, "T.DAT", 14);
       char buffer[14] = {};
       for (int i = 0; i < 50; ++i) engine::add_record(number_file, buffer);
       engine::close_data_file(number_file);
       engine::open_data_file(number_file, "T.DAT", 20);
     }},
    {1004,
     [] {
       engine::create_index_file(number_index, "T.IX", 10, true);
       engine::close_index_file(number_index);
       engine::open_index_file(number_index, "T.IX", 8, true);
     }},
    {1005,
     [] {
       engine::simulate_low_memory(true);
       engine::engine_init();
     }},
    {1006,
     [] {
       engine::create_data_file(number_file, "T.DAT", 569);
       engine::delete_record(number_file, 0);
     }},
    {1007,
     [] {
       engine::create_index_file(number_index, "T.IX", 8, true);
       engine::KeyString key = engine::make_key("A");
       engine::insert_entry(number_index, 1, key);
       // Closed before its bytes are read back and changed, then opened again so that the engine
       // works from the changed page.
       engine::close_index_file(number_index);
       std::string bytes = test_support::read_file("T.IX");
       // Page 0 takes up the first page_size(8) bytes, so this offset is the first byte of page 1.
       bytes[engine::page_size(8)] = 51;  // page 1's count
       test_support::write_file("T.IX", bytes);
       engine::open_index_file(number_index, "T.IX", 8, true);
       int32_t record = 0;
       engine::next_entry(number_index, record, key);
     }},
    {1008,
     [] {
       engine::create_data_file(number_file, "T.DAT", 569);
       // Damages the free list in the open DataFile only; the file on disk keeps what creation
       // wrote.
       number_file.first_free = -5;
       number_file.free_count = 1;
       char buffer[569] = {};
       engine::add_record(number_file, buffer);
     }},
    {platform::DOS_GENERAL_FAILURE,
     [] {
       engine::create_data_file(number_file, "T.DAT", 569);
       file_faults::inject_file_fault(2, EIO);  // the commit after the header
       engine::flush_data_file(number_file);
     }},
};

// Test names must be unique within the suite, so a number can stand in the table just once; 1003
// becomes "error1003".
INSTANTIATE_TEST_SUITE_P(Numbers, ErrorNumberTest, ::testing::ValuesIn(number_cases),
                         [](const auto& p) { return "error" + std::to_string(p.param.error); });

// What the engine hands over, and the text a command-line policy writes.
engine::FatalError handed;
// A policy must not return. This one keeps the error for the test and leaves through the same exit
// seam as the error box, with its own code 4.
[[noreturn]] void keeping_policy(const engine::FatalError& error) {
  handed = error;
  handed.file = {};  // the name lives only for the call
  platform::end_program(4);
}

TEST_F(EngineErrorsTest, TheErrorGoesToTheInstalledPolicyWithNoScreen) {
  engine::set_fatal_error_policy(keeping_policy);
  platform::clear_video_memory();
  DataFile file;
  engine::create_data_file(file, "T.DAT", 569);
  char buffer[569];
  engine_test::Ending end = run_to_end([&] { engine::read_record(file, 7, buffer); });
  // The program's policy is put back before the first ASSERT, so a failure here cannot leave
  // keeping_policy installed for later tests.
  engine::set_fatal_error_policy(program::engine_error_box);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 4);
  EXPECT_EQ(handed.number, 100);
  EXPECT_EQ(handed.record, 7);
  EXPECT_FALSE(handed.repeated);
  // keeping_policy does not touch this flag, so it is the engine that sets it.
  EXPECT_TRUE(engine::in_fatal_error);
  // Row 20 is where the error box would print the number and the detail.
  EXPECT_EQ(test_support::screen_row(20), std::string(80, ' ')) << "the engine draws nothing";
  EXPECT_FALSE(test_support::file_exists(std::string(program::ERROR_FILE_NAME)));
  engine::engine_init();
  engine::close_data_file(file);
}

TEST(FatalErrorText, SaysTheNumberTheFileTheRecordAndTheDosCode) {
  // The values are the number, file, record, DOS code and repeated flag. A DOS code of 0 drops the
  // bracket, as in the first case; in the last, with an empty file name and record 0, just the
  // number is left.
  const std::pair<engine::FatalError, std::string> cases[] = {
      {{100, "CORDEXA.DAT", 7, 0, false}, "record engine error 100 in CORDEXA.DAT at record 7"},
      {{101, "CORDEXA.IX3", 12, 101, false},
       "record engine error 101 in CORDEXA.IX3 at record 12 (DOS error 101)"},
      {{1005, "", 0, 0, false}, "record engine error 1005"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(engine::fatal_error_text(error), text);
}

}  // namespace
