// The database side of export and import, in the current directory.
//
// Both open the database through its one open-and-recover path
// (contacts/database.h), so that they see exactly the contacts the main
// program shows. Reading is name_order.h: opened for reading, a database
// that needs nothing is read as it is and nothing is written.
//
// Adding (add_imported) opens it for changes (which recovers what a kill,
// a power loss or a full disk left), one add_contact per contact (the
// record and its seven keys; the eleventh change flushes), then a clean
// close. The engine's fatal error is handed to this program's policy: the
// files closed, one line on standard error saying what failed and exactly
// how many contacts were added before it (exit status 4): the contact
// being added when the error came counts when its record is whole on
// file, as the next open then keeps it. A refused open or a failed file
// operation of the open says so the same way, and so does SIGINT, SIGTERM
// or SIGHUP, between two contacts, after the files are closed. No
// console, no screen.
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

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 1;  // nothing changed (lock held, bad input, no database)
constexpr int EXIT_USAGE = platform::EXIT_USAGE;
constexpr int EXIT_CUT = 3;      // imported, but values were cut or replaced
constexpr int EXIT_STOPPED = 4;  // stopped part way; the message says how far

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

// Adds `total` contacts in order, each given by `next` (false: no more);
// `progress` is called after each one with the number added so far. Ends
// the process on the failures above.
using NextContact = std::function<bool(contacts::ContactRecord&)>;
void add_imported(size_t total, const NextContact& next,
                  const std::function<void(size_t)>& progress);

// Takes the lock on the current directory; false, after saying why on
// standard error, when another program holds it or there is no directory.
bool take_directory_lock();

// Says `message` on standard error ("interchange: ..."); EXIT_REFUSED.
int fail(const std::string& message);

// Signals end a run between two steps: install once; stop_requested tells.
void install_stop_signals();
bool stop_requested();

}  // namespace interchange
