// The report's helper threads: how they start, and how they spare the
// program's thread the page faults of memory it is about to use.
//
// start_quiet_thread (platform/quiet_thread.h) starts a thread with every
// signal blocked: signals reach the program's own thread.
// prefault_for_writing fills the page tables of the whole pages of a room
// as its first writes would, without reading or changing a byte of it (one
// system call instead of a page fault of about 1 us a page); kernels before
// Linux 5.14 refuse it, which costs nothing.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/quiet_thread.h"

namespace reports {

using platform::start_quiet_thread;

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
