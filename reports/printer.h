// The printer: the system's default print destination, reached through the
// print spooler (CUPS).
//
// The PC program asked the printer BIOS for the status of the first parallel
// port; here the spooler stands in for it. The printer is ready when a
// default destination exists, accepts jobs and is idle or printing (not
// stopped). A report to the printer is collected in memory and submitted as
// one job when the output is closed. A raw queue gets the bytes unchanged
// (printer resets and form feeds included); any other queue gets them as
// text/plain.
//
// The spooler is the one libcups finds: CUPS_SERVER (a host or a local
// socket path) when set, otherwise the system's.
#pragma once

#include <string>
#include <string_view>

namespace reports {

struct PrinterStatus {
  bool ready = false;
  std::string destination;  // the default destination's name, "" when none
  bool raw = false;         // the queue passes bytes unchanged
  std::string reason;       // why it is not ready, in plain words
};

// Asks the spooler about the default destination.
PrinterStatus query_printer();

// Submits `data` as one job to the default destination. False, with the
// spooler's reason in `error`, when there is no destination or the job was
// refused.
bool submit_printer_job(std::string_view data, std::string& error);

// Forgets the spooler libcups found, so that the next call reads
// CUPS_SERVER again.
void reset_printer_server();

}  // namespace reports
