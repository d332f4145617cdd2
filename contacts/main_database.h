// The main program's one open database: the object (database.h) that its
// start-up opens and its endings close, held here for the screens that
// work on it (the entry form, the record display, the reports, Refresh
// data). Module-level state of the main program's layers; the command-line
// programs (export, import) own their Database themselves.
#pragma once

#include "contacts/database.h"
#include "engine/engine_errors.h"

namespace contacts {

// The main program's database (open between open_database and
// close_database).
Database& main_database();

// Opens the main program's database through Database::open with
// `options`; a refusal ends the program with fatal_stop and the open's
// message ("Could not create data file: CORDEXA.DAT - terminating
// execution."), before any index is touched. Registers close_database
// with the endings (program/endings.h: fatal_stop, the run-time I/O error
// report, SIGHUP/SIGTERM) and, once the files are open, sets the engine's
// exit hook to `shutdown_hook`. REQUIRES: engine_init has run.
OpenResult open_database(engine::ExitHook shutdown_hook, OpenOptions options = {});

// Closes the main program's database (Database::close) and takes it off
// the endings. Safe on every ending.
void close_database();
// True between open_database and close_database.
bool database_open();

}  // namespace contacts
