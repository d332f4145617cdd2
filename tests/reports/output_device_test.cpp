#include "reports/output_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/keyboard.h"
#include "program/state.h"
#include "reports/cups_library.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/popup.h"
#include "tests/reports/report_fixture.h"

namespace reports::testing {
namespace {

namespace keys = platform::keys;
using platform::BiosKey;
using test_support::file_exists;
using test_support::read_file;
using test_support::write_file;

class OutputDeviceTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    // No spooler listens here: the printer is not ready.
    setenv("CUPS_SERVER", scratch.file("no-cupsd.sock").c_str(), 1);
    reset_printer_connection();
  }

  // The keys that pick item `item` in "Choices" when `from` is marked.
  static std::vector<std::vector<BiosKey>> pick(int from, int item) {
    std::vector<std::vector<BiosKey>> groups;
    for (int i = from; i < item; ++i) groups.push_back({keys::DOWN});
    for (int i = from; i > item; --i) groups.push_back({keys::UP});
    groups.push_back({keys::ENTER});
    return groups;
  }
  // Picks File from the screen and types `name` and Enter at "Filename: ".
  static std::vector<std::vector<BiosKey>> pick_file(const std::string& name) {
    std::vector<std::vector<BiosKey>> groups = pick(2, 4);
    Keys typed;
    typed.text(name).key(keys::ENTER);
    groups.push_back(typed.list);
    return groups;
  }
  static void add(std::vector<std::vector<BiosKey>>& groups, std::vector<BiosKey> group) {
    groups.push_back(std::move(group));
  }
};

TEST_F(OutputDeviceTest, DeviceNamesCaptionsAndListItems) {
  const struct {
    const char* text;
    DeviceKind kind;
    const char* caption;
    int item;
  } cases[] = {
      {"PRN", DeviceKind::printer, "PRINTER", 1},
      {"prn", DeviceKind::printer, "PRINTER", 1},
      {"CON", DeviceKind::screen, "SCREEN", 2},
      {"Con", DeviceKind::screen, "SCREEN", 2},
      {"AUX", DeviceKind::serial, "SERIAL", 3},
      {"aUx", DeviceKind::serial, "SERIAL", 3},
      // Three characters but no device: a file, whatever its first letter.
      {"PRT", DeviceKind::file, "PRT", 4},
      {"Cat", DeviceKind::file, "Cat", 4},
      {"FOO", DeviceKind::file, "FOO", 4},
      {"CONX", DeviceKind::file, "CONX", 4},
      {"Null.PRT", DeviceKind::file, "Null.PRT", 4},
      {"reports/quarterly-summary-1989.txt", DeviceKind::file, "reports/quarterly-summar", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_kind(c.text), c.kind) << c.text;
    EXPECT_EQ(device_caption(c.text), c.caption) << c.text;
    EXPECT_EQ(device_list_item(c.text), c.item) << c.text;
  }
}

TEST_F(OutputDeviceTest, PrinterNotReadyShowsPrinterErrorAndFallsBackToTheScreen) {
  EXPECT_FALSE(printer_ready());
  auto groups = pick(2, 1);
  add(groups, {keys::ENTER});  // the key that closes "Printer Error"
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_EQ(device_caption(program::OutputDevice), "SCREEN");
  const std::string& error = wait_screens().back();
  EXPECT_NE(kept_text(error, 1, 12, 80).find("Printer Error"), std::string::npos);
  EXPECT_EQ(kept_text(error, 24, 14, 27), "    Printer not responding.");
  // The spooler's reason under it: here, that nothing listens.
  EXPECT_NE(kept_text(error, 27, 15, 31), std::string(31, ' '));
  EXPECT_EQ(kept_text(error, 24, 16, 31), "   Output redirected to screen.");
  // (2, 6) lies outside the 5-row window: the text goes on at the cursor,
  // on the line the line end after the message has begun.
  EXPECT_EQ(kept_text(error, 23, 17, 20), "    Press any key...");
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(unanswered_waits(), 0u);
}

