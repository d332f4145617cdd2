// Crash safety: the program's changes (adds, edits, deletes) killed with
// SIGKILL at random moments, then a restart with more adds, then Refresh
// data. Every contact whose record was written before the kill must be
// there exactly once and unchanged, and no contact added after the restart
// may have replaced one.
//
// The changes run in a child process that links the program's own database
// layer (add_contact, update_contact, remove_contact and the flush at every
// eleventh change), not through the main program on a terminal: a kill then lands
// inside the engine's file operations hundreds of times more often per
// second than when every change is typed into a form, and the files the
// kill leaves are the same.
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

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/record_journal.h"
#include "tests/contacts/database_check.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/test_support.h"
#include "utilities/pack_data_file.h"

namespace {

using reliability::Census;

struct Event {
  char kind;  // 'b' an operation begins, 'c' it is complete
  char op;    // 'a' add, 'e' edit, 'd' delete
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
    numbers[id] = contacts::add_contact();
  }
  for (int32_t id : {4, 9, 7}) {
    reliability::load_contact(id, 0);
    contacts::remove_contact(numbers[id]);
  }
  contacts::close_database();
}

struct SessionA {
  uint32_t seed;
  int operations;
};

void killed_session(void* context) {
  auto* session = static_cast<SessionA*>(context);
  std::mt19937 rng(session->seed);
  std::map<int32_t, Live> live;
  // The earlier session's survivors, at the numbers the engine gave them.
  Census census = reliability::take_census();
  for (const auto& [id, records] : census.records) live[id] = {0, records[0]};
  contacts::open_database(close_files_hook);
  int32_t next_id = 100;
  for (int i = 0; i < session->operations; ++i) {
    int roll = static_cast<int>(rng() % 100);
    if (live.empty() || roll < 45) {
      int32_t id = next_id++;
      send({'b', 'a', id, 0, 0});
      reliability::load_contact(id, 0);
      int32_t n = contacts::add_contact();
      live[id] = {0, n};
      send({'c', 'a', id, 0, n});
      continue;
    }
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    auto [id, state] = *it;
    reliability::load_contact(id, state.version);  // old_keys of the stored version
    if (roll < 75) {
      send({'b', 'e', id, state.version + 1, state.record});
      contacts::form_fields = reliability::contact_fields(id, state.version + 1);
      contacts::form_to_record();
      contacts::update_contact(state.record);
      live[id] = {state.version + 1, state.record};
      send({'c', 'e', id, state.version + 1, state.record});
    } else {
      send({'b', 'd', id, state.version, state.record});
      contacts::remove_contact(state.record);
      live.erase(id);
      send({'c', 'd', id, state.version, state.record});
    }
  }
  ::close(event_pipe);  // all told: the parent stops waiting for more
  for (;;) ::pause();   // killed here at the latest
}

struct SessionB {
  int32_t first_id;
  int count;
};

