// The exported files read by real address books and calendars from
// Debian: khard lists the directory of cards and edits them (and the
// edited cards come back), abook imports the vCard file with both phones,
// calcurse imports the calendar, python3-vobject (strictly) and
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

using interchange_test::count;
using interchange_test::installed;
using interchange_test::python;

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
  // khard looks for khard/khard.conf below XDG_CONFIG_HOME, so both levels must exist before the
  // file is written.
  fs::create_directories(file("config/khard"));
  write_file(file("config/khard/khard.conf"),
             "[addressbooks]\n[[cordexa]]\npath = " + file("cards") +
                 "\n[general]\ndefault_action = list\neditor = /bin/true\n"
                 "merge_editor = /bin/true\n");
  // Both variables point into the scratch directory, so the configuration of the user who runs the
  // tests has no part in the result.
  ProgramRun run = run_in(scratch->path, "khard", {"list", "--parsable"}, "",
                          {"XDG_CONFIG_HOME=" + file("config"), "HOME=" + scratch->path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The address book's name is the last column of a parsable line. With the tab before it and the
  // line end after it, each listed contact counts once.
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
  // Both phones: abook keeps a TEL typed work, home, cell or fax, and
  // nothing of one typed only voice.
  EXPECT_NE(run.out.find("workphone=(217) 555-0142\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nphone=(312) 556-9876\n"), std::string::npos) << run.out;
}

// After a khard edit the phones came back twice, in the phone fields and
// again in the notes: khard drops our TEL parameter, and a phone the
// X-CORDEXA- fields give (no North American number) was read from both.
// Edited in khard, the cards now come back as they went, less only what
// khard added, which the import names.
TEST_F(Clients, KhardEditedCardsComeBackWithTheirPhonesOnce) {
  if (!installed("khard")) GTEST_SKIP() << "khard is not installed";
  fs::copy(file("cards"), file("edited"));
  write_file(file("edit.sh"), "#!/bin/sh\nsed -i 's/^Nickname:.*/Nickname: Chez/' \"$1\"\n");
  fs::permissions(file("edit.sh"), fs::perms::owner_all);
  fs::create_directories(file("edit-config/khard"));
  write_file(file("edit-config/khard/khard.conf"),
             "[addressbooks]\n[[cordexa]]\npath = " + file("edited") + "\n[general]\neditor = " +
                 file("edit.sh") + "\nmerge_editor = " + file("edit.sh") + "\n");
  size_t edited = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(file("edited"))) {
    std::string card = test_support::read_file(e.path().string());
    if (card.find("FN:Mrs. Ann M. Baker\r\n") == std::string::npos &&
        card.find("FN:Cher ") == std::string::npos) {
      continue;
    }
    std::string uid = e.path().stem().string();
    ProgramRun run = run_in(scratch->path, "khard", {"edit", "urn:uuid:" + uid}, "",
                            {"XDG_CONFIG_HOME=" + file("edit-config"), "HOME=" + scratch->path});
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
    card = test_support::read_file(e.path().string());
    EXPECT_NE(card.find("NICKNAME:Chez"), std::string::npos) << card;
    EXPECT_EQ(card.find("X-CORDEXA=PHONE"), std::string::npos) << "khard kept our mark:\n" << card;
    ++edited;
  }
  ASSERT_EQ(edited, 2u) << "Ann and Cher";
  std::string into = file("from-khard");
  fs::create_directory(into);
  ProgramRun in = interchange_test::interchange(into, {"import", file("edited")});
  EXPECT_EQ(in.exit_code, 3) << in.err;
  EXPECT_NE(in.err.find("NICKNAME (2)"), std::string::npos) << in.err;
  EXPECT_EQ(in.err.find("kept in a note line"), std::string::npos) << in.err;
  std::vector<std::string> now = interchange_test::records_in_use(into);
  std::vector<std::string> before = interchange_test::records_in_use(file("data"));
  ASSERT_EQ(now.size(), before.size());
  // All as they were, but Cher's street and notes, whose leading empty
  // lines khard strips; her phones (no North American numbers) are exact.
  size_t same = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] == before[i]) {
      ++same;
      continue;
    }
    std::string fields = interchange_test::record_fields(now[i]);
    EXPECT_NE(fields.find("\n2: Cher\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("\n13: 12\n14: \n15: x\n16: 012\n17: 555\n18: 0100\n"), std::string::npos)
        << fields;
  }
  EXPECT_EQ(same, now.size() - 1);
}

TEST_F(Clients, CalcurseImportsTheCalendar) {
  if (!installed("calcurse")) GTEST_SKIP() << "calcurse is not installed";
  // A data directory of its own keeps the import apart from the user's calendar. The query below
  // must name the same one, or it would not see what the import stored.
  fs::create_directory(file("calcurse"));
  ProgramRun import = run_in(scratch->path, "calcurse", {"-D", file("calcurse"), "-i", "all.ics"},
                             "", {"HOME=" + scratch->path});
  ASSERT_EQ(import.exit_code, 0) << import.err << import.out;
  // Only the two contacts that were given a next date become events; the others must not appear in
  // the calendar.
  EXPECT_NE(import.out.find("2 events"), std::string::npos) << import.out;
  // Asks for the single day that list[0] was given, 03/15/27, which also checks that the two-digit
  // year was exported as 2027.
  ProgramRun day = run_in(scratch->path, "calcurse",
                          {"-D", file("calcurse"), "-Q", "--from", "03/15/2027", "--days", "1"}, "",
                          {"HOME=" + scratch->path});
  ASSERT_EQ(day.exit_code, 0) << day.err;
  EXPECT_NE(day.out.find("Mrs. Ann M. Baker"), std::string::npos) << day.out;
}

TEST_F(Clients, PythonVobjectParsesTheCards) {
  if (!interchange_test::python_has("vobject")) GTEST_SKIP() << "python3-vobject is not installed";
  const char* script =
      "import os, vobject\n"
      "def strictly(text):\n"
      "    return list(vobject.readComponents(text, validate=True, ignoreUnreadable=False))\n"
      "cards = strictly(open('all.vcf', encoding='utf-8').read())\n"
      "for name in sorted(os.listdir('cards')):\n"
      "    if name.endswith('.vcf'):\n"
      "        assert len(strictly(open('cards/' + name, encoding='utf-8').read())) == 1\n"
      "print(len(cards))\n"
      "ann = [c for c in cards if c.fn.value == 'Mrs. Ann M. Baker'][0]\n"
      "print(ann.n.value.family, ann.org.value[0], ann.x_cordexa_last_date.value)\n"
      "print(repr(ann.note.value.split('\\n')[2]))\n"
      "print([(t.params['TYPE'], t.value) for t in ann.tel_list])\n";
  ProgramRun run = run_in(scratch->path, python(), {"-c", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::to_string(contacts) +
                         "\nBaker Golf 05/12/88\n'caf\xC3\xA9'\n"
                         "[(['work', 'voice'], '(217) 555-0142'), (['home', 'voice'], '(312) "
                         "556-9876')]\n");
}

TEST_F(Clients, PythonIcalendarParsesTheCalendar) {
  if (!interchange_test::python_has("icalendar"))
    GTEST_SKIP() << "python3-icalendar is not installed";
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
