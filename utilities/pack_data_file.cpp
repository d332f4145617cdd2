#include "utilities/pack_data_file.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "engine/record_journal.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "screen/console.h"

namespace utilities {

int32_t scan_position = 0;
int32_t last_candidate = 0;
bool pack_done = false;

namespace {

using Record = std::array<uint8_t, PACK_RECORD_SIZE>;

PackErrorReport error_report = nullptr;

[[noreturn]] void fail(std::string_view what, const std::string& file) {
  int code = platform::last_file_error();
  if (error_report != nullptr) {
    error_report(what, file);
  } else {
    screen::console_line_end();
    screen::console_write("Run-time error " + std::to_string(code) + ": " + std::string(what) +
                          " " + file);
    screen::console_line_end();
  }
  platform::end_program(code == 0 ? 1 : code);
}

// One of the pack's two file variables: an open descriptor and the record
// the next transfer is at, as a DOS file of records keeps it.
struct PackFile {
  platform::FileDescriptor descriptor;
  std::string path;
  int32_t position = 0;
  int32_t records = 0;  // whole records in the file
  // The records the forward scans read ahead: ahead_first and the
  // ahead_count - 1 after it, kept equal to the file by write_at.
  std::vector<uint8_t> ahead;
  int32_t ahead_first = 0;
  int32_t ahead_count = 0;
};

constexpr int32_t READ_AHEAD_RECORDS = 64;

// False when the data file could not be opened (nothing else is done then).
bool try_open_pack_file(PackFile& file) {
  file.path = platform::resolve_file_name(PACK_FILE_NAME);
  file.descriptor = platform::FileDescriptor(platform::file_open(file.path, O_RDWR));
  if (!file.descriptor.valid()) return false;
  off_t size = platform::file_size(file.descriptor.fd);
  if (size < 0) fail("Could not read the size of the data file", file.path);
  file.records = static_cast<int32_t>(size / PACK_RECORD_SIZE);
  file.position = 0;
  return true;
}

void open_pack_file(PackFile& file) {
  if (!try_open_pack_file(file)) fail("Could not open the data file", file.path);
}

void close_pack_file(PackFile& file) {
  if (platform::file_close(file.descriptor.release()) != 0) {
    fail("Could not close the data file", file.path);
  }
}

off_t offset_of(int32_t n) {
  return static_cast<off_t>(n) * PACK_RECORD_SIZE;
}

// Reads the record at `n`; the position moves behind it.
void read_at(PackFile& file, int32_t n, Record& record) {
  if (!platform::file_pread_all(file.descriptor.fd, record.data(), record.size(), offset_of(n))) {
    fail("Could not read the data file", file.path);
  }
  file.position = n + 1;
}

// read_at for the scans that go forward: the record comes from a block of
// the records from `n` on, read in one transfer when `n` is not in it.
void read_ahead_at(PackFile& file, int32_t n, Record& record) {
  if (n < file.ahead_first || n >= file.ahead_first + file.ahead_count) {
    int32_t count = std::min(READ_AHEAD_RECORDS, file.records - n);
    if (count <= 0) return read_at(file, n, record);
    file.ahead.resize(static_cast<size_t>(count) * PACK_RECORD_SIZE);
    file.ahead_count = 0;
    if (!platform::file_pread_all(file.descriptor.fd, file.ahead.data(), file.ahead.size(),
                                  offset_of(n))) {
      fail("Could not read the data file", file.path);
    }
    file.ahead_first = n;
    file.ahead_count = count;
  }
  std::copy_n(file.ahead.data() + static_cast<size_t>(n - file.ahead_first) * PACK_RECORD_SIZE,
              PACK_RECORD_SIZE, record.data());
  file.position = n + 1;
}

void write_at(PackFile& file, int32_t n, const Record& record) {
  if (!platform::file_pwrite_all(file.descriptor.fd, record.data(), record.size(), offset_of(n))) {
    fail("Could not write the data file", file.path);
  }
  if (n >= file.ahead_first && n < file.ahead_first + file.ahead_count) {
    std::copy_n(record.data(), PACK_RECORD_SIZE,
                file.ahead.data() + static_cast<size_t>(n - file.ahead_first) * PACK_RECORD_SIZE);
  }
  file.position = n + 1;
}

bool is_free(const Record& record) {
  return !engine::record_in_use(record.data());
}

// The move journal in record 0 (see the header): read, written and cleared
// with the 20 bytes it takes.
constexpr std::array<uint8_t, 8> JOURNAL_MARK = {'P', 'A', 'C', 'K', 'M', 'O', 'V', 'E'};
constexpr int32_t JOURNAL_CHECK = 0x4D4F5645;

// The journal bytes of record 0 as the pack found them, put back when the
// last move is done.
std::array<uint8_t, MOVE_JOURNAL_SIZE> bytes_found;
bool journal_written = false;

void write_journal(PackFile& file, const uint8_t* bytes) {
  if (!platform::file_pwrite_all(file.descriptor.fd, bytes, MOVE_JOURNAL_SIZE,
                                 MOVE_JOURNAL_OFFSET)) {
    fail("Could not write the data file", file.path);
  }
}

// The mark's place in record 0, written and committed.
void write_mark_bytes(PackFile& file, const MarkBytes& bytes) {
  if (!platform::file_pwrite_all(file.descriptor.fd, bytes.data(), bytes.size(),
                                 engine::IN_USE_MARK_OFFSET) ||
      platform::file_fdatasync(file.descriptor.fd) != 0) {
    fail("Could not write the data file", file.path);
  }
}

void journal_move(PackFile& file, int32_t destination, int32_t source) {
  std::array<uint8_t, MOVE_JOURNAL_SIZE> journal;
  std::copy(JOURNAL_MARK.begin(), JOURNAL_MARK.end(), journal.begin());
  engine::store_le32(journal.data() + 8, destination);
  engine::store_le32(journal.data() + 12, source);
  engine::store_le32(journal.data() + 16, destination ^ source ^ JOURNAL_CHECK);
  write_journal(file, journal.data());
  journal_written = true;
}

// The move record 0 names, when it holds one that fits the file.
bool journaled_move(const Record& header, int32_t records, int32_t& destination, int32_t& source) {
  const uint8_t* journal = header.data() + MOVE_JOURNAL_OFFSET;
  if (!std::equal(JOURNAL_MARK.begin(), JOURNAL_MARK.end(), journal)) return false;
  destination = engine::load_le32(journal + 8);
  source = engine::load_le32(journal + 12);
  if ((destination ^ source ^ JOURNAL_CHECK) != engine::load_le32(journal + 16)) return false;
  return destination >= 1 && destination < source && source < records;
}

// Finishes the move record 0 names. A move is done once its old place is
// marked; before that the source still holds the record whole, so the copy
// is made again. True when there was a journal; its bytes are then cleared
// in `header` (the caller writes it).
bool finish_journaled_move(PackFile& file, Record& header) {
  int32_t destination = 0;
  int32_t source = 0;
  if (!journaled_move(header, file.records, destination, source)) return false;
  Record record;
  read_at(file, source, record);
  if (!is_free(record)) {
    write_at(file, destination, record);
    engine::store_le32(record.data(), MOVED_MARK);
    write_at(file, source, record);
  }
  std::fill_n(header.data() + MOVE_JOURNAL_OFFSET, MOVE_JOURNAL_SIZE, uint8_t{0});
  return true;
}

void reset_header() {
  PackFile file;
  open_pack_file(file);
  Record record;
  read_at(file, 0, record);
  // A record write the main program journaled and a kill cut: finished
  // first, while its record number still names it.
  if (engine::finish_journaled_write(file.descriptor.fd, PACK_RECORD_SIZE, record.data()) ==
      engine::JournalResult::failed) {
    fail("Could not write the data file", file.path);
  }
  finish_journaled_move(file, record);
  std::copy_n(record.data() + MOVE_JOURNAL_OFFSET, MOVE_JOURNAL_SIZE, bytes_found.begin());
  journal_written = false;
  engine::store_le32(record.data(), -1);     // first_free
  engine::store_le32(record.data() + 4, 0);  // free_count
  engine::store_le32(record.data() + 8, 0);  // root_page
  record[12] = static_cast<uint8_t>(PACK_RECORD_SIZE & 0xFF);
  record[13] = static_cast<uint8_t>(PACK_RECORD_SIZE >> 8);
  write_at(file, 0, record);
  close_pack_file(file);
}

// The record at `source` goes to scan_position; its old place is marked.
void move_record(PackFile& file, int32_t source, Record& record) {
  journal_move(file, scan_position, source);
  read_at(file, source, record);
  write_at(file, scan_position, record);
  engine::store_le32(record.data(), MOVED_MARK);
  write_at(file, source, record);
  last_candidate = source;
}

// Fills the free record at scan_position with the highest record in use.
void fill_gap(PackFile& file) {
  Record record;
  int32_t i = last_candidate;
  bool found = false;
  do {
    read_at(file, i, record);
    if (!is_free(record)) {
      move_record(file, i, record);
      found = true;
    }
    --i;
  } while (i > scan_position && !found);
  if (!found) pack_done = true;
  file.position = scan_position + 1;
}

void forward_scan(PackFile& file, int counter_column, int counter_row) {
  Record record;
  int32_t last_record = file.records - 1;
  file.position = 1;
  do {
    scan_position = file.position;
    show_record_counter(counter_column, counter_row, scan_position);
    read_ahead_at(file, scan_position, record);
    if (is_free(record) && scan_position != last_record) fill_gap(file);
  } while (file.position < file.records && !pack_done);
}

// Cuts the file at the first free record from record 1 on.
void truncate_at_first_free(PackFile& file) {
  Record record;
  file.position = 1;
  while (file.position < file.records) {
    int32_t at = file.position;
    read_ahead_at(file, at, record);
    if (is_free(record)) {
      if (platform::file_truncate(file.descriptor.fd, offset_of(at)) != 0) {
        fail("Could not truncate the data file", file.path);
      }
      file.records = at;
      file.position = at;
      file.ahead_count = 0;
    }
  }
}

}  // namespace

void finish_interrupted_move() {
  PackFile file;
  // No data file yet, or one the database's own open will refuse and report.
  if (!try_open_pack_file(file)) return;
  Record header;
  if (file.records > 0) {
    read_at(file, 0, header);
    if (finish_journaled_move(file, header)) write_at(file, 0, header);
  }
  close_pack_file(file);
}

namespace {
// The terminal is otherwise brought up to date only at a wait for a key:
// a moving counter is sent while the work runs, at most this often.
constexpr std::chrono::milliseconds COUNTER_PRESENT_INTERVAL{50};
std::chrono::steady_clock::time_point counter_presented_at;
}  // namespace

void show_record_counter(int column, int row, int32_t value) {
  screen::goto_xy(column, row);
  screen::console_write(static_cast<long>(value));
  const auto now = std::chrono::steady_clock::now();
  if (now - counter_presented_at >= COUNTER_PRESENT_INTERVAL) {
    counter_presented_at = now;
    platform::present_screen();
  }
}

bool mark_data_file_in_use(MarkBytes& found) {
  PackFile file;
  if (!try_open_pack_file(file)) {
    // A missing file is the pack's to report; any other refusal is now.
    if (platform::last_file_error() == platform::DOS_FILE_NOT_FOUND) return false;
    fail("Could not open the data file", file.path);
  }
  if (file.records < 1) return false;  // the pack reports it
  if (!platform::file_pread_all(file.descriptor.fd, found.data(), found.size(),
                                engine::IN_USE_MARK_OFFSET)) {
    fail("Could not read the data file", file.path);
  }
  MarkBytes mark;
  std::copy_n(engine::IN_USE_MARK, mark.size(), mark.begin());
  write_mark_bytes(file, mark);
  close_pack_file(file);
  return true;
}

void unmark_data_file(const MarkBytes& found) {
  PackFile file;
  open_pack_file(file);
  write_mark_bytes(file, found);
  close_pack_file(file);
}

void set_pack_error_report(PackErrorReport report) {
  error_report = report;
}

void pack_data_file(int counter_column, int counter_row) {
  pack_done = false;
  reset_header();

  PackFile file;
  open_pack_file(file);
  last_candidate = file.records - 1;
  // Nothing behind record 0: nothing to pack (the scan would read past the
  // end of the file).
  if (file.records > 1) forward_scan(file, counter_column, counter_row);
  if (journal_written) write_journal(file, bytes_found.data());
  close_pack_file(file);

  open_pack_file(file);
  truncate_at_first_free(file);
  close_pack_file(file);
}

}  // namespace utilities
