#include "reports/output_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/charset.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "program/endings.h"
#include "program/state.h"
#include "reports/printer.h"
#include "reports/quiet_thread.h"
#include "reports/text_copy.h"
#include "screen/choice_list.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/writer.h"

namespace reports {
namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view LF = "\n";
constexpr size_t CAPTION_WIDTH = 24;
// Report bytes are written in blocks of this size: one system call (or one
// request to the spooler) per block instead of one per text. 128 KiB: the
// kernel takes a file's new bytes in blocks of 64 KiB at about 1.4 times
// the cost (a block's pages are added to the page cache one call at a
// time).
constexpr size_t OUTPUT_BLOCK = 128 * 1024;
// The bytes kept: a block, and room for the text of the write that fills
// it (one record's lines as text take at most a few KiB; a write that
// brings more is taken a piece at a time).
constexpr size_t PENDING_ROOM = OUTPUT_BLOCK + 16 * 1024;
constexpr std::string_view DEFAULT_SERIAL_PORT = "/dev/ttyS0";

// The text form of each CP437 code, for readers of text: a print queue
// with a driver, a report file. Control codes a field holds show as their
// glyphs, as on the screen, so that no stored byte reaches the reader raw; a
// glyph the character set lacks is written as its ASCII stand-in. The
// report's own line ends and form feeds are written around this table.
constexpr size_t TEXT_BYTES_MAX = 8;  // the longest text of one code
struct TextTable {
  std::array<std::array<char, TEXT_BYTES_MAX>, 256> bytes;
  std::array<uint8_t, 256> length;
};

TextTable make_text_table(const platform::Charset& charset) {
  TextTable table{};
  for (int code = 0; code < 256; ++code) {
    auto cp437 = static_cast<uint8_t>(code);
    std::string text = platform::encode_char(charset, platform::cp437_to_unicode(cp437));
    if (text.empty() || text.size() > table.bytes[cp437].size()) {
      text.assign(1, platform::cp437_ascii_stand_in(cp437));
    }
    if (code >= 0x20 && code < 0x7F) text.assign(1, static_cast<char>(code));
    table.length[cp437] = static_cast<uint8_t>(text.size());
    text.copy(table.bytes[cp437].data(), text.size());
  }
  return table;
}

const TextTable& utf8_table() {
  static const TextTable table = make_text_table(platform::open_charset("UTF-8"));
  return table;
}

// The table of the user's locale (LC_ALL, LC_CTYPE, LANG), made once for
// each character set it names.
const TextTable& locale_table() {
  static std::string codeset;
  static TextTable table{};
  std::string now = platform::user_codeset();
  platform::Charset charset = platform::open_charset(now);
  if (charset.utf8) return utf8_table();
  if (now != codeset) {
    table = make_text_table(charset);
    codeset = now;
  }
  return table;
}

// True when each of the 8 bytes of `word` is printable ASCII (20h-7Eh):
// no byte below 20h (a borrow out of the byte's subtraction of 20h) and
// none above 7Eh (its high bit, or the carry of adding 1 to 7Fh).
bool all_printable_ascii(uint64_t word) {
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t HIGH_BITS = 0x8080808080808080;
  return ((((word - ONES * 0x20) & ~word) | (word + ONES) | word) & HIGH_BITS) == 0;
}

// True when every byte of `text` is printable ASCII: sixteen bytes at a
// time (the last sixteen overlapping the ones before), shorter texts eight
// and one at a time. As signed bytes, 80h-FFh are below 20h.
bool printable_ascii(std::string_view text) {
  const char* in = text.data();
  size_t size = text.size();
  if (size >= 16) {
    using Bytes = signed char __attribute__((vector_size(16)));
    Bytes bad{};
    auto take = [&](const char* at) {
      Bytes bytes;
      std::memcpy(&bytes, at, sizeof bytes);
      bad |= (bytes < 0x20) | (bytes > 0x7E);
    };
    for (size_t at = 0; at + 16 <= size; at += 16) take(in + at);
    take(in + size - 16);
    uint64_t halves[2];
    std::memcpy(halves, &bad, sizeof halves);
    return (halves[0] | halves[1]) == 0;
  }
  for (; size >= 8; in += 8, size -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, in, sizeof word);
    if (!all_printable_ascii(word)) return false;
  }
  for (; size > 0; ++in, --size) {
    if (*in < 0x20 || *in > 0x7E) return false;
  }
  return true;
}

