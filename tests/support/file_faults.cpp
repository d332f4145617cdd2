#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/sync_pool.h"

namespace file_faults {

namespace {

// For each file changed since its last commit: its committed size and the
// committed bytes of each page changed since.
struct UncommittedFile {
  std::string path;
  off_t committed_size = 0;
  std::map<off_t, std::string> committed_pages;  // page number -> bytes
};

struct State {
  long operations = 0;
  // Fault injection.
  long fault_at = 0;  // operation number that fails; 0: none
  int fault_errno = 0;
  FaultKind fault_kind = FaultKind::fail;
  bool fault_sticky = false;
  // The simulated power loss.
  long cut_at = 0;  // operation number at which the power goes; 0: not armed
  uint32_t seed = 0;
  std::map<std::pair<dev_t, ino_t>, UncommittedFile> files;
};
// Made at its first use: the test builds of the programs arm their faults
// from a static object of another file.
State& state() {
  static State* made = new State;
  return *made;
}

off_t current_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

UncommittedFile* uncommitted(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto [it, added] = state().files.try_emplace({st.st_dev, st.st_ino});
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
  if (state().cut_at == 0 || to <= from) return;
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
  if (state().cut_at != 0 && ::fstat(fd, &st) == 0) state().files.erase({st.st_dev, st.st_ino});
}

[[noreturn]] void cut_power() {
  std::mt19937 coin(state().seed);
  for (auto& [id, file] : state().files) {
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
  ++state().operations;
  if (state().cut_at != 0 && state().operations >= state().cut_at) cut_power();
  if (state().fault_at == 0 || state().operations < state().fault_at) return Fault::none;
  if (state().operations > state().fault_at && !state().fault_sticky) return Fault::none;
  return state().fault_kind == FaultKind::fail ? Fault::fail : Fault::short_;
}

// The layer: every call counted, failed when its fault is due, and what a
// power loss would undo kept before the call changes it.
class FaultLayer final : public platform::FileLayerWrapper {
 public:
  FaultLayer() : FileLayerWrapper(platform::posix_file_layer()) {}

  int open(const std::string& path, int flags, mode_t mode) override {
    return counted([&] {
      if (state().cut_at != 0 && (flags & O_TRUNC) != 0) {
        int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (old >= 0) {
          keep_committed(old, 0, current_size(old));
          ::close(old);
        }
      }
      return target().open(path, flags, mode);
    });
  }
  int create(const std::string& path, int access, mode_t mode) override {
    return counted([&] { return target().create(path, access, mode); });
  }
  int open_own(const std::string& path, int flags) override {
    return counted([&] { return target().open_own(path, flags); });
  }
  int close(int fd) override {
    return counted([&] { return target().close(fd); });
  }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    return transfer(count, [&](size_t n) { return target().pread(fd, buffer, n, offset); });
  }
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    return transfer(count, [&](size_t n) {
      keep_committed(fd, offset, offset + static_cast<off_t>(n));
      return target().pwrite(fd, buffer, n, offset);
    });
  }
  ssize_t read(int fd, void* buffer, size_t count) override {
    return transfer(count, [&](size_t n) { return target().read(fd, buffer, n); });
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    return transfer(count, [&](size_t n) {
      if (state().cut_at != 0) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0) keep_committed(fd, at, at + static_cast<off_t>(n));
      }
      return target().write(fd, buffer, n);
    });
  }
  int fsync(int fd) override {
    return counted([&] { return committed(fd, target().fsync(fd)); });
  }
  int fdatasync(int fd) override {
    return counted([&] { return committed(fd, target().fdatasync(fd)); });
  }
  void fdatasync_each(const int* fds, int count, int* errors) override {
    // The accounting in order: a failure injected into one file's commit
    // leaves the others to be made; a power loss at one of them comes
    // before any of the batch is committed.
    int called[platform::MAX_SYNC_BATCH] = {};  // the index of each call made
    int call_fds[platform::MAX_SYNC_BATCH] = {};
    int calls = 0;
    for (int i = 0; i < count; ++i) {
      errors[i] = 0;
      if (next_operation() == Fault::fail) {
        errors[i] = state().fault_errno;
        continue;
      }
      called[calls] = i;
      call_fds[calls++] = fds[i];
    }
    int results[platform::MAX_SYNC_BATCH] = {};
    target().fdatasync_each(call_fds, calls, results);
    for (int c = 0; c < calls; ++c) {
      errors[called[c]] = results[c];
      if (results[c] == 0) forget_uncommitted(call_fds[c]);
    }
  }
  int truncate(int fd, off_t length) override {
    return counted([&] {
      keep_committed(fd, length, current_size(fd));
      return target().truncate(fd, length);
    });
  }
  off_t size(int fd) override {
    return counted([&] { return target().size(fd); });
  }
  int unlink(const std::string& path) override {
    return counted([&] { return target().unlink(path); });
  }
  int rename(const std::string& from, const std::string& to) override {
    return counted([&] {
      std::string before = state().cut_at != 0 ? canonical(from) : "";
      int result = target().rename(from, to);
      if (result == 0 && !before.empty()) {
        // The file keeps what it has not committed under its new name.
        std::string now = canonical(to);
        for (auto& [id, file] : state().files) {
          if (file.path == before) file.path = now;
        }
      }
      return result;
    });
  }

 private:
  template <typename Call>
  static auto counted(Call call) -> decltype(call()) {
    if (next_operation() == Fault::fail) {
      errno = state().fault_errno;
      return -1;
    }
    return call();
  }
  // As counted, for transfers: an injected short fault halves the count.
  template <typename Call>
  static ssize_t transfer(size_t count, Call call) {
    Fault fault = next_operation();
    if (fault == Fault::fail) {
      errno = state().fault_errno;
      return -1;
    }
    return call(fault == Fault::short_ ? count / 2 : count);
  }
  static int committed(int fd, int result) {
    if (result == 0) forget_uncommitted(fd);
    return result;
  }
  // The path as /proc/self/fd gives it; "" when there is none.
  static std::string canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string result = resolved;
    ::free(resolved);
    return result;
  }
};

