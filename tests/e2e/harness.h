// The end-to-end harness: runs a program on a pseudo-terminal of its own,
// shows its output on a VirtualScreen (libvterm), feeds it bytes as a user's
// terminal would send them, and reports what the user would see.
//
//   e2e::Options options;
//   options.argv = {e2e::program_path("VLMR320B")};
//   options.working_directory = scratch.path;
//   auto session = e2e::start_program(options);
//   ASSERT_TRUE(e2e::wait_for_text(*session, "File", 5000));
//   e2e::send(*session, "\x1b[B");
//   EXPECT_EQ(e2e::cell_attribute(*session, 3, 1), 0x1F);
//   e2e::send(*session, "\x1b");  e2e::pump(*session, 100);  // a lone Esc
//   EXPECT_EQ(e2e::wait_exit(*session, 5000), 0);
//   EXPECT_TRUE(e2e::cooked_mode(*session));
//
// With `job_control` the program runs as a job-control shell runs it: a
// stand-in shell leads the terminal's session and the program is a process
// group of its own in the foreground, so that SIGTSTP really stops it; the
// stand-in takes the terminal while it is stopped and gives it back with
// resume_in_foreground, as `fg` does. hang_up closes the terminal's master
// side, as a terminal window that goes away does.
//
// Every query first takes in what the program has written so far (without
// waiting); wait_for_* and pump wait. Rows and columns are 1-based. No
// function blocks longer than its timeout; a session left running is
// killed when it is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "tests/e2e/virtual_screen.h"

