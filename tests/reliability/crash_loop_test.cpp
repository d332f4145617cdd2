// Crash safety as the user meets it: the program's changes (adds, edits,
// deletes, Refresh data, options) killed with SIGKILL, or cut by a
// simulated power loss, at random moments; then a plain restart through the
// real start (no Refresh data) with more adds. Every change the user saw
// confirmed must be there exactly once and unchanged, in every order (each
// index walked), the index files must pass the structural checker, and no
// contact added after the restart may have replaced one.
//
// The changes run in a child process that links the program's own database
// layer (add_contact, update_contact, remove_contact, the commit at each
// confirmation, the flush at every eleventh change, Refresh data and the
// settings file), not through the main program on a terminal: a kill then
// lands inside the engine's file operations hundreds of times more often
// per second than when every change is typed into a form, and the files
// the kill leaves are the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <filesystem>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/record_journal.h"
#include "platform/files.h"
#include "program/settings.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
#include "tests/engine/tree_checker.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/test_support.h"
#include "utilities/pack_data_file.h"

namespace {

using reliability::Census;

struct Event {
  char kind;  // 'b' an operation begins, 'c' it is confirmed (and committed)
  char op;    // 'a' add, 'e' edit, 'd' delete, 'r' Refresh data
  int32_t id;
  int32_t version;  // of the contact the operation leaves
  int32_t record;
};

int event_pipe = -1;

void send(Event e) {
  ssize_t written = ::write(event_pipe, &e, sizeof e);
  (void)written;
}

// Runs `body` in a child that tells its progress on event_pipe; returns its
// pid (or -1) and in `read_fd` the pipe's end to read it from.
pid_t start_told(void (*body)(void*), void* context, int& read_fd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    event_pipe = fds[1];
    try {
      body(context);
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  read_fd = fds[0];
  return pid;
}

void close_files_hook() {
  contacts::close_database();
}

struct Live {
  int32_t version;
  int32_t record;
};

// A clean earlier session: contacts 1..12, three of them deleted again, so
// that the run starts with a free chain on disk.
void earlier_session(void*) {
  contacts::open_database(close_files_hook);
  std::map<int32_t, int32_t> numbers;
  for (int32_t id = 1; id <= 12; ++id) {
    reliability::load_contact(id, 0);
    numbers[id] = contacts::main_database().add_contact(contacts::record_buffer);
  }
  for (int32_t id : {4, 9, 7}) {
    reliability::load_contact(id, 0);
    contacts::main_database().remove_contact(numbers[id], contacts::old_keys);
  }
  contacts::close_database();
}

struct SessionA {
  uint32_t seed;
  int operations;
  long power_cut_at = 0;  // a power loss at that file operation, not a kill
};

// The contact's record is committed once the user has answered the
// confirmation; only then is the change told as confirmed.
void confirm() {
  contacts::main_database().commit_confirmed_change();
}

void killed_session(void* context) {
  auto* session = static_cast<SessionA*>(context);
  std::mt19937 rng(session->seed);
  std::map<int32_t, Live> live;
  // The earlier session's survivors, at the numbers the engine gave them.
  auto renumber = [&live] {
    Census census = reliability::take_census();
    for (auto& [id, state] : live) state.record = census.records[id].at(0);
    for (const auto& [id, records] : census.records) {
      if (live.count(id) == 0) live[id] = {0, records[0]};
    }
  };
  renumber();
  if (session->power_cut_at > 0) platform::arm_power_loss(session->power_cut_at, session->seed);
  shell::open_database_files(close_files_hook);
  int32_t next_id = 100;
  for (int i = 0; i < session->operations; ++i) {
    int roll = static_cast<int>(rng() % 100);
    if (roll >= 94) {
      send({'b', 'r', 0, 0, 0});
      reliability::refresh_data_now();
      renumber();
      send({'c', 'r', 0, 0, 0});
      continue;
    }
    if (roll >= 88) {
      // Options: a label spacing written to the settings file.
      program::SettingsRecord settings;
      if (!program::read_settings_record(&settings)) settings = program::SettingsRecord{};
      settings.label_spacing = static_cast<int16_t>(1 + rng() % 100);
      program::write_settings_record(settings);
      continue;
    }
    if (live.empty() || roll < 42) {
      int32_t id = next_id++;
      send({'b', 'a', id, 0, 0});
      reliability::load_contact(id, 0);
      int32_t n = contacts::main_database().add_contact(contacts::record_buffer);
      confirm();
      live[id] = {0, n};
      send({'c', 'a', id, 0, n});
      continue;
    }
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    auto [id, state] = *it;
    reliability::load_contact(id, state.version);  // old_keys of the stored version
    if (roll < 66) {
      send({'b', 'e', id, state.version + 1, state.record});
      contacts::form_fields = reliability::contact_fields(id, state.version + 1);
      contacts::form_to_record();
      contacts::main_database().update_contact(state.record, contacts::record_buffer,
                                               contacts::old_keys);
      confirm();
      live[id] = {state.version + 1, state.record};
      send({'c', 'e', id, state.version + 1, state.record});
    } else {
      send({'b', 'd', id, state.version, state.record});
      contacts::main_database().remove_contact(state.record, contacts::old_keys);
      confirm();
      live.erase(id);
      send({'c', 'd', id, state.version, state.record});
    }
  }
  ::close(event_pipe);  // all told: the parent stops waiting for more
  if (session->power_cut_at > 0) {
    platform::arm_power_loss(1, session->seed);
    platform::file_size(-1);  // the power goes here at the latest
  }
  for (;;) ::pause();  // killed here at the latest
}

struct SessionB {
  int32_t first_id;
  int count;
};

// A plain restart as the user makes it: the real start's database steps,
// no Refresh data. Every index walked must agree with the data file; then
// more adds and a clean close.
constexpr int RESTART_DISAGREED = 6;
void restarted_session(void* context) {
  auto* session = static_cast<SessionB*>(context);
  program::load_settings();
  shell::open_database_files(close_files_hook);
  std::string disagreements = contacts_test::database_disagreements();
  if (!disagreements.empty()) {
    std::fprintf(stderr, "after the restart: %s\n", disagreements.substr(0, 400).c_str());
    ::_exit(RESTART_DISAGREED);
  }
  for (int j = 0; j < session->count; ++j) {
    int32_t id = session->first_id + j;
    send({'b', 'a', id, 0, 0});
    reliability::load_contact(id, 0);
    contacts::main_database().add_contact(contacts::record_buffer);
    confirm();
    send({'c', 'a', id, 0, 0});
  }
  contacts::close_database();
}

// What the start before the "in use" mark made of the files a kill left:
// the database opened as it is, each index walked against the data file.
// Run on a copy in `dir`, so that the real start sees the files untouched.
// 0: every order whole; 1: contacts missing or extra in some order; or
// ENDED_DESIGNED: an engine error (a damaged index) at the start or in the
// walk.
void unmended_view(void* dir) {
  std::filesystem::current_path(static_cast<const char*>(dir));
  // Without the mark the open sees no unclean end, as that start did not.
  std::string data = test_support::read_file("CORDEXA.DAT");
  if (data.size() >= 569) {
    data.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE,
                 std::string(engine::IN_USE_MARK_SIZE, '\0'));
    test_support::write_file("CORDEXA.DAT", data);
  }
  contacts::open_database(close_files_hook);
  ::_exit(contacts_test::database_disagreements().empty() ? 0 : 1);
}

int unmended_view_of_files() {
  namespace fs = std::filesystem;
  fs::remove_all("unmended");
  fs::create_directory("unmended");
  for (const auto& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.rfind("CORDEXA.", 0) == 0) fs::copy_file(entry.path(), "unmended/" + name);
  }
  char dir[] = "unmended";
  int result = reliability::run_in_child(unmended_view, dir);
  fs::remove_all("unmended");
  return result;
}

