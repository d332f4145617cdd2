// The printer: the system's default print destination, reached through the
// print spooler (CUPS), whose client library is loaded on first use
// (cups_library.h).
//
// The PC program asked the printer BIOS for the status of the first parallel
// port; here the spooler stands in for it. The printer is ready when a
// default destination exists, accepts jobs, is idle or printing (not
// stopped) and the spooler reports no error for it (paper out, a jam,
// offline: printer-state-reasons ending in "-error"); without the library
// it is never ready.
//
// A report to the printer is one job, streamed to the spooler in blocks:
//
//   open_printer_job     finds the default destination and its kind
//   write_printer_job    the first block creates the job, each block is sent
//   finish_printer_job   ends the document; no job when nothing was written
//
// A raw queue (one without a driver: the spooler reports its make and model
// as "Local Raw Printer") gets the report's bytes unchanged, as "application/
// vnd.cups-raw". Any other queue has a driver with its own filters and gets
// text/plain in UTF-8, which the caller converts to (output_device.cpp).
// The destination's document formats cannot tell the two apart: a raw queue
// lists every format the spooler knows, since it passes anything through.
//
// The spooler is the one libcups finds: CUPS_SERVER (a host or a local
// socket path) when set, otherwise the system's.
#pragma once

#include <string>
#include <string_view>

namespace reports {

// The document format a queue with a driver gets.
constexpr std::string_view TEXT_FORMAT = "text/plain;charset=utf-8";

struct PrinterStatus {
  bool ready = false;
  std::string destination;  // the default destination's name, "" when none
  bool raw = false;         // the queue passes bytes unchanged
  std::string reason;       // why it is not ready, in plain words
};

// Asks the spooler about the default destination.
PrinterStatus query_printer();

// Starts a report to the default destination: true, with `raw` telling its
// kind, or false with the reason in `error` (no library, no destination).
bool open_printer_job(bool& raw, std::string& error);
// Sends the next block of the report. False, with the spooler's reason in
// `error`, when the job could not be created or the block not sent; the job
// is then cancelled and later blocks are refused.
// REQUIRES: open_printer_job returned true; `data` is not empty.
bool write_printer_job(std::string_view data, std::string& error);
// Ends the report begun by open_printer_job, whatever that returned: the
// spooler prints the job. True when nothing was written (no job was
// created); false after a refused block, or with the reason in `error` when
// the spooler refuses the finished document.
bool finish_printer_job(std::string& error);

// Forgets the spooler libcups found, so that the next call reads
// CUPS_SERVER again.
void reset_printer_server();

}  // namespace reports
