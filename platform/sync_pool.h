// Commits of several files at once: the fdatasync calls of one batch run
// side by side on a small fixed set of threads, so that the file system can
// merge them (ext4's journal commits every file of a batch in one
// transaction instead of one after another).
//
// Contract:
//   1. run_fdatasyncs returns only when every call of the batch has
//      returned; errors[i] is then 0 or the errno of fds[i]'s call.
//   2. Until a process has its threads, a batch's calls are made one after
//      another by the caller; the threads are started after the first batch
//      of more than one file in which a call took 50 us or more (a real
//      commit), never at start-up, and live until the process ends. They
//      block every signal, so signals keep reaching the main thread (the
//      key wait sees them). A child made by fork has none of its parent's
//      threads and starts its own the same way.
//   3. The caller makes the calls one after another; a thread takes one
//      only while a call of the caller's has taken 50 us or more, so calls
//      that return at once never wait for a thread. Nothing is allocated
//      per batch.
//   4. Only the system calls run on the threads: a file layer that counts
//      or faults them (tests/support/file_faults.h) does its accounting
//      before and after, on the caller's thread.
// REQUIRES: one batch at a time (the program's single thread calls it);
// count <= MAX_SYNC_BATCH.
#pragma once

namespace platform {

constexpr int MAX_SYNC_BATCH = 8;

void run_fdatasyncs(const int* fds, int count, int* errors);

}  // namespace platform
