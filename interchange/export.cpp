#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interchange/calendar.h"
#include "interchange/commands.h"
#include "interchange/contact_card.h"
#include "interchange/csv.h"
#include "interchange/store.h"

namespace interchange {

namespace {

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

// Writes `text` to `path` through a temporary file beside it, renamed
// over it once complete (and, when `durable`, on disk); "-" is standard
// output.
bool write_output(const std::string& path, const std::string& text, std::string& error,
                  bool durable = true) {
  if (path == "-") {
    if (write_all(STDOUT_FILENO, text)) return true;
    error = std::string("standard output: ") + std::strerror(errno);
    return false;
  }
  std::string temp = path + ".interchange-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes it 0600; an address book is an ordinary file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  bool ok = write_all(fd, text) && (!durable || ::fsync(fd) == 0);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = path + ": " + std::strerror(err);
  }
  return ok;
}

bool is_directory_target(const std::string& target) {
  struct stat st;
  if (!target.empty() && target.back() == '/') return true;
  return ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int export_directory(const StoredContacts& stored, const KeyCaptions& captions, std::string dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail(dir + ": " + std::strerror(errno));
  }
  if (dir.back() != '/') dir += '/';
  std::string error;
  for (const StoredContacts::Entry& c : stored.in_name_order) {
    if (stop_requested()) {
      fail("stopped by a signal; the directory holds part of the export");
      return EXIT_STOPPED;
    }
    std::string card;
    append_contact_vcard(card, stored_fields(stored, c.record), c.uid, captions);
    std::string file = dir + c.uid.substr(c.uid.rfind(':') + 1) + ".vcf";
    // One sync for the whole directory at the end, not one per card.
    if (!write_output(file, card, error, false)) return fail(error);
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) return fail(dir + ": " + std::strerror(errno));
  return EXIT_OK;
}

}  // namespace

int run_export(const std::string& format, const std::string& target) {
  if (!take_directory_lock()) return EXIT_REFUSED;
  install_stop_signals();
  StoredContacts stored;
  std::string error;
  if (!read_contacts(stored, error)) return fail(error);
  const std::vector<StoredContacts::Entry>& list = stored.in_name_order;
  KeyCaptions captions = read_captions();
  std::string text;
  if (format == "vcard") {
    if (target != "-" && is_directory_target(target)) {
      return export_directory(stored, captions, target);
    }
    text.reserve(list.size() * 600);
    for (const StoredContacts::Entry& c : list) {
      append_contact_vcard(text, stored_fields(stored, c.record), c.uid, captions);
    }
  } else if (format == "csv") {
    text.reserve(list.size() * 400);
    append_csv_header(text);
    for (const StoredContacts::Entry& c : list)
      append_csv_row(text, stored_fields(stored, c.record));
  } else {
    std::vector<CalendarEntry> entries;
    entries.reserve(list.size());
    for (const StoredContacts::Entry& c : list) {
      entries.push_back({stored_fields(stored, c.record), c.uid});
    }
    int skipped = 0;
    text = calendar_text(entries, skipped);
    if (skipped > 0) {
      std::fprintf(stderr,
                   "interchange: %d contacts have a next date that is not a real date and got no "
                   "reminder.\n",
                   skipped);
    }
  }
  if (stop_requested()) return fail("stopped by a signal; nothing written");
  if (!write_output(target, text, error)) return fail(error);
  return EXIT_OK;
}

}  // namespace interchange