namespace e2e {

struct Options {
  std::vector<std::string> argv;         // argv[0]: the program's path
  std::string working_directory;         // "": the test's own
  std::vector<std::string> environment;  // "NAME=value", over the test's own
  std::string term = "xterm-256color";   // TERM ("" leaves the test's own)
  std::string locale = "C.UTF-8";        // LC_ALL ("" leaves the test's own)
  // The terminal's own character set when it is not UTF-8 (a single-byte
  // set, "ISO-8859-1"): the program's output is read in it.
  std::string terminal_charset;
  int columns = 80;
  int rows = 25;
  long open_file_limit = -1;  // RLIMIT_NOFILE of the program (ulimit -n) when >= 0
  // Answer the program's xterm resize request by resizing the terminal, as
  // xterm does; false: ignore it, as terminals that may not resize do.
  bool honour_resize_requests = true;
  // Start the program below a stand-in job-control shell (see above); false:
  // the program itself leads the session, with no shell above it (the kernel
  // then drops a stop for its orphaned process group).
  bool job_control = false;
  // Job control: the stand-in shell passes a hang-up on to the job (SIGHUP,
  // and SIGCONT when it is stopped), as bash does; false: it passes nothing
  // on, so the program learns of the loss only from its reads and writes.
  bool shell_passes_hangup = true;
};

struct Session;  // RAII: the child process, the pty and the virtual screen
struct SessionDeleter {
  void operator()(Session* session) const;
};
using SessionPtr = std::unique_ptr<Session, SessionDeleter>;

// A locale the system may not have installed ("en_US.ISO-8859-1" from the
// locale source "en_US" and the charmap "ISO-8859-1"), compiled with
// localedef into the build tree once. Returns the LOCPATH to run programs
// with, or "" when it cannot be made (no localedef or no locale sources:
// Debian's locales package).
std::string private_locale(const std::string& source, const std::string& charmap);

// Starts the program. Fails the current test (and returns nullptr) when the
// pty or the process cannot be made.
SessionPtr start_program(const Options& options);

// The path of an executable built by this project (next to the test
// binaries in the build tree: bin/<name> or the e2e programs folder).
std::string program_path(const std::string& name);

// Input: bytes as the terminal sends them for keys ("\x1b[A" Up, "\r"
// Enter, "\x7f" Backspace).
void send(Session& s, std::string_view bytes);

// The bytes xterm sends for PC key `key` (F1 "\eOP", Ctrl-Left "\e[1;5D",
// Backspace DEL, a CP437 character as UTF-8, ...), and sending them. Keys
// a terminal cannot send give "". Note: ESC followed at once by '[' or 'O'
// reads as a sequence; to type Esc and then one of those, pump between.
std::string key_bytes(platform::BiosKey key);
void send_key(Session& s, platform::BiosKey key);

// Takes the program's output for `ms` milliseconds.
void pump(Session& s, int ms);
// Waits until `text` (UTF-8) is on the screen; false after `timeout_ms`.
bool wait_for_text(Session& s, std::string_view text, int timeout_ms);
// Waits until `text` is on row `row`.
bool wait_for_row_text(Session& s, int row, std::string_view text, int timeout_ms);
// Waits until `condition` holds (checked after each piece of output).
bool wait_until(Session& s, const std::function<bool()>& condition, int timeout_ms);
// Waits until the program has written nothing for `quiet_ms` (at most
// `timeout_ms` in all).
void wait_for_quiet(Session& s, int quiet_ms, int timeout_ms);

// What is on the screen (see virtual_screen.h).
VirtualScreen& screen(Session& s);
std::string row_text(Session& s, int row);
std::string screen_text(Session& s);
char32_t cell_unicode(Session& s, int column, int row);
int cell_cp437(Session& s, int column, int row);
int cell_foreground(Session& s, int column, int row);
int cell_background(Session& s, int column, int row);
bool cell_blink(Session& s, int column, int row);
uint8_t cell_attribute(Session& s, int column, int row);
CursorPosition cursor_position(Session& s);
bool cursor_visible(Session& s);

// Resizes the terminal (the pty, so the program gets SIGWINCH, and the
// virtual screen).
void resize(Session& s, int columns, int rows);
// Resize requests ("\e[8;25;80t") the program has sent.
long resize_requests(Session& s);

// To the program itself (with job control: not to the stand-in shell).
void send_signal(Session& s, int signal_number);
// Waits for the program to end and takes the rest of its output. Its exit
// code, 128 + the signal that killed it, or -1 when it is still running
// after `timeout_ms`.
int wait_exit(Session& s, int timeout_ms);
// True until the program has ended (a stopped program is running).
bool running(Session& s);
// The program's process id.
int program_pid(Session& s);
// The program's state letter in /proc/<pid>/stat (R, S, T stopped, Z
// ended but not reaped ...); 0 once it has been reaped.
char process_state(Session& s);
// Waits until process_state is `state`; false after `timeout_ms`.
bool wait_for_state(Session& s, char state, int timeout_ms);
// The CPU time (user and system) the program has used, in milliseconds:
// from /proc while it runs (in clock ticks), from its wait once it has
// ended; -1 when not known.
long cpu_time_ms(Session& s);

// Job control: the process group in the terminal's foreground, the
// program's own group, and the stand-in shell's.
int foreground_group(Session& s);
int shell_group(Session& s);
// As `fg` does: the stand-in shell puts the program's group in the
// foreground, then sends it SIGCONT.
// REQUIRES: the session was started with job_control.
void resume_in_foreground(Session& s);
// As `bg` does: SIGCONT to the program's group, the shell keeping the
// foreground. REQUIRES: job_control.
void resume_in_background(Session& s);
// Job control: how often the shell saw the program stop, and the signal
// that stopped it the last time (SIGTSTP, SIGTTOU ...; 0 before any).
int stop_count(Session& s);
int last_stop_signal(Session& s);

// The terminal goes away: the master side is closed (what the program
// wrote until then is taken first), so the kernel hangs the terminal up.
// The session still waits for the program; send does nothing afterwards.
void hang_up(Session& s);

// Bytes the program has written to the terminal so far.
long bytes_written(Session& s);
// Those bytes themselves, as the terminal got them.
const std::string& raw_output(Session& s);
// True when the terminal is in cooked mode (line editing, echo, signals from
// keys): after the program has ended, that it gave the terminal back.
bool cooked_mode(Session& s);

}  // namespace e2e
