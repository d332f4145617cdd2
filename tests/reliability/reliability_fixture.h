// Shared by the reliability tests: contacts that name themselves (an id and
// a version in their fields, the rest derived from both), a census of the
// data file on disk, child processes that run a piece of the program and
// end as it would, and the long/short switch.
//
// A contact's fields:
//   last_name  "C<id>"          key1  the id, 8 digits
//   first_name "V<version>"     key2  the version, 8 digits
//   the other texts: filler computed from id and version, so that a record
//   that is present but damaged is seen as such.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contacts/contact_record.h"

namespace reliability {

// True when CORDEXA_LONG_TESTS is set to anything but "" or "0".
bool long_tests();
// `short_value`, or `long_value` under CORDEXA_LONG_TESTS.
long figure(long short_value, long long_value);

// The fields of contact `id` in its `version`.
contacts::FormFields contact_fields(int32_t id, int32_t version);
// The 569 bytes of that contact as stored.
std::string contact_bytes(int32_t id, int32_t version);
// record_buffer := that contact (for add_contact); old_keys := its keys.
void load_contact(int32_t id, int32_t version);

// What the data file on disk holds: every record in use.
struct Census {
  std::map<int32_t, std::vector<int32_t>> versions;  // id -> versions found
  std::map<int32_t, std::vector<int32_t>> records;   // id -> record numbers
  int foreign = 0;  // records in use that are no contact of ours, or damaged
  int32_t length = 0;
};
Census take_census(const std::string& data_file = "CORDEXA.DAT");

// Runs `body` in a child process with the engine, console and keyboard as
// the fixture left them. The child's exit status: 0 when body returned,
// ENDED_DESIGNED when the program ended through end_program (an engine
// error box, a fatal stop or a run-time report). Anything else (a signal,
// a sanitizer report) is returned as -signal or the raw status.
constexpr int ENDED_DESIGNED = 40;
int run_in_child(void (*body)(void*), void* context);

// Sets up engine, console, pop-up stack and field editor as at start-up,
// a throwing exit seam and a scripted keyboard that answers every wait
// with Enter; database handles closed.
void prepare_process();

// Refresh data as the menu runs it, answering its "Press any key...".
// REQUIRES: the database is open.
void refresh_data_now();

// A restart after a cut run as the user makes it, with no Refresh data: the
// start-up's database steps (shell::open_database_files), the database
// check (records and seven indexes agree, each index walked), the database
// closed, the seven index files through the structural checker. A problem
// is written to stderr and ends the child with status RESTART_DISAGREED.
constexpr int RESTART_DISAGREED = 5;
void restart_as_user(void* = nullptr);

// The seven index files of the current directory through the engine tests'
// structural checker; "" when every one is sound, else a problem each.
std::string index_tree_problems();

// A closed database in the current directory holding contacts 1 to
// `count`, each in version 1 (through a fresh engine).
void store_contacts(int32_t count);

// Removes every CORDEXA.* file of the current directory.
void remove_database_files();

}  // namespace reliability
