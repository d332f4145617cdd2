#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "interchange/commands.h"
#include "interchange/csv.h"
#include "interchange/name_order.h"
#include "interchange/progress.h"
#include "interchange/store.h"
#include "interchange/text.h"
#include "interchange/vcard.h"
#include "platform/command_line.h"

namespace interchange {

namespace {

constexpr size_t RECORD_SIZE = contacts::CONTACT_RECORD_SIZE;

// What standard input's check keeps of each contact beside its record.
struct SpilledUid {
  int32_t line = 0;
  uint8_t has_uid = 0;
  contacts::Uuid uid{};
};

// The contacts of the database by UID (stored or by content), with the
// content hash of each: 24 bytes a contact, sorted for a binary search.
struct KnownContact {
  contacts::Uuid uid{};
  uint64_t hash = 0;
  bool operator<(const KnownContact& other) const { return uid < other.uid; }
};
using KnownContacts = std::vector<KnownContact>;

const KnownContact* find_known(const KnownContacts& known, const ImportedContact& c) {
  if (!c.has_uid) return nullptr;
  auto at = std::lower_bound(known.begin(), known.end(), KnownContact{c.uid, 0});
  return at != known.end() && at->uid == c.uid ? &*at : nullptr;
}

// A file of 16-byte UUIDs, the check's record of the cards' UIDs of our
// form, read a block at a time from its start: `each` is called with
// every UUID in it. False with `error` when it cannot be read whole.
std::string uid_file_error(const char* why) {
  return std::string("a file of our own for the cards' UIDs: ") + why;
}
template <typename Each>
bool each_spilled_uid(FILE* file, size_t count, std::string& error, Each each) {
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    error = uid_file_error(std::strerror(errno));
    return false;
  }
  contacts::Uuid block[1024];
  for (size_t left = count; left > 0;) {
    size_t want = std::min(left, std::size(block));
    if (std::fread(block, sizeof block[0], want, file) != want) {
      error = uid_file_error(std::ferror(file) ? std::strerror(errno) : "cut short");
      return false;
    }
    for (size_t k = 0; k < want; ++k) each(block[k]);
    left -= want;
  }
  return true;
}

// The contacts of the database here that cards of the check have the UID
// of (`uids`, `count` of them in the check's file), into `known`; the
// number of those cards into `already`. Only the smaller side is held: a
// database of no more contacts than there are such cards is kept whole
// (24 bytes a contact, none for a first import) and the file read past it;
// else the cards' UIDs are kept (16 bytes a card) and the database read
// past them. False with `error` when the file cannot be read; no database
// here means nothing is known.
bool match_known(FILE* uids, size_t count, KnownContacts& known, size_t& already,
                 std::string& error) {
  already = 0;
  NameOrder stored;
  std::string no_database;
  if (count == 0 || !stored.open(no_database)) return true;
  const bool keep_database = stored.expected() <= static_cast<int64_t>(count);
  std::vector<contacts::Uuid> cards;
  if (keep_database) {
    known.reserve(static_cast<size_t>(std::max<int64_t>(stored.expected(), 0)));
  } else {
    cards.reserve(count);
    if (!each_spilled_uid(uids, count, error,
                          [&cards](const contacts::Uuid& uid) { cards.push_back(uid); })) {
      return false;
    }
    std::sort(cards.begin(), cards.end());
  }
  while (const NameOrderContact* c = stored.next()) {
    KnownContact k;
    if (!our_uid(c->uid, k.uid)) continue;
    if (!keep_database && !std::binary_search(cards.begin(), cards.end(), k.uid)) continue;
    k.hash = contacts::content_hash(*c->contact);
    known.push_back(k);
  }
  std::sort(known.begin(), known.end());
  auto count_card = [&known, &already](const contacts::Uuid& uid) {
    ImportedContact c;
    c.has_uid = true;
    c.uid = uid;
    if (find_known(known, c) != nullptr) ++already;
  };
  if (known.empty()) return true;
  if (!keep_database) {
    std::for_each(cards.begin(), cards.end(), count_card);
    return true;
  }
  return each_spilled_uid(uids, count, error, count_card);
}

struct Input {
  std::string name;  // as given, for messages
  std::string path;  // "" for standard input
  // What the check found, to see at the second reading that the file is
  // the one checked: device, inode, size, modification time.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  size_t contacts = 0;
};

// What a file other than a regular one is, for the refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string not_a_file(const std::string& name, mode_t mode) {
  return name + " is " + kind_of(mode) + ", not a file of contacts";
}

