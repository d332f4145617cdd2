// The terminal backend on terminfo: raw mode, the diff writer's output, the
// key decoder's input, the size check and the signals.
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/charset.h"
#include "platform/exit.h"
#include "platform/key_decoder.h"
#include "platform/terminal_info.h"
#include "platform/terminal_output.h"
#include "platform/video.h"

namespace platform {

namespace {

// The xterm window operation that asks for 25 rows of 80 columns.
constexpr char RESIZE_REQUEST[] = "\x1b[8;25;80t";
// How long to wait for the terminal to answer the resize request.
constexpr int RESIZE_WAIT_MS = 200;

struct State {
  bool active = false;
  bool gone = false;  // the terminal hung up: reads and writes fail
  int in_fd = STDIN_FILENO;
  int out_fd = STDOUT_FILENO;
  termios cooked{};
  termios raw{};
  int suspend_char = -1;  // the terminal's suspend character (VSUSP); -1: none
  OutputCaps caps;
  Charset charset;  // the locale's: what the terminal shows and sends
  KeyStrings key_strings;
  TerminalShadow shadow{};
  std::string output;
  std::string pending;  // bytes read but not yet a key
  long pending_since = 0;
  long bells_sent = 0;
  int size_columns = 0;
  int size_rows = 0;
  bool size_ok = false;
  bool resize_requested = false;
  int notice_columns = -1;  // the size the notice on screen names
  int notice_rows = -1;
  int signal_pipe[2] = {-1, -1};
  struct sigaction previous[NSIG];  // by signal number
  bool installed[NSIG] = {};
  TerminalProblem problem = TerminalProblem::none;
};
State state;

// Written from signal handlers; everything they use is prepared in advance.
volatile std::sig_atomic_t redraw_flag = 0;
volatile std::sig_atomic_t retake_flag = 0;
char crash_reset[128];
size_t crash_reset_length = 0;

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void wake_up() {
  int saved = errno;
  if (state.signal_pipe[1] >= 0) {
    ssize_t ignored = write(state.signal_pipe[1], "!", 1);
    (void)ignored;
  }
  errno = saved;
}

void drain_signal_pipe() {
  char buffer[64];
  while (read(state.signal_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void write_all(const char* bytes, size_t length) {
  while (length > 0 && !state.gone) {
    ssize_t n = write(state.out_fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      state.gone = true;
      return;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}
void write_all(const std::string& bytes) {
  write_all(bytes.data(), bytes.size());
}

// --- signals ---------------------------------------------------------------

void on_resize_or_continue(int) {
  redraw_flag = 1;
  wake_up();
}

void on_termination(int signal_number) {
  request_termination(signal_number);
  wake_up();
}

// SIGTSTP, from outside or from the suspend key (raw mode makes no signal
// of it: suspend_by_key): give the terminal back, stop, and take it again
// when continued.
void on_stop(int) {
  int saved = errno;
  ssize_t ignored = write(state.out_fd, crash_reset, crash_reset_length);
  (void)ignored;
  tcsetattr(state.in_fd, TCSADRAIN, &state.cooked);
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued.
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  tcsetattr(state.in_fd, TCSADRAIN, &state.raw);
  retake_flag = 1;
  redraw_flag = 1;
  wake_up();
  errno = saved;
}

void on_crash(int sig) {
  ssize_t ignored = write(state.out_fd, crash_reset, crash_reset_length);
  (void)ignored;
  tcsetattr(state.in_fd, TCSANOW, &state.cooked);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once this handler returns
}

void install_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(sig, &action, &state.previous[sig]);
  state.installed[sig] = true;
}

// Every signal whose default would end the process ends it in order or,
// for a crash, with the terminal given back first.
void install_signal_handlers() {
  install_handler(SIGWINCH, on_resize_or_continue, SA_RESTART);
  install_handler(SIGCONT, on_resize_or_continue, SA_RESTART);
  install_handler(SIGTSTP, on_stop, 0);
  for (int sig : STOP_SIGNALS) install_handler(sig, on_termination, 0);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_handler(sig, on_termination, 0);
  for (int sig : CRASH_SIGNALS) install_handler(sig, on_crash, SA_RESETHAND | SA_NODEFER);
}

void remove_signal_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (state.installed[sig]) sigaction(sig, &state.previous[sig], nullptr);
    state.installed[sig] = false;
  }
}

// --- terminfo --------------------------------------------------------------

void read_capabilities() {
  OutputCaps caps;
  caps.colors = drawing_colours();
  // The user's locale says what the terminal speaks; the program's own
  // locale stays C (the rest of the program works on CP437 bytes).
  state.charset = open_charset(user_codeset());
  caps.utf8 = state.charset.utf8;
  if (!caps.utf8) caps.locale_glyphs = single_byte_glyphs(state.charset);
  std::string acsc = terminfo_string("acsc", "");
  for (size_t i = 0; i + 1 < acsc.size(); i += 2) caps.acs_chars += acsc[i];
  caps.enable_acs = terminfo_string("enacs", "");
  caps.enter_acs = terminfo_string("smacs", "");
  caps.exit_acs = terminfo_string("rmacs", "");
  if (caps.enter_acs.empty() || caps.exit_acs.empty()) caps.acs_chars.clear();
  caps.hide_cursor = terminfo_string("civis", "");
  caps.show_cursor = terminfo_string("cnorm", "\x1b[?25h");
  caps.bell = terminfo_string("bel", "\a");
  caps.clear_screen = terminfo_string("clear", "\x1b[H\x1b[2J");
  caps.autowrap_off = terminfo_string("rmam", "");
  caps.autowrap_on = terminfo_string("smam", "");
  // DECSCUSR: where terminfo says so, and on every terminal but the Linux
  // console, which has its own cursor sequences and shows DECSCUSR as text.
  const char* term = std::getenv("TERM");
  caps.cursor_shapes =
      terminfo_has_string("Ss") || term == nullptr || std::strncmp(term, "linux", 5) != 0;
  state.caps = caps;

  state.key_strings.clear();
  for (size_t i = 0; i < KEY_CAPABILITY_COUNT; ++i) {
    std::string s = terminfo_string(KEY_CAPABILITIES[i].name, "");
    // Only escape sequences: DEL and ^H keep their fixed meaning.
    if (s.size() > 1 && s[0] == '\x1b') state.key_strings.push_back({s, KEY_CAPABILITIES[i].key});
  }
}

void prepare_crash_reset() {
  std::string reset = reset_sequence(state.caps) + "\r\n";
  crash_reset_length = std::min(reset.size(), sizeof crash_reset);
  std::memcpy(crash_reset, reset.data(), crash_reset_length);
}

// --- size --------------------------------------------------------------------

void read_size() {
  winsize ws{};
  if (ioctl(state.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    state.size_columns = ws.ws_col;
    state.size_rows = ws.ws_row;
  } else {
    state.size_columns = SCREEN_COLUMNS;  // unknown: assume the PC's screen
    state.size_rows = SCREEN_ROWS;
  }
}

bool size_big_enough() {
  return state.size_columns >= SCREEN_COLUMNS && state.size_rows >= SCREEN_ROWS;
}

// Waits up to `ms` for a signal (the answer to the resize request).
void wait_for_signal(int ms) {
  pollfd fd{state.signal_pipe[0], POLLIN, 0};
  long end = now_ms() + ms;
  for (long left = ms; left > 0 && !redraw_flag; left = end - now_ms()) {
    if (poll(&fd, 1, static_cast<int>(left)) > 0) drain_signal_pipe();
  }
}

// Checks the size; too small: asks for 80 x 25 once, then shows the notice.
void check_size() {
  read_size();
  if (!size_big_enough() && !state.resize_requested) {
    state.resize_requested = true;
    write_all(RESIZE_REQUEST, sizeof RESIZE_REQUEST - 1);
    wait_for_signal(RESIZE_WAIT_MS);
    redraw_flag = 0;
    read_size();
  }
  if (size_big_enough()) {
    if (!state.size_ok) forget_shadow(state.shadow);
    state.size_ok = true;
    state.resize_requested = false;
    state.notice_columns = state.notice_rows = -1;
    return;
  }
  state.size_ok = false;
  if (state.notice_columns != state.size_columns || state.notice_rows != state.size_rows) {
    state.output.clear();
    render_size_notice(state.shadow, state.size_columns, state.size_rows, state.caps, state.output);
    write_all(state.output);
    state.notice_columns = state.size_columns;
    state.notice_rows = state.size_rows;
  }
}

// --- modes ---------------------------------------------------------------------

void enter_raw_mode() {
  tcsetattr(state.in_fd, TCSADRAIN, &state.raw);
  write_all(state.caps.autowrap_off);
}

void handle_signal_events() {
  if (retake_flag) {
    retake_flag = 0;
    enter_raw_mode();
    state.notice_columns = state.notice_rows = -1;
  }
  if (redraw_flag) {
    redraw_flag = 0;
    forget_shadow(state.shadow);
    state.notice_columns = state.notice_rows = -1;
    check_size();
  }
}

// A program that leads its session (started by a terminal window or ssh
// with no shell between) has no job-control shell above it: the kernel
// drops a stop of its process group, and the suspend key does nothing, as
// in cooked mode.
bool job_control_above() {
  return getsid(0) != getpid();
}

// The suspend character typed: what the terminal driver does for it in
// cooked mode, a SIGTSTP to the process group in the foreground, ours.
void suspend_by_key() {
  if (job_control_above()) kill(0, SIGTSTP);
}

void restore_at_exit() {
  restore_terminal();
}

// Why the terminal on the standard streams cannot be used, or none.
TerminalProblem check_streams() {
  if (!isatty(state.out_fd)) return TerminalProblem::output_not_a_terminal;
  if (!isatty(state.in_fd)) return TerminalProblem::input_not_a_terminal;
  if (!load_terminfo(state.out_fd)) return TerminalProblem::unknown_type;
  // A dumb or hardcopy terminal cannot place the cursor: no screen on it.
  if (!terminfo_has_string("cup")) return TerminalProblem::no_cursor_addressing;
  return TerminalProblem::none;
}

}  // namespace

bool start_terminal() {
  if (state.active) return true;
  state.problem = check_streams();
  if (state.problem != TerminalProblem::none) return false;
  if (tcgetattr(state.in_fd, &state.cooked) != 0) {
    state.problem = TerminalProblem::input_not_a_terminal;
    return false;
  }
  if (!(state.cooked.c_lflag & ICANON) && !(state.cooked.c_lflag & ECHO)) {
    // Taken over in raw mode (a program before us exec'd without giving
    // the terminal back): what we give back at the end is cooked mode.
    state.cooked.c_iflag |= ICRNL | IXON;
    state.cooked.c_oflag |= OPOST | ONLCR;
    state.cooked.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
  }
  if (pipe2(state.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_capabilities();
  prepare_crash_reset();

  // Raw: no echo, no line editing, no signals from keys (Ctrl-C, Ctrl-Z and
  // Ctrl-\ arrive as keys), no flow control (Ctrl-S and Ctrl-Q are editing
  // keys). Output processing stays, so that stray messages keep their lines.
  state.raw = state.cooked;
  state.raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  state.raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  state.raw.c_cflag &= ~(CSIZE | PARENB);
  state.raw.c_cflag |= CS8;
  state.raw.c_cc[VMIN] = 1;
  state.raw.c_cc[VTIME] = 0;
  // The suspend character the user's terminal has (stty susp), read as a
  // key in raw mode.
  cc_t suspend = state.cooked.c_cc[VSUSP];
  state.suspend_char =
      state.cooked.c_lflag & ISIG && suspend != _POSIX_VDISABLE ? static_cast<int>(suspend) : -1;

  install_signal_handlers();
  enter_raw_mode();
  state.active = true;
  state.gone = false;
  state.pending.clear();
  state.bells_sent = beep_count();
  forget_shadow(state.shadow);
  state.size_ok = false;
  state.resize_requested = false;
  state.notice_columns = state.notice_rows = -1;
  redraw_flag = 0;
  retake_flag = 0;
  set_terminal_restore_hook(restore_terminal);
  static bool registered = false;
  if (!registered) std::atexit(restore_at_exit);  // exits that bypass end_program
  registered = true;
  check_size();
  return true;
}

bool terminal_active() {
  return state.active;
}

TerminalProblem terminal_problem() {
  return state.problem;
}

void present_screen() {
  if (!state.active) return;
  handle_signal_events();
  if (!state.size_ok) return;
  long bells = beep_count() - state.bells_sent;
  state.bells_sent = beep_count();
  CursorState cursor{cursor_column(), cursor_row(), cursor_shape()};
  state.output.clear();
  render_update(state.shadow, video_memory, cursor, bells, state.caps, state.output);
  write_all(state.output);
}

bool terminal_read_key(int timeout_ms, BiosKey* key) {
  if (!state.active) return false;
  long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    long now = now_ms();
    bool complete =
        !state.pending.empty() && now - state.pending_since >= pending_wait_ms(state.pending);
    while (!state.pending.empty()) {
      DecodedKey d = decode_key(state.pending, complete, state.key_strings, &state.charset);
      if (d.status == DecodeStatus::need_more) break;
      bool suspend = d.status == DecodeStatus::key && d.length == 1 &&
                     static_cast<uint8_t>(state.pending[0]) == state.suspend_char;
      state.pending.erase(0, d.length);
      if (suspend) {
        // Ctrl-Z as in any terminal program, on every screen: no screen
        // takes it as a key.
        suspend_by_key();
        return false;
      }
      if (d.status != DecodeStatus::key) continue;
      if (state.size_ok) {
        *key = d.key;
        return true;
      }
      // Keys typed while the size notice shows would act on a screen the
      // user cannot see: they are dropped, but Ctrl-C and Esc end the
      // program in order, as the notice says.
      if (d.key == keys::CTRL_BREAK || d.key == keys::ESC) {
        request_termination(SIGINT);
        return false;
      }
    }
    if (state.gone) {
      // No terminal: nothing will come; do not spin.
      if (timeout_ms != 0) poll(nullptr, 0, timeout_ms < 0 ? 100 : timeout_ms);
      return false;
    }
    long wait = deadline < 0 ? -1 : std::max(0L, deadline - now);
    if (!state.pending.empty()) {
      long rest = std::max(0L, state.pending_since + pending_wait_ms(state.pending) - now);
      wait = wait < 0 ? rest : std::min(wait, rest);
    }
    pollfd fds[2] = {{state.in_fd, POLLIN, 0}, {state.signal_pipe[0], POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(wait));
    if (n < 0) {
      if (errno == EINTR) return false;
      state.gone = true;
      request_termination(SIGHUP);
      return false;
    }
    if (fds[1].revents != 0) {
      drain_signal_pipe();
      if (redraw_flag || retake_flag) present_screen();
      return false;
    }
    if (fds[0].revents != 0) {
      char buffer[512];
      ssize_t got = read(state.in_fd, buffer, sizeof buffer);
      if (got > 0) {
        state.pending.append(buffer, static_cast<size_t>(got));
        state.pending_since = now_ms();
        continue;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of input or an error: the terminal went away.
      state.gone = true;
      request_termination(SIGHUP);
      return false;
    }
    // Time is up; an incomplete start stays pending for the next call.
    if (deadline >= 0 && now_ms() >= deadline) return false;
  }
}

void keep_suspend_key() {
  if (!state.active || state.suspend_char < 0 || !job_control_above()) return;
  state.raw.c_lflag |= ISIG;
  state.raw.c_cc[VINTR] = _POSIX_VDISABLE;
  state.raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  state.raw.c_cc[VSUSP] = static_cast<cc_t>(state.suspend_char);
  tcsetattr(state.in_fd, TCSADRAIN, &state.raw);
}

void restore_terminal() {
  if (!state.active) return;
  present_screen();  // the last screen stays, as the program left it
  std::string reset = reset_sequence(state.caps);
  reset += cursor_move(cursor_column(), cursor_row());
  write_all(reset);
  tcsetattr(state.in_fd, TCSADRAIN, &state.cooked);
  remove_signal_handlers();
  close(state.signal_pipe[0]);
  close(state.signal_pipe[1]);
  state.signal_pipe[0] = state.signal_pipe[1] = -1;
  state.active = false;
}

int open_console_device() {
  if (state.active) return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

}  // namespace platform
