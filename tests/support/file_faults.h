// Faults in the file operations and a simulated power loss, for tests: a
// file layer (platform/files.h) over the POSIX one that counts every file
// operation, makes the Nth one fail or transfer half, or cuts the power at
// the Nth. The programs never carry it: tests link it, and the test builds
// of the programs (file_faults_from_environment.cpp) install it at start.
//
// The first call of any function below installs the layer, in this
// process and so in the children it makes from then on; until then nothing
// is counted. Every operation of platform/files.h counts as one file
// operation (file_pread_all and file_pwrite_all one each,
// file_fdatasync_each one per file, resolve_file_name none).
#pragma once

#include <cstdint>
#include <functional>

namespace file_faults {

enum class FaultKind {
  fail,   // the operation fails with the given errno
  short_  // a read or write transfers half of what was asked (at least 0 bytes)
};

// The `nth` operation from now (1 = the next one) fails as told; with
// `sticky`, that one and every later one fail.
void inject_file_fault(long nth, int err, FaultKind kind = FaultKind::fail, bool sticky = false);
void clear_file_faults();
// Operations counted since the last reset.
long file_operation_count();
void reset_file_operation_count();

// The simulated power loss. While it is armed, every write, truncation and
// truncating open keeps in memory, for each 4 KiB page of the file it
// touches, what the page held at the file's last commit (file_fsync or
// file_fdatasync, which forget it), and the file's size then. When the
// `nth` file operation from now is reached, the power goes: in every file,
// each page changed since its commit gets its committed bytes back or keeps
// the new ones (one coin each, from `seed`), the file's size is its
// committed one or its current one (one coin), and the process ends at once
// with POWER_LOST_STATUS. Creating, deleting and renaming files count as
// committed when done; a file renamed keeps what it has not committed.
constexpr int POWER_LOST_STATUS = 77;
constexpr long POWER_LOSS_PAGE = 4096;
void arm_power_loss(long nth, uint32_t seed);
// Disarmed, and everything kept forgotten.
void disarm_power_loss();

// What a child of run_until_power_loss does once `body` has returned.
enum class AfterBody {
  cut_power,  // the power goes at once (the child always ends by the loss)
  exit,       // the child ends with status 0: the body needed fewer operations
};
// The pattern of every power-loss test: `before` (when given) in a child
// process, unarmed; then the loss armed to cut at the `nth` file operation
// of `body` (0: not inside it), with `seed` for what it keeps; then `body`,
// and `after`. An exception out of `before` or `body` ends the child with
// status 1; `body` may end it with a status of its own (_exit). Returns the
// child's wait status, once it has ended (power_lost tells the designed end).
int run_until_power_loss(long nth, uint32_t seed, const std::function<void()>& body,
                         AfterBody after = AfterBody::cut_power,
                         const std::function<void()>& before = nullptr);
// True when the wait status `status` is that of a child the loss ended.
bool power_lost(int status);

// The environment variables by which a test build of a program is told its
// fault at start: FAULT_VARIABLE "N:ERRNO" (inject_file_fault(N, ERRNO)),
// POWER_LOSS_VARIABLE "N:SEED" (arm_power_loss(N, SEED)); COUNT_VARIABLE a
// file that gets the number of file operations made when the program
// ends through exit (so that a test can place its faults inside a run).
constexpr const char* FAULT_VARIABLE = "CORDEXA_TEST_FILE_FAULT";
constexpr const char* POWER_LOSS_VARIABLE = "CORDEXA_TEST_POWER_LOSS";
constexpr const char* COUNT_VARIABLE = "CORDEXA_TEST_FILE_COUNT";

}  // namespace file_faults