// The inputs named on the command line: a directory stands for its .vcf
// files in name order. Only regular files are read (a named pipe with no
// writer would wait for ever), and standard input once.
bool expand(const std::vector<std::string>& args, std::vector<Input>& inputs, std::string& error) {
  bool standard_input = false;
  for (const std::string& arg : args) {
    if (arg == "-") {
      if (standard_input) {
        error = "standard input is named twice; it can be read once";
        return false;
      }
      standard_input = true;
      inputs.push_back({"standard input", ""});
      continue;
    }
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0) {
      error = arg + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      inputs.push_back({arg, arg});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = not_a_file(arg, st.st_mode);
      return false;
    }
    DIR* dir = ::opendir(arg.c_str());
    if (dir == nullptr) {
      error = arg + ": " + std::strerror(errno);
      return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vcf") == 0) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::string prefix = arg.back() == '/' ? arg : arg + "/";
    for (const std::string& name : names) {
      if (::stat((prefix + name).c_str(), &st) != 0) {
        error = prefix + name + ": " + std::strerror(errno);
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        error = not_a_file(prefix + name, st.st_mode);
        return false;
      }
      inputs.push_back({prefix + name, prefix + name});
    }
  }
  return true;
}

// A file of our own in a private directory of TMPDIR (or /tmp), removed
// from there at once: it goes when the process does, however it ends.
FILE* private_file(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cordexa-import-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    error = dir + ": " + std::strerror(errno);
    return nullptr;
  }
  std::string path = dir + "/spill";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int err = errno;
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  FILE* file = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) ::close(fd);
    error = dir + ": " + std::strerror(fd >= 0 ? errno : err);
  }
  return file;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

// The line feeds in `text`, counted a run of at most 255 bytes at a time
// into one byte, which the compiler turns into a comparison of many bytes
// at once: a block of cards is counted whole.
int line_feeds(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    size_t run = std::min<size_t>(text.size() - at, 255);
    uint8_t in_run = 0;
    for (size_t k = 0; k < run; ++k) in_run += text[at + k] == '\n';
    count += in_run;
    at += run;
  }
  return static_cast<int>(count);
}

// One input read a piece at a time, contact by contact: a vCard file
// whole cards a block at a time, a CSV file its header row and then rows
// a block at a time, each piece parsed as the whole file would be (its
// line numbers too). Memory holds one piece: a block (or one card larger
// than that) and its contacts.
class InputReader {
 public:
  // Reads from `fd`, not owned; `name` for messages. Without `map`, the
  // cards of a vCard file are only read (for the check): their contacts
  // hold nothing but their line.
  InputReader(int fd, std::string name, bool map = true)
      : fd_(fd), name_(std::move(name)), map_(map) {}

  // The next contact (valid until the next call); nullptr at the end or
  // on a fault, `message` ("NAME:LINE: ...") set then.
  ImportedContact* next(std::string& message) {
    while (at_ >= count_) {
      if (done_) return nullptr;
      if (!next_piece(message)) {
        done_ = true;
        return nullptr;
      }
    }
    return &contacts_[at_++];
  }

 private:
  static constexpr size_t READ_BLOCK = 1 << 16;
  static constexpr size_t PIECE_BLOCK = 1 << 16;
  enum class Kind { unknown, vcard, csv, none };

