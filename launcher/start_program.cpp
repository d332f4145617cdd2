#include "launcher/start_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "platform/terminal.h"
#include "screen/console.h"
#include "screen/furniture.h"

namespace launcher {

int16_t start_error = START_OK;

namespace {

constexpr size_t HEADER_BYTES = 28;                     // what DOS read of an EXE header
constexpr size_t MAX_COMMAND_LINE = 95;                 // the command line's room in the PSP
constexpr unsigned CLOSE_RANGE_CLOEXEC_FLAG = 1U << 2;  // CLOSE_RANGE_CLOEXEC

// Where the installed programs sit, relative to the launcher's directory
// (set by the build from the install directories).
#ifndef CORDEXA_PROGRAMS_FROM_BIN
#define CORDEXA_PROGRAMS_FROM_BIN "../libexec/cordexa"
#endif
constexpr std::string_view PROGRAMS_FROM_LAUNCHER = CORDEXA_PROGRAMS_FROM_BIN;

constexpr std::string_view ERROR_LEAD = "Error executing program.  Probable cause - ";

// Marks every descriptor above the standard streams close-on-exec, so the
// main program gets none of them, while a refused exec still leaves them
// usable here.
void close_other_descriptors_on_exec() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC_FLAG) == 0) return;
#endif
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

// The words of the command line, cut to the room DOS had for it.
std::vector<std::string> command_words(std::string_view command_line) {
  command_line = command_line.substr(0, MAX_COMMAND_LINE);
  std::vector<std::string> words;
  size_t start = 0;
  while (start < command_line.size()) {
    size_t end = command_line.find(' ', start);
    if (end == std::string_view::npos) end = command_line.size();
    if (end > start) words.emplace_back(command_line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Opens the program, reads the start of it and closes it again: the checks
// DOS made before it loaded a program. START_OK when it can be started.
int16_t check_program_file(const std::string& program) {
  platform::FileDescriptor file(platform::file_open(program, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return static_cast<int16_t>(platform::last_file_error());
  char header[HEADER_BYTES];
  ssize_t got = platform::file_read(file.fd, header, sizeof header);
  if (got < 0) return static_cast<int16_t>(platform::last_file_error());
  if (got < 2) return START_READ_FAULT;
  if (platform::file_close(file.release()) != 0) {
    return static_cast<int16_t>(platform::last_file_error());
  }
  return START_OK;
}

}  // namespace

std::string companion_path(std::string_view name) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string(name);
  const std::filesystem::path beside = self.parent_path() / name;
  const std::filesystem::path installed = self.parent_path() / PROGRAMS_FROM_LAUNCHER / name;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed.lexically_normal().string();
  }
  return beside.string();
}

std::string main_program_path() {
  return companion_path(MAIN_PROGRAM_NAME);
}

int16_t exec_error_code(int err) {
  switch (err) {
    case ENOEXEC:
    case ENOENT:  // the file was there: its interpreter or loader is missing
    case ELIBBAD:
      return platform::DOS_INVALID_FORMAT;
    default:
      return static_cast<int16_t>(platform::dos_error_from_errno(err));
  }
}

int16_t start_main_program(const std::string& program, std::string_view command_line) {
  start_error = check_program_file(program);
  if (start_error != START_OK) return start_error;

  std::vector<std::string> words = command_words(command_line);
  std::vector<char*> argv;
  std::string name(MAIN_PROGRAM_NAME);
  argv.push_back(name.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The main program takes the terminal again; what the launcher drew
  // stays on it until then.
  const bool had_terminal = platform::terminal_active();
  if (had_terminal) {
    platform::present_screen();
    platform::restore_terminal();
  }
  close_other_descriptors_on_exec();
  ::execv(program.c_str(), argv.data());

  start_error = exec_error_code(errno);
  if (had_terminal) platform::start_terminal();
  return start_error;
}

StartErrorTexts start_error_texts(int16_t code) {
  switch (code) {
    case START_FILE_NOT_FOUND:
      return {"File: VLMR320B.EXE  not found", "Solution: Obtain required file and retry."};
    case START_NO_MEMORY:
      return {"Insufficient memory", {}};
    case START_READ_FAULT:
      return {"Read fault", {}};
    case START_DRIVE_NOT_READY:
      return {"Drive not ready", {}};
    default:
      return {"File corruption", "Reload files and retry"};
  }
}

namespace {

// Light grey on black, the exit title box, the cursor on line 10.
void begin_error_screen() {
  screen::text_color(7);
  screen::text_background(0);
  screen::clear_window();
  screen::exit_title_box();
  screen::goto_xy(1, 10);
}

}  // namespace

void show_refusal(std::string_view refusal) {
  if (!platform::terminal_active()) {
    std::fprintf(stderr, "cordexa: %.*s\n", static_cast<int>(refusal.size()), refusal.data());
    return;
  }
  begin_error_screen();
  screen::console_write(refusal);
  screen::console_line_end();
}

void show_start_error() {
  begin_error_screen();
  screen::console_write(ERROR_LEAD);
  StartErrorTexts texts = start_error_texts(start_error);
  screen::console_write(texts.cause);
  screen::console_line_end();
  if (!texts.remedy.empty()) {
    screen::console_write(texts.remedy);
    screen::console_line_end();
  }
}

}  // namespace launcher
