#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The directory opened and locked: its descriptor, or -1 with the result.
int take_lock(const char* dir, LockResult& result) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    result = LockResult::failed;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    result = err == EWOULDBLOCK ? LockResult::in_use : LockResult::failed;
    return -1;
  }
  result = LockResult::taken;
  return fd;
}

}  // namespace

LockResult lock_data_directory(const char* dir) {
  static int held_fd = -1;
  if (held_fd >= 0) return LockResult::taken;
  LockResult result;
  held_fd = take_lock(dir, result);  // kept open: the lock lasts as long as the process
  return result;
}

LockResult probe_data_directory(const char* dir) {
  LockResult result;
  int fd = take_lock(dir, result);
  if (fd >= 0) ::close(fd);  // closing the only descriptor lets the lock go
  return result;
}

}  // namespace platform