  // More bytes behind pos_; false at the end of the input or on an error
  // (read_error_ set).
  bool read_more() {
    if (eof_) return false;
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    size_t old = buffer_.size();
    buffer_.resize(old + READ_BLOCK);
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data() + old, READ_BLOCK);
    } while (got < 0 && errno == EINTR);
    buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) read_error_ = errno;
    if (got <= 0) eof_ = true;
    return got > 0;
  }
  std::string_view rest() const { return std::string_view(buffer_).substr(pos_); }

  bool fail(std::string& message, int line, const std::string& what) {
    message = printable(name_) + ":" + std::to_string(line) + ": " + what;
    return false;
  }
  bool read_failed(std::string& message) {
    message = name_ + ": " + std::strerror(read_error_);
    return false;
  }

  // Which format the input is, from its first characters.
  bool find_kind(std::string& message) {
    for (;;) {
      std::string_view start = rest();
      if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
      size_t first = start.find_first_not_of(" \t\r\n");
      if (first != std::string_view::npos && (start.size() >= first + 11 || eof_)) {
        std::string head(start.substr(first, 11));
        for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (head == "BEGIN:VCARD") {
          kind_ = Kind::vcard;
        } else if (looks_like_our_csv(rest())) {
          kind_ = Kind::csv;
        } else {
          return fail(message, 1, "neither a vCard nor a CSV file with our field names");
        }
        return true;
      }
      if (!read_more()) {
        if (read_error_ != 0) return read_failed(message);
        if (first == std::string_view::npos) {
          kind_ = Kind::none;  // an empty file holds no contacts
          return true;
        }
      }
    }
  }

  static bool is_card_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() != 9) return false;
    std::string upper(line);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "END:VCARD";
  }

  // Whole cards, a block's worth, parsed where they lie in the buffer: the
  // lines up to the first END:VCARD that ends a block or more in and that
  // no folded line continues, or the rest of the input. Only the lines from
  // the one that crosses the block's end on are looked at: no card end
  // before it ends the piece.
  bool next_vcard(std::string& message) {
    while (rest().size() < PIECE_BLOCK && read_more()) {
    }
    size_t length = rest().size();
    if (length >= PIECE_BLOCK) {
      size_t before = rest().rfind('\n', PIECE_BLOCK - 2);
      size_t line = before == std::string_view::npos ? 0 : before + 1;
      for (;;) {
        size_t end;
        while ((end = rest().find('\n', line)) == std::string_view::npos && read_more()) {
        }
        size_t stop = end == std::string_view::npos ? rest().size() : end + 1;
        length = stop;
        if (line >= stop) break;  // the end of the input
        if (is_card_end(rest().substr(line, stop - line))) {
          if (stop >= rest().size()) read_more();
          bool continued = stop < rest().size() && (rest()[stop] == ' ' || rest()[stop] == '\t');
          if (!continued) break;
        }
        line = stop;
      }
    }
    if (read_error_ != 0) return read_failed(message);
    if (length == 0) return false;
    std::string_view piece = rest().substr(0, length);
    int first_line = line_;
    line_ += line_feeds(piece);
    pos_ += length;
    // The check reuses its contacts, which hold no more than a UID.
    auto take = [this, first_line](const Vcard& card) {
      if (count_ == contacts_.size()) contacts_.emplace_back();
      ImportedContact& c = contacts_[count_++];
      if (map_) {
        c = contact_from_vcard(card);
      } else {
        c.has_uid = false;
        take_uid(card, c);
      }
      c.line = card.line + first_line - 1;
    };
    ParseError error;
    bool ok = map_ ? parse_vcards(piece, take, error) : check_vcards(piece, take, error);
    if (!ok) return fail(message, error.line + first_line - 1, error.message);
    return true;
  }

  // One CSV row from pos_ into `piece`, its line breaks counted as the CSV
  // reader counts them (csv.cpp: the blank lines before it, a break inside
  // quotes, its end); false at the end of the input.
  bool take_row(std::string& piece) {
    size_t at = pos_;
    int line = line_;
    auto more = [&] {
      size_t offset = at - pos_;
      bool got = read_more();
      at = pos_ + offset;
      return got;
    };
    // Blank lines first.
    for (;;) {
      if (at >= buffer_.size() && !more()) break;
      if (at >= buffer_.size()) continue;
      if (buffer_[at] != '\n' && buffer_[at] != '\r') break;
      if (buffer_[at] == '\n') ++line;
      ++at;
    }
    if (at >= buffer_.size()) {
      pos_ = at;
      line_ = line;
      return false;
    }
    bool quoted = false;
    for (;;) {
      if (at >= buffer_.size() && !more()) break;
      if (at >= buffer_.size()) continue;
      char c = buffer_[at];
      if (quoted) {
        if (c == '"') {
          if (at + 1 >= buffer_.size() && more()) continue;
          if (at + 1 < buffer_.size() && buffer_[at + 1] == '"') {
            at += 2;
            continue;
          }
          quoted = false;
        } else if (c == '\n') {
          ++line;
        }
        ++at;
        continue;
      }
      if (c == '"') {
        quoted = true;
      } else if (c == '\r' || c == '\n') {
        if (c == '\r' && at + 1 >= buffer_.size()) more();
        if (c == '\r' && at + 1 < buffer_.size() && buffer_[at + 1] == '\n') ++at;
        ++at;
        ++line;
        break;
      }
      ++at;
    }
    piece.append(buffer_, pos_, at - pos_);
    pos_ = at;
    line_ = line;
    return true;
  }

  // The header row once, then rows up to a block's worth, parsed behind it.
  bool next_csv(std::string& message) {
    bool first = !header_taken_;
    if (first) {
      take_row(header_);
      header_end_line_ = line_;
      header_taken_ = true;
    }
    piece_ = header_;
    int first_line = line_;
    bool rows = false;
    while (piece_.size() - header_.size() < PIECE_BLOCK && take_row(piece_)) rows = true;
    if (read_error_ != 0) return read_failed(message);
    if (!rows && !first) return false;
    ParseError error;
    contacts_.clear();
    bool ok = parse_csv(piece_, contacts_, error);
    count_ = contacts_.size();
    int offset = first_line - header_end_line_;
    for (ImportedContact& c : contacts_) c.line += offset;
    // A fault in the header is where it is; one in a row behind it.
    if (!ok) {
      return fail(message, error.line >= header_end_line_ ? error.line + offset : error.line,
                  error.message);
    }
    return true;
  }

  bool next_piece(std::string& message) {
    count_ = 0;
    at_ = 0;
    if (kind_ == Kind::unknown && !find_kind(message)) return false;
    switch (kind_) {
      case Kind::vcard:
        return next_vcard(message);
      case Kind::csv:
        return next_csv(message);
      default:
        return false;
    }
  }

  int fd_;
  std::string name_;
  bool map_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  int read_error_ = 0;
  int line_ = 1;  // the line at pos_
  Kind kind_ = Kind::unknown;
  std::string piece_;
  std::string header_;
  int header_end_line_ = 1;
  bool header_taken_ = false;
  std::vector<ImportedContact> contacts_;
  size_t count_ = 0;  // of contacts_, the piece's
  size_t at_ = 0;
  bool done_ = false;
};

