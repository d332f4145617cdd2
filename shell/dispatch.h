// Command dispatch: the menu choice as a MenuCode and the command it runs,
// and the exit question of the menu bar.
//
// MenuCode = menu number (always 1) * 100 + menu_column * 10 + menu_row:
//   101 File / Input          the entry loop
//   102 File / Display        record display, search_mode off
//   103 File / Search         record display, search_mode on
//   111..117 Reports / By ... ReportOrder 1..7, then the report screen
//   118 Reports / Custom      the custom reports notice
//   121 Utilities / Refresh data    122 Utilities / Backup to A:
//   131 Options / Output to:        132 Options / Lbl. Spacing
//   133 Options / Colors            134 Options / Key Names
// Any other code does nothing, and the pull-down stays open.
#pragma once

#include <cstdint>

namespace shell {

// Computes MenuCode from menu_column and menu_row and runs its command to
// its end.
void dispatch_command();

// The command codes dispatch_command knows.
bool is_menu_command(int16_t code);

// "Exit Program <Y or N>:" in a pop-up; Enter answers N, the question is
// asked again until Y or N (either case) is typed. On N the pop-up is
// closed; on Y exit_requested is set and the pop-up stays open showing
// "   Closing Files ...     " with the cursor after it. Returns the answer.
bool confirm_exit();

}  // namespace shell
