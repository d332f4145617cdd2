// The print spooler's client library (libcups), loaded when it is first
// needed: when a report goes to the printer or the printer is tested.
//
// A user who never prints never loads it: the library and what it pulls
// in (TLS, Kerberos, D-Bus, Avahi) cost most of the program's start-up time
// and resident memory when linked at start. The program is not linked with
// it; only its declarations (cups/cups.h) are compiled in.
//
// Invariants:
//   1. The library is opened at most once per name and never closed (it
//      keeps threads and global state of its own).
//   2. cups_library() gives either every function below resolved, or none
//      and a reason (the library is missing or too old).
#pragma once

#include <cups/cups.h>

#include <string>
#include <string_view>

namespace reports {

// The functions of libcups that the printer uses.
struct CupsLibrary {
  decltype(&::cupsGetNamedDest) get_named_dest;
  decltype(&::cupsFreeDests) free_dests;
  decltype(&::cupsGetOption) get_option;
  decltype(&::cupsCopyDestInfo) copy_dest_info;
  decltype(&::cupsFreeDestInfo) free_dest_info;
  decltype(&::cupsCreateDestJob) create_dest_job;
  decltype(&::cupsStartDestDocument) start_dest_document;
  decltype(&::cupsWriteRequestData) write_request_data;
  decltype(&::cupsFinishDestDocument) finish_dest_document;
  decltype(&::cupsCancelDestJob) cancel_dest_job;
  decltype(&::cupsLastErrorString) last_error_string;
  decltype(&::cupsSetServer) set_server;
};

// The library, loaded on the first call; nullptr, with the reason in plain
// words in `reason`, when it cannot be loaded.
const CupsLibrary* cups_library(std::string& reason);

// True once the library has been loaded (for tests of the lazy load).
bool cups_library_loaded();

// --- For tests -------------------------------------------------------------
// Loads the library from `file_name` instead of libcups.so.2 from now on
// (a name that does not exist stands for a machine without the library).
void use_cups_library_file(std::string_view file_name);

}  // namespace reports