// Writes `cp437` as text at `out` and returns the end: printable ASCII,
// the same in every set the table is made for, as it is (a text that is
// nothing else, as most report lines are, in one copy), the rest through
// the table. REQUIRES: room for 8 bytes an input byte.
char* convert_to_text(char* out, std::string_view cp437, const TextTable& table) {
  if (printable_ascii(cp437)) {
    std::memcpy(out, cp437.data(), cp437.size());
    return out + cp437.size();
  }
  const char* in = cp437.data();
  const char* end = in + cp437.size();
  while (in != end) {
    while (end - in >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, in, sizeof word);
      if (!all_printable_ascii(word)) break;
      std::memcpy(out, in, sizeof word);
      out += sizeof word;
      in += sizeof word;
    }
    if (end - in < 8 && cp437.size() >= 8) {
      // The last few bytes: printable, as the word that ends with them shows?
      uint64_t last = 0;
      std::memcpy(&last, end - sizeof last, sizeof last);
      if (all_printable_ascii(last)) {
        out = std::copy(in, end, out);
        break;
      }
    }
    // Up to eight bytes one at a time, then the next eight are tried whole.
    for (const char* stop = std::min(in + 8, end); in != stop; ++in) {
      auto code = static_cast<uint8_t>(*in);
      std::memcpy(out, table.bytes[code].data(), table.bytes[code].size());
      out += table.length[code];
    }
  }
  return out;
}

// CORDEXA_DOS_TEXT set (and neither empty nor 0): report files keep the
// DOS bytes, for whoever feeds them to DOS tools.
bool dos_text_requested() {
  const char* value = std::getenv(DOS_TEXT_VARIABLE);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// The blocks of a report file or the serial port, written by a thread of
// their own while the report builds the next block, so that the kernel's
// copy of a block into the page cache (or its wait for the port) and the
// report's work overlap. The thread makes the system's write itself,
// outside the file layer, and reports nothing: a block it could not write
// whole is written again, what is left of it, on the program's thread,
// which reports the failure as usual. Under a file layer of the tests' (one
// that counts or faults each call in turn) no thread is started and every
// block is written on the program's thread when it is full.
class BlockWriter {
 public:
  BlockWriter() = default;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    asked_.notify_one();
    thread_.join();
  }

  // Starts the thread that writes to `fd`; it takes no signal (they reach
  // the program's own thread). False when no thread can be started.
  bool start(int fd) {
    fd_ = fd;
    return start_quiet_thread(thread_, [this] { write_asked_blocks(); });
  }
  // Hands `block` to the thread. REQUIRES: the block handed before is
  // written (finish); `block` stays as it is until then.
  void write(std::string_view block) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      block_ = block;
      busy_ = true;
    }
    asked_.notify_one();
  }
  // Waits until the block handed last is written; returns what the thread
  // could not write of it (empty when all).
  std::string_view finish() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return !busy_; });
    std::string_view rest = block_;
    block_ = {};
    return rest;
  }

 private:
  void write_asked_blocks() {
    pthread_setname_np(pthread_self(), "report writer");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      asked_.wait(hold, [this] { return busy_ || ended_; });
      if (!busy_) return;
      std::string_view block = block_;
      hold.unlock();
      while (!block.empty()) {
        ssize_t written = ::write(fd_, block.data(), block.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        block.remove_prefix(static_cast<size_t>(written));
      }
      hold.lock();
      block_ = block;
      busy_ = false;
      done_.notify_one();
    }
  }

  std::thread thread_;
  int fd_ = -1;
  // Under lock_: the block asked for (what is left of it once written),
  // whether the thread is writing it, and the end of the report.
  std::mutex lock_;
  std::condition_variable asked_;
  std::condition_variable done_;
  std::string_view block_;
  bool busy_ = false;
  bool ended_ = false;
};

