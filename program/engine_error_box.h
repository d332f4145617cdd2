// The main program's answer to a fatal engine error (engine_errors.h): the
// policy it installs with engine::set_fatal_error_policy, and the launcher
// with it (its memory check).
//
// engine_error_box: a tone of 220 Hz for 200 ms; ENGINE.ERR written; the
// error box drawn; one key; the engine's exit hook (engine_exit_hook) called
// once, with engine_error 0 while it runs; the program ended with exit
// code 0. An error raised while the hook runs (`repeated`) ends the program
// at once, with no second tone, box or file.
//
// The box, 71 x 6 at columns 5..75, lines 18..23, white on black, a double
// frame with " Record Engine Error " on its top edge from column 29; inside
// the frame (7..73, 19..22): at (2, 2) the error number and ERROR_DETAIL,
// at (33 - length / 2, 4) the status line. After the key: line 24 cleared
// in the dim attribute.
//
// ENGINE.ERR, in the current directory, CR LF line ends, rewritten each time:
//   "Record Engine Fatal Error generated at  H:M:S M/D/YYYY"
//   ""
//   "Error N: Rebuild the program with engine error checks on for debugging info."
//   ""
//   "File: NAME"     only when the failing file is known
//   "Record: N"      only when the failing file is known
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/engine_errors.h"

namespace program {

constexpr std::string_view ERROR_FILE_NAME = "ENGINE.ERR";
constexpr std::string_view ERROR_DETAIL =
    ": Rebuild the program with engine error checks on for debugging info.";
constexpr std::string_view STATUS_FILE_WRITTEN = "See ENGINE.ERR for more information";
constexpr std::string_view STATUS_FILE_FAILED = "Could not create error file ENGINE.ERR";

// The policy. Never returns.
[[noreturn]] void engine_error_box(const engine::FatalError& error);

// Writes ENGINE.ERR (see above) with error number `number`; the File and
// Record lines only when `name` is not empty. False when the file could not
// be created or not written whole (a cut file is removed again).
bool write_error_file(uint16_t number, std::string_view name, int32_t record,
                      std::string_view detail);

}  // namespace program
