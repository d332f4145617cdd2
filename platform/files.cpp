#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <utility>

namespace platform {

namespace {

struct State {
  int last_dos_error = 0;
  int last_errno = 0;
  long operations = 0;
  // Fault injection.
  long fault_at = 0;  // operation number that fails; 0: none
  int fault_errno = 0;
  FaultKind fault_kind = FaultKind::fail;
  bool fault_sticky = false;
};
State state;

// The simulated power loss: for each file changed since its last commit,
// its committed size and the committed bytes of each page changed since.
struct UncommittedFile {
  std::string path;
  off_t committed_size = 0;
  std::map<off_t, std::string> committed_pages;  // page number -> bytes
};
struct PowerLoss {
  long cut_at = 0;  // operation number at which the power goes; 0: not armed
  uint32_t seed = 0;
  std::map<std::pair<dev_t, ino_t>, UncommittedFile> files;
};
PowerLoss power;

off_t current_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

UncommittedFile* uncommitted(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto [it, added] = power.files.try_emplace({st.st_dev, st.st_ino});
  if (added) {
    char path[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length > 0) it->second.path.assign(path, static_cast<size_t>(length));
    it->second.committed_size = st.st_size;
  }
  return &it->second;
}

// Keeps the committed bytes of the pages [from, to) of `fd` before they
// change.
void keep_committed(int fd, off_t from, off_t to) {
  if (power.cut_at == 0 || to <= from) return;
  UncommittedFile* file = uncommitted(fd);
  if (file == nullptr) return;
  for (off_t page = from / POWER_LOSS_PAGE; page * POWER_LOSS_PAGE < to; ++page) {
    if (file->committed_pages.count(page) != 0) continue;
    off_t start = page * POWER_LOSS_PAGE;
    off_t length = std::min<off_t>(POWER_LOSS_PAGE, file->committed_size - start);
    std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), start) < 0) bytes.clear();
    file->committed_pages[page] = std::move(bytes);
  }
}

void forget_uncommitted(int fd) {
  struct stat st;
  if (power.cut_at != 0 && ::fstat(fd, &st) == 0) power.files.erase({st.st_dev, st.st_ino});
}

[[noreturn]] void cut_power() {
  std::mt19937 coin(power.seed);
  for (auto& [id, file] : power.files) {
    int fd = ::open(file.path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0) continue;
    if (::fstat(fd, &st) != 0 || st.st_dev != id.first || st.st_ino != id.second) {
      ::close(fd);
      continue;
    }
    off_t size = coin() % 2 == 0 ? file.committed_size : st.st_size;
    for (const auto& [page, bytes] : file.committed_pages) {
      if (coin() % 2 == 0) continue;  // this page reached the disk
      // Dropped: the committed bytes, and zeros where the file had none.
      std::string old = bytes;
      old.resize(POWER_LOSS_PAGE, '\0');
      ssize_t written = ::pwrite(fd, old.data(), old.size(), page * POWER_LOSS_PAGE);
      (void)written;
    }
    int cut = ::ftruncate(fd, size);
    (void)cut;
    ::close(fd);
  }
  ::_exit(POWER_LOST_STATUS);
}

enum class Fault { none, fail, short_ };

// Counts one operation and tells whether it is to fail.
Fault next_operation() {
  ++state.operations;
  if (power.cut_at != 0 && state.operations >= power.cut_at) cut_power();
  if (state.fault_at == 0 || state.operations < state.fault_at) return Fault::none;
  if (state.operations > state.fault_at && !state.fault_sticky) return Fault::none;
  return state.fault_kind == FaultKind::fail ? Fault::fail : Fault::short_;
}

void record_success() {
  state.last_dos_error = 0;
  state.last_errno = 0;
}

void record_failure(int err) {
  state.last_errno = err;
  state.last_dos_error = dos_error_from_errno(err);
}

// Runs `call` unless an injected failure is due; records the outcome.
template <typename Call>
auto run(Call call) -> decltype(call()) {
  if (next_operation() == Fault::fail) {
    record_failure(state.fault_errno);
    errno = state.fault_errno;
    return -1;
  }
  auto result = call();
  if (result < 0) {
    record_failure(errno);
  } else {
    record_success();
  }
  return result;
}

