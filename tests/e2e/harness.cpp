#include "tests/e2e/harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/cp437.h"

extern char** environ;

namespace e2e {

struct Session {
  pid_t pid = -1;
  int master = -1;
  bool exited = false;
  int exit_status = -1;
  bool honour_resize_requests = true;
  long bytes = 0;
  std::string raw;  // every byte the program wrote
  std::unique_ptr<VirtualScreen> vs;
};

namespace {

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void set_pty_size(int fd, int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(fd, TIOCSWINSZ, &ws);
}

void reap(Session& s, bool wait) {
  if (s.exited || s.pid < 0) return;
  int status = 0;
  pid_t r = waitpid(s.pid, &status, wait ? 0 : WNOHANG);
  if (r != s.pid) return;
  s.exited = true;
  s.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void answer_terminal(Session& s) {
  VirtualScreen& vs = *s.vs;
  if (!vs.replies.empty()) {
    std::string replies;
    replies.swap(vs.replies);
    send(s, replies);
  }
  if (vs.resize_requested) {
    vs.resize_requested = false;
    if (s.honour_resize_requests && vs.requested_columns > 0 && vs.requested_rows > 0) {
      resize(s, vs.requested_columns, vs.requested_rows);
    }
  }
}

// Reads what is there, waiting up to `wait_ms` for the first byte. True when
// something came.
bool read_output(Session& s, int wait_ms) {
  bool got_any = false;
  for (;;) {
    pollfd fd{s.master, POLLIN, 0};
    int n = poll(&fd, 1, got_any ? 0 : wait_ms);
    if (n <= 0) break;
    char buffer[8192];
    ssize_t r = read(s.master, buffer, sizeof buffer);
    if (r > 0) {
      s.bytes += r;
      s.raw.append(buffer, static_cast<size_t>(r));
      feed(*s.vs, std::string_view(buffer, static_cast<size_t>(r)));
      answer_terminal(s);
      got_any = true;
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // EIO: every slave descriptor is closed (the program has ended).
    if (!got_any && wait_ms > 0) poll(nullptr, 0, std::min(wait_ms, 10));
    break;
  }
  return got_any;
}

void take_output(Session& s) {
  read_output(s, 0);
  reap(s, false);
}

}  // namespace

void SessionDeleter::operator()(Session* session) const {
  if (session->pid > 0 && !session->exited) {
    kill(session->pid, SIGKILL);
    reap(*session, true);
  }
  if (session->master >= 0) close(session->master);
  std::unique_ptr<Session> owned(session);
}

std::string program_path(const std::string& name) {
  std::string root = CORDEXA_BINARY_DIR;
  for (const std::string& dir : {root + "/bin/", root + "/tests/e2e/programs/"}) {
    if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  return root + "/bin/" + name;
}

SessionPtr start_program(const Options& options) {
  SessionPtr s(std::make_unique<Session>().release());
  s->honour_resize_requests = options.honour_resize_requests;
  s->vs = std::make_unique<VirtualScreen>(options.columns, options.rows);
  if (options.argv.empty()) {
    ADD_FAILURE() << "no program given";
    return nullptr;
  }
  s->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s->master < 0 || grantpt(s->master) != 0 || unlockpt(s->master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return nullptr;
  }
  std::string slave = ptsname(s->master);
  set_pty_size(s->master, options.columns, options.rows);

  // Everything the child needs is made before fork.
  std::vector<std::string> env_strings;
  auto overridden = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& e : options.environment) {
      if (e.compare(0, name.size(), name) == 0) return true;
    }
    if (!options.term.empty() && name == "TERM=") return true;
    if (!options.locale.empty() && (name == "LC_ALL=" || name == "LANG=")) return true;
    return name == "COLUMNS=" || name == "LINES=";
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env_strings.push_back(*e);
  }
  if (!options.term.empty()) env_strings.push_back("TERM=" + options.term);
  if (!options.locale.empty()) env_strings.push_back("LC_ALL=" + options.locale);
  for (const std::string& e : options.environment) env_strings.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = options.argv;
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) _exit(126);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    for (int i = 3; i < 1024; ++i) close(i);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    if (options.open_file_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.open_file_limit),
                   static_cast<rlim_t>(options.open_file_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  s->pid = pid;
  int flags = fcntl(s->master, F_GETFL);
  fcntl(s->master, F_SETFL, flags | O_NONBLOCK);
  return s;
}

void send(Session& s, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(s.master, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      read_output(s, 1);  // the program may be blocked writing to us
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string key_bytes(platform::BiosKey key) {
  namespace keys = platform::keys;
  struct Named {
    platform::BiosKey key;
    const char* bytes;
  };
  static const Named NAMED[] = {
      {keys::ENTER, "\r"},
      {keys::ESC, "\x1b"},
      {keys::TAB, "\t"},
      {keys::SHIFT_TAB, "\x1b[Z"},
      {keys::BACKSPACE, "\x7f"},
      {keys::CTRL_BACKSPACE, "\b"},
      {keys::CTRL_BREAK, "\x03"},
      {keys::F1, "\x1bOP"},
      {keys::F2, "\x1bOQ"},
      {keys::F3, "\x1bOR"},
      {keys::F4, "\x1bOS"},
      {keys::F5, "\x1b[15~"},
      {keys::F6, "\x1b[17~"},
      {keys::F7, "\x1b[18~"},
      {keys::F8, "\x1b[19~"},
      {keys::F9, "\x1b[20~"},
      {keys::F10, "\x1b[21~"},
      {keys::HOME, "\x1b[H"},
      {keys::UP, "\x1b[A"},
      {keys::PGUP, "\x1b[5~"},
      {keys::LEFT, "\x1b[D"},
      {keys::RIGHT, "\x1b[C"},
      {keys::END, "\x1b[F"},
      {keys::DOWN, "\x1b[B"},
      {keys::PGDN, "\x1b[6~"},
      {keys::INS, "\x1b[2~"},
      {keys::DEL, "\x1b[3~"},
      {keys::CTRL_LEFT, "\x1b[1;5D"},
      {keys::CTRL_RIGHT, "\x1b[1;5C"},
      {keys::CTRL_END, "\x1b[1;5F"},
      {keys::CTRL_HOME, "\x1b[1;5H"},
  };
  for (const Named& n : NAMED) {
    if (n.key == key) return n.bytes;
  }
  uint8_t c = platform::key_char(key);
  if (platform::key_scan(key) == 0 && c >= 0x80) {
    std::string utf8;
    platform::append_utf8(utf8, platform::cp437_to_unicode(c));
    return utf8;
  }
  if (c != 0 && c != 27 && c < 0x7F) return std::string(1, static_cast<char>(c));
  return "";
}

void send_key(Session& s, platform::BiosKey key) {
  send(s, key_bytes(key));
}

void pump(Session& s, int ms) {
  long end = now_ms() + ms;
  for (long left = ms; left > 0; left = end - now_ms()) read_output(s, static_cast<int>(left));
  reap(s, false);
}

bool wait_until(Session& s, const std::function<bool()>& condition, int timeout_ms) {
  long end = now_ms() + timeout_ms;
  take_output(s);
  while (!condition()) {
    long left = end - now_ms();
    if (left <= 0) return false;
    read_output(s, static_cast<int>(std::min(left, 50L)));
    reap(s, false);
  }
  return true;
}

bool wait_for_text(Session& s, std::string_view text, int timeout_ms) {
  return wait_until(
      s, [&] { return screen_contains(*s.vs, text); }, timeout_ms);
}

bool wait_for_row_text(Session& s, int row, std::string_view text, int timeout_ms) {
  return wait_until(
      s, [&] { return e2e::row_text(*s.vs, row).find(text) != std::string::npos; }, timeout_ms);
}

void wait_for_quiet(Session& s, int quiet_ms, int timeout_ms) {
  long end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    if (!read_output(s, quiet_ms)) break;
  }
  reap(s, false);
}

VirtualScreen& screen(Session& s) {
  take_output(s);
  return *s.vs;
}
std::string row_text(Session& s, int row) {
  return e2e::row_text(screen(s), row);
}
std::string screen_text(Session& s) {
  return e2e::screen_text(screen(s));
}
char32_t cell_unicode(Session& s, int column, int row) {
  return e2e::cell_unicode(screen(s), column, row);
}
int cell_cp437(Session& s, int column, int row) {
  return e2e::cell_cp437(screen(s), column, row);
}
int cell_foreground(Session& s, int column, int row) {
  return e2e::cell_foreground(screen(s), column, row);
}
int cell_background(Session& s, int column, int row) {
  return e2e::cell_background(screen(s), column, row);
}
bool cell_blink(Session& s, int column, int row) {
  return e2e::cell_blink(screen(s), column, row);
}
uint8_t cell_attribute(Session& s, int column, int row) {
  return e2e::cell_attribute(screen(s), column, row);
}
CursorPosition cursor_position(Session& s) {
  return e2e::cursor_position(screen(s));
}
bool cursor_visible(Session& s) {
  return screen(s).cursor_visible;
}

void resize(Session& s, int columns, int rows) {
  resize_screen(*s.vs, columns, rows);
  set_pty_size(s.master, columns, rows);  // the kernel sends SIGWINCH
}

long resize_requests(Session& s) {
  return screen(s).resize_requests;
}

void send_signal(Session& s, int signal_number) {
  if (s.pid > 0 && !s.exited) kill(s.pid, signal_number);
}

int wait_exit(Session& s, int timeout_ms) {
  long end = now_ms() + timeout_ms;
  for (;;) {
    read_output(s, 10);
    reap(s, false);
    if (s.exited) break;
    if (now_ms() >= end) return -1;
  }
  // The rest of the output, up to the end of the pty.
  while (read_output(s, 20)) {
  }
  return s.exit_status;
}

bool running(Session& s) {
  reap(s, false);
  return !s.exited;
}

long bytes_written(Session& s) {
  take_output(s);
  return s.bytes;
}

const std::string& raw_output(Session& s) {
  take_output(s);
  return s.raw;
}

bool cooked_mode(Session& s) {
  // On Linux the master side reads the terminal settings of the slave.
  termios t{};
  if (tcgetattr(s.master, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL) &&
         (t.c_oflag & OPOST);
}

}  // namespace e2e