// Without the printer library the printer is never ready, and a report
// already bound to the printer is lost with a "Printer Error", not a crash.
TEST_F(OutputDeviceTest, WithoutThePrinterLibraryThePrinterIsNotReady) {
  use_cups_library_file("libnone.so");
  auto groups = pick(2, 1);
  add(groups, {keys::ENTER});
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_EQ(kept_text(wait_screens().back(), 27, 15, 31), "libnone.so is not installed    ");

  add_fixture_contact(fixture_contacts()[1]);
  program::OutputDevice = "PRN";
  program::ReportOrder = 1;
  program::report_format = 2;
  fill_range_defaults(report_ranges);
  answer_waits({{keys::ENTER}});
  run_report();
  use_cups_library_file("libcups.so.2");
  ASSERT_EQ(wait_screens().size(), 1u);
  EXPECT_EQ(kept_text(wait_screens()[0], 11, 13, 36), "    The report could not be printed:");
  EXPECT_EQ(kept_text(wait_screens()[0], 15, 14, 27), "libnone.so is not installed");
  EXPECT_EQ(screen::popup_depth(), 0);
}

TEST_F(OutputDeviceTest, EnterAtOnceGivesNullPrtCreatedEmpty) {
  answer_waits(pick_file(""));
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "Null.PRT");
  ASSERT_TRUE(file_exists(scratch.file("Null.PRT")));
  EXPECT_EQ(read_file(scratch.file("Null.PRT")), "");
}

TEST_F(OutputDeviceTest, ExistingFileKeptWithEnterEmptiedWithY) {
  write_file(scratch.file("old.txt"), "keep me");
  auto groups = pick_file("old.txt");
  add(groups, {keys::ENTER});  // the rewrite question: N
  add(groups, {keys::ENTER});  // "Press any key..."
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_EQ(read_file(scratch.file("old.txt")), "keep me");
  EXPECT_EQ(kept_text(wait_screens()[5], 24, 14, 28), "Output redirected to screen.");

  groups = pick_file("old.txt");
  add(groups, {platform::key_for_char('y')});
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "old.txt");
  EXPECT_EQ(read_file(scratch.file("old.txt")), "");
  EXPECT_EQ(screen::popup_depth(), 0);
}

TEST_F(OutputDeviceTest, AnyOtherAnswerIsEchoedAndTheQuestionAskedAgain) {
  write_file(scratch.file("old.txt"), "keep me");
  auto groups = pick_file("old.txt");
  add(groups, {platform::key_for_char('x')});
  add(groups, {platform::key_for_char('n')});
  add(groups, {keys::ENTER});
  answer_waits(groups);
  choose_output_device();
  // Asked again after the x, with the N shown as the default once more.
  ASSERT_EQ(wait_screens().size(), 7u);
  EXPECT_EQ(kept_text(wait_screens()[5], 24, 14, 30), "File exists. Rewrite <Y/N> : N");
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_EQ(read_file(scratch.file("old.txt")), "keep me");
}

TEST_F(OutputDeviceTest, EscInChoicesChangesNothing) {
  program::OutputDevice = "current.txt";
  write_file(scratch.file("current.txt"), "report so far");
  answer_waits({{keys::ESC}});
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "current.txt");
  EXPECT_EQ(read_file(scratch.file("current.txt")), "report so far");
  // The list opened with File marked.
  EXPECT_EQ(kept_text(wait_screens()[0], 35, 9, 10), "   File   ");
}

// The program used to end when a typed file name could not be created: a
// typing slip lost the whole session. Now the user is told and reports go
// to the screen.
TEST_F(OutputDeviceTest, FileThatCannotBeCreatedIsReportedAndReportsGoToTheScreen) {
  auto groups = pick_file("no-such-dir/report.txt");
  add(groups, {keys::ENTER});
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");
  const std::string& error = wait_screens().back();
  EXPECT_NE(kept_text(error, 1, 11, 80).find("Output Error"), std::string::npos);
  EXPECT_NE(kept_text(error, 12, 13, 58).find("no-such-dir/report.txt"), std::string::npos);
  EXPECT_NE(kept_text(error, 12, 14, 58).find("No such file or directory"), std::string::npos);
  EXPECT_EQ(screen::popup_depth(), 0);
}

