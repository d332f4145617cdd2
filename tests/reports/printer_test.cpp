// The printer for real: a private spooler (cupsd) started by the test on a
// socket of its own, with a raw queue as the default destination. The queue
// hands every job to a small backend that appends the job's bytes to a
// file, which the test compares with the expected output. Two queues with a
// driver stand for ordinary printers: one whose driver passes text as it
// comes (the bytes the printer gets), and one whose filters make PDF of it
// (texttopdf, then pdftopdf), which the test reads back with pdftotext.
//
// (A raw queue on a file: device URI prints nothing in CUPS 2.4, since no
// filter runs for it, hence the backend in a private ServerBin that links
// the system's programs otherwise.)
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "program/state.h"
#include "reports/output_device.h"
#include "reports/printer.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/popup.h"
#include "tests/reports/report_fixture.h"

extern char** environ;

namespace reports::testing {
namespace {

namespace fs = std::filesystem;
namespace keys = platform::keys;

constexpr const char* QUEUE = "cordexa-test";
// A queue with a driver that takes plain text as it is: what a report gets
// on a printer that is not raw.
constexpr const char* TEXT_QUEUE = "cordexa-text";
constexpr const char* TEXT_PPD =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"CORDEXA.PPD\"\n"
    "*Manufacturer: \"Cordexa\"\n*Product: \"(Text Printer)\"\n"
    "*ModelName: \"Cordexa Text Printer\"\n*ShortNickName: \"Cordexa Text Printer\"\n"
    "*NickName: \"Cordexa Text Printer\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
    "*cupsVersion: 2.4\n*cupsFilter: \"text/plain 0 -\"\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n"
    "*PageSize Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: Letter\n"
    "*PageRegion Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: Letter\n*ImageableArea Letter: \"0 0 612 792\"\n"
    "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n";

// A queue whose filters turn text into PDF, as drivers of ordinary printers
// do.
constexpr const char* PDF_QUEUE = "cordexa-pdf";
constexpr const char* PDF_PPD =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"CDXPDF.PPD\"\n"
    "*Manufacturer: \"Cordexa\"\n*Product: \"(PDF Printer)\"\n"
    "*ModelName: \"Cordexa PDF Printer\"\n*ShortNickName: \"Cordexa PDF Printer\"\n"
    "*NickName: \"Cordexa PDF Printer\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
    "*cupsVersion: 2.4\n*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n"
    "*PageSize Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: Letter\n"
    "*PageRegion Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: Letter\n*ImageableArea Letter: \"18 36 594 756\"\n"
    "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n";

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Runs a program to its end; its exit status, or -1.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Spooler {
  std::string dir;
  std::string socket;
  std::string output;       // what the raw queue has printed
  std::string text_output;  // what the text queue has printed
  std::string pdf_output;   // what the PDF queue has printed
  pid_t pid = -1;
  std::string missing;  // the spooler is not installed: the tests are skipped
  std::string failure;  // why it could not be started: the tests fail
};
Spooler spooler;

// On a loaded machine the spooler may take a while to start and to run a job.
constexpr auto SPOOLER_WAIT = std::chrono::seconds(60);
constexpr auto POLL = std::chrono::milliseconds(50);

// Starts cupsd so that it ends with this test process, however that ends
// (a crash or a timeout's kill leaves no spooler behind).
pid_t start_cupsd(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// True once the spooler accepts connections on its socket.
bool socket_accepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

// Waits until the spooler listens; false if it ended or never did.
bool wait_for_spooler() {
  auto deadline = std::chrono::steady_clock::now() + SPOOLER_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (socket_accepts(spooler.socket)) return true;
    int status = 0;
    if (waitpid(spooler.pid, &status, WNOHANG) == spooler.pid) {
      spooler.pid = -1;
      return false;
    }
    std::this_thread::sleep_for(POLL);
  }
  return false;
}

std::string spooler_log() {
  return test_support::read_file(spooler.dir + "/log/error_log");
}

void start_spooler() {
  std::string cupsd = find_program("cupsd");
  std::string lpadmin = find_program("lpadmin");
  if (cupsd.empty() || lpadmin.empty()) {
    spooler.missing = "cupsd or lpadmin is not installed (Debian: cups, cups-client)";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "cordexa-cups-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    spooler.failure = "no scratch directory";
    return;
  }
  spooler.dir = pattern;
  const std::string& d = spooler.dir;
  chmod(d.c_str(), 0755);
  for (const char* sub : {"root", "spool", "cache", "state", "log", "tmp", "out", "bin"}) {
    fs::create_directory(d + "/" + sub);
    chmod((d + "/" + sub).c_str(), 0755);
  }
  chmod((d + "/out").c_str(), 0777);
  // Run by root, the spooler runs its filters as an unprivileged user, who
  // must be able to make temporary files.
  chmod((d + "/tmp").c_str(), 01777);
  spooler.socket = d + "/cups.sock";
  spooler.output = d + "/out/printed";
  spooler.text_output = d + "/out/printed-text";
  spooler.pdf_output = d + "/out/printed-pdf";
  if (spooler.socket.size() >= sizeof(sockaddr_un::sun_path)) {
    spooler.failure = "the socket path " + spooler.socket + " is too long (set TMPDIR shorter)";
    return;
  }

  // ServerBin: the system's programs, and a backend of our own.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/cups", error)) {
    if (entry.path().filename() != "backend") {
      fs::create_symlink(entry.path(), d + "/bin/" + entry.path().filename().string());
    }
  }
  if (error) {
    spooler.failure = "the spooler's programs are not in /usr/lib/cups: " + error.message();
    return;
  }
  fs::create_directory(d + "/bin/backend");
  chmod((d + "/bin/backend").c_str(), 0755);
  write_text(d + "/bin/backend/testfile",
             "#!/bin/sh\n"
             "[ $# -eq 0 ] && { echo 'direct testfile \"Unknown\" \"Test file\"'; exit 0; }\n"
             "out=${DEVICE_URI#testfile:}\n"
             "printf '%s\\n' \"$CONTENT_TYPE\" >> \"$out.types\"\n"
             "if [ $# -ge 6 ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi\n",
             0700);

