#include "utilities/pack_data_file.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "contacts/identity_file.h"
#include "engine/batch_journal.h"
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
  platform::end_program(platform::EXIT_IO_ERROR);
}

// Records read in one transfer: `first` and the count - 1 after it, kept
// equal to the file by every write of the pack.
struct Block {
  std::vector<uint8_t> bytes;
  int32_t first = 0;
  int32_t count = 0;
};

// One of the pack's two file variables: an open descriptor and the record
// the next transfer is at, as a DOS file of records keeps it.
struct PackFile {
  platform::FileDescriptor descriptor;
  std::string path;
  int32_t position = 0;
  int32_t records = 0;  // whole records in the file
  Block ahead;          // for the scans that go forward
  Block behind;         // for the search for the last record in use and the moves' sources
  // CORDEXA.UID when there is one: each move's slot goes with its record
  // (contacts/identity_file.h, invariant 5).
  // Opened at the first move or cut (open_identities).
  platform::FileDescriptor identities;
  bool identities_looked_for = false;
};

constexpr int32_t READ_AHEAD_RECORDS = 64;

bool holds(const Block& block, int32_t n) {
  return n >= block.first && n < block.first + block.count;
}

uint8_t* record_in(Block& block, int32_t n) {
  return block.bytes.data() + static_cast<size_t>(n - block.first) * PACK_RECORD_SIZE;
}

// False when the data file could not be opened (nothing else is done then).
bool try_open_pack_file(PackFile& file) {
  file.path = platform::resolve_file_name(PACK_FILE_NAME);
  file.descriptor = platform::FileDescriptor(platform::file_open(file.path, O_RDWR));
  if (!file.descriptor.valid()) return false;
  off_t size = platform::file_size(file.descriptor.fd);
  if (size < 0) fail("Could not read the size of the data file", file.path);
  file.records = static_cast<int32_t>(size / PACK_RECORD_SIZE);
  file.position = 0;
  file.identities_looked_for = false;
  return true;
}

void open_pack_file(PackFile& file) {
  if (!try_open_pack_file(file)) fail("Could not open the data file", file.path);
}

[[noreturn]] void identities_failed(const char* what) {
  fail(what, platform::resolve_file_name(contacts::IDENTITY_FILE_NAME));
}

// Opens CORDEXA.UID once for the moves: none (the DOS program keeps
// none), or one not ours to write, is left to the next open, which then
// matches the contacts by content again.
void open_identities(PackFile& file) {
  if (file.identities_looked_for) return;
  file.identities_looked_for = true;
  std::string identities = platform::resolve_file_name(contacts::IDENTITY_FILE_NAME);
  file.identities = platform::FileDescriptor(platform::file_open(identities, O_RDWR | O_NONBLOCK));
  if (file.identities.valid()) return;
  int code = platform::last_file_error();
  if (code != platform::DOS_FILE_NOT_FOUND && code != platform::DOS_ACCESS_DENIED) {
    fail("Could not open the identity file", identities);
  }
}

off_t slot_offset(int32_t n) {
  return static_cast<off_t>(n) * contacts::IDENTITY_SLOT_SIZE;
}

// Copies the slot of `source` to `destination` (one of zeros when the
// file ends before it).
void copy_identity(PackFile& file, int32_t destination, int32_t source, off_t size) {
  if (!file.identities.valid()) return;
  std::array<uint8_t, contacts::IDENTITY_SLOT_SIZE> slot{};
  if (slot_offset(source) + contacts::IDENTITY_SLOT_SIZE <= size &&
      !platform::file_pread_all(file.identities.fd, slot.data(), slot.size(),
                                slot_offset(source))) {
    identities_failed("Could not read the identity file");
  }
  if (!platform::file_pwrite_all(file.identities.fd, slot.data(), slot.size(),
                                 slot_offset(destination))) {
    identities_failed("Could not write the identity file");
  }
}

void commit_identities(PackFile& file) {
  if (file.identities.valid() && platform::file_fdatasync(file.identities.fd) != 0) {
    identities_failed("Could not write the identity file");
  }
}

