// File services: the POSIX calls that stand in for the DOS file functions.
//
// Every file operation of the program goes through this module and, below
// it, through the file layer (at the end): a test installs a layer of its
// own to make the Nth operation fail (disk full, read-only, I/O error),
// transfer fewer bytes than asked or cut the power, and checks that the
// program answers as designed. Each operation records its outcome as a DOS
// error code (last_file_error), which is what the program shows and tests.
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
// the system calls side by side (platform/sync_pool.h): one file operation
// per file. Returns the index of the first that failed, last_file_error its
// code, or -1 when all did.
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

// Commits the directory that holds `path` (its entries made, renamed or
// removed there): opened, fsync'd and closed, each one file operation;
// false when any of them failed (last_file_error tells which).
bool commit_parent_directory(const std::string& path);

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

// --- The file layer ----------------------------------------------------------
// The system calls behind the operations above, one function each. The
// functions above count nothing and fault nothing: each hands its call to
// the layer installed (one indirect call) and records the outcome
// (last_file_error); file_pread_all and file_pwrite_all make one call each,
// file_fdatasync_each one for all its files, resolve_file_name none. The
// default layer makes the plain POSIX calls, and no program installs
// another. Tests install theirs over it (a FileLayerWrapper, as LevelDB's
// EnvWrapper) to count the file operations, make one fail or cut the power
// (tests/support/file_faults.h). Each function returns what its system
// call returns, -1 with errno set on failure.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  virtual int open(const std::string& path, int flags, mode_t mode) = 0;
  virtual int create(const std::string& path, int access, mode_t mode) = 0;  // file_create
  virtual int open_own(const std::string& path, int flags) = 0;              // file_open_own
  virtual int close(int fd) = 0;
  virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t write(int fd, const void* buffer, size_t count) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fdatasync(int fd) = 0;
  // Commits the `count` files side by side; errors[i] is then 0 or the
  // errno of fds[i]'s commit.
  virtual void fdatasync_each(const int* fds, int count, int* errors) = 0;
  virtual int truncate(int fd, off_t length) = 0;
  virtual off_t size(int fd) = 0;
  virtual int unlink(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
};

// The plain POSIX calls (open with O_CLOEXEC).
FileLayer& posix_file_layer();
// The layer of every later file operation (nullptr: the POSIX one); returns
// the one it replaces. REQUIRES: `layer` lives while it is installed.
FileLayer* install_file_layer(FileLayer* layer);
FileLayer& installed_file_layer();

// Passes every call on to `target`; a layer of a test overrides only what
// it changes.
class FileLayerWrapper : public FileLayer {
 public:
  explicit FileLayerWrapper(FileLayer& target) : target_(target) {}
  FileLayer& target() { return target_; }
  int open(const std::string& path, int flags, mode_t mode) override {
    return target_.open(path, flags, mode);
  }
  int create(const std::string& path, int access, mode_t mode) override {
    return target_.create(path, access, mode);
  }
  int open_own(const std::string& path, int flags) override {
    return target_.open_own(path, flags);
  }
  int close(int fd) override { return target_.close(fd); }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    return target_.pread(fd, buffer, count, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    return target_.pwrite(fd, buffer, count, offset);
  }
  ssize_t read(int fd, void* buffer, size_t count) override {
    return target_.read(fd, buffer, count);
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    return target_.write(fd, buffer, count);
  }
  int fsync(int fd) override { return target_.fsync(fd); }
  int fdatasync(int fd) override { return target_.fdatasync(fd); }
  void fdatasync_each(const int* fds, int count, int* errors) override {
    target_.fdatasync_each(fds, count, errors);
  }
  int truncate(int fd, off_t length) override { return target_.truncate(fd, length); }
  off_t size(int fd) override { return target_.size(fd); }
  int unlink(const std::string& path) override { return target_.unlink(path); }
  int rename(const std::string& from, const std::string& to) override {
    return target_.rename(from, to);
  }

 private:
  FileLayer& target_;
};

}  // namespace platform