struct ReportOutput {
  bool open = false;
  DeviceKind kind = DeviceKind::screen;
  platform::FileDescriptor file;  // the serial port or the report file
  std::string name;               // the file or device path, for messages
  // Bytes not yet written (all but the screen): a block and room for the
  // text of the write that fills it.
  std::unique_ptr<char[]> pending;
  size_t pending_size = 0;
  // A file or the serial port: the thread that writes each full block,
  // started with the first (nullptr: blocks are written here), and the
  // block it is writing.
  bool write_beside = false;
  std::unique_ptr<BlockWriter> writer;
  std::unique_ptr<char[]> writing;
  // The report as text (a queue with a driver, a report file): the table of
  // its character set; nullptr: the DOS bytes.
  const TextTable* text = nullptr;
  // The printer: a job that failed (or a printer that could not be found)
  // takes no more bytes, and the reason is shown when the output is closed.
  bool printer_failed = false;
  std::string printer_error;
  size_t printer_bytes = 0;  // everything the report wrote to the printer
  screen::ConsoleFile console;
};

ReportOutput report_output;

// The program's own files in the data directory: a report written over one
// of them would destroy the database while it is open.
constexpr std::array<std::string_view, 10> OWN_FILES = {
    "CORDEXA.DAT", "CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3", "CORDEXA.IX4",
    "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7", "CORDEXA.def", "CORDEXA.MNU"};
constexpr int OWN_FILE = -3;  // open_device_file refused one of them

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `path` is one of OWN_FILES through any path or link, or would
// be a new file beside them with one of their names in another letter case
// (which the program's lookup without regard to case could take for it).
bool is_own_file(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat target {};
  bool exists = stat(path.c_str(), &target) == 0;
  struct stat here {};
  struct stat there {};
  bool in_data_directory =
      stat(".", &here) == 0 && stat(dir.c_str(), &there) == 0 && same_file(here, there);
  for (std::string_view name : OWN_FILES) {
    if (in_data_directory && upper_case(base) == upper_case(name)) return true;
    if (!exists) continue;  // a new file is no other name of one of them
    struct stat own {};
    std::string on_disk = platform::resolve_file_name(name);
    if (stat(on_disk.c_str(), &own) == 0 && same_file(own, target)) return true;
  }
  return false;
}

// The first serial port: CORDEXA_SERIAL when set, else the PC's COM1.
std::string serial_port_path() {
  const char* chosen = std::getenv("CORDEXA_SERIAL");
  return chosen != nullptr && *chosen != '\0' ? chosen : std::string(DEFAULT_SERIAL_PORT);
}

