// cordexa sync between the database and a folder of vCards, through the
// real interchange program on scratch directories; the database edited
// through contacts::Database where a user would edit in the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "platform/exit_status.h"
#include "platform/lock.h"
#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"
#include "tests/support/file_faults.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::interchange;
using interchange_test::ProgramRun;
using test_support::read_file;
using test_support::write_file;

using Cards = std::map<std::string, std::string>;

// Maps each card's file name to its whole content, looking only at files directly in `dir` whose
// extension is `.vcf`. `.cordexa-sync` and `.cordexa-export` have no such extension, so two of
// these maps can be compared with `==` without the sync's own files having any part in it.
Cards cards_of(const std::string& dir) {
  Cards cards;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".vcf") {
      cards[e.path().filename().string()] = read_file(e.path().string());
    }
  }
  return cards;
}

// The card of `dir` that holds `text`; "" when none does.
std::string card_with(const std::string& dir, const std::string& text) {
  // The map is ordered by file name, so when several cards hold the text the first name wins.
  // Callers therefore search for text that one card alone has: "N:Baker;" with its semicolon does
  // not match "N:Bakerson;".
  for (const auto& [name, bytes] : cards_of(dir)) {
    if (bytes.find(text) != std::string::npos) return name;
  }
  return "";
}

// Runs `edit` on the database of `dir`, opened as the program opens it.
void with_database(const std::string& dir, const std::function<void(contacts::Database&)>& edit) {
  // `Database::open` is given no path, so the directory is chosen by making it the current one.
  // That setting belongs to the whole process, which is why the previous directory is kept and put
  // back after the database is closed.
  std::string previous = fs::current_path().string();
  fs::current_path(dir);
  engine::engine_init();
  contacts::Database db;
  ASSERT_TRUE(contacts::Database::open(db).ok());
  edit(db);
  db.close();
  fs::current_path(previous);
}

// The record number of the contact whose last name is `last`; 0 when none.
int32_t find_contact(contacts::Database& db, const std::string& last,
                     contacts::ContactRecord& record) {
  // Record numbers start at 1 and `file_length` is the exclusive upper bound. `is_contact` passes
  // over records that hold no contact. On a match `record` is left filled for the caller; on a
  // return of 0 it holds whatever was read last, so the number must be checked before the record
  // is used.
  for (int32_t n = 1; n < db.file_length(); ++n) {
    db.read_contact(n, record);
    if (db.is_contact(record) && contacts::stored_text(record, contacts::LAST_NAME) == last) {
      return n;
    }
  }
  return 0;
}

// Changes a contact as a form would: record to fields, `change` on the fields, fields back into
// the same record. A last name that is not found ends the lambda through the assertion, before
// anything is written, and `with_database` still closes the database.
void edit_contact(const std::string& dir, const std::string& last,
                  const std::function<void(contacts::FormFields&)>& change) {
  with_database(dir, [&](contacts::Database& db) {
    contacts::ContactRecord record;
    int32_t n = find_contact(db, last, record);
    ASSERT_NE(n, 0) << last;
    contacts::FormFields fields = contacts::record_to_fields(record);
    // The keys must be built before `fields_to_record` overwrites `record`: `update_contact` gets
    // the new record together with the keys of the old one. Built afterwards, they would describe
    // the changed contact instead of the one stored.
    contacts::ContactKeys keys = contacts::build_keys(record);
    change(fields);
    contacts::fields_to_record(fields, record);
    db.update_contact(n, record, keys);
  });
}

void delete_contact(const std::string& dir, const std::string& last) {
  with_database(dir, [&](contacts::Database& db) {
    contacts::ContactRecord record;
    int32_t n = find_contact(db, last, record);
    ASSERT_NE(n, 0) << last;
    // Removal takes the record number and the keys of the contact as it is stored, both from the
    // record `find_contact` has just filled.
    db.remove_contact(n, contacts::build_keys(record));
  });
}

void add_contact(const std::string& dir, const contacts::FormFields& fields) {
  with_database(dir, [&](contacts::Database& db) {
    contacts::ContactRecord record;
    contacts::fields_to_record(fields, record);
    db.add_contact(record);
  });
}

// Contacts made here are alike but for the last name. That is why the tests tell cards apart by
// "N:Baker;" and the like, and why "Springfield" can be replaced in whichever card is chosen.
contacts::FormFields named(const std::string& last) {
  contacts::FormFields f = contacts_test::sample_contact();
  f.last_name = last;
  return f;
}

