// The progress line of a long export or import: "\rWHAT: N of M" (or
// "\rWHAT: N" while the total is not known) on
// standard error, only while that is a terminal, brought up to date about
// ten times a second, ended with a line end. Nothing at all elsewhere.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace interchange {

class ProgressLine {
 public:
  // Not `wanted`: nothing is shown (the output itself goes to the
  // terminal, say).
  explicit ProgressLine(const char* what, bool wanted = true)
      : what_(what), on_(wanted && ::isatty(STDERR_FILENO) != 0) {
    active() = this;
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() {
    break_line();
    if (active() == this) active() = nullptr;
  }
  // Ends the line of the progress line there is, before a message of an
  // ending that does not come back.
  static void break_active() {
    if (active() != nullptr) active()->break_line();
  }

  void update(size_t done, size_t total) {
    if (!on_ || (done % 256 != 0 && done != 1)) return;
    Clock::time_point now = Clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    show(done, total == 0 || total >= done ? total : done);
  }
  // The last count, and the line ended.
  void finish(size_t done) {
    if (!on_) return;
    show(done, done);
    break_line();
  }
  // Ends the line when one is shown, so that a message begins on its own.
  void break_line() {
    if (!shown_) return;
    std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static ProgressLine*& active() {
    static ProgressLine* line = nullptr;
    return line;
  }
  void show(size_t done, size_t total) {
    if (total == 0) {
      std::fprintf(stderr, "\r%s: %zu", what_, done);
    } else {
      std::fprintf(stderr, "\r%s: %zu of %zu", what_, done, total);
    }
    std::fflush(stderr);
    shown_ = true;
  }
  const char* what_;
  bool on_;
  bool shown_ = false;
  Clock::time_point last_{};
};

}  // namespace interchange