void close_pack_file(PackFile& file) {
  if (file.identities.valid() && platform::file_close(file.identities.release()) != 0) {
    identities_failed("Could not close the identity file");
  }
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

void read_block(PackFile& file, Block& block, int32_t first, int32_t count) {
  block.bytes.resize(static_cast<size_t>(count) * PACK_RECORD_SIZE);
  block.count = 0;
  if (!platform::file_pread_all(file.descriptor.fd, block.bytes.data(), block.bytes.size(),
                                offset_of(first))) {
    fail("Could not read the data file", file.path);
  }
  block.first = first;
  block.count = count;
}

void copy_out(PackFile& file, Block& block, int32_t n, Record& record) {
  std::copy_n(record_in(block, n), PACK_RECORD_SIZE, record.data());
  file.position = n + 1;
}

// read_at for the scans that go forward: the record comes from a block of
// the records from `n` on, read in one transfer when `n` is not in it.
void read_ahead_at(PackFile& file, int32_t n, Record& record) {
  if (!holds(file.ahead, n)) {
    int32_t count = std::min(READ_AHEAD_RECORDS, file.records - n);
    if (count <= 0) return read_at(file, n, record);
    read_block(file, file.ahead, n, count);
  }
  copy_out(file, file.ahead, n, record);
}

// read_at for the way down from the end of the file: a block of the
// records up to `n`.
void read_behind_at(PackFile& file, int32_t n, Record& record) {
  if (holds(file.ahead, n)) return copy_out(file, file.ahead, n, record);
  if (!holds(file.behind, n)) {
    if (n < 1 || n >= file.records) return read_at(file, n, record);
    int32_t first = std::max(1, n - READ_AHEAD_RECORDS + 1);
    read_block(file, file.behind, first, n - first + 1);
  }
  copy_out(file, file.behind, n, record);
}

// Puts `size` bytes written at the start of record n into the blocks read
// ahead that hold it.
void copy_to_blocks(PackFile& file, int32_t n, const uint8_t* bytes, size_t size) {
  for (Block* block : {&file.ahead, &file.behind}) {
    if (holds(*block, n)) std::copy_n(bytes, size, record_in(*block, n));
  }
}

// Writes `size` bytes at the start of record n, in the file and in the
// blocks read ahead.
void write_record_bytes(PackFile& file, int32_t n, const uint8_t* bytes, size_t size) {
  if (!platform::file_pwrite_all(file.descriptor.fd, bytes, size, offset_of(n))) {
    fail("Could not write the data file", file.path);
  }
  copy_to_blocks(file, n, bytes, size);
}

void write_at(PackFile& file, int32_t n, const Record& record) {
  write_record_bytes(file, n, record.data(), record.size());
  file.position = n + 1;
}

bool is_free(const Record& record) {
  return !engine::record_in_use(record.data());
}

// The journal in record 0 (see the header): the packed form the pack
// writes, and the two forms of earlier packs (fixed pairs, a single move),
// still finished when a file holds one.
constexpr std::array<uint8_t, 8> PACKED_TAG = {'P', 'A', 'C', 'K', 'M', 'O', 'V', 'D'};
constexpr std::array<uint8_t, 8> PAIRS_TAG = {'P', 'A', 'C', 'K', 'M', 'O', 'V', 'S'};
constexpr std::array<uint8_t, 8> SINGLE_TAG = {'P', 'A', 'C', 'K', 'M', 'O', 'V', 'E'};
constexpr int32_t SINGLE_CHECK = 0x4D4F5645;
constexpr int COUNT_AT = 8;
constexpr int END_AT = 12;
constexpr int MOVES_AT = 16;
constexpr int PAIR_SIZE = 8;
constexpr int CHECK_SIZE = 8;
// The room for the moves of a journal, in front of its check.
constexpr size_t MOVES_ROOM = MOVE_JOURNAL_SIZE - MOVES_AT - CHECK_SIZE;
// A move after the first takes at most two varints of five bytes.
constexpr size_t MOVE_BYTES_MAX = 10;
static_assert(PAIR_SIZE + (MOVE_BATCH - 1) == MOVES_ROOM);

using Move = PackMove;

// A varint: 7 bits a byte, the low ones first, the top bit set on every
// byte but the last.
size_t varint_size(uint32_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

uint8_t* put_varint(uint8_t* at, uint32_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<uint8_t>(value);
  return at;
}

// False when the varint runs past `end` or beyond 32 bits.
bool get_varint(const uint8_t*& at, const uint8_t* end, uint32_t& value) {
  value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (at == end) return false;
    uint8_t byte = *at++;
    if (shift == 28 && byte > 0x0F) return false;
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

// A move after `previous` in the packed form: one varint of the step from
// the previous destination, less one, shifted left by one, its low bit set
// when the source is not the record right below the previous source; then,
// with that bit, a varint of the step down from the previous source, less
// two. REQUIRES: destinations rise and sources fall.
uint32_t move_word(const Move& previous, const Move& move) {
  uint32_t step = static_cast<uint32_t>(move.destination - previous.destination - 1);
  return step << 1 | (move.source == previous.source - 1 ? 0U : 1U);
}

uint32_t source_step(const Move& previous, const Move& move) {
  return static_cast<uint32_t>(previous.source - move.source - 2);
}

size_t move_bytes(const Move& previous, const Move& move) {
  uint32_t word = move_word(previous, move);
  return varint_size(word) + ((word & 1) != 0 ? varint_size(source_step(previous, move)) : 0);
}

// Writes `moves` in the packed form at `at`; gives the end.
uint8_t* put_moves(uint8_t* at, const std::vector<Move>& moves) {
  for (size_t i = 0; i < moves.size(); ++i) {
    if (i == 0) {
      engine::store_le32(at, moves[0].destination);
      engine::store_le32(at + 4, moves[0].source);
      at += PAIR_SIZE;
      continue;
    }
    uint32_t word = move_word(moves[i - 1], moves[i]);
    at = put_varint(at, word);
    if ((word & 1) != 0) at = put_varint(at, source_step(moves[i - 1], moves[i]));
  }
  return at;
}

// Reads `count` moves of the packed form from `at`, no further than `end`;
// false when they do not fit or leave the record numbers' range.
bool get_moves(const uint8_t*& at, const uint8_t* end, int32_t count, std::vector<Move>& moves) {
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0) {
      if (end - at < PAIR_SIZE) return false;
      moves.push_back({engine::load_le32(at), engine::load_le32(at + 4)});
      at += PAIR_SIZE;
      continue;
    }
    uint32_t word = 0;
    uint32_t down = 0;
    if (!get_varint(at, end, word)) return false;
    if ((word & 1) != 0 && !get_varint(at, end, down)) return false;
    const Move& previous = moves.back();
    int64_t destination = int64_t{previous.destination} + 1 + (word >> 1);
    int64_t source = int64_t{previous.source} - 1 - ((word & 1) != 0 ? int64_t{down} + 1 : 0);
    if (destination > INT32_MAX || source < 0) return false;
    moves.push_back({static_cast<int32_t>(destination), static_cast<int32_t>(source)});
  }
  return true;
}

// The journal bytes of record 0 as the pack found them, put back when the
// last batch is done.
std::array<uint8_t, MOVE_JOURNAL_SIZE> bytes_found;
bool journal_written = false;
// The moves the scan has chosen and not yet made, in the scan's order, and
// the bytes they take in the packed form.
std::vector<Move> batch;
size_t batch_bytes = 0;
int batch_size = MOVE_BATCH;
// The bytes of each move's source of a batch, as its copy read them.
std::vector<uint8_t> batch_sources;

// Commits what was written to the data file (fdatasync).
void commit(PackFile& file) {
  if (platform::file_fdatasync(file.descriptor.fd) != 0) {
    fail("Could not write the data file", file.path);
  }
}

void write_journal(PackFile& file, const uint8_t* bytes, size_t size) {
  if (!platform::file_pwrite_all(file.descriptor.fd, bytes, size, MOVE_JOURNAL_OFFSET)) {
    fail("Could not write the data file", file.path);
  }
}

// The mark's place in record 0, written and committed.
void write_mark_bytes(PackFile& file, const MarkBytes& bytes) {
  if (!platform::file_pwrite_all(file.descriptor.fd, bytes.data(), bytes.size(),
                                 engine::IN_USE_MARK_OFFSET)) {
    fail("Could not write the data file", file.path);
  }
  commit(file);
}

// The moves record 0 names, when it holds a sound journal whose moves fit
// the file.
bool journaled_moves(const Record& header, int32_t records, std::vector<Move>& moves,
                     int32_t& end) {
  const uint8_t* journal = header.data() + MOVE_JOURNAL_OFFSET;
  moves.clear();
  end = 0;
  bool packed = std::equal(PACKED_TAG.begin(), PACKED_TAG.end(), journal);
  if (packed || std::equal(PAIRS_TAG.begin(), PAIRS_TAG.end(), journal)) {
    int32_t count = engine::load_le32(journal + COUNT_AT);
    end = engine::load_le32(journal + END_AT);
    if (count < 0 || count > MOVE_BATCH || end < 0) return false;
    const uint8_t* at = journal + MOVES_AT;
    const uint8_t* room_end = at + MOVES_ROOM;
    if (packed) {
      if (!get_moves(at, room_end, count, moves)) return false;
    } else {
      if (count > static_cast<int32_t>(MOVES_ROOM / PAIR_SIZE)) return false;
      for (int32_t i = 0; i < count; ++i, at += PAIR_SIZE) {
        moves.push_back({engine::load_le32(at), engine::load_le32(at + 4)});
      }
    }
    const size_t check_at = static_cast<size_t>(at - journal);
    if (engine::fnv1a(journal, check_at) != engine::load_le64(journal + check_at)) return false;
  } else if (std::equal(SINGLE_TAG.begin(), SINGLE_TAG.end(), journal)) {
    Move move{engine::load_le32(journal + 8), engine::load_le32(journal + 12)};
    if ((move.destination ^ move.source ^ SINGLE_CHECK) != engine::load_le32(journal + 16)) {
      return false;
    }
    moves.push_back(move);
  } else {
    return false;
  }
  return std::all_of(moves.begin(), moves.end(), [records](const Move& move) {
    return move.destination >= 1 && move.destination < move.source && move.source < records;
  });
}

// Sets the status_word of record n alone.
void write_status_at(PackFile& file, int32_t n, int32_t status) {
  uint8_t bytes[4];
  engine::store_le32(bytes, status);
  write_record_bytes(file, n, bytes, sizeof bytes);
}

size_t source_at(size_t move) {
  return move * PACK_RECORD_SIZE;
}

// Sets the status_word of each marked move's source to MOVED_MARK. The
// sources of a batch fall one by one past the records in use at the end
// of the file, so most follow each other: such a run is written in one
// transfer (of at most a block's records) of their bytes as the first
// step read them, which the file still holds where no destination lies
// among them.
void mark_sources(PackFile& file, const std::vector<Move>& moves, const std::vector<bool>& marked) {
  int32_t lowest_source = INT32_MAX;
  int32_t highest_destination = 0;
  for (const Move& move : moves) {
    lowest_source = std::min(lowest_source, move.source);
    highest_destination = std::max(highest_destination, move.destination);
  }
  const bool runs = highest_destination < lowest_source;
  std::vector<uint8_t> run;
  for (size_t i = 0; i < moves.size(); ++i) {
    if (!marked[i]) continue;
    size_t last = i;  // the run's lowest source
    while (runs && last + 1 < moves.size() && last - i + 1 < READ_AHEAD_RECORDS &&
           marked[last + 1] && moves[last + 1].source == moves[last].source - 1) {
      ++last;
    }
    if (last == i) {
      write_status_at(file, moves[i].source, MOVED_MARK);
      continue;
    }
    // From the lowest source's start to the highest's status_word.
    const int32_t first = moves[last].source;
    const size_t records = last - i + 1;
    run.resize((records - 1) * PACK_RECORD_SIZE + sizeof(int32_t));
    for (size_t k = i; k <= last; ++k) {
      size_t at = static_cast<size_t>(moves[k].source - first) * PACK_RECORD_SIZE;
      size_t size = std::min(run.size() - at, size_t{PACK_RECORD_SIZE});
      std::copy_n(batch_sources.begin() + source_at(k), size, run.begin() + at);
      engine::store_le32(run.data() + at, MOVED_MARK);
    }
    if (!platform::file_pwrite_all(file.descriptor.fd, run.data(), run.size(), offset_of(first))) {
      fail("Could not write the data file", file.path);
    }
    for (size_t k = i; k <= last; ++k) {
      copy_to_blocks(file, moves[k].source,
                     run.data() + static_cast<size_t>(moves[k].source - first) * PACK_RECORD_SIZE,
                     sizeof(int32_t));
    }
    i = last;
  }
}

// Makes `moves`, which a journal on the file names, in two committed steps:
//   1. the journal itself, before any destination is in use;
//   2. each source's bytes copied to its destination, in use, and each
//      source marked.
// A source's bytes behind its status word stay as they are until the cut
// (its mark writes the status word alone), so the copy is made again from
// them whatever a kill or a power loss left: a destination cut part way,
// or a source marked while its destination's copy is lost. Every
// destination is written once a batch.
void make_moves(PackFile& file, const std::vector<Move>& moves) {
  commit(file);
  // Each move's slot of CORDEXA.UID is on its destination, committed,
  // before the destination is in use (identity_file.h, invariant 5).
  open_identities(file);
  off_t identities_size = file.identities.valid() ? platform::file_size(file.identities.fd) : 0;
  if (identities_size < 0) identities_failed("Could not read the size of the identity file");
  for (const Move& move : moves) {
    copy_identity(file, move.destination, move.source, identities_size);
  }
  commit_identities(file);
  batch_sources.resize(moves.size() * PACK_RECORD_SIZE);
  Record record;
  for (size_t i = 0; i < moves.size(); ++i) {
    read_behind_at(file, moves[i].source, record);
    std::copy(record.begin(), record.end(), batch_sources.begin() + source_at(i));
    engine::store_le32(record.data(), 0);
    write_at(file, moves[i].destination, record);
  }
  mark_sources(file, moves, std::vector<bool>(moves.size(), true));
  commit(file);
}

// Cuts the file behind record end - 1 and commits the cut.
void cut_file(PackFile& file, int32_t end) {
  if (platform::file_truncate(file.descriptor.fd, offset_of(end)) != 0) {
    fail("Could not truncate the data file", file.path);
  }
  file.records = end;
  file.ahead.count = 0;
  file.behind.count = 0;
  commit(file);
  open_identities(file);
  if (file.identities.valid()) {
    off_t size = platform::file_size(file.identities.fd);
    if (size < 0) identities_failed("Could not read the size of the identity file");
    if (size > slot_offset(end) &&
        platform::file_truncate(file.identities.fd, slot_offset(end)) != 0) {
      identities_failed("Could not truncate the identity file");
    }
    commit_identities(file);
  }
}

// Finishes the moves record 0 names, and the cut it names (a cut lost to a
// power loss may bring the old length back with pages of zeros, records
// that read as in use: the journal, whose check holds, is trusted). True
// when there was a journal; its bytes are then cleared in `header` (the
// caller writes and commits it).
bool finish_journaled_moves(PackFile& file, Record& header) {
  std::vector<Move> moves;
  int32_t end = 0;
  if (!journaled_moves(header, file.records, moves, end)) return false;
  if (!moves.empty()) make_moves(file, moves);
  if (end >= 1 && end < file.records) cut_file(file, end);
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
  switch (engine::finish_journaled_write(file.descriptor.fd, PACK_RECORD_SIZE, record.data())) {
    case engine::JournalResult::none:
      break;
    case engine::JournalResult::finished: {
      // Finished, an add makes the file longer; undone, shorter.
      off_t size = platform::file_size(file.descriptor.fd);
      if (size < 0) fail("Could not read the size of the data file", file.path);
      file.records = static_cast<int32_t>(size / PACK_RECORD_SIZE);
      break;
    }
    case engine::JournalResult::failed:
      fail("Could not write the data file", file.path);
  }
  finish_journaled_moves(file, record);
  std::copy_n(record.data() + MOVE_JOURNAL_OFFSET, MOVE_JOURNAL_SIZE, bytes_found.begin());
  journal_written = false;
  engine::store_le32(record.data() + engine::FIRST_FREE_OFFSET, -1);
  engine::store_le32(record.data() + engine::FREE_COUNT_OFFSET, 0);
  engine::store_le32(record.data() + engine::ROOT_PAGE_OFFSET, 0);
  engine::store_le16(record.data() + engine::RECORD_SIZE_OFFSET, PACK_RECORD_SIZE);
  write_at(file, 0, record);
  // Committed with the first batch: the mark is on disk throughout the
  // pack, so an open after a power loss rebuilds the free chain from the
  // records whatever header it finds, and the next pack resets it again.
  close_pack_file(file);
}

// Makes the moves chosen so far: the journal naming them, then make_moves'
// steps, the first of which commits the journal; the next batch's journal
// replaces this one only after the last.
void write_batch(PackFile& file, int32_t end) {
  std::array<uint8_t, MOVE_JOURNAL_SIZE> journal;
  std::copy(PACKED_TAG.begin(), PACKED_TAG.end(), journal.begin());
  engine::store_le32(journal.data() + COUNT_AT, static_cast<int32_t>(batch.size()));
  engine::store_le32(journal.data() + END_AT, end);
  const size_t check_at =
      static_cast<size_t>(put_moves(journal.data() + MOVES_AT, batch) - journal.data());
  engine::store_le64(journal.data() + check_at, engine::fnv1a(journal.data(), check_at));
  write_journal(file, journal.data(), check_at + CHECK_SIZE);
  journal_written = true;
  if (batch.empty()) {
    commit(file);
  } else {
    make_moves(file, batch);
  }
  batch.clear();
  batch_bytes = 0;
}

// Whether record n, read as `record`, is free once the chosen moves are
// made: a chosen source is, a chosen destination is not. The destinations
// rise and the sources fall from move to move.
bool free_after_batch(int32_t n, const Record& record) {
  if (!batch.empty()) {
    if (n <= batch.back().destination) {
      auto at = std::lower_bound(
          batch.begin(), batch.end(), n,
          [](const Move& move, int32_t value) { return move.destination < value; });
      if (at->destination == n) return false;
    } else if (n >= batch.back().source) {
      auto at =
          std::lower_bound(batch.begin(), batch.end(), n,
                           [](const Move& move, int32_t value) { return move.source > value; });
      if (at->source == n) return true;
    }
  }
  return is_free(record);
}

// The record at `source` is to go to scan_position; its old place is then
// free. The moves are made a batch at a time: a batch is made when it has
// batch_size moves or its journal may have no room for the next one.
void choose_move(PackFile& file, int32_t source) {
  Move move{scan_position, source};
  batch_bytes += batch.empty() ? PAIR_SIZE : move_bytes(batch.back(), move);
  batch.push_back(move);
  last_candidate = source;
  if (static_cast<int>(batch.size()) == batch_size || batch_bytes + MOVE_BYTES_MAX > MOVES_ROOM) {
    write_batch(file, 0);
  }
}

// Fills the free record at scan_position with the highest record in use.
void fill_gap(PackFile& file) {
  Record record;
  int32_t i = last_candidate;
  bool found = false;
  do {
    read_behind_at(file, i, record);
    if (!free_after_batch(i, record)) {
      choose_move(file, i);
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
    if (free_after_batch(scan_position, record) && scan_position != last_record) fill_gap(file);
  } while (file.position < file.records && !pack_done);
}

// Where the file is cut once the chosen moves are made: at the first free
// record from `from` on (at its end when none is free). Every record in
// front of the last one the forward scan examined is in use by then.
int32_t first_free_after_batch(PackFile& file, int32_t from) {
  Record record;
  for (int32_t n = from; n < file.records; ++n) {
    read_ahead_at(file, n, record);
    if (free_after_batch(n, record)) return n;
  }
  return file.records;
}

}  // namespace

bool read_move_journal(const uint8_t* record_0, int32_t records, std::vector<PackMove>& moves,
                       int32_t& end) {
  Record header;
  std::copy_n(record_0, PACK_RECORD_SIZE, header.begin());
  return journaled_moves(header, records, moves, end);
}

void finish_interrupted_move() {
  PackFile file;
  // No data file yet, or one the database's own open will refuse and report.
  if (!try_open_pack_file(file)) return;
  Record header;
  if (file.records > 0) {
    read_at(file, 0, header);
    if (finish_journaled_moves(file, header)) {
      write_at(file, 0, header);
      commit(file);
    }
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

void set_move_batch(int moves) {
  batch_size = std::clamp(moves, 1, MOVE_BATCH);
}

void set_pack_error_report(PackErrorReport report) {
  error_report = report;
}

void pack_data_file(int counter_column, int counter_row) {
  // An import that a kill or a power loss cut is undone first: its journal
  // names records by their numbers before the pack moves them.
  std::string data_path = platform::resolve_file_name(PACK_FILE_NAME);
  if (engine::undo_batch(platform::resolve_file_name(engine::BATCH_JOURNAL_NAME), data_path) ==
      engine::BatchUndo::failed) {
    fail("Could not undo the cut import into", data_path);
  }
  pack_done = false;
  batch.clear();
  batch_bytes = 0;
  reset_header();

  PackFile file;
  open_pack_file(file);
  last_candidate = file.records - 1;
  // Nothing behind record 0: nothing to pack (the scan would read past the
  // end of the file).
  int32_t from = 1;
  if (file.records > 1) {
    forward_scan(file, counter_column, counter_row);
    from = scan_position;
  }
  int32_t end = first_free_after_batch(file, from);
  if (!batch.empty()) write_batch(file, 0);
  // Every move done: a journal of no moves names the cut, so that a cut a
  // power loss undoes is made again (and the moved records' old places,
  // which it may bring back as zeros, are not taken for sources in use).
  // The journal holds no moves: once the cut is made, one naming sources
  // behind it would no longer be sound and would be left on file.
  if (end < file.records) {
    write_batch(file, end);
    cut_file(file, end);
  }
  if (journal_written) write_journal(file, bytes_found.data(), bytes_found.size());
  close_pack_file(file);
}

}  // namespace utilities
