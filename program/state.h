// The run state of the main program, set to its start values by startup.
//
// menu_column and menu_row keep their values across commands and across
// repeated runs of the menu bar, so that the bar and the pull-down reopen
// where the user left them; they go back to column 0, row 1 when the exit
// is confirmed. The report screen and the output device read and change
// ReportOrder, report_format and OutputDevice; they live only for one run.
//
// This state sits in the endings library, which every later subsystem
// links, so that the report and utility commands can read it without
// depending on the menus and dispatch that call them.
#pragma once

#include <cstdint>
#include <string>

namespace program {

// The only menu the program shows: menu 1 of the menu tree.
constexpr int16_t MENU_NUMBER = 1;
// Longest output device name.
constexpr size_t OUTPUT_DEVICE_MAX = 38;

extern int16_t menu_column;       // heading of the menu bar, from 0
extern int16_t menu_row;          // item of the open pull-down, from 1
extern int16_t MenuCode;          // menu * 100 + column * 10 + row, last dispatched
extern int16_t ReportOrder;       // order of the report screen, 0 at start
extern int16_t report_format;     // 1 long form, at start
extern std::string OutputDevice;  // "CON" at start: reports go to the screen
extern bool exit_requested;       // set when the exit is confirmed

// Sets everything above (and help::HelpContext is the caller's) to the
// start values.
void reset_run_state();

}  // namespace program
