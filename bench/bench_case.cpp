#include "bench/bench_case.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

#include "contacts/contact_record.h"
#include "engine/index_file.h"

namespace bench {
bool commits_on = true;
namespace {
// Commits may be made side by side from several threads.
std::atomic<long> syncs{0};
}  // namespace
long sync_calls() {
  return syncs.load();
}
}  // namespace bench

extern "C" int fsync(int fd) {
  bench::syncs.fetch_add(1);
  return bench::commits_on ? static_cast<int>(syscall(SYS_fsync, fd)) : 0;
}
extern "C" int fdatasync(int fd) {
  bench::syncs.fetch_add(1);
  return bench::commits_on ? static_cast<int>(syscall(SYS_fdatasync, fd)) : 0;
}

namespace bench {

Costs measure_costs() {
  Costs c;
  const char* name = "floor.tmp";
  int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> block(1 << 20, 'x');
  const int blocks = 64;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < blocks; ++i) {
    if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(i) * (1 << 20)) < 0) break;
  }
  c.write_per_byte = since(start) / (blocks * double(1 << 20));
  start = Clock::now();
  for (int i = 0; i < blocks; ++i) {
    if (::pread(fd, block.data(), block.size(), static_cast<off_t>(i) * (1 << 20)) < 0) break;
  }
  c.read_per_byte = since(start) / (blocks * double(1 << 20));
  std::mt19937 rng(1);
  const int ops = 4000;
  // A transfer's cost grows with the span it falls in (the kernel's page
  // cache and the processor's caches miss more): records are timed over the
  // whole probe, as large as the data file of 100,000 contacts, index pages
  // over 8 MB, about the largest index file of 100,000.
  const off_t record_span = static_cast<off_t>(blocks) << 20;
  const off_t page_span = off_t{8} << 20;
  auto random_offset = [&](size_t size, off_t span) {
    return static_cast<off_t>(rng() % (span / static_cast<off_t>(size))) * static_cast<off_t>(size);
  };
  auto time_ops = [&](size_t size, bool write, off_t span) {
    Clock::time_point t = Clock::now();
    for (int i = 0; i < ops; ++i) {
      ssize_t n = write ? ::pwrite(fd, block.data(), size, random_offset(size, span))
                        : ::pread(fd, block.data(), size, random_offset(size, span));
      if (n < 0) break;
    }
    return since(t) / ops;
  };
  size_t page = engine::page_size(8);  // the typical page: four of seven keys are 8 long
  c.record_write = time_ops(contacts::CONTACT_RECORD_SIZE, true, record_span);
  c.record_read = time_ops(contacts::CONTACT_RECORD_SIZE, false, record_span);
  c.page_write = time_ops(page, true, page_span);
  c.page_read = time_ops(page, false, page_span);
  const int syncs = 20;
  bool was_on = commits_on;
  commits_on = true;
  ::fdatasync(fd);  // the blocks written above first, so that each sync below has one record
  start = Clock::now();
  for (int i = 0; i < syncs; ++i) {
    if (::pwrite(fd, block.data(), contacts::CONTACT_RECORD_SIZE,
                 random_offset(contacts::CONTACT_RECORD_SIZE, record_span)) < 0)
      break;
    ::fdatasync(fd);
  }
  c.datasync = since(start) / syncs;
  commits_on = was_on;
  ::close(fd);
  ::unlink(name);
  return c;
}

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void report(const char* name, double seconds, long operations, double floor) {
  std::printf("%s %.6f %ld %.6f %ld\n", name, seconds, operations, floor, peak_kb());
  std::fflush(stdout);
}

}  // namespace bench