// Rewriting "the file" CORDEXA.DAT would empty the open database: the
// program's own files, in any case or through any path, are never a report.
TEST_F(OutputDeviceTest, FileOfTheDatabaseIsNeverEmptiedForAReport) {
  add_fixture();
  test_support::write_file(scratch.file("CORDEXA.def"), std::string(24, 'S'));
  symlink("CORDEXA.IX1", scratch.file("index-link").c_str());
  const struct {
    const char* typed;
    const char* on_disk;
    bool exists;  // as typed: the rewrite question is asked
  } cases[] = {
      {"CORDEXA.DAT", "CORDEXA.DAT", true},   {"cordexa.dat", "CORDEXA.DAT", false},
      {"./CORDEXA.IX1", "CORDEXA.IX1", true}, {"index-link", "CORDEXA.IX1", true},
      {"Cordexa.Def", "CORDEXA.def", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string before = read_file(scratch.file(c.on_disk));
    ASSERT_FALSE(before.empty());
    auto groups = pick_file(c.typed);
    if (c.exists) add(groups, {platform::key_for_char('y')});  // "Rewrite": yes
    add(groups, {keys::ENTER});                                // closes "Output Error"
    answer_waits(groups);
    choose_output_device();
    EXPECT_EQ(program::OutputDevice, "CON");
    EXPECT_EQ(read_file(scratch.file(c.on_disk)), before);
    EXPECT_EQ(unanswered_waits(), 0u);
    if (!c.exists) {
      EXPECT_FALSE(file_exists(scratch.file(c.typed))) << "a second spelling";
    }
    const std::string& error = wait_screens().back();
    EXPECT_NE(kept_text(error, 1, 11, 80).find("Output Error"), std::string::npos);
    EXPECT_NE(kept_text(error, 12, 14, 58).find("It is a file of the database."),
              std::string::npos);
    EXPECT_EQ(screen::popup_depth(), 0);
  }
}

TEST_F(OutputDeviceTest, SerialPortThatCannotBeOpenedIsReportedToo) {
  setenv("CORDEXA_SERIAL", scratch.file("no-such-port").c_str(), 1);
  auto groups = pick(2, 3);
  add(groups, {keys::ENTER});
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");

  setenv("CORDEXA_SERIAL", scratch.file("ttyS0").c_str(), 1);
  answer_waits(pick(2, 3));
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "AUX");
}

TEST_F(OutputDeviceTest, DeviceNamesTypedAsFileNamesAreTheDevices) {
  answer_waits(pick_file("aux"));
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "AUX");
  EXPECT_FALSE(file_exists(scratch.file("aux")));

  auto groups = pick_file("Prn");
  add(groups, {keys::ENTER});  // "Printer Error": no spooler here
  answer_waits(groups);
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_FALSE(file_exists(scratch.file("Prn")));
}

// A report file was CP437 with CR LF and printer controls: "less" showed
// "JosM-^B" for "José". It is the locale's text now, as a print queue with a
// driver gets it; CORDEXA_DOS_TEXT=1 keeps the DOS bytes. The locale is
// read when the report is opened.
TEST_F(OutputDeviceTest, ReportFilesAreTheLocalesTextUnlessDosTextIsAsked) {
  const struct {
    const char* dos_text;  // nullptr: unset
    const char* locale;    // LC_ALL
    std::string expected;
  } cases[] = {
      {"1", "C.UTF-8", "Jos\x82 \xc9\xcd\xbb \x1b@\r\n\f\r\nend\r\n"},
      {"yes", "C.UTF-8", "Jos\x82 \xc9\xcd\xbb \x1b@\r\n\f\r\nend\r\n"},
      {nullptr, "C.UTF-8", "José ╔═╗ ←@\n\f\nend\n"},
      {"", "en_GB.UTF-8", "José ╔═╗ ←@\n\f\nend\n"},
      {"0", "de_DE.utf8", "José ╔═╗ ←@\n\f\nend\n"},
      // Through iconv; what Latin-1 lacks as an ASCII stand-in.
      {nullptr, "de_DE.ISO-8859-1", "Jos\xe9 +=+ <@\n\f\nend\n"},
      {nullptr, "C", "Jose +=+ <@\n\f\nend\n"},
  };
  ScopedVariable locale("LC_ALL");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ", CORDEXA_DOS_TEXT " +
                 (c.dos_text != nullptr ? c.dos_text : "unset"));
    if (c.dos_text != nullptr) {
      setenv(DOS_TEXT_VARIABLE, c.dos_text, 1);
    } else {
      unsetenv(DOS_TEXT_VARIABLE);
    }
    locale.set(c.locale);
    program::OutputDevice = "lines.txt";
    open_report_output();
    report_write("Jos\x82 \xc9\xcd\xbb \x1b@");
    report_line_end();
    report_form_feed();
    report_write_line("end");
    close_report_output();
    EXPECT_EQ(read_file(scratch.file("lines.txt")), c.expected);
  }
}