std::vector<Event> drain(int fd) {
  std::vector<Event> events;
  Event e;
  while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) events.push_back(e);
  return events;
}

// What must be on file: id -> versions allowed (empty = must be absent),
// and whether the contact may also be missing (an operation was cut).
struct Expected {
  std::set<int32_t> versions;
  bool may_be_absent = false;
};

struct Figures {
  long runs = 0, killed_mid_operation = 0, stale_headers = 0;
  long record_writes_journaled = 0;  // a kill inside a write of a record spanning a page
  long contacts_checked = 0, edits_cut = 0, refreshes_cut = 0, deletes_torn = 0;
  long marked = 0;           // restarts that found the mark and rebuilt
  long unmended_behind = 0;  // without the rebuild: some order missing contacts
  long unmended_errors = 0;  // without the rebuild: an engine error at start or walk
};

// Checks the census against what was committed; returns the failures.
std::string compare(const Census& census, const std::map<int32_t, Expected>& expected,
                    Figures& figures, bool count) {
  std::string failures;
  if (census.foreign != 0) {
    failures += std::to_string(census.foreign) + " damaged or foreign records; ";
  }
  for (const auto& [id, want] : expected) {
    auto found = census.versions.find(id);
    std::vector<int32_t> versions =
        found == census.versions.end() ? std::vector<int32_t>{} : found->second;
    if (count) figures.contacts_checked += 1;
    if (versions.empty()) {
      if (!want.versions.empty() && !want.may_be_absent) {
        failures += "contact " + std::to_string(id) + " lost; ";
      }
      continue;
    }
    if (versions.size() > 1) {
      failures += "contact " + std::to_string(id) + " present " + std::to_string(versions.size()) +
                  " times; ";
    } else if (want.versions.count(versions[0]) == 0) {
      failures +=
          "contact " + std::to_string(id) + " has version " + std::to_string(versions[0]) + "; ";
    }
  }
  for (const auto& [id, versions] : census.versions) {
    if (expected.count(id) == 0) failures += "unknown contact " + std::to_string(id) + "; ";
  }
  return failures;
}