// The serial port as the PC's COM1 was set up: raw, 9600 baud, 8N1, no
// flow control (a port left with RTS/CTS on would block every write while
// nothing is attached). A port that is not a terminal (a plain file
// standing in for it) is used as is.
// The port is opened without waiting for a carrier (O_NONBLOCK), then set
// to ignore the modem lines and switched back to blocking writes.
int open_serial_port(const std::string& path) {
  int fd = platform::file_open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_TRUNC);
  if (fd < 0) return fd;
  termios settings{};
  if (tcgetattr(fd, &settings) == 0) {
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL;
    tcsetattr(fd, TCSANOW, &settings);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Opens the file or serial port of `device` for writing (a file is created
// or emptied); the printer and the screen need nothing opened. Returns the
// descriptor, -1 with errno set on failure, -2 when nothing was opened, or
// OWN_FILE for a file of the database, which is left alone.
int open_device_file(std::string_view device, std::string& path) {
  switch (device_kind(device)) {
    case DeviceKind::serial:
      path = serial_port_path();
      return open_serial_port(path);
    case DeviceKind::file:
      path = std::string(device);
      if (is_own_file(path)) return OWN_FILE;
      return platform::file_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    case DeviceKind::printer:
    case DeviceKind::screen:
      break;
  }
  path = std::string(device);
  return -2;
}

// Writes `text` into the window at (column, row), cut at the window's edge.
void write_in_window(int column, int row, std::string_view text) {
  int room = screen::window_max.column - screen::window_min.column + 1 - column;
  screen::goto_xy(column, row);
  screen::console_write(text.substr(0, static_cast<size_t>(std::max(room, 0))));
}

// Writes `text` from (column, row) on, broken at blanks over at most `rows`
// lines of the window; what does not fit is cut.
void write_wrapped_in_window(int column, int row, int rows, std::string_view text) {
  auto room = static_cast<size_t>(
      std::max(screen::window_max.column - screen::window_min.column + 1 - column, 1));
  for (int line = 0; line < rows && !text.empty(); ++line) {
    size_t cut = text.size();
    if (cut > room) {
      size_t blank = text.rfind(' ', room);
      cut = blank != std::string_view::npos && blank > 0 ? blank : room;
    }
    write_in_window(column, row + line, text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
}

// The mended ending of a device test that failed: the user is told which
// name could not be opened and why, and reports go to the screen.
void show_device_error(std::string_view name, std::string_view reason) {
  screen::open_popup(11, 11, 70, 19, 14, 0, screen::SINGLE_FRAME, "Output Error");
  write_in_window(2, 2, "    Could not open " + std::string(name));
  write_in_window(2, 3, "    " + std::string(reason) + ".");
  write_in_window(2, 5, "    Output redirected to screen.");
  screen::text_color(7);
  write_in_window(2, 7, "    Press any key...");
  screen::wait_any_key();
  program::OutputDevice = "CON";
  screen::close_popup();
}

// Step 4 of choose_output_device: open the device once and close it again.
void test_output_device() {
  std::string path;
  int fd = open_device_file(program::OutputDevice, path);
  if (fd == OWN_FILE) {
    show_device_error(path, "It is a file of the database");
    return;
  }
  if (fd == -1) {
    int err = platform::last_system_error();
    show_device_error(path, std::strerror(err != 0 ? err : EIO));
    return;
  }
  if (fd >= 0) platform::file_close(fd);
}

[[noreturn]] void report_write_failed() {
  const char* what = report_output.kind == DeviceKind::serial ? "Could not write to the serial port"
                                                              : "Could not write the report file";
  std::string name = report_output.name;
  program::io_error_report(what, name);
}

// The printer's job could not be sent: the report is lost but nothing else
// is; the user is told why and the program goes on.
void show_printer_failure(const std::string& reason) {
  screen::open_popup(9, 11, 71, 19, 14, 0, screen::SINGLE_FRAME, "Printer Error");
  write_in_window(2, 2, "    The report could not be printed:");
  write_wrapped_in_window(6, 3, 2, reason);
  screen::text_color(7);
  write_in_window(2, 6, "    Press any key...");
  screen::wait_any_key();
  screen::close_popup();
}

// Writes `bytes` to the file or the serial port. A failed write ends the
// program, as each write did when nothing was kept.
void write_whole(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = platform::file_write(report_output.file.fd, bytes.data(), bytes.size());
    if (written <= 0) report_write_failed();
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Waits for the block the writing thread was given; what it could not
// write is written here, which reports the failure.
void finish_writing() {
  if (report_output.writer != nullptr) write_whole(report_output.writer->finish());
}

// The thread that writes the blocks, started with the first full one (a
// report shorter than a block needs none); false when there is none.
bool start_writer() {
  if (report_output.writer == nullptr && report_output.write_beside) {
    report_output.write_beside = false;
    report_output.writer = std::make_unique<BlockWriter>();
    if (report_output.writer->start(report_output.file.fd)) {
      report_output.writing = std::make_unique_for_overwrite<char[]>(PENDING_ROOM);
    } else {
      report_output.writer.reset();
    }
  }
  return report_output.writer != nullptr;
}

// Writes out the bytes collected so far: to the printer's job, or to the
// writing thread, which writes them while the next block is collected in
// the room of the block it wrote before. The last bytes of a report are
// written here, once the thread has written what it was given: nothing is
// collected after them.
void flush_pending(bool last = false) {
  std::string_view bytes(report_output.pending.get(), report_output.pending_size);
  if (bytes.empty()) return;
  if (report_output.kind == DeviceKind::printer) {
    if (!report_output.printer_failed && !write_printer_job(bytes, report_output.printer_error)) {
      report_output.printer_failed = true;
    }
  } else if (!last && start_writer()) {
    finish_writing();
    std::swap(report_output.pending, report_output.writing);
    report_output.writer->write(bytes);
  } else {
    finish_writing();
    write_whole(bytes);
  }
  report_output.pending_size = 0;
}

// Adds `bytes` to the pending block, as text through `table` or (nullptr)
// as they are, writing each block once it is full.
void add_pending(std::string_view bytes, const TextTable* table) {
  while (!bytes.empty()) {
    char* out = report_output.pending.get() + report_output.pending_size;
    size_t room = PENDING_ROOM - report_output.pending_size;  // 16 KiB at least
    size_t taken = std::min(bytes.size(), table != nullptr ? room / TEXT_BYTES_MAX : room);
    std::string_view piece = bytes.substr(0, taken);
    char* end = table != nullptr ? convert_to_text(out, piece, *table)
                                 : std::copy(piece.begin(), piece.end(), out);
    report_output.pending_size += static_cast<size_t>(end - out);
    bytes.remove_prefix(taken);
    if (report_output.pending_size >= OUTPUT_BLOCK) flush_pending();
  }
}

}  // namespace

DeviceKind device_kind(std::string_view device) {
  std::string upper = upper_case(device);
  if (upper == "PRN") return DeviceKind::printer;
  if (upper == "CON") return DeviceKind::screen;
  if (upper == "AUX") return DeviceKind::serial;
  return DeviceKind::file;
}

std::string device_caption(std::string_view device) {
  switch (device_kind(device)) {
    case DeviceKind::printer:
      return "PRINTER";
    case DeviceKind::screen:
      return "SCREEN";
    case DeviceKind::serial:
      return "SERIAL";
    case DeviceKind::file:
      break;
  }
  return std::string(device.substr(0, CAPTION_WIDTH));
}

int device_list_item(std::string_view device) {
  switch (device_kind(device)) {
    case DeviceKind::printer:
      return 1;
    case DeviceKind::screen:
      return 2;
    case DeviceKind::serial:
      return 3;
    case DeviceKind::file:
      break;
  }
  return 4;
}

void choose_output_device() {
  static const std::string items[] = {"  Printer ", "  Screen  ", "   COM1   ", "   File   "};
  int chosen =
      screen::choose_from_list("Choices", 4, device_list_item(program::OutputDevice), items);
  switch (chosen) {
    case 1:
      program::OutputDevice = "PRN";
      check_printer();
      break;
    case 2:
      program::OutputDevice = "CON";
      break;
    case 3:
      program::OutputDevice = "AUX";
      break;
    case 4:
      ask_output_file();
      break;
    default:
      return;  // Esc: nothing changes, a current output file is not touched
  }
  test_output_device();
}

void check_printer() {
  PrinterStatus printer = query_printer();
  if (printer.ready) return;
  screen::open_popup(22, 12, 58, 18, 14, 0, screen::SINGLE_FRAME, "Printer Error");
  screen::goto_xy(2, 2);
  screen::console_write("    Printer not responding.");
  // The spooler's reason, on the free row under it, cut at the window.
  write_in_window(5, 3, printer.reason);
  screen::goto_xy(2, 4);
  screen::console_write("   Output redirected to screen.");
  screen::console_line_end();
  screen::text_color(7);
  screen::goto_xy(2, 6);
  screen::console_write("    Press any key...");
  screen::wait_any_key();
  program::OutputDevice = "CON";
  screen::close_popup();
}

bool printer_ready() {
  return query_printer().ready;
}

void ask_output_file() {
  screen::flush_keyboard();
  screen::open_popup(22, 12, 58, 17, 14, 0, screen::SINGLE_FRAME, "Output to File");
  screen::show_cursor();
  screen::goto_xy(2, 2);
  screen::console_write("Filename: ");
  std::string name = screen::console_read_line(static_cast<int>(program::OUTPUT_DEVICE_MAX));
  screen::hide_cursor();
  if (name.empty()) name = std::string(DEFAULT_REPORT_FILE);
  if (device_kind(name) != DeviceKind::file) {
    // A device typed as a name is that device, spelled as the formats test it.
    program::OutputDevice = upper_case(name);
    screen::close_popup();
    if (device_kind(name) == DeviceKind::printer) check_printer();
    return;
  }
  program::OutputDevice = name;

  int probe = platform::file_open(name, O_RDONLY);
  if (probe >= 0) {
    platform::file_close(probe);
    char answer = 'N';
    do {
      screen::goto_xy(2, 2);
      screen::console_write("File exists. Rewrite <Y/N> : N");
      screen::console_line_end();
      screen::goto_xy(31, 2);
      screen::show_cursor();
      screen::KeyPress key = screen::get_key();
      screen::hide_cursor();
      answer =
          key.code == screen::KEY_ENTER && !key.ordinary ? 'N' : static_cast<char>(key.character);
      screen::goto_xy(31, 2);
      screen::console_write(answer);
      answer = static_cast<char>(std::toupper(static_cast<unsigned char>(answer)));
    } while (answer != 'Y' && answer != 'N');
    if (answer == 'N') {
      screen::clear_window();
      screen::goto_xy(2, 2);
      screen::console_write("Output redirected to screen.");
      screen::goto_xy(2, 3);
      screen::console_write("Press any key...");
      screen::flush_keyboard();
      wait_key_then_flush();
      program::OutputDevice = "CON";
    }
  }
  screen::close_popup();
}

void open_report_output() {
  report_output = ReportOutput{};
  report_output.kind = device_kind(program::OutputDevice);
  if (report_output.kind == DeviceKind::screen) {
    screen::assign_console(report_output.console);
    screen::open_popup(1, 6, 80, 23, 14, 0, screen::SINGLE_FRAME, " Report Screen ");
  } else if (report_output.kind == DeviceKind::printer) {
    bool raw = true;
    report_output.printer_failed = !open_printer_job(raw, report_output.printer_error);
    // The queue's document format says UTF-8 (printer.h).
    if (!raw) report_output.text = &utf8_table();
  } else {
    int fd = open_device_file(program::OutputDevice, report_output.name);
    if (fd < 0) {
      program::fatal_stop("Device \"" + program::OutputDevice + "\" can not be assigned");
    }
    report_output.file = platform::FileDescriptor(fd);
    if (report_output.kind == DeviceKind::file && !dos_text_requested()) {
      report_output.text = &locale_table();
    }
  }
  if (report_output.kind != DeviceKind::screen) {
    report_output.pending = std::make_unique_for_overwrite<char[]>(PENDING_ROOM);
  }
  report_output.write_beside = report_output.file.valid() &&
                               &platform::installed_file_layer() == &platform::posix_file_layer();
  report_output.name =
      report_output.kind == DeviceKind::serial ? serial_port_path() : program::OutputDevice;
  report_output.open = true;
}

void close_report_output() {
  if (!report_output.open) return;
  if (report_output.kind != DeviceKind::screen) flush_pending(true);
  finish_writing();
  report_output.writer.reset();
  report_output.open = false;
  switch (report_output.kind) {
    case DeviceKind::screen:
      screen::close_popup();
      break;
    case DeviceKind::printer: {
      std::string error;
      bool finished = finish_printer_job(error);
      if (!report_output.printer_failed && !finished) {
        report_output.printer_failed = true;
        report_output.printer_error = error;
      }
      // Nothing selected: no job, as the PC's printer got no bytes (a text
      // queue would print an empty page), and nothing to say.
      if (report_output.printer_failed && report_output.printer_bytes > 0) {
        show_printer_failure(report_output.printer_error);
      }
      break;
    }
    case DeviceKind::serial:
    case DeviceKind::file:
      if (platform::file_close(report_output.file.release()) != 0) report_write_failed();
      break;
  }
  report_output = ReportOutput{};
}

void report_write(std::string_view text) {
  switch (report_output.kind) {
    case DeviceKind::screen:
      // Report text is field bytes: each one shows as its glyph, as on the
      // record form. Through the console file a CR or LF stored in a field
      // moved the cursor and the line was drawn over itself; the line ends
      // come from report_line_end.
      screen::console_write(text);
      return;
    case DeviceKind::printer:
      report_output.printer_bytes += text.size();
      [[fallthrough]];
    case DeviceKind::serial:
    case DeviceKind::file:
      add_pending(text, report_output.text);
      break;
  }
}

// The report's own controls pass as they are, whatever the device takes.
void write_control(std::string_view control) {
  if (report_output.kind == DeviceKind::printer) report_output.printer_bytes += control.size();
  add_pending(control, nullptr);
}

void report_line_end() {
  if (report_output.kind == DeviceKind::screen) {
    screen::console_line_end();
  } else {
    write_control(report_output.text != nullptr ? LF : CRLF);
  }
}

void report_printer_reset() {
  // Text has no printer controls: a queue with a driver sets its printer up
  // itself, and the reset would only show as a stray glyph.
  if (report_output.text == nullptr) write_control(PRINTER_RESET);
  report_line_end();
}

void report_form_feed() {
  write_control(FORM_FEED);
  report_line_end();
}

void report_write_line(std::string_view text) {
  report_write(text);
  report_line_end();
}

void report_write_lines(std::span<const std::string_view> lines) {
  const TextTable* table = report_output.text;
  std::string_view line_end = table != nullptr ? LF : CRLF;
  size_t bytes = 0;
  bool one_after_another = true;
  for (std::string_view line : lines) {
    one_after_another = one_after_another && line.data() == lines.front().data() + bytes;
    bytes += line.size();
  }
  size_t most = bytes * (table != nullptr ? TEXT_BYTES_MAX : 1) + lines.size() * line_end.size();
  if (report_output.kind == DeviceKind::screen ||
      most > PENDING_ROOM - report_output.pending_size) {
    for (std::string_view line : lines) report_write_line(line);
    return;
  }
  // All of them into the pending block at once.
  if (report_output.kind == DeviceKind::printer) {
    report_output.printer_bytes += bytes + lines.size() * line_end.size();
  }
  // Lines that lie one after another (one record's, as the formats build
  // them) are tested for anything but printable ASCII at once: text that
  // is nothing else is the same in every character set.
  bool as_is = table == nullptr;
  if (!as_is && !lines.empty() && one_after_another) {
    as_is = printable_ascii(std::string_view(lines.front().data(), bytes));
  }
  char* out = report_output.pending.get() + report_output.pending_size;
  for (std::string_view line : lines) {
    if (as_is) {
      copy_text(out, line.data(), line.size());
      out += line.size();
    } else {
      out = convert_to_text(out, line, *table);
    }
    copy_text(out, line_end.data(), line_end.size());
    out += line_end.size();
  }
  report_output.pending_size = static_cast<size_t>(out - report_output.pending.get());
  if (report_output.pending_size >= OUTPUT_BLOCK) flush_pending();
}

void reset_printer_connection() {
  reset_printer_server();
}

}  // namespace reports
