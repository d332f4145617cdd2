/*
 * Turns file requests into system calls through a replaceable layer and keeps the outcome of the
 * latest one as both an errno and a DOS code. An operation goes from its file_ function to the
 * layer installed, which is the POSIX one unless another is put over it, and the result passes
 * through outcome on its way back. The record is a single state shared by all callers, so it has
 * to be read before the next operation replaces it. The whole-transfer, directory commit and
 * descriptor helpers are built on those functions and therefore change the same record; the name
 * lookup bypasses the layer and leaves it alone.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

struct State {
  int last_dos_error = 0;
  int last_errno = 0;
};
State state;

void record_success() {
  state.last_dos_error = 0;
  state.last_errno = 0;
}

// Several errno values share one DOS code (ENOSPC and EFBIG both give 101), so the errno is kept
// beside it for the exact cause.
void record_failure(int err) {
  state.last_errno = err;
  state.last_dos_error = dos_error_from_errno(err);
}

// Records the outcome of a call of the layer.
template <typename Result>
Result outcome(Result result) {
  // errno is read straight after the layer's call, before anything else can overwrite it. A result
  // of zero or more counts as success, even when fewer bytes moved than were asked for.
  if (result < 0) {
    record_failure(errno);
  } else {
    record_success();
  }
  return result;
}

}  // namespace

int dos_error_from_errno(int err) {
  switch (err) {
    case 0:
      return DOS_OK;
    case ENOENT:
      return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return DOS_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return DOS_ACCESS_DENIED;
    case EBADF:
      return DOS_INVALID_HANDLE;
    case ENOMEM:
      return DOS_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DOS_DISK_FULL;
    case EROFS:
      return DOS_WRITE_PROTECTED;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return DOS_DRIVE_NOT_READY;
    case EIO:
      return DOS_GENERAL_FAILURE;
    case EEXIST:
      return DOS_FILE_EXISTS;
    default:
      return DOS_OTHER_ERROR;
  }
}

int last_file_error() {
  return state.last_dos_error;
}
int last_system_error() {
  return state.last_errno;
}

std::string resolve_file_name(std::string_view name, std::string_view dir) {
  std::string prefix(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::string exact = prefix + std::string(name);
  // An exact match wins without a search of the directory. lstat does not follow links, so a
  // symbolic link whose target is gone still counts as found.
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (dirent* entry = ::readdir(d)) {
    // The lengths must agree first, because the comparison stops after name.size() characters:
    // without this check "ENGINE.ERR2" would match "ENGINE.ERR". The bounded comparison also copes
    // with a view that has no terminating null. If both "Cordexa.dat" and "CORDEXA.DAT" match, the
    // capitals sort first and are taken.
    if (std::string_view(entry->d_name).size() == name.size() &&
        ::strncasecmp(entry->d_name, name.data(), name.size()) == 0) {
      // Several spellings: take the first in name order, so the choice is stable.
      if (found.empty() || std::string_view(entry->d_name) < std::string_view(found)) {
        found = entry->d_name;
      }
    }
  }
  ::closedir(d);
  return found.empty() ? exact : prefix + found;
}

namespace {

// A regular file with no other name; false (errno set) for anything else.
bool sole_regular_file(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return false;
  // The link count can be 0 when the name was removed after the open, hence the test for at most
  // 1.
  if (S_ISREG(st.st_mode) && st.st_nlink <= 1) return true;
  // create_own relies on this distinction: EISDIR ends the attempt, while EINVAL, also set for a
  // regular file with a second name, leads to replacing the entry.
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

// Clears O_NONBLOCK, used only so that the open never waits for a FIFO.
int blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // close may set errno itself, so the error that matters is put back after it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int create_own(const std::string& path, int access, mode_t mode) {
  const char* name = path.c_str();
  // O_TRUNC only once the file is known to be ours alone: truncating a
  // second name of someone's file would empty it.
  int fd = ::open(name, access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd >= 0) {
    struct stat st;
    if (sole_regular_file(fd, st)) {
      // A file that is empty already (the one the open made) is not
      // truncated: ext4 takes a truncation to zero for a file being
      // replaced and starts writing it out at its close (0.1-0.3 ms).
      if (st.st_size == 0 || ::ftruncate(fd, 0) == 0) return blocking(fd);
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    int saved = errno;
    ::close(fd);
    if (saved == EISDIR) {
      errno = saved;
      return -1;
    }
  } else if (errno != ELOOP && errno != ENXIO) {
    // ELOOP (O_NOFOLLOW met a symbolic link) and ENXIO (a FIFO without a reader, opened for
    // writing without waiting) do not end here: they go on to the replacement below.
    return -1;  // refused (access, space, a directory): the caller's error
  }
  // A link, a FIFO, a device or a hard link stands there: replaced by a new
  // file of our own. Should another entry appear meanwhile, O_EXCL refuses.
  struct stat st;
  if (::lstat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  // ENOENT is accepted because an entry that has vanished meanwhile leaves the name free, which is
  // all the next open needs.
  if (::unlink(name) != 0 && errno != ENOENT) return -1;
  // O_NONBLOCK is not needed here, since O_EXCL guarantees a newly made regular file, so the
  // descriptor does not pass through blocking.
  return ::open(name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

// Unlike create_own, this accepts a file with several hard links and never truncates or replaces
// by itself. No mode is passed to open, so `flags` must not contain O_CREAT.
int open_own(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    int saved = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return blocking(fd);
}

// The default layer: the system calls themselves.
class PosixLayer final : public FileLayer {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
  }
  int create(const std::string& path, int access, mode_t mode) override {
    return create_own(path, access, mode);
  }
  int open_own(const std::string& path, int flags) override {
    // The qualification is needed: inside the class the plain name means this member, which would
    // call itself without end.
    return platform::open_own(path, flags);
  }
  int close(int fd) override { return ::close(fd); }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    return ::pread(fd, buffer, count, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    return ::pwrite(fd, buffer, count, offset);
  }
  ssize_t read(int fd, void* buffer, size_t count) override { return ::read(fd, buffer, count); }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    return ::write(fd, buffer, count);
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int fdatasync(int fd) override { return ::fdatasync(fd); }
  void fdatasync_each(const int* fds, int count, int* errors) override {
    run_fdatasyncs(fds, count, errors);
  }
  int truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  off_t size(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
  }
  int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
};

// Never destroyed: exit hooks close files after static objects are gone.
union LastingLayer {
  constexpr LastingLayer() : layer() {}
  // The empty body leaves `layer` undestroyed, as a union does not destroy its members by itself.
  ~LastingLayer() {}
  PosixLayer layer;
};
// constinit has the layer and the pointer to it ready before any dynamic initialization, so
// constructors of static objects can already use files.
constinit LastingLayer posix;
constinit FileLayer* layer = &posix.layer;

}  // namespace

FileLayer& posix_file_layer() {
  return posix.layer;
}

FileLayer* install_file_layer(FileLayer* installed) {
  FileLayer* before = layer;
  // `layer` is never null, so the returned pointer can be handed back later to restore the earlier
  // layer.
  layer = installed != nullptr ? installed : &posix.layer;
  return before;
}

FileLayer& installed_file_layer() {
  return *layer;
}

int file_open(const std::string& path, int flags, mode_t mode) {
  return outcome(layer->open(path, flags, mode));
}

int file_create(const std::string& path, int access, mode_t mode) {
  return outcome(layer->create(path, access, mode));
}

int file_open_own(const std::string& path, int flags) {
  return outcome(layer->open_own(path, flags));
}

int file_close(int fd) {
  return outcome(layer->close(fd));
}

ssize_t file_pread(int fd, void* buffer, size_t count, off_t offset) {
  return outcome(layer->pread(fd, buffer, count, offset));
}

ssize_t file_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return outcome(layer->pwrite(fd, buffer, count, offset));
}

ssize_t file_read(int fd, void* buffer, size_t count) {
  return outcome(layer->read(fd, buffer, count));
}

ssize_t file_write(int fd, const void* buffer, size_t count) {
  return outcome(layer->write(fd, buffer, count));
}

int file_fsync(int fd) {
  return outcome(layer->fsync(fd));
}

int file_fdatasync(int fd) {
  return outcome(layer->fdatasync(fd));
}

int file_fdatasync_each(const int* fds, int count) {
  // The layer fills one entry per file, so a `count` above MAX_SYNC_BATCH would write past this
  // array.
  int errors[MAX_SYNC_BATCH] = {};
  layer->fdatasync_each(fds, count, errors);
  for (int i = 0; i < count; ++i) {
    if (errors[i] != 0) {
      // The lowest failing index is reported, whatever failed after it: errors of 0, EIO, ENOSPC
      // return 1 and record 162.
      record_failure(errors[i]);
      return i;
    }
  }
  record_success();
  return -1;
}

int file_truncate(int fd, off_t length) {
  return outcome(layer->truncate(fd, length));
}

off_t file_size(int fd) {
  return outcome(layer->size(fd));
}

int file_unlink(const std::string& path) {
  return outcome(layer->unlink(path));
}

int file_rename(const std::string& from, const std::string& to) {
  return outcome(layer->rename(from, to));
}

bool file_pread_all(int fd, void* buffer, size_t count, off_t offset) {
  ssize_t n = file_pread(fd, buffer, count, offset);
  if (n < 0) return false;
  if (static_cast<size_t>(n) != count) {
    // file_pread has just recorded a success, which is replaced here. Reading 128 bytes at offset
    // 100 of a 200-byte file yields 100 bytes and so code 100, with errno 0 because no system call
    // failed.
    state.last_dos_error = DOS_READ_PAST_END;
    state.last_errno = 0;
    return false;
  }
  return true;
}

bool file_pwrite_all(int fd, const void* buffer, size_t count, off_t offset) {
  ssize_t n = file_pwrite(fd, buffer, count, offset);
  if (n < 0) return false;
  if (static_cast<size_t>(n) != count) {
    // The rest is not retried, and the bytes already written stay in the file.
    state.last_dos_error = DOS_DISK_FULL;
    state.last_errno = ENOSPC;
    return false;
  }
  return true;
}

bool commit_parent_directory(const std::string& path) {
  size_t slash = path.rfind('/');
  // The slash is kept so that a file in the root works: "/a" gives "/", "data/a" gives "data/",
  // and a bare "a" gives ".".
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir = file_open(directory, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  if (file_fsync(dir) != 0) {
    // The fsync's error is the one to tell, not the close's outcome.
    const State failed = state;
    file_close(dir);
    state = failed;
    return false;
  }
  return file_close(dir) == 0;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken over; the self-check above
    // keeps a self-move from closing the one it should keep.
    if (fd >= 0) file_close(fd);
    fd = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  // This close records its own outcome, so after a failed operation last_file_error must be read
  // before the owner goes out of scope.
  if (fd >= 0) file_close(fd);
}

}  // namespace platform
