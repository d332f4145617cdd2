#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "interchange/calendar.h"
#include "interchange/card_list.h"
#include "interchange/commands.h"
#include "interchange/contact_card.h"
#include "interchange/csv.h"
#include "interchange/name_order.h"
#include "interchange/progress.h"
#include "interchange/store.h"
#include "interchange/text.h"
#include "platform/files.h"

namespace interchange {

namespace {

// The 26 texts of `record` into `fields`, keeping their strings' room from
// one contact to the next.
void stored_fields(const contacts::ContactRecord& record, contacts::FormFields& fields) {
  for (int field = 1; field <= contacts::FIELD_COUNT; ++field) {
    contacts::field_text(fields, field) = contacts::stored_text(record, field);
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The temporary file of the output being written, for an ending that
// does not come back (the engine's fatal error) to remove.
std::string unfinished_file;

void remove_unfinished_file() {
  if (!unfinished_file.empty()) ::unlink(unfinished_file.c_str());
}

// The temporary file beside a target: its name, this, and mkstemp's six
// letters and digits.
constexpr std::string_view TEMPORARY_INFIX = ".interchange-";
constexpr size_t TEMPORARY_SUFFIX = 6;

// When this export began: a temporary file written since may be another
// export's, begun meanwhile.
timespec export_began{};

bool written_before(const struct stat& st, const timespec& moment) {
  return st.st_mtim.tv_sec < moment.tv_sec ||
         (st.st_mtim.tv_sec == moment.tv_sec && st.st_mtim.tv_nsec < moment.tv_nsec);
}

// Removes the temporary files in `dir` that exports killed before their
// rename left there (nothing else removes them): "<target>.interchange-"
// and mkstemp's six, for a target name `ours` accepts. Only names of our
// own making, regular files of this user last written before this export
// began, whose lock no live export holds (each export holds one on its
// temporary file until it is renamed or the process ends), and still the
// file that was looked at when it goes: never a target, never another file.
void remove_stale_temporaries(const std::string& dir,
                              const std::function<bool(std::string_view target)>& ours) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    const size_t infix = name.size() - std::min(name.size(), TEMPORARY_SUFFIX);
    if (name.size() <= TEMPORARY_INFIX.size() + TEMPORARY_SUFFIX ||
        name.substr(infix - TEMPORARY_INFIX.size(), TEMPORARY_INFIX.size()) != TEMPORARY_INFIX) {
      continue;
    }
    std::string_view target = name.substr(0, infix - TEMPORARY_INFIX.size());
    std::string_view suffix = name.substr(infix);
    if (!ours(target) || !std::all_of(suffix.begin(), suffix.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0;
        })) {
      continue;
    }
    const std::string file = dir + (dir.back() == '/' ? "" : "/") + std::string(name);
    platform::FileDescriptor temporary(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!temporary.valid() || ::fstat(temporary.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || !written_before(st, export_began) ||
        ::flock(temporary.fd, LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    struct stat now;
    if (::lstat(file.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      ::unlink(file.c_str());
    }
  }
  ::closedir(listing);
}

// The text of an export on its way to `path`: through a temporary file
// beside it, written out a block at a time as `text` grows (an export of
// many contacts never holds the whole of it), renamed over `path` once
// complete (and, when `durable`, on disk). "-" is standard output, and an
// existing FILE that is no regular file (a device, a named pipe) is
// written straight, a block at a time as well: a rename would put a file
// in the place of the device. An output file not finished is removed.
struct Output {
  static constexpr size_t BLOCK = 1 << 16;
  std::string path;
  std::string text;
  std::string temp;
  int fd = -1;
  bool direct = false;

  // `straight`: a FILE the user named, which may be a device; a card in a
  // directory never is (whatever stands in its place is renamed over).
  bool open(const std::string& target, std::string& error, bool straight = true) {
    path = target;
    text.reserve(BLOCK + BLOCK / 4);
    if (path == "-") {
      fd = STDOUT_FILENO;
      direct = true;
      return true;
    }
    struct stat st;
    if (straight && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // Not waiting for a reader of a named pipe that has none.
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return fail_with(error, errno);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      direct = true;
      return true;
    }
    // One file, not each card of a directory export (a listing each).
    if (straight) {
      const size_t slash = path.rfind('/');
      const std::string name = path.substr(slash + 1);
      remove_stale_temporaries(slash == std::string::npos ? "." : path.substr(0, slash + 1),
                               [&name](std::string_view named) { return named == name; });
    }
    temp = path + std::string(TEMPORARY_INFIX) + std::string(TEMPORARY_SUFFIX, 'X');
    fd = ::mkstemp(temp.data());
    if (fd < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    unfinished_file = temp;
    // Held until the process ends: the file is a live export's.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // mkstemp makes it 0600; an address book is an ordinary file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return true;
  }
  bool to_standard_output() const { return direct && fd == STDOUT_FILENO; }
  // Writes out what `text` holds once that is a block or more.
  bool write_block(std::string& error) {
    if (text.size() < BLOCK) return true;
    if (!write_all(fd, text)) return fail_with(error, errno);
    text.clear();
    return true;
  }
  bool finish(std::string& error, bool durable = true) {
    if (direct) {
      if (write_all(fd, text)) return true;
      return fail_with(error, errno);
    }
    if (!write_all(fd, text) || (durable && ::fsync(fd) != 0)) return fail_with(error, errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0 || ::rename(temp.c_str(), path.c_str()) != 0) return fail_with(error, errno);
    temp.clear();
    unfinished_file.clear();
    return true;
  }
  bool fail_with(std::string& error, int err) {
    error =
        (to_standard_output() ? std::string("standard output") : path) + ": " + std::strerror(err);
    return false;
  }
  ~Output() {
    if (fd >= 0 && fd != STDOUT_FILENO) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    unfinished_file.clear();
  }
};

// All of `text` to `path`, as above: a card or the card list of a
// directory export, renamed over whatever stands there.
bool write_output(const std::string& path, const std::string& text, std::string& error,
                  bool durable = true) {
  Output output;
  if (!output.open(path, error, false)) return false;
  output.text = text;
  return output.finish(error, durable);
}

bool is_directory_target(const std::string& target) {
  struct stat st;
  if (!target.empty() && target.back() == '/') return true;
  return ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint64_t card_hash(std::string_view bytes) {
  return engine::fnv1a(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string hash_text(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool hash_of_text(std::string_view text, uint64_t& hash) {
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return false;
  }
  hash = std::stoull(std::string(text), nullptr, 16);
  return true;
}

CardStamp stamp_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

bool read_card(const std::string& path, std::string& bytes) {
  platform::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.valid() || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  bytes.clear();
  char block[65536];
  ssize_t n;
  while ((n = ::read(file.fd, block, sizeof block)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.append(block, static_cast<size_t>(n));
  }
  return true;
}

bool as_written(const std::string& path, const ListedCard& listed, std::string& bytes) {
  if (stamp_of(path) == listed.stamp) return true;
  return listed.hashed && read_card(path, bytes) && card_hash(bytes) == listed.hash;
}

CardList read_card_list(const std::string& dir) {
  CardList list;
  std::string text;
  platform::FileDescriptor file(platform::file_open_own(dir + CARD_LIST, O_RDONLY));
  if (!file.valid()) return list;
  char block[65536];
  ssize_t n;
  while ((n = ::read(file.fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    ListedCard card;
    std::string words[2];
    if (!(fields >> card.stamp.size >> card.stamp.mtime_ns >> words[0])) continue;
    std::string& name = (fields >> words[1]) ? words[1] : words[0];
    if (&name == &words[1]) {
      if (!hash_of_text(words[0], card.hash)) continue;
      card.hashed = true;
    }
    // Only a card's own name: never a path out of the directory.
    if (name.find('/') == std::string::npos && name.ends_with(".vcf")) list[name] = card;
  }
  return list;
}

namespace {

int export_directory(NameOrder& stored, const KeyCaptions& captions, std::string dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail(dir + ": " + std::strerror(errno));
  }
  if (dir.back() != '/') dir += '/';
  // What a killed export left of its cards and its list: nothing else
  // removes them, and other programs' files stay.
  remove_stale_temporaries(dir, [](std::string_view target) {
    return target == CARD_LIST || (target.size() > 4 && target.ends_with(".vcf"));
  });
  std::string error;
  CardList before = read_card_list(dir);
  CardList written;
  size_t kept = 0;
  contacts::FormFields fields;
  ProgressLine progress("Exporting contacts");
  size_t done = 0;
  std::string card, found;
  while (const NameOrderContact* c = stored.next()) {
    if (stop_requested()) {
      progress.break_line();
      fail("stopped by a signal; the directory holds part of the export");
      return stop_status();
    }
    card.clear();
    stored_fields(*c->contact, fields);
    append_contact_vcard(card, fields, c->uid, captions);
    std::string name = c->uid.substr(c->uid.rfind(':') + 1) + ".vcf";
    const std::string path = dir + name;
    auto listed = before.find(name);
    // Only a regular file is a card; whatever else stands there is
    // renamed over (never written through).
    bool there = stamp_of(path).size >= 0;
    bool ours = listed != before.end() ? !there || as_written(path, listed->second, found)
                                       : !there || (read_card(path, found) && found == card);
    if (!ours) {
      progress.break_line();
      std::fprintf(stderr,
                   "%s: %s was changed since the last export; left as it is (`cordexa "
                   "sync` takes such changes in and keeps both sides alike; remove it to have "
                   "it written again).\n",
                   command_name(), printable(path).c_str());
      // Listed as before, if at all: the next export finds it changed too.
      if (listed != before.end()) written[name] = listed->second;
      ++kept;
      progress.update(++done, static_cast<size_t>(stored.expected()));
      continue;
    }
    // One sync for the whole directory at the end, not one per card.
    if (!write_output(path, card, error, false)) {
      progress.break_line();
      return fail(error);
    }
    written[name] = {stamp_of(path), card_hash(card), true};
    progress.update(++done, static_cast<size_t>(stored.expected()));
  }
  progress.finish(done);
  for (const auto& [name, listed] : before) {
    if (written.contains(name)) continue;
    if (stamp_of(dir + name).size < 0) continue;
    if (as_written(dir + name, listed, found)) {
      if (::unlink((dir + name).c_str()) != 0)
        return fail(dir + name + ": " + std::strerror(errno));
    } else {
      std::fprintf(stderr, "%s: %s%s is no longer exported but was changed since; kept.\n",
                   command_name(), dir.c_str(), name.c_str());
    }
  }
  std::string list;
  for (const auto& [name, listed] : written) {
    list += std::to_string(listed.stamp.size) + ' ' + std::to_string(listed.stamp.mtime_ns) + ' ';
    if (listed.hashed) list += hash_text(listed.hash) + ' ';
    list += name + '\n';
  }
  if (!write_output(dir + CARD_LIST, list, error, false)) return fail(error);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) return fail(dir + ": " + std::strerror(errno));
  if (kept > 0) {
    std::fprintf(stderr, "%s: %s changed since the last export left as %s; the rest written.\n",
                 command_name(),
                 platform::counted(static_cast<long>(kept), "card", "cards").c_str(),
                 kept == 1 ? "it is" : "they are");
    return platform::EXIT_KEPT_CHANGED;
  }
  return EXIT_OK;
}

}  // namespace

int run_export(const std::string& format, const std::string& target) {
  return run_export(format, target, ReminderSpan{});
}

int run_export(const std::string& format, const std::string& target,
               const ReminderSpan& reminders) {
  ::clock_gettime(CLOCK_REALTIME, &export_began);
  if (int refused = take_directory_lock(); refused != EXIT_OK) return refused;
  install_stop_signals();
  set_stop_cleanup(remove_unfinished_file);
  NameOrder stored;
  std::string error;
  // The CSV has no UIDs.
  if (!stored.open(error, format != "csv")) return fail(error);
  KeyCaptions captions = read_captions();
  if (format == "vcard" && target != "-" && is_directory_target(target)) {
    return export_directory(stored, captions, target);
  }
  if (format == "ics" && !calendar_library_ready(error)) return fail(error);
  Output output;
  if (!output.open(target, error)) return fail(error);
  // Part of an export is on standard output already when it stops.
  const char* outcome = output.direct ? "; the output is incomplete" : "; nothing written";
  CalendarStream calendar;
  calendar.span = reminders;
  if (format == "csv") append_csv_header(output.text);
  if (format == "ics") append_calendar_head(output.text, calendar);
  contacts::FormFields fields;  // one contact at a time, its room reused
  // Not between the lines of an export that goes to the terminal itself.
  ProgressLine progress("Exporting contacts",
                        !(output.to_standard_output() && ::isatty(STDOUT_FILENO) != 0));
  size_t done = 0;
  while (const NameOrderContact* c = stored.next()) {
    if (stop_requested()) break;
    stored_fields(*c->contact, fields);
    if (format == "csv") {
      append_csv_row(output.text, fields);
    } else if (format == "ics") {
      append_reminder(output.text, calendar, fields, c->uid);
    } else {
      append_contact_vcard(output.text, fields, c->uid, captions);
    }
    if (!output.write_block(error)) {
      progress.break_line();
      return fail(error + outcome);
    }
    progress.update(++done, static_cast<size_t>(stored.expected()));
  }
  if (stop_requested()) {
    progress.break_line();
    return fail(std::string("stopped by a signal") + outcome);
  }
  progress.finish(done);
  if (format == "ics") append_calendar_tail(output.text);
  if (calendar.skipped > 0) {
    std::fprintf(stderr, "%s: %s a next date that is not a real date and got no reminder.\n",
                 command_name(),
                 platform::counted(calendar.skipped, "contact has", "contacts have").c_str());
  }
  if (stop_requested()) {
    fail("stopped by a signal; nothing written");
    return stop_status();
  }
  if (calendar.earlier > 0) {
    const CalendarDate& from = calendar.span.from;
    std::fprintf(stderr,
                 "%s: %s a next date before %02d/%02d/%04d and got no reminder (--all writes "
                 "every one).\n",
                 command_name(),
                 platform::counted(calendar.earlier, "contact has", "contacts have").c_str(),
                 from.month, from.day, from.year);
  }
  if (!output.finish(error)) return fail(error);
  return EXIT_OK;
}

}  // namespace interchange
