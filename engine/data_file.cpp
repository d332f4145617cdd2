// Record files: header, free chain and record transfers.
#include "engine/data_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/record_journal.h"
#include "platform/files.h"

namespace engine {
namespace {

// The DOS code of the last file operation, never 0 after a failure.
uint16_t system_code() {
  int code = platform::last_file_error();
  return static_cast<uint16_t>(code != 0 ? code : platform::DOS_OTHER_ERROR);
}

// The spelling on disk of `name` (matched without regard to case, as DOS
// does), keeping any directory part.
std::string disk_name(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return platform::resolve_file_name(name);
  return platform::resolve_file_name(name.substr(slash + 1), name.substr(0, slash + 1));
}

off_t record_offset(const DataFile& file, int32_t n) {
  return static_cast<off_t>(n) * static_cast<off_t>(file.transfer_size);
}

// Whole records in a file of `bytes` (a trailing partial one does not
// count), at most the largest 32-bit record number.
int32_t slots_in(off_t bytes, uint16_t record_size) {
  off_t slots = bytes / record_size;
  return static_cast<int32_t>(slots > INT32_MAX ? INT32_MAX : slots);
}

void check_size_limits(const DataFile& file, uint16_t record_size) {
  if (record_size > MAX_RECORD_SIZE) engine_error = ERROR_RECORD_TOO_LARGE;
  if (record_size < MIN_RECORD_SIZE) engine_error = ERROR_RECORD_TOO_SMALL;
  check_io(file, 0);
}

// The file whose "in use" mark is written but not yet committed
// (set_in_use_mark_deferred), or nullptr.
DataFile* uncommitted_mark = nullptr;

// Commits a mark left uncommitted, before any record file changes.
void commit_mark_first() {
  if (uncommitted_mark == nullptr) return;
  DataFile& file = *uncommitted_mark;
  uncommitted_mark = nullptr;
  if (file.fd < 0) return;
  if (platform::file_fdatasync(file.fd) != 0) engine_error = system_code();
  check_io(file, 0);
}

// After a commit of the file: a notice in record 0 is on disk, and the
// journal of an add that waited for the commit is cleared (the record is on
// disk whole; the clearing may be lost harmlessly, as every journal's is).
void committed(DataFile& file) {
  if (file.notice_for != 0) file.notice_committed = true;
  if (!file.journal_awaits_commit) return;
  file.journal_awaits_commit = false;
  if (!clear_record_journal(file.fd, file.transfer_size)) engine_error = ERROR_WRITE;
  check_io(file, 0);
  file.only_clearing_uncommitted = true;
}

// Before a confirmation's commit: the notice of the next add, when it will
// go past the end (no free record), over reserved zeros, and span a page.
void write_notice_if_wanted(DataFile& file) {
  const int32_t n = file.slot_count;
  if (file.reserved_end == 0 || !file.in_use_mark || file.journal_pending ||
      file.journal_awaits_commit || file.first_free != -1 || file.notice_for == n ||
      !append_fits_one_commit(file.transfer_size, n, file.records_end)) {
    return;
  }
  if (!write_append_notice(file.fd, n, file.records_end)) engine_error = ERROR_WRITE;
  check_io(file, 0);
  file.notice_for = n;
  file.notice_committed = false;
}

}  // namespace

void open_record_file(DataFile& file, std::string_view name, uint16_t record_size, bool create) {
  if (create) commit_mark_first();
  name = name.substr(0, MAX_FILE_NAME);
  file = DataFile{};
  name.copy(file.name, name.size());
  file.transfer_size = record_size;
  // A new file never goes through a link to somewhere else.
  int fd = create ? platform::file_create(disk_name(name), O_RDWR)
                  : platform::file_open(disk_name(name), O_RDWR | O_CLOEXEC);
  engine_error = fd < 0 ? system_code() : 0;
  file.fd = fd;
}

void write_header(DataFile& file) {
  commit_mark_first();
  std::memset(work_buffer, 0, file.transfer_size);
  store_le32(work_buffer + FIRST_FREE_OFFSET, file.first_free);
  store_le32(work_buffer + FREE_COUNT_OFFSET, file.free_count);
  store_le32(work_buffer + ROOT_PAGE_OFFSET, file.root_page);
  store_le16(work_buffer + RECORD_SIZE_OFFSET, file.record_size);
  if (file.in_use_mark)
    std::memcpy(work_buffer + IN_USE_MARK_OFFSET, IN_USE_MARK, IN_USE_MARK_SIZE);
  if (!file.journal_pending && !file.journal_awaits_commit) {
    write_record(file, 0, work_buffer);
    file.notice_for = 0;  // zeros over it
    file.notice_committed = false;
    file.header_known = true;
    file.known_first_free = file.first_free;
    file.known_free_count = file.free_count;
    file.known_root_page = file.root_page;
    return;
  }
  // The rest of record 0 holds the journal of a record write that failed
  // part way, or of an add that waits for its commit: only the header goes
  // over it.
  file.only_clearing_uncommitted = false;
  if (!platform::file_pwrite_all(file.fd, work_buffer, HEADER_SIZE, 0)) engine_error = ERROR_WRITE;
  check_io(file, 0);
}

void write_header_if_changed(DataFile& file) {
  if (file.header_known && !file.journal_pending && !file.in_use_mark &&
      file.known_first_free == file.first_free && file.known_free_count == file.free_count &&
      file.known_root_page == file.root_page) {
    return;
  }
  write_header(file);
}

void read_header(DataFile& file) {
  // The size first: a handle whose header is in it was read whole, so the
  // close of a cut open (the exit hook's) writes nothing. Read the other
  // way round, a failed size left an index handle with the header but not
  // its root, and the close wrote root 0 over it: the index lost every
  // entry.
  off_t bytes = platform::file_size(file.fd);
  if (bytes < 0) {
    engine_error = system_code();
    check_io(file, 0);
  }
  read_record(file, 0, work_buffer);
  file.first_free = load_le32(work_buffer + FIRST_FREE_OFFSET);
  file.free_count = load_le32(work_buffer + FREE_COUNT_OFFSET);
  file.root_page = load_le32(work_buffer + ROOT_PAGE_OFFSET);
  file.record_size = load_le16(work_buffer + RECORD_SIZE_OFFSET);
  file.slot_count = slots_in(bytes, file.transfer_size);
  file.in_use_mark = holds_in_use_mark(work_buffer, file.transfer_size);
}

void initialise_header(DataFile& file, uint16_t record_size) {
  file.first_free = -1;
  file.free_count = 0;
  file.root_page = 0;
  file.record_size = record_size;
  write_header(file);
  check_io(file, 0);
  file.slot_count = 1;
  engine_ok = true;
}

void create_data_file(DataFile& file, std::string_view name, uint16_t record_size) {
  open_record_file(file, name, record_size, true);
  if (engine_error != 0) {
    // A refused create is the caller's to report.
    engine_error = 0;
    engine_ok = false;
    return;
  }
  engine_ok = true;
  check_size_limits(file, record_size);
  initialise_header(file, record_size);
}

void open_data_file(DataFile& file, std::string_view name, uint16_t record_size) {
  open_record_file(file, name, record_size, false);
  engine_ok = engine_error == 0;
  if (!engine_ok) return;
  check_size_limits(file, record_size);
  read_header(file);
  if (file.record_size != record_size) engine_error = ERROR_RECORD_SIZE_MISMATCH;
  check_io(file, 0);
  // A record write a kill cut is finished (or found not begun) before the
  // next header write clears its journal. Finishing an add makes the file
  // longer; undoing one, shorter.
  commit_mark_first();
  switch (finish_journaled_write(file.fd, file.transfer_size, work_buffer)) {
    case JournalResult::none:
      break;
    case JournalResult::finished: {
      off_t bytes = platform::file_size(file.fd);
      if (bytes < 0) engine_error = system_code();
      file.slot_count = slots_in(bytes, file.transfer_size);
      break;
    }
    case JournalResult::failed:
      engine_error = ERROR_WRITE;
      break;
  }
  check_io(file, 0);
}

void close_data_file(DataFile& file) {
  if (file.fd < 0) return;
  if (uncommitted_mark == &file) commit_mark_first();
  // An add's journal is not left behind in record 0: its commit clears it.
  if (file.journal_awaits_commit) commit_data_file(file);
  cut_reserved_zeros(file);
  // A handle whose header was never read (the open failed at reading it
  // and the exit hook closes it) would write a blank header over the file;
  // one whose header gives another record size (a refused open: another
  // record size or key length, or not an engine file) would write a record
  // 0 of the wrong length over the start of the file. Neither is written.
  if (file.record_size != 0 && file.record_size == file.transfer_size) write_header(file);
  int result = platform::file_close(file.fd);
  file.fd = -1;  // a clean-up hook that closes again leaves it alone
  if (result != 0) engine_error = system_code();
  check_io(file, 0);
}

void flush_data_file(DataFile& file) {
  write_header(file);
  cut_reserved_zeros(file);
  commit_data_file(file);
}

void cut_reserved_zeros(DataFile& file) {
  if (file.reserved_end == 0) return;
  file.reserved_end = 0;
  file.only_clearing_uncommitted = false;
  if (platform::file_truncate(file.fd, static_cast<off_t>(file.records_end)) != 0) {
    engine_error = system_code();
  }
  check_io(file, 0);
}

void commit_data_file(DataFile& file) {
  // A journal whose clearing a power loss undid names a record that is on
  // disk as it names it (every later write of that record goes through a
  // journal of its own, whose first commit replaces this one): finishing it
  // at the next open writes the bytes that are there. Nothing to commit.
  if (file.only_clearing_uncommitted) return;
  if (platform::file_fdatasync(file.fd) != 0) engine_error = system_code();
  check_io(file, 0);
  committed(file);
}

void commit_confirmation(DataFile& file) {
  if (file.only_clearing_uncommitted) return;
  write_notice_if_wanted(file);
  commit_data_file(file);
}

void commit_data_files(DataFile* const* files, int count) {
  int fds[platform::MAX_SYNC_BATCH] = {};
  for (int i = 0; i < count; ++i) fds[i] = files[i]->fd;
  int failed = platform::file_fdatasync_each(fds, count);
  if (failed < 0) {
    for (int i = 0; i < count; ++i) committed(*files[i]);
    return;
  }
  engine_error = system_code();
  check_io(*files[failed], 0);
}

void read_record(DataFile& file, int32_t n, void* destination) {
  // The reserved zeros hold no record: beyond the end, as without them.
  if (n < 0 || (file.reserved_end > 0 && n >= file.slot_count) ||
      !platform::file_pread_all(file.fd, destination, file.transfer_size, record_offset(file, n))) {
    engine_error = ERROR_READ;
  }
  check_io(file, n);
}

void BatchRoom::reserve(int32_t count) {
  keys.reserve(static_cast<size_t>(count));
  order.reserve(static_cast<size_t>(count));
  span.reserve(READ_BATCH_SPAN);
}

namespace {

// Puts the places of a batch into file order (room.order) and hands each
// run of them that one transfer reads to read_run(first, last, low, high):
// places order[first..last), records low..high. Stops at a run for which
// read_run returns false, and returns false then.
template <class ReadRun>
bool for_each_run(const DataFile& file, const int32_t* numbers, int32_t count, BatchRoom& room,
                  ReadRun read_run) {
  // Each place sorted as one number: its record's number (as unsigned, in
  // the same order) above its place, so that repeats keep their order.
  room.keys.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto number = static_cast<uint32_t>(numbers[i]) ^ 0x80000000U;
    room.keys[static_cast<size_t>(i)] = uint64_t{number} << 32 | static_cast<uint32_t>(i);
  }
  std::sort(room.keys.begin(), room.keys.end());
  std::vector<int32_t>& order = room.order;
  order.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    order[static_cast<size_t>(i)] = static_cast<int32_t>(room.keys[static_cast<size_t>(i)]);
  }
  const auto span_records =
      static_cast<int32_t>(std::max<size_t>(READ_BATCH_SPAN / file.transfer_size, 1));
  for (size_t first = 0; first < order.size();) {
    int32_t low = numbers[order[first]];
    size_t last = first + 1;
    while (last < order.size() && low >= 1) {
      int32_t n = numbers[order[last]];
      if (n - numbers[order[last - 1]] > READ_BATCH_GAP + 1 || n - low >= span_records) break;
      ++last;
    }
    if (!read_run(first, last, low, numbers[order[last - 1]])) return false;
    first = last;
  }
  return true;
}

