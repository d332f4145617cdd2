// The export writes each contact under the UID CORDEXA.UID keeps for it:
// an edit of any field rewrites the contact's card under the same name,
// where a UID made from the contents gave a new card and left the old one
// (a deletion and a new contact to a CardDAV server).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "contacts/main_database.h"
#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::interchange;

using interchange_test::cards_in;
using interchange_test::edit_in;

TEST(IdentityExport, AnEditedContactKeepsItsCard) {
  test_support::ScratchDirectory scratch;
  std::string data = scratch.file("data");
  fs::create_directory(data);
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(3);
  list.push_back(list[0]);  // twins keep a card each
  interchange_test::make_database(data, list);
  std::string cards = scratch.file("cards") + "/";
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  const std::vector<std::string> first = cards_in(cards);
  ASSERT_EQ(first.size(), 4u);

  struct Case {
    const char* what;
    int32_t record;
    void (*change)(contacts::FormFields&);
  } cases[] = {
      {"last date", 1, [](contacts::FormFields& f) { f.last_date = "12/31/99"; }},
      {"last name", 2, [](contacts::FormFields& f) { f.last_name = "Renamed"; }},
      {"a twin's note", 4, [](contacts::FormFields& f) { f.notes[1] = "the other one"; }},
  };
  for (const Case& c : cases) {
    edit_in(data, c.record, c.change);
    interchange_test::ProgramRun run = interchange(data, {"export", "vcard", cards});
    ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
    EXPECT_EQ(cards_in(cards), first) << c.what;
  }
  // The cards are those of the edited contacts.
  std::string all;
  for (const std::string& name : first) all += test_support::read_file(cards + name);
  for (const char* text : {"Renamed", "the other one"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
}

}  // namespace
