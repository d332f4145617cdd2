// The main program on a pseudo-terminal (80 x 25, xterm): the time from its
// start to its first drawn screen (the menu bar's "Utilities" on the
// terminal), and its peak resident memory (VmHWM) idle at the menu, after
// walking the records by name, after Refresh data, after a long-form
// report by name to the file LONG.PRT in the directory, or after adding
// one contact (File / Input, a name, F10, "Input Another": N). One line:
//   start-<what> <seconds to the first screen> 1 0 <peak resident KB>
//
// Usage: startup_bench <VLMR320B> <directory> idle|browse|refresh|report|add
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int master = -1;
std::string output;

// Reads what the program writes until `text` has appeared or `ms` passed.
bool wait_for(const std::string& text, int ms, size_t from = 0) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (output.find(text, from) == std::string::npos) {
    if (Clock::now() > end) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(master, &set);
    timeval tv{0, 20000};
    if (select(master + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void drain(int ms) {
  wait_for("\x01never\x02", ms);
}

void key(const char* bytes, int settle_ms = 200) {
  if (write(master, bytes, std::string(bytes).size()) < 0) return;
  drain(settle_ms);
}

// The processor time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  std::istringstream fields(text.substr(at + 2));
  std::string field;
  long user = 0, system = 0;
  // Fields 3 on: utime and stime are the 14th and 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// Waits until `file` exists and the process has used no processor time for
// half a second (the report written); false after `ms`.
bool wait_until_idle(const char* file, pid_t pid, int ms) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  long last = -1;
  while (Clock::now() < end) {
    drain(500);
    long now = cpu_ticks(pid);
    if (access(file, F_OK) == 0 && now == last) return true;
    last = now;
  }
  return false;
}

long peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: startup_bench <VLMR320B> <directory> idle|browse|refresh|report|add\n");
    return 2;
  }
  std::string what = argv[3];
  if (what == "report") unlink((std::string(argv[2]) + "/LONG.PRT").c_str());
  char* program = realpath(argv[1], nullptr);  // the child changes directory first
  if (program == nullptr) return 2;
  winsize size{25, 80, 0, 0};
  Clock::time_point start = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(argv[2]) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (!wait_for("Utilities", 60000)) {
    std::fprintf(stderr, "startup_bench: no menu bar; it wrote:\n%s\n", output.c_str());
    kill(pid, SIGKILL);
    return 1;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  drain(300);
  bool done = true;
  if (what == "browse") {
    key("\r");      // File
    key("\x1b[B");  // Display
    key("\r");
    key("\x1b[B");  // By Name
    key("\r", 500);
    for (int i = 0; i < 300; ++i) key("\x1b[17~", 5);  // F6: the next contact
    drain(300);
  } else if (what == "report") {
    key("\x1b[C");  // Reports
    key("\r");
    key("\r", 500);     // By Name: the report screen
    key("\x1b[19~");    // F8: the Choices list, on Screen
    key("\x1b[B");      // COM1
    key("\x1b[B");      // File
    key("\r");          // the file's name
    key("LONG.PRT\r");  // a new file: no question
    key("\x1bOQ", 0);   // F2: the long-form report by name
    done = wait_until_idle((std::string(argv[2]) + "/LONG.PRT").c_str(), pid, 120000);
  } else if (what == "add") {
    key("\r");  // File
    size_t from = output.size();
    key("\r", 0);  // Input: the empty form
    done = wait_for("< INPUT >", 60000, from);
    drain(300);
    key("Zed");  // the title
    from = output.size();
    key("\x1b[21~", 0);  // F10: stored
    done = done && wait_for("Input Another", 120000, from);
    drain(300);
    key("N", 500);
  } else if (what == "refresh") {
    key("\x1b[C");  // Reports
    key("\x1b[C");  // Utilities
    key("\r");
    size_t from = output.size();
    key("\r", 0);  // Refresh data
    done = wait_for("Press any key", 120000, from);
  }
  long kb = peak_kb(pid);
  if (getenv("BENCH_SMAPS") != nullptr) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name;
    while (std::getline(maps, line)) {
      if (line.find('-') < 16 && line.find(' ') < 40) name = line;
      if (line.rfind("Rss:", 0) == 0 && std::stol(line.substr(4)) >= 200) {
        std::fprintf(stderr, "%s %s\n", line.c_str(), name.c_str());
      }
    }
  }
  std::printf("start-%s %.6f 1 0 %ld\n", what.c_str(), seconds, done ? kb : -1);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
