// The exported files read by real address books and calendars from
// Debian: khard lists the directory of cards, abook imports the vCard
// file, calcurse imports the calendar, python3-vobject and
// python3-icalendar parse them. A client that is not installed skips its
// test (scripts/install-deps test installs them all).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::ProgramRun;
using interchange_test::run_in;
using test_support::ScratchDirectory;
using test_support::write_file;

bool installed(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (fs::exists(std::string(dir) + program)) return true;
  }
  return false;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A database of the tricky contacts, two with a next date, exported in
// every form once for all the clients.
struct Clients : ::testing::Test {
  static inline ScratchDirectory* scratch = nullptr;
  static inline size_t contacts = 0;
  static void SetUpTestSuite() {
    scratch = new ScratchDirectory;
    std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
    list[0].next_date = "03/15/27";
    list[5].next_date = "01/05/27";
    contacts = list.size();
    std::string data = scratch->file("data");
    fs::create_directory(data);
    interchange_test::make_database(data, list);
    for (auto args :
         std::vector<std::vector<std::string>>{{"export", "vcard", "../cards/"},
                                               {"export", "vcard", "../all.vcf"},
                                               {"export", "ics", "--all", "../all.ics"}}) {
      ProgramRun run = interchange_test::interchange(data, args);
      EXPECT_EQ(run.exit_code, 0) << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  std::string file(const std::string& name) { return scratch->file(name); }
};

TEST_F(Clients, KhardListsTheDirectoryOfCards) {
  if (!installed("khard")) GTEST_SKIP() << "khard is not installed";
  fs::create_directories(file("config/khard"));
  write_file(file("config/khard/khard.conf"),
             "[addressbooks]\n[[cordexa]]\npath = " + file("cards") +
                 "\n[general]\ndefault_action = list\neditor = /bin/true\n"
                 "merge_editor = /bin/true\n");
  ProgramRun run = run_in(scratch->path, "khard", {"list", "--parsable"}, "",
                          {"XDG_CONFIG_HOME=" + file("config"), "HOME=" + scratch->path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(count(run.out, "\tcordexa\n"), contacts) << run.out;
  EXPECT_NE(run.out.find("Ann M Baker"), std::string::npos) << run.out;
  EXPECT_EQ(count(run.out, "urn:uuid:"), contacts);
}

TEST_F(Clients, AbookImportsTheVcardFile) {
  if (!installed("abook")) GTEST_SKIP() << "abook is not installed";
  ProgramRun run = run_in(scratch->path, "abook",
                          {"--convert", "--informat", "vcard", "--infile", "all.vcf", "--outformat",
                           "abook", "--outfile", "-"},
                          "", {"HOME=" + scratch->path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(count(run.out, "\nname="), contacts) << run.out;
  EXPECT_NE(run.out.find("name=Mrs. Ann M. Baker\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("city=Springfield\n"), std::string::npos);
  EXPECT_NE(run.out.find("zip=62704-1234\n"), std::string::npos);
}

TEST_F(Clients, CalcurseImportsTheCalendar) {
  if (!installed("calcurse")) GTEST_SKIP() << "calcurse is not installed";
  fs::create_directory(file("calcurse"));
  ProgramRun import = run_in(scratch->path, "calcurse", {"-D", file("calcurse"), "-i", "all.ics"},
                             "", {"HOME=" + scratch->path});
  ASSERT_EQ(import.exit_code, 0) << import.err << import.out;
  EXPECT_NE(import.out.find("2 events"), std::string::npos) << import.out;
  ProgramRun day = run_in(scratch->path, "calcurse",
                          {"-D", file("calcurse"), "-Q", "--from", "03/15/2027", "--days", "1"}, "",
                          {"HOME=" + scratch->path});
  ASSERT_EQ(day.exit_code, 0) << day.err;
  EXPECT_NE(day.out.find("Mrs. Ann M. Baker"), std::string::npos) << day.out;
}

std::string python() {
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

TEST_F(Clients, PythonVobjectParsesTheCards) {
  ProgramRun probe = run_in(scratch->path, python(), {"-c", "import vobject"});
  if (probe.exit_code != 0) GTEST_SKIP() << "python3-vobject is not installed";
  const char* script =
      "import sys, vobject\n"
      "cards = list(vobject.readComponents(open('all.vcf', encoding='utf-8').read()))\n"
      "print(len(cards))\n"
      "ann = [c for c in cards if c.fn.value == 'Mrs. Ann M. Baker'][0]\n"
      "print(ann.n.value.family, ann.org.value[0], ann.x_cordexa_last_date.value)\n"
      "print(repr(ann.note.value.split('\\n')[2]))\n";
  ProgramRun run = run_in(scratch->path, python(), {"-c", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::to_string(contacts) + "\nBaker Golf 05/12/88\n'caf\xC3\xA9'\n");
}

TEST_F(Clients, PythonIcalendarParsesTheCalendar) {
  ProgramRun probe = run_in(scratch->path, python(), {"-c", "import icalendar"});
  if (probe.exit_code != 0) GTEST_SKIP() << "python3-icalendar is not installed";
  const char* script =
      "import icalendar\n"
      "cal = icalendar.Calendar.from_ical(open('all.ics', 'rb').read())\n"
      "for e in sorted(cal.walk('VEVENT'), key=lambda e: e['DTSTART'].dt):\n"
      "    print(e['DTSTART'].dt, e['SUMMARY'], len(e.walk('VALARM')))\n"
      "    if e['SUMMARY'].startswith('Mrs.'): print(e.decoded('DESCRIPTION').decode())\n";
  ProgramRun run = run_in(scratch->path, python(), {"-c", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            // (python3-icalendar 4 reads the escaped "\\n" of the other
            // contact's activity as a line break: its fault, not ours.)
            "2027-01-05 Cher . 1\n"
            "2027-03-15 Mrs. Ann M. Baker 1\n"
            "Phone: (217) 555-0142\nPhone 2: (312) 556-9876\nActivity: Golf\n"
            "Position: Treasurer\nLast contact: 05/12/1988\n");
}

}  // namespace