  // A printer that runs out of paper with every job, as the spooler hears
  // from a backend.
  write_text(d + "/bin/backend/paperout",
             "#!/bin/sh\n"
             "[ $# -eq 0 ] && { echo 'direct paperout \"Unknown\" \"Paper out\"'; exit 0; }\n"
             "echo 'STATE: +media-empty-error' >&2\n"
             "cat > /dev/null\n",
             0700);

  group* own_group = getgrgid(getgid());
  write_text(d + "/root/cups-files.conf",
             "FileDevice Yes\n"
             "ServerRoot " +
                 d +
                 "/root\n"
                 "ServerBin " +
                 d +
                 "/bin\n"
                 "RequestRoot " +
                 d +
                 "/spool\n"
                 "CacheDir " +
                 d +
                 "/cache\n"
                 "StateDir " +
                 d +
                 "/state\n"
                 "TempDir " +
                 d +
                 "/tmp\n"
                 "ErrorLog " +
                 d +
                 "/log/error_log\n"
                 "AccessLog " +
                 d +
                 "/log/access_log\n"
                 "PageLog " +
                 d +
                 "/log/page_log\n"
                 "Printcap " +
                 d +
                 "/printcap\n"
                 "SystemGroup " +
                 std::string(own_group != nullptr ? own_group->gr_name : "root") + "\n");
  write_text(d + "/root/cupsd.conf",
             "Listen " + spooler.socket +
                 "\n"
                 "Browsing No\n"
                 "WebInterface No\n"
                 "DefaultAuthType None\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                 "  </Limit>\n</Policy>\n");

  spooler.pid =
      start_cupsd({cupsd, "-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"});
  if (spooler.pid < 0) {
    spooler.failure = "cupsd could not be started";
    return;
  }
  setenv("CUPS_SERVER", spooler.socket.c_str(), 1);
  // The default destination is the spooler's, whatever this machine's or
  // this user's lpoptions or printer variables name.
  unsetenv("PRINTER");
  unsetenv("LPDEST");
  setenv("HOME", d.c_str(), 1);
  setenv("CUPS_SERVERROOT", (d + "/root").c_str(), 1);
  reset_printer_connection();
  if (!wait_for_spooler()) {
    spooler.failure = "cupsd did not start listening on " + spooler.socket + ":\n" + spooler_log();
    return;
  }
  if (run_program({lpadmin, "-p", QUEUE, "-v", "testfile:" + spooler.output, "-E", "-m", "raw"}) !=
          0 ||
      run_program({lpadmin, "-d", QUEUE}) != 0) {
    spooler.failure = "the test queue could not be set up:\n" + spooler_log();
    return;
  }
  write_text(d + "/text.ppd", TEXT_PPD);
  if (run_program({lpadmin, "-p", TEXT_QUEUE, "-v", "testfile:" + spooler.text_output, "-E", "-P",
                   d + "/text.ppd"}) != 0) {
    spooler.failure = "the text queue could not be set up:\n" + spooler_log();
    return;
  }
  write_text(d + "/pdf.ppd", PDF_PPD);
  if (run_program({lpadmin, "-p", PDF_QUEUE, "-v", "testfile:" + spooler.pdf_output, "-E", "-P",
                   d + "/pdf.ppd"}) != 0) {
    spooler.failure = "the PDF queue could not be set up:\n" + spooler_log();
  }
}

void stop_spooler() {
  if (spooler.pid > 0) {
    kill(spooler.pid, SIGTERM);
    waitpid(spooler.pid, nullptr, 0);
    spooler.pid = -1;
  }
  if (!spooler.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(spooler.dir, ignored);
  }
}

// The printed bytes once they stop growing (the job runs after submission).
std::string printed_bytes(size_t expected_size, const std::string& output = spooler.output) {
  auto deadline = std::chrono::steady_clock::now() + SPOOLER_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    auto size = fs::file_size(output, error);
    if (!error && size >= expected_size) break;
    std::this_thread::sleep_for(POLL);
  }
  return test_support::read_file(output);
}

// The document formats the queue's backend was handed, one a line.
std::string printed_types(const std::string& output) {
  return test_support::read_file(output + ".types");
}

// The PDF a queue has printed, once it is whole; "" if none came.
std::string printed_pdf(const std::string& output) {
  auto deadline = std::chrono::steady_clock::now() + SPOOLER_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string pdf = test_support::read_file(output);
    size_t end = pdf.rfind("%%EOF");
    if (end != std::string::npos && end + 8 >= pdf.size()) return pdf;
    std::this_thread::sleep_for(POLL);
  }
  return "";
}

