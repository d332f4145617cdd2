#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "interchange/commands.h"
#include "interchange/csv.h"
#include "interchange/store.h"
#include "interchange/vcard.h"

namespace interchange {

namespace {

constexpr size_t PROGRESS_EVERY = 500;

struct Input {
  std::string name;  // as given, for messages
  std::string path;  // "" for standard input
};

// The inputs named on the command line: a directory stands for its .vcf
// files in name order.
bool expand(const std::vector<std::string>& args, std::vector<Input>& inputs, std::string& error) {
  for (const std::string& arg : args) {
    if (arg == "-") {
      inputs.push_back({"standard input", ""});
      continue;
    }
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0) {
      error = arg + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      inputs.push_back({arg, arg});
      continue;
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
    for (const std::string& name : names) inputs.push_back({prefix + name, prefix + name});
  }
  return true;
}

bool read_input(const Input& input, std::string& text, std::string& error) {
  if (input.path.empty()) {
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = input.name + ": " + std::strerror(errno);
        return false;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  std::ifstream file(input.path, std::ios::binary | std::ios::ate);
  if (!file) {
    error = input.name + ": " + std::strerror(errno);
    return false;
  }
  text.resize(static_cast<size_t>(file.tellg()));
  file.seekg(0);
  if (!file.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    error = input.name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// How many times `what` occurs in `text`.
size_t occurrences(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::string contact_label(const std::string& source, const ImportedContact& c) {
  return printable(source) + ":" + std::to_string(c.line) + ": " + display_name(c.fields);
}

}  // namespace

bool parse_input(const std::string& name, const std::string& text,
                 std::vector<ImportedContact>& out, std::string& message) {
  ParseError error;
  std::string_view start = text;
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
  size_t first = start.find_first_not_of(" \t\r\n");
  std::string_view head = first == std::string_view::npos ? "" : start.substr(first, 11);
  std::string upper_head(head);
  for (char& c : upper_head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Room for them all at once (a contact is large, and a growing list
  // would move every one of them several times): a card per BEGIN:VCARD
  // written as most programs write it, at most a contact per CSV line.
  bool ok;
  if (upper_head == "BEGIN:VCARD") {
    out.reserve(out.size() + occurrences(text, "BEGIN:VCARD"));
    // Each card becomes a contact as soon as it is read; on a fault the
    // caller drops them all.
    ok = parse_vcards(
        text, [&out](const Vcard& card) { out.push_back(contact_from_vcard(card)); }, error);
  } else if (looks_like_our_csv(text)) {
    out.reserve(out.size() + occurrences(text, "\n"));
    ok = parse_csv(text, out, error);
  } else if (first == std::string_view::npos) {
    return true;  // an empty file holds no contacts
  } else {
    message = printable(name) + ":1: neither a vCard nor a CSV file with our field names";
    return false;
  }
  if (!ok) message = printable(name) + ":" + std::to_string(error.line) + ": " + error.message;
  return ok;
}

int run_import(const std::vector<std::string>& args) {
  if (int refused = take_directory_lock(); refused != EXIT_OK) return refused;
  std::vector<Input> inputs;
  std::string error;
  if (!expand(args, inputs, error)) return fail(error + "; nothing imported");
  // Everything is read and parsed before the first contact is added.
  std::vector<ImportedContact> all;
  std::vector<size_t> source_of;  // input index per contact
  bool malformed = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string text;
    if (!read_input(inputs[i], text, error)) return fail(error + "; nothing imported");
    std::string message;
    // Parsed straight onto the end of the list (a contact is large: no
    // second copy); a faulty input's contacts come off it again.
    size_t before = all.size();
    if (!parse_input(inputs[i].name, text, all, message)) {
      std::fprintf(stderr, "%s\n", message.c_str());
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      malformed = true;
      continue;
    }
    source_of.resize(all.size(), i);
  }
  if (malformed) return fail("malformed input; nothing imported");
  install_stop_signals();
  bool terminal = ::isatty(STDERR_FILENO) != 0;
  size_t total = all.size();
  add_imported(all, [terminal, total](size_t done) {
    if (terminal && (done % PROGRESS_EVERY == 0 || done == total)) {
      std::fprintf(stderr, "\r%s: adding contacts, %zu of %zu", command_name(), done, total);
      if (done == total) std::fputc('\n', stderr);
    }
  });
  // What had to change, contact by contact.
  // Any change at all, and anything not imported, gives EXIT_CUT.
  bool changed = false;
  std::map<std::string, int> skipped;
  for (size_t i = 0; i < all.size(); ++i) {
    const ImportedContact& c = all[i];
    for (const std::string& name : c.skipped) ++skipped[name];
    if (c.changes.empty()) continue;
    changed = true;
    std::string label = contact_label(inputs[source_of[i]].name, c);
    for (const FieldChange& change : c.changes) {
      std::fprintf(stderr, "%s: %s\n", label.c_str(), describe_change(change).c_str());
    }
  }
  if (!skipped.empty()) {
    changed = true;
    std::string names;
    for (const auto& [name, count] : skipped) {
      names += (names.empty() ? "" : ", ") + printable(name) + " (" + std::to_string(count) + ")";
    }
    std::fprintf(stderr, "%s: not imported, with no field for them: %s\n", command_name(),
                 names.c_str());
  }
  std::fprintf(stderr, "%s: %s imported%s.\n", command_name(),
               platform::counted(static_cast<long>(all.size()), "contact", "contacts").c_str(),
               changed ? "; some values were changed or not imported (listed above)" : "");
  return changed ? EXIT_CUT : EXIT_OK;
}

}  // namespace interchange
