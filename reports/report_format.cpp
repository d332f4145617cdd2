#include "reports/report_format.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "contacts/date_field.h"
#include "contacts/date_window.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "platform/files.h"
#include "program/state.h"
#include "reports/output_device.h"
#include "reports/quiet_thread.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "screen/writer.h"

namespace reports {

// The unit depends on the format: records in the long form, screen lines in the short form, labels
// on the screen for mailing labels.
int16_t report_counter = 0;
// Set when run_report starts; cleared by Esc in report_pause or when the index has no further
// entry. The loop tests it only after a whole record has been handled.
bool report_continue = false;

namespace {

using contacts::ContactRecord;

constexpr size_t NAME_TEXT_MAX = 50;
// The short form puts the first key's caption at column 38 and its value at 49. Ten characters end
// at column 47, so a blank stays between them.
constexpr size_t SHORT_CAPTION_MAX = 10;

// The lines of the record being written, and the name text being built:
// both keep their room for the whole run.
RecordLines record_lines;
// build_name overwrites this text, so a caller copies it into its lines before another name is
// built.
std::string name_text;

// Two texts equal, a byte at a time: the texts a report compares for each
// record (dates, device names) are a few bytes long, shorter than a call
// of the library's memcmp takes.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool printer_like() {
  return same_text(program::OutputDevice, "PRN") || same_text(program::OutputDevice, "AUX");
}
bool on_screen() {
  return same_text(program::OutputDevice, "CON");
}

// A stored text in place (the length byte is bounded by N).
template <int N>
std::string_view view_of(const contacts::StoredText<N>& text) {
  // A length byte above N counts as N, so the view never runs past the field. It points into the
  // record itself: changing the field changes what the view shows.
  return std::string_view(text.chars, text.length <= N ? text.length : N);
}

void set_date(contacts::StoredText<8>& date, std::string_view value) {
  contacts::set_text(date, value);
}

// Both ends belong to the range: a value equal to `begin` or `end` is in it.
bool in_text_range(std::string_view value, std::string_view begin, std::string_view end) {
  return compare_codes(begin, value) <= 0 && compare_codes(value, end) <= 0;
}

// A two-character part read as a whole number: digits, with at most a
// leading blank or sign. Blanks alone are no number.
bool read_number(std::string_view part, int& value) {
  // " 7" gives 7 and "-7" gives -7, but "7 " fails, since a blank is accepted only in front. On
  // failure `value` is left as it was.
  size_t i = 0;
  bool negative = false;
  if (!part.empty() && (part[0] == ' ' || part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    i = 1;
  }
  if (i >= part.size()) return false;
  int number = 0;
  for (; i < part.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold for codes above 127.
    if (!std::isdigit(static_cast<unsigned char>(part[i]))) return false;
    number = number * 10 + (part[i] - '0');
  }
  value = negative ? -number : number;
  return true;
}

// An 8-character date rearranged year first (characters 7-8, then 1-6),
// as the window compares it.
struct YearFirst {
  char chars[8];
  explicit YearFirst(std::string_view date) {
    date.substr(6, 2).copy(chars, 2);
    date.substr(0, 6).copy(chars + 2, 6);
  }
  std::string_view view() const { return std::string_view(chars, sizeof chars); }
};

// A date range, its bounds tested and rearranged once for a whole report.
struct DateRange {
  bool valid;  // both bounds are valid range dates
  YearFirst begin;
  YearFirst end;
  DateRange(std::string_view begin_date, std::string_view end_date)
      : valid(valid_range_date(begin_date) && valid_range_date(end_date)),
        begin(valid ? begin_date : BLANK_DATE),
        end(valid ? end_date : BLANK_DATE) {}
};

bool in_date_range(std::string_view date, const DateRange& range) {
  if (same_text(date, BLANK_DATE)) return true;
  if (!range.valid || !valid_range_date(date)) return false;
  YearFirst year_first(date);
  return contacts::compare_in_window(range.begin.view(), year_first.view()) <= 0 &&
         contacts::compare_in_window(year_first.view(), range.end.view()) <= 0;
}

// The report's ranges, the date ranges prepared: what record_selected
// tests, for each record of a report.
struct Selection {
  const ReportRanges& ranges;
  DateRange last_date;
  DateRange next_date;
  explicit Selection(const ReportRanges& r)
      : ranges(r),
        last_date(r.last_date_begin, r.last_date_end),
        next_date(r.next_date_begin, r.next_date_end) {}
};

bool selected(const ContactRecord& record, const Selection& selection) {
  const ReportRanges& ranges = selection.ranges;
  if (!in_text_range(view_of(record.last_name), ranges.name_begin, ranges.name_end)) return false;
  if (!in_text_range(view_of(record.activity), ranges.activity_begin, ranges.activity_end)) {
    return false;
  }
  if (!in_text_range(view_of(record.zip_code), ranges.zip_begin, ranges.zip_end)) return false;
  if (!in_date_range(view_of(record.last_date), selection.last_date)) return false;
  if (!in_date_range(view_of(record.next_date), selection.next_date)) return false;
  if (!ranges.key1_value.empty() && !same_text(view_of(record.key1), ranges.key1_value)) {
    return false;
  }
  if (!ranges.key2_value.empty() && !same_text(view_of(record.key2), ranges.key2_value)) {
    return false;
  }
  return true;
}

// What the report does with each record before it prints it, for records
// [0, count): a record in use gets blank_empty_fields and, when selected,
// its EMPTY_DATE_MARK dates as one blank; `chosen` says which ones are
// printed. Done where a batch is read (on the reading threads, beside the
// writing): it reads nothing but the records and the report's ranges.
void prepare_records(ContactRecord* records, uint8_t* chosen, int32_t count,
                     const Selection& selection) {
  for (int32_t i = 0; i < count; ++i) {
    ContactRecord& contact = records[i];
    bool printed = false;
    if (engine::record_in_use(&contact)) {
      blank_empty_fields(contact);
      printed = selected(contact, selection);
      if (printed) {
        if (same_text(view_of(contact.last_date), EMPTY_DATE_MARK))
          set_date(contact.last_date, " ");
        if (same_text(view_of(contact.next_date), EMPTY_DATE_MARK))
          set_date(contact.next_date, " ");
      }
    }
    chosen[i] = printed ? 1 : 0;
  }
}

// name_text := the pieces one after another, cut at 50 characters.
void build_name(std::initializer_list<std::string_view> pieces) {
  // The old name is cleared before the pieces are read, so no piece may be a view of name_text
  // itself.
  name_text.clear();
  for (std::string_view piece : pieces) name_text.append(piece);
  if (name_text.size() > NAME_TEXT_MAX) name_text.resize(NAME_TEXT_MAX);
}

// Gives the separator that follows `text`, or nothing when `text` is empty, so a missing name part
// leaves no stray blank or period.
std::string_view with_blank(std::string_view text, std::string_view blank) {
  return text.empty() ? std::string_view() : blank;
}

// Pieces placed one after another from `column` on, as one text would be.
void place_pieces(RecordLines& lines, int column, std::initializer_list<std::string_view> pieces) {
  // The column moves on by the full length of each piece, even if place_text cut it. A phone at
  // column 42 with a three-character area has "(" at 42, the area at 43-45 and ")" at 46; a
  // shorter area pulls the rest to the left.
  for (std::string_view piece : pieces) {
    place_text(lines, column, piece);
    column += static_cast<int>(piece.size());
  }
}

// "(" area ")" exchange "-" number.
void place_phone(RecordLines& lines, int column, std::string_view area, std::string_view exchange,
                 std::string_view number) {
  place_pieces(lines, column, {"(", area, ")", exchange, "-", number});
}

// A key caption: the label and ":", at most `room` characters of it.
void place_caption(RecordLines& lines, int column, std::string_view label, size_t room) {
  // The colon counts towards `room`. With a room of 10, a label of 9 characters keeps its colon,
  // while one of 10 or more is cut to 10 and loses it. A room of npos never cuts.
  std::string_view colon = ":";
  if (label.size() >= room) {
    label = label.substr(0, room);
    colon = {};
  }
  place_pieces(lines, column, {label, colon});
}

// The walk of the report's index, its records read REPORT_BATCH at a time
// (in file order, neighbours in one transfer) and handed out in index
// order. While one batch is handed out the next is read beside it by
// READERS threads, a piece at a time, each through an open file of its own
// (engine::read_record_batch_quietly), so that the reads of the data file
// and the writing of the report overlap and the reads, each a random access
// to the page cache, overlap one another; a batch those threads could not
// read is read again with engine::read_record_batch, which reports the
// record that fails. Under a file layer of the tests' (one that counts or
// faults each call in turn) every batch is read on this thread when it is
// needed, as the calls always came.
// The room of a batch costs a page fault a page the first time it is
// filled (some 1 us each, 280 pages a batch of 1,024): with two threads
// reading, batches of 1,024 read as fast as batches of 2,048 did, in half
// the room.
constexpr int32_t REPORT_BATCH = 1024;
// The first batches are smaller (twice as large each time), so that the
// first lines are written while the next batch is read.
constexpr int32_t FIRST_BATCH = 64;
// A random read from the page cache waits mostly on memory: two threads
// read a batch in little more than half the time of one.
constexpr int READERS = 2;
// A batch is read in pieces of READ_PIECE entries, each taken by whichever
// thread comes first: the reading threads, and this one when it needs the
// batch before they are done with it (on a busy machine they may get no
// processor in time; this thread then reads what is left itself rather
// than wait).
constexpr int32_t READ_PIECE = 128;

class IndexWalk {
 public:
  // The room for the batches is not cleared: each batch is read over it.
  // `steps` walk the index: the date orders in the window's order.
  // Each batch is prepared for printing (prepare_records) with `selection`.
  IndexWalk(engine::DataFile& data, engine::IndexFile& index, contacts::IndexSteps steps,
            const Selection& selection)
      : data_(data),
        index_(index),
        steps_(steps),
        selection_(selection),
        reads_beside_(&platform::installed_file_layer() == &platform::posix_file_layer()) {
    for (Batch& batch : batches_) {
      batch.records = std::make_unique_for_overwrite<ContactRecord[]>(REPORT_BATCH);
      batch.chosen = std::make_unique_for_overwrite<uint8_t[]>(REPORT_BATCH);
      batch.numbers.reserve(static_cast<size_t>(REPORT_BATCH));
    }
    if (reads_beside_) room_.reserve(READ_PIECE);
  }
  IndexWalk(const IndexWalk&) = delete;
  IndexWalk& operator=(const IndexWalk&) = delete;
  ~IndexWalk() {
    finish_reading(false);
    stop_readers();
    if (prefaulter_.joinable()) prefaulter_.join();
  }

  // The first entry; false when the index is empty.
  bool start() {
    // The walk reads each page of the index once, most of them into
    // buffers of the cache that were never used (a first write to each of
    // their memory pages is a page fault, about 1 us, some 0.7 ms for
    // 10,000 contacts on the program's thread): a thread of its own fills
    // their page tables while the walk begins.
    if (reads_beside_) {
      engine::BufferRoom room = engine::untouched_buffers(index_.data.slot_count);
      if (room.bytes > 0) {
        start_quiet_thread(prefaulter_, [room] { prefault_for_writing(room.start, room.bytes); });
      }
    }
    int32_t record = 0;
    steps_.seek(index_, record, key_);
    if (!engine::engine_ok) return false;
    // The reading threads start on the second batch while this one reads
    // the first.
    fill(batches_[0], record);
    read_ahead();
    read_now(batches_[0]);
    return true;
  }
  // The current entry's record, prepared for printing, into
  // `destination`. The next one is asked of the memory meanwhile: the
  // reading threads wrote it, so it is in no cache of this thread's
  // processor.
  void read(ContactRecord& destination) const {
    const ContactRecord* record = &current().records[static_cast<size_t>(at_)];
    if (at_ + 1 < static_cast<int32_t>(current().numbers.size())) {
      const auto* next = reinterpret_cast<const char*>(record + 1);
      for (size_t line = 0; line < sizeof destination; line += 64) __builtin_prefetch(next + line);
    }
    destination = *record;
  }
  // Whether the current entry's record is printed (prepare_records).
  bool chosen() const { return current().chosen[static_cast<size_t>(at_)] != 0; }
  // On to the next entry; false after the last.
  bool next() {
    if (++at_ < static_cast<int32_t>(current().numbers.size())) return true;
    at_ = 0;
    if (ahead_) {
      // The next batch was read beside this one.
      finish_reading(true);
      if (running_ == 0 || !read_ok_) read_now(batches_[1 - current_]);
      ahead_ = false;
      current_ = 1 - current_;
      read_ahead();
      return true;
    }
    int32_t record = 0;
    if (!next_record(record)) return false;
    fill(batches_[current_], record);
    read_now(batches_[current_]);
    return true;
  }

 private:
  struct Batch {
    std::vector<int32_t> numbers;
    std::unique_ptr<ContactRecord[]> records;
    std::unique_ptr<uint8_t[]> chosen;  // of each record, by prepare_records
  };
  // A reading thread, with the room of its part of a batch and its own
  // open file of the data file (a copy of the handle with another
  // descriptor): threads that share one open file share its counters, and
  // the processor caches pass them back and forth at every read.
  struct Reader {
    std::thread thread;
    engine::BatchRoom room;
    engine::DataFile file;
    platform::FileDescriptor own;
  };

  const Batch& current() const { return batches_[current_]; }

  // The index's next record; false (and no more) after the last.
  bool next_record(int32_t& record) {
    if (index_ended_) return false;
    steps_.next(index_, record, key_);
    if (!engine::engine_ok) index_ended_ = true;
    return !index_ended_;
  }

  // A batch from `record` on: the entries that follow, as many as fit.
  void fill(Batch& batch, int32_t record) {
    batch.numbers.clear();
    batch.numbers.push_back(record);
    while (batch.numbers.size() < static_cast<size_t>(batch_size_) && next_record(record)) {
      batch.numbers.push_back(record);
    }
    batch_size_ = std::min(2 * batch_size_, REPORT_BATCH);
  }

  void read_now(Batch& batch) {
    auto count = static_cast<int32_t>(batch.numbers.size());
    engine::read_record_batch(data_, batch.numbers.data(), count, batch.records.get());
    prepare_records(batch.records.get(), batch.chosen.get(), count, selection_);
  }

  // The batch after the current one, read by the reading threads (or here,
  // when no thread can be started) while the current one is handed out.
  void read_ahead() {
    int32_t record = 0;
    if (!reads_beside_ || !next_record(record)) return;
    Batch& batch = batches_[1 - current_];
    fill(batch, record);
    ahead_ = true;
    if (!start_readers()) return;  // next() reads the batch when it is needed
    {
      std::lock_guard<std::mutex> hold(lock_);
      asked_ = &batch;
      pieces_ = (static_cast<int32_t>(batch.numbers.size()) + READ_PIECE - 1) / READ_PIECE;
      pieces_left_ = pieces_;
      read_ok_ = true;
      ++asked_count_;
      taken_.store((asked_count_ & 0xFFFFFFFF) << 32, std::memory_order_release);
    }
    asked_for_.notify_all();
  }

  // The reading threads, started with the first batch read ahead: they
  // take no signal (they reach the program's own thread). False when no
  // thread can be started.
  bool start_readers() {
    if (running_ > 0 || tried_) return running_ > 0;
    tried_ = true;
    for (Reader& reader : readers_) {
      reader.room.reserve(READ_PIECE);
      reader.file = data_;
      std::string path = "/proc/self/fd/" + std::to_string(data_.fd);
      reader.own = platform::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (reader.own.valid()) reader.file.fd = reader.own.fd;
      if (!start_quiet_thread(reader.thread, [this, &reader] { read_asked_pieces(reader); })) break;
      ++running_;
    }
    return running_ > 0;
  }

  // The next piece of batch `number` that no thread has taken, taken; -1
  // when there is none (or the batch is no longer the one asked for).
  int32_t take_piece(uint64_t number, int32_t pieces) {
    uint64_t now = taken_.load(std::memory_order_acquire);
    for (;;) {
      auto piece = static_cast<int32_t>(now & 0xFFFFFFFF);
      if ((now >> 32) != (number & 0xFFFFFFFF) || piece >= pieces) return -1;
      if (taken_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return piece;
    }
  }

  // Reads piece `piece` of `batch` through `file` and prepares its records;
  // false when a record could not be read.
  bool read_piece(const engine::DataFile& file, engine::BatchRoom& room, Batch& batch,
                  int32_t piece) {
    auto count = static_cast<int32_t>(batch.numbers.size());
    int32_t first = piece * READ_PIECE;
    int32_t size = std::min(count - first, READ_PIECE);
    ContactRecord* records = batch.records.get() + first;
    if (!engine::read_record_batch_quietly(file, batch.numbers.data() + first, size, records,
                                           room)) {
      return false;
    }
    prepare_records(records, batch.chosen.get() + first, size, selection_);
    return true;
  }

  // Takes and reads the pieces of the batch asked for until none is left.
  // REQUIRES: lock_ held by `hold`; held again on return.
  void read_pieces(std::unique_lock<std::mutex>& hold, const engine::DataFile& file,
                   engine::BatchRoom& room) {
    if (asked_ == nullptr) return;  // all read already
    Batch& batch = *asked_;
    const uint64_t number = asked_count_;
    const int32_t pieces = pieces_;
    hold.unlock();
    for (int32_t piece = take_piece(number, pieces); piece >= 0;
         piece = take_piece(number, pieces)) {
      bool ok = read_piece(file, room, batch, piece);
      hold.lock();
      if (!ok) read_ok_ = false;
      if (--pieces_left_ == 0) {
        asked_ = nullptr;
        read_.notify_one();
      }
      hold.unlock();
    }
    hold.lock();
  }

  // A reading thread: the pieces it can take of each batch asked for,
  // until the walk ends.
  void read_asked_pieces(Reader& reader) {
    pthread_setname_np(pthread_self(), "report reader");
    uint64_t done = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      asked_for_.wait(hold, [this, done] { return asked_count_ != done || ended_; });
      if (asked_count_ == done) return;
      done = asked_count_;
      read_pieces(hold, reader.file, reader.room);
    }
  }

  // Waits until the batch asked for is read; `help`: reads the pieces
  // that no reading thread has taken yet here first.
  void finish_reading(bool help) {
    std::unique_lock<std::mutex> hold(lock_);
    if (help) read_pieces(hold, data_, room_);
    read_.wait(hold, [this] { return asked_ == nullptr; });
  }

  void stop_readers() {
    if (running_ == 0) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    asked_for_.notify_all();
    for (int i = 0; i < running_; ++i) readers_[static_cast<size_t>(i)].thread.join();
  }

  engine::DataFile& data_;
  engine::IndexFile& index_;
  contacts::IndexSteps steps_;
  const Selection& selection_;
  const bool reads_beside_;  // the program's own file layer: batches read beside
  Batch batches_[2];
  int current_ = 0;     // the batch handed out
  bool ahead_ = false;  // the other batch holds the next entries
  std::array<Reader, READERS> readers_;
  std::thread prefaulter_;  // fills the page tables of the cache's unused buffers
  int running_ = 0;         // reading threads started
  bool tried_ = false;      // whether they were started
  engine::BatchRoom room_;  // for the pieces this thread reads
  // Between this thread and the reading threads, under lock_: the batch
  // asked for until all its pieces are read, its pieces and how many are
  // not read yet, how many batches were asked for, whether all of the
  // batch could be read, and the end of the walk. taken_, outside the
  // lock: the batch asked for (the low 32 bits of its number) above the
  // pieces taken of it.
  std::mutex lock_;
  std::condition_variable asked_for_;
  std::condition_variable read_;
  Batch* asked_ = nullptr;
  int32_t pieces_ = 0;
  int32_t pieces_left_ = 0;
  uint64_t asked_count_ = 0;
  std::atomic<uint64_t> taken_{0};
  bool read_ok_ = false;
  bool ended_ = false;
  engine::KeyString key_{};  // the current entry's key: a date order's next step needs it
  int32_t at_ = 0;
  int32_t batch_size_ = FIRST_BATCH;  // of the next batch filled
  bool index_ended_ = false;
};

void write_record_lines() {
  std::array<std::string_view, MAX_RECORD_LINES> lines;
  for (int i = 0; i < record_lines.count; ++i)
    lines[static_cast<size_t>(i)] = line_of(record_lines, i);
  report_write_lines(std::span(lines.data(), static_cast<size_t>(record_lines.count)));
}

}  // namespace

// --- Selection ---------------------------------------------------------------

void blank_empty_fields(ContactRecord& record) {
  if (record.last_name.length == 0) contacts::set_text(record.last_name, " ");
  if (record.activity.length == 0) contacts::set_text(record.activity, " ");
  if (record.zip_code.length == 0) contacts::set_text(record.zip_code, " ");
  if (same_text(view_of(record.last_date), contacts::CLEARED_DATE))
    set_date(record.last_date, EMPTY_DATE_MARK);
  if (same_text(view_of(record.next_date), contacts::CLEARED_DATE))
    set_date(record.next_date, EMPTY_DATE_MARK);
}

// Reads the month at characters 1-2, the day at 4-5 and the year at 7-8. The characters between
// them are not checked, and the year may be any number read_number accepts.
bool valid_range_date(std::string_view text) {
  if (text.size() != 8) return false;
  int month = 0;
  int day = 0;
  int year = 0;
  if (!read_number(text.substr(0, 2), month) || month < 1 || month > 12) return false;
  // The month has passed its test by now, so days_in_month is asked only about 1 to 12.
  if (!read_number(text.substr(3, 2), day) || day < 1 || day > contacts::days_in_month(month)) {
    return false;
  }
  return read_number(text.substr(6, 2), year);
}

bool date_in_range(std::string_view date, std::string_view begin, std::string_view end) {
  return in_date_range(date, DateRange(begin, end));
}

bool record_selected(const ContactRecord& record, const ReportRanges& ranges) {
  return selected(record, Selection(ranges));
}

// --- Lines -------------------------------------------------------------------

void long_form_lines(const ContactRecord& record, std::string_view key1_label,
                     std::string_view key2_label, RecordLines& lines) {
  clear_lines(lines);
  // This line stays empty, as does the one begun at the end, so each long form has a blank line
  // above and below it.
  begin_line(lines);

  // "Ann", "B" and "Cole" give "Ann B. Cole"; without the middle initial the result is "Ann Cole".
  std::string_view first = view_of(record.first_name);
  std::string_view middle = view_of(record.middle_initial);
  build_name(
      {first, with_blank(first, " "), middle, with_blank(middle, ". "), view_of(record.last_name)});
  begin_report_line(lines);
  place_text(lines, 1, name_text);

  begin_report_line(lines);
  place_text(lines, 1, "Ac.:");
  place_text(lines, 5, view_of(record.activity));
  // Placed after the activity on purpose: whatever part of that text reaches columns 36-41 is
  // overwritten by the caption.
  place_text(lines, 36, " Pos.:");
  place_text(lines, 42, view_of(record.position));

  begin_report_line(lines);
  place_text(lines, 1, "Address:");
  place_text(lines, 9, view_of(record.address1));
  place_text(lines, 37, "Ph#1:");
  place_phone(lines, 42, view_of(record.phone1_area), view_of(record.phone1_exchange),
              view_of(record.phone1_number));
  place_text(lines, 57, "Ph#2:");
  place_phone(lines, 62, view_of(record.phone2_area), view_of(record.phone2_exchange),
              view_of(record.phone2_number));

  begin_report_line(lines);
  place_text(lines, 9, view_of(record.address2));

  begin_report_line(lines);
  place_pieces(lines, 9, {view_of(record.city), ", ", view_of(record.state)});
  place_text(lines, 32, "Last Date:");
  place_text(lines, 42, view_of(record.last_date));
  place_text(lines, 52, "Next Date:");
  place_text(lines, 62, view_of(record.next_date));

  begin_report_line(lines);
  place_text(lines, 9, view_of(record.zip_code));

  begin_report_line(lines);
  place_text(lines, 9, view_of(record.country));
  place_caption(lines, 32, key1_label, std::string_view::npos);
  place_text(lines, 42, view_of(record.key1));
  place_caption(lines, 52, key2_label, std::string_view::npos);
  place_text(lines, 62, view_of(record.key2));

  begin_report_line(lines);
  place_text(lines, 1, "Notes:");

  // Notes are appended, not placed, so they are not cut at REPORT_LINE_WIDTH. An empty note still
  // gives a line with its colon.
  for (const auto& note : record.notes) {
    begin_line(lines);
    append_text(lines, ":");
    append_text(lines, view_of(note));
  }
  begin_line(lines);
}

void short_form_lines(const ContactRecord& record, std::string_view key1_label,
                      std::string_view key2_label, RecordLines& lines) {
  clear_lines(lines);
  // The last name comes first here: "Cole", "Ann" and "B" give "Cole, A. B.".
  std::string_view first = view_of(record.first_name);
  std::string_view middle = view_of(record.middle_initial);
  // A missing first name leaves a blank where its initial stands.
  build_name({view_of(record.last_name), ", ", first.empty() ? " " : first.substr(0, 1), ". ",
              middle, with_blank(middle, ".")});

  begin_report_line(lines);
  place_text(lines, 1, name_text);
  // The name can be 50 characters long, so it has to be placed first; the activity then overwrites
  // it from column 22 on.
  place_text(lines, 22, view_of(record.activity));
  place_phone(lines, 49, view_of(record.phone1_area), view_of(record.phone1_exchange),
              view_of(record.phone1_number));
  place_phone(lines, 65, view_of(record.phone2_area), view_of(record.phone2_exchange),
              view_of(record.phone2_number));

  begin_report_line(lines);
  place_text(lines, 5, "Last:");
  place_text(lines, 10, view_of(record.last_date));
  place_text(lines, 22, "Next:");
  place_text(lines, 28, view_of(record.next_date));
  place_caption(lines, 38, key1_label, SHORT_CAPTION_MAX);
  place_text(lines, 49, view_of(record.key1));
  place_caption(lines, 59, key2_label, std::string_view::npos);
  place_text(lines, 70, view_of(record.key2));

  // The empty third line separates the records. print_short_form counts 3 lines for each record,
  // so a change in the number of lines must be made there too.
  begin_line(lines);
}

// Label lines are appended, so they are as long as their text and carry no filling blanks. The
// count is 4, or 3 without a second address line; print_mailing_label relies on it to fill up the
// label.
void label_lines(const ContactRecord& record, RecordLines& lines) {
  clear_lines(lines);
  std::string_view title = view_of(record.title);
  std::string_view first = view_of(record.first_name);
  std::string_view middle = view_of(record.middle_initial);
  build_name({title, with_blank(title, " "), first, with_blank(first, " "), middle,
              with_blank(middle, ". "), view_of(record.last_name)});

  begin_line(lines);
  append_text(lines, name_text);
  begin_line(lines);
  append_text(lines, view_of(record.address1));
  std::string_view address2 = view_of(record.address2);
  if (!address2.empty()) {
    begin_line(lines);
    append_text(lines, address2);
  }
  begin_line(lines);
  for (std::string_view piece :
       {view_of(record.city), std::string_view(", "), view_of(record.state), std::string_view("  "),
        view_of(record.zip_code), std::string_view("  "), view_of(record.country)}) {
    append_text(lines, piece);
  }
}

// --- Printing ----------------------------------------------------------------

void print_long_form() {
  if (printer_like()) report_printer_reset();
  long_form_lines(contacts::record_buffer, screen::key1_label, screen::key2_label, record_lines);
  write_record_lines();
  ++report_counter;
  // The count runs 1, 2, 3 and returns to 0 with the form feed. On the screen report_pause follows
  // each record instead.
  if (printer_like() && report_counter >= 3) {
    report_counter = 0;
    report_form_feed();  // three records to a printed page
  }
  if (on_screen()) report_pause();
}

void print_short_form() {
  short_form_lines(contacts::record_buffer, screen::key1_label, screen::key2_label, record_lines);
  write_record_lines();
  if (on_screen()) {
    report_counter = static_cast<int16_t>(report_counter + 3);
    // From 0, the count goes 3, 6, 9, 12, 15, so the pause comes after the fifth record, before a
    // further one is written to the window.
    if (report_counter > 14) {
      report_pause();
      report_counter = 0;
    }
  }
}

void print_mailing_label() {
  label_lines(contacts::record_buffer, record_lines);
  write_record_lines();
  if (printer_like()) {
    // Brings each label to the same height, 5 lines, before the spacing: a label of 3 lines gets 2
    // line ends, one of 4 gets 1. Without this the labels would drift on the paper whenever a
    // second address line is missing.
    for (int i = record_lines.count; i < 5; ++i) report_line_end();
    for (int i = 0; i < screen::label_spacing; ++i) report_line_end();
  } else {
    report_line_end();
  }
  if (on_screen()) {
    ++report_counter;
    if (report_counter == 2) {
      report_pause();
      report_counter = 0;
    }
  }
}

void report_pause() {
  screen::text_color(7);
  screen::console_write("Press any key for next record, <Esc> to quit ...");
  screen::show_cursor();
  screen::text_color(14);
  screen::KeyPress key = screen::get_key();
  // Esc only clears the flag; run_report still moves to the next index entry before its loop ends.
  if (!key.ordinary && key.code == screen::KEY_ESC) report_continue = false;
  // Drops keys typed ahead, so that they do not answer the next pause as well.
  screen::flush_keyboard();
  screen::hide_cursor();
  screen::clear_window();
}

void run_report() {
  report_continue = true;
  // Report orders are the index orders, numbered alike.
  engine::IndexFile* index = contacts::main_database().order_index(program::ReportOrder);
  if (index == nullptr) return;
  // The date orders walk their index in the window's order.
  const Selection selection(report_ranges);
  IndexWalk walk(contacts::main_database().data_file(), *index,
                 contacts::index_steps(contacts::date_index_order(program::ReportOrder)),
                 selection);
  if (!walk.start()) {
    report_continue = false;  // an empty index: nothing opened, nothing shown
    return;
  }
  open_report_output();
  do {
    // The record as prepare_records left it: in use, blanks substituted,
    // selected or not.
    walk.read(contacts::record_buffer);
    if (walk.chosen()) {
      switch (program::report_format) {
        case 1:
          print_long_form();
          break;
        case 2:
          print_short_form();
          break;
        case 3:
          print_mailing_label();
          break;
        default:
          break;
      }
    }
    if (!walk.next()) report_continue = false;
  } while (report_continue);

  if (on_screen()) {
    screen::open_popup(60, 19, 80, 24, 14, 0, screen::DOUBLE_FRAME, "");
    screen::console_line_end();
    screen::text_color(23);
    screen::console_write("  Report Complete");
    screen::console_line_end();
    screen::console_line_end();
    screen::text_color(7);
    screen::console_write(" Press any key ...");
    screen::show_cursor();
    screen::flush_keyboard();
    wait_key_then_flush();
    screen::hide_cursor();
    screen::close_popup();
  }
  close_report_output();
}

}  // namespace reports