int printed_pages = 0;  // of the last PDF read

// The text pdftotext reads from a printed PDF, and its pages (pdfinfo); the
// PDF is removed, so that the next job's is the only one there.
std::string printed_pdf_text(const std::string& output) {
  std::string pdf = printed_pdf(output);
  EXPECT_FALSE(pdf.empty()) << "no PDF printed:\n" << spooler_log();
  std::string text_file = spooler.dir + "/out/pdf.txt";
  EXPECT_EQ(run_program({find_program("pdftotext"), output, text_file}), 0);
  std::string info_file = spooler.dir + "/out/pdf.info";
  printed_pages = 0;
  if (run_program({"/bin/sh", "-c", "pdfinfo \"$0\" > \"$1\"", output, info_file}) == 0) {
    std::string info = test_support::read_file(info_file);
    size_t pages = info.find("Pages:");
    if (pages != std::string::npos) printed_pages = std::atoi(info.c_str() + pages + 6);
  }
  fs::remove(output);
  return test_support::read_file(text_file);
}

std::u32string code_points(std::string_view utf8) {
  std::u32string result;
  while (!utf8.empty()) {
    char32_t c = 0;
    int length = platform::decode_utf8(utf8, &c);
    if (length <= 0) {
      c = 0xFFFD;
      length = 1;
    }
    result += c;
    utf8.remove_prefix(static_cast<size_t>(length));
  }
  return result;
}

// Characters whose glyphs pdftotext reports faithfully. (It gives glyph
// numbers, and those below 20h come out as controls: "&'()*" are lost or
// read as line ends, a blank at the start of a line is dropped.)
constexpr std::string_view KNOWN_CHARACTERS =
    "!\"#$%+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz"
    "{|}~éüöÉ╔═╗║╚╝│░← x";

