// Starting the main program in the launcher's place, and the error screen
// when that fails.
//
// On DOS the launcher loaded the main program over itself. Here it replaces
// its process image with execv: the main program VLMR320B, found beside the
// launcher's own executable or, installed, in ../libexec/cordexa/ from it
// (companion_path), runs in the same process,
// with the same working directory, environment and standard streams; every
// other descriptor is closed on the exec. The terminal is given back just
// before the exec (the main program takes it again) and taken again if the
// exec is refused, so the error screen can be shown.
//
// start_error codes, with their DOS meaning:
//   0    nothing was reported
//   2    the program file does not exist
//   8    not enough memory to start it
//   30   the file yields fewer than 2 bytes (read fault)
//   152  the drive is not ready
//   any other: the DOS code of the refusal (path, access, no free handle,
//        read or close error, not an executable), shown as file corruption
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

constexpr std::string_view MAIN_PROGRAM_NAME = "VLMR320B";

constexpr int16_t START_OK = 0;
constexpr int16_t START_FILE_NOT_FOUND = 2;
constexpr int16_t START_NO_MEMORY = 8;
constexpr int16_t START_READ_FAULT = 30;
constexpr int16_t START_DRIVE_NOT_READY = 152;

// The result of the last start_main_program.
extern int16_t start_error;

// The path of `name`, one of the programs that come with the launcher: in
// the directory of this process's executable (/proc/self/exe) when it is
// there, else in the installed programs' directory relative to it
// (../libexec/cordexa) when it is there, else the path beside the
// executable (which then reports the missing file). The bare name when
// /proc/self/exe cannot be read.
std::string companion_path(std::string_view name);

// companion_path(MAIN_PROGRAM_NAME).
std::string main_program_path();

// The start_error for an errno that execv gave.
int16_t exec_error_code(int err);

// Checks that `program` can be read (at least 2 bytes), then replaces this
// process with it, passing the words of `command_line` as its arguments
// (none for an empty one). Returns only when the program could not be
// started, with the code (also left in start_error).
int16_t start_main_program(const std::string& program, std::string_view command_line);

// The texts the error screen shows for `code` after "Probable cause - ":
// the first continues that line, the second (may be empty) stands on the
// next one.
struct StartErrorTexts {
  std::string_view cause;
  std::string_view remedy;
};
StartErrorTexts start_error_texts(int16_t code);

// The error screen for start_error: the screen cleared in light grey on
// black, the exit title box, and from line 10 "Error executing program.
// Probable cause - " with the texts of the code. The cursor is left after
// the last line for the shell to go on there.
void show_start_error();

// The screen for a start refused because the database in the current
// directory cannot be had (its lock held by another program, or the
// directory unusable): as the error screen, with `refusal` from line 10.
// Without a terminal the refusal goes to standard error instead.
void show_refusal(std::string_view refusal);

}  // namespace launcher
