// Running the interchange program in a directory, and the databases it
// works on, for the program and client tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "tests/support/test_support.h"

namespace interchange_test {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `cwd`, with `env` added to the environment
// and `input` on standard input; standard output and error apart.
// `in_child` runs in the child just before the program starts.
inline ProgramRun run_in(const std::string& cwd, const std::string& program,
                         const std::vector<std::string>& args, const std::string& input = "",
                         const std::vector<std::string>& env = {},
                         const std::function<void()>& in_child = nullptr) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(98);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (in_child) in_child();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(99);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Small inputs only: the pipe takes them whole before the child reads.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
  }
  ::close(in[1]);
  ProgramRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0 && ::poll(fds, 2, -1) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, got);
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exit_code = WEXITSTATUS(status);
  return run;
}

inline ProgramRun interchange(const std::string& cwd, const std::vector<std::string>& args,
                              const std::string& input = "") {
  return run_in(cwd, INTERCHANGE_PATH, args, input);
}

inline void no_hook() {}

// Record `n` of the database in `dir` read into the form and its old
// keys saved, `change` run on it, then committed and the database closed,
// as the record display does.
inline void change_record_in(const std::string& dir, int32_t n,
                             const std::function<void()>& change) {
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  engine::engine_init();
  contacts::open_database(no_hook);
  contacts::main_database().read_contact(n, contacts::record_buffer);
  contacts::record_to_form();
  contacts::save_old_keys();
  change();
  contacts::main_database().commit_confirmed_change();
  contacts::close_database();
  std::filesystem::current_path(previous);
}

// Record `n` of the database in `dir` edited by `change`, as the record
// display stores an edit.
inline void edit_in(const std::string& dir, int32_t n,
                    const std::function<void(contacts::FormFields&)>& change) {
  change_record_in(dir, n, [&] {
    change(contacts::form_fields);
    contacts::form_to_record();
    contacts::main_database().update_contact(n, contacts::record_buffer, contacts::old_keys);
  });
}

// Record `n` of the database in `dir` deleted, as the record display does.
inline void delete_in(const std::string& dir, int32_t n) {
  change_record_in(dir, n,
                   [&] { contacts::main_database().remove_contact(n, contacts::old_keys); });
}

// A database of `list` in `dir`, added as the program adds contacts.
inline void make_database(const std::string& dir, const std::vector<contacts::FormFields>& list) {
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  engine::engine_init();
  contacts::open_database(no_hook);
  for (const contacts::FormFields& f : list) {
    contacts::fields_to_record(f, contacts::record_buffer);
    contacts::main_database().add_contact(contacts::record_buffer);
  }
  contacts::close_database();
  std::filesystem::current_path(previous);
}

// The records in use of the data file in `dir`, sorted: a set to compare.
inline std::vector<std::string> records_in_use(const std::string& dir) {
  std::string bytes = test_support::read_file(dir + "/CORDEXA.DAT");
  std::vector<std::string> records;
  constexpr size_t SIZE = contacts::CONTACT_RECORD_SIZE;
  for (size_t at = SIZE; at + SIZE <= bytes.size(); at += SIZE) {
    if (bytes.compare(at, 4, std::string(4, '\0')) == 0) records.push_back(bytes.substr(at, SIZE));
  }
  std::sort(records.begin(), records.end());
  return records;
}

// The 26 texts of a record (as records_in_use gives them), one a line
// with its field number: a difference names the field.
inline std::string record_fields(const std::string& record) {
  contacts::ContactRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  std::string out;
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    out += std::to_string(n) + ": " + std::string(contacts::stored_text(r, n)) + "\n";
  }
  return out;
}

// The .vcf files of a directory, sorted.
inline std::vector<std::string> cards_in(const std::string& dir) {
  std::vector<std::string> cards;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".vcf") cards.push_back(e.path().filename().string());
  }
  std::sort(cards.begin(), cards.end());
  return cards;
}

// True when `program` is installed where Debian puts it.
inline bool installed(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (std::filesystem::exists(std::string(dir) + program)) return true;
  }
  return false;
}

inline std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// True when the Python module `module` can be imported.
inline bool python_has(const std::string& module) {
  return run_in("/", python(), {"-c", "import " + module}).exit_code == 0;
}

// How often `part` occurs in `text`.
inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

}  // namespace interchange_test
