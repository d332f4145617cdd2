#include "reports/report_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "contacts/date_window.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "platform/keyboard.h"
#include "program/endings.h"
#include "program/state.h"
#include "reports/output_device.h"
#include "reports/report_ranges.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/reports/report_fixture.h"

namespace reports::testing {
namespace {

namespace keys = platform::keys;
using test_support::read_file;
using test_support::screen_row;
using test_support::screen_text;

class ReportFormatTest : public ReportTest {
 protected:
  // Runs one report with every range blank, as the report screen starts it.
  void run(int order, int format, const std::string& device) {
    program::ReportOrder = static_cast<int16_t>(order);
    program::report_format = static_cast<int16_t>(format);
    program::OutputDevice = device;
    report_counter = 0;  // as entering the report screen does
    fill_range_defaults(report_ranges);
    run_report();
  }
  // The first 9 characters of each name line of a short-form report in
  // `order` with the current ranges.
  std::string short_form_names(int order) {
    run(order, 2, "short.txt");
    std::string report = read_file(scratch.file("short.txt"));
    std::string names;
    for (size_t at = 0; at < report.size(); at = report.find("\r\n", at) + 2) {
      std::string line = report.substr(at, report.find("\r\n", at) - at);
      if (line.size() == 77 && line.compare(0, 4, "    ") != 0) names += line.substr(0, 9) + "|";
    }
    return names;
  }
};

struct GoldenCase {
  int order;
  int format;
  const char* device;  // a file name, or AUX (printer-like: the serial port)
  const char* golden;
};

TEST_F(ReportFormatTest, EachFormatInTwoOrdersMatchesItsGoldenFileByteForByte) {
  const GoldenCase cases[] = {
      {1, 1, "report.txt", "long_by_name_file.txt"},
      {4, 1, "report.txt", "long_by_last_date_file.txt"},
      {1, 1, "AUX", "long_by_name_printer.txt"},
      {4, 1, "AUX", "long_by_last_date_printer.txt"},
      {1, 2, "report.txt", "short_by_name.txt"},
      {4, 2, "report.txt", "short_by_last_date.txt"},
      {1, 2, "AUX", "short_by_name.txt"},
      {4, 2, "AUX", "short_by_last_date.txt"},
      {1, 3, "report.txt", "labels_by_name_file.txt"},
      {4, 3, "report.txt", "labels_by_last_date_file.txt"},
      {1, 3, "AUX", "labels_by_name_printer.txt"},
      {4, 3, "AUX", "labels_by_last_date_printer.txt"},
  };
  add_fixture();
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(std::string(c.golden) + " on " + c.device);
    std::string device = c.device;
    run(c.order, c.format, device);
    std::string written = read_file(device == "AUX" ? scratch.file("ttyS0") : scratch.file(device));
    EXPECT_EQ(written, golden(c.golden));
    // The ranges keep their filled-in bounds; the screen blanks them again.
    blank_range_defaults(report_ranges);
  }
}

// Beside the golden DOS bytes: the same reports to a file without
// CORDEXA_DOS_TEXT are their text, in UTF-8 in a UTF-8 locale; the serial
// port keeps the DOS bytes.
TEST_F(ReportFormatTest, EachFormatToAFileIsTheTextOfItsDosBytes) {
  add_fixture_contact(accented_contact());
  add_fixture();
  ScopedVariable locale("LC_ALL");
  locale.set("C.UTF-8");
  for (int format = 1; format <= 3; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    setenv(DOS_TEXT_VARIABLE, "1", 1);
    run(1, format, "dos.txt");
    std::string dos = read_file(scratch.file("dos.txt"));
    blank_range_defaults(report_ranges);
    unsetenv(DOS_TEXT_VARIABLE);
    run(1, format, "text.txt");
    blank_range_defaults(report_ranges);
    run(1, format, "AUX");
    blank_range_defaults(report_ranges);
    std::string text = read_file(scratch.file("text.txt"));
    EXPECT_NE(dos.find("M\x81ller"), std::string::npos);
    EXPECT_EQ(text, as_utf8_text(dos));
    EXPECT_NE(text.find("Müller"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(read_file(scratch.file("ttyS0")).find("M\x81ller"), std::string::npos);
  }
}

// Records are read a batch at a time in file order: a report of more
// contacts than one batch, whose name and date orders are unrelated to the
// file's, still gives each contact in use once, in index order, as reading
// each entry's record in turn does. By date, the walk from one batch to the
// next lost its place in the window (it stepped on from an empty key), so
// that the entries after the first batch came in the wrong order.
TEST_F(ReportFormatTest, ReportLongerThanABatchFollowsTheIndexNotTheFile) {
  const int count = 5000;
  Contact contact;
  contact.address1 = "1 Main Street";
  contact.next_date = "  /  /  ";
  for (int i = 0; i < count; ++i) {
    contact.last = "N" + std::to_string((i * 7919) % count);
    contact.zip = std::to_string(i);
    char date[9];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", i % 12 + 1, i % 28 + 1, (i * 37) % 100);
    contact.last_date = date;
    add_fixture_contact(contact);
  }
  for (int32_t n = 17; n < count; n += 997)
    engine::delete_record(contacts::main_database().data_file(), n);
  for (int order : {1, 4}) {
    SCOPED_TRACE("order " + std::to_string(order));
    std::string expected;
    fill_range_defaults(report_ranges);
    engine::IndexFile& index = *contacts::main_database().order_index(order);
    contacts::IndexSteps steps = contacts::index_steps(contacts::date_index_order(order));
    int32_t record = 0;
    engine::KeyString key{};
    engine::reset_position(index);
    for (steps.next(index, record, key); engine::engine_ok; steps.next(index, record, key)) {
      contacts::ContactRecord read{};
      engine::read_record(contacts::main_database().data_file(), record, &read);
      if (!engine::record_in_use(&read)) continue;
      blank_empty_fields(read);
      if (!record_selected(read, report_ranges)) continue;
      RecordLines lines;
      label_lines(read, lines);
      for (int i = 0; i < lines.count; ++i) expected.append(line_of(lines, i)).append("\r\n");
      expected.append("\r\n");
    }
    run(order, 3, "report.txt");
    EXPECT_EQ(read_file(scratch.file("report.txt")), expected);
  }
  // Esc at the first pause ends a report whose next batch is being read.
  answer_waits_one_by_one({keys::ESC, keys::ENTER});
  run(1, 1, "CON");
  EXPECT_EQ(wait_screens().size(), 2u);
  EXPECT_EQ(unanswered_waits(), 0u);
}

// The inline copy of field texts and lines: every size from none to past
// its sixteen-byte steps copies exactly the bytes asked, none beside them.
TEST(TextCopyTest, CopiesExactlyTheBytesAskedAtEverySize) {
  std::string source;
  for (int i = 0; i < 80; ++i) source += static_cast<char>('!' + i);
  for (size_t size = 0; size <= 70; ++size) {
    SCOPED_TRACE(size);
    std::string target(80, '.');
    copy_text(target.data() + 5, source.data() + 3, size);
    EXPECT_EQ(target, std::string(5, '.') + source.substr(3, size) + std::string(75 - size, '.'));
  }
}

TEST_F(ReportFormatTest, LabelSpacingAddsBlankLinesOnlyOnPrinterLikeDevices) {
  add_fixture_contact(fixture_contacts()[1]);  // a 3-line label
  screen::label_spacing = 0;
  run(1, 3, "AUX");
  EXPECT_EQ(read_file(scratch.file("ttyS0")), decode_golden("Ann Brown|\n5 Elm Road|\n"
                                                            "Denver, CO  80202  |\n|\n|\n"));
  screen::label_spacing = 1;
  run(1, 3, "labels.txt");
  EXPECT_EQ(read_file(scratch.file("labels.txt")),
            decode_golden("Ann Brown|\n5 Elm Road|\nDenver, CO  80202  |\n|\n"));
}

TEST_F(ReportFormatTest, ValidRangeDateFollowsMonthLengthsAndNumberRules) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"01/01/01", true},  {"12/31/99", true},  {"02/29/87", true},  {"02/30/88", false},
      {"04/31/88", false}, {"04/30/88", true},  {"13/01/88", false}, {"00/10/88", false},
      {"05/12/  ", false}, {"  /  /  ", false}, {" 5/ 7/ 9", true},  {"05/07/-3", true},
      {"-5/07/88", false}, {"5 /07/88", false}, {"05/07/8", false},  {"05.07.88", true},
      {"05/00/88", false}, {"05/07/ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_range_date(c.text), c.valid) << c.text;
}

TEST_F(ReportFormatTest, DateRangesCompareYearMonthDay) {
  const struct {
    const char* date;
    const char* begin;
    const char* end;
    bool passes;
  } cases[] = {
      {"  /  /  ", "01/01/88", "12/31/88", true},  // a blank date passes every range
      {"  /  /  ", "garbage!", "12/31/88", true},
      {"01/02/01", "01/01/88", "12/31/88", false},  // the empty-date mark
      {"06/15/88", "01/01/88", "12/31/88", true},
      {"12/01/87", "01/15/88", "12/31/88", false},  // month above, year below
      {"01/15/89", "12/01/88", "01/15/89", true},
      {"04/31/88", "01/01/01", "12/31/99", false},  // not a date
      {"06/15/88", "01/01/88", "13/31/88", false},  // a bound that is no date
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_in_range(c.date, c.begin, c.end), c.passes)
        << c.date << " in " << c.begin << ".." << c.end;
  }
}

TEST_F(ReportFormatTest, RangesNarrowTheReport) {
  Contact lower = fixture_contacts()[1];
  lower.last = "baker";
  add_fixture_contact(lower);
  add_fixture();
  const struct {
    void (*narrow)(ReportRanges&);
    const char* expected;  // the first 9 characters of each short form name line
  } cases[] = {
      {[](ReportRanges& r) {
         r.name_begin = "C";
         r.name_end = "Hz";
       },
       "Clark, C.|Fox,  .  |Hill, H. |"},
      {[](ReportRanges& r) { r.key1_value = "EAST"; }, "Adams, J.|"},
      // A cleared date is tested as 01/02/01 and left out; a blank date passes.
      {[](ReportRanges& r) {
         r.last_date_begin = "01/01/88";
         r.last_date_end = "12/31/88";
       },
       "Brown, A.|Young, Y.|baker, A.|"},
      // Lower-case codes sort after Z: a begin of "M" takes in baker too.
      {[](ReportRanges& r) { r.name_begin = "M"; }, "Wolfeschl|Young, Y.|baker, A.|"},
  };
  for (const auto& c : cases) {
    clear_report_ranges();
    c.narrow(report_ranges);
    EXPECT_EQ(short_form_names(1), c.expected);
  }
}

// Dates after 1999 sorted before the 1990s, a range across 2000 was
// refused, and the blank range's bounds 01/01/01 to 12/31/99 left out
// every date of 2000. Each begin and end, blank or on either side of
// 2000, in the order of each date index.
TEST_F(ReportFormatTest, DateRangesAcross2000InCalendarOrder) {
  for (const char* date : {"01/04/27", "12/31/99", "01/01/00", "05/12/88", "06/30/05"}) {
    Contact c{};
    c.last = std::string("Year ") + (date[6] >= '6' ? "19" : "20") + (date + 6);
    c.last_date = c.next_date = date;
    add_fixture_contact(c);
  }
  Contact empty{};
  empty.last = "Emptydate";
  empty.last_date = empty.next_date = "  /  /  ";
  add_fixture_contact(empty);
  Contact never{};
  never.last = "Neverdate";  // cleared dates, tested as 01/02/01
  never.last_date = never.next_date = "  /  /";
  add_fixture_contact(never);

  const std::string all = "Neverdate|Emptydate|Year 1988|Year 1999|Year 2000|Year 2005|Year 2027|";
  const struct {
    int order;  // 4 by last date, 5 by next date: the range of that date
    const char* begin;
    const char* end;
    int range_error;
    std::string names;
  } cases[] = {
      {4, "  /  /  ", "  /  /  ", 0, all},
      {5, "  /  /  ", "  /  /  ", 0, all},
      {4, "01/01/69", "12/31/68", 0, all},  // the window's first and last day
      {4, "01/01/98", "12/31/27", 0,
       "Neverdate|Emptydate|Year 1999|Year 2000|Year 2005|Year 2027|"},
      {4, "01/01/00", "12/31/00", 0, "Emptydate|Year 2000|"},
      {4, "  /  /  ", "12/31/99", 0, "Emptydate|Year 1988|Year 1999|"},
      {4, "01/01/00", "  /  /  ", 0, "Neverdate|Emptydate|Year 2000|Year 2005|Year 2027|"},
      {4, "12/31/99", "01/01/00", 0, "Emptydate|Year 1999|Year 2000|"},
      {5, "  /  /  ", "12/31/00", 0, "Emptydate|Year 1988|Year 1999|Year 2000|"},
      {5, "05/12/88", "05/12/88", 0, "Emptydate|Year 1988|"},
      {4, "01/01/05", "12/31/99", 4, ""},
      {4, "01/02/00", "01/01/00", 4, ""},
      {4, "01/01/27", "12/31/88", 4, ""},
      {5, "06/01/05", "12/31/88", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.order) + ": " + c.begin + " to " + c.end);
    clear_report_ranges();
    (c.order == 4 ? report_ranges.last_date_begin : report_ranges.next_date_begin) = c.begin;
    (c.order == 4 ? report_ranges.last_date_end : report_ranges.next_date_end) = c.end;
    fill_range_defaults(report_ranges);
    EXPECT_EQ(find_range_error(report_ranges).range_error, c.range_error);
    if (c.range_error == 0) {
      EXPECT_EQ(short_form_names(c.order), c.names);
    }
  }
}