void restarted_session(void* context) {
  auto* session = static_cast<SessionB*>(context);
  contacts::open_database(close_files_hook);
  for (int j = 0; j < session->count; ++j) {
    int32_t id = session->first_id + j;
    send({'b', 'a', id, 0, 0});
    reliability::load_contact(id, 0);
    int32_t n = contacts::add_contact();
    send({'c', 'a', id, 0, n});
  }
  contacts::close_database();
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
  long runs = 0, killed_mid_operation = 0, stale_headers = 0, restart_errors = 0;
  long record_writes_journaled = 0;  // a kill inside a write of a record spanning a page
  long contacts_checked = 0, edits_cut = 0;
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

TEST_F(CrashLoopTest, KilledChangesLoseAndOverwriteNothing) {
  const long runs = reliability::figure(50, 1000);
  Figures figures;
  std::mt19937 rng(20240611);
  for (long run = 0; run < runs; ++run) {
    reliability::remove_database_files();
    ASSERT_EQ(reliability::run_in_child(earlier_session, nullptr), 0);
    std::map<int32_t, Expected> expected;
    for (const auto& [id, versions] : reliability::take_census().versions) {
      expected[id].versions = {0};
    }

    // The session that is killed.
    SessionA a{static_cast<uint32_t>(rng()), 20 + static_cast<int>(rng() % 60)};
    long kill_after = static_cast<long>(rng() % (2 * a.operations + 4));
    int delay_us = static_cast<int>(rng() % 300);
    int events_fd = -1;
    pid_t pid = start_told(killed_session, &a, events_fd);
    ASSERT_GT(pid, 0);
    std::vector<Event> events;
    Event e;
    while (static_cast<long>(events.size()) < kill_after &&
           ::read(events_fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      events.push_back(e);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "run " << run << ": the killed session ended by itself, status " << status;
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
      if (open_op->op == 'a') {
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

    // A header left naming as first free a record that is in use.
    {
      std::string bytes = test_support::read_file("CORDEXA.DAT");
      int32_t head = engine::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()));
      if (head > 0 && static_cast<size_t>(head + 1) * 569 <= bytes.size() &&
          engine::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + head * 569) == 0) {
        figures.stale_headers += 1;
      }
      if (bytes.compare(engine::RECORD_JOURNAL_OFFSET, 8, "RECWRITE") == 0) {
        figures.record_writes_journaled += 1;
      }
    }

    // The restart: more adds.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    SessionB b{1000000 + static_cast<int32_t>(run) * 100, 8};
    event_pipe = fds[1];
    int restart = reliability::run_in_child(restarted_session, &b);
    ::close(fds[1]);
    for (const Event& ev : drain(fds[0])) {
      // An add cut by a designed ending may have written its record.
      expected[ev.id].versions = {0};
      expected[ev.id].may_be_absent = ev.kind == 'b';
    }
    ::close(fds[0]);
    ASSERT_TRUE(restart == 0 || restart == reliability::ENDED_DESIGNED)
        << "run " << run << ": the restarted session crashed, status " << restart;
    if (restart != 0) figures.restart_errors += 1;

    std::string failures = compare(reliability::take_census(), expected, figures, true);
    ASSERT_EQ(failures, "") << "run " << run << " before Refresh data (" << cut_operation << ")";
    ASSERT_EQ(reliability::run_in_child(reliability::restart_and_refresh, nullptr), 0)
        << "run " << run;
    Census after = reliability::take_census();
    failures = compare(after, expected, figures, false);
    ASSERT_EQ(failures, "") << "run " << run << " after Refresh data";
    figures.runs += 1;
  }
  std::printf(
      "crash loop: %ld runs, %ld killed inside an operation, %ld restarts with a stale free "
      "chain in use, %ld restarts ended by a designed engine error, %ld contacts checked, %ld "
      "edits cut (each found old or new, none lost), %ld kills inside a journaled record write\n",
      figures.runs, figures.killed_mid_operation, figures.stale_headers, figures.restart_errors,
      figures.contacts_checked, figures.edits_cut, figures.record_writes_journaled);
}

// Refresh data killed at random moments: the pack moves records down into
// the gaps and the indexes are rebuilt. A kill between a moved record's copy
// and the mark of its old place used to leave that contact twice after the
// next Refresh data; the start-up now finishes the move the pack journaled.
constexpr int32_t REFRESH_CONTACTS = 240;

void gappy_session(void*) {
  contacts::open_database(close_files_hook);
  std::map<int32_t, int32_t> numbers;
  for (int32_t id = 1; id <= REFRESH_CONTACTS; ++id) {
    reliability::load_contact(id, 0);
    numbers[id] = contacts::add_contact();
  }
  for (int32_t id = 1; id <= REFRESH_CONTACTS; id += 2) {
    reliability::load_contact(id, 0);
    contacts::remove_contact(numbers[id]);
  }
  contacts::close_database();
}

// Tells the parent (one byte on event_pipe) when Refresh data begins.
void killed_refresh(void*) {
  contacts::open_database(close_files_hook);
  char begin = 'b';
  ssize_t written = ::write(event_pipe, &begin, 1);
  (void)written;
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

// True when record 0 names a move whose source is still in use: without the
// journal that contact would be there twice.
bool move_left_half_done(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t at = utilities::MOVE_JOURNAL_OFFSET;
  if (bytes.size() < 569 || bytes.compare(at, 8, "PACKMOVE") != 0) return false;
  int32_t source = engine::load_le32(data + at + 12);
  return source > 0 && static_cast<size_t>(source + 1) * 569 <= bytes.size() &&
         engine::load_le32(data + static_cast<size_t>(source) * 569) == 0;
}

TEST_F(CrashLoopTest, KilledRefreshDataLosesAndDuplicatesNothing) {
  const long runs = reliability::figure(40, 1000);
  long journaled = 0, half_done = 0, restart_errors = 0;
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
    if (bytes.compare(utilities::MOVE_JOURNAL_OFFSET, 8, "PACKMOVE") == 0) journaled += 1;
    if (move_left_half_done(bytes)) half_done += 1;

    int restart = reliability::run_in_child(reliability::restart_and_refresh, nullptr);
    if (restart == reliability::ENDED_DESIGNED) {
      // A designed stop at the restart (an index the kill left damaged):
      // the user starts again, and Refresh data mends it.
      restart_errors += 1;
      restart = reliability::run_in_child(reliability::restart_and_refresh, nullptr);
    }
    ASSERT_EQ(restart, 0) << "run " << run << ": restart and Refresh data";
    std::string failures = compare(reliability::take_census(), expected, figures, true);
    ASSERT_EQ(failures, "") << "run " << run;
  }
  std::printf(
      "killed Refresh data (%ld us each): %ld runs, %ld killed with a move journaled, %ld of them "
      "between a "
      "copy and its mark, %ld restarts ended by a designed engine error, %ld contacts checked\n",
      refresh_us, runs, journaled, half_done, restart_errors, figures.contacts_checked);
}

}  // namespace
