// One case of bench/run per process: the line every case prints,
//   <case> <seconds> <operations> <I/O floor seconds> <peak resident KB>
// and the measured cost of one transfer that the floors are made of (the
// reads, writes and commits an operation cannot avoid, times the cost of
// one, measured in the same process just before the case).
//
// Without commits means no fsync at all: with `commits_on` false, fsync and
// fdatasync return at once (the eleventh change's flush still writes its
// pages, but does not wait for the disk, as SQLite with synchronous OFF
// does not).
#pragma once

#include <chrono>

namespace bench {

extern bool commits_on;
// fsync and fdatasync calls made in this process (SQLite's included), whether
// or not commits are on.
long sync_calls();

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Costs {
  double record_write = 0, record_read = 0;      // one record, at a random place
  double page_write = 0, page_read = 0;          // one typical index page
  double datasync = 0;                           // fdatasync after one record write
  double read_per_byte = 0, write_per_byte = 0;  // sequential, in large blocks
};

// REQUIRES: the current directory is where the case works (a probe file
// of 64 MB is made and removed there).
Costs measure_costs();

long peak_kb();

// Prints the case's line.
void report(const char* name, double seconds, long operations, double floor);

}  // namespace bench
