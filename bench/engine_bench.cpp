// The record and index engine against SQLite on the contact database's own
// work: 100,000 contact-like records with seven index entries each (key
// lengths 38, 30, 8, 8, 8, 8, 10), then seeks, a full walk of every index,
// and the removal of a tenth. SQLite gets a table with seven indexes, one
// transaction, synchronous off. Each phase runs once; the summary prints
// both times, their ratio, the read and write system calls per operation
// (from /proc/self/io) and the engine's peak memory growth after a tenth
// of the records and after all of them (the engine's buffers are fixed, so
// the two agree).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"

namespace {

// Runs the same four phases, add, seek, walk and remove, first on the engine and then on SQLite,
// over contacts built once in memory, and prints the two sides next to each other. The phases are
// not independent: add creates the files or tables that seek and walk read, and remove empties a
// tenth of them and closes everything, so they must run in the order they are registered. Each
// phase's work goes through measure, which files its figures under the bare phase name; the
// registered wrapper then copies them to a name of its own side before the other side reuses that
// entry.
constexpr int RECORDS = 100000;
constexpr int SEEKS = 20000;
constexpr int INDEXES = 7;
// Position i here belongs to keys[i] of a Contact and to index i. The keys made below fit: the
// name key has 36 characters of 38, dates 6 of 8, and the zip code exactly 10 of 10.
constexpr std::array<int, INDEXES> KEY_LENGTHS = {38, 30, 8, 8, 8, 8, 10};

struct Contact {
  std::array<std::string, INDEXES> keys;
};

std::vector<Contact> contacts;
std::vector<std::string> seek_keys;  // name-index keys to seek
// Holds positions in contacts, counted from 0, not record numbers; each side translates them in
// its own way.
std::vector<int> removal_order;      // a tenth of the records

// Cuts or fills to exactly `width`: "Smith42" at width 20 becomes those 7 characters and 13
// spaces.
std::string pad(const std::string& text, size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

void make_data() {
  static const char* first[] = {"James",   "Mary",  "John",    "Patricia",  "Robert",  "Jennifer",
                                "Michael", "Linda", "William", "Elizabeth", "David",   "Barbara",
                                "Richard", "Susan", "Joseph",  "Jessica",   "Thomas",  "Sarah",
                                "Charles", "Karen", "Daniel",  "Nancy",     "Matthew", "Lisa"};
  static const char* last[] = {
      "Smith",    "Johnson",   "Williams", "Brown",     "Jones",   "Garcia",   "Miller",
      "Davis",    "Rodriguez", "Martinez", "Hernandez", "Lopez",   "Gonzalez", "Wilson",
      "Anderson", "Thomas",    "Taylor",   "Moore",     "Jackson", "Martin",   "Lee",
      "Perez",    "Thompson",  "White",    "Harris",    "Sanchez", "Clark",    "Ramirez",
      "Lewis",    "Robinson",  "Walker",   "Young",     "Allen",   "King",     "Wright"};
  static const char* activity[] = {"Sales call",       "Follow-up letter", "Trade show lead",
                                   "Customer visit",   "Quote sent",       "Referral",
                                   "Service contract", "Newsletter",       "Prospect",
                                   "Invoice overdue",  "Demo scheduled",   "Annual review"};
  static const char* words[] = {"GOLD",  "SILVER", "BRONZE", "EAST", "WEST", "NORTH",
                                "SOUTH", "RETAIL", "DEALER", "OEM",  "GOVT", "SCHOOL"};
  std::mt19937 random(2024);
  // The list must come in as a reference to the array itself; as a plain pointer, sizeof would no
  // longer give the number of elements.
  auto pick = [&](auto& list) {
    return std::string(list[random() % (sizeof list / sizeof list[0])]);
  };
  // Year, month, day, two digits each, so that text order is date order: 7 March 1985 is 850307.
  // Years run from 70 to 99, which avoids a wrap at the century.
  auto date_key = [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(random() % 30 + 70),
                  static_cast<unsigned>(random() % 12 + 1),
                  static_cast<unsigned>(random() % 28 + 1));
    return std::string(text);
  };
  contacts.resize(RECORDS);
  for (Contact& c : contacts) {
    std::string middle(1, static_cast<char>('A' + random() % 26));
    // Fixed widths put the last name at 0, the first name at 20 and the middle initial at 35, so
    // keys compare by last name first.
    c.keys[0] =
        pad(pick(last) + std::to_string(random() % 100), 20) + pad(pick(first), 15) + middle;
    c.keys[1] = pick(activity);
    c.keys[2] = date_key();
    c.keys[3] = date_key();
    c.keys[4] = pick(words);
    c.keys[5] = pick(words);
    char zip[16];
    std::snprintf(zip, sizeof zip, "%05u-%04u", static_cast<unsigned>(random() % 100000),
                  static_cast<unsigned>(random() % 10000));
    c.keys[6] = zip;
  }
  for (int i = 0; i < SEEKS; ++i) {
    // Only the start of a name key, without the padding, so it never equals a stored key in full;
    // the seek has to look for the first key at or after it.
    seek_keys.push_back(pick(last) + std::to_string(random() % 100));
  }
  for (int i = 0; i < RECORDS; ++i) removal_order.push_back(i);
  // Shuffling all positions and keeping the first 10,000 gives distinct ones, so no contact is
  // removed twice.
  std::shuffle(removal_order.begin(), removal_order.end(), random);
  removal_order.resize(RECORDS / 10);
}

// Read and write system calls of this process so far.
long syscalls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long value = 0;
  long total = 0;
  while (io >> name >> value) {
    // Extraction splits at white space, so the colon stays part of the name. If the file cannot be
    // opened the loop never runs and the result is 0.
    if (name == "syscr:" || name == "syscw:") total += value;
  }
  return total;
}

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux this is the high-water mark in KB. It never falls, so growth can only be had by
  // subtracting an earlier reading.
  return usage.ru_maxrss;
}

