#include "contacts/main_database.h"

#include "program/endings.h"

namespace contacts {

namespace {

// Never destroyed (LevelDB's NoDestructor): the endings close the files,
// and a destructor that exit() ran after them could reach engine state
// other files' destructors had taken down.
union NoDestructor {
  NoDestructor() : database() {}
  ~NoDestructor() {}
  Database database;
};
NoDestructor holder;
Database& database = holder.database;

}  // namespace

Database& main_database() {
  return database;
}

OpenResult open_database(engine::ExitHook shutdown_hook, OpenOptions options) {
  if (options.file_error == nullptr) options.file_error = program::io_error_report;
  // Every ending from here on closes what is open, so a failure while the
  // indexes open or are rebuilt still writes the data file's header.
  program::set_database_closer(close_database);
  OpenResult result = Database::open(database, options);
  if (!result.ok()) {
    program::set_database_closer(nullptr);
    program::fatal_stop(result.message);
  }
  engine::engine_exit_hook = shutdown_hook;
  return result;
}

void close_database() {
  database.close();
  program::set_database_closer(nullptr);
}

bool database_open() {
  return database.is_open();
}

}  // namespace contacts