TEST_F(ReportFormatTest, EmptyIndexOpensNothingAndShowsNothing) {
  run(1, 1, "CON");
  EXPECT_EQ(screen::popup_depth(), 0);
  run(1, 1, "empty.txt");
  EXPECT_FALSE(test_support::file_exists(scratch.file("empty.txt")));
  EXPECT_FALSE(report_continue);
}

TEST_F(ReportFormatTest, ScreenReportPausesAfterEachRecordInTheReportWindow) {
  add_fixture();
  answer_waits_one_by_one({keys::ENTER, keys::ESC, keys::ENTER});
  run(1, 1, "CON");
  ASSERT_EQ(wait_screens().size(), 3u);
  const std::string& first = wait_screens()[0];
  EXPECT_NE(kept_text(first, 1, 6, 80).find(" Report Screen "), std::string::npos);
  EXPECT_EQ(kept_text(first, 2, 8, 13), "John Q. Adams");
  EXPECT_EQ(kept_text(first, 2, 21, 48), "Press any key for next record, <Esc> to quit ...");
  // The window is emptied for the next record.
  EXPECT_EQ(kept_text(wait_screens()[1], 2, 8, 20), "Ann Brown           ");
  EXPECT_EQ(screen::popup_depth(), 0);
}

TEST_F(ReportFormatTest, EscAtAPauseEndsTheReportAndReportCompleteIsStillShown) {
  add_fixture();
  answer_waits_one_by_one({keys::ESC, keys::ENTER});
  run(1, 1, "CON");
  ASSERT_EQ(wait_screens().size(), 2u);
  const std::string& done = wait_screens()[1];
  EXPECT_EQ(kept_text(done, 61, 21, 17), "  Report Complete");
  EXPECT_EQ(kept_text(done, 61, 23, 18), " Press any key ...");
  // Only the first record was shown; the window was emptied after it.
  EXPECT_EQ(kept_text(done, 2, 8, 20), std::string(20, ' '));
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(unanswered_waits(), 0u);
}

