// The database side of export and import, in the current directory.
//
// Both open the database through its one open-and-recover path
// (contacts/database.h), so that they see exactly the contacts the main
// program shows. Reading is name_order.h: opened for reading, a database
// that needs nothing is read as it is and nothing is written.
//
// Adding (add_imported) opens it for changes (which recovers what a kill,
// a power loss or a full disk left, a cut import undone), then adds the
// contacts as one batch (Database::add_batch: all or none), then a clean
// close. The engine's fatal error is handed to this program's policy: the
// files closed, the batch undone (the data file as before the import; the
// next open rebuilds the indexes), one line on standard error saying what
// failed and one saying that none of the contacts was added (EXIT_STOPPED)
// or, when the error came after the batch was made, that all were. A
// refused open or a failed file operation of the open says so the same
// way, and so does SIGINT, SIGTERM or SIGHUP before the batch is made:
// between two contacts it abandons the batch, which is undone, then the
// files are closed (128 + the signal's number). No console, no screen.
//
// REQUIRES for all of it: this process holds the lock on the directory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "interchange/contact_card.h"
#include "platform/command_line.h"

namespace interchange {

// The exit statuses of export and import (platform/exit_status.h).
using platform::EXIT_BUSY;      // the lock is held: nothing changed, try again later
using platform::EXIT_CUT;       // imported, but values were cut or replaced
using platform::EXIT_NOT_DONE;  // nothing changed (bad input, no database, unwritable)
using platform::EXIT_OK;
using platform::EXIT_STOPPED;  // stopped part way by a file error; the message says how far
using platform::EXIT_USAGE;

// Opens the database in the current directory through its one
// open-and-recover path (contacts/database.h), for reading (an export) or
// for changes, with the engine's fatal error and the open's failed file
// operations ending the process as said above, `db` closed first while it
// is open. A refusal is returned, `db` not open.
contacts::OpenResult open_database_here(contacts::Database& db, contacts::OpenMode mode);
// The endings no longer close the database opened above (it goes).
void forget_database();
// Run once by those endings before the process ends (an export removes
// the file it had not finished).
void set_stop_cleanup(void (*cleanup)());

// The user's key captions from CORDEXA.def (the defaults without one).
KeyCaptions read_captions();

// Adds `total` contacts in order as one batch, each given by `next` (false
// abandons the batch: nothing is added); `progress` is called after each
// one is written with the number written so far. True when the batch was
// made. Ends the process on the failures above.
using NextContact = std::function<bool(contacts::ContactRecord&)>;
bool add_imported(size_t total, const NextContact& next,
                  const std::function<void(size_t)>& progress);

// "0 of 60 contacts added: an import adds all or nothing", for `total` 60.
std::string nothing_added_text(size_t total);

// Takes the lock on the current directory: EXIT_OK; or, after saying why
// on standard error, EXIT_BUSY when another program holds it and
// EXIT_NOT_DONE when there is no directory.
int take_directory_lock();

// The command messages begin with ("cordexa export", "cordexa import"),
// as main sets it.
void set_command_name(const char* name);
const char* command_name();

// Says `message` on standard error ("cordexa import: ..."); EXIT_NOT_DONE.
int fail(const std::string& message);

// Signals end a run between two steps: install once; stop_requested tells,
// and stop_status is the exit status for the signal that came.
void install_stop_signals();
bool stop_requested();
int stop_status();

}  // namespace interchange