// `card` with `lines` (CR LF each) before its END:VCARD.
std::string with_lines(const std::string& card, const std::string& lines) {
  // Cuts at the last END:VCARD and writes that line anew, so the added lines become the final
  // properties of the card and whatever followed the old end line is dropped. `lines` has to bring
  // its own CR LF after the last line, or END:VCARD would run on from it.
  return card.substr(0, card.rfind("END:VCARD")) + lines + "END:VCARD\r\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Replaces the first occurrence only. Text that is missing fails the test here and comes back
  // unchanged, so a card that was never edited is not mistaken for a sync that ignored the edit.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Holds one scratch database of five contacts and the path of one card folder. A test usually
// calls `paired`, changes a side, runs `sync`, checks both sides, and ends with `expect_settled`.
// The members are public because the lambdas in the case tables reach them through a `Sync&`,
// which protected access would not allow from the derived test classes.
class Sync : public ::testing::Test {
 public:
  void SetUp() override {
    // Only the database directory is made. The card folder is left absent for the export to
    // create, and `afresh` relies on this too when it removes both and calls `SetUp` again.
    fs::create_directory(data);
    interchange_test::make_database(
        data, {named("Able"), named("Baker"), named("Clark"), named("Dyer"), named("Evans")});
  }
  ProgramRun sync(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"sync"};
    // Options go between the command and the folder, so `sync({"--prefer", "folder"})` runs `sync
    // --prefer folder <cards>` with `data` as the working directory.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(cards);
    return interchange(data, args);
  }
  // Exported and synced once: every contact paired with its card.
  void paired() {
    ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
    ProgramRun first = sync();
    ASSERT_EQ(first.exit_code, 0) << first.err;
  }
  // A new database and no folder, for each case of a table; then paired.
  void afresh() {
    fs::remove_all(data);
    fs::remove_all(cards);
    SetUp();
  }
  void paired_afresh() {
    afresh();
    paired();
  }
  // A sync that finds nothing to do.
  void expect_settled(const std::string& what) {
    // Both sides are copied before the extra sync and compared after it. Exit code 0 and an empty
    // standard error are required as well, so this cannot be used where a conflict is still open
    // or a card is still malformed: those are reported again on each run.
    Cards before = cards_of(cards);
    auto records = interchange_test::records_in_use(data);
    ProgramRun again = sync();
    EXPECT_EQ(again.exit_code, 0) << what << ": " << again.err;
    EXPECT_EQ(again.err, "") << what;
    EXPECT_EQ(cards_of(cards), before) << what;
    EXPECT_EQ(interchange_test::records_in_use(data), records) << what;
  }
  // `scratch` must stay declared before the two paths, since members are initialized in order of
  // declaration and both paths are made from it. `cards` ends in a slash so that a file name can
  // be appended directly.
  test_support::ScratchDirectory scratch;
  std::string data = scratch.file("data");
  std::string cards = scratch.file("cards") + "/";
};

TEST_F(Sync, TheFirstSyncOfAnExportedFolderChangesNothing) {
  // Throws away the five contacts of `SetUp` in favour of the tricky ones. Nothing has been
  // exported yet, so there is no card folder to remove.
  fs::remove_all(data);
  fs::create_directory(data);
  interchange_test::make_database(data, interchange_test::tricky_contacts());
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  const Cards exported = cards_of(cards);
  const auto records = interchange_test::records_in_use(data);
  // With the export's card list, and without it (paired by UID and contents).
  for (bool list : {true, false}) {
    // Each pass starts without a state, so each is a first sync. The second pass also has to
    // remove the state the first one wrote; otherwise it would pair by that state and never reach
    // the pairing by UID and contents.
    fs::remove(cards + ".cordexa-sync");
    if (!list) fs::remove(cards + ".cordexa-export");
    ProgramRun run = sync();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(cards_of(cards), exported);
    EXPECT_EQ(interchange_test::records_in_use(data), records);
    EXPECT_TRUE(fs::exists(cards + ".cordexa-sync"));
    // Nothing to do: not even the state is written again.
    auto stamp = fs::last_write_time(cards + ".cordexa-sync");
    expect_settled(list ? "with the list" : "without it");
    // Comparing the write time catches a state file rewritten with the same bytes, which a
    // comparison of contents would miss.
    EXPECT_EQ(fs::last_write_time(cards + ".cordexa-sync"), stamp);
  }
}