// The font the filters embed has no table from its glyphs back to
// characters, so pdftotext gives glyph numbers. A page of known characters,
// printed the same way, tells which glyph is which.
std::map<char32_t, std::string> printed_glyphs() {
  std::u32string known = code_points(KNOWN_CHARACTERS);
  std::string page;
  for (size_t i = 0; i < known.size(); ++i) {
    platform::append_utf8(page, known[i]);
    if (i % 40 == 39) page += "\n";
  }
  write_text(spooler.dir + "/glyphs.txt", page + "\n");
  EXPECT_EQ(run_program({find_program("lp"), "-d", PDF_QUEUE, spooler.dir + "/glyphs.txt"}), 0);
  std::u32string glyphs;
  for (char32_t c : code_points(printed_pdf_text(spooler.pdf_output))) {
    if (c != '\n' && c != '\f') glyphs += c;
  }
  std::map<char32_t, std::string> table;
  EXPECT_EQ(glyphs.size(), known.size()) << "the page of known characters did not print whole";
  for (size_t i = 0; i < glyphs.size() && i < known.size(); ++i) {
    platform::append_utf8(table[glyphs[i]], known[i]);
  }
  return table;
}

// The printed text in characters: each glyph as the character it shows,
// any other as U+FFFD.
std::string as_printed(std::string_view text, const std::map<char32_t, std::string>& glyphs) {
  std::string result;
  for (char32_t c : code_points(text)) {
    auto known = glyphs.find(c);
    if (c == '\n') {
      result += '\n';
    } else if (known != glyphs.end()) {
      result += known->second;
    } else {
      platform::append_utf8(result, 0xFFFD);
    }
  }
  return result;
}

class PrinterTest : public ReportTest {
 protected:
  static void SetUpTestSuite() {
    ReportTest::SetUpTestSuite();
    start_spooler();
  }
  static void TearDownTestSuite() { stop_spooler(); }
  void SetUp() override {
    ReportTest::SetUp();  // first, so that TearDown always finds what it closes
    if (!spooler.missing.empty()) GTEST_SKIP() << "no print spooler: " << spooler.missing;
    ASSERT_TRUE(spooler.failure.empty()) << "the private print spooler: " << spooler.failure;
  }
  // One report to the printer, by name, of the contacts in the ranges.
  static void print_by_name(int format) {
    program::OutputDevice = "PRN";
    program::ReportOrder = 1;
    program::report_format = static_cast<int16_t>(format);
    fill_range_defaults(report_ranges);
    run_report();
  }
};

TEST_F(PrinterTest, EachFormatOnTheRawQueueIsPrintedByteForByte) {
  ASSERT_TRUE(printer_ready());
  add_fixture();
  // Printer from the list: ready, so no "Printer Error".
  answer_waits({{keys::UP}, {keys::ENTER}});
  choose_output_device();
  ASSERT_EQ(program::OutputDevice, "PRN");
  EXPECT_EQ(screen::popup_depth(), 0);

  const struct {
    int order;
    int format;
    const char* golden;
  } cases[] = {
      {1, 1, "long_by_name_printer.txt"},   {4, 1, "long_by_last_date_printer.txt"},
      {1, 2, "short_by_name.txt"},          {4, 2, "short_by_last_date.txt"},
      {1, 3, "labels_by_name_printer.txt"}, {4, 3, "labels_by_last_date_printer.txt"},
  };
  std::string types;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // Each report is one job, appended by the backend to what it printed.
    std::string before = test_support::read_file(spooler.output);
    program::ReportOrder = static_cast<int16_t>(c.order);
    program::report_format = static_cast<int16_t>(c.format);
    report_counter = 0;
    fill_range_defaults(report_ranges);
    run_report();
    blank_range_defaults(report_ranges);
    std::string expected = golden(c.golden);
    std::string printed = printed_bytes(before.size() + expected.size());
    ASSERT_EQ(printed.compare(0, before.size(), before), 0);
    EXPECT_EQ(printed.substr(before.size()), expected);
    types += "application/vnd.cups-raw\n";
  }
  EXPECT_NE(printed_types(spooler.output).find(types), std::string::npos);
  EXPECT_EQ(screen::popup_depth(), 0);

  // A report in which no contact is selected sends no job at all: the next
  // report's job is the only one the queue runs.
  std::string jobs_before = printed_types(spooler.output);
  std::string before = test_support::read_file(spooler.output);
  report_ranges.name_begin = "Zz";
  fill_range_defaults(report_ranges);
  run_report();
  clear_report_ranges();
  report_ranges.name_begin = "Young";
  fill_range_defaults(report_ranges);
  program::report_format = 2;
  run_report();
  std::string young = golden("short_by_name.txt");
  young = young.substr(young.find("Young, Y. Z."));
  EXPECT_EQ(printed_bytes(before.size() + young.size()).substr(before.size()), young);
  EXPECT_EQ(printed_types(spooler.output), jobs_before + "application/vnd.cups-raw\n");
}

