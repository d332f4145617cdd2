// A helper thread started with every signal blocked (it inherits the mask
// it is started with), so that signals keep reaching the program's own
// thread, whose handlers restore the terminal and whose key waits expect
// them. `Thread` is std::thread or std::jthread.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace platform {

// False when no thread can be started (`thread` is then not joinable).
template <typename Thread, typename Work>
bool start_quiet_thread(Thread& thread, Work work) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    thread = Thread(std::move(work));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread.joinable();
}

}  // namespace platform