struct Figure {
  double seconds = 0;
  double syscalls_per_op = 0;
};
std::map<std::string, Figure> figures;  // "engine add", "sqlite add", ...
long engine_peak_growth_kb = 0;
long engine_peak_growth_tenth_kb = 0;  // after the first tenth of the adds

// Times one run of `work` over `operations` operations.
template <class Work>
void measure(benchmark::State& state, const std::string& name, long operations, Work work) {
  // Registration asks for one iteration. More would repeat work that changes the database, and
  // would overwrite the figures of the run before.
  for (auto _ : state) {
    // Taken outside the two clock readings, so its cost is not timed. Reading the counters itself
    // adds a few calls to the difference, which vanish over 10,000 operations or more.
    long calls = syscalls();
    auto start = std::chrono::steady_clock::now();
    work();
    auto end = std::chrono::steady_clock::now();
    Figure& f = figures[name];
    f.seconds = std::chrono::duration<double>(end - start).count();
    f.syscalls_per_op = static_cast<double>(syscalls() - calls) / static_cast<double>(operations);
    // Registration with UseManualTime makes the library report this time instead of its own, so
    // both tables show the same measurement.
    state.SetIterationTime(f.seconds);
    state.counters["syscalls_per_op"] = f.syscalls_per_op;
    state.counters["ops"] = static_cast<double>(operations);
  }
}

// --- The engine ----------------------------------------------------------

engine::DataFile data_file;
std::array<engine::IndexFile, INDEXES> index_files;
// The number the engine gave each contact, by position in contacts; engine_remove needs it to find
// the entries and the record again.
std::vector<int32_t> record_numbers(RECORDS);
long engine_peak_before = 0;

void engine_add(benchmark::State& state) {
  engine::engine_init();
  // Read after the contacts are in memory and the engine is initialized, so neither counts as
  // growth.
  engine_peak_before = peak_kb();
  // The add loop hands over its record by address alone, so this size and that of the array there
  // must change together.
  engine::create_data_file(data_file, "CORDEXA.DAT", 569);
  for (int i = 0; i < INDEXES; ++i) {
    std::string name = "CORDEXA.IX" + std::to_string(i + 1);
    engine::create_index_file(index_files[i], name, static_cast<uint8_t>(KEY_LENGTHS[i]), true);
  }
  measure(state, "add", RECORDS, [] {
    uint8_t record[569] = {};
    for (int n = 0; n < RECORDS; ++n) {
      const Contact& c = contacts[n];
      // The first four bytes stay as they are and the name follows. Every name key has 36
      // characters, so each copy fully covers the one before.
      std::memcpy(record + 4, c.keys[0].data(), c.keys[0].size());
      int32_t number = engine::add_record(data_file, record);
      record_numbers[n] = number;
      for (int i = 0; i < INDEXES; ++i) {
        engine::KeyString key = engine::make_key(c.keys[i]);
        engine::insert_entry(index_files[i], number, key);
      }
      // True once, after 10,000 records with all their index entries.
      if (n + 1 == RECORDS / 10) engine_peak_growth_tenth_kb = peak_kb() - engine_peak_before;
    }
    // The flushes belong to the timed work, as COMMIT does on SQLite's side.
    for (auto& index : index_files) engine::flush_index_file(index);
    engine::flush_data_file(data_file);
  });
}

