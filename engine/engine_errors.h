// Engine-wide status and the engine's fatal-error path.
//
// The engine reports expected conditions (file missing at open, entry already
// present or absent, no further entry) through `engine_ok`, which the caller
// tests at once. Every other failure is fatal: the step that failed sets
// `engine_error` and calls check_io, which runs engine_fatal_error. That
// routine sounds a tone, writes ENGINE.ERR, draws the error box, waits for
// one key, calls `engine_exit_hook` once and ends the program with exit
// status EXIT_ENGINE_ERROR through platform::end_program. It never returns.
//
// Error numbers:
//   the DOS code  opening, creating (index files), closing, committing failed
//   100   no complete record could be read at that number (a record or
//         page number beyond the end of its file: a root, a child page, a
//         free chain's head or link)
//   101   no record could be written at that number (also: file full, the
//         next record number would pass 2^31 - 1)
//   1000  record size larger than 569 (data files)
//   1001  record size smaller than 14 (data files)
//   1002  key length larger than 38
//   1003  the data file's header gives another record size than asked for
//   1004  the index file's header gives another page size than the key
//         length implies
//   1005  too little memory for the page cache and buffers at engine_init
//   1006  delete_record of record 0, a negative number or a number at or
//         beyond file_length: rejected before the file is touched
//   1007  a damaged index page: count above 50, a key longer than the key
//         length, a child page number of 0 or below, a mixed
//         leaf/inner page, a tree deeper than MAX_TREE_HEIGHT (a cycle), or
//         a neighbour page too small to refill from
//   1008  a damaged free chain of a data file: a head or link below -1 or
//         of 0 (an index file's damaged chain is dropped instead, and
//         index_rebuild_needed set)
//
// Single-threaded and not re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

struct DataFile;

constexpr uint16_t ERROR_READ = 100;
constexpr uint16_t ERROR_WRITE = 101;
constexpr uint16_t ERROR_RECORD_TOO_LARGE = 1000;
constexpr uint16_t ERROR_RECORD_TOO_SMALL = 1001;
constexpr uint16_t ERROR_KEY_TOO_LONG = 1002;
constexpr uint16_t ERROR_RECORD_SIZE_MISMATCH = 1003;
constexpr uint16_t ERROR_PAGE_SIZE_MISMATCH = 1004;
constexpr uint16_t ERROR_NO_MEMORY = 1005;
constexpr uint16_t ERROR_RECORD_OUT_OF_RANGE = 1006;
constexpr uint16_t ERROR_DAMAGED_PAGE = 1007;
constexpr uint16_t ERROR_DAMAGED_FREE_CHAIN = 1008;

// Memory engine_init must find: page cache 61,464 + lru list 52 + work
// buffer 2364.
constexpr size_t ENGINE_MEMORY_NEEDED = 63880;
constexpr size_t WORK_BUFFER_SIZE = 2364;

using ExitHook = void (*)();

// A fatal error as the engine hands it to the program's policy.
struct FatalError {
  uint16_t number = 0;    // engine_error
  std::string_view file;  // the failing file's name as opened; empty when none
  int32_t record = 0;     // the record or page concerned
  int io_error = 0;       // the DOS code of the failed file operation, 0 when none
  // Raised while the policy handled an earlier error (its clean-up failed):
  // the policy ends the program at once, without a second report.
  bool repeated = false;
};

// What a program does with a fatal error: report it, then end the program
// (platform::end_program) or throw to the program's top. It must not
// return; if it does, the program ends with exit status 1.
using FatalErrorPolicy = void (*)(const FatalError& error);
// Installs `policy`; nullptr gives back the plain one (one line on
// standard error, fatal_error_text, then exit status 1). Kept across
// engine_init.
void set_fatal_error_policy(FatalErrorPolicy policy);

// The error in words, for a program that reports it as text:
//   "record engine error 101 in CORDEXA.DAT at record 7 (DOS error 28)"
// without the file and record when no file is concerned, without the DOS
// error when there is none.
std::string fatal_error_text(const FatalError& error);

// Result of the last engine operation that reports one.
extern bool engine_ok;
// Set when an index file is found damaged; the database's close then keeps
// the "in use" mark so that the next start rebuilds the indexes. False at
// start.
extern bool index_rebuild_needed;
// Error number of the current step; nonzero means fatal.
extern uint16_t engine_error;
// The program's clean-up, which its policy calls once before the end of a
// fatal error (the engine only keeps it; engine_init clears it).
extern ExitHook engine_exit_hook;
// The DOS code of the file operation that failed (0 when the error was not
// a failed file operation), taken when the fatal error begins, before the
// policy does anything; the exit hook shows it.
extern int pending_io_error;
// Set when a fatal error begins, before its policy runs; a fatal error
// while it is set is handed on as `repeated`.
extern bool in_fatal_error;
// Scratch area for header records and free-chain links.
extern uint8_t work_buffer[WORK_BUFFER_SIZE];

// Resets the engine state, empties the page cache and checks that the
// memory the engine needs is available (error 1005 otherwise). Run once at
// program start, before any engine file is used; tests run it before each
// case.
void engine_init();

// Does nothing when engine_error is 0; otherwise a fatal error naming the
// file's handle name and `record`.
void check_io(const DataFile& file, int32_t record);

// The fatal error, handed to the policy. `name` is empty when no file is
// concerned.
[[noreturn]] void engine_fatal_error(std::string_view name, int32_t record);

// Tests: while set, engine_init finds too little memory.
void simulate_low_memory(bool on);

}  // namespace engine
