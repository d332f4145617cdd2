// The contacts' UIDs in CORDEXA.UID: kept across edits and packs, never
// passed to another contact, and derived by content (as the export always
// made them) for contacts the file has not seen.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "contacts/identity_file.h"
#include "engine/data_file.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"
#include "tests/utilities/utilities_fixture.h"
#include "utilities/pack_data_file.h"

namespace {

using contacts::ContactRecord;
using contacts::FormFields;
using contacts::main_database;

FormFields person(const std::string& tag) {
  FormFields f;
  f.first_name = "Ann" + tag;
  f.last_name = "Baker" + tag;
  f.activity = "Calls";
  f.last_date = "01/02/93";
  f.next_date = std::string(contacts::CLEARED_DATE);
  return f;
}

int32_t add(const FormFields& f) {
  contacts::form_fields = f;
  contacts::form_to_record();
  return main_database().add_contact(contacts::record_buffer);
}

void edit(int32_t n, const FormFields& after) {
  main_database().read_contact(n, contacts::record_buffer);
  contacts::record_to_form();
  contacts::save_old_keys();
  contacts::form_fields = after;
  contacts::form_to_record();
  main_database().update_contact(n, contacts::record_buffer, contacts::old_keys);
}

void remove(int32_t n) {
  main_database().read_contact(n, contacts::record_buffer);
  contacts::record_to_form();
  contacts::save_old_keys();
  main_database().remove_contact(n, contacts::old_keys);
}

std::string uid_of(int32_t n) {
  ContactRecord record;
  main_database().read_contact(n, record);
  std::string uid;
  if (!main_database().stored_uid(n, record, uid)) return "(none)";
  return uid;
}

std::string content_uid_of(const FormFields& f, int rank) {
  contacts::form_fields = f;
  contacts::form_to_record();
  return contacts::uuid_text(contacts::content_uuid(contacts::record_buffer, rank));
}

// Every contact's UID by its last name (unique in these tests).
std::map<std::string, std::string> uids_by_name() {
  std::map<std::string, std::string> uids;
  ContactRecord record;
  for (int32_t n = 1; n < main_database().file_length(); ++n) {
    main_database().read_contact(n, record);
    if (!engine::record_in_use(&record)) continue;
    contacts::record_buffer = record;
    contacts::record_to_form();
    uids[contacts::form_fields.last_name] = uid_of(n);
  }
  return uids;
}

class IdentityTest : public UtilitiesTest {
 protected:
  void open() { contacts::open_database(nullptr); }
  void reopen() {
    contacts::close_database();
    engine::engine_init();
    open();
  }
};

TEST_F(IdentityTest, AnEditOfAnyFieldKeepsTheUid) {
  open();
  int32_t n = add(person("1"));
  const std::string first = uid_of(n);
  // A contact first stored gets the UID its contents give, as before.
  EXPECT_EQ(first, content_uid_of(person("1"), 0));
  struct Case {
    const char* what;
    void (*change)(FormFields&);
  } cases[] = {
      {"last date", [](FormFields& f) { f.last_date = "03/04/95"; }},
      {"name", [](FormFields& f) { f.last_name = "Carter"; }},
      {"note", [](FormFields& f) { f.notes[0] = "moved to Leeds"; }},
      {"key 1", [](FormFields& f) { f.key1 = "VIP"; }},
      {"back as it was", [](FormFields& f) { f = person("1"); }},
  };
  FormFields f = person("1");
  for (const Case& c : cases) {
    c.change(f);
    edit(n, f);
    EXPECT_EQ(uid_of(n), first) << c.what;
    reopen();
    EXPECT_EQ(uid_of(n), first) << c.what << ", after a reopen";
  }
}

TEST_F(IdentityTest, ADeletedContactsUidNeverPassesToTheRecordsNextContact) {
  open();
  int32_t n = add(person("1"));
  const std::string deleted = uid_of(n);
  remove(n);
  // The same contents again, into the same record: a new contact, a new UID
  // (the next rank of the same contents).
  ASSERT_EQ(add(person("1")), n);
  EXPECT_NE(uid_of(n), deleted);
  EXPECT_EQ(uid_of(n), content_uid_of(person("1"), 1));
  remove(n);
  ASSERT_EQ(add(person("2")), n);
  EXPECT_EQ(uid_of(n), content_uid_of(person("2"), 0));
  // The two deleted contacts' UIDs stay taken though no slot holds them
  // any more.
  EXPECT_EQ(uid_of(add(person("1"))), content_uid_of(person("1"), 2));
}

// A delete used to mark its slot deleted before the data file's commit: a
// power loss that kept that slot and lost the record's freeing left the
// contact in use beside a deleted slot, and the next open gave it a new UID.
TEST_F(IdentityTest, ADeleteAPowerLossCutLeavesEveryContactItsUid) {
  open();
  for (const char* tag : {"1", "2", "3", "4"}) add(person(tag));
  const std::map<std::string, std::string> before = uids_by_name();
  contacts::close_database();
  std::vector<std::string> names = {std::string(contacts::DATA_FILE_NAME),
                                    std::string(contacts::IDENTITY_FILE_NAME)};
  for (std::string_view name : contacts::INDEX_FILE_NAMES) names.emplace_back(name);
  std::vector<std::string> closed;
  for (const std::string& name : names) closed.push_back(test_support::read_file(name));
  int gone = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    for (long nth = 0; nth <= 12; ++nth) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", operation " + std::to_string(nth));
      for (size_t i = 0; i < names.size(); ++i) test_support::write_file(names[i], closed[i]);
      int status = file_faults::run_until_power_loss(
          nth, seed,
          [] {
            remove(2);
            main_database().commit_confirmed_change();
          },
          file_faults::AfterBody::cut_power,
          [this] {
            engine::engine_init();
            open();
          });
      ASSERT_TRUE(file_faults::power_lost(status)) << status;
      engine::engine_init();
      open();
      std::map<std::string, std::string> after = uids_by_name();
      if (!after.contains("Baker2")) ++gone;
      for (const auto& [name, uid] : after) EXPECT_EQ(uid, before.at(name)) << name;
      contacts::close_database();
    }
  }
  EXPECT_GT(gone, 0) << "no delete reached the disk";
}

