// The two commands of the interchange program, run in the data directory:
//
//   export vcard FILE|DIR/|-   one vCard 4.0 file in name order; or, to an
//                              existing directory or a name ending in "/"
//                              (made when missing), one UID.vcf per contact
//   export csv FILE|-          the CSV of csv.h
//   export ics [--all|--from DATE] FILE|-
//                              the Next Date reminders of calendar.h, from
//                              today on, from DATE on, or all
//   import FILE...             vCard (2.1, 3.0, 4.0) files, directories of
//                              .vcf files, or CSV files of ours; "-" is
//                              standard input
//   sync [--prefer database|folder] [--force-delete] DIR/
//                              two ways between the database and a folder
//                              of one card per contact (sync.cpp)
//
// All take the directory's lock (refused, EXIT_BUSY, while the program
// or the packer is open on it): an export first, an import once its inputs
// are known good. Memory does not grow with the number of contacts.
//
// An export walks the contacts in name order (name_order.h) and writes as
// it goes: to a file next to FILE, renamed over FILE at the end, so FILE
// is either the old one or the whole new one; to standard output a block
// at a time (a stopped export leaves part of it there, and says so).
//
// An import reads only regular files, and standard input for "-" (once);
// a named pipe, a device or a directory among the .vcf files is refused at
// once. It reads every input twice, a card or a block of CSV rows at a
// time: first to check it all and add nothing at all when any input is
// malformed (each fault: FILE:LINE: what), keeping standard input's
// records (569 bytes each) and the list of changes in files of its own in
// a private temporary directory; then, under the lock, to add every
// contact (a file changed in between stops it, the message saying how
// many were added). On a terminal progress lines count the contacts on
// standard error. At the end it lists, per contact (FILE:LINE and name),
// every value it had to cut, replace, transliterate or move to a note
// line, and names the properties that had no field. Exit statuses:
// store.h.
#pragma once

#include <string>
#include <vector>

#include "interchange/calendar.h"
#include "interchange/contact_card.h"

namespace interchange {

// REQUIRES: format is "vcard", "csv" or "ics". `reminders` is for ics
// (the first form: from today on).
int run_export(const std::string& format, const std::string& target);
int run_export(const std::string& format, const std::string& target, const ReminderSpan& reminders);
int run_import(const std::vector<std::string>& inputs);

struct SyncOptions {
  // The side whose version wins a conflict; none: a conflict is left.
  enum class Prefer { none, database, folder };
  Prefer prefer = Prefer::none;
  // Deletes even when more than half of a side, or all of it, would go.
  bool force_delete = false;
};
// Exit statuses: EXIT_OK; EXIT_CUT (values cut to fit the fields, listed);
// EXIT_MALFORMED_CARDS (malformed cards named and left alone); EXIT_CONFLICT
// (conflicts named and left); the first that applies of conflict,
// malformed, cut. EXIT_BUSY, EXIT_NOT_DONE (nothing changed: the delete
// guard, no folder), EXIT_STOPPED (a file error part way: the next sync
// goes on from there) as for import.
int run_sync(const std::string& dir, const SyncOptions& options);

}  // namespace interchange
