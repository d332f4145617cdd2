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
//
// Both take the directory's lock first (refused, EXIT_BUSY, while the program
// or the packer is open on it). An export writes a file next to FILE and
// renames it over FILE at the end, so FILE is either the old one or the
// whole new one.
//
// An import reads and parses every input first and adds nothing at all
// when any of them is malformed (each fault: FILE:LINE: what). Then it adds
// every contact; on a terminal a progress line counts them on standard
// error. At the end it lists, per contact (FILE:LINE and name), every
// value it had to cut, replace, transliterate or move to a note line, and
// names the properties that had no field. Exit statuses: store.h.
#pragma once

#include <string>
#include <vector>

#include "interchange/calendar.h"
#include "interchange/contact_card.h"

namespace interchange {

// REQUIRES: format is "vcard", "csv" or "ics". `reminders` is for ics
// (the first form: from today on).
int run_export(const std::string& format, const std::string& target);
int run_export(const std::string& format, const std::string& target,
               const ReminderSpan& reminders);
int run_import(const std::vector<std::string>& inputs);

// The parsed contacts of one input's text (`name` for messages), appended
// to `contacts`; false with `message` ("NAME:LINE: ...") on a fault, when
// part of them may have been appended.
bool parse_input(const std::string& name, const std::string& text,
                 std::vector<ImportedContact>& contacts, std::string& message);

}  // namespace interchange
