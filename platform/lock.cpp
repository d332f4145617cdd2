#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

LockResult lock_data_directory(const char* dir) {
  static int held_fd = -1;
  if (held_fd >= 0) return LockResult::taken;
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LockResult::failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return err == EWOULDBLOCK ? LockResult::in_use : LockResult::failed;
  }
  held_fd = fd;  // kept open: the lock lasts as long as the process
  return LockResult::taken;
}

}  // namespace platform
