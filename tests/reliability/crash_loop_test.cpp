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
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <filesystem>

#include "contacts/identity_file.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/record_journal.h"
#include "platform/files.h"
#include "program/settings.h"
#include "shell/startup.h"
#include "tests/contacts/database_check.h"
#include "tests/engine/tree_checker.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/file_faults.h"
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
  if (session->power_cut_at > 0) file_faults::arm_power_loss(session->power_cut_at, session->seed);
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
    file_faults::arm_power_loss(1, session->seed);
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

// Each contact's UID as CORDEXA.UID keeps it, by the contact's id;
// "(none)" for one without a UID kept.
std::map<int32_t, std::string> uids_by_id() {
  std::map<int32_t, std::string> uids;
  contacts::IdentityFile identities;
  bool stale = false;
  bool opened = identities.open(false, contacts::DataFileState{}, stale);
  std::string bytes = test_support::read_file("CORDEXA.DAT");
  for (const auto& [id, records] : reliability::take_census().records) {
    contacts::ContactRecord record;
    std::memcpy(&record, bytes.data() + static_cast<size_t>(records[0]) * 569, 569);
    contacts::Uuid uuid;
    uids[id] = opened && identities.stored(records[0], record, uuid) ? contacts::uuid_text(uuid)
                                                                     : "(none)";
  }
  return uids;
}