// An input opened for reading: a regular file (checked once it is open,
// so that nothing else can stand in its place), or standard input.
int open_input(const Input& input, struct stat& st, std::string& error) {
  if (input.path.empty()) return STDIN_FILENO;
  int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = input.name + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = not_a_file(input.name, st.st_mode);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// What the end of the import reports: every change, contact by contact,
// in a file of our own (`changes`), the properties that had no field, and
// whether anything changed (any change at all, and anything not
// imported, gives EXIT_CUT).
struct Report {
  FILE* changes = nullptr;
  std::map<std::string, int> skipped;
  bool changed = false;
  std::string error;  // the file of changes could not be written

  void note(const std::string& source, const ImportedContact& c) {
    for (const std::string& name : c.skipped) ++skipped[name];
    if (!c.skipped.empty()) changed = true;
    if (c.changes.empty()) return;
    changed = true;
    std::string label =
        printable(source) + ":" + std::to_string(c.line) + ": " + display_name(c.fields);
    for (const FieldChange& change : c.changes) {
      if (error.empty() &&
          std::fprintf(changes, "%s: %s\n", label.c_str(), describe_change(change).c_str()) < 0) {
        error = std::string("a file of our own for the list of changes: ") + std::strerror(errno);
      }
    }
  }
};

// The first reading: every input parsed and checked, and counted. Regular
// files are only read (their cards mapped in the second reading); standard
// input's contacts are kept: their records (569 bytes each, a SpilledUid
// behind each) in `spill`, what the end reports in `report`. The
// contacts' UIDs of our form go to `uids` (below).
struct Check {
  FILE* spill = nullptr;
  Report report;  // of standard input
  size_t total = 0;
  // The contacts' UIDs of our form, 16 bytes each, in a file of our own
  // (made at the first): matched against the database's under the lock.
  OwnedFile uids;
  size_t uid_count = 0;
  std::string error;  // a failure that is no fault of an input

  void keep_uid(const contacts::Uuid& uid) {
    if (!error.empty()) return;
    if (!uids) uids.reset(private_file(error));
    if (!uids) return;
    if (std::fwrite(uid.data(), uid.size(), 1, uids.get()) != 1) {
      error = uid_file_error(std::strerror(errno));
      return;
    }
    ++uid_count;
  }
};

// Checks one input; false with `message` when it is malformed or cannot
// be read.
bool check_input(Input& input, Check& check, ProgressLine& progress, std::string& message) {
  struct stat st {};
  int fd = open_input(input, st, message);
  if (fd < 0) return false;
  input.device = st.st_dev;
  input.inode = st.st_ino;
  input.size = st.st_size;
  input.modified = st.st_mtim;
  bool standard_input = input.path.empty();
  InputReader reader(fd, input.name, standard_input);
  contacts::ContactRecord record;
  size_t count = 0;
  while (ImportedContact* c = reader.next(message)) {
    ++count;
    if (c->has_uid) check.keep_uid(c->uid);
    if (standard_input) {
      check.report.note(input.name, *c);
      contacts::fields_to_record(c->fields, record);
      SpilledUid uid{c->line, c->has_uid, c->uid};
      if (check.error.empty() && (std::fwrite(&record, RECORD_SIZE, 1, check.spill) != 1 ||
                                  std::fwrite(&uid, sizeof uid, 1, check.spill) != 1)) {
        check.error = std::string("a file of our own for standard input: ") + std::strerror(errno);
      }
    }
    progress.update(check.total + count, 0);
  }
  if (fd != STDIN_FILENO) ::close(fd);
  if (!message.empty()) return false;
  input.contacts = count;
  check.total += count;
  return true;
}

// The second reading, contact by contact, for add_imported: each regular
// file read again (and found to be the one checked), its changes noted in
// `report`; standard input's records from the spill, its changes from the
// check's report. A difference stops it, `stop` saying why.
struct Adding {
  std::vector<Input>& inputs;
  FILE* spill;
  Report& report;
  const Report& standard_input;
  const KnownContacts& known;
  size_t input = 0;
  size_t already = 0;  // contacts passed over: their UID is the database's
  size_t taken = 0;    // of the current input
  int fd = -1;
  std::unique_ptr<InputReader> reader;
  std::string stop;

  ~Adding() { close_input(); }
  void close_input() {
    reader.reset();
    if (fd >= 0 && fd != STDIN_FILENO) ::close(fd);
    fd = -1;
  }
  bool changed(const Input& in, const std::string& why) {
    stop = in.name + " " + why + " since it was checked";
    return false;
  }
  // Standard input's changes, in their place among the others'.
  void take_standard_input_report() {
    for (const auto& [name, n] : standard_input.skipped) report.skipped[name] += n;
    report.changed = report.changed || standard_input.changed;
    std::rewind(standard_input.changes);
    char block[1 << 14];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, standard_input.changes)) > 0) {
      if (report.error.empty() && std::fwrite(block, 1, got, report.changes) != got) {
        report.error =
            std::string("a file of our own for the list of changes: ") + std::strerror(errno);
      }
    }
  }
  // A contact whose UID is a contact's of the database is not added again;
  // one whose contents differ from that contact's is named.
  bool passed_over(const std::string& source, const ImportedContact& c,
                   const contacts::ContactRecord& record) {
    const KnownContact* k = find_known(known, c);
    if (k == nullptr) return false;
    ++already;
    if (contacts::content_hash(record) != k->hash) {
      report.changed = true;
      if (report.error.empty() &&
          std::fprintf(report.changes,
                       "%s:%d: %s: already in the database under its UID, but its contents "
                       "differ; not imported (`cordexa sync` takes in a folder's changes)\n",
                       printable(source).c_str(), c.line, display_name(c.fields).c_str()) < 0) {
        report.error =
            std::string("a file of our own for the list of changes: ") + std::strerror(errno);
      }
    }
    return true;
  }
  bool next(contacts::ContactRecord& record) {
    while (input < inputs.size()) {
      Input& in = inputs[input];
      if (in.path.empty() && taken == 0) take_standard_input_report();
      if (taken == in.contacts) {
        close_input();
        ++input;
        taken = 0;
        continue;
      }
      if (in.path.empty()) {
        if (taken == 0 && std::fseek(spill, 0, SEEK_SET) != 0) return changed(in, "was lost");
        SpilledUid uid;
        if (std::fread(&record, RECORD_SIZE, 1, spill) != 1 ||
            std::fread(&uid, sizeof uid, 1, spill) != 1) {
          return changed(in, "was lost");
        }
        ++taken;
        if (!known.empty() && uid.has_uid != 0) {
          ImportedContact c;
          c.has_uid = true;
          c.uid = uid.uid;
          c.line = uid.line;
          for (int field = 1; field <= contacts::FIELD_COUNT; ++field) {
            contacts::field_text(c.fields, field) = contacts::stored_text(record, field);
          }
          if (passed_over(in.name, c, record)) continue;
        }
        return true;
      }
      if (fd < 0) {
        struct stat st {};
        fd = open_input(in, st, stop);
        if (fd < 0) return false;
        if (st.st_dev != in.device || st.st_ino != in.inode || st.st_size != in.size ||
            st.st_mtim.tv_sec != in.modified.tv_sec || st.st_mtim.tv_nsec != in.modified.tv_nsec) {
          return changed(in, "was changed");
        }
        reader = std::make_unique<InputReader>(fd, in.name);
      }
      std::string message;
      ImportedContact* c = reader->next(message);
      if (c == nullptr) return changed(in, "was changed");
      contacts::fields_to_record(c->fields, record);
      ++taken;
      if (passed_over(in.name, *c, record)) continue;
      report.note(in.name, *c);
      return true;
    }
    return false;
  }
};

}  // namespace