TEST_F(ReportFormatTest, ShortFormPausesAfterEveryFifthRecordAndLabelsAfterEverySecond) {
  add_fixture();
  // Seven short-form records: one pause after the fifth, then Report Complete.
  answer_waits_one_by_one({keys::ENTER, keys::ENTER});
  run(1, 2, "CON");
  ASSERT_EQ(wait_screens().size(), 2u);
  EXPECT_EQ(kept_text(wait_screens()[0], 2, 19, 9), "Hill, H. ");
  EXPECT_EQ(unanswered_waits(), 0u);
  // Seven labels: pauses after 2, 4 and 6, then Report Complete.
  report_counter = 0;
  answer_waits_one_by_one({keys::ENTER, keys::ENTER, keys::ENTER, keys::ENTER});
  run(1, 3, "CON");
  EXPECT_EQ(wait_screens().size(), 4u);
  EXPECT_EQ(unanswered_waits(), 0u);
  EXPECT_EQ(screen::popup_depth(), 0);
}

// The output is written in blocks: a short report fails when it is closed,
// a long one at its first block, and both end with the I/O error report.
TEST_F(ReportFormatTest, FailedWriteEndsWithTheIoErrorReport) {
  const struct {
    int contacts;
    bool ends_early;  // before the last record
  } cases[] = {{1, false}, {600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contacts);
    for (int n = 0; n < c.contacts; ++n) add_fixture_contact(fixture_contacts()[n % 3]);
    try {
      run(1, 1, "/dev/full");
      FAIL() << "the report went on after a failed write";
    } catch (const test_support::ProgramEnded& ended) {
      EXPECT_EQ(ended.exit_code, platform::EXIT_IO_ERROR);
    }
    EXPECT_EQ(report_continue, c.ends_early);
    EXPECT_NE(screen_row(10).find("/dev/full"), std::string::npos) << screen_row(10);
    if (!contacts::database_open()) contacts::open_database(nullptr);
  }
}

TEST_F(ReportFormatTest, DeviceThatCannotBeOpenedAtReportTimeIsAFatalStop) {
  add_fixture();
  EXPECT_THROW(run(1, 1, "no-such-dir/report.txt"), test_support::ProgramEnded);
  EXPECT_NE(screen_row(10).find("Device \"no-such-dir/report.txt\" can not be assigned - "
                                "terminating execution."),
            std::string::npos)
      << screen_row(10);
}

}  // namespace
}  // namespace reports::testing
