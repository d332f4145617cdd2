// A stand-in for the main program in the launcher's tests: it shows that it
// runs on the screen and, when CORDEXA_STAND_IN_REPORT names a file, writes
// what it was given there: its arguments, working directory, one
// environment variable and the descriptors it holds open. With
// CORDEXA_STAND_IN_WAIT set it first waits for a line on standard input, so
// that a test can look at what the launcher left on the screen.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (std::getenv("CORDEXA_STAND_IN_WAIT") != nullptr) {
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
  }
  if (const char* report_path = std::getenv("CORDEXA_STAND_IN_REPORT")) {
    if (FILE* report = std::fopen(report_path, "w")) {
      std::fprintf(report, "argc %d\n", argc);
      for (int i = 0; i < argc; ++i) std::fprintf(report, "argv %s\n", argv[i]);
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) std::fprintf(report, "cwd %s\n", cwd);
      const char* probe = std::getenv("CORDEXA_PROBE");
      std::fprintf(report, "probe %s\n", probe != nullptr ? probe : "(none)");
      std::vector<int> fds;
      if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
          if (entry->d_name[0] == '.') continue;
          int fd = std::atoi(entry->d_name);
          if (fd != own && fd != fileno(report)) fds.push_back(fd);
        }
        closedir(dir);
      }
      std::sort(fds.begin(), fds.end());
      std::string listed;
      for (int fd : fds) listed += " " + std::to_string(fd);
      std::fprintf(report, "fds%s\n", listed.c_str());
      std::fclose(report);
    }
  }
  // Where the main program's own screen would be.
  std::fputs("\x1b[2J\x1b[5;20HSTAND-IN MAIN PROGRAM RUNNING\x1b[7;1H", stdout);
  std::fflush(stdout);
  return 0;
}
