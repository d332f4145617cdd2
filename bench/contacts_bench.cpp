// One case of bench/run per process (bench_case.h): the program's own
// database work against SQLite's on the same contacts.
//
// Usage: contacts_bench <case> <directory> [contacts] [cache buffers]
//   make                the database (adds, no commits) and contacts.sqlite
//   make-refresh        CORDEXA.DAT with a tenth deleted and keys.sqlite
//   add-commit add      add_contact into an empty database, with and
//                       without the commit after each confirmation
//                       (add-commit prints two more lines, "commit": the
//                       time of those commits alone, and "add-commit-syncs":
//                       the fsync and fdatasync calls of the adds; the
//                       cases with commits print such a line)
//   sqlite-add-full sqlite-add-off sqlite-add-off-ours
//                       WAL synchronous FULL with each contact its own
//                       transaction (and its "-syncs" line); synchronous
//                       OFF in one transaction, with SQLite's default cache
//                       and with ours
//   seek walk remove sqlite-seek sqlite-walk sqlite-remove
//                       on the database `make` left (remove on a copy)
//   refresh sqlite-index
//                       Refresh data with its commits on a copy of
//                       make-refresh's file; CREATE INDEX x7 with
//                       synchronous FULL on a copy of keys.sqlite
//   walk-refreshed sqlite-walk-refreshed
//                       walk and sqlite-walk on what refresh and
//                       sqlite-index left
//   curve               add without commits with `cache buffers` buffers;
//                       then the line "transfers <file operations> <count>
//                       <cache KB> <peak KB>"
// A case name ending in "-shared" (make-shared, add-shared,
// make-refresh-shared, refresh-shared, ...) runs the case on contacts that
// share their keys: the same few last names, dates and key values.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_case.h"
#include "bench/bench_data.h"
#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "tests/support/file_faults.h"
#include "utilities/refresh_data.h"

namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::Clock;
using bench::commits_on;
using bench::Costs;
using bench::make_contacts;
using bench::report;
using bench::since;

constexpr int SEEKS = 20000;

// The case as named on the command line; a name ending in "-shared" runs
// the case of the name without it on contacts that share their keys
// (bench_data.h) and reads the files its make case left in DIR-shared.
std::string case_name;
bool shared = false;
std::string shared_suffix() {
  return shared ? "-shared" : "";
}

void no_hook() {}

