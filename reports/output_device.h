// Output devices: where reports go, and the text channel that takes them.
//
// The current choice is program::OutputDevice, a text of at most 38
// characters, "CON" when the program starts:
//
//   TEXT        DEVICE                                     CAPTION   LIST ITEM
//   "PRN"       the printer: the spooler's default queue   PRINTER   1 Printer
//   "CON"       the screen, inside the " Report Screen "   SCREEN    2 Screen
//   "AUX"       the first serial port: CORDEXA_SERIAL,     SERIAL    3 COM1
//               else /dev/ttyS0
//   any other   a file of that name (a bare name lies in   its first 4 File
//               the current directory)                     24 chars
//
// Exactly the three texts PRN, CON and AUX, in any letter case, are the
// devices; every other text, three characters long or not, is a file name.
// Device texts are kept in capitals, so the report formats can compare the
// whole text with "PRN", "AUX" and "CON".
//
// report_output is open only between open_report_output and
// close_report_output (and briefly inside choose_output_device, which tests
// the device). On the screen the text is written into the report window
// through the console. The other devices get one of two forms:
//
//   DOS bytes  CP437, lines ending CR LF, the printer controls: the serial
//              port, a raw print queue, and a file when CORDEXA_DOS_TEXT is
//              set (neither empty nor 0), for whoever feeds it to DOS tools
//   text       each CP437 code as its glyph in a character set (a glyph the
//              set lacks as an ASCII stand-in, a control code stored in a
//              field as its glyph), lines ending LF, form feeds (page
//              breaks) kept, the printer reset left out: a queue with a
//              driver in UTF-8, a file in the user's locale (UTF-8, or its
//              character set through iconv)
//
// Output to a file, the serial port or the printer is kept in blocks of
// 128 KiB and written a block at a time, and the rest when the output is
// closed; the screen shows each text at once. A file's or the port's full
// blocks are written by a thread of their own while the next one is
// filled (the first full block starts it).
//
// A report to the printer is one spooler job (none when nothing was
// written), streamed block by block (printer.h). A job the spooler refuses
// is reported in a "Printer Error" pop-up with its reason when the output
// is closed.
//
// A device or file that cannot be opened when it is chosen (a directory that
// does not exist, no permission, no serial port) is reported in a pop-up
// naming it and the system's reason, and reports then go to the screen: a
// typing slip does not end the program. The same holds for a file of the
// database itself (CORDEXA.DAT, an index, the settings or menu file, by any
// spelling or path): it is never emptied for a report. A failed write during
// a report ends the program with the run-time I/O error report; since the
// output is kept in blocks, the failure surfaces when a block is written
// (a block the writing thread could not write, when the next one is full),
// at the latest when the output is closed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "screen/writer.h"

namespace reports {

enum class DeviceKind { printer, screen, serial, file };

// Which device a text names: PRN, CON or AUX in any case, else a file.
DeviceKind device_kind(std::string_view device);
// The caption of the report screen: PRINTER, SCREEN, SERIAL or the first 24
// characters of a file name.
std::string device_caption(std::string_view device);
// The item of the "Choices" list that stands for the device (1-4).
int device_list_item(std::string_view device);
// The default file name when the user types none.
constexpr std::string_view DEFAULT_REPORT_FILE = "Null.PRT";
// Set (neither empty nor 0): report files keep the DOS bytes.
constexpr const char* DOS_TEXT_VARIABLE = "CORDEXA_DOS_TEXT";

// The "Choices" list (F8 on the report screen, Options / Output to): sets
// program::OutputDevice, tests the printer or asks for a file name, then opens
// and closes the chosen device once (a file is created or emptied). Esc
// changes nothing.
void choose_output_device();
// The "Printer Error" window, with the spooler's reason, and the fallback
// to "CON" when the printer is not ready.
void check_printer();
// True when the default print queue exists, accepts jobs, is idle or
// printing and reports no error (printer.h).
bool printer_ready();
// The "Output to File" window: reads the name (empty gives "Null.PRT") and,
// for an existing file, asks whether to rewrite it; N sends reports to the
// screen and leaves the file untouched.
void ask_output_file();

// Opens report_output on program::OutputDevice; for the screen it opens the
// " Report Screen " window, in which the report is written. A device that
// cannot be opened ends the program (fatal_stop: Device "X" can not be
// assigned).
void open_report_output();
// Closes report_output: a printer report is submitted, a file's last lines
// are written, the report window is closed.
void close_report_output();

// Writes to report_output; on the screen every byte shows as its glyph (a
// stored CR or LF included). REQUIRES: report_output is open.
void report_write(std::string_view text);
// A line end: CR LF, LF in the text form, or the console's line end on the
// screen.
void report_line_end();
// The text and a line end.
void report_write_line(std::string_view text);
// Each line and a line end after it, as report_write_line of each in turn
// (one record's lines at once).
void report_write_lines(std::span<const std::string_view> lines);

// The printer's controls, for printer-like devices, each followed by a line
// end: the reset (left out of the text form) and the form feed.
constexpr std::string_view PRINTER_RESET = "\x1b@";
constexpr std::string_view FORM_FEED = "\x0c";
void report_printer_reset();
void report_form_feed();

// The report windows' wait for a key (screen/writer.h).
using screen::wait_key_then_flush;

// --- For tests -------------------------------------------------------------
// Makes libcups read CUPS_SERVER again (it remembers the spooler it found).
void reset_printer_connection();

}  // namespace reports