void engine_seek(benchmark::State& state) {
  measure(state, "seek", SEEKS, [] {
    int32_t record = 0;
    for (const std::string& text : seek_keys) {
      engine::KeyString key = engine::make_key(text);
      engine::seek_entry(index_files[0], record, key);
      benchmark::DoNotOptimize(record);
    }
  });
}

void engine_walk(benchmark::State& state) {
  measure(state, "walk", static_cast<long>(RECORDS) * INDEXES, [] {
    int32_t record = 0;
    engine::KeyString key;
    for (auto& index : index_files) {
      engine::reset_position(index);
      long seen = 0;
      // engine_ok reports on the latest engine call, so it must be tested directly after
      // next_entry; another engine call in the body would not disturb it, but one in between
      // would.
      for (engine::next_entry(index, record, key); engine::engine_ok;
           engine::next_entry(index, record, key)) {
        ++seen;
      }
      // A wrong count means the time is not that of a full walk; it is reported, and the run goes
      // on.
      if (seen != RECORDS) std::fprintf(stderr, "walk saw %ld entries\n", seen);
    }
  });
}

void engine_remove(benchmark::State& state) {
  measure(state, "remove", static_cast<long>(removal_order.size()), [] {
    for (int n : removal_order) {
      const Contact& c = contacts[n];
      int32_t number = record_numbers[n];
      for (int i = 0; i < INDEXES; ++i) {
        engine::KeyString key = engine::make_key(c.keys[i]);
        // Each index gets a fresh copy, so `number` still holds for the remaining indexes and for
        // delete_record whatever the call does to its argument.
        int32_t record = number;
        engine::remove_entry(index_files[i], record, key);
      }
      engine::delete_record(data_file, number);
    }
    // Closing is timed too, and leaves nothing open for another phase, so remove has to come last.
    for (auto& index : index_files) engine::close_index_file(index);
    engine::close_data_file(data_file);
  });
  // The peak is that of the whole process, so it must be read before SQLite's phases start, or
  // their memory would count as the engine's.
  engine_peak_growth_kb = peak_kb() - engine_peak_before;
}

// --- SQLite ----------------------------------------------------------------

sqlite3* db = nullptr;

void exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", message);
    std::exit(1);
  }
}

// The caller owns the statement and must finalize it: sqlite3_close refuses to close a connection
// that still has one.
sqlite3_stmt* prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return statement;
}