TEST_F(IdentityTest, APackKeepsEveryUid) {
  open();
  std::vector<int32_t> records;
  for (int i = 1; i <= 12; ++i) records.push_back(add(person(std::to_string(i))));
  // Edited ones no longer have the UID of their contents: the pack must
  // carry theirs.
  for (int i : {9, 10, 11, 12}) {
    FormFields f = person(std::to_string(i));
    f.notes[0] = "edited";
    edit(records[i - 1], f);
  }
  for (int i : {1, 3, 4, 7}) remove(records[i - 1]);
  auto before = uids_by_name();
  contacts::close_database();
  utilities::set_move_batch(2);  // several batches
  utilities::pack_data_file(21, 2);
  utilities::set_move_batch(utilities::MOVE_BATCH);
  engine::engine_init();
  open();
  EXPECT_EQ(main_database().file_length(), 9);
  EXPECT_EQ(uids_by_name(), before);
  EXPECT_EQ(test_support::read_file("CORDEXA.UID").size(), 9u * contacts::IDENTITY_SLOT_SIZE);
}

// Refresh data packs in the middle of a session, moving slots and dropping
// the deleted ones: the UUIDs taken stay taken after it, the moved
// contact's (its twin gets the next rank, not its UID) and the deleted
// one's.
TEST_F(IdentityTest, AfterRefreshDataInTheSameSessionEveryUidStaysTaken) {
  open();
  int32_t gone = add(person("1"));
  int32_t moved = add(person("2"));
  const std::string moved_uid = uid_of(moved);
  remove(gone);
  engine::index_rebuild_needed = true;
  main_database().close_data_file();
  utilities::pack_data_file(21, 2);
  main_database().reopen_data_file();
  main_database().close_indexes();
  main_database().create_indexes();
  main_database().index_all_records();
  engine::index_rebuild_needed = false;
  ASSERT_EQ(uid_of(gone), moved_uid);  // moved into the deleted one's record
  EXPECT_EQ(uid_of(add(person("2"))), content_uid_of(person("2"), 1));
  // The deleted contact's UID, which the pack dropped, too.
  EXPECT_EQ(uid_of(add(person("1"))), content_uid_of(person("1"), 1));
}

