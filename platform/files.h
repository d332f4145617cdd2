// File services: the POSIX calls that stand in for the DOS file functions.
//
// Every file operation of the program goes through this module, so that
// tests can make the Nth operation fail (disk full, read-only, I/O error) or
// transfer fewer bytes than asked, and check that the program answers as
// designed. Each operation records its outcome as a DOS error code
// (last_file_error), which is what the program shows and tests.
//
// The program's fixed file names (CORDEXA.DAT, .IX1-.IX7, .def, .MNU,
// ENGINE.ERR, CORDEXA.BAK) are looked up in their directory without regard
// to case, as DOS does: resolve_file_name gives the spelling found on disk,
// or the name as given when no such file exists (a new file is created with
// the spelling the program uses).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sync_pool.h"

namespace platform {

// DOS error numbers that the program shows or tests.
enum DosError : int {
  DOS_OK = 0,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_OPEN_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_NOT_ENOUGH_MEMORY = 8,
  DOS_INVALID_FORMAT = 11,
  DOS_READ_PAST_END = 100,
  DOS_DISK_FULL = 101,
  DOS_WRITE_PROTECTED = 150,
  DOS_DRIVE_NOT_READY = 152,
  DOS_WRITE_FAULT = 160,
  DOS_GENERAL_FAILURE = 162,
  // Codes of our own for system errors DOS had no number for.
  DOS_FILE_EXISTS = 80,
  DOS_OTHER_ERROR = 199,
};

// The DOS code for a system errno value (0 for 0).
int dos_error_from_errno(int err);

// The DOS code of the last file operation: 0 when it succeeded. A short read
// counts as DOS_READ_PAST_END, a short write as DOS_DISK_FULL.
int last_file_error();
// The system's errno of the last failed operation (0 when it succeeded).
int last_system_error();

// The spelling on disk of `name` in directory `dir` ("" is the current
// directory), matched without regard to case; `name` itself when none exists.
// The result includes the directory part when one was given.
std::string resolve_file_name(std::string_view name, std::string_view dir = "");

// Open flags are those of open(2). Every call returns what the system call
// returns (-1 with errno set on failure) and sets last_file_error.
int file_open(const std::string& path, int flags, mode_t mode = 0644);
int file_close(int fd);
ssize_t file_pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t file_pwrite(int fd, const void* buffer, size_t count, off_t offset);
ssize_t file_read(int fd, void* buffer, size_t count);
ssize_t file_write(int fd, const void* buffer, size_t count);
int file_fsync(int fd);
int file_fdatasync(int fd);
// Commits `count` files (at most MAX_SYNC_BATCH) as file_fdatasync does,
// the system calls side by side (platform/sync_pool.h). One file operation
// per file, counted in order before any call is made; returns the index of
// the first that failed, last_file_error its code, or -1 when all did.
int file_fdatasync_each(const int* fds, int count);
int file_truncate(int fd, off_t length);
off_t file_size(int fd);  // -1 on failure
int file_unlink(const std::string& path);
int file_rename(const std::string& from, const std::string& to);

// Files the program makes for itself (the menu file, the settings file,
// ENGINE.ERR, the backup copy, a new database file), opened for `access`
// (O_WRONLY or O_RDWR): an existing regular file of one link is truncated
// and used, as DOS does; whatever else stands under the name (a symbolic
// link, a FIFO, a device, a file with other hard links) is never opened:
// its entry is removed and a new file made in its place, so nothing
// outside the directory is written. A directory is refused (EISDIR). One
// file operation.
int file_create(const std::string& path, int access = O_WRONLY, mode_t mode = 0644);
// Opens one of those files again (`flags` of open(2), without O_CREAT):
// never through a symbolic link (ELOOP), never waiting for a FIFO, and only
// a regular file (EINVAL otherwise). One file operation.
int file_open_own(const std::string& path, int flags);

// Reads exactly `count` bytes at `offset`; false on an error or a short read
// (last_file_error tells which).
bool file_pread_all(int fd, void* buffer, size_t count, off_t offset);
// Writes exactly `count` bytes at `offset`; false otherwise.
bool file_pwrite_all(int fd, const void* buffer, size_t count, off_t offset);

// Owns a descriptor; closes it (through file_close) when it goes.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  bool valid() const { return fd >= 0; }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// --- Fault injection, for tests -------------------------------------------
// Every operation above counts as one file operation (file_pread_all and
// file_pwrite_all as one each; resolve_file_name not at all).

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

// --- Simulated power loss, for tests --------------------------------------
// While it is armed, every write, truncation and truncating open keeps in
// memory, for each 4 KiB page of the file it touches, what the page held at
// the file's last commit (file_fsync or file_fdatasync, which forget it),
// and the file's size then. When the `nth` file operation from now is
// reached, the power goes: in every file, each page changed since its
// commit gets its committed bytes back or keeps the new ones (one coin
// each, from `seed`), the file's size is its committed one or its current
// one (one coin), and the process ends at once with POWER_LOST_STATUS.
// Creating, deleting and renaming files count as committed when done.
constexpr int POWER_LOST_STATUS = 77;
constexpr long POWER_LOSS_PAGE = 4096;
void arm_power_loss(long nth, uint32_t seed);
// Disarmed, and everything kept forgotten.
void disarm_power_loss();

}  // namespace platform
