// A report to the screen on a real terminal: Reports / By Name, F2, the
// " Report Screen " window with its pauses, Esc at a pause and the
// "  Report Complete" box, then back to the menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

constexpr int WAIT_MS = e2e::APP_WAIT_MS;
constexpr const char* PAUSE = "Press any key for next record, <Esc> to quit ...";

void add_contact(const char* first, const char* last, const char* city) {
  contacts::clear_form();
  contacts::form_fields.first_name = first;
  contacts::form_fields.last_name = last;
  contacts::form_fields.city = city;
  contacts::form_to_record();
  contacts::main_database().add_contact(contacts::record_buffer);
}

// From the menu bar: the Reports menu, By Name, and its report screen.
void open_report_by_name(e2e::Session& s) {
  e2e::press(s, platform::keys::RIGHT);
  ASSERT_TRUE(e2e::wait_until(
      s, [&] { return e2e::cell_attribute(s, 16, 2) == 0x70; }, WAIT_MS))
      << e2e::screen_text(s);
  ASSERT_TRUE(e2e::press_then_text(s, platform::keys::ENTER, "By Name"));
  e2e::press(s, platform::keys::ENTER);
  ASSERT_TRUE(e2e::wait_for_row_text(s, 6, "< REPORT BY NAME >", WAIT_MS)) << e2e::screen_text(s);
}

TEST(ReportsEndToEnd, ScreenReportPausesStopsOnEscAndSaysReportComplete) {
  test_support::ScratchDirectory scratch;
  engine::engine_init();
  contacts::open_database(nullptr);
  add_contact("Carl", "Clark", "Austin");
  add_contact("Ann", "Adams", "Boston");
  add_contact("Bob", "Brown", "Denver");
  contacts::close_database();

  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);

  // Reports / By Name.
  ASSERT_NO_FATAL_FAILURE(open_report_by_name(*s));
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 22, "LONG FORM", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 22, "SCREEN", WAIT_MS)) << e2e::screen_text(*s);

  // F2: the first contact in name order, then the pause.
  e2e::press(*s, platform::keys::F2);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 6, "Report Screen", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 21, PAUSE, WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 8, "Ann Adams", WAIT_MS)) << e2e::screen_text(*s);

  // A key: the window is emptied and the second contact shown.
  e2e::press_bytes(*s, " ");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 8, "Bob Brown", WAIT_MS)) << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 21, PAUSE, WAIT_MS)) << e2e::screen_text(*s);

  // Esc: the report ends after Brown; Clark never comes.
  e2e::press_esc(*s);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Report Complete", WAIT_MS)) << e2e::screen_text(*s);
  EXPECT_FALSE(e2e::screen_contains(e2e::screen(*s), "Carl Clark"));
  EXPECT_TRUE(e2e::wait_for_row_text(*s, 23, "Press any key ...", WAIT_MS)) << e2e::screen_text(*s);

  // A key closes the box and the report window; the report screen is left.
  e2e::press_bytes(*s, " ");
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "Report Complete"); }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "REPORT BY NAME"); }, WAIT_MS))
      << e2e::screen_text(*s);

  // Leave the program: the pull-down, the menu bar, Y.
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));
}

// Reports / By Name, F8, File, the name typed, F2: the long form goes to
// the file; F10 and the exit, which closes it.
void report_to_file(e2e::Session& s, const std::string& name) {
  ASSERT_NO_FATAL_FAILURE(open_report_by_name(s));
  ASSERT_TRUE(e2e::press_then_text(s, platform::keys::F8, "Choices"));
  e2e::press(s, platform::keys::DOWN);
  e2e::press(s, platform::keys::DOWN);
  ASSERT_TRUE(e2e::press_then_text(s, platform::keys::ENTER, "Filename:"));
  e2e::type_text(s, name);
  e2e::press(s, platform::keys::ENTER);
  ASSERT_TRUE(e2e::wait_for_row_text(s, 22, name, WAIT_MS)) << e2e::screen_text(s);
  e2e::press(s, platform::keys::F2);
  e2e::press(s, platform::keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      s, [&] { return !e2e::screen_contains(e2e::screen(s), "REPORT BY NAME"); }, WAIT_MS))
      << e2e::screen_text(s);
  ASSERT_TRUE(e2e::exit_from_pulldown(s));
}