void sqlite_add(benchmark::State& state) {
  sqlite3_open("contacts.db", &db);
  exec("PRAGMA synchronous=OFF");
  exec(
      "CREATE TABLE contacts(id INTEGER PRIMARY KEY, record BLOB, k1 TEXT, k2 TEXT, k3 TEXT, "
      "k4 TEXT, k5 TEXT, k6 TEXT, k7 TEXT)");
  // The indexes exist before the first row, so each insert maintains all seven, as the engine's
  // add does. Column k1 holds keys[0], and so on.
  for (int i = 1; i <= INDEXES; ++i) {
    std::string sql =
        "CREATE INDEX ix" + std::to_string(i) + " ON contacts(k" + std::to_string(i) + ")";
    exec(sql.c_str());
  }
  measure(state, "add", RECORDS, [] {
    // Without an explicit transaction, SQLite would make each of the 100,000 inserts a transaction
    // of its own.
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO contacts VALUES(?,?,?,?,?,?,?,?,?)");
    uint8_t record[569] = {};
    for (int n = 0; n < RECORDS; ++n) {
      const Contact& c = contacts[n];
      std::memcpy(record + 4, c.keys[0].data(), c.keys[0].size());
      // Ids run from 1 to 100,000, one above the position; sqlite_remove relies on the same shift.
      sqlite3_bind_int(insert, 1, n + 1);
      // SQLITE_STATIC makes SQLite use the buffer without copying it, so the record may not change
      // until the step is done.
      sqlite3_bind_blob(insert, 2, record, sizeof record, SQLITE_STATIC);
      for (int i = 0; i < INDEXES; ++i) {
        // Parameters count from 1, and the id and record take the first two, so keys[0] goes to 3
        // and keys[6] to 9.
        sqlite3_bind_text(insert, i + 3, c.keys[i].data(), static_cast<int>(c.keys[i].size()),
                          SQLITE_STATIC);
      }
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
  });
}

void sqlite_seek(benchmark::State& state) {
  measure(state, "seek", SEEKS, [] {
    // The id is the rowid, which SQLite keeps at the end of each index entry, so ix1 already has
    // this order and no sort is needed.
    sqlite3_stmt* seek =
        prepare("SELECT id, k1 FROM contacts WHERE k1 >= ? ORDER BY k1, id LIMIT 1");
    for (const std::string& text : seek_keys) {
      sqlite3_bind_text(seek, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (sqlite3_step(seek) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(seek, 0));
      sqlite3_reset(seek);
    }
    sqlite3_finalize(seek);
  });
}

void sqlite_walk(benchmark::State& state) {
  measure(state, "walk", static_cast<long>(RECORDS) * INDEXES, [] {
    for (int i = 1; i <= INDEXES; ++i) {
      std::string k = "k" + std::to_string(i);
      // Only the key and the id are asked for, and the index holds both, so the table's rows need
      // not be read.
      sqlite3_stmt* walk = prepare("SELECT id, " + k + " FROM contacts ORDER BY " + k + ", id");
      long seen = 0;
      while (sqlite3_step(walk) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(walk, 1));
        ++seen;
      }
      sqlite3_finalize(walk);
      if (seen != RECORDS) std::fprintf(stderr, "walk saw %ld rows\n", seen);
    }
  });
}

void sqlite_remove(benchmark::State& state) {
  measure(state, "remove", static_cast<long>(removal_order.size()), [] {
    exec("BEGIN");
    sqlite3_stmt* remove = prepare("DELETE FROM contacts WHERE id = ?");
    for (int n : removal_order) {
      sqlite3_bind_int(remove, 1, n + 1);
      sqlite3_step(remove);
      sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
    exec("COMMIT");
  });
  // Outside the timed work; the COMMIT above was inside it.
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory =
      (std::filesystem::temp_directory_path() / "cordexa-bench-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the string then holds the real directory
  // name. From here on, the phases' relative file names all land there.
  if (mkdtemp(directory.data()) == nullptr) return 1;
  std::filesystem::current_path(directory);
  make_data();

  const char* phases[] = {"add", "seek", "walk", "remove"};
  static void (*const engine_runs[])(benchmark::State&) = {engine_add, engine_seek, engine_walk,
                                                           engine_remove};
  static void (*const sqlite_runs[])(benchmark::State&) = {sqlite_add, sqlite_seek, sqlite_walk,
                                                           sqlite_remove};
  for (int i = 0; i < 4; ++i) {
    std::string phase = phases[i];
    // Captured by value, because the wrapper runs long after this loop's variables are gone.
    benchmark::RegisterBenchmark(("engine/" + phase).c_str(),
                                 [i, phase](benchmark::State& s) {
                                   engine_runs[i](s);
                                   figures["engine " + phase] = figures[phase];
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Registered after all the engine's phases, which keeps SQLite out of the engine's memory
  // figures and leaves the bare phase names free to be reused.
  for (int i = 0; i < 4; ++i) {
    std::string phase = phases[i];
    benchmark::RegisterBenchmark(("sqlite/" + phase).c_str(),
                                 [i, phase](benchmark::State& s) {
                                   sqlite_runs[i](s);
                                   figures["sqlite " + phase] = figures[phase];
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-8s %12s %12s %8s %14s %14s\n", "phase", "engine ms", "sqlite ms", "ratio",
              "engine sc/op", "sqlite sc/op");
  for (const char* phase : phases) {
    // A phase that a command-line filter left out has no entry; the lookup then creates one of
    // zeros, and the check on the SQLite time below avoids dividing by it.
    const Figure& e = figures[std::string("engine ") + phase];
    const Figure& s = figures[std::string("sqlite ") + phase];
    // The ratio is engine time over SQLite time: 500 ms against 1000 ms prints 0.50, so below 1
    // the engine was faster.
    std::printf("%-8s %12.1f %12.1f %8.2f %14.2f %14.2f\n", phase, e.seconds * 1000,
                s.seconds * 1000, s.seconds > 0 ? e.seconds / s.seconds : 0.0, e.syscalls_per_op,
                s.syscalls_per_op);
  }
  std::printf(
      "engine peak memory growth: %ld KiB after %d records added, %ld KiB after all %d and every "
      "phase\n",
      engine_peak_growth_tenth_kb, RECORDS / 10, engine_peak_growth_kb, RECORDS);
  std::error_code ignored;
  // Steps out of the directory before deleting it. Errors are ignored, since the results are
  // already printed.
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