class CrashLoopTest : public ::testing::Test {
 protected:
  test_support::ScratchDirectory dir;
  void SetUp() override { reliability::prepare_process(); }
};

// After a clean close record 0 is the layout's: the header, then zeros.
bool closed_cleanly() {
  std::string bytes = test_support::read_file("CORDEXA.DAT");
  return bytes.size() >= 569 && bytes.compare(14, 555, std::string(555, '\0')) == 0;
}

// The user's restart after the cut and what it must show; the failures.
std::string restart_and_check(long run, std::map<int32_t, Expected>& expected, Figures& figures) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  SessionB b{1000000 + static_cast<int32_t>(run) * 100, 8};
  event_pipe = fds[1];
  int restart = reliability::run_in_child(restarted_session, &b);
  ::close(fds[1]);
  for (const Event& ev : drain(fds[0])) {
    expected[ev.id].versions = {0};
    expected[ev.id].may_be_absent = ev.kind == 'b';
  }
  ::close(fds[0]);
  if (restart != 0) return "the restart ended with status " + std::to_string(restart);
  std::string failures = compare(reliability::take_census(), expected, figures, true);
  failures += reliability::index_tree_problems();
  if (std::string problem = engine_test::data_file_problems("CORDEXA.DAT"); !problem.empty()) {
    failures += "CORDEXA.DAT: " + problem + "; ";
  }
  if (!closed_cleanly()) failures += "the mark stayed after a clean close; ";
  return failures;
}

