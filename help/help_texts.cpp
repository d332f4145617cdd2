/*
 * Holds the help screens as constant text and picks one by context number and, for the pull-down
 * menus, by menu heading. show_help passes both numbers to help_text and writes the returned view
 * piece by piece, turning each "\n" into a console line end and each "\f" into a prompt and a
 * wait. Only the menu bar text has page ends, three of them for four pages; the others must fit
 * the window in one go. Each text carries its own closing prompt, because show_help waits for the
 * last key without writing one. The views point at string literals, so they stay valid for the
 * whole run.
 */
#include "help/help_texts.h"

namespace help {

namespace {

// Each line as the screen shows it, then its line end; "\f" is a page end.
// The blanks at the line ends are part of the texts.

constexpr std::string_view GENERAL_HELP =
    "\n"
    " To CHOOSE a menu option press enter.     \n"
    "\n"
    " To EXIT the Valdoran's Velmar press ESC  \n"
    " and then press \"Y\" to acknowledge your   \n"
    " request.                                 \n"
    "\n"
    " Use arrow keys to highlight desire item.\n"
    " FILE OPTIONS: Input, Display and Search  \n"
    "   Editing may be done via each option.   \n"
    "\n"
    "\f"
    "\n"
    " REPORT OPTIONS: The Valdoran' s Velmar has\n"
    "   built in Reports based on Name, Activity\n"
    "   Last Date contacted, Next Date to      \n"
    "   contact, and for both Key fields.      \n"
    "   Custom reports may also be developed   \n"
    "   for the user.                          \n"
    "\n"
    "   Within the REPORTS option the user can \n"
    "   direct output to either the printer or \n"
    "\n"
    "\f"
    "\n"
    " to the screen.  Report formats include   \n"
    " a LONG FORM detailing all data, a SHORT  \n"
    " FORM listing only Name, Activity, Phone  \n"
    " #,'s and both Dates, as well as an option\n"
    " of only name and address for MAILING     \n"
    " LABELS.                                  \n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\f"
    "\n"
    " UTILITIES OPTIONS: Rebuild Indexes.      \n"
    "    Rebuilding Indexes may be used when   \n"
    "    data corruption is suspected.  This   \n"
    "    option creates new index files based  \n"
    "    on the current information in the     \n"
    "    data file CORDEXA.DAT.                \n"
    "\n"
    " OTHER OPTIONS: Includes selecting the    \n"
    "   default output device and colors.       \n"
    "\n"
    " Press any key to return...";

// No line end follows the closing prompt, here or in the other texts, so the cursor that show_help
// turns on stands right behind it.
constexpr std::string_view FILE_MENU_HELP =
    " FILE OPTIONS:  Use arrow keys to high-  \n"
    "   light option, then press \"Enter\"       \n"
    "\n"
    " INPUT: Input new record of data          \n"
    "\n"
    " DISPLAY: Examine previously entered data \n"
    "\n"
    " SEARCH: Look-up by name, Activity, etc.  \n"
    "\n"
    " Press any key...";

// Shown for the menu heading, before a report is chosen; REPORT_SCREEN_HELP opens with the same
// words but belongs to context 6.
constexpr std::string_view REPORTS_MENU_HELP =
    " REPORT OPTIONS: Select the order which  \n"
    "   the report is to be printed.  After   \n"
    "   selecting the output order press       \n"
    "   \"Enter.\"                               \n"
    "\n"
    "   The following screen will set the     \n"
    "   criterion for selection.               \n"
    "\n"
    "\n"
    " Press any key...";

// Eleven line ends put the prompt on row 12, the last one inside the window. A further line needs
// a "\f" before it or a line taken out.
constexpr std::string_view UTILITIES_MENU_HELP =
    " UTILITY OPTIONS:                         \n"
    "\n"
    " REFRESH DATA: Updates index files with   \n"
    "   the current data.  Recliams any deleted\n"
    "   space as well.  This option should be  \n"
    "   selected if data corruption is\n"
    "   suspected.                             \n"
    "\n"
    " BACKUP: Creates backup file on the A\n"
    "   for archival purposes.\n"
    "\n"
    " Press any key...";

// This text also fills all 12 rows, so a new option cannot be described here without shortening
// another or adding a page end.
constexpr std::string_view OPTIONS_MENU_HELP =
    " OPTIONS:              \n"
    "   OUTPUT TO: Selects the default output\n"
    "     location for report printing.      \n"
    "\n"
    "   COLOR: Video display options    \n"
    "\n"
    "   LABEL SPACING: Set spacing between each\n"
    "     address for variable label types\n"
    "\n"
    "   KEY NAMES: Prompts for key fields\n"
    "\n"
    " Press any key...";

// The leading line end leaves the top row blank; with ten line ends in all the prompt lands on row
// 11.
constexpr std::string_view RECORD_DISPLAY_HELP =
    "\n"
    " DISPLAYING AND SEARCHING RECORDS:\n"
    "   From the display window the user may\n"
    "   view, edit, or delete records.\n"
    "\n"
    "   Press F3 to EDIT.                      \n"
    "\n"
    "   Press F3 followed by F7 to delete a    \n"
    "   record.                                \n"
    "\n"
    " Press any key...";

constexpr std::string_view RECORD_INPUT_HELP =
    "\n"
    " INPUT DATA: Within the input window you  \n"
    "   may enter data in any or all of the    \n"
    "   fields displayed.                      \n"
    "\n"
    "   To SAVE the record press F10.          \n"
    "\n"
    "   To ESCAPE with out saving press ESC.   \n"
    "             --------                     \n"
    "\n"
    " Press any key...";

// Full at 12 rows, with lines up to 42 characters wide. One of 43 would wrap and cost an extra
// row, pushing the prompt out of the window.
constexpr std::string_view REPORT_SCREEN_HELP =
    " REPORT OPTIONS: From the report window   \n"
    "   the user may display or print data.    \n"
    "\n"
    " F7 - Select report format                \n"
    "\n"
    " F8 - Select output location              \n"
    "\n"
    " BEGIN & END - Select report bounds.  If  \n"
    "   left blank no range checking is done on\n"
    "   the blank field. \n"
    "\n"
    " Press any key...";

// Another full window: eleven line ends, then the prompt on row 12.
constexpr std::string_view DATE_FIELD_HELP =
    " INPUT FIELDS FOR DATES:                  \n"
    "   Date fields are in Month/Day/Year\n"
    "   format.                                \n"
    "\n"
    "   Input ranges are:                      \n"
    "     Month: 0 through 12\n"
    "       Day: Dependant on month, with  \n"
    "            0 through a maximum of 31 (the\n"
    "            max. for some months is 30.)\n"
    "      Year: 0 through 99\n"
    "\n"
    " Press any key...";

constexpr std::string_view SEARCH_CODE_HELP =
    " SEARCH CODE:                     \n"
    " \n"
    "   The search code is used to query the \n"
    "   database for the matching record.\n"
    "\n"
    "   In the event an exact match is not found\n"
    "   the next record higher than the search \n"
    "   code is displayed.                       \n"
    "\n"
    " Press any key...";

}  // namespace

// Both switches return straight from their cases, with no state kept between calls. Context 3 with
// column 2 gives UTILITIES_MENU_HELP, while context 7 gives DATE_FIELD_HELP whatever the column
// is.
std::string_view help_text(int16_t context, int16_t menu_column) {
  switch (context) {
    case CONTEXT_MENU_BAR:
      return GENERAL_HELP;
    case CONTEXT_PULLDOWN:
      // Every case here must return: a break would only leave this inner switch, and control would
      // run on into the record display case below.
      switch (menu_column) {
        case 0:
          return FILE_MENU_HELP;
        case 1:
          return REPORTS_MENU_HELP;
        case 2:
          return UTILITIES_MENU_HELP;
        case 3:
          return OPTIONS_MENU_HELP;
        default:
          // A column outside 0 to 3 gives an empty view, which write_help_text skips; the window
          // still opens and waits for a key.
          return {};
      }
    case CONTEXT_RECORD_DISPLAY:
      return RECORD_DISPLAY_HELP;
    case CONTEXT_RECORD_INPUT:
      return RECORD_INPUT_HELP;
    case CONTEXT_REPORT_SCREEN:
      return REPORT_SCREEN_HELP;
    case CONTEXT_DATE_FIELD:
      return DATE_FIELD_HELP;
    case CONTEXT_SEARCH_CODE:
      return SEARCH_CODE_HELP;
    // Numbers outside 2 to 8 end here, so a new context shows an empty window until it gets a case
    // above.
    default:
      return {};
  }
}

}  // namespace help