TEST_F(IdentityTest, AMissingOrStaleIdentityFileIsRebuiltByContent) {
  open();
  int32_t a = add(person("1"));
  int32_t twin = add(person("1"));  // identical: the next rank
  int32_t edited = add(person("2"));
  FormFields changed = person("2");
  changed.notes[0] = "edited";
  edit(edited, changed);
  const std::string edited_uid = uid_of(edited);
  contacts::close_database();

  struct Case {
    const char* what;
    void (*damage)();
    bool edit_kept;  // the edited contact keeps the UID it had
  } cases[] = {
      {"missing", [] { ::unlink("CORDEXA.UID"); }, false},
      {"truncated", [] { ::truncate("CORDEXA.UID", 70); }, false},
      {"header of another state",
       [] {
         // Another program's add: the data file longer than the file says.
         std::string data = test_support::read_file("CORDEXA.DAT");
         data += data.substr(569, 569);
         test_support::write_file("CORDEXA.DAT", data);
       },
       true},
  };
  std::string saved_data = test_support::read_file("CORDEXA.DAT");
  std::string saved_ids = test_support::read_file("CORDEXA.UID");
  for (const Case& c : cases) {
    test_support::write_file("CORDEXA.DAT", saved_data);
    test_support::write_file("CORDEXA.UID", saved_ids);
    for (auto name : contacts::INDEX_FILE_NAMES) ::unlink(std::string(name).c_str());
    c.damage();
    engine::engine_init();
    open();
    EXPECT_EQ(uid_of(a), content_uid_of(person("1"), 0)) << c.what;
    EXPECT_EQ(uid_of(twin), content_uid_of(person("1"), 1)) << c.what;
    EXPECT_EQ(uid_of(edited), c.edit_kept ? edited_uid : content_uid_of(changed, 0)) << c.what;
    if (main_database().file_length() > 4) {
      // The copy another program added is a contact of its own: the next
      // rank of its contents.
      EXPECT_EQ(uid_of(4), content_uid_of(person("1"), 2)) << c.what;
    }
    contacts::close_database();
  }
}

// Many identical contacts first seen: ranks 0, 1, 2, ... in record order.
// Each twin's search for a free rank first began at 0, so a run of them
// took time with the square of its length (the records of zeros of a
// damaged file are such a run).
TEST_F(IdentityTest, ManyTwinsFirstSeenGetTheirRanksInRecordOrder) {
  open();
  add(person("1"));
  contacts::close_database();
  std::string data = test_support::read_file("CORDEXA.DAT");
  const std::string record = data.substr(569, 569);
  constexpr int TWINS = 3000;
  for (int i = 1; i < TWINS; ++i) data += record;
  test_support::write_file("CORDEXA.DAT", data);
  ::unlink("CORDEXA.UID");
  for (auto name : contacts::INDEX_FILE_NAMES) ::unlink(std::string(name).c_str());
  engine::engine_init();
  open();
  for (int32_t n : {1, 2, 1500, TWINS}) {
    EXPECT_EQ(uid_of(n), content_uid_of(person("1"), n - 1)) << n;
  }
}

// A walk in record order reads the slots ahead: the changes made after
// it, in the records it read, are seen by the next walk.
TEST_F(IdentityTest, AWalkInRecordOrderSeesTheChangesMadeSinceTheLast) {
  open();
  std::vector<int32_t> records;
  for (int i = 1; i <= 6; ++i) records.push_back(add(person(std::to_string(i))));
  auto before = uids_by_name();
  ASSERT_EQ(before.size(), 6u);
  remove(records[2]);
  ASSERT_EQ(add(person("7")), records[2]);
  FormFields edited = person("5");
  edited.notes[0] = "edited";
  edit(records[4], edited);
  auto after = uids_by_name();
  EXPECT_EQ(after.count("Baker3"), 0u);
  EXPECT_EQ(after["Baker7"], content_uid_of(person("7"), 0));
  EXPECT_EQ(after["Baker5"], before["Baker5"]);
  EXPECT_EQ(after["Baker6"], before["Baker6"]);
}

contacts::Uuid content_uuid_of(const FormFields& f) {
  contacts::form_fields = f;
  contacts::form_to_record();
  return contacts::content_uuid(contacts::record_buffer, 0);
}