// A report of many blocks goes out as one job, the same bytes as the
// serial port gets.
TEST_F(PrinterTest, LongReportIsOneJobOfAllItsBytes) {
  for (int n = 0; n < 600; ++n) add_fixture_contact(fixture_contacts()[n % 3]);
  program::OutputDevice = "AUX";
  program::ReportOrder = 1;
  program::report_format = 1;
  fill_range_defaults(report_ranges);
  run_report();
  std::string expected = test_support::read_file(scratch.file("ttyS0"));
  ASSERT_GT(expected.size(), 2u * 128 * 1024);
  std::string jobs_before = printed_types(spooler.output);
  std::string before = test_support::read_file(spooler.output);
  report_counter = 0;
  print_by_name(1);
  EXPECT_TRUE(printed_bytes(before.size() + expected.size()).substr(before.size()) == expected);
  EXPECT_EQ(printed_types(spooler.output), jobs_before + "application/vnd.cups-raw\n");
}

// A queue with a driver got the report's CP437 bytes as text of no stated
// character set: the filters printed "Jos\x82" as "Jos ." and "M\x81ller" as
// "Mller", and the printer reset as a stray glyph. It gets the text form
// now, as a report file does: UTF-8, no reset, lines ending LF, form feeds
// kept.
TEST_F(PrinterTest, QueueWithADriverGetsTheReportAsUtf8TextWithoutTheReset) {
  std::string lpadmin = find_program("lpadmin");
  ASSERT_EQ(run_program({lpadmin, "-d", TEXT_QUEUE}), 0);
  PrinterStatus printer = query_printer();
  EXPECT_TRUE(printer.ready) << printer.reason;
  EXPECT_EQ(printer.destination, TEXT_QUEUE);
  EXPECT_FALSE(printer.raw);
  add_fixture();
  print_by_name(1);
  std::string expected = as_utf8_text(golden("long_by_name_printer.txt"));
  EXPECT_EQ(printed_bytes(expected.size(), spooler.text_output), expected);

  // A contact that takes the record the fixture freed, then the accented one.
  add_fixture_contact(fixture_contacts()[0]);
  add_fixture_contact(accented_contact());
  clear_report_ranges();
  report_ranges.name_begin = "M\x81ller";
  report_ranges.name_end = "M\x81ller";
  std::string before = test_support::read_file(spooler.text_output);
  print_by_name(3);
  std::string label = "José Müller\n1 Café ╔═╗\nKöln, NW  50667  DE\n\n\n\n\n\n";
  EXPECT_EQ(printed_bytes(before.size() + label.size(), spooler.text_output).substr(before.size()),
            label);
  EXPECT_EQ(printed_types(spooler.text_output), "text/plain\ntext/plain\n");
  EXPECT_EQ(screen::popup_depth(), 0);
  run_program({lpadmin, "-d", QUEUE});
}

