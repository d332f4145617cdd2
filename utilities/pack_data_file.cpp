#include "utilities/pack_data_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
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

// The journals in record 0 (see the header): the tag naming the journal
// file, and the forms of earlier packs (packed moves, fixed pairs, a
// single move), still finished when a file holds one.
constexpr std::array<uint8_t, 8> FILE_NAMED_TAG = {'P', 'A', 'C', 'K', 'F', 'I', 'L', 'E'};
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
static_assert(PAIR_SIZE + (MOVE_BATCH_OF_RECORD_0 - 1) == MOVES_ROOM);
// Record 0's bytes that name the journal file: the tag, then the journal's.
constexpr size_t TAG_AREA_SIZE = 16;
// The journal file (see the header).
constexpr std::array<uint8_t, 8> JOURNAL_FILE_TAG = {'P', 'A', 'C', 'K', 'J', 'R', 'N', 'L'};
constexpr size_t JOURNAL_HEAD_SIZE = 28;
constexpr size_t SECTION_HEAD_SIZE = 8;

using Move = PackMove;

// A varint: 7 bits a byte, the low ones first, the top bit set on every
// byte but the last.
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

// Writes `moves` in the packed form at `at` (room for PAIR_SIZE +
// MOVE_BYTES_MAX a move after the first); gives the end.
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

// Record 0's bytes where the tag goes, as the pack found them, put back
// when the pack is done.
std::array<uint8_t, TAG_AREA_SIZE> bytes_found;
// The moves the scan has chosen and not yet made, in the scan's order.
std::vector<Move> batch;
int batch_size = MOVE_BATCH;
// Moves made at a time: the bytes of their sources, as their copies read
// them, are held for the marks.
constexpr size_t MOVES_AT_A_TIME = 512;
std::vector<uint8_t> batch_sources;

// The journal file while a pack writes it: its size, and the FNV-1a 64 of
// all its bytes, which each section's check goes on from.
struct JournalFile {
  platform::FileDescriptor descriptor;
  std::string path;
  off_t size = 0;
  uint64_t hash = engine::FNV1A_OFFSET;
  std::array<uint8_t, 8> tag{};
};
JournalFile move_journal;
std::vector<uint8_t> section;

std::string journal_path() {
  return platform::resolve_file_name(PACK_JOURNAL_NAME);
}

bool names_journal_file(const Record& header) {
  return std::equal(FILE_NAMED_TAG.begin(), FILE_NAMED_TAG.end(),
                    header.data() + MOVE_JOURNAL_OFFSET);
}