int run_import(const std::vector<std::string>& args) {
  std::vector<Input> inputs;
  std::string error;
  if (!expand(args, inputs, error)) return fail(error + "; nothing imported");
  // Everything is read and checked before the first contact is added; the
  // directory is locked only then.
  OwnedFile changes(private_file(error));
  if (!changes) return fail(error + "; nothing imported");
  OwnedFile spill, spill_changes;
  Check check;
  if (std::any_of(inputs.begin(), inputs.end(), [](const Input& in) { return in.path.empty(); })) {
    spill.reset(private_file(error));
    if (spill) spill_changes.reset(private_file(error));
    if (!spill_changes) return fail(error + "; nothing imported");
    check.spill = spill.get();
    check.report.changes = spill_changes.get();
  }
  bool malformed = false;
  {
    ProgressLine progress("Checking contacts");
    for (Input& input : inputs) {
      std::string message;
      if (!check_input(input, check, progress, message)) {
        progress.break_line();
        std::fprintf(stderr, "%s\n", message.c_str());
        malformed = true;
      }
    }
    if (!malformed) progress.finish(check.total);
  }
  if (malformed) return fail("malformed input; nothing imported");
  if (check.error.empty()) check.error = check.report.error;
  if (check.error.empty() && spill &&
      (std::fflush(spill.get()) != 0 || std::fflush(spill_changes.get()) != 0)) {
    check.error = std::string("a file of our own for standard input: ") + std::strerror(errno);
  }
  if (check.error.empty() && check.uids && std::fflush(check.uids.get()) != 0) {
    check.error = uid_file_error(std::strerror(errno));
  }
  if (!check.error.empty()) return fail(check.error + "; nothing imported");
  if (int refused = take_directory_lock(); refused != EXIT_OK) return refused;
  install_stop_signals();
  // Cards of UIDs of our form may be contacts of this database already
  // (an export of it): those are counted, not added again.
  KnownContacts known;
  size_t already = 0;
  if (!match_known(check.uids.get(), check.uid_count, known, already, error)) {
    return fail(error + "; nothing imported");
  }
  check.uids.reset();
  if (already == 0) KnownContacts().swap(known);
  const size_t to_add = check.total - already;
  Report report;
  report.changes = changes.get();
  Adding adding{inputs, spill.get(), report, check.report, known};
  size_t done = 0;
  {
    ProgressLine progress("Importing contacts");
    bool made = add_imported(
        to_add, [&adding](contacts::ContactRecord& record) { return adding.next(record); },
        [&progress, &done, to_add](size_t added) {
          done = added;
          progress.update(added, to_add);
        });
    if (made && to_add > 0) progress.finish(done);
    // The contacts behind the last one added, all passed over, for what
    // they say.
    if (made) {
      contacts::ContactRecord rest;
      while (adding.next(rest)) {
      }
      adding.stop.clear();
    }
    if (!made) progress.break_line();
    if (!made && adding.stop.empty()) adding.stop = "the import was abandoned";
  }
  if (!adding.stop.empty()) {
    std::fprintf(stderr, "%s: %s; %s.\n", command_name(), adding.stop.c_str(),
                 nothing_added_text(to_add).c_str());
    return EXIT_STOPPED;
  }
  // What had to change, contact by contact.
  std::rewind(changes.get());
  char block[1 << 14];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, changes.get())) > 0) {
    std::fwrite(block, 1, got, stderr);
  }
  if (!report.error.empty()) std::fprintf(stderr, "%s: %s\n", command_name(), report.error.c_str());
  if (!report.skipped.empty()) {
    std::string names;
    for (const auto& [name, count] : report.skipped) {
      names += (names.empty() ? "" : ", ") + printable(name) + " (" + std::to_string(count) + ")";
    }
    std::fprintf(stderr, "%s: not imported, with no field for them: %s\n", command_name(),
                 names.c_str());
  }
  if (already > 0) {
    std::fprintf(stderr, "%s: %s already in the database (by UID); not added again.\n",
                 command_name(),
                 platform::counted(static_cast<long>(already), "contact", "contacts").c_str());
  }
  std::fprintf(stderr, "%s: %s imported%s.\n", command_name(),
               platform::counted(static_cast<long>(to_add), "contact", "contacts").c_str(),
               report.changed ? "; some values were changed or not imported (listed above)" : "");
  return report.changed ? EXIT_CUT : EXIT_OK;
}

}  // namespace interchange