// The list of UUIDs taken keeps a few bits of each: a contact whose UUID
// begins as a taken one's must still get rank 0, whether the other's came
// from the file, from this session, or from a batch long enough to merge
// the UUIDs it made into the list and read the list again as it grows;
// a true twin still gets the next rank.
TEST_F(IdentityTest, AUidThatBeginsAsATakenOneIsStillRankZero) {
  enum class Way { file, session, batch };
  struct Case {
    const char* what;
    Way way;
    const char* a;  // the tags of two contacts whose UUIDs of rank 0
    const char* b;  // begin with the same five bytes
  } cases[] = {
      {"read from the file", Way::file, "740438", "1568355"},
      {"made this session", Way::session, "1720982", "2087249"},
      {"in a long batch", Way::batch, "916752", "1048857"},
  };
  open();
  for (const Case& c : cases) {
    const FormFields a = person(c.a);
    const FormFields b = person(c.b);
    const contacts::Uuid a_uuid = content_uuid_of(a);
    const contacts::Uuid b_uuid = content_uuid_of(b);
    ASSERT_TRUE(std::equal(a_uuid.begin(), a_uuid.begin() + 5, b_uuid.begin())) << c.what;
    ASSERT_NE(a_uuid, b_uuid) << c.what;
    std::vector<int32_t> records;
    if (c.way == Way::batch) {
      // B and the twins far behind A.
      std::vector<FormFields> batch = {a};
      for (int i = 0; i < 20000; ++i) batch.push_back(person("n" + std::to_string(i)));
      for (const FormFields& f : {b, a, b}) batch.push_back(f);
      const int32_t first = main_database().file_length();
      size_t next = 0;
      ASSERT_TRUE(main_database().add_batch(batch.size(), [&](ContactRecord& record) {
        contacts::fields_to_record(batch[next++], record);
        return true;
      }));
      const int32_t last = first + static_cast<int32_t>(batch.size()) - 1;
      records = {first, last - 2, last - 1, last};
    } else {
      records.push_back(add(a));
      if (c.way == Way::file) reopen();
      records.push_back(add(b));
      records.push_back(add(a));
      records.push_back(add(b));
    }
    EXPECT_EQ(uid_of(records[0]), content_uid_of(a, 0)) << c.what;
    EXPECT_EQ(uid_of(records[1]), content_uid_of(b, 0)) << c.what;
    EXPECT_EQ(uid_of(records[2]), content_uid_of(a, 1)) << c.what;
    EXPECT_EQ(uid_of(records[3]), content_uid_of(b, 1)) << c.what;
  }
}

// first_seen is a question: asked twice before the add that takes its
// answer, it gives the same UID (it moved its twins' next rank on as it
// answered, so the add then skipped one).
TEST_F(IdentityTest, FirstSeenAskedAgainGivesTheSameUid) {
  contacts::form_fields = person("1");
  contacts::form_to_record();
  const ContactRecord twin = contacts::record_buffer;
  for (int copies : {1, 3, 12}) {  // few twins, and many
    ::unlink("CORDEXA.UID");
    contacts::IdentityFile identities;
    bool stale = false;
    ASSERT_TRUE(identities.open(true, {}, stale));
    for (int n = 1; n <= copies; ++n) identities.added(n, twin);
    const contacts::Uuid asked = identities.first_seen(twin);
    EXPECT_EQ(identities.first_seen(twin), asked) << copies;
    EXPECT_EQ(asked, contacts::content_uuid(twin, copies)) << copies;
    identities.added(copies + 1, twin);
    contacts::Uuid stored;
    ASSERT_TRUE(identities.stored(copies + 1, twin, stored));
    EXPECT_EQ(stored, asked) << copies;
  }
}

// A record another program changed in place (the data file's size and
// header as they were) gets the UID of its new contents; the others keep
// theirs.
TEST_F(IdentityTest, ARecordChangedByAnotherProgramIsMatchedByContent) {
  open();
  int32_t a = add(person("1"));
  int32_t b = add(person("2"));
  edit(a, person("3"));
  const std::string a_uid = uid_of(a);
  contacts::close_database();
  std::string data = test_support::read_file("CORDEXA.DAT");
  contacts::form_fields = person("4");
  contacts::form_to_record();
  data.replace(static_cast<size_t>(b) * 569, 569,
               reinterpret_cast<const char*>(&contacts::record_buffer), 569);
  test_support::write_file("CORDEXA.DAT", data);
  engine::engine_init();
  open();
  EXPECT_EQ(uid_of(a), a_uid);
  EXPECT_EQ(uid_of(b), "(none)");  // not stored: the export derives it by content
  // Its next edit stores the UID of the contents it found.
  edit(b, person("5"));
  EXPECT_EQ(uid_of(b), content_uid_of(person("4"), 0));
}

}  // namespace