// One cut session and the restart after it, `runs` times; with `power`, a
// simulated power loss instead of SIGKILL.
void run_crash_loop(long runs, bool power, uint32_t seed, Figures& figures) {
  std::mt19937 rng(seed);
  for (long run = 0; run < runs; ++run) {
    reliability::remove_database_files();
    ASSERT_EQ(reliability::run_in_child(earlier_session, nullptr), 0);
    std::map<int32_t, Expected> expected;
    for (const auto& [id, versions] : reliability::take_census().versions) {
      expected[id].versions = {0};
    }

    // The session that is cut.
    SessionA a{static_cast<uint32_t>(rng()), 20 + static_cast<int>(rng() % 60)};
    long kill_after = static_cast<long>(rng() % (2 * a.operations + 4));
    if (power) a.power_cut_at = 1 + static_cast<long>(rng() % (20L * a.operations));
    int delay_us = static_cast<int>(rng() % 300);
    int events_fd = -1;
    pid_t pid = start_told(killed_session, &a, events_fd);
    ASSERT_GT(pid, 0);
    std::vector<Event> events;
    Event e;
    while ((power || static_cast<long>(events.size()) < kill_after) &&
           ::read(events_fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      events.push_back(e);
    }
    int status = 0;
    if (!power) {
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "run " << run << ": the killed session ended by itself, status " << status;
    } else {
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == platform::POWER_LOST_STATUS)
          << "run " << run << ": the session ended otherwise than by the power loss, status "
          << status;
    }
    for (const Event& more : drain(events_fd)) events.push_back(more);
    ::close(events_fd);

    // Fold the events into what must be on file.
    const Event* open_op = nullptr;
    for (const Event& ev : events) {
      if (ev.kind == 'b') {
        open_op = &ev;
        continue;
      }
      open_op = nullptr;
      if (ev.op == 'r') continue;
      if (ev.op == 'd') {
        expected[ev.id].versions.clear();
      } else {
        expected[ev.id].versions = {ev.version};
      }
    }
    std::string cut_operation = "no operation cut";
    if (open_op != nullptr) {
      cut_operation = std::string("cut: ") + open_op->op + " of contact " +
                      std::to_string(open_op->id) + " at record " + std::to_string(open_op->record);
      figures.killed_mid_operation += 1;
      Expected& cut = expected[open_op->id];
      if (open_op->op == 'r') {
        figures.refreshes_cut += 1;  // every contact as it was
      } else if (open_op->op == 'a') {
        cut.versions = {0};
        cut.may_be_absent = true;
      } else if (open_op->op == 'e') {
        // An edit rewrites the record in place: old or new, never absent.
        cut.versions.insert(open_op->version);
        figures.edits_cut += 1;
      } else {
        cut.may_be_absent = true;  // a delete
      }
    }

    {
      std::string bytes = test_support::read_file("CORDEXA.DAT");
      // A header left naming as first free a record that is in use.
      int32_t head = engine::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()));
      if (head > 0 && static_cast<size_t>(head + 1) * 569 <= bytes.size() &&
          engine::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + head * 569) == 0) {
        figures.stale_headers += 1;
      }
      if (bytes.compare(engine::RECORD_JOURNAL_OFFSET, 8, "RECWRITE") == 0) {
        figures.record_writes_journaled += 1;
      }
      if (!closed_cleanly()) figures.marked += 1;
    }
    // What the start made of these files before the mark.
    int unmended = unmended_view_of_files();
    if (unmended == 1) figures.unmended_behind += 1;
    if (unmended == reliability::ENDED_DESIGNED) figures.unmended_errors += 1;

    std::string failures = restart_and_check(run, expected, figures);
    ASSERT_EQ(failures, "") << "run " << run << " (" << cut_operation << ")";
    figures.runs += 1;
  }
}

void print_figures(const char* form, const Figures& figures) {
  std::printf(
      "crash loop (%s): %ld runs, %ld cut inside an operation (%ld edits, each found old or "
      "new; %ld Refresh data), %ld restarts with a stale free chain in use, %ld kills inside a "
      "journaled record write, %ld restarts found the mark and rebuilt; without the rebuild "
      "%ld would have shown contacts missing from some order and %ld would have stopped with "
      "an engine error; %ld contacts checked, none lost\n",
      form, figures.runs, figures.killed_mid_operation, figures.edits_cut, figures.refreshes_cut,
      figures.stale_headers, figures.record_writes_journaled, figures.marked,
      figures.unmended_behind, figures.unmended_errors, figures.contacts_checked);
}

TEST_F(CrashLoopTest, KilledChangesLoseAndOverwriteNothing) {
  Figures figures;
  run_crash_loop(reliability::figure(40, 1000), false, 20240611, figures);
  print_figures("SIGKILL", figures);
}

TEST_F(CrashLoopTest, APowerLossLosesNoConfirmedChange) {
  Figures figures;
  run_crash_loop(reliability::figure(30, 1000), true, 20261221, figures);
  print_figures("power loss", figures);
}

// Refresh data killed at random moments: the pack moves records down into
// the gaps and the indexes are rebuilt. A kill between a moved record's copy
// and the mark of its old place used to leave that contact twice after the
// next Refresh data; the start-up now finishes the move the pack journaled.
// The restart is the user's plain one: the mark makes it rebuild.
constexpr int32_t REFRESH_CONTACTS = 240;

void gappy_session(void*) {
  contacts::open_database(close_files_hook);
  std::map<int32_t, int32_t> numbers;
  for (int32_t id = 1; id <= REFRESH_CONTACTS; ++id) {
    reliability::load_contact(id, 0);
    numbers[id] = contacts::main_database().add_contact(contacts::record_buffer);
  }
  for (int32_t id = 1; id <= REFRESH_CONTACTS; id += 2) {
    reliability::load_contact(id, 0);
    contacts::main_database().remove_contact(numbers[id], contacts::old_keys);
  }
  contacts::close_database();
}