// Installed by the first use, and never destroyed: the exit hooks that
// close files may run after static objects are gone.
void fault_layer() {
  static FaultLayer* layer = new FaultLayer;
  if (&platform::installed_file_layer() != layer) platform::install_file_layer(layer);
}

}  // namespace

void inject_file_fault(long nth, int err, FaultKind kind, bool sticky) {
  fault_layer();
  state().fault_at = state().operations + nth;
  state().fault_errno = err;
  state().fault_kind = kind;
  state().fault_sticky = sticky;
}

void clear_file_faults() {
  fault_layer();
  state().fault_at = 0;
}

void arm_power_loss(long nth, uint32_t seed) {
  fault_layer();
  if (state().cut_at == 0) state().files.clear();  // armed again: what is kept stays
  state().cut_at = state().operations + nth;
  state().seed = seed;
}

void disarm_power_loss() {
  fault_layer();
  state().cut_at = 0;
  state().seed = 0;
  state().files.clear();
}

int run_until_power_loss(long nth, uint32_t seed, const std::function<void()>& body,
                         AfterBody after, const std::function<void()>& before) {
  // Not inside the body: further than any body goes.
  constexpr long BEYOND_ANY_BODY = 1L << 40;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    try {
      fault_layer();  // before `before`, so that the files it opens go through it
      if (before) before();
      arm_power_loss(nth > 0 ? nth : BEYOND_ANY_BODY, seed);
      body();
      if (after == AfterBody::exit) ::_exit(0);
      arm_power_loss(1, seed);
      platform::file_size(-1);  // the power goes
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool power_lost(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == POWER_LOST_STATUS;
}

long file_operation_count() {
  fault_layer();
  return state().operations;
}

void reset_file_operation_count() {
  fault_layer();
  if (state().fault_at > 0) state().fault_at -= state().operations;
  if (state().cut_at > 0) state().cut_at -= state().operations;
  state().operations = 0;
}

}  // namespace file_faults
