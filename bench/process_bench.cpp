// A whole process, timed as a user runs it: bench/run's cases of the real
// commands (cordexa import and export, sqlite3, abook). Runs COMMAND in
// DIR, its standard input from IN (or /dev/null) and its output to
// /dev/null, and prints the line of bench_case.h:
//   <name> <seconds, start to exit> 1 0 <peak resident KB of the command>
// A command that fails prints its name and status on standard error and
// makes this one fail.
//
// Usage: process_bench NAME DIR IN|- COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: process_bench NAME DIR IN|- COMMAND [ARGUMENT...]\n");
    return 2;
  }
  std::string input = argv[3];
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(argv[2]) != 0) _exit(126);
    int in = ::open(input == "-" ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "process_bench: %s ended with status %d\n", argv[1], status);
    return 1;
  }
  std::printf("%s %.6f 1 0 %ld\n", argv[1], seconds, usage.ru_maxrss);
  return 0;
}
