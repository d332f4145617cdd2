#include "tests/e2e/harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/charset.h"
#include "platform/cp437.h"

extern char** environ;

namespace e2e {

struct Session {
  pid_t pid = -1;  // the program
  int master = -1;
  bool exited = false;
  int exit_status = -1;
  long cpu_ms = -1;
  // Job control: the stand-in shell (our child; the program is its child),
  // the pipe of commands to it and the pipe of what it saw of the program.
  pid_t shell = -1;
  int shell_commands = -1;
  int shell_events = -1;
  int stops = 0;  // stops the shell saw, and the signal of the last
  int last_stop_signal = 0;
  bool honour_resize_requests = true;
  long bytes = 0;
  std::string raw;  // every byte the program wrote
  std::unique_ptr<VirtualScreen> vs;
  std::unique_ptr<platform::Charset> charset;  // the terminal's, when not UTF-8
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

long cpu_ms_of(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

void set_exit(Session& s, int status) {
  s.exited = true;
  s.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the stand-in shell tells the harness, one write each.
struct ShellEvent {
  // 'P' the program's pid, 'S' it stopped (the signal), 'X' it ended (wait
  // status), 'E' no start.
  char kind;
  int value;
  long cpu_ms;  // 'X': its CPU time
};

void shell_event(int fd, char kind, int value, long cpu_ms = 0) {
  ShellEvent event{kind, value, cpu_ms};
  ssize_t ignored = write(fd, &event, sizeof event);
  (void)ignored;
}

// Takes the stand-in shell's events; waits up to `wait_ms` (-1: no limit)
// for the program's end.
void take_shell_events(Session& s, int wait_ms) {
  while (!s.exited && s.shell_events >= 0) {
    pollfd fd{s.shell_events, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return;
    ShellEvent event{};
    ssize_t n = read(s.shell_events, &event, sizeof event);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof event)) {
      // The shell is gone without a word: count the program as ended.
      s.exited = true;
      s.exit_status = 255;
      break;
    }
    if (event.kind == 'S') {
      ++s.stops;
      s.last_stop_signal = event.value;
    } else if (event.kind == 'X') {
      set_exit(s, event.value);
      s.cpu_ms = event.cpu_ms;
    } else if (event.kind == 'E') {
      s.exited = true;
      s.exit_status = event.value;
    }
  }
  if (s.exited && s.shell > 0) {
    waitpid(s.shell, nullptr, 0);  // it ends once the program has
    s.shell = -1;
  }
}

void reap(Session& s, bool wait) {
  if (s.exited || s.pid < 0) return;
  if (s.shell > 0) {
    take_shell_events(s, wait ? -1 : 0);
    return;
  }
  int status = 0;
  rusage usage{};
  pid_t r = wait4(s.pid, &status, wait ? 0 : WNOHANG, &usage);
  if (r != s.pid) return;
  set_exit(s, status);
  s.cpu_ms = cpu_ms_of(usage);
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

// The program's output as the virtual screen (UTF-8) reads it: bytes of a
// single-byte terminal set converted one by one.
std::string as_utf8(const Session& s, std::string_view bytes) {
  if (s.charset == nullptr) return std::string(bytes);
  std::string out;
  for (char b : bytes) {
    char32_t c;
    if (platform::decode_char(*s.charset, std::string_view(&b, 1), &c) == 1) {
      platform::append_utf8(out, c);
    } else {
      out += '?';
    }
  }
  return out;
}

// Reads what is there, waiting up to `wait_ms` for the first byte. True when
// something came.
bool read_output(Session& s, int wait_ms) {
  if (s.master < 0) {  // hung up: nothing more comes
    if (wait_ms > 0) poll(nullptr, 0, std::min(wait_ms, 10));
    return false;
  }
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
      feed(*s.vs, as_utf8(s, std::string_view(buffer, static_cast<size_t>(r))));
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

// What a child needs to start the program, made before fork.
struct ChildPlan {
  const char* slave;
  char** argv;
  char** envp;
  const Options* options;
};

// In the child: the terminal `tty` as standard input and output, nothing
// else open, then the program.
[[noreturn]] void exec_program(const ChildPlan& plan, int tty) {
  dup2(tty, 0);
  dup2(tty, 1);
  dup2(tty, 2);
  if (tty > 2) close(tty);
  for (int i = 3; i < 1024; ++i) close(i);
  const Options& options = *plan.options;
  if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
    _exit(126);
  }
  if (options.open_file_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.open_file_limit),
                 static_cast<rlim_t>(options.open_file_limit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  signal(SIGPIPE, SIG_DFL);
  execve(plan.argv[0], plan.argv, plan.envp);
  _exit(127);
}

// The stand-in job-control shell, in the harness's child: it leads a
// session with the pty as controlling terminal, starts the program as a
// process group of its own in the foreground, and then, as bash does,
// takes the foreground back when the program stops, gives it back and
// continues the group on 'F' (fg), continues it where it is on 'B' (bg),
// and passes a hang-up on to the group
// (with SIGCONT when it is stopped) unless told not to. Unlike bash it stays until the program
// has ended, to report its wait status. Plain system calls only.
[[noreturn]] void run_stand_in_shell(const ChildPlan& plan, int commands, int events) {
  for (int i = 3; i < 1024; ++i) {
    if (i != commands && i != events) close(i);  // other sessions' masters too
  }
  setsid();
  int tty = open(plan.slave, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) {
    shell_event(events, 'E', 126);
    _exit(0);
  }
  // A shell's own dispositions: it may set the foreground from behind.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGHUP);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  int signals = signalfd(-1, &watched, SFD_CLOEXEC);

  pid_t program = fork();
  if (program == 0) {
    setpgid(0, 0);
    tcsetpgrp(tty, getpid());  // before the dispositions go back to default
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    exec_program(plan, tty);
  }
  if (program < 0 || signals < 0) {
    shell_event(events, 'E', 126);
    _exit(0);
  }
  setpgid(program, program);  // both sides, as shells do, against the race
  tcsetpgrp(tty, program);
  shell_event(events, 'P', program);

  bool stopped = false;
  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {commands, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
          info.ssi_signo == SIGHUP && plan.options->shell_passes_hangup) {
        kill(-program, SIGHUP);
        if (stopped) kill(-program, SIGCONT);
      }
      int status = 0;
      rusage usage{};
      while (wait4(program, &status, WNOHANG | WUNTRACED | WCONTINUED, &usage) == program) {
        if (WIFSTOPPED(status)) {
          stopped = true;
          tcsetpgrp(tty, getpgrp());
          shell_event(events, 'S', WSTOPSIG(status));
        } else if (WIFCONTINUED(status)) {
          stopped = false;
        } else {
          shell_event(events, 'X', status, cpu_ms_of(usage));
          _exit(0);
        }
      }
    }
    if (fds[1].revents != 0) {
      char command = 0;
      ssize_t n = read(commands, &command, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) {  // the harness is gone
        kill(-program, SIGKILL);
        commands = -1;  // poll skips it from now on
      } else if (n == 1 && (command == 'F' || command == 'B')) {
        if (command == 'F') tcsetpgrp(tty, program);
        kill(-program, SIGCONT);
      }
    }
  }
}

// Starts the stand-in shell and learns the program's pid from it.
bool start_below_shell(Session& s, const ChildPlan& plan) {
  int commands[2];
  int events[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  pid_t shell = fork();
  if (shell < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  if (shell == 0) run_stand_in_shell(plan, commands[0], events[1]);
  close(commands[0]);
  close(events[1]);
  s.shell = shell;
  s.shell_commands = commands[1];
  s.shell_events = events[0];
  pollfd fd{s.shell_events, POLLIN, 0};
  ShellEvent event{};
  if (poll(&fd, 1, 5000) != 1 || read(s.shell_events, &event, sizeof event) != sizeof event ||
      event.kind != 'P') {
    ADD_FAILURE() << "the stand-in shell did not start the program";
    return false;
  }
  s.pid = event.value;
  return true;
}

}  // namespace

void SessionDeleter::operator()(Session* session) const {
  if (session->pid > 0 && !session->exited) {
    // With job control the whole group (the stand-in shell reaps it).
    kill(session->shell > 0 ? -session->pid : session->pid, SIGKILL);
    if (session->shell > 0) take_shell_events(*session, 5000);
    reap(*session, true);
  }
  if (session->shell > 0) {
    kill(session->shell, SIGKILL);
    waitpid(session->shell, nullptr, 0);
  }
  for (int fd : {session->master, session->shell_commands, session->shell_events}) {
    if (fd >= 0) close(fd);
  }
  std::unique_ptr<Session> owned(session);
}

std::string program_path(const std::string& name) {
  std::string root = CORDEXA_BINARY_DIR;
  for (const std::string& dir : {root + "/bin/", root + "/tests/e2e/programs/"}) {
    if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  return root + "/bin/" + name;
}

std::string private_locale(const std::string& source, const std::string& charmap) {
  std::string directory = std::string(CORDEXA_BINARY_DIR) + "/test-locales";
  std::string name = source + "." + charmap;
  std::string path = directory + "/" + name;
  struct stat st;
  if (stat((path + "/LC_CTYPE").c_str(), &st) == 0) return directory;
  mkdir(directory.c_str(), 0755);
  // Made aside and renamed into place: test programs run side by side.
  std::string aside = path + ".making." + std::to_string(getpid());
  std::string command =
      "localedef -c -i '" + source + "' -f '" + charmap + "' '" + aside + "' >/dev/null 2>&1";
  bool made = std::system(command.c_str()) == 0 && stat((aside + "/LC_CTYPE").c_str(), &st) == 0;
  if (made && rename(aside.c_str(), path.c_str()) == 0) return directory;
  if (std::system(("rm -rf '" + aside + "'").c_str()) != 0) {
    // Left behind in the build tree; harmless.
  }
  return stat((path + "/LC_CTYPE").c_str(), &st) == 0 ? directory : "";
}

SessionPtr start_program(const Options& options) {
  SessionPtr s(std::make_unique<Session>().release());
  s->honour_resize_requests = options.honour_resize_requests;
  s->vs = std::make_unique<VirtualScreen>(options.columns, options.rows);
  if (!options.terminal_charset.empty()) {
    s->charset =
        std::make_unique<platform::Charset>(platform::open_charset(options.terminal_charset));
  }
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

  ChildPlan plan{slave.c_str(), argv.data(), envp.data(), &options};
  if (options.job_control) {
    if (!start_below_shell(*s, plan)) return nullptr;
  } else {
    pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return nullptr;
    }
    if (pid == 0) {
      setsid();
      int fd = open(plan.slave, O_RDWR);  // becomes the controlling terminal
      if (fd < 0) _exit(126);
      ioctl(fd, TIOCSCTTY, 0);
      exec_program(plan, fd);
    }
    s->pid = pid;
  }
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

void hang_up(Session& s) {
  take_output(s);
  if (s.master >= 0) close(s.master);
  s.master = -1;
}

int program_pid(Session& s) {
  return s.pid;
}

namespace {

// The fields of /proc/<pid>/stat after the command name (the state first);
// empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return {};
  char buffer[1024];
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  // "pid (comm) S ...": the name may hold blanks and parentheses.
  const char* rest = std::strrchr(buffer, ')');
  std::vector<std::string> fields;
  if (rest == nullptr) return fields;
  for (const char* p = rest + 1; *p != 0;) {
    while (*p == ' ' || *p == '\n') ++p;
    const char* start = p;
    while (*p != 0 && *p != ' ' && *p != '\n') ++p;
    if (p > start) fields.emplace_back(start, p);
  }
  return fields;
}

}  // namespace

char process_state(Session& s) {
  reap(s, false);
  if (s.pid <= 0 || s.exited) return 0;
  std::vector<std::string> fields = stat_fields(s.pid);
  return fields.empty() ? 0 : fields[0][0];
}

bool wait_for_state(Session& s, char state, int timeout_ms) {
  return wait_until(
      s, [&] { return process_state(s) == state; }, timeout_ms);
}

long cpu_time_ms(Session& s) {
  reap(s, false);
  if (s.exited) return s.cpu_ms;
  std::vector<std::string> fields = stat_fields(s.pid);
  if (fields.size() < 13) return -1;
  long ticks = std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());  // utime, stime
  return ticks * 1000L / sysconf(_SC_CLK_TCK);
}

int foreground_group(Session& s) {
  // On Linux the master side reads the slave's foreground group.
  return s.master >= 0 ? static_cast<int>(tcgetpgrp(s.master)) : -1;
}

int shell_group(Session& s) {
  return s.shell > 0 ? static_cast<int>(s.shell) : -1;  // it leads its session
}

namespace {

void shell_command(Session& s, char command, const char* name) {
  if (s.shell_commands < 0) {
    ADD_FAILURE() << name << " needs a session started with job_control";
    return;
  }
  ssize_t ignored = write(s.shell_commands, &command, 1);
  (void)ignored;
}

}  // namespace

void resume_in_foreground(Session& s) {
  shell_command(s, 'F', "resume_in_foreground");
}

void resume_in_background(Session& s) {
  shell_command(s, 'B', "resume_in_background");
}

int stop_count(Session& s) {
  take_output(s);
  return s.stops;
}

int last_stop_signal(Session& s) {
  take_output(s);
  return s.last_stop_signal;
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
