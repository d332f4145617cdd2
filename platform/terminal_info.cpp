/*
 * Answers capability queries from the process-wide terminfo entry that load_terminfo sets up
 * first, folding the library's different failure values into one null, fallback, -1 or 0.
 */
#include "platform/terminal_info.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

const char* lookup(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr returns -1 cast to a pointer when the name is no string capability; reading through
  // it would crash.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

}  // namespace

bool load_terminfo(int fd) {
  // Once per process: $TERM does not change, and a second setupterm would
  // drop the first entry without freeing it.
  static bool loaded = false;
  if (loaded) return true;
  int error = 0;
  // With an error pointer given, setupterm returns on failure instead of printing a message and
  // exiting; loaded then stays false and a later call tries again.
  loaded = setupterm(nullptr, fd, &error) == OK;
  return loaded;
}

std::string terminfo_string(const char* name, const char* fallback) {
  const char* value = lookup(name);
  if (value == nullptr) return fallback;
  std::string result;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        // The loop's ++p then steps past '>': "a$<5>b" gives "ab". An unclosed "$<" is copied as
        // it stands.
        p = end;
        continue;
      }
    }
    result += *p;
  }
  return result;
}

bool terminfo_has_string(const char* name) {
  return lookup(name) != nullptr;
}

int terminfo_number(const char* name) {
  int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

int drawing_colours() {
  const char* no_color = std::getenv("NO_COLOR");
  // Any non-empty value counts, even "0".
  if (no_color != nullptr && *no_color != '\0') return 0;
  int colours = terminfo_number("colors");
  return colours < 0 ? 0 : colours;
}

}  // namespace platform