// With no state yet, the export's card list tells which side of a
// contact and its card (one UID, other contents) changed since the
// export; where neither or both did, it is a conflict.
TEST_F(Sync, TheFirstSyncTellsWhichSideChangedSinceTheExport) {
  struct Case {
    const char* what;
    // The last two cases show what the list is for: with it, a card edited alone is recognised as
    // the changed side and "Theirs" reaches the database; without it the very same edit is a
    // conflict, as nothing tells which side is the older.
    bool edit_contact, edit_card, keep_list;
    int status;
    const char* city;  // on both sides afterwards; "" for a conflict
  } cases[] = {
      {"the card edited", false, true, true, 0, "Theirs"},
      {"the contact edited", true, false, true, 0, "Ours"},
      {"both edited", true, true, true, platform::EXIT_CONFLICT, ""},
      {"the card edited, no list", false, true, false, platform::EXIT_CONFLICT, ""},
  };
  for (const Case& c : cases) {
    afresh();
    ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
    const std::string name = card_with(cards, "N:Baker;");
    if (c.edit_contact) edit_contact(data, "Baker", [](auto& f) { f.city = "Ours"; });
    if (c.edit_card) {
      write_file(cards + name, replaced(read_file(cards + name), "Springfield", "Theirs"));
    }
    if (!c.keep_list) fs::remove(cards + ".cordexa-export");
    ProgramRun run = sync();
    EXPECT_EQ(run.exit_code, c.status) << c.what << ": " << run.err;
    // A conflict stays open, so the checks below do not apply: there is no common city, and the
    // sync inside `expect_settled` would end with the conflict status again.
    if (*c.city == '\0') {
      EXPECT_NE(run.err.find("no earlier sync says which changed"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_NE(read_file(cards + name).find(c.city), std::string::npos) << c.what;
    with_database(data, [&](contacts::Database& db) {
      contacts::ContactRecord r;
      ASSERT_NE(find_contact(db, "Baker", r), 0);
      EXPECT_EQ(contacts::stored_text(r, contacts::CITY), c.city) << c.what;
    });
    expect_settled(c.what);
  }
}

TEST_F(Sync, AChangeOnOneSideGoesToTheOther) {
  // A card made by another program, read once and used both as the new file and as the bytes it
  // must still have after the sync.
  const std::string khard = read_file(std::string(FIXTURES_DIR) + "/khard.vcf");
  struct Case {
    const char* what;
    std::function<void(Sync&)> change;
    std::function<void(Sync&)> check;
    // Cases that give no status expect exit code 0. `EXIT_CUT` marks those where part of a card
    // did not fit the contact; the sync is still carried through, and both sides must be settled
    // afterwards.
    int status = 0;
    const char* says = "";  // on standard error
  } cases[] = {
      {"a card edited",
       [](Sync& t) {
         std::string name = card_with(t.cards, "N:Baker;");
         write_file(t.cards + name, replaced(read_file(t.cards + name), "N:Baker;", "N:Bakerson;"));
       },
       [](Sync& t) {
         with_database(t.data, [](contacts::Database& db) {
           contacts::ContactRecord r;
           EXPECT_NE(find_contact(db, "Bakerson", r), 0);
           // Both lookups are needed: the new name must be there and the old one gone. A sync that
           // added Bakerson as a second contact and left Baker would pass the first check alone.
           EXPECT_EQ(find_contact(db, "Baker", r), 0);
         });
       }},
      {"a contact edited",
       [](Sync& t) { edit_contact(t.data, "Clark", [](auto& f) { f.city = "Shelbyville"; }); },
       [](Sync& t) {
         std::string name = card_with(t.cards, "N:Clark;");
         EXPECT_NE(read_file(t.cards + name).find("Shelbyville"), std::string::npos);
       }},
      {"a new card", [&](Sync& t) { write_file(t.cards + "khard-made.vcf", khard); },
       [&](Sync& t) {
         EXPECT_EQ(read_file(t.cards + "khard-made.vcf"), khard) << "the card is left as it is";
         with_database(t.data, [](contacts::Database& db) {
           contacts::ContactRecord r;
           EXPECT_NE(find_contact(db, "Roe", r), 0);
         });
       },
       platform::EXIT_CUT,
       // What had to be cut is listed; the EMAIL kept in a note line stays
       // in the card too, so it is no loss.
       "khard-made.vcf:1: Ms. Jane E. Roe: middle_initial: cut"},
      // Listed as "not imported" with the cut status, though the card
      // kept it: an EMAIL added where the contact's notes are full.
      {"a card edited, an EMAIL added",
       [](Sync& t) {
         std::string name = card_with(t.cards, "N:Baker;");
         write_file(t.cards + name,
                    with_lines(replaced(read_file(t.cards + name), "N:Baker;", "N:Bakerson;"),
                               "EMAIL;TYPE=home:b@example.org\r\n"));
       },
       [](Sync& t) {
         std::string name = card_with(t.cards, "N:Bakerson;");
         // The count has to be exactly one: zero would mean that the sync dropped the address from
         // the card, two that it wrote it a second time.
         EXPECT_EQ(interchange_test::count(read_file(t.cards + name), "b@example.org"), 1u);
       }},
      // A note line of the card's own NOTE with no room left is lost.
      {"a card's NOTE given a fifth line",
       [](Sync& t) {
         // The doubled backslash puts the two characters `\n` into the card, the vCard escape for
         // a line break. "new" thus becomes the first note line and pushes the others down by one,
         // and the old last line, which begins with "zzz", finds no room among the four.
         std::string name = card_with(t.cards, "N:Baker;");
         write_file(t.cards + name,
                    replaced(read_file(t.cards + name), "NOTE:note one", "NOTE:new\\nnote one"));
       },
       [](Sync&) {}, platform::EXIT_CUT,
       "notes: no room left in the notes, not imported (was \"zzz"},
      {"a new contact", [](Sync& t) { add_contact(t.data, named("Fisher")); },
       [](Sync& t) {
         // The file name is the UUID followed by `.vcf`. The text form of a UUID is 36 characters
         // long, so the first 36 characters of the name must be the ones in the card's UID line.
         std::string name = card_with(t.cards, "N:Fisher;");
         ASSERT_NE(name, "");
         EXPECT_NE(read_file(t.cards + name).find("UID:urn:uuid:" + name.substr(0, 36)),
                   std::string::npos)
             << "written UID.vcf as the export writes it";
       }},
      {"a card deleted", [](Sync& t) { fs::remove(t.cards + card_with(t.cards, "N:Dyer;")); },
       [](Sync& t) {
         with_database(t.data, [](contacts::Database& db) {
           contacts::ContactRecord r;
           EXPECT_EQ(find_contact(db, "Dyer", r), 0);
         });
       }},
      {"a card renamed",
       [](Sync& t) {
         fs::rename(t.cards + card_with(t.cards, "N:Baker;"), t.cards + "renamed.vcf");
       },
       [](Sync& t) {
         EXPECT_EQ(card_with(t.cards, "N:Baker;"), "renamed.vcf");
         const std::string card = read_file(t.cards + "renamed.vcf");
         with_database(t.data, [&](contacts::Database& db) {
           contacts::ContactRecord r;
           std::string uid;
           // Finding Baker again is not enough, since a contact deleted and added anew would have
           // the same name. The UID stored with the record must still be the one in the renamed
           // card.
           int32_t n = find_contact(db, "Baker", r);
           ASSERT_NE(n, 0);
           ASSERT_TRUE(db.stored_uid(n, r, uid));
           EXPECT_NE(card.find("UID:" + uid + "\r\n"), std::string::npos)
               << "deleted and added again under a new UID";
         });
       }},
      {"a contact deleted", [](Sync& t) { delete_contact(t.data, "Evans"); },
       [](Sync& t) { EXPECT_EQ(card_with(t.cards, "N:Evans;"), ""); }},
  };
  for (const Case& c : cases) {
    paired_afresh();
    // Despite its name this holds the file name of Clark's card. It is compared after each case,
    // including the one that edits Clark, where the card is rewritten and must stay in the same
    // file.
    const std::string uid_of_clark = card_with(cards, "N:Clark;");
    c.change(*this);
    ProgramRun run = sync();
    EXPECT_EQ(run.exit_code, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    // Applies to each case of the table, so a case added here must not expect a message that
    // contains "EMAIL".
    EXPECT_EQ(run.err.find("EMAIL"), std::string::npos) << c.what << ": " << run.err;
    c.check(*this);
    EXPECT_EQ(card_with(cards, "N:Clark;"), uid_of_clark) << c.what << ": the card keeps its name";
    // Contacts and cards must match one to one after each case. This catches a duplicate or a
    // leftover that the case's own check does not look for.
    EXPECT_EQ(cards_of(cards).size(), interchange_test::records_in_use(data).size()) << c.what;
    expect_settled(c.what);
  }
}

// khard and phones keep what we have no field for in the card: the
// rewrite from the database must not lose it, nor write the note line
// the import made of an EMAIL a second time.
TEST_F(Sync, ARewrittenCardKeepsWhatWeDoNotMapByteForByte) {
  paired();
  const std::string name = card_with(cards, "N:Able;");
  // The PHOTO value is folded, with a CR LF and a blank inside it. As the block is later searched
  // for as a whole, the lines must keep their order, their place next to each other and even their
  // folding.
  const std::string kept =
      "EMAIL;TYPE=home:able@example.org\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBk"
      "SEw8U\r\n HR8eHR8eHR8eHR8eHR8eHR8eHR8=\r\n"
      "CATEGORIES:friends,golf\r\n"
      "item1.X-ABLABEL:_$!<HomePage>!$_\r\n"
      "X-KHARD-NICK:Abe\r\n";
  write_file(cards + name, with_lines(read_file(cards + name), kept));
  // This first sync brings the card's new lines to the database before the contact is edited. With
  // both changes made before a single sync, both sides would have changed since the pairing, and
  // the result would be a conflict instead of a rewritten card.
  ProgramRun in = sync();
  ASSERT_EQ(in.exit_code, 0) << in.err;
  edit_contact(data, "Able", [](auto& f) { f.city = "Capital City"; });
  ProgramRun out = sync();
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const std::string card = read_file(cards + name);
  EXPECT_NE(card.find(kept), std::string::npos) << card;
  EXPECT_NE(card.find("Capital City"), std::string::npos) << card;
  EXPECT_EQ(card.find("Email: able@example.org"), std::string::npos)
      << "the e-mail address twice:\n"
      << card;
  // Read back, the card gives the contact exactly.
  const std::string copy = scratch.file("copy");
  // The card is imported into a directory of its own, so the contact compared below comes from the
  // card alone. Unlike the syncs above, which end with 0, this import is expected to end with the
  // cut status.
  fs::create_directory(copy);
  ASSERT_EQ(interchange(copy, {"import", cards + name}).exit_code, platform::EXIT_CUT);
  with_database(data, [&](contacts::Database& db) {
    contacts::ContactRecord ours;
    ASSERT_NE(find_contact(db, "Able", ours), 0);
    std::vector<std::string> read = interchange_test::records_in_use(copy);
    ASSERT_EQ(read.size(), 1u);
    std::string stored(reinterpret_cast<const char*>(&ours), sizeof ours);
    // The first four bytes of our record are set to zero before the comparison, so whatever Able's
    // record holds there has no part in it.
    stored.replace(0, 4, std::string(4, '\0'));
    EXPECT_EQ(interchange_test::record_fields(read[0]), interchange_test::record_fields(stored));
  });
  expect_settled("after the rewrite");
}

// The limit is more than half of a side: 3 of 5 contacts, or 5 of 5 cards. The two cases cover
// both directions, cards deleted and contacts deleted.
TEST_F(Sync, ASyncThatWouldDeleteMoreThanHalfOfASideChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(Sync&)> change;
    const char* says;
    size_t left;  // contacts and cards after --force-delete
  } cases[] = {
      {"three of five cards deleted",
       [](Sync& t) {
         for (const char* last : {"Able", "Baker", "Clark"}) {
           fs::remove(t.cards + card_with(t.cards, std::string("N:") + last + ";"));
         }
       },
       "would delete 3 of the 5 contacts of the database", 2},
      {"every contact deleted",
       [](Sync& t) {
         for (const char* last : {"Able", "Baker", "Clark", "Dyer", "Evans"}) {
           delete_contact(t.data, last);
         }
       },
       "would delete 5 of the 5 cards", 0},
  };
  for (const Case& c : cases) {
    paired_afresh();
    c.change(*this);
    const Cards before = cards_of(cards);
    const auto records = interchange_test::records_in_use(data);
    // The refused run comes first, on the same changes that the forced run then carries out. It
    // must leave both sides as they are, and the deletions must still be recognised afterwards:
    // three cards deleted leave 2 on each side, five contacts deleted leave 0.
    ProgramRun refused = sync();
    EXPECT_EQ(refused.exit_code, platform::EXIT_NOT_DONE) << c.what;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force-delete"), std::string::npos) << refused.err;
    EXPECT_EQ(cards_of(cards), before) << c.what;
    EXPECT_EQ(interchange_test::records_in_use(data), records) << c.what;
    ProgramRun forced = sync({"--force-delete"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(cards_of(cards).size(), c.left) << c.what;
    EXPECT_EQ(interchange_test::records_in_use(data).size(), cards_of(cards).size()) << c.what;
  }
}

TEST_F(Sync, AConflictKeepsBothUntilASideIsPreferred) {
  struct Case {
    const char* what;
    // With both flags false, both sides are edited: the contact's city becomes "Ours" and the
    // card's "Theirs", so the city found at the end tells which side won.
    bool delete_contact;  // else edited
    bool delete_card;     // else edited
    const char* says;
    const char* prefer;
    // Afterwards: the city in the database, the card's; "" for gone.
    const char* database_city;
    const char* card_city;
  } cases[] = {
      {"both edited, the database wins", false, false, "changed in the database and in the folder",
       "database", "Ours", "Ours"},
      {"both edited, the folder wins", false, false, "changed in the database and in the folder",
       "folder", "Theirs", "Theirs"},
      {"deleted in the database, edited in the folder", true, false,
       "deleted in the database and changed in the folder", "folder", "Theirs", "Theirs"},
      {"edited in the database, deleted in the folder", false, true,
       "changed in the database and deleted in the folder", "database", "Ours", "Ours"},
      {"deleted in the database, edited in the folder, the database wins", true, false,
       "deleted in the database and changed in the folder", "database", "", ""},
  };
  for (const Case& c : cases) {
    paired_afresh();
    const std::string name = card_with(cards, "N:Baker;");
    if (c.delete_contact) {
      delete_contact(data, "Baker");
    } else {
      edit_contact(data, "Baker", [](auto& f) { f.city = "Ours"; });
    }
    if (c.delete_card) {
      fs::remove(cards + name);
    } else {
      write_file(cards + name, replaced(read_file(cards + name), "Springfield", "Theirs"));
    }
    const Cards before = cards_of(cards);
    const auto records = interchange_test::records_in_use(data);
    // The second round shows that reporting a conflict does not settle it: had the first run
    // recorded the two sides as they now stand, the next would find nothing changed and end with
    // 0.
    for (int round = 0; round < 2; ++round) {
      ProgramRun run = sync();
      EXPECT_EQ(run.exit_code, platform::EXIT_CONFLICT) << c.what << ": " << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      // The message must give the contact's name and the card's path even where one of the two has
      // been deleted.
      EXPECT_NE(run.err.find("Mrs. Ann M. Baker (" + cards + name + ")"), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("--prefer database"), std::string::npos) << run.err;
      EXPECT_EQ(cards_of(cards), before) << c.what << ": round " << round;
      EXPECT_EQ(interchange_test::records_in_use(data), records) << c.what;
    }
    ProgramRun chosen = sync({"--prefer", c.prefer});
    EXPECT_EQ(chosen.exit_code, 0) << c.what << ": " << chosen.err;
    with_database(data, [&](contacts::Database& db) {
      contacts::ContactRecord r;
      int32_t n = find_contact(db, "Baker", r);
      EXPECT_EQ(n != 0 ? std::string(contacts::stored_text(r, contacts::CITY)) : "",
                c.database_city)
          << c.what;
    });
    // The card is looked up again instead of by the old `name`, because a card that was deleted
    // and then written again from the database is not required here to have its former file name.
    const std::string card = card_with(cards, "N:Baker;");
    if (*c.card_city == '\0') {
      EXPECT_EQ(card, "") << c.what;
    } else {
      // Matching the street together with the city shows that the winning side changed the city
      // and left the rest of the address alone: when the database wins, for example, the line goes
      // on with "Ours" right after "Suite 4;".
      EXPECT_NE(
          read_file(cards + card).find(std::string("ADR:;;12 Elm Street\\nSuite 4;") + c.card_city),
          std::string::npos)
          << c.what;
    }
    expect_settled(c.what);
  }
}

TEST_F(Sync, TheSameChangeOnBothSidesIsNoConflict) {
  paired();
  const std::string name = card_with(cards, "N:Baker;");
  // Both sides move away from the state of the last sync, from "Springfield" to "Same". Comparing
  // each side with that state alone would call this a conflict; the two must also be compared with
  // each other.
  edit_contact(data, "Baker", [](auto& f) { f.city = "Same"; });
  write_file(cards + name, replaced(read_file(cards + name), "Springfield", "Same"));
  ProgramRun run = sync();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_settled("both alike");
}

TEST_F(Sync, AMalformedCardIsNamedAndLeftWhileTheRestSyncs) {
  paired();
  const std::string bad = card_with(cards, "N:Able;");
  const std::string good = card_with(cards, "N:Baker;");
  const std::string exported = read_file(cards + bad);
  // Without its colon the ORG line has no separator between name and value, so it is no longer a
  // content line.
  const std::string broken = replaced(exported, "ORG:", "ORG");
  write_file(cards + bad, broken);
  const std::string line = std::to_string(
      1 + std::count(exported.begin(), exported.begin() + exported.find("ORG:"), '\n'));
  write_file(cards + good, replaced(read_file(cards + good), "N:Baker;", "N:Bakerson;"));
  // The contact of the malformed card is edited too. Its change cannot go to the card yet, and it
  // must neither overwrite the broken file nor be lost from the database.
  edit_contact(data, "Able", [](auto& f) { f.city = "Elsewhere"; });
  ProgramRun run = sync();
  EXPECT_EQ(run.exit_code, platform::EXIT_MALFORMED_CARDS) << run.err;
  EXPECT_NE(run.err.find(cards + bad + ":" + line + ": not a vCard content line"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(cards + bad), broken);
  with_database(data, [](contacts::Database& db) {
    contacts::ContactRecord r;
    EXPECT_NE(find_contact(db, "Bakerson", r), 0) << "the rest synced";
    ASSERT_NE(find_contact(db, "Able", r), 0);
    EXPECT_EQ(contacts::stored_text(r, contacts::CITY), "Elsewhere");
  });
  // Mended, the card is as the last sync left it (its pair was kept): the
  // contact's change goes to it.
  write_file(cards + bad, replaced(broken, "ORG", "ORG:"));
  // This run must find the contact as the only changed side. Had the pair been dropped when the
  // card could not be read, the differing city would be a conflict instead.
  ProgramRun mended = sync();
  EXPECT_EQ(mended.exit_code, 0) << mended.err;
  EXPECT_NE(read_file(cards + bad).find("Elsewhere"), std::string::npos);
  expect_settled("mended");
}

// While another program holds the database, or another sync the folder.
TEST_F(Sync, WhileTheDatabaseOrTheFolderIsInUseNothingChanges) {
  paired();
  edit_contact(data, "Clark", [](auto& f) { f.city = "Later"; });
  const Cards before = cards_of(cards);
  // The same wait and the same refusal are tested on each directory in turn, first with the
  // database held and then with the card folder held.
  for (const std::string& held : {data, cards}) {
    pid_t holder = ::fork();
    if (holder == 0) {
      // The child takes the lock and keeps it by staying alive until the parent's signal. It
      // leaves through `_exit`, so the exit handlers and output buffers inherited from the test
      // program are not run or flushed a second time.
      if (platform::lock_data_directory(held.c_str()) != platform::LockResult::taken) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    // As long as the probe answers `taken`, the lock was still to be had and the child has not got
    // it yet. The wait is at most 100 times 10 ms, about one second, so a child that fails does
    // not hang the test.
    for (int i = 0;
         i < 100 && platform::probe_data_directory(held.c_str()) == platform::LockResult::taken;
         ++i) {
      ::usleep(10000);
    }
    ProgramRun busy = sync();
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(busy.exit_code, platform::EXIT_BUSY) << held << ": " << busy.err;
    EXPECT_NE(busy.err.find("try again later"), std::string::npos) << busy.err;
    EXPECT_EQ(cards_of(cards), before);
  }
  // With both holders gone the same edit goes through, so the two refused runs neither lost it nor
  // recorded it as done.
  EXPECT_EQ(sync().exit_code, 0);
  EXPECT_NE(read_file(cards + card_with(cards, "N:Clark;")).find("Later"), std::string::npos);
}

TEST_F(Sync, APackChangesNoUidSoTheNextSyncHasNothingToDo) {
  paired();
  delete_contact(data, "Able");  // a free record for the pack to close up
  // The card of the deleted contact is removed by this sync first, so that afterwards the pack is
  // the only thing that has happened. Closing up the free record can move other contacts to new
  // record numbers, and the pairs must hold all the same.
  ASSERT_EQ(sync().exit_code, 0);
  const Cards before = cards_of(cards);
  ProgramRun pack = interchange_test::run_in(data, PACKER_PATH, {"--yes"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  expect_settled("after the pack");
  EXPECT_EQ(cards_of(cards), before);
}

// The state names the cards a sync may write: a line that names anything
// but a card of the folder is left out. Here the line pairs a contact
// changed since with a card gone, which --prefer database writes again.
TEST_F(Sync, AStateLineNamingAnythingButACardOfTheFolderIsLeftOut) {
  const std::string victim_bytes = "not a card of ours\n";
  struct Case {
    const char* what;
    // The names in the state are percent-encoded: `%2F` is a slash and `%00` a NUL.
    // `..%2Fvictim.vcf` thus means a file beside the card folder, and a name that ends at the NUL
    // would be plain "victim".
    std::string file;     // what the line would have the sync write
    const char* written;  // as the line names it
  } cases[] = {
      {"a NUL in the name", cards + "victim", "victim%00.vcf"},
      {"our own file", cards + "victim-list", "victim-list"},
      {"a path out of the folder", scratch.file("victim.vcf"), "..%2Fvictim.vcf"},
  };
  for (const Case& c : cases) {
    paired_afresh();
    write_file(c.file, victim_bytes);
    // Baker's line, its file name replaced and its content hash not his.
    std::string uuid = card_with(cards, "N:Baker;").substr(0, 36);
    // The state writes the UUID without dashes, while the file name has them.
    std::erase(uuid, '-');
    std::string state = read_file(cards + ".cordexa-sync");
    // The search includes the line end before the UUID, so it matches only at the start of a line;
    // the 1 added steps over that line end. `end` is the next line end, which stays in place when
    // the line is replaced.
    const size_t at = state.find("\n" + uuid + " ") + 1;
    const size_t end = state.find('\n', at);
    state.replace(at, end - at,
                  uuid + " 0000000000000000 1 1 0000000000000000 " + c.written + " *");
    write_file(cards + ".cordexa-sync", state);
    interchange_test::ProgramRun run = sync({"--prefer", "database"});
    // Only the file's bytes are checked, not the exit code: what matters is that a sync with
    // something to write for Baker did not write it there.
    EXPECT_EQ(read_file(c.file), victim_bytes) << c.what << ": " << run.err;
  }
}

// A power loss anywhere in a sync of changes on both sides: the next sync
// ends where an uncut one does, with no conflict.
TEST_F(Sync, ACutSyncConvergesOnTheNextRun) {
  paired();
  const std::string khard = read_file(std::string(FIXTURES_DIR) + "/khard.vcf");
  // One edit, one deletion and one addition on each side, all on different contacts, so no
  // conflict is due. It is a lambda because the same changes are made again after each return to
  // the saved start.
  auto changes = [&] {
    edit_contact(data, "Able", [](auto& f) { f.city = "Ours"; });
    delete_contact(data, "Evans");
    add_contact(data, named("Fisher"));
    const std::string baker = card_with(cards, "N:Baker;");
    write_file(cards + baker, replaced(read_file(cards + baker), "Springfield", "Theirs"));
    fs::remove(cards + card_with(cards, "N:Dyer;"));
    write_file(cards + "khard-made.vcf", khard);
  };
  // The copy is taken after pairing and before the changes, so each cut run begins with the same
  // database, cards and state.
  const std::string start = scratch.file("start");
  fs::create_directory(start);
  for (const char* dir : {"data", "cards"}) {
    fs::copy(scratch.file(dir), start + "/" + dir, fs::copy_options::recursive);
  }
  changes();
  // The uncut run, counting its file operations.
  const std::string count_file = scratch.file("count");
  ProgramRun whole =
      interchange_test::run_in(data, INTERCHANGE_UNDER_FAULTS_PATH, {"sync", cards}, "",
                               {std::string(file_faults::COUNT_VARIABLE) + "=" + count_file});
  // The cut status is the expected one here, because the khard card has a middle initial that must
  // be cut to fit.
  ASSERT_EQ(whole.exit_code, platform::EXIT_CUT) << whole.err;
  const long operations = std::stol(read_file(count_file));
  const auto records = interchange_test::records_in_use(data);
  const size_t card_count = cards_of(cards).size();
  ASSERT_EQ(card_count, records.size());
  // Cuts spread over the run, and each of its last steps (the cards'
  // commits, the state's).
  std::vector<long> cuts;
  // With 100 operations the step is 100 / 12 + 1 = 9, which gives the cuts 1, 10, 19 and so on up
  // to 91; the next loop adds 92 to 99. The run must have more than 8 operations for these numbers
  // to be positive.
  for (long cut = 1; cut < operations - 8; cut += operations / 12 + 1) cuts.push_back(cut);
  for (long cut = operations - 8; cut < operations; ++cut) cuts.push_back(cut);
  for (long cut : cuts) {
    for (const char* dir : {"data", "cards"}) fs::remove_all(scratch.file(dir));
    for (const char* dir : {"data", "cards"}) {
      fs::copy(start + "/" + dir, scratch.file(dir), fs::copy_options::recursive);
    }
    changes();
    ProgramRun cut_run =
        interchange_test::run_in(data, INTERCHANGE_UNDER_FAULTS_PATH, {"sync", cards}, "",
                                 {std::string(file_faults::POWER_LOSS_VARIABLE) + "=" +
                                  std::to_string(cut) + ":" + std::to_string(cut)});
    // Makes sure that the run really was interrupted. A run that got through to its end would
    // prove nothing about recovery.
    ASSERT_EQ(cut_run.exit_code, file_faults::POWER_LOST_STATUS) << cut << ": " << cut_run.err;
    ProgramRun next = sync();
    // Either status is right, depending on how far the cut run came: the cut is reported if the
    // khard card is still to be brought in, and not if that was already done.
    EXPECT_TRUE(next.exit_code == 0 || next.exit_code == platform::EXIT_CUT)
        << "cut at " << cut << " of " << operations << ": " << next.err;
    EXPECT_EQ(next.err.find("conflict"), std::string::npos) << next.err;
    // The contacts must equal those of the uncut run, while for the cards the number is compared.
    // `expect_settled` then shows that the recovery took a single sync.
    EXPECT_EQ(interchange_test::records_in_use(data), records) << "cut at " << cut;
    EXPECT_EQ(cards_of(cards).size(), card_count) << "cut at " << cut;
    expect_settled("cut at " + std::to_string(cut));
  }
}

}  // namespace