// Copies the file a case starts from and puts the copy on disk before the
// clock starts, as a file the user has worked on for a while is: the
// commits timed are the operation's own, not the copy's (both sides).
void copy_on_disk(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  int fd = ::open(to.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The commits (fsync and fdatasync calls) of the case, close included, as
// a line of their own: "<case>-syncs <calls> <operations> 0 0".
void print_syncs(long calls, long operations) {
  std::printf("%s-syncs %ld %ld 0 0\n", case_name.c_str(), calls, operations);
}
void give_enter() {
  platform::script_keys({platform::keys::ENTER});
}

// --- The program's side ------------------------------------------------

void open_program_database() {
  platform::use_scripted_keyboard();
  screen::init_console();
  screen::init_popups();
  engine::engine_init();
  contacts::open_database(no_hook);
}

int64_t index_bytes() {
  int64_t total = 0;
  for (std::string_view name : contacts::INDEX_FILE_NAMES) {
    total += static_cast<int64_t>(fs::file_size(std::string(name)));
  }
  return total;
}

// add_contact as the entry form's F10 does it: the form into the record,
// the record and its seven keys stored, the eleventh change flushed.
// With `commit`, the commit after each confirmation follows, its own time
// summed in `commit_seconds`.
double commit_seconds = 0;
double program_adds(const std::vector<contacts::FormFields>& all, bool commit) {
  Clock::time_point start = Clock::now();
  for (const contacts::FormFields& fields : all) {
    contacts::form_fields = fields;
    contacts::form_to_record();
    contacts::main_database().add_contact(contacts::record_buffer);
    if (commit) {
      Clock::time_point commit_start = Clock::now();
      contacts::main_database().commit_confirmed_change();
      commit_seconds += since(commit_start);
    }
  }
  contacts::close_database();
  return since(start);
}

void program_seek(const Costs& costs) {
  std::mt19937 rng(7);
  std::vector<engine::KeyString> keys;
  for (int i = 0; i < SEEKS; ++i) keys.push_back(engine::make_key(bench::random_word(rng, 1, 6)));
  Clock::time_point start = Clock::now();
  for (engine::KeyString key : keys) {
    int32_t record = 0;
    engine::seek_entry(contacts::main_database().index(0), record, key);
  }
  double seconds = since(start);
  // The leaves of 100,000 contacts do not all fit in the cache: one leaf
  // read a seek at most.
  report("seek", seconds, SEEKS, SEEKS * costs.page_read);
}

void program_walk(const Costs& costs, const char* name) {
  long entries = 0;
  Clock::time_point start = Clock::now();
  for (engine::IndexFile& index_file : contacts::main_database().indexes()) {
    engine::IndexFile* index = &index_file;
    engine::reset_position(*index);
    int32_t record = 0;
    engine::KeyString key;
    for (engine::next_entry(*index, record, key); engine::engine_ok;
         engine::next_entry(*index, record, key)) {
      ++entries;
    }
  }
  double seconds = since(start);
  report(name, seconds, entries, static_cast<double>(index_bytes()) * costs.read_per_byte);
}

std::vector<int32_t> removal_order(int count) {
  std::vector<int32_t> numbers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i + 1;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(11));
  numbers.resize(static_cast<size_t>(count / 10));
  return numbers;
}

void program_remove(const Costs& costs, int count) {
  std::vector<int32_t> numbers = removal_order(count);
  Clock::time_point start = Clock::now();
  for (int32_t n : numbers) {
    engine::read_record(contacts::main_database().data_file(), n, &contacts::record_buffer);
    contacts::record_to_form();
    contacts::save_old_keys();
    contacts::main_database().remove_contact(n, contacts::old_keys);
  }
  contacts::close_database();
  double seconds = since(start);
  double floor = static_cast<double>(numbers.size()) * (costs.record_write + 7 * costs.page_write);
  report("remove", seconds, static_cast<long>(numbers.size()), floor);
}

void make_refresh_files(int count) {
  open_program_database();
  std::vector<contacts::FormFields> all = make_contacts(count, 20240611, shared);
  for (const contacts::FormFields& fields : all) {
    contacts::fields_to_record(fields, contacts::record_buffer);
    engine::add_record(contacts::main_database().data_file(), &contacts::record_buffer);
  }
  std::vector<int32_t> deleted = removal_order(count);
  for (int32_t n : deleted) engine::delete_record(contacts::main_database().data_file(), n);
  contacts::close_database();
  // SQLite gets the rows that remain after the pack: their keys, as the
  // indexes hold them.
  engine::engine_init();
  engine::open_data_file(contacts::main_database().data_file(), contacts::DATA_FILE_NAME,
                         contacts::CONTACT_RECORD_SIZE);
  sqlite3* db = nullptr;
  fs::remove("keys.sqlite");
  check(sqlite3_open("keys.sqlite", &db), db, "open");
  check(sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; CREATE TABLE contacts(rec INTEGER PRIMARY KEY, k1 "
                     "BLOB, k2 BLOB, k3 BLOB, k4 BLOB, k5 BLOB, k6 BLOB, k7 BLOB); BEGIN",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  check(
      sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr),
      db, "prepare");
  int32_t rec = 0;
  for (int32_t n = 1; n < engine::file_length(contacts::main_database().data_file()); ++n) {
    engine::read_record(contacts::main_database().data_file(), n, &contacts::record_buffer);
    if (!engine::record_in_use(&contacts::record_buffer)) continue;
    contacts::ContactKeys keys = contacts::build_keys(contacts::record_buffer);
    sqlite3_bind_int(insert, 1, ++rec);
    for (int i = 0; i < contacts::KEY_COUNT; ++i) {
      std::string key = keys[static_cast<size_t>(i)].substr(0, contacts::INDEX_KEY_LENGTHS[i]);
      sqlite3_bind_blob(insert, i + 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    }
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  engine::close_data_file(contacts::main_database().data_file());
}

void program_refresh(const Costs& costs) {
  copy_on_disk("../refresh" + shared_suffix() + "/CORDEXA.DAT", "CORDEXA.DAT");
  int64_t data_bytes = static_cast<int64_t>(fs::file_size("CORDEXA.DAT"));
  open_program_database();
  platform::set_script_refill(give_enter);
  long syncs = bench::sync_calls();
  Clock::time_point start = Clock::now();
  utilities::refresh_data();
  contacts::close_database();
  double seconds = since(start);
  syncs = bench::sync_calls() - syncs;
  // The floor: the data file read once, the indexes written once.
  double floor = static_cast<double>(data_bytes) * costs.read_per_byte +
                 static_cast<double>(index_bytes()) * costs.write_per_byte;
  report(case_name.c_str(), seconds, 1, floor);
  print_syncs(syncs, 1);
}

// --- SQLite's side -------------------------------------------------------

sqlite3* open_sqlite(const char* name) {
  sqlite3* db = nullptr;
  check(sqlite3_open(name, &db), db, "open");
  return db;
}

void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

const char* const CREATE_TABLE =
    "CREATE TABLE contacts(id INTEGER PRIMARY KEY, rec BLOB, k1 BLOB, k2 BLOB, k3 BLOB, k4 "
    "BLOB, k5 BLOB, k6 BLOB, k7 BLOB);"
    "CREATE INDEX ix1 ON contacts(k1, id); CREATE INDEX ix2 ON contacts(k2, id);"
    "CREATE INDEX ix3 ON contacts(k3, id); CREATE INDEX ix4 ON contacts(k4, id);"
    "CREATE INDEX ix5 ON contacts(k5, id); CREATE INDEX ix6 ON contacts(k6, id);"
    "CREATE INDEX ix7 ON contacts(k7, id);";

// The record and its seven keys, built by the program's own functions as
// add_contact builds them, in one row.
double sqlite_adds(sqlite3* db, const std::vector<contacts::FormFields>& all,
                   bool one_transaction) {
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES(NULL,?,?,?,?,?,?,?,?)", -1, &insert,
                           nullptr),
        db, "prepare");
  Clock::time_point start = Clock::now();
  if (one_transaction) exec(db, "BEGIN");
  for (const contacts::FormFields& fields : all) {
    contacts::form_fields = fields;
    contacts::form_to_record();
    contacts::ContactKeys keys = contacts::build_keys(contacts::record_buffer);
    sqlite3_bind_blob(insert, 1, &contacts::record_buffer, sizeof contacts::record_buffer,
                      SQLITE_STATIC);
    for (int i = 0; i < contacts::KEY_COUNT; ++i) {
      const std::string& key = keys[static_cast<size_t>(i)];
      size_t length = std::min<size_t>(key.size(), contacts::INDEX_KEY_LENGTHS[i]);
      sqlite3_bind_blob(insert, i + 2, key.data(), static_cast<int>(length), SQLITE_STATIC);
    }
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  if (one_transaction) exec(db, "COMMIT");
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return since(start);
}

void sqlite_seek() {
  sqlite3* db = open_sqlite("contacts.sqlite");
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; i < SEEKS; ++i) keys.push_back(bench::random_word(rng, 1, 6));
  sqlite3_stmt* seek = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT id FROM contacts WHERE k1 >= ? ORDER BY k1, id LIMIT 1", -1,
                           &seek, nullptr),
        db, "prepare");
  Clock::time_point start = Clock::now();
  for (const std::string& key : keys) {
    sqlite3_bind_blob(seek, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_step(seek);
    sqlite3_reset(seek);
  }
  double seconds = since(start);
  sqlite3_finalize(seek);
  sqlite3_close(db);
  report("sqlite-seek", seconds, SEEKS, 0);
}

// Each index in order: contacts.sqlite (`make`), or with `refreshed` the
// indexes sqlite-index made in keys.sqlite.
void sqlite_walk(bool refreshed) {
  sqlite3* db = open_sqlite(refreshed ? "keys.sqlite" : "contacts.sqlite");
  const std::string id = refreshed ? "rec" : "id";
  long entries = 0;
  Clock::time_point start = Clock::now();
  for (int i = 1; i <= contacts::KEY_COUNT; ++i) {
    std::string k = "k" + std::to_string(i);
    sqlite3_stmt* walk = nullptr;
    std::string sql = "SELECT " + id + ", " + k + " FROM contacts INDEXED BY ix" +
                      std::to_string(i) + " ORDER BY " + k + ", " + id;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &walk, nullptr), db, "prepare");
    while (sqlite3_step(walk) == SQLITE_ROW) ++entries;
    sqlite3_finalize(walk);
  }
  double seconds = since(start);
  sqlite3_close(db);
  report(refreshed ? "sqlite-walk-refreshed" : "sqlite-walk", seconds, entries, 0);
}

