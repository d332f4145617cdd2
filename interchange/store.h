// The database side of export and import, in the current directory.
//
// Reading (read_contacts) does not go through the engine's open: that
// rewrites record 0 at close, and an export changes nothing. It reads
// CORDEXA.DAT by the engine's layout (data_file.h: record n of 569 bytes
// at n * 569, in use while its status word is 0), so that it works on a
// read-only copy too, and needs no index: a missing or stale index (after
// the packer, before Refresh data) cannot hide a contact from an export.
// Only when record 0 holds a journal (a record write or a pack that a kill
// or a power loss cut) does it write: it finishes that change first, as
// the main program's start does, and refuses when it cannot.
//
// Adding (add_imported) goes the program's own way: a cut pack finished,
// open_database, one
// add_contact per contact (the record and its seven keys; the eleventh
// change flushes), close_database. The engine's fatal error and the
// program's fatal stops end the process here with a message on standard
// error saying how many contacts were added before it (EXIT_STOPPED), and
// so does SIGINT, SIGTERM or SIGHUP, between two contacts, after the
// files are closed (128 + the signal's number).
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

// The exit statuses of export and import (platform/exit_status.h).
using platform::EXIT_BUSY;      // the lock is held: nothing changed, try again later
using platform::EXIT_CUT;       // imported, but values were cut or replaced
using platform::EXIT_NOT_DONE;  // nothing changed (bad input, no database, unwritable)
using platform::EXIT_OK;
using platform::EXIT_STOPPED;  // stopped part way by a file error; the message says how far
using platform::EXIT_USAGE;

// The data file's contacts in use, read once: the file's bytes, and each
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
