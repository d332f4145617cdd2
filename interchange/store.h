// The database side of export and import, in the current directory.
//
// Both open the database through its one open-and-recover path
// (contacts/database.h), so that they see exactly the contacts the main
// program shows. Reading (read_contacts) opens it for reading: a database
// that needs nothing is read as it is and nothing is written, so a
// read-only copy can be exported too; one that a kill or a power loss left
// in the middle of a change, or with the "in use" mark, is recovered first
// as the main program's start would (records of zeros freed, the free
// chain and the indexes rebuilt), or, when it cannot be written, read with
// the records of zeros left out (refused when a journal must be finished).
//
// Adding (add_imported) opens it for changes, one add_contact per contact
// (the record and its seven keys; the eleventh change flushes), then a
// clean close. The engine's fatal error is handed to this program's policy:
// the files closed, one line on standard error saying what failed and how
// many contacts were added before it (exit status 4); a refused open or a
// failed file operation of the open says so the same way, and so does
// SIGINT, SIGTERM or SIGHUP, between two contacts, after the files are
// closed. No console, no screen.
//
// REQUIRES for all of it: this process holds the lock on the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "interchange/contact_card.h"
#include "platform/command_line.h"

namespace interchange {

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 1;  // nothing changed (lock held, bad input, no database)
constexpr int EXIT_USAGE = platform::EXIT_USAGE;
constexpr int EXIT_CUT = 3;      // imported, but values were cut or replaced
constexpr int EXIT_STOPPED = 4;  // stopped part way; the message says how far

// The data file's contacts, read once: the file's bytes, and each
// contact's record number and UID, in name order (the name key, then the
// record number, as CORDEXA.IX1 orders them).
struct StoredContacts {
  std::unique_ptr<uint8_t[]> bytes;  // the whole of CORDEXA.DAT
  size_t size = 0;
  struct Entry {
    int32_t record;
    std::string uid;  // contact_uid, identical contacts ranked in record order
    std::string ranked_uid;
  };
  std::vector<Entry> in_name_order;
};

// False with `error` set when there is no readable database here. The
// UIDs (a SHA-1 each) are made only `with_uids`; without, they are empty.
bool read_contacts(StoredContacts& contacts, std::string& error, bool with_uids = true);
// Record `n` of the file read, and its fields; the second form fills
// `fields` in place, keeping its strings' room from one contact to the next.
const contacts::ContactRecord& stored_record(const StoredContacts& contacts, int32_t n);
contacts::FormFields stored_fields(const StoredContacts& contacts, int32_t n);
void stored_fields(const StoredContacts& contacts, int32_t n, contacts::FormFields& fields);

// The user's key captions from CORDEXA.def (the defaults without one).
KeyCaptions read_captions();

// Adds the contacts in order; `progress` is called after each one with the
// number added so far. Ends the process on the failures above.
void add_imported(const std::vector<ImportedContact>& contacts,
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