// Bytes no other pack has used as its tag: the time in nanoseconds and
// the process, hashed.
std::array<uint8_t, 8> new_journal_tag() {
  static uint32_t packs = 0;
  uint8_t seed[16];
  engine::store_le64(
      seed, static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  engine::store_le32(seed + 8, static_cast<int32_t>(::getpid()));
  engine::store_le32(seed + 12, static_cast<int32_t>(++packs));
  std::array<uint8_t, 8> tag;
  engine::store_le64(tag.data(), engine::fnv1a(seed, sizeof seed));
  return tag;
}

enum class JournalFileRead {
  none,        // no journal file
  stale,       // one that counts for nothing (invariant 4)
  sound,       // the moves and the cut of its sound sections
  unreadable,  // there, but the system refused to read it
};

// The moves and the cut the journal file names for a data file of
// `records` records whose record 0 holds `tag_area` (invariants 2 and 4).
JournalFileRead read_journal_file(const uint8_t* tag_area, int32_t records,
                                  std::vector<Move>& moves, int32_t& end) {
  moves.clear();
  end = 0;
  platform::FileDescriptor file(platform::file_open_own(journal_path(), O_RDONLY));
  if (!file.valid()) {
    return platform::last_file_error() == platform::DOS_FILE_NOT_FOUND
               ? JournalFileRead::none
               : JournalFileRead::unreadable;
  }
  off_t size = platform::file_size(file.fd);
  if (size < 0) return JournalFileRead::unreadable;
  // Its largest sound form: a section of one move for every record.
  if (size < static_cast<off_t>(JOURNAL_HEAD_SIZE) ||
      size > static_cast<off_t>(JOURNAL_HEAD_SIZE) +
                 (static_cast<off_t>(records) + 1) *
                     static_cast<off_t>(SECTION_HEAD_SIZE + PAIR_SIZE + CHECK_SIZE)) {
    return JournalFileRead::stale;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!platform::file_pread_all(file.fd, bytes.data(), bytes.size(), 0)) {
    return JournalFileRead::unreadable;
  }
  const uint8_t* head = bytes.data();
  if (!std::equal(JOURNAL_FILE_TAG.begin(), JOURNAL_FILE_TAG.end(), head) ||
      !std::equal(head + 8, head + 16, tag_area + FILE_NAMED_TAG.size()) ||
      engine::load_le64(head + 20) != engine::fnv1a(head, 20)) {
    return JournalFileRead::stale;
  }
  const int32_t began_with = engine::load_le32(head + 16);
  uint64_t hash = engine::fnv1a(head, JOURNAL_HEAD_SIZE);
  const uint8_t* at = head + JOURNAL_HEAD_SIZE;
  const uint8_t* file_end = bytes.data() + bytes.size();
  std::vector<Move> section_moves;
  // Sections as long as they are sound; the first that is not ends them.
  while (end == 0 && file_end - at >= static_cast<ptrdiff_t>(SECTION_HEAD_SIZE + CHECK_SIZE)) {
    const uint8_t* begin = at;
    int32_t count = engine::load_le32(at);
    int32_t cut = engine::load_le32(at + 4);
    at += SECTION_HEAD_SIZE;
    if (count < 0 || count > MOVE_BATCH || cut < 0 || (count == 0) == (cut == 0)) break;
    section_moves.clear();
    if (!get_moves(at, file_end - CHECK_SIZE, count, section_moves)) break;
    uint64_t checked = engine::fnv1a(begin, static_cast<size_t>(at - begin), hash);
    if (engine::load_le64(at) != checked) break;
    hash = engine::fnv1a(at, CHECK_SIZE, checked);
    at += CHECK_SIZE;
    for (const Move& move : section_moves) {
      if (!moves.empty() &&
          (move.destination <= moves.back().destination || move.source >= moves.back().source)) {
        return JournalFileRead::stale;
      }
      moves.push_back(move);
    }
    end = cut;
  }
  const bool fits = std::all_of(moves.begin(), moves.end(), [began_with](const Move& move) {
    return move.destination >= 1 && move.destination < move.source && move.source < began_with;
  });
  if (!fits || end >= began_with || (records != began_with && (end == 0 || records != end))) {
    moves.clear();
    end = 0;
    return JournalFileRead::stale;
  }
  // Every move is on disk once the cut is named: only the cut is left
  // (invariant 3).
  if (end != 0) moves.clear();
  return JournalFileRead::sound;
}

// Commits what was written to the data file (fdatasync).
void commit(PackFile& file) {
  if (platform::file_fdatasync(file.descriptor.fd) != 0) {
    fail("Could not write the data file", file.path);
  }
}

// Writes `size` bytes into record 0's journal area, from its start.
void write_journal_area(PackFile& file, const uint8_t* bytes, size_t size) {
  if (!platform::file_pwrite_all(file.descriptor.fd, bytes, size, MOVE_JOURNAL_OFFSET)) {
    fail("Could not write the data file", file.path);
  }
}

[[noreturn]] void journal_failed(const char* what) {
  fail(what, journal_path());
}

// Commits the files of `fds` side by side; a failure ends the program with
// the file that failed.
void commit_each(PackFile& file, const int* fds, int count) {
  int failed = platform::file_fdatasync_each(fds, count);
  if (failed < 0) return;
  if (fds[failed] == file.descriptor.fd) fail("Could not write the data file", file.path);
  if (fds[failed] == file.identities.fd) identities_failed("Could not write the identity file");
  journal_failed("Could not write the pack's journal");
}

// Commits the data file and CORDEXA.UID, when there is one, side by side.
void commit_with_identities(PackFile& file) {
  const int fds[] = {file.descriptor.fd, file.identities.fd};
  commit_each(file, fds, file.identities.valid() ? 2 : 1);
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
    if (count < 0 || count > MOVE_BATCH_OF_RECORD_0 || end < 0) return false;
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

// Sets the status_word of each move's source to MOVED_MARK. The sources
// fall one by one past the records in use at the end of the file, so most
// follow each other: such a run is written in one transfer (of at most a
// block's records) of their bytes as their copies read them
// (batch_sources), which the file still holds where no destination lies
// among them.
void mark_sources(PackFile& file, std::span<const Move> moves) {
  int32_t lowest_source = INT32_MAX;
  int32_t highest_destination = 0;
  for (const Move& move : moves) {
    lowest_source = std::min(lowest_source, move.source);
    highest_destination = std::max(highest_destination, move.destination);
  }
  const bool runs = highest_destination < lowest_source;
  std::vector<uint8_t> run;
  for (size_t i = 0; i < moves.size(); ++i) {
    size_t last = i;  // the run's lowest source
    while (runs && last + 1 < moves.size() && last - i + 1 < READ_AHEAD_RECORDS &&
           moves[last + 1].source == moves[last].source - 1) {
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

// Copies each move's slot of CORDEXA.UID from its source to its
// destination, as copy_identity does; the commit of the section naming the
// moves takes them. The sources of the moves made at a time fall one by
// one and mostly follow each other: where they lie close together, their
// slots are read in one transfer.
void copy_identities(PackFile& file, const std::vector<Move>& moves) {
  open_identities(file);
  if (!file.identities.valid()) return;
  off_t identities_size = platform::file_size(file.identities.fd);
  if (identities_size < 0) identities_failed("Could not read the size of the identity file");
  constexpr off_t SLOT = contacts::IDENTITY_SLOT_SIZE;
  std::vector<uint8_t> slots;
  for (size_t first = 0; first < moves.size(); first += MOVES_AT_A_TIME) {
    const size_t count = std::min(MOVES_AT_A_TIME, moves.size() - first);
    const int32_t high = moves[first].source;
    const int32_t low = moves[first + count - 1].source;
    const size_t span = static_cast<size_t>(high - low) + 1;
    if (span > 4 * count) {
      for (size_t i = first; i < first + count; ++i) {
        copy_identity(file, moves[i].destination, moves[i].source, identities_size);
      }
      continue;
    }
    // The span's whole slots that the file holds; zeros for the others.
    slots.assign(span * static_cast<size_t>(SLOT), 0);
    const off_t from = slot_offset(low);
    const off_t to = std::min(slot_offset(high + 1), identities_size / SLOT * SLOT);
    if (to > from && !platform::file_pread_all(file.identities.fd, slots.data(),
                                               static_cast<size_t>(to - from), from)) {
      identities_failed("Could not read the identity file");
    }
    for (size_t i = first; i < first + count; ++i) {
      const uint8_t* slot = slots.data() + slot_offset(moves[i].source - low);
      if (!platform::file_pwrite_all(file.identities.fd, slot, static_cast<size_t>(SLOT),
                                     slot_offset(moves[i].destination))) {
        identities_failed("Could not write the identity file");
      }
    }
  }
}

// Makes `moves`, which a journal on disk names: each source's bytes copied
// to its destination, in use, and each source marked; nothing committed.
// A source's bytes behind its status word stay as they are until the cut
// (its mark writes the status word alone), so the copy is made again from
// them whatever a kill or a power loss left: a destination cut part way,
// or a source marked while its destination's copy is lost. Every
// destination is written once.
void make_moves(PackFile& file, std::span<const Move> moves) {
  Record record;
  for (size_t first = 0; first < moves.size(); first += MOVES_AT_A_TIME) {
    std::span<const Move> some =
        moves.subspan(first, std::min(MOVES_AT_A_TIME, moves.size() - first));
    batch_sources.resize(some.size() * PACK_RECORD_SIZE);
    for (size_t i = 0; i < some.size(); ++i) {
      read_behind_at(file, some[i].source, record);
      std::copy(record.begin(), record.end(), batch_sources.begin() + source_at(i));
      engine::store_le32(record.data(), 0);
      write_at(file, some[i].destination, record);
    }
    mark_sources(file, some);
    // The pages written so far start on their way to the disk while the
    // scan goes on, so that the commit after the last move waits for less.
    // A hint, outside the file layer: it commits nothing (a power loss may
    // still keep or drop each page) and a failure is the commit's to report.
    ::sync_file_range(file.descriptor.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

// Cuts the data file and CORDEXA.UID behind record end - 1 and commits
// both.
void cut_file(PackFile& file, int32_t end) {
  if (platform::file_truncate(file.descriptor.fd, offset_of(end)) != 0) {
    fail("Could not truncate the data file", file.path);
  }
  file.records = end;
  file.ahead.count = 0;
  file.behind.count = 0;
  open_identities(file);
  if (file.identities.valid()) {
    off_t size = platform::file_size(file.identities.fd);
    if (size < 0) identities_failed("Could not read the size of the identity file");
    if (size > slot_offset(end) &&
        platform::file_truncate(file.identities.fd, slot_offset(end)) != 0) {
      identities_failed("Could not truncate the identity file");
    }
  }
  commit_with_identities(file);
}

// Commits the journal file at its place (finish_journaled_moves: invariant 5).
void commit_journal_file() {
  platform::FileDescriptor found(platform::file_open_own(journal_path(), O_RDONLY));
  if (!found.valid() || platform::file_fdatasync(found.fd) != 0) {
    journal_failed("Could not write the pack's journal");
  }
}

// Commits the directory that holds the journal, so that its name is made
// or gone after a power loss as it is now; `what` says which for a failure.
void commit_journal_directory(const char* what) {
  if (!platform::commit_parent_directory(journal_path())) journal_failed(what);
}

// Removes the journal file, when there is one, and commits its directory.
void remove_journal_file() {
  if (platform::file_unlink(journal_path()) != 0) {
    if (platform::last_file_error() == platform::DOS_FILE_NOT_FOUND) return;
    journal_failed("Could not delete the pack's journal");
  }
  commit_journal_directory("Could not delete the pack's journal");
}

// Finishes the moves a journal names, and the cut it names (a cut lost to
// a power loss may bring the old length back with pages of zeros, records
// that read as in use: the journal, whose check holds, is trusted). True
// when record 0 held a journal or the tag of one; its bytes are then
// cleared in `header` (the caller writes and commits it). A journal file
// that counts for nothing is removed.
bool finish_journaled_moves(PackFile& file, Record& header) {
  std::vector<Move> moves;
  int32_t end = 0;
  const bool tagged = names_journal_file(header);
  if (tagged) {
    JournalFileRead read =
        read_journal_file(header.data() + MOVE_JOURNAL_OFFSET, file.records, moves, end);
    if (read == JournalFileRead::unreadable) journal_failed("Could not read the pack's journal");
    if (read == JournalFileRead::sound) commit_journal_file();
  } else if (!journaled_moves(header, file.records, moves, end)) {
    // A journal file beside a record 0 that names none counts for nothing;
    // it is not looked for (the next pack's journal replaces it).
    return false;
  }
  if (!moves.empty()) {
    copy_identities(file, moves);
    commit_with_identities(file);
    make_moves(file, moves);
    commit(file);
  }
  if (end >= 1 && end < file.records) cut_file(file, end);
  if (tagged) {
    remove_journal_file();
    std::fill_n(header.data() + MOVE_JOURNAL_OFFSET, TAG_AREA_SIZE, uint8_t{0});
  } else {
    std::fill_n(header.data() + MOVE_JOURNAL_OFFSET, MOVE_JOURNAL_SIZE, uint8_t{0});
  }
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
  std::copy_n(record.data() + MOVE_JOURNAL_OFFSET, TAG_AREA_SIZE, bytes_found.begin());
  engine::store_le32(record.data() + engine::FIRST_FREE_OFFSET, -1);
  engine::store_le32(record.data() + engine::FREE_COUNT_OFFSET, 0);
  engine::store_le32(record.data() + engine::ROOT_PAGE_OFFSET, 0);
  engine::store_le16(record.data() + engine::RECORD_SIZE_OFFSET, PACK_RECORD_SIZE);
  write_at(file, 0, record);
  // Committed with the journal's first section: the mark is on disk
  // throughout the pack, so an open after a power loss rebuilds the free
  // chain from the records whatever header it finds, and the next pack
  // resets it again.
  close_pack_file(file);
}

// Creates the journal file with its head and writes record 0's tag naming
// it; the first section's commit takes both (invariant 2).
void begin_journal(PackFile& file) {
  move_journal.path = journal_path();
  // Read and write, though it is only written: a layer that keeps what
  // each page held at the last commit reads it back.
  move_journal.descriptor =
      platform::FileDescriptor(platform::file_create(move_journal.path, O_RDWR));
  if (!move_journal.descriptor.valid()) journal_failed("Could not create the pack's journal");
  move_journal.tag = new_journal_tag();
  uint8_t head[JOURNAL_HEAD_SIZE];
  std::copy(JOURNAL_FILE_TAG.begin(), JOURNAL_FILE_TAG.end(), head);
  std::copy(move_journal.tag.begin(), move_journal.tag.end(), head + 8);
  engine::store_le32(head + 16, file.records);
  engine::store_le64(head + 20, engine::fnv1a(head, 20));
  if (!platform::file_pwrite_all(move_journal.descriptor.fd, head, sizeof head, 0)) {
    journal_failed("Could not write the pack's journal");
  }
  move_journal.size = sizeof head;
  move_journal.hash = engine::fnv1a(head, sizeof head);
  uint8_t tag_area[TAG_AREA_SIZE];
  std::copy(FILE_NAMED_TAG.begin(), FILE_NAMED_TAG.end(), tag_area);
  std::copy(move_journal.tag.begin(), move_journal.tag.end(), tag_area + FILE_NAMED_TAG.size());
  write_journal_area(file, tag_area, sizeof tag_area);
}

// Appends a section naming `moves`, or the cut `end`, and commits it: side
// by side with CORDEXA.UID when `slots_copied`, and at the first section
// with the data file (record 0) and the journal's directory.
void append_section(PackFile& file, const std::vector<Move>& moves, int32_t end,
                    bool slots_copied) {
  const bool first = !move_journal.descriptor.valid();
  if (first) begin_journal(file);
  section.resize(SECTION_HEAD_SIZE + PAIR_SIZE + moves.size() * MOVE_BYTES_MAX + CHECK_SIZE);
  engine::store_le32(section.data(), static_cast<int32_t>(moves.size()));
  engine::store_le32(section.data() + 4, end);
  const size_t check_at =
      static_cast<size_t>(put_moves(section.data() + SECTION_HEAD_SIZE, moves) - section.data());
  const uint64_t check = engine::fnv1a(section.data(), check_at, move_journal.hash);
  engine::store_le64(section.data() + check_at, check);
  const size_t size = check_at + CHECK_SIZE;
  if (!platform::file_pwrite_all(move_journal.descriptor.fd, section.data(), size,
                                 move_journal.size)) {
    journal_failed("Could not write the pack's journal");
  }
  move_journal.size += static_cast<off_t>(size);
  move_journal.hash = engine::fnv1a(section.data() + check_at, CHECK_SIZE, check);
  int fds[3] = {move_journal.descriptor.fd};
  int count = 1;
  if (first) fds[count++] = file.descriptor.fd;
  if (slots_copied && file.identities.valid()) fds[count++] = file.identities.fd;
  commit_each(file, fds, count);
  if (first) commit_journal_directory("Could not write the pack's journal");
}

// Makes the moves chosen so far: their slots copied, the section naming
// them appended and committed, then the moves (invariant 2).
void write_batch(PackFile& file) {
  copy_identities(file, batch);
  append_section(file, batch, 0, true);
  make_moves(file, batch);
  batch.clear();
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
// free. The moves are made a batch at a time, each the journal's next
// section: a batch is made when it has batch_size moves.
void choose_move(PackFile& file, int32_t source) {
  batch.push_back({scan_position, source});
  last_candidate = source;
  if (static_cast<int>(batch.size()) == batch_size) write_batch(file);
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
  if (!names_journal_file(header)) return journaled_moves(header, records, moves, end);
  // A tag whose journal is not there: no move was begun (invariant 2), and
  // the next header write clears it.
  return read_journal_file(header.data() + MOVE_JOURNAL_OFFSET, records, moves, end) !=
         JournalFileRead::none;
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
  move_journal = JournalFile{};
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
  if (!batch.empty()) write_batch(file);
  // Every move on disk before a section names the cut, so that a cut a
  // power loss undoes is made again (and the moved records' old places,
  // which it may bring back as zeros, are not taken for sources in use:
  // invariant 3).
  if (move_journal.descriptor.valid()) commit(file);
  if (end < file.records) {
    append_section(file, {}, end, false);
    cut_file(file, end);
  }
  // The journal goes before the tag that names it, so that no journal is
  // left that no tag names: a tag without its journal is merely cleared.
  if (move_journal.descriptor.valid()) {
    if (platform::file_close(move_journal.descriptor.release()) != 0) {
      journal_failed("Could not write the pack's journal");
    }
    remove_journal_file();
    write_journal_area(file, bytes_found.data(), bytes_found.size());
  }
  close_pack_file(file);
}

}  // namespace utilities