// The text form is copied as it is where it is all printable ASCII (tested
// sixteen and eight bytes at a time): a code outside 20h-7Eh at any place
// of a text, of its last overlapping sixteen bytes or of a record's lines
// written at once, and a write longer than the output's blocks all come
// out as one byte after another through the table would.
TEST_F(OutputDeviceTest, TextFormConvertsEveryPlaceOfAWordAndLongWrites) {
  ScopedVariable locale("LC_ALL");
  locale.set("C.UTF-8");
  unsetenv(DOS_TEXT_VARIABLE);
  const struct {
    char code;
    std::string text;
  } codes[] = {{'\x1f', "▼"}, {'\x20', " "}, {'\x7e', "~"}, {'\x7f', "⌂"}, {'\x82', "é"}};
  std::string expected;
  program::OutputDevice = "words.txt";
  open_report_output();
  for (const auto& c : codes) {
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string line(length, 'a');
        line[at] = c.code;
        report_write_line(line);
        expected += std::string(at, 'a') + c.text + std::string(length - at - 1, 'a') + "\n";
      }
    }
    // A record's lines, one after another in one text: 3, 33 and 0 bytes.
    for (size_t at = 0; at < 36; ++at) {
      std::string record(36, 'c');
      record[at] = c.code;
      const std::string_view text(record);
      const std::string_view lines[] = {text.substr(0, 3), text.substr(3), text.substr(36)};
      report_write_lines(lines);
      std::string converted = std::string(at, 'c') + c.text + std::string(35 - at, 'c');
      size_t cut = at < 3 ? 3 + c.text.size() - 1 : 3;
      expected += converted.substr(0, cut) + "\n" + converted.substr(cut) + "\n\n";
    }
  }
  // Three blocks' worth in one write, a converted code every 1,000 bytes.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += std::string(999, 'b') + "\x82";
  report_write(long_text);
  for (int i = 0; i < 200; ++i) expected += std::string(999, 'b') + "é";
  close_report_output();
  EXPECT_EQ(read_file(scratch.file("words.txt")), expected);
}

// A CR or LF stored in a field (from an old file, or typed as Alt-13) moved
// the report window's cursor, so the line was drawn over itself: report
// text went through the console file, which takes CR and LF as moves. On
// the screen every byte of a report line now shows as its CP437 glyph.
TEST_F(OutputDeviceTest, ScreenReportLinesShowStoredControlBytesAsGlyphs) {
  program::OutputDevice = "CON";
  open_report_output();
  const std::string line("A\rB\nC\x1b\x07\x08D", 8);
  report_write(line);
  bool shown = false;
  for (int row = 1; row <= 25; ++row) {
    shown |= test_support::screen_row(row).find(line) != std::string::npos;
  }
  EXPECT_TRUE(shown);
  report_line_end();
  close_report_output();
}

// A pseudo-terminal, named by CORDEXA_SERIAL, stands in for the serial
// port, left with the settings
// a port may have: parity, two stop bits, RTS/CTS flow control, output
// processing. The report sets it up as COM1 was, and the bytes pass
// unchanged.
TEST_F(OutputDeviceTest, SerialPortIsSetRaw9600EightNOneWithoutFlowControl) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string port = ptsname(master);
  int held = open(port.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(held, &settings), 0);
  settings.c_cflag |= CRTSCTS | PARENB | CSTOPB;
  settings.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  settings.c_oflag |= OPOST | ONLCR;
  cfsetospeed(&settings, B38400);
  ASSERT_EQ(tcsetattr(held, TCSANOW, &settings), 0);

  setenv("CORDEXA_SERIAL", port.c_str(), 1);
  program::OutputDevice = "AUX";
  open_report_output();
  ASSERT_EQ(tcgetattr(held, &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  report_write_line("one\n");
  close_report_output();
  // A whole report through the port: the printer's bytes.
  add_fixture();
  program::ReportOrder = 1;
  program::report_format = 1;
  fill_range_defaults(report_ranges);
  run_report();
  std::string expected = "one\n\r\n" + golden("long_by_name_printer.txt");

  std::string received;
  char buffer[4096];
  pollfd wait{master, POLLIN, 0};
  while (received.size() < expected.size() && poll(&wait, 1, 5000) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, expected);
  close(held);
  close(master);
}

}  // namespace
}  // namespace reports::testing
