// Placeholder backend until the terminal is driven: reports no terminal.
#include "platform/terminal.h"

#include <fcntl.h>

namespace platform {

bool start_terminal() { return false; }
bool terminal_active() { return false; }
void present_screen() {}
bool terminal_read_key(int, BiosKey*) { return false; }
void restore_terminal() {}
int open_console_device() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

}  // namespace platform
