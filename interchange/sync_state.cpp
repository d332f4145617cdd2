/*
 * Keeps the pairs of one folder's last sync in a text file and replaces files so that a reader
 * finds either the old contents or the new. Reading cuts the file into lines, takes each through
 * read_line and lets set_names decide whether a name or UID is a marker or an entry in `texts`.
 * Writing turns each pair back into a line in DurableFile's `text`, which goes out in blocks. A
 * DurableFile needs open, then text with write_block as often as wanted, then finish; destroyed
 * before finish succeeds, it removes its temporary file.
 */
#include "interchange/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "interchange/contact_card.h"
#include "platform/files.h"

namespace interchange {

namespace {

constexpr std::string_view HEADER = "cordexa-sync 1";
// Stands between the file's name and the process id, so "a.vcf" is written as
// ".a.vcf.cordexa-sync-1234". is_sync_temporary looks for this same form, so the two must change
// together.
constexpr std::string_view TEMPORARY_INFIX = ".cordexa-sync-";

// Keeps a text to one blank-free word, since blanks part the fields and a line feed ends the line.
// A leading "*" or "-" is coded so that a real name cannot be read as one of the markers: "*a b"
// becomes "%2Aa%20b". Bytes from 80h up pass unchanged.
std::string escaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool special = c <= 0x20 || c == 0x7F || c == '%' || (i == 0 && (c == '*' || c == '-'));
    if (!special) {
      out += static_cast<char>(c);
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

bool unescaped(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end is refused, "%41" gives "A".
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    if (std::sscanf(std::string(text.substr(i + 1, 2)).c_str(), "%2x", &value) != 1) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

std::string uuid_hex(const contacts::Uuid& uuid) {
  std::string out;
  char digits[3];
  for (uint8_t byte : uuid) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

bool uuid_of_hex(std::string_view text, contacts::Uuid& uuid) {
  // Only lower-case digits pass, as uuid_hex writes them; checked first, so that std::stoul below
  // has no reason to throw.
  if (text.size() != 32 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < 16; ++i) {
    uuid[i] = static_cast<uint8_t>(std::stoul(std::string(text.substr(2 * i, 2)), nullptr, 16));
  }
  return true;
}

// One line of the state file into `pair`; false when it cannot be read.
bool read_line(std::string_view line, SyncState& state, SyncPair& pair) {
  std::string_view words[7];
  for (std::string_view& word : words) {
    size_t blank = line.find(' ');
    word = line.substr(0, blank);
    // Empty when the line has fewer than seven words or two blanks in a row.
    if (word.empty()) return false;
    line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  }
  if (!line.empty()) return false;
  char* end = nullptr;
  std::string size(words[2]), mtime(words[3]);
  // The word is not empty, so `end` stands on a NUL only if the whole of it was a number; "12x" is
  // refused.
  pair.stamp.size = std::strtoll(size.c_str(), &end, 10);
  if (*end != '\0') return false;
  pair.stamp.mtime_ns = std::strtoll(mtime.c_str(), &end, 10);
  if (*end != '\0') return false;
  if (!uuid_of_hex(words[0], pair.contact) || !hash_of_text(words[1], pair.content_hash) ||
      !hash_of_text(words[4], pair.card_hash)) {
    return false;
  }
  std::string name, uid;
  // The name is decoded before it is tested, so a slash written as "%2F" is caught too. The length
  // 2 given for the string of forbidden characters keeps its NUL from ending it early.
  if (words[5] != "*") {
    // Only a card's own name: never a path out of the folder, nor a file
    // of ours.
    if (!unescaped(words[5], name) ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos || name.size() <= 4 ||
        !name.ends_with(".vcf")) {
      return false;
    }
  } else {
    name = SyncState::standard_name(pair.contact);
  }
  if (words[6] == "*") {
    uid = contacts::uuid_text(pair.contact);
  } else if (words[6] != "-" && !unescaped(words[6], uid)) {
    return false;
  }
  // Comes after every check, so a refused line leaves nothing behind in `state.texts`.
  state.set_names(pair, name, uid);
  return true;
}

}  // namespace

std::string SyncState::standard_name(const contacts::Uuid& uuid) {
  std::string text = contacts::uuid_text(uuid);
  return text.substr(text.rfind(':') + 1) + ".vcf";
}

std::string SyncState::name_of(const SyncPair& pair) const {
  return pair.name == SyncPair::STANDARD ? standard_name(pair.contact) : texts[pair.name];
}

std::string SyncState::card_uid_of(const SyncPair& pair) const {
  if (pair.card_uid == SyncPair::STANDARD) return contacts::uuid_text(pair.contact);
  return pair.card_uid == SyncPair::NONE ? std::string() : texts[pair.card_uid];
}

// `pair.contact` must be set before the call, because the standard forms are made from it. Other
// texts are appended and never taken out, so setting a pair again leaves its former text in
// `texts` and the indexes of other pairs stay good.
void SyncState::set_names(SyncPair& pair, const std::string& name, const std::string& card_uid) {
  if (name == standard_name(pair.contact)) {
    pair.name = SyncPair::STANDARD;
  } else {
    pair.name = static_cast<uint32_t>(texts.size());
    texts.push_back(name);
  }
  if (card_uid.empty()) {
    pair.card_uid = SyncPair::NONE;
  } else if (card_uid == contacts::uuid_text(pair.contact)) {
    pair.card_uid = SyncPair::STANDARD;
  } else {
    pair.card_uid = static_cast<uint32_t>(texts.size());
    texts.push_back(card_uid);
  }
}

bool read_sync_state(const std::string& dir, SyncState& state, std::string& error) {
  state = SyncState{};
  const std::string path = dir + STATE_FILE;
  platform::FileDescriptor file(platform::file_open_own(path, O_RDONLY));
  if (!file.valid()) {
    // No file means no earlier sync: success, with `found` still false and no pairs.
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  state.found = true;
  // A line is about 100 bytes: room for all of them at once, not grown.
  off_t size = platform::file_size(file.fd);
  // Divides by a little less than a usual line so as to reserve rather too much: 9000 bytes give
  // room for 116 pairs.
  if (size > 0) state.pairs.reserve(static_cast<size_t>(size / 90) + 16);
  std::string buffer, line;
  char block[1 << 16];
  bool header = true;
  ssize_t got;
  size_t at = 0;
  while ((got = platform::file_read(file.fd, block, sizeof block)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    // Drops the lines already read, once a block rather than once a line. What stays is the start
    // of a line that the next block completes; a last line without a line feed is therefore not
    // read.
    buffer.erase(0, at);
    at = 0;
    buffer.append(block, static_cast<size_t>(got));
    size_t end;
    while ((end = buffer.find('\n', at)) != std::string::npos) {
      std::string_view text(buffer.data() + at, end - at);
      at = end + 1;
      if (header) {
        header = false;
        if (text != HEADER) {
          error = path +
                  ": not a sync state of this version; nothing was changed (without it, "
                  "a sync pairs the cards and contacts again by UID and contents)";
          return false;
        }
        continue;
      }
      SyncPair pair;
      if (read_line(text, state, pair)) state.pairs.push_back(pair);
    }
  }
  return true;
}

bool write_sync_state(const std::string& dir, const SyncState& state, std::string& error) {
  DurableFile file;
  if (!file.open(dir, STATE_FILE, error)) return false;
  file.text = HEADER;
  file.text += '\n';
  for (const SyncPair& pair : state.pairs) {
    std::string& text = file.text;
    text += uuid_hex(pair.contact) + ' ' + hash_text(pair.content_hash) + ' ' +
            std::to_string(pair.stamp.size) + ' ' + std::to_string(pair.stamp.mtime_ns) + ' ' +
            hash_text(pair.card_hash) + ' ';
    // The markers are written bare and escaped() never gives a bare "*" or "-", so read_line can
    // tell them from texts.
    text += pair.name == SyncPair::STANDARD ? "*" : escaped(state.texts[pair.name]);
    text += ' ';
    text += pair.card_uid == SyncPair::STANDARD ? "*"
            : pair.card_uid == SyncPair::NONE   ? "-"
                                                : escaped(state.texts[pair.card_uid]);
    text += '\n';
    // Called after each line, it keeps memory to about a block however many pairs there are.
    if (!file.write_block(error)) return false;
  }
  // The folder is committed only after the rename in finish, since it is the folder's entry that
  // the rename changed.
  return file.finish(error) && sync_directory(dir, error);
}

bool is_sync_temporary(std::string_view name) {
  // The last infix counts, as the file's own name may contain the same characters; only digits may
  // follow it.
  size_t infix = name.rfind(TEMPORARY_INFIX);
  if (!name.starts_with('.') || infix == std::string_view::npos) return false;
  std::string_view pid = name.substr(infix + TEMPORARY_INFIX.size());
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

bool DurableFile::open(const std::string& dir, const std::string& name, std::string& error) {
  path_ = dir + name;
  temporary_ = dir + (name.starts_with('.') ? "" : ".") + name + std::string(TEMPORARY_INFIX) +
               std::to_string(::getpid());
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  fd_ = platform::file_create(temporary_, O_WRONLY, 0666 & ~mask);
  if (fd_ < 0) return failed(temporary_, error);
  return true;
}

bool DurableFile::write_block(std::string& error) {
  // Below a block nothing is written; what is left in `text` goes out in finish.
  if (text.size() < BLOCK) return true;
  if (!platform::file_pwrite_all(fd_, text.data(), text.size(), written_)) {
    return failed(temporary_, error);
  }
  written_ += static_cast<off_t>(text.size());
  text.clear();
  return true;
}

bool DurableFile::finish(std::string& error) {
  // The bytes are committed before the rename. The other way round, a power cut could leave the
  // final name on a file whose contents never reached the disk.
  if (!platform::file_pwrite_all(fd_, text.data(), text.size(), written_) ||
      platform::file_fdatasync(fd_) != 0) {
    return failed(temporary_, error);
  }
  // Given up before closing, so that the destructor does not close the same descriptor again if
  // the close fails.
  int fd = std::exchange(fd_, -1);
  if (platform::file_close(fd) != 0) return failed(temporary_, error);
  if (platform::file_rename(temporary_, path_) != 0) return failed(path_, error);
  // Tells the destructor that there is no temporary file left to remove.
  temporary_.clear();
  return true;
}

bool DurableFile::failed(const std::string& file, std::string& error) {
  error = file + ": " + std::strerror(errno);
  return false;
}

DurableFile::~DurableFile() {
  if (fd_ >= 0) platform::file_close(fd_);
  if (!temporary_.empty()) platform::file_unlink(temporary_);
}

bool write_file_durably(const std::string& dir, const std::string& name, std::string_view bytes,
                        std::string& error) {
  DurableFile file;
  if (!file.open(dir, name, error)) return false;
  // All the bytes go out in finish. The folder is left to the caller, who can write many files and
  // then call sync_directory once.
  file.text = bytes;
  return file.finish(error);
}

bool sync_directory(const std::string& dir, std::string& error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = fd >= 0 && platform::file_fsync(fd) == 0;
  // The message is made before the close below, which could change errno.
  if (!synced) error = dir + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return synced;
}

}  // namespace interchange