// Tells the parent (one byte on event_pipe) when Refresh data begins.
void killed_refresh(void*) {
  contacts::open_database(close_files_hook);
  char begin = 'b';
  ssize_t written = ::write(event_pipe, &begin, 1);
  (void)written;
  // The 120 moves in three batches, so that kills fall between them too.
  utilities::set_move_batch(40);
  reliability::refresh_data_now();
  contacts::close_database();
  ::close(event_pipe);
  for (;;) ::pause();
}

// Starts killed_refresh in a child; returns its pid once Refresh data has
// begun, and in `done_fd` the pipe that reaches end of file when it is done.
pid_t start_refresh(int& done_fd) {
  pid_t pid = start_told(killed_refresh, nullptr, done_fd);
  if (pid <= 0) return -1;
  char begin = 0;
  if (::read(done_fd, &begin, 1) != 1) {
    ::close(done_fd);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

long microseconds_since(const std::chrono::steady_clock::time_point& start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// The moves a journal of the pack in record 0 names; false when it holds
// none (of moves, or of the cut once every move is made).
bool moves_journaled(const std::string& bytes, std::vector<utilities::PackMove>& moves) {
  int32_t end = 0;
  return bytes.size() >= 569 &&
         utilities::read_move_journal(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<int32_t>(bytes.size() / 569), moves, end);
}

// True when a journaled move's source is still in use: without the journal
// that contact would be there twice.
bool move_left_half_done(const std::string& bytes, const std::vector<utilities::PackMove>& moves) {
  return std::any_of(moves.begin(), moves.end(), [&bytes](const utilities::PackMove& move) {
    const auto* source =
        reinterpret_cast<const uint8_t*>(bytes.data()) + static_cast<size_t>(move.source) * 569;
    return engine::load_le32(source) == 0;
  });
}

TEST_F(CrashLoopTest, KilledRefreshDataLosesAndDuplicatesNothing) {
  const long runs = reliability::figure(40, 1000);
  long journaled = 0, half_done = 0, unmended_wrong = 0;
  std::mt19937 rng(20261220);
  ASSERT_EQ(reliability::run_in_child(gappy_session, nullptr), 0);
  const std::string base = test_support::read_file("CORDEXA.DAT");
  std::map<int32_t, Expected> expected;
  for (const auto& [id, versions] : reliability::take_census().versions) {
    expected[id].versions = {0};
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(REFRESH_CONTACTS / 2));
  // How long one Refresh data takes here: the kills fall anywhere in it.
  long refresh_us = 0;
  {
    test_support::write_file("CORDEXA.DAT", base);
    int done_fd = -1;
    pid_t pid = start_refresh(done_fd);
    ASSERT_GT(pid, 0);
    auto start = std::chrono::steady_clock::now();
    char ignored;
    while (::read(done_fd, &ignored, 1) > 0) {
    }
    refresh_us = std::max(microseconds_since(start), 1L);
    ::close(done_fd);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  Figures figures;
  for (long run = 0; run < runs; ++run) {
    reliability::remove_database_files();
    test_support::write_file("CORDEXA.DAT", base);
    int done_fd = -1;
    pid_t pid = start_refresh(done_fd);
    ASSERT_GT(pid, 0) << "run " << run;
    // Every other kill within the first sixth, where the pack runs.
    ::usleep(static_cast<useconds_t>(rng() % (run % 2 == 0 ? refresh_us : refresh_us / 6 + 1)));
    ::kill(pid, SIGKILL);
    ::close(done_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "run " << run << ": Refresh data ended by itself, status " << status;
    std::string bytes = test_support::read_file("CORDEXA.DAT");
    std::vector<utilities::PackMove> moves;
    if (moves_journaled(bytes, moves)) journaled += 1;
    if (move_left_half_done(bytes, moves)) half_done += 1;

    // What the start before the mark made of it, then the user's restart.
    int unmended = unmended_view_of_files();
    if (unmended != 0) unmended_wrong += 1;
    std::map<int32_t, Expected> run_expected = expected;
    std::string failures = restart_and_check(run, run_expected, figures);
    ASSERT_EQ(failures, "") << "run " << run;
  }
  std::printf(
      "killed Refresh data (%ld us each): %ld runs, %ld killed with a move journaled, %ld of them "
      "between a copy and its mark; every restart rebuilt the indexes and showed every contact "
      "in every order (without the rebuild: %ld with an order wrong or an engine error); %ld "
      "contacts checked\n",
      refresh_us, runs, journaled, half_done, unmended_wrong, figures.contacts_checked);
}

}  // namespace
