// The report's helper threads: how they start, and how they spare the
// program's thread the page faults of memory it is about to use.
//
// start_quiet_thread starts a thread with every signal blocked: signals
// reach the program's own thread, whose handlers restore the terminal.
// prefault_for_writing fills the page tables of the whole pages of a room
// as its first writes would, without reading or changing a byte of it (one
// system call instead of a page fault of about 1 us a page); kernels before
// Linux 5.14 refuse it, which costs nothing.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

namespace reports {

// False when no thread can be started.
template <typename Work>
bool start_quiet_thread(std::thread& thread, Work work) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread.joinable();
}

inline void prefault_for_writing(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr int POPULATE_WRITE = MADV_POPULATE_WRITE;
#else
  constexpr int POPULATE_WRITE = 23;
#endif
  constexpr uintptr_t PAGE = 4096;
  auto first = (reinterpret_cast<uintptr_t>(start) + PAGE - 1) & ~(PAGE - 1);
  auto end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(PAGE - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, POPULATE_WRITE);
}

}  // namespace reports
