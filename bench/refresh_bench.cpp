// Refresh data of 100,000 contacts with 10 % of them deleted: the pack of
// CORDEXA.DAT and the rebuild of the seven indexes, timed in the same run as
// SQLite building the same seven indexes (the same keys, duplicates allowed,
// byte order) over the same rows. Prints both times and their ratio; the
// target is 1.0 or below.
//
// Run from any directory: the database is made in a fresh temporary one.
// Usage: refresh_bench [contacts]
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

#include "bench/bench_data.h"
#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "screen/console.h"
#include "screen/popup.h"
#include "utilities/refresh_data.h"

namespace {

using bench::check;
using bench::random_contact;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void no_hook() {}

// The command's closing "Press any key..." flushes the keyboard first: the
// key is given when it waits.
void give_enter() {
  platform::script_keys({platform::keys::ENTER});
}

// The seven keys of every record in use, as the indexes hold them.
struct KeyRow {
  int32_t record;
  contacts::ContactKeys keys;
};

double sqlite_index_build(const std::vector<KeyRow>& rows) {
  sqlite3* db = nullptr;
  std::filesystem::remove("keys.sqlite");
  check(sqlite3_open("keys.sqlite", &db), db, "open");
  check(sqlite3_exec(db,
                     "CREATE TABLE contacts(rec INTEGER PRIMARY KEY, k1 BLOB, k2 BLOB, k3 BLOB, "
                     "k4 BLOB, k5 BLOB, k6 BLOB, k7 BLOB)",
                     nullptr, nullptr, nullptr),
        db, "create table");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(
      sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr),
      db, "prepare");
  for (const KeyRow& row : rows) {
    sqlite3_bind_int(insert, 1, row.record);
    for (int i = 0; i < contacts::KEY_COUNT; ++i) {
      const std::string& key = row.keys[i];
      sqlite3_bind_blob(insert, i + 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    }
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

  // Timed: the seven indexes, (key, record) as ours, in one transaction.
  Clock::time_point start = Clock::now();
  check(sqlite3_exec(db,
                     "BEGIN;"
                     "CREATE INDEX ix1 ON contacts(k1, rec);"
                     "CREATE INDEX ix2 ON contacts(k2, rec);"
                     "CREATE INDEX ix3 ON contacts(k3, rec);"
                     "CREATE INDEX ix4 ON contacts(k4, rec);"
                     "CREATE INDEX ix5 ON contacts(k5, rec);"
                     "CREATE INDEX ix6 ON contacts(k6, rec);"
                     "CREATE INDEX ix7 ON contacts(k7, rec);"
                     "COMMIT;",
                     nullptr, nullptr, nullptr),
        db, "create index");
  double elapsed = seconds_since(start);
  sqlite3_close(db);
  return elapsed;
}

// The rebuild alone, on the packed file: the seven indexes created anew and
// filled, then closed (pages written). A batch of one record is the plain
// design's order: each record's seven keys inserted as the record is read.
double rebuild_only(size_t batch) {
  engine::engine_init();
  contacts::open_database(no_hook);
  Clock::time_point start = Clock::now();
  contacts::main_database().close_indexes();
  utilities::create_index_files();
  utilities::index_all_records(batch);
  contacts::close_database();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("refresh_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  platform::use_scripted_keyboard();
  screen::init_console();
  screen::init_popups();
  engine::engine_init();
  contacts::open_database(no_hook);

  // The data file: `count` contacts, every tenth one (at random) deleted.
  std::mt19937 rng(20240611);
  for (int i = 0; i < count; ++i) {
    contacts::fields_to_record(random_contact(rng), contacts::record_buffer);
    engine::add_record(contacts::main_database().data_file(), &contacts::record_buffer);
  }
  std::vector<int32_t> numbers(count);
  for (int i = 0; i < count; ++i) numbers[i] = i + 1;
  std::shuffle(numbers.begin(), numbers.end(), rng);
  for (int i = 0; i < count / 10; ++i)
    engine::delete_record(contacts::main_database().data_file(), numbers[i]);
  contacts::close_database();
  contacts::open_database(no_hook);

  // Ours: the whole command, then the new pages written (close).
  platform::set_script_refill(give_enter);
  Clock::time_point start = Clock::now();
  utilities::refresh_data();
  double refresh = seconds_since(start);
  contacts::close_database();
  double refresh_closed = seconds_since(start);

  // The same rows for SQLite: the records in use after the pack.
  std::vector<KeyRow> rows;
  engine::engine_init();
  engine::open_data_file(contacts::main_database().data_file(), contacts::DATA_FILE_NAME,
                         contacts::CONTACT_RECORD_SIZE);
  for (int32_t n = 1; n < engine::file_length(contacts::main_database().data_file()); ++n) {
    engine::read_record(contacts::main_database().data_file(), n, &contacts::record_buffer);
    if (!engine::record_in_use(&contacts::record_buffer)) continue;
    KeyRow row{n, contacts::build_keys(contacts::record_buffer)};
    for (int i = 0; i < contacts::KEY_COUNT; ++i) {
      row.keys[i].resize(std::min<size_t>(row.keys[i].size(), contacts::INDEX_KEY_LENGTHS[i]));
    }
    rows.push_back(row);
  }
  engine::close_data_file(contacts::main_database().data_file());
  double sqlite = sqlite_index_build(rows);

  std::printf("contacts: %d, deleted: %d, left: %zu\n", count, count / 10, rows.size());
  std::printf("Refresh data (pack + 7 indexes, pages in cache): %.3f s\n", refresh);
  std::printf("Refresh data and close (pages written):         %.3f s\n", refresh_closed);
  std::printf("SQLite CREATE INDEX x 7 (committed):            %.3f s\n", sqlite);
  std::printf("ratio (refresh and close / SQLite):             %.2f\n", refresh_closed / sqlite);

  // The two ways of filling the indexes, each alone on the packed file.
  double sorted = rebuild_only(contacts::SORT_RUN_RECORDS);
  double file_order = rebuild_only(1);
  std::printf("rebuild only, each index in key order:          %.3f s (ratio %.2f)\n", sorted,
              sorted / sqlite);
  std::printf("rebuild only, keys inserted in record order:    %.3f s (ratio %.2f)\n", file_order,
              file_order / sqlite);

  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