// A report file was CP437 with CR LF whatever the locale: "less" showed
// "JosM-^B" for "José". It is the locale's text now, in UTF-8 or through
// iconv; CORDEXA_DOS_TEXT=1 keeps the DOS bytes.
TEST(ReportsEndToEnd, ReportFileIsTheLocalesTextUnlessDosTextIsAsked) {
  const std::string blanks(66, ' ');
  const struct {
    const char* name;
    const char* locale;   // LC_ALL; a charmap after the dot other than UTF-8 is made
    const char* setting;  // "NAME=value" or ""
    std::string start;    // the first two lines: a blank one, the name
    bool dos;             // CR LF line ends, else LF alone
  } cases[] = {
      {"UTF-8", "C.UTF-8", "", "\nJos\xc3\xa9 M\xc3\xbcller" + blanks + "\n", false},
      {"DOS bytes", "C.UTF-8", "CORDEXA_DOS_TEXT=1", "\r\nJos\x82 M\x81ller" + blanks + "\r\n",
       true},
      {"Latin-1", "en_US.ISO-8859-1", "", "\nJos\xe9 M\xfcller" + blanks + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScratchDirectory scratch;
    engine::engine_init();
    contacts::open_database(nullptr);
    add_contact("Jos\x82", "M\x81ller", "K\x94ln");
    contacts::close_database();

    e2e::Options options = e2e::main_program_options(scratch.path);
    options.locale = c.locale;
    std::string charmap = options.locale.substr(options.locale.find('.') + 1);
    if (charmap != "UTF-8") {
      std::string locpath = e2e::private_locale("en_US", charmap);
      if (locpath.empty()) {
        std::printf("skipped: localedef cannot make %s\n", c.locale);
        continue;
      }
      options.environment.push_back("LOCPATH=" + locpath);
      // glibc's newlocale keeps a copy of LOCPATH that is never freed.
      options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
      options.terminal_charset = charmap;
    }
    if (*c.setting != '\0') options.environment.push_back(c.setting);
    auto s = e2e::start_at_menu(options);
    ASSERT_NE(s, nullptr);
    ASSERT_NO_FATAL_FAILURE(report_to_file(*s, "out.txt"));

    std::string written = test_support::read_file(scratch.file("out.txt"));
    EXPECT_EQ(written.substr(0, c.start.size()), c.start);
    size_t line_ends = static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
    size_t returns = static_cast<size_t>(std::count(written.begin(), written.end(), '\r'));
    EXPECT_EQ(returns, c.dos ? line_ends : 0u);
    EXPECT_EQ(line_ends, 14u);  // one long form
  }
}

// True when the running program has libcups mapped.
bool printer_library_loaded(e2e::Session& s) {
  std::string maps =
      test_support::read_file("/proc/" + std::to_string(e2e::program_pid(s)) + "/maps");
  EXPECT_FALSE(maps.empty());
  return maps.find("libcups.so") != std::string::npos;
}

// The printer library is loaded only when the printer is first tested:
// a session that never prints never loads it.
TEST(ReportsEndToEnd, PrinterLibraryIsLoadedWhenThePrinterIsFirstTested) {
  test_support::ScratchDirectory scratch;
  e2e::Options options = e2e::main_program_options(scratch.path);
  // No spooler listens here: the printer is not ready.
  options.environment.push_back("CUPS_SERVER=" + scratch.path + "/no-cupsd.sock");
  auto s = e2e::start_at_menu(options);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(printer_library_loaded(*s));

  // Reports / By Name, F8, Printer.
  ASSERT_NO_FATAL_FAILURE(open_report_by_name(*s));
  EXPECT_FALSE(printer_library_loaded(*s));
  ASSERT_TRUE(e2e::press_then_text(*s, platform::keys::F8, "Choices"));
  e2e::press(*s, platform::keys::UP);
  ASSERT_TRUE(e2e::press_then_text(*s, platform::keys::ENTER, "Printer not responding."));
  EXPECT_TRUE(printer_library_loaded(*s));

  // A key: the report screen names the screen; F10 leaves it.
  e2e::press_bytes(*s, " ");
  ASSERT_TRUE(e2e::wait_for_row_text(*s, 22, "SCREEN", WAIT_MS)) << e2e::screen_text(*s);
  e2e::press(*s, platform::keys::F10);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return !e2e::screen_contains(e2e::screen(*s), "REPORT BY NAME"); }, WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));
}

}  // namespace
