// A directory export never overwrites a card another program changed
// since it wrote it: a second export silently undid what khard or
// vdirsyncer had added to the cards (a NICKNAME lost, exit 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::interchange;
using test_support::read_file;
using test_support::write_file;

// Every card of `dir` and its bytes.
std::map<std::string, std::string> cards_of(const std::string& dir) {
  std::map<std::string, std::string> cards;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".vcf") {
      cards[e.path().filename().string()] = read_file(e.path().string());
    }
  }
  return cards;
}

class CardGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(data);
    std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
    list.resize(3);
    interchange_test::make_database(data, list);
  }
  test_support::ScratchDirectory scratch;
  std::string data = scratch.file("data");
  std::string cards = scratch.file("cards") + "/";
};

TEST_F(CardGuard, AChangedCardIsLeftAndNamedTheRestWritten) {
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  const std::map<std::string, std::string> first = cards_of(cards);
  ASSERT_EQ(first.size(), 3u);

  // An unchanged folder exported again: the same cards, the same status.
  interchange_test::ProgramRun same = interchange(data, {"export", "vcard", cards});
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(cards_of(cards), first);

  const std::string edited = first.begin()->first;
  const std::string touched = std::next(first.begin())->first;
  const std::string deleted = std::prev(first.end())->first;
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;  // "" removes it
  } cases[] = {
      {"edited by another program", edited,
       first.at(edited).substr(0, first.at(edited).size() - 11) + "NICKNAME:Bo\r\nEND:VCARD\r\n"},
      {"rewritten with the same bytes", touched, first.at(touched)},
      {"deleted by the user", deleted, ""},
  };
  for (const Case& c : cases) {
    if (c.bytes.empty()) {
      fs::remove(cards + c.name);
    } else {
      write_file(cards + c.name, c.bytes);
    }
  }
  // The card list's stamps no longer hold for the card written again.
  fs::last_write_time(cards + touched, fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (int round = 0; round < 2; ++round) {
    interchange_test::ProgramRun run = interchange(data, {"export", "vcard", cards});
    EXPECT_EQ(run.exit_code, platform::EXIT_KEPT_CHANGED) << run.err;
    EXPECT_NE(run.err.find("cordexa export: " + cards + edited +
                           " was changed since the last export; left as it is"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(touched), std::string::npos) << run.err;
    std::map<std::string, std::string> now = cards_of(cards);
    EXPECT_EQ(now.at(edited), cases[0].bytes) << "round " << round;
    EXPECT_EQ(now.at(touched), first.at(touched));
    EXPECT_EQ(now.at(deleted), first.at(deleted)) << "a deleted card is written again";
  }

  // Removed, the changed card is written again and the export is clean.
  fs::remove(cards + edited);
  interchange_test::ProgramRun clean = interchange(data, {"export", "vcard", cards});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(cards_of(cards), first);
}

// A card the list does not name (the list lost, or another program put it
// there) is overwritten only when it holds what the export writes.
TEST_F(CardGuard, AnUnlistedCardIsKeptUnlessItHoldsWhatWouldBeWritten) {
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  const std::map<std::string, std::string> first = cards_of(cards);
  const std::string other = first.begin()->first;
  write_file(cards + other, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Someone else\r\nEND:VCARD\r\n");
  fs::remove(cards + ".cordexa-export");
  interchange_test::ProgramRun run = interchange(data, {"export", "vcard", cards});
  EXPECT_EQ(run.exit_code, platform::EXIT_KEPT_CHANGED) << run.err;
  EXPECT_NE(run.err.find(other), std::string::npos) << run.err;
  EXPECT_NE(read_file(cards + other).find("Someone else"), std::string::npos);
  for (const auto& [name, bytes] : first) {
    if (name != other) {
      EXPECT_EQ(read_file(cards + name), bytes) << name;
    }
  }
}

// The card list of an export before hashes ("<size> <mtime> <name>") is
// read: its unchanged cards are written, a changed one is kept.
TEST_F(CardGuard, ACardListWithoutHashesIsRead) {
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  std::string list = read_file(cards + ".cordexa-export");
  std::string old;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\n', at);
    std::string line = list.substr(at, end - at);
    size_t third = line.find(' ', line.find(' ') + 1);
    old += line.substr(0, third) + line.substr(line.find(' ', third + 1)) + "\n";
    at = end + 1;
  }
  write_file(cards + ".cordexa-export", old);
  interchange_test::ProgramRun run = interchange(data, {"export", "vcard", cards});
  EXPECT_EQ(run.exit_code, 0) << run.err << old;
  const std::string name = cards_of(cards).begin()->first;
  write_file(cards + ".cordexa-export", old);
  write_file(cards + name, read_file(cards + name) + "NOTE:mine\r\n");
  run = interchange(data, {"export", "vcard", cards});
  EXPECT_EQ(run.exit_code, platform::EXIT_KEPT_CHANGED) << run.err;
  EXPECT_NE(read_file(cards + name).find("NOTE:mine"), std::string::npos);
}

size_t cards_in_text(const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++n;
  return n;
}

// An import of a card whose UID is a contact's of the database added it a
// second time: an export imported back into its own database doubled it.
// Such a card is counted as already there; one whose contents differ is
// named. Cards with UIDs of their own are added, twins included.
TEST_F(CardGuard, ACardOfAContactAlreadyThereIsCountedNotAddedAgain) {
  const std::string all = interchange(data, {"export", "vcard", "-"}).out;
  ASSERT_EQ(cards_in_text(all), 3u);
  const size_t second = all.find("BEGIN:VCARD", 1);
  const std::string first_card = all.substr(0, second);
  std::string edited = all;
  const size_t end = edited.find("END:VCARD", second);
  edited.insert(end, "X-CORDEXA-KEY1:ZZ\r\n");  // key 1 changed in another program
  std::string foreign = first_card;
  const size_t uid = foreign.find("UID:urn:uuid:");
  foreign.replace(uid + 13, 8, "00000000");  // a UID no contact has
  std::string theirs = first_card;
  theirs.replace(theirs.find("UID:urn:uuid:"), 13, "UID:khard-");  // not of our form
  struct Case {
    const char* what;
    std::string input;
    bool standard_input;
    size_t added;
    const char* already;  // "" when none
    int status;
    bool named;  // a card named as differing
  } cases[] = {
      {"our own export", all, false, 0, "3 contacts already", 0, false},
      {"our own export on standard input", all, true, 0, "3 contacts already", 0, false},
      {"an edited card", edited, false, 0, "3 contacts already", platform::EXIT_CUT, true},
      {"an edited card on standard input", edited, true, 0, "3 contacts already",
       platform::EXIT_CUT, true},
      {"twins of UIDs of their own", foreign + theirs, false, 2, "", 0, false},
      {"a card already there and a twin", first_card + foreign, false, 1, "1 contact already", 0,
       false},
      // With fewer such cards than contacts the cards' UIDs are held, with
      // more the database's: each card counts on either side.
      {"a card already there twice", first_card + first_card, false, 0, "2 contacts already", 0,
       false},
      {"our own export and a new card", all + foreign, false, 1, "3 contacts already", 0, false},
      {"our own export and a card again on standard input", all + first_card, true, 0,
       "4 contacts already", 0, false},
  };
  for (const Case& c : cases) {
    const std::string copy = scratch.file("copy");
    fs::remove_all(copy);
    fs::copy(data, copy);
    const std::string file = scratch.file("in.vcf");
    write_file(file, c.input);
    interchange_test::ProgramRun run = c.standard_input
                                           ? interchange(copy, {"import", "-"}, c.input)
                                           : interchange(copy, {"import", file});
    EXPECT_EQ(run.exit_code, c.status) << c.what << ": " << run.err;
    EXPECT_EQ(cards_in_text(interchange(copy, {"export", "vcard", "-"}).out), 3 + c.added)
        << c.what;
    if (*c.already != '\0') {
      EXPECT_NE(run.err.find(std::string(c.already) + " in the database"), std::string::npos)
          << c.what << ": " << run.err;
    } else {
      EXPECT_EQ(run.err.find("already"), std::string::npos) << c.what << ": " << run.err;
    }
    EXPECT_EQ(run.err.find("its contents differ") != std::string::npos, c.named)
        << c.what << ": " << run.err;
    if (c.named) {
      EXPECT_NE(run.err.find(c.standard_input ? "standard input:" : "in.vcf:"), std::string::npos)
          << run.err;
    }
  }
}

}  // namespace