// Through the filters of an ordinary printer (text to PDF): the letters and
// the box drawing come out as they show on the screen, three records to a
// page, and nothing else is printed.
TEST_F(PrinterTest, ReportPrintedThroughTheFiltersShowsItsLettersAndBoxes) {
  for (const char* program : {"pdftotext", "lp"}) {
    if (find_program(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  if (access("/usr/lib/cups/filter/texttopdf", X_OK) != 0) {
    GTEST_SKIP() << "texttopdf is not installed (Debian: cups-filters)";
  }
  std::string lpadmin = find_program("lpadmin");
  ASSERT_EQ(run_program({lpadmin, "-d", PDF_QUEUE}), 0);
  std::map<char32_t, std::string> glyphs = printed_glyphs();
  // First, so that it does not take the record the fixture frees.
  add_fixture_contact(accented_contact());
  add_fixture();
  print_by_name(1);
  run_program({lpadmin, "-d", QUEUE});
  std::string printed = as_printed(printed_pdf_text(spooler.pdf_output), glyphs);
  for (const char* line : {"José Müller", "Ac.:Café", "Chef←@", "Address:1 Café ╔═╗", "Köln, NW",
                           ":╔══╗", ":║│░║", ":╚══╝", "Yvonne Z. Young"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << " in\n" << printed;
  }
  // Eight records: a form feed after the third and the sixth.
  EXPECT_EQ(printed_pages, 3);
  EXPECT_EQ(screen::popup_depth(), 0);
}

TEST_F(PrinterTest, StoppedQueueIsNotReadyAndGivesPrinterError) {
  std::string cupsdisable = find_program("cupsdisable");
  std::string cupsenable = find_program("cupsenable");
  if (cupsdisable.empty()) GTEST_SKIP() << "cupsdisable is not installed";
  ASSERT_EQ(run_program({cupsdisable, QUEUE}), 0);
  EXPECT_FALSE(printer_ready());
  answer_waits({{keys::UP}, {keys::ENTER}, {keys::ENTER}});
  choose_output_device();
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_NE(kept_text(wait_screens().back(), 1, 12, 80).find("Printer Error"), std::string::npos);
  EXPECT_EQ(kept_text(wait_screens().back(), 27, 15, 22), "the printer is stopped");
  run_program({cupsenable, QUEUE});
  EXPECT_TRUE(printer_ready());
}

// A printer out of paper was taken for ready: the spooler keeps its queue
// idle and accepting, and only says media-empty-error. It is not ready now,
// and the "Printer Error" window says why.
TEST_F(PrinterTest, PrinterOutOfPaperIsNotReady) {
  std::string lpadmin = find_program("lpadmin");
  std::string lp = find_program("lp");
  if (lp.empty()) GTEST_SKIP() << "lp is not installed";
  ASSERT_EQ(run_program({lpadmin, "-p", "cordexa-paper", "-v", "paperout:/", "-E", "-m", "raw"}),
            0);
  ASSERT_EQ(run_program({lpadmin, "-d", "cordexa-paper"}), 0);
  EXPECT_TRUE(printer_ready());
  write_text(spooler.dir + "/page.txt", "page\n");
  ASSERT_EQ(run_program({lp, "-d", "cordexa-paper", spooler.dir + "/page.txt"}), 0);
  auto deadline = std::chrono::steady_clock::now() + SPOOLER_WAIT;
  while (printer_ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(POLL);
  }
  EXPECT_EQ(query_printer().reason, "out of paper");
  answer_waits({{keys::UP}, {keys::ENTER}, {keys::ENTER}});
  choose_output_device();
  run_program({lpadmin, "-d", QUEUE});
  EXPECT_EQ(program::OutputDevice, "CON");
  EXPECT_EQ(kept_text(wait_screens().back(), 24, 14, 27), "    Printer not responding.");
  EXPECT_EQ(kept_text(wait_screens().back(), 27, 15, 12), "out of paper");
}

// A queue that stops taking jobs after Printer was chosen: the report is
// lost, the user is told why, and the program goes on.
TEST_F(PrinterTest, JobRefusedWhenTheReportIsSubmittedGivesPrinterError) {
  std::string cupsreject = find_program("cupsreject");
  std::string cupsaccept = find_program("cupsaccept");
  if (cupsreject.empty()) GTEST_SKIP() << "cupsreject is not installed";
  add_fixture_contact(fixture_contacts()[1]);
  program::OutputDevice = "PRN";
  program::ReportOrder = 1;
  program::report_format = 2;
  fill_range_defaults(report_ranges);
  std::string printed_before = test_support::read_file(spooler.output);
  ASSERT_EQ(run_program({cupsreject, QUEUE}), 0);
  answer_waits({{keys::ENTER}});
  run_report();
  run_program({cupsaccept, QUEUE});
  ASSERT_EQ(wait_screens().size(), 1u);
  const std::string& error = wait_screens()[0];
  EXPECT_NE(kept_text(error, 9, 11, 63).find("Printer Error"), std::string::npos);
  EXPECT_EQ(kept_text(error, 11, 13, 36), "    The report could not be printed:");
  // The spooler's reason, whole, broken at a blank where it is too long.
  std::string reason = kept_text(error, 15, 14, 56) + " " + kept_text(error, 15, 15, 56);
  EXPECT_NE(reason.find("not accepting jobs"), std::string::npos) << reason;
  EXPECT_EQ(kept_text(error, 11, 17, 20), "    Press any key...");
  EXPECT_EQ(screen::popup_depth(), 0);
  EXPECT_EQ(unanswered_waits(), 0u);
  EXPECT_EQ(test_support::read_file(spooler.output), printed_before);
}

}  // namespace
}  // namespace reports::testing