// Copies each record of a run, read whole from record `low` on at `run`, to
// the places order[first..last).
void spread_run(const DataFile& file, const int32_t* numbers, const BatchRoom& room, size_t first,
                size_t last, int32_t low, const uint8_t* run, uint8_t* out) {
  const size_t size = file.transfer_size;
  for (size_t i = first; i < last; ++i) {
    std::memcpy(out + static_cast<size_t>(room.order[i]) * size,
                run + static_cast<size_t>(numbers[room.order[i]] - low) * size, size);
  }
}

// Copies the record at place order[first] to the places order[first+1..last)
// (a run of one record, repeated).
void copy_to_rest(const BatchRoom& room, size_t first, size_t last, size_t size, uint8_t* out) {
  const uint8_t* place = out + static_cast<size_t>(room.order[first]) * size;
  for (size_t i = first + 1; i < last; ++i) {
    std::memcpy(out + static_cast<size_t>(room.order[i]) * size, place, size);
  }
}

// Exactly `count` bytes at `offset`, by the system's pread.
bool pread_whole(int fd, uint8_t* buffer, size_t count, off_t offset) {
  while (count > 0) {
    ssize_t got = ::pread(fd, buffer, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

void read_record_batch(DataFile& file, const int32_t* numbers, int32_t count, void* destination) {
  static BatchRoom room;
  auto* out = static_cast<uint8_t*>(destination);
  const size_t size = file.transfer_size;
  for_each_run(
      file, numbers, count, room, [&](size_t first, size_t last, int32_t low, int32_t high) {
        uint8_t* place = out + static_cast<size_t>(room.order[first]) * size;
        if (high == low) {
          // One record (or one repeated): read into its place, copied to the rest.
          read_record(file, low, place);
          copy_to_rest(room, first, last, size, out);
          return true;
        }
        size_t bytes = static_cast<size_t>(high - low + 1) * size;
        room.span.resize(std::max(room.span.size(), bytes));
        if (platform::file_pread_all(file.fd, room.span.data(), bytes, record_offset(file, low))) {
          spread_run(file, numbers, room, first, last, low, room.span.data(), out);
          return true;
        }
        // A run that cannot be read whole: one record at a time, so
        // that the first one that cannot be read is the one reported.
        for (size_t i = first; i < last; ++i) {
          read_record(file, numbers[room.order[i]],
                      out + static_cast<size_t>(room.order[i]) * size);
        }
        return true;
      });
}

bool read_record_batch_quietly(const DataFile& file, const int32_t* numbers, int32_t count,
                               void* destination, BatchRoom& room) {
  auto* out = static_cast<uint8_t*>(destination);
  const size_t size = file.transfer_size;
  return for_each_run(
      file, numbers, count, room, [&](size_t first, size_t last, int32_t low, int32_t high) {
        if (low < 0) return false;
        uint8_t* place = out + static_cast<size_t>(room.order[first]) * size;
        if (high == low) {
          if (!pread_whole(file.fd, place, size, record_offset(file, low))) return false;
          copy_to_rest(room, first, last, size, out);
          return true;
        }
        size_t bytes = static_cast<size_t>(high - low + 1) * size;
        room.span.resize(std::max(room.span.size(), bytes));
        if (!pread_whole(file.fd, room.span.data(), bytes, record_offset(file, low))) return false;
        spread_run(file, numbers, room, first, last, low, room.span.data(), out);
        return true;
      });
}

void write_record(DataFile& file, int32_t n, const void* source) {
  write_records(file, n, 1, source);
}

namespace {

// Records written up to byte `end`: past the reserved zeros' start, they
// are records, which a cut keeps.
void note_records_written(DataFile& file, off_t end) {
  if (file.reserved_end == 0) return;
  file.records_end = std::max<int64_t>(file.records_end, end);
  file.reserved_end = std::max(file.reserved_end, file.records_end);
}

}  // namespace

void write_records(DataFile& file, int32_t n, int32_t count, const void* source) {
  commit_mark_first();
  file.only_clearing_uncommitted = false;
  size_t bytes = static_cast<size_t>(count) * file.transfer_size;
  if (n < 0 || !platform::file_pwrite_all(file.fd, source, bytes, record_offset(file, n))) {
    engine_error = ERROR_WRITE;
  }
  check_io(file, n);
  note_records_written(file, record_offset(file, n) + static_cast<off_t>(bytes));
}

namespace {

// A new number at the end; the file grows when it is written.
int32_t append_record(DataFile& file) {
  if (file.slot_count == INT32_MAX) {
    engine_error = ERROR_WRITE;  // the file is full: no 32-bit number left
    check_io(file, file.slot_count);
  }
  return file.slot_count++;
}

bool link_sound(const DataFile& file, int32_t link) {
  return link == -1 || (link >= 1 && link < file.slot_count);
}

// The head of the free chain is taken for new data. The header may be
// stale (the program was killed between flushes, so record 0 still names a
// chain that has changed since): a head whose status_word reads 0 holds a
// contact, and a chain whose count disagrees with its links is out of date.
// Either way the chain is dropped (its records stay free, for the pack to
// reclaim); a head that is in use is not taken, so the record goes at the
// end. A head or link beyond the end of the file is error 100 with its
// number.
int32_t take_data_record(DataFile& file) {
  if (file.first_free == -1) return append_record(file);
  int32_t n = file.first_free;
  if (n < 1 || file.free_count < 1) {
    engine_error = ERROR_DAMAGED_FREE_CHAIN;
    check_io(file, n);
  }
  read_record(file, n, work_buffer);  // beyond the end: 100 with n
  int32_t link = load_le32(work_buffer);
  if (link == 0) {
    file.first_free = -1;
    file.free_count = 0;
    return append_record(file);
  }
  if (link >= file.slot_count) {
    engine_error = ERROR_READ;
    check_io(file, link);
  }
  if (!link_sound(file, link)) {
    engine_error = ERROR_DAMAGED_FREE_CHAIN;
    check_io(file, n);
  }
  // A chain that ends before its count runs out, or goes on past it.
  if ((link == -1) != (file.free_count == 1)) {
    file.first_free = -1;
    file.free_count = 0;
    return n;
  }
  file.first_free = link;
  file.free_count -= 1;
  return n;
}

// An index page is taken from the free chain only when it looks free: a
// sound link that does not name the page itself, zeros behind it (as
// delete_record writes free pages), and a chain that agrees with its count.
// Anything else means the chain is damaged (a cycle, or a chain into pages
// of the tree): handing its pages out would put one page in the tree twice.
// The chain is dropped instead and the page goes at the end.
int32_t take_page(DataFile& file) {
  int32_t n = file.first_free;
  if (n == -1) return append_record(file);
  if (n >= 1 && n < file.slot_count && file.free_count >= 1) {
    read_record(file, n, work_buffer);
    int32_t link = load_le32(work_buffer);
    bool looks_free = link_sound(file, link) && link != n &&
                      (link == -1) == (file.free_count == 1) &&
                      std::all_of(work_buffer + 4, work_buffer + file.transfer_size,
                                  [](uint8_t b) { return b == 0; });
    if (looks_free) {
      file.first_free = link;
      file.free_count -= 1;
      return n;
    }
  }
  drop_damaged_free_chain(file);
  return append_record(file);
}

}  // namespace

int32_t allocate_record(DataFile& file) {
  return take_page(file);
}

void drop_damaged_free_chain(DataFile& file) {
  file.first_free = -1;
  file.free_count = 0;
  index_rebuild_needed = true;
}

int32_t take_record_for_add(DataFile& file) {
  return take_data_record(file);
}

namespace {

// The most a write may make the file (a limit on file sizes), or -1.
off_t largest_file() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<off_t>(limit.rlim_cur);
}

// Before record n is written past the end of the records of a file that
// holds the mark: zeros from the end of the records to RESERVE_BYTES beyond
// record n, unless they are there already. Written over in place, the
// zeros make the confirmation's commit one of the record's page alone; a
// disk or a limit that has no room for them leaves the add to its plain
// write (the zeros written so far cut off), which reports a disk that has
// no room for the record itself.
void reserve_for_append(DataFile& file, int32_t n) {
  const off_t end = record_offset(file, n + 1);
  if (!file.in_use_mark || end <= file.reserved_end) return;
  if (file.reserved_end == 0) {
    off_t bytes = platform::file_size(file.fd);
    if (bytes < 0) return;
    file.records_end = bytes;
  }
  const off_t from = std::max<off_t>(file.records_end, file.reserved_end);
  const off_t size = file.transfer_size;
  off_t to = end + (RESERVE_BYTES + size - 1) / size * size;
  off_t limit = largest_file();
  if (limit >= 0) to = std::min(to, end + (limit - end) / size * size);
  // Never written: in the zero-filled data of the process, its pages read
  // as the system's one page of zeros, so it takes no memory of its own.
  static uint8_t zeros[RESERVE_BYTES + 2 * MAX_RECORD_SIZE];
  to = std::min<off_t>(to, from + static_cast<off_t>(sizeof zeros));
  if (to <= from || to <= end) return;
  file.only_clearing_uncommitted = false;
  if (!platform::file_pwrite_all(file.fd, zeros, static_cast<size_t>(to - from), from)) {
    if (platform::file_truncate(file.fd, std::max<off_t>(file.records_end, file.reserved_end)) !=
        0) {
      engine_error = system_code();
      check_io(file, n);
    }
    return;
  }
  file.reserved_end = to;
}

// Record n written as write_data_record does; `appended` when it lies past
// the file's records (an add at the end), which may go over reserved zeros.
void write_new_or_old_record(DataFile& file, int32_t n, const void* source, bool appended) {
  commit_mark_first();
  const bool journaled = write_needs_journal(file.transfer_size, n);
  // An add that waits for its commit gets it before another journal goes
  // over its own.
  if (journaled && file.journal_awaits_commit) commit_data_file(file);
  if (appended) reserve_for_append(file, n);
  // Over reserved zeros an add is still an add past the end of the records.
  const int64_t records_end = file.reserved_end > 0 ? file.records_end : -1;
  if (!journaled) {
    write_record(file, n, source);
  } else {
    // Behind a committed notice of this very add: one commit, the
    // confirmation's.
    const bool one_commit = appended && file.reserved_end > 0 && file.notice_committed &&
                            file.notice_for == n &&
                            append_fits_one_commit(file.transfer_size, n, file.records_end);
    file.only_clearing_uncommitted = false;
    file.notice_for = 0;  // the journal goes over it
    file.notice_committed = false;
    if (!write_record_journaled(file.fd, file.transfer_size, n, static_cast<const uint8_t*>(source),
                                records_end,
                                one_commit ? JournalSteps::one_commit : JournalSteps::committed)) {
      engine_error = ERROR_WRITE;
      file.journal_pending = true;
    }
    check_io(file, n);
    // The journal's own commits put everything written before it and both
    // parts on disk; only the clearing of the journal is not committed.
    // In one commit, the journal and the record wait for the next.
    if (one_commit) {
      file.journal_awaits_commit = true;
    } else {
      file.only_clearing_uncommitted = true;
    }
  }
  note_records_written(file, record_offset(file, n + 1));
}

}  // namespace

int32_t add_record(DataFile& file, const void* data) {
  const int32_t slots = file.slot_count;
  int32_t n = take_data_record(file);
  write_new_or_old_record(file, n, data, n >= slots);
  return n;
}

void write_data_record(DataFile& file, int32_t n, const void* source) {
  write_new_or_old_record(file, n, source, false);
}

namespace {

void free_record(DataFile& file, int32_t n, void (*write)(DataFile&, int32_t, const void*)) {
  if (n < 1 || n >= file.slot_count) {
    engine_error = ERROR_RECORD_OUT_OF_RANGE;
    check_io(file, n);
  }
  std::memset(work_buffer, 0, file.transfer_size);
  store_le32(work_buffer, file.first_free);
  write(file, n, work_buffer);
  file.first_free = n;
  file.free_count += 1;
}

}  // namespace

void delete_record(DataFile& file, int32_t n) {
  free_record(file, n, write_record);
}

void delete_data_record(DataFile& file, int32_t n) {
  free_record(file, n, write_data_record);
}

bool holds_in_use_mark(const uint8_t* record0, size_t size) {
  return size >= IN_USE_MARK_OFFSET + IN_USE_MARK_SIZE &&
         std::memcmp(record0 + IN_USE_MARK_OFFSET, IN_USE_MARK, IN_USE_MARK_SIZE) == 0;
}

void set_in_use_mark(DataFile& file, bool on) {
  commit_mark_first();
  file.in_use_mark = on;
  file.only_clearing_uncommitted = false;
  char bytes[IN_USE_MARK_SIZE] = {};
  if (on) std::memcpy(bytes, IN_USE_MARK, IN_USE_MARK_SIZE);
  if (!platform::file_pwrite_all(file.fd, bytes, IN_USE_MARK_SIZE, IN_USE_MARK_OFFSET)) {
    engine_error = ERROR_WRITE;
  } else if (platform::file_fdatasync(file.fd) != 0) {
    engine_error = system_code();
  }
  check_io(file, 0);
}

void set_in_use_mark_deferred(DataFile& file) {
  commit_mark_first();
  file.in_use_mark = true;
  file.only_clearing_uncommitted = false;
  if (!platform::file_pwrite_all(file.fd, IN_USE_MARK, IN_USE_MARK_SIZE, IN_USE_MARK_OFFSET)) {
    engine_error = ERROR_WRITE;
  }
  check_io(file, 0);
  uncommitted_mark = &file;
}

int32_t file_length(const DataFile& file) {
  return file.slot_count;
}

bool record_in_use(const void* record) {
  return load_le32(static_cast<const uint8_t*>(record)) == 0;
}

}  // namespace engine

namespace engine {

int32_t rebuild_free_chain(DataFile& file, bool free_zero_records) {
  commit_mark_first();
  const size_t size = file.transfer_size;
  const int32_t length = file.slot_count;
  constexpr int32_t BLOCK_RECORDS = 64;
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK_RECORDS) * size);
  // The free records in ascending order, each with the status_word on file.
  std::vector<std::pair<int32_t, int32_t>> free_records;
  int32_t zeros_freed = 0;
  for (int32_t first = 1; first < length; first += BLOCK_RECORDS) {
    int32_t count = std::min(BLOCK_RECORDS, length - first);
    if (!platform::file_pread_all(file.fd, block.data(), static_cast<size_t>(count) * size,
                                  static_cast<off_t>(first) * static_cast<off_t>(size))) {
      engine_error = ERROR_READ;
      check_io(file, first);
    }
    for (int32_t n = first; n < first + count; ++n) {
      const uint8_t* record = block.data() + static_cast<size_t>(n - first) * size;
      int32_t status = load_le32(record);
      if (status == 0) {
        if (!free_zero_records ||
            std::any_of(record, record + size, [](uint8_t byte) { return byte != 0; })) {
          continue;
        }
        ++zeros_freed;
      }
      free_records.emplace_back(n, status);
    }
  }
  // Records of zeros at the end are cut off: the zeros reserved for adds,
  // and adds a power loss cut there; so is a part of a record of zeros
  // behind them (the reservation's write, cut by a kill at a page).
  int32_t records = length;
  while (free_zero_records && !free_records.empty() && free_records.back().first == records - 1 &&
         free_records.back().second == 0) {
    free_records.pop_back();
    --records;
    // Cut, not freed (a record of zeros reserved or cut is no contact).
    if (free_zero_records) --zeros_freed;
  }
  bool zeros_behind = false;
  if (free_zero_records) {
    off_t bytes = platform::file_size(file.fd);
    if (bytes < 0) engine_error = system_code();
    check_io(file, length);
    off_t behind = bytes - record_offset(file, length);
    if (behind > 0 && behind < static_cast<off_t>(size)) {
      if (!platform::file_pread_all(file.fd, block.data(), static_cast<size_t>(behind),
                                    record_offset(file, length))) {
        engine_error = ERROR_READ;
        check_io(file, length);
      }
      zeros_behind =
          std::all_of(block.data(), block.data() + behind, [](uint8_t byte) { return byte == 0; });
    }
  }
  if (records < length || zeros_behind) {
    file.reserved_end = 0;
    file.only_clearing_uncommitted = false;
    if (platform::file_truncate(file.fd, record_offset(file, records)) != 0) {
      engine_error = system_code();
      check_io(file, records);
    }
    file.slot_count = records;
  }
  // Linked from the lowest number up; only a status_word that changes is
  // written (4 bytes: a free record's other bytes carry no meaning).
  for (size_t i = 0; i < free_records.size(); ++i) {
    auto [n, status] = free_records[i];
    int32_t link = i + 1 < free_records.size() ? free_records[i + 1].first : -1;
    if (link == status) continue;
    uint8_t bytes[4];
    store_le32(bytes, link);
    if (!platform::file_pwrite_all(file.fd, bytes, sizeof bytes,
                                   static_cast<off_t>(n) * static_cast<off_t>(size))) {
      engine_error = ERROR_WRITE;
      check_io(file, n);
    }
    file.only_clearing_uncommitted = false;
  }
  file.first_free = free_records.empty() ? -1 : free_records.front().first;
  file.free_count = static_cast<int32_t>(free_records.size());
  return zeros_freed;
}

}  // namespace engine