// As run, for transfers: an injected short fault halves the count.
template <typename Call>
ssize_t transfer(size_t count, Call call) {
  Fault fault = next_operation();
  if (fault == Fault::fail) {
    record_failure(state.fault_errno);
    errno = state.fault_errno;
    return -1;
  }
  ssize_t result = call(fault == Fault::short_ ? count / 2 : count);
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
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (dirent* entry = ::readdir(d)) {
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

int file_open(const std::string& path, int flags, mode_t mode) {
  return run([&] {
    if (power.cut_at != 0 && (flags & O_TRUNC) != 0) {
      int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (old >= 0) {
        keep_committed(old, 0, current_size(old));
        ::close(old);
      }
    }
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
  });
}

namespace {

// A regular file with no other name; false (errno set) for anything else.
bool sole_regular_file(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode) && st.st_nlink <= 1) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

// Clears O_NONBLOCK, used only so that the open never waits for a FIFO.
int blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
    return -1;  // refused (access, space, a directory): the caller's error
  }
  // A link, a FIFO, a device or a hard link stands there: replaced by a new
  // file of our own. Should another entry appear meanwhile, O_EXCL refuses.
  struct stat st;
  if (::lstat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (::unlink(name) != 0 && errno != ENOENT) return -1;
  return ::open(name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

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

}  // namespace

int file_create(const std::string& path, int access, mode_t mode) {
  return run([&] { return create_own(path, access, mode); });
}

int file_open_own(const std::string& path, int flags) {
  return run([&] { return open_own(path, flags); });
}

int file_close(int fd) {
  return run([&] { return ::close(fd); });
}

ssize_t file_pread(int fd, void* buffer, size_t count, off_t offset) {
  return transfer(count, [&](size_t n) { return ::pread(fd, buffer, n, offset); });
}

ssize_t file_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return transfer(count, [&](size_t n) {
    keep_committed(fd, offset, offset + static_cast<off_t>(n));
    return ::pwrite(fd, buffer, n, offset);
  });
}

ssize_t file_read(int fd, void* buffer, size_t count) {
  return transfer(count, [&](size_t n) { return ::read(fd, buffer, n); });
}

ssize_t file_write(int fd, const void* buffer, size_t count) {
  return transfer(count, [&](size_t n) {
    if (power.cut_at != 0) {
      off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0) keep_committed(fd, at, at + static_cast<off_t>(n));
    }
    return ::write(fd, buffer, n);
  });
}

int file_fsync(int fd) {
  return run([&] {
    int result = ::fsync(fd);
    if (result == 0) forget_uncommitted(fd);
    return result;
  });
}

int file_fdatasync(int fd) {
  return run([&] {
    int result = ::fdatasync(fd);
    if (result == 0) forget_uncommitted(fd);
    return result;
  });
}

int file_fdatasync_each(const int* fds, int count) {
  // The accounting on this thread, in order: a failure injected into one
  // file's commit leaves the others to be made; a simulated power loss at
  // one of them comes before any of the batch is committed.
  int errors[MAX_SYNC_BATCH] = {};
  int called[MAX_SYNC_BATCH] = {};  // the index of each call made
  int calls_fds[MAX_SYNC_BATCH] = {};
  int calls = 0;
  for (int i = 0; i < count; ++i) {
    if (next_operation() == Fault::fail) {
      errors[i] = state.fault_errno;
      continue;
    }
    called[calls] = i;
    calls_fds[calls++] = fds[i];
  }
  int results[MAX_SYNC_BATCH] = {};
  run_fdatasyncs(calls_fds, calls, results);
  for (int c = 0; c < calls; ++c) errors[called[c]] = results[c];
  int failed = -1;
  for (int i = 0; i < count; ++i) {
    if (errors[i] == 0) {
      forget_uncommitted(fds[i]);
    } else if (failed < 0) {
      failed = i;
    }
  }
  if (failed < 0) {
    record_success();
  } else {
    record_failure(errors[failed]);
  }
  return failed;
}

int file_truncate(int fd, off_t length) {
  return run([&] {
    keep_committed(fd, length, current_size(fd));
    return ::ftruncate(fd, length);
  });
}

off_t file_size(int fd) {
  return run([&]() -> off_t {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
  });
}

int file_unlink(const std::string& path) {
  return run([&] { return ::unlink(path.c_str()); });
}

int file_rename(const std::string& from, const std::string& to) {
  return run([&] { return ::rename(from.c_str(), to.c_str()); });
}

bool file_pread_all(int fd, void* buffer, size_t count, off_t offset) {
  ssize_t n = file_pread(fd, buffer, count, offset);
  if (n < 0) return false;
  if (static_cast<size_t>(n) != count) {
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
    state.last_dos_error = DOS_DISK_FULL;
    state.last_errno = ENOSPC;
    return false;
  }
  return true;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) file_close(fd);
    fd = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd >= 0) file_close(fd);
}

void inject_file_fault(long nth, int err, FaultKind kind, bool sticky) {
  state.fault_at = state.operations + nth;
  state.fault_errno = err;
  state.fault_kind = kind;
  state.fault_sticky = sticky;
}

void clear_file_faults() {
  state.fault_at = 0;
}

void arm_power_loss(long nth, uint32_t seed) {
  if (power.cut_at == 0) power = PowerLoss{};  // armed again: what is kept stays
  power.cut_at = state.operations + nth;
  power.seed = seed;
}

void disarm_power_loss() {
  power = PowerLoss{};
}

long file_operation_count() {
  return state.operations;
}
void reset_file_operation_count() {
  if (state.fault_at > 0) state.fault_at -= state.operations;
  if (power.cut_at > 0) power.cut_at -= state.operations;
  state.operations = 0;
}

}  // namespace platform