void sqlite_remove(int count) {
  sqlite3* db = open_sqlite("contacts.sqlite");
  exec(db, "PRAGMA synchronous=OFF");
  std::vector<int32_t> numbers = removal_order(count);
  sqlite3_stmt* remove = nullptr;
  check(sqlite3_prepare_v2(db, "DELETE FROM contacts WHERE id = ?", -1, &remove, nullptr), db,
        "prepare");
  Clock::time_point start = Clock::now();
  exec(db, "BEGIN");
  for (int32_t n : numbers) {
    sqlite3_bind_int(remove, 1, n);
    sqlite3_step(remove);
    sqlite3_reset(remove);
  }
  exec(db, "COMMIT");
  sqlite3_finalize(remove);
  sqlite3_close(db);
  report("sqlite-remove", since(start), static_cast<long>(numbers.size()), 0);
}

// With its commits: synchronous FULL, as Refresh data commits its steps.
void sqlite_index() {
  copy_on_disk("../refresh" + shared_suffix() + "/keys.sqlite", "keys.sqlite");
  sqlite3* db = open_sqlite("keys.sqlite");
  long syncs = bench::sync_calls();
  Clock::time_point start = Clock::now();
  exec(db,
       "PRAGMA synchronous=FULL; BEGIN;"
       "CREATE INDEX ix1 ON contacts(k1, rec); CREATE INDEX ix2 ON contacts(k2, rec);"
       "CREATE INDEX ix3 ON contacts(k3, rec); CREATE INDEX ix4 ON contacts(k4, rec);"
       "CREATE INDEX ix5 ON contacts(k5, rec); CREATE INDEX ix6 ON contacts(k6, rec);"
       "CREATE INDEX ix7 ON contacts(k7, rec); COMMIT;");
  double seconds = since(start);
  sqlite3_close(db);
  report(case_name.c_str(), seconds, 1, 0);
  print_syncs(bench::sync_calls() - syncs, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: contacts_bench <case> <directory> [contacts] [buffers]\n");
    return 2;
  }
  std::string which = argv[1];
  case_name = which;
  const std::string suffix = "-shared";
  if (which.size() > suffix.size() && which.ends_with(suffix)) {
    shared = true;
    which.resize(which.size() - suffix.size());
  }
  int count = argc > 3 ? std::atoi(argv[3]) : 100000;
  fs::create_directories(argv[2]);
  fs::current_path(argv[2]);
  // SQLite's cases other than the adds have no floor.
  bool floor_shown = which.rfind("sqlite-", 0) != 0 || which.rfind("sqlite-add", 0) == 0;
  Costs costs = floor_shown ? bench::measure_costs() : Costs{};
  double add_floor = costs.record_write + 7 * costs.page_write;

  if (which == "make") {
    commits_on = false;
    open_program_database();
    std::vector<contacts::FormFields> all = make_contacts(count, 20240611, shared);
    program_adds(all, false);
    sqlite3* db = open_sqlite("contacts.sqlite");
    exec(db, std::string("PRAGMA synchronous=OFF;") + CREATE_TABLE);
    sqlite_adds(db, all, true);
  } else if (which == "make-refresh") {
    commits_on = false;
    make_refresh_files(count);
  } else if (which == "add-commit" || which == "add" || which == "curve") {
    commits_on = which == "add-commit";
    std::vector<contacts::FormFields> all = make_contacts(count, 20240611, shared);
    for (const char* name : {"CORDEXA.DAT", "CORDEXA.IX1", "CORDEXA.IX2", "CORDEXA.IX3",
                             "CORDEXA.IX4", "CORDEXA.IX5", "CORDEXA.IX6", "CORDEXA.IX7"}) {
      fs::remove(name);
    }
    open_program_database();
    if (which == "curve") {
      contacts::main_database().close_indexes();
      engine::set_page_cache_size(argc > 4 ? std::atoi(argv[4]) : engine::CACHE_BUFFERS);
      for (size_t i = 0; i < contacts::main_database().indexes().size(); ++i) {
        engine::open_index_file(contacts::main_database().index(i), contacts::INDEX_FILE_NAMES[i],
                                contacts::INDEX_KEY_LENGTHS[i], true);
      }
    }
    // Only the curve counts its file operations, through the tests' file
    // layer: the timed rows go straight to the system calls.
    bool curve = which == "curve";
    if (curve) file_faults::reset_file_operation_count();
    long syncs = bench::sync_calls();
    double seconds = program_adds(all, commits_on);
    syncs = bench::sync_calls() - syncs;
    long transfers = curve ? file_faults::file_operation_count() : 0;
    double floor = count * (add_floor + (commits_on ? costs.datasync : 0));
    report(case_name.c_str(), seconds, count, floor);
    // The commits (fsync and fdatasync calls), close included, as a line of
    // their own: "<case>-syncs <calls> <contacts> 0 <peak KB>".
    if (commits_on) print_syncs(syncs, count);
    if (which == "curve") {
      // The file operations of the adds (reads, writes, commits), which do
      // not move from run to run as times do, and the cache's memory.
      std::printf(
          "transfers %ld %ld %zu %ld\n", transfers, static_cast<long>(count),
          static_cast<size_t>(engine::page_cache_size()) * sizeof(engine::PageBuffer) / 1024,
          bench::peak_kb());
    }
    if (commits_on) report("commit", commit_seconds, count, count * costs.datasync);
  } else if (which.rfind("sqlite-add", 0) == 0) {
    commits_on = true;
    std::vector<contacts::FormFields> all = make_contacts(count, 20240611, shared);
    fs::remove("add.sqlite");
    fs::remove("add.sqlite-wal");
    fs::remove("add.sqlite-shm");
    sqlite3* db = open_sqlite("add.sqlite");
    bool full = which == "sqlite-add-full";
    std::string pragmas =
        full ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;" : "PRAGMA synchronous=OFF;";
    // Ours: the page cache's budget in KB.
    if (which == "sqlite-add-off-ours") {
      pragmas += "PRAGMA cache_size=-" +
                 std::to_string(engine::CACHE_BUFFERS * sizeof(engine::PageBuffer) / 1024) + ";";
    }
    exec(db, pragmas + CREATE_TABLE);
    long syncs = bench::sync_calls();
    double seconds = sqlite_adds(db, all, !full);
    syncs = bench::sync_calls() - syncs;
    double floor = count * (add_floor + (full ? costs.datasync : 0));
    report(case_name.c_str(), seconds, count, floor);
    if (full) print_syncs(syncs, count);
  } else if (which == "seek" || which == "walk" || which == "walk-refreshed" || which == "remove") {
    commits_on = false;
    open_program_database();
    if (which == "seek") program_seek(costs);
    if (which.rfind("walk", 0) == 0) program_walk(costs, which.c_str());
    if (which == "remove") program_remove(costs, count);
    // A clean close: without it the database stays marked in use, and the
    // program's next start would rebuild the indexes.
    if (which != "remove") contacts::close_database();
  } else if (which == "sqlite-seek") {
    sqlite_seek();
  } else if (which == "sqlite-walk" || which == "sqlite-walk-refreshed") {
    sqlite_walk(which == "sqlite-walk-refreshed");
  } else if (which == "sqlite-remove") {
    sqlite_remove(count);
  } else if (which == "refresh") {
    commits_on = true;  // as the user runs it
    program_refresh(costs);
  } else if (which == "sqlite-index") {
    sqlite_index();
  } else {
    std::fprintf(stderr, "contacts_bench: no case %s\n", which.c_str());
    return 2;
  }
  return 0;
}
