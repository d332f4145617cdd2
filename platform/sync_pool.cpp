// The threads that run a batch of fdatasync calls side by side.
#include "platform/sync_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr int WORKERS = MAX_SYNC_BATCH - 1;  // the calling thread takes calls too
constexpr size_t WORKER_STACK = 256 * 1024;  // a system call and the sanitizers' frames
// `next` between batches: above any call, so that a worker still looking
// for a call of the last batch takes none of the next one.
constexpr int IDLE = 1 << 20;

// One batch at a time. Calls are taken and counted without the lock; the
// lock guards only the sleeps: the workers' for a batch, the caller's for
// the last call. The caller makes the calls one after another, and a worker
// takes one only once a call of the caller's has held it up for 50 us:
// calls that return at once (nothing to write) are all the caller's, with
// no thread switch and no wait for a worker that has been put off by the
// scheduler. A worker that takes a call wakes the next while calls are
// left, so a batch wakes the workers it needs, one by one.
constexpr long SLOW_CALL_NS = 50'000;

struct Pool {
  pid_t process = 0;  // the process whose threads these are; 0: none started
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t posted = PTHREAD_COND_INITIALIZER;    // a new batch
  pthread_cond_t finished = PTHREAD_COND_INITIALIZER;  // its last call returned
  unsigned batch = 0;                                  // batches posted, under the lock
  const int* fds = nullptr;
  int* errors = nullptr;
  std::atomic<int> count{0};
  std::atomic<int> next{IDLE};  // the next call to take
  std::atomic<int> done{0};     // calls returned
  // When the caller's call now running began (CLOCK_MONOTONIC, ns); 0: none.
  std::atomic<long> caller_busy_since{0};
};
Pool pool;

long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

void make_call(int i) {
  pool.errors[i] = ::fdatasync(pool.fds[i]) == 0 ? 0 : errno;
  if (pool.done.fetch_add(1) + 1 == pool.count.load()) {
    pthread_mutex_lock(&pool.lock);
    pthread_cond_signal(&pool.finished);
    pthread_mutex_unlock(&pool.lock);
  }
}

// The batch's fields are set before `next` is set to 0, so a call taken is
// always one of the batch it reads.
void caller_takes_calls() {
  for (;;) {
    int i = pool.next.fetch_add(1);
    if (i >= pool.count.load()) return;
    pool.caller_busy_since = now_ns();
    make_call(i);
    pool.caller_busy_since = 0;
  }
}

void worker_takes_calls() {
  for (;;) {
    if (pool.next.load() >= pool.count.load()) return;
    long since = pool.caller_busy_since.load();
    if (since == 0 || now_ns() - since < SLOW_CALL_NS) {
      sched_yield();
      continue;
    }
    int i = pool.next.fetch_add(1);
    if (i >= pool.count.load()) return;
    if (pool.next.load() < pool.count.load()) {
      pthread_mutex_lock(&pool.lock);
      pthread_cond_signal(&pool.posted);
      pthread_mutex_unlock(&pool.lock);
    }
    make_call(i);
  }
}

void* worker(void*) {
  pthread_mutex_lock(&pool.lock);
  unsigned seen = pool.batch;
  for (;;) {
    while (pool.batch == seen) pthread_cond_wait(&pool.posted, &pool.lock);
    seen = pool.batch;
    pthread_mutex_unlock(&pool.lock);
    worker_takes_calls();
    pthread_mutex_lock(&pool.lock);
  }
}

// Starts the workers of this process. A child made by fork has none of its
// parent's threads (and may have copied the lock held by one): it starts
// afresh. A thread that cannot be started leaves its calls to the others.
void start_workers() {
  pool.lock = PTHREAD_MUTEX_INITIALIZER;
  pool.posted = PTHREAD_COND_INITIALIZER;
  pool.finished = PTHREAD_COND_INITIALIZER;
  pool.batch = 0;
  pool.count = 0;
  pool.next = IDLE;
  pool.done = 0;
  pool.caller_busy_since = 0;
  pool.process = ::getpid();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);  // the workers inherit it
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, WORKER_STACK);
  for (int i = 0; i < WORKERS; ++i) {
    pthread_t thread;
    pthread_create(&thread, &attributes, worker, nullptr);
  }
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void run_fdatasyncs(const int* fds, int count, int* errors) {
  if (pool.process != ::getpid() || count <= 1) {
    // No workers in this process yet: the calls one after another, and the
    // workers started for the next batch once one of them was slow. A
    // process whose commits all return at once never has a thread more.
    bool slow = false;
    for (int i = 0; i < count; ++i) {
      long start = now_ns();
      errors[i] = ::fdatasync(fds[i]) == 0 ? 0 : errno;
      slow = slow || now_ns() - start >= SLOW_CALL_NS;
    }
    if (slow && count > 1) start_workers();
    return;
  }
  pool.fds = fds;
  pool.errors = errors;
  pool.done = 0;
  pool.count = count;
  pool.next = 0;
  pthread_mutex_lock(&pool.lock);
  ++pool.batch;
  pthread_cond_signal(&pool.posted);
  pthread_mutex_unlock(&pool.lock);
  caller_takes_calls();
  if (pool.done.load() < count) {  // a worker has a call in hand
    pthread_mutex_lock(&pool.lock);
    while (pool.done.load() < count) pthread_cond_wait(&pool.finished, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
  }
  pool.next = IDLE;
  pool.count = 0;
}

}  // namespace platform