// Every contact on file has a UID of its own, and one that was there
// before the cut session has the UID it had then, edited or moved.
std::string uid_failures(const std::map<int32_t, std::string>& before) {
  std::string failures;
  std::set<std::string> seen;
  for (const auto& [id, uid] : uids_by_id()) {
    if (uid == "(none)") {
      failures += "contact " + std::to_string(id) + " has no UID; ";
      continue;
    }
    if (!seen.insert(uid).second) failures += "UID " + uid + " given twice; ";
    auto earlier = before.find(id);
    if (earlier != before.end() && earlier->second != uid) {
      failures += "contact " + std::to_string(id) + " changed UID from " + earlier->second +
                  " to " + uid + "; ";
    }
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

// A database left by the clean earlier session, and its contacts as what
// must be on file.
void start_from_earlier_session(std::map<int32_t, Expected>& expected) {
  reliability::remove_database_files();
  ASSERT_EQ(reliability::run_in_child(earlier_session, nullptr), 0);
  expected.clear();
  for (const auto& [id, versions] : reliability::take_census().versions) {
    expected[id].versions = {0};
  }
}

// One cut session and the restart after it, `runs` times; with `power`, a
// simulated power loss instead of SIGKILL.
void run_crash_loop(long runs, bool power, uint32_t seed, Figures& figures) {
  std::mt19937 rng(seed);
  for (long run = 0; run < runs; ++run) {
    std::map<int32_t, Expected> expected;
    ASSERT_NO_FATAL_FAILURE(start_from_earlier_session(expected));
    const std::map<int32_t, std::string> uids_before = uids_by_id();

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
      ASSERT_TRUE(file_faults::power_lost(status))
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
    failures += uid_failures(uids_before);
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
  const std::string base_uids = test_support::read_file("CORDEXA.UID");
  const std::map<int32_t, std::string> uids_before = uids_by_id();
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
    test_support::write_file("CORDEXA.UID", base_uids);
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
    failures += uid_failures(uids_before);
    ASSERT_EQ(failures, "") << "run " << run;
  }
  std::printf(
      "killed Refresh data (%ld us each): %ld runs, %ld killed with a move journaled, %ld of them "
      "between a copy and its mark; every restart rebuilt the indexes and showed every contact "
      "in every order (without the rebuild: %ld with an order wrong or an engine error); %ld "
      "contacts checked\n",
      refresh_us, runs, journaled, half_done, unmended_wrong, figures.contacts_checked);
}

// Export and import cut as the user meets it: the real interchange program
// (a test build of it, with the file faults armed from the environment,
// for the power loss) on a database left by a clean earlier session,
// killed with SIGKILL or SIGTERM at a random moment of its length, or cut
// by a power loss at a random file operation; then the user's plain
// restart as above. An import may leave none of its contacts, all of them
// or, when no message said how many, some: never one twice, never an
// earlier contact lost or changed. After SIGKILL the contacts there are the
// first ones of the input (it adds them in order, and a kill keeps every
// write); after SIGTERM exactly as many as its message says. An export
// leaves its target as it was or the whole export, never half a file.
constexpr int32_t IMPORTED_FIRST = 200;  // "C200".."C399": name order is input order
constexpr int32_t IMPORTED_COUNT = 200;

void imported_source(void*) {
  std::filesystem::current_path("source");
  contacts::open_database(close_files_hook);
  for (int32_t id = IMPORTED_FIRST; id < IMPORTED_FIRST + IMPORTED_COUNT; ++id) {
    reliability::load_contact(id, 0);
    contacts::main_database().add_contact(contacts::record_buffer);
  }
  contacts::close_database();
}

struct Run {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point start;
};

// Starts `program` with `args` here, standard error into "interchange.err",
// `env` ("NAME=VALUE", or "" for none) added to the environment.
Run start_interchange(const char* program, std::vector<std::string> args, const std::string& env) {
  std::fflush(nullptr);
  Run run;
  run.start = std::chrono::steady_clock::now();
  run.pid = ::fork();
  if (run.pid == 0) {
    int err = ::open("interchange.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDWR);
    if (err < 0 || null < 0) ::_exit(98);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(99);
  }
  return run;
}

// How many contacts the import's message says it added ("added before the
// stop: K of N contacts", "N contacts imported", "1 contact imported"); -1
// when none does.
long said_added(const std::string& err) {
  long added = -1;
  // "0 of 200 contacts added: an import adds all or nothing." (after the
  // stop's reason on the same line, or on a line of its own).
  size_t at = err.find(" contacts added");
  size_t of = at == std::string::npos ? at : err.rfind(" of ", at);
  if (of != std::string::npos && of > 0) {
    size_t begin = err.find_last_not_of("0123456789", of - 1) + 1;
    if (begin < of) return std::stol(err.substr(begin, of - begin));
  }
  for (const char* said : {" contacts imported", " contact imported"}) {
    at = err.find(said);
    size_t begin = at == std::string::npos ? at : err.rfind("cordexa import: ", at);
    if (begin != std::string::npos &&
        std::sscanf(err.c_str() + begin, "cordexa import: %ld", &added) == 1) {
      return added;
    }
  }
  return -1;
}

struct InterchangeFigures {
  long runs = 0, imports = 0, imports_cut = 0, imports_said = 0, imports_partly = 0;
  long exports = 0, exports_cut = 0, targets_old = 0, targets_new = 0, temporaries_left = 0;
  long imports_none = 0, imports_whole = 0;  // cut imports that left none, all
};

// With `power`, each run is cut by a power loss at a random file operation
// of the test build; otherwise SIGKILL, or SIGTERM one time in four.
void run_interchange_loop(long runs, bool power, uint32_t seed, InterchangeFigures& figures) {
  namespace fs = std::filesystem;
  const char* program = power ? INTERCHANGE_UNDER_FAULTS_PATH : INTERCHANGE_PATH;
  std::mt19937 rng(seed);
  // The input: contacts 200-399 exported from a database of their own.
  fs::create_directory("source");
  ASSERT_EQ(reliability::run_in_child(imported_source, nullptr), 0);
  fs::current_path("source");
  Run made = start_interchange(INTERCHANGE_PATH, {"export", "csv", "../in.csv"}, "");
  int status = 0;
  ::waitpid(made.pid, &status, 0);
  fs::current_path("..");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << test_support::read_file("source/interchange.err");
  // The whole export of the earlier session's database, and how long an
  // import and an export take here and how many file operations each
  // makes: the cuts fall anywhere in them.
  std::string whole_export;
  long import_us = 1, export_us = 1, import_operations = 1, export_operations = 1;
  const std::string count_env = std::string(file_faults::COUNT_VARIABLE) + "=operations";
  for (bool importing : {false, true}) {
    reliability::remove_database_files();
    ASSERT_EQ(reliability::run_in_child(earlier_session, nullptr), 0);
    std::vector<std::string> args = importing
                                        ? std::vector<std::string>{"import", "in.csv"}
                                        : std::vector<std::string>{"export", "csv", "out.csv"};
    Run run = start_interchange(program, args, count_env);
    ::waitpid(run.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << test_support::read_file("interchange.err");
    (importing ? import_us : export_us) = std::max(microseconds_since(run.start), 1L);
    (importing ? import_operations : export_operations) =
        std::max(std::atol(test_support::read_file("operations").c_str()), 1L);
    if (!importing) whole_export = test_support::read_file("out.csv");
  }
  const std::string old_target = "an older file in the target's place\r\n";
  Figures restart_figures;
  std::set<std::string> left;  // temporary files beside the target

  for (long run = 0; run < runs; ++run) {
    std::map<int32_t, Expected> expected;
    ASSERT_NO_FATAL_FAILURE(start_from_earlier_session(expected));
    bool importing = rng() % 3 != 0;
    bool terminate = !power && rng() % 4 == 0;
    test_support::write_file("out.csv", old_target);
    std::vector<std::string> args = importing
                                        ? std::vector<std::string>{"import", "in.csv"}
                                        : std::vector<std::string>{"export", "csv", "out.csv"};
    // The cut anywhere in the run, or a little after its end (it completes).
    long length_us = importing ? import_us : export_us;
    long operations = importing ? import_operations : export_operations;
    std::string env =
        power
            ? std::string(file_faults::POWER_LOSS_VARIABLE) + "=" +
                  std::to_string(1 + rng() % static_cast<uint32_t>(operations + operations / 10)) +
                  ":" + std::to_string(rng())
            : "";
    long delay_us = static_cast<long>(rng() % static_cast<uint32_t>(length_us + length_us / 5 + 1));
    Run cut = start_interchange(program, args, env);
    ASSERT_GT(cut.pid, 0);
    if (!power) {
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(cut.pid, terminate ? SIGTERM : SIGKILL);
    }
    ::waitpid(cut.pid, &status, 0);
    bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    bool powered_off = file_faults::power_lost(status);
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == (terminate ? SIGTERM : SIGKILL);
    std::string err = test_support::read_file("interchange.err");
    long said = said_added(err);
    // SIGTERM after the handlers are in place: the program's own ending.
    bool stopped =
        terminate && WIFEXITED(status) && err.find("stopped by a signal") != std::string::npos;
    ASSERT_TRUE(completed || powered_off || killed || stopped)
        << "run " << run << ": the program ended with status " << status << ": " << err;
    if (!completed) (importing ? figures.imports_cut : figures.exports_cut) += 1;
    (importing ? figures.imports : figures.exports) += 1;

    if (importing) {
      for (int32_t j = 0; j < IMPORTED_COUNT; ++j) {
        Expected& want = expected[IMPORTED_FIRST + j];
        want.versions = {0};
        if (said >= 0) {
          if (j >= said) want.versions.clear();  // exactly the first `said`
        } else if (killed && terminate) {
          // A death by SIGTERM comes before its handler, so before any add.
          want.versions.clear();
        } else {
          want.may_be_absent = true;
        }
      }
      if (said >= 0 && !completed) figures.imports_said += 1;
    } else {
      std::string target = test_support::read_file("out.csv");
      ASSERT_TRUE(target == old_target || target == whole_export)
          << "run " << run << ": half an export in the target's place (" << target.size()
          << " bytes of " << whole_export.size() << ")";
      (target == old_target ? figures.targets_old : figures.targets_new) += 1;
    }
    // Temporary files that cut exports left stay until the next export to
    // the target, which removes them: a completed one leaves none.
    std::set<std::string> now_left;
    for (const auto& entry : fs::directory_iterator(".")) {
      std::string name = entry.path().filename().string();
      if (name.rfind("out.csv.", 0) == 0) now_left.insert(name);
    }
    ASSERT_TRUE(importing || !completed || now_left.empty())
        << "run " << run << ": a completed export left " << *now_left.begin();
    for (const std::string& name : now_left) figures.temporaries_left += left.count(name) == 0;
    left = std::move(now_left);

    std::string failures = restart_and_check(run, expected, restart_figures);
    ASSERT_EQ(failures, "") << "run " << run << " (" << (importing ? "import" : "export")
                            << ", status " << status << "): " << err;
    if (importing && !completed) {
      // All of the input or none of it, whatever cut it.
      Census census = reliability::take_census();
      int32_t present = 0;
      for (int32_t j = 0; j < IMPORTED_COUNT; ++j) {
        present += census.versions.count(IMPORTED_FIRST + j) != 0 ? 1 : 0;
      }
      ASSERT_TRUE(present == 0 || present == IMPORTED_COUNT)
          << "run " << run << ": " << present << " of the " << IMPORTED_COUNT
          << " imported contacts there";
      if (said >= 0) {
        ASSERT_EQ(present, said) << "run " << run << ": " << err;
      }
      if (present > 0 && present < IMPORTED_COUNT) figures.imports_partly += 1;
      (present == 0 ? figures.imports_none : figures.imports_whole) += 1;
    }
    figures.runs += 1;
  }
  auto counted = [power](long operations) {
    return power ? " (" + std::to_string(operations) + " file operations)" : std::string();
  };
  std::printf(
      "crash loop over export and import (%s; an import %ld us%s, an export %ld us%s): %ld runs, "
      "%ld imports "
      "(%ld cut: %ld left none of the input, %ld all of it, %ld stopped with the count said, %ld "
      "left part of it), %ld "
      "exports (%ld cut; target old %ld, whole new %ld; %ld temporary files left beside it, each "
      "gone after the next export)\n",
      power ? "power loss" : "SIGKILL and SIGTERM", import_us, counted(import_operations).c_str(),
      export_us, counted(export_operations).c_str(), figures.runs, figures.imports,
      figures.imports_cut, figures.imports_none, figures.imports_whole, figures.imports_said,
      figures.imports_partly, figures.exports, figures.exports_cut, figures.targets_old,
      figures.targets_new, figures.temporaries_left);
}

// The stand-alone packer (`cordexa pack --yes`, as shipped) killed at
// random moments of its length, on the gappy database of the Refresh data
// loop left cleanly closed, or left by a program that did not end cleanly
// (the mark, a stale free chain, a record of zeros an add a power loss cut
// left at the end); then, every other run, the packer again to its end;
// then the user's plain restart as above: every contact once, every order
// sound, the files strict-clean after the clean close.
TEST_F(CrashLoopTest, KilledPacksLoseAndDoubleNothing) {
  const long runs = reliability::figure(40, 1000);
  std::mt19937 rng(20270105);
  ASSERT_EQ(reliability::run_in_child(gappy_session, nullptr), 0);
  const std::string clean = test_support::read_file("CORDEXA.DAT");
  std::string unclean = clean;
  unclean.replace(0, 8, std::string("\x01\x00\x00\x00\x05\x00\x00\x00", 8));  // a stale chain
  unclean.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
  unclean += std::string(contacts::CONTACT_RECORD_SIZE, '\0');
  std::map<int32_t, Expected> expected;
  for (const auto& [id, versions] : reliability::take_census().versions) {
    expected[id].versions = {0};
  }
  auto pack = [](long kill_after_us) {
    auto run = start_interchange(PACKER_PATH, {"--yes"}, "");
    if (kill_after_us >= 0) {
      ::usleep(static_cast<useconds_t>(kill_after_us));
      ::kill(run.pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return std::make_pair(status, microseconds_since(run.start));
  };
  reliability::remove_database_files();
  test_support::write_file("CORDEXA.DAT", unclean);
  auto [status, pack_us] = pack(-1);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << test_support::read_file("interchange.err");
  long killed = 0, packed_again = 0;
  Figures figures;
  for (long run = 0; run < runs; ++run) {
    reliability::remove_database_files();
    test_support::write_file("CORDEXA.DAT", run % 4 < 2 ? unclean : clean);
    auto [cut, length] = pack(static_cast<long>(rng() % static_cast<uint32_t>(pack_us + 1)));
    ASSERT_TRUE(WIFSIGNALED(cut) || (WIFEXITED(cut) && WEXITSTATUS(cut) == 0))
        << "run " << run << ": status " << cut << ": "
        << test_support::read_file("interchange.err");
    killed += WIFSIGNALED(cut) ? 1 : 0;
    if (run % 2 == 1) {
      auto [again, again_us] = pack(-1);
      ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0)
          << "run " << run << ": " << test_support::read_file("interchange.err");
      packed_again += 1;
    }
    std::map<int32_t, Expected> run_expected = expected;
    std::string failures = restart_and_check(run, run_expected, figures);
    ASSERT_EQ(failures, "") << "run " << run;
  }
  std::printf(
      "killed packer (%ld us each): %ld runs, %ld killed, %ld packed again to the end; every "
      "restart showed every contact once in every order; %ld contacts checked\n",
      pack_us, runs, killed, packed_again, figures.contacts_checked);
}

TEST_F(CrashLoopTest, KilledExportsAndImportsLoseAndDoubleNothing) {
  InterchangeFigures figures;
  run_interchange_loop(reliability::figure(30, 1000), false, 20270104, figures);
}

TEST_F(CrashLoopTest, APowerLossInAnExportOrAnImportLosesAndDoublesNothing) {
  InterchangeFigures figures;
  run_interchange_loop(reliability::figure(30, 1000), true, 20270105, figures);
}

}  // namespace
