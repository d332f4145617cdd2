// `cordexa sync` beside the real clients, the way a phone reaches our
// contacts: a Radicale CardDAV server on the loopback address (started
// here on a port of its own choosing, storage in a scratch directory, no
// authentication), and vdirsyncer syncing two folders with its address
// book: ours (the folder `cordexa sync` keeps) and a "phone" folder. Each
// test starts from the tricky contacts synced out to the server and the
// phone, then edits on one side or both and follows the change through.
// khard reads and edits our folder, abook converts its cards and the
// phone's, python3-vobject reads every card strictly. A client that is not
// installed skips its test (scripts/install-deps test installs them all).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_status.h"
#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::count;
using interchange_test::installed;
using interchange_test::ProgramRun;
using interchange_test::run_in;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

// The records of the tricky contacts as make_database numbers them.
constexpr int32_t ANN = 1;     // "Mrs. Ann M. Baker", both phones North American
constexpr int32_t CHER = 6;    // "Cher", phones that are not
constexpr int32_t DR_ANN = 7;  // "Dr Ann Baker"
constexpr size_t CONTACTS = 7;

// A contact made on the phone, in the vCard 3.0 phones write, under a UID
// of the phone's own form, with a property we do not map.
constexpr const char* DORA_UID = "3b5e7a10-phone@example.org";
constexpr const char* DORA =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:3b5e7a10-phone@example.org\r\nFN:Dora Evans\r\n"
    "N:Evans;Dora;;;\r\nTEL;TYPE=CELL:(217) 555-0199\r\nEMAIL;TYPE=INTERNET:dora@example.org\r\n"
    "END:VCARD\r\n";

// The status line's code of one HTTP request to 127.0.0.1:`port` as the
// user "cordexa" (any password does without authentication); 0 when
// nothing answered.
int http_request(int port, const std::string& method, const std::string& path,
                 const std::string& body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Basic Y29yZGV4YTp4\r\n"  // cordexa:x
                          "Content-Type: application/xml; charset=utf-8\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
    }
  }
  ::close(fd);
  // "HTTP/1.0 201 Created"
  if (answer.compare(0, 7, "HTTP/1.") != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

// A Radicale server in a process group of its own, stopped (the group
// killed) when the object goes, whatever the test did; it dies with the
// test process too.
struct RadicaleServer {
  pid_t pid = -1;
  int port = 0;
  std::string log;

  // Starts it over `storage` with its log in `log_file` and waits until it
  // answers; false (with `why`) when it does not within a generous time.
  bool start(const std::string& storage, const std::string& log_file, std::string& why) {
    log = log_file;
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0) ::_exit(98);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // "--config" with no file: none of /etc/radicale's settings. Port 0:
      // the system picks a free one, which the log names.
      ::execlp("radicale", "radicale", "--config", "--server-hosts", "127.0.0.1:0", "--auth-type",
               "none", "--rights-type", "owner_only", "--storage-filesystem-folder",
               storage.c_str(), "--logging-level", "info", static_cast<char*>(nullptr));
      ::_exit(99);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        why = "radicale ended at start:\n" + read_file(log);
        return false;
      }
      // "Listening on '[127.0.0.1]:42929'"
      std::string text = read_file(log);
      size_t at = text.find("Listening on");
      if (port == 0 && at != std::string::npos &&
          (at = text.find("127.0.0.1", at)) != std::string::npos) {
        at = text.find(':', at);
        if (at != std::string::npos) port = std::atoi(text.c_str() + at + 1);
      }
      if (port != 0 && http_request(port, "OPTIONS", "/") != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "radicale did not answer within 60 s:\n" + read_file(log);
    return false;
  }

  ~RadicaleServer() {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// An address book made as CardDAV clients make one (an extended MKCOL).
constexpr const char* MAKE_ADDRESS_BOOK =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<mkcol xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><set><prop>"
    "<resourcetype><collection/><CR:addressbook/></resourcetype>"
    "<displayname>Cordexa</displayname></prop></set></mkcol>";

// The cards of a folder by UID (the card's text), and the UID of one card.
std::string uid_of(const std::string& card) {
  size_t at = card.find("\nUID:");
  if (at == std::string::npos) return "";
  at += 5;
  return card.substr(at, card.find_first_of("\r\n", at) - at);
}
std::map<std::string, std::string> cards_by_uid(const std::string& dir) {
  std::map<std::string, std::string> cards;
  for (const std::string& name : interchange_test::cards_in(dir)) {
    std::string card = read_file(dir + "/" + name);
    cards[uid_of(card)] = card;
  }
  return cards;
}

// The path of the card of `uid` in `dir`, "" when there is none.
std::string card_path(const std::string& dir, const std::string& uid) {
  for (const std::string& file : interchange_test::cards_in(dir)) {
    if (uid_of(read_file(dir + "/" + file)) == uid) return dir + "/" + file;
  }
  return "";
}

// The cards of a folder by file name, their bytes: what a sync that has
// nothing to do leaves as it is (its own state file aside).
std::map<std::string, std::string> folder_cards(const std::string& dir) {
  std::map<std::string, std::string> cards;
  for (const std::string& name : interchange_test::cards_in(dir)) {
    cards[name] = read_file(dir + "/" + name);
  }
  return cards;
}

// The names of the cards added, removed or changed from `before` to `now`.
std::string changed_cards(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& now) {
  std::string changed;
  for (const auto& [name, card] : before) {
    auto there = now.find(name);
    if (there == now.end() || there->second != card) changed += name + "\n";
  }
  for (const auto& [name, card] : now) {
    if (before.count(name) == 0) changed += name + " (new)\n";
  }
  return changed;
}

// A card changed as a phone or a text editor changes it: every `name`
// property line (unfolded ones: ours are short) taken out, one of `value`
// added at the end.
std::string with_property(std::string card, const std::string& name, const std::string& value) {
  for (const char* after : {":", ";"}) {
    size_t at;
    while ((at = card.find("\n" + name + after)) != std::string::npos) {
      card.erase(at + 1, card.find('\n', at + 1) - at);
    }
  }
  size_t end = card.rfind("END:VCARD");
  return card.insert(end, name + ":" + value + "\r\n");
}

struct CardDavSync : ::testing::Test {
  ScratchDirectory scratch;
  RadicaleServer server;
  std::string data, ours, phone;
  // The contacts go out by `cordexa export vcard` (as before sync was
  // there), not by a first sync.
  bool exported_first = false;

  void SetUp() override {
    for (const char* client : {"radicale", "vdirsyncer"}) {
      if (!installed(client)) GTEST_SKIP() << client << " is not installed";
    }
    data = scratch.file("data");
    ours = scratch.file("ours/cards");
    phone = scratch.file("phone/cards");
    for (const std::string& dir : {data, ours, phone}) fs::create_directories(dir);
    interchange_test::make_database(data, interchange_test::tricky_contacts());
    std::string why;
    ASSERT_TRUE(server.start(scratch.file("server"), scratch.file("radicale.log"), why)) << why;
    ASSERT_EQ(http_request(server.port, "MKCOL", "/cordexa/cards/", MAKE_ADDRESS_BOOK), 201)
        << read_file(server.log);
    write_file(
        scratch.file("vdirsyncer.conf"),
        "[general]\nstatus_path = \"" + scratch.file("vdirsyncer-status/") +
            "\"\n\n"
            "[pair ours]\na = \"ours_folder\"\nb = \"server\"\ncollections = [\"cards\"]\n\n"
            "[pair phone]\na = \"phone_folder\"\nb = \"server\"\ncollections = [\"cards\"]\n\n"
            "[storage ours_folder]\ntype = \"filesystem\"\npath = \"" +
            scratch.file("ours/") +
            "\"\nfileext = \".vcf\"\n\n"
            "[storage phone_folder]\ntype = \"filesystem\"\npath = \"" +
            scratch.file("phone/") +
            "\"\nfileext = \".vcf\"\n\n"
            "[storage server]\ntype = \"carddav\"\nurl = \"http://127.0.0.1:" +
            std::to_string(server.port) + "/\"\nusername = \"cordexa\"\npassword = \"x\"\n");
    for (const char* pair : {"ours", "phone"}) {
      ProgramRun run = vdirsyncer({"discover", pair});
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    }
    ProgramRun out = exported_first ? cordexa({"export", "vcard", ours + "/"}) : sync();
    ASSERT_EQ(out.exit_code, 0) << out.err;
    ASSERT_EQ(interchange_test::cards_in(ours).size(), CONTACTS);
    vdirsyncer_sync("ours");
    vdirsyncer_sync("phone");
  }

  ProgramRun cordexa(const std::vector<std::string>& args) {
    return run_in(data, LAUNCHER_PATH, args, "", {"HOME=" + scratch.path});
  }
  // `cordexa sync [options] FOLDER/` on our folder.
  ProgramRun sync(std::vector<std::string> options = {}) {
    options.insert(options.begin(), "sync");
    options.push_back(ours + "/");
    return cordexa(options);
  }
  ProgramRun vdirsyncer(const std::vector<std::string>& args) {
    return run_in(scratch.path, "vdirsyncer", args, "",
                  {"VDIRSYNCER_CONFIG=" + scratch.file("vdirsyncer.conf"), "HOME=" + scratch.path});
  }
  // vdirsyncer's sync of one pair: what it said it did.
  std::string vdirsyncer_sync(const char* pair) {
    ProgramRun run = vdirsyncer({"sync", pair});
    EXPECT_EQ(run.exit_code, 0) << pair << ":\n" << run.out << run.err;
    return run.out + run.err;
  }
  // One card edited on the phone (each property of `changes` set, as
  // with_property does), carried to the server and from there into our
  // folder.
  void edit_on_phone(const std::string& uid,
                     const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string path = phone_card(uid);
    ASSERT_FALSE(path.empty()) << "no card of " << uid << " on the phone";
    std::string card = read_file(path);
    for (const auto& [name, value] : changes) card = with_property(card, name, value);
    save_on_phone(path, card);
    vdirsyncer_sync("phone");
    vdirsyncer_sync("ours");
  }
  // A card saved on the phone as apps save: written beside it and renamed
  // over it, so vdirsyncer sees a new file however soon after its own
  // write this comes.
  void save_on_phone(const std::string& path, const std::string& card) {
    write_file(path + ".part", card);
    fs::rename(path + ".part", path);
  }
  // The phone's card of `uid` (its path), "" when it has none.
  std::string phone_card(const std::string& uid) { return card_path(phone, uid); }
  // Cards added (`name`, `card`) and removed (by UID) on the phone, carried
  // to the server and from there into our folder.
  void change_phone(const std::vector<std::pair<std::string, std::string>>& added,
                    const std::vector<std::string>& removed) {
    for (const auto& [name, card] : added) save_on_phone(phone + "/" + name, card);
    for (const std::string& uid : removed) {
      std::string path = phone_card(uid);
      ASSERT_FALSE(path.empty()) << "no card of " << uid << " on the phone";
      fs::remove(path);
    }
    vdirsyncer_sync("phone");
    vdirsyncer_sync("ours");
  }
  // python3-vobject reading every card of `folders` strictly: for each
  // folder, Ann's phones and the number of cards.
  ProgramRun read_strictly(const std::vector<std::string>& folders) {
    std::vector<std::string> args = {
        "-c",
        "import os, sys, vobject\n"
        "for folder in sys.argv[1:]:\n"
        "    names = sorted(n for n in os.listdir(folder) if n.endswith('.vcf'))\n"
        "    for name in names:\n"
        "        text = open(os.path.join(folder, name), encoding='utf-8').read()\n"
        "        cards = list(vobject.readComponents(text, validate=True, "
        "ignoreUnreadable=False))\n"
        "        assert len(cards) == 1, name\n"
        "        if cards[0].fn.value == 'Mrs. Ann M. Baker':\n"
        "            print(sorted(t.value for t in cards[0].tel_list))\n"
        "    print(len(names))\n"};
    args.insert(args.end(), folders.begin(), folders.end());
    return run_in(scratch.path, interchange_test::python(), args);
  }
  // The contact whose card's FN is `who` given a new title on the phone,
  // and an EMAIL and CATEGORIES, which we do not map; its UID.
  std::string add_email_on_phone(const std::string& who, const std::string& email) {
    std::string uid = uid_with("FN:" + who);
    edit_on_phone(uid,
                  {{"TITLE", "President"}, {"EMAIL;TYPE=home", email}, {"CATEGORIES", "golf"}});
    EXPECT_NE(cards_by_uid(ours)[uid].find("President"), std::string::npos) << "not in our folder";
    return uid;
  }
  // The phones of the contact whose card's FN is `who` rewritten on the
  // phone, as a phone writes them; expected back in their fields.
  void expect_phones_rewritten_on_phone_come_back(const std::string& who, int32_t record) {
    std::string uid = uid_with("FN:" + who);
    std::string notes = interchange_test::record_fields(record_at(record));
    notes = notes.substr(notes.find("\n23: "));
    std::string path = phone_card(uid);
    std::string card = with_property(read_file(path), "TEL", "(217) 555-0199");
    card.replace(card.find("TEL:"), 4, "TEL;TYPE=WORK,VOICE:");
    card.insert(card.rfind("END:VCARD"), "TEL;TYPE=HOME,VOICE:(312) 556-1111\r\n");
    save_on_phone(path, card);
    vdirsyncer_sync("phone");
    vdirsyncer_sync("ours");
    ProgramRun in = sync();
    EXPECT_EQ(in.exit_code, 0) << in.err;
    std::string fields = interchange_test::record_fields(record_at(record));
    EXPECT_NE(fields.find("\n13: 217\n14: 555\n15: 0199\n16: 312\n17: 556\n18: 1111\n"),
              std::string::npos)
        << fields;
    EXPECT_EQ(fields.substr(fields.find("\n23: ")), notes);
  }
  // The UID of the only card of our folder holding `text`.
  std::string uid_with(const std::string& text) {
    std::string uid;
    for (const auto& [u, card] : cards_by_uid(ours)) {
      if (card.find(text) == std::string::npos) continue;
      EXPECT_TRUE(uid.empty()) << "two cards hold " << text;
      uid = u;
    }
    EXPECT_FALSE(uid.empty()) << "no card holds " << text;
    return uid;
  }
  // Once a conflict is resolved: the next sync has nothing left to do, and
  // vdirsyncer takes the winner to the phone, its card holding `text`, or
  // no card when `text` is empty.
  void expect_on_phone_after_next_sync(const std::string& uid, const std::string& text) {
    ProgramRun after = sync();
    EXPECT_EQ(after.exit_code, 0) << after.err;
    vdirsyncer_sync("ours");
    vdirsyncer_sync("phone");
    std::string path = phone_card(uid);
    ASSERT_EQ(path.empty(), text.empty()) << path;
    if (!path.empty()) {
      EXPECT_NE(read_file(path).find(text), std::string::npos) << read_file(path);
    }
  }
  // The record_fields of every contact, one after another.
  std::string database_fields() {
    std::string all;
    for (const std::string& record : interchange_test::records_in_use(data)) {
      all += interchange_test::record_fields(record);
    }
    return all;
  }
  // The position line ("6: ...") of the contact whose record_fields begin
  // with `name`; "" when there is none.
  std::string position_of(const std::string& name) {
    for (const std::string& record : interchange_test::records_in_use(data)) {
      std::string fields = interchange_test::record_fields(record);
      if (fields.compare(0, name.size(), name) != 0) continue;
      size_t at = fields.find("\n6: ") + 1;
      return fields.substr(at, fields.find('\n', at) - at);
    }
    return "";
  }
  // Record `n` of the database, and one field of it as record_fields
  // gives it ("6: Treasurer").
  std::string record_at(int32_t n) {
    return read_file(data + "/CORDEXA.DAT")
        .substr(n * contacts::CONTACT_RECORD_SIZE, contacts::CONTACT_RECORD_SIZE);
  }
  std::string field_of(int32_t n, int field) {
    std::string fields = interchange_test::record_fields(record_at(n));
    size_t at = ("\n" + fields).find("\n" + std::to_string(field) + ": ");
    if (at == std::string::npos) return "";
    return fields.substr(at, fields.find('\n', at) - at);
  }
};

bool moved_anything(const std::string& vdirsyncer_said) {
  return vdirsyncer_said.find("Copying") != std::string::npos ||
         vdirsyncer_said.find("Deleting") != std::string::npos;
}

TEST_F(CardDavSync, ThePhoneGetsEveryCardAndVobjectReadsEachStrictly) {
  std::map<std::string, std::string> mine = cards_by_uid(ours), theirs = cards_by_uid(phone);
  ASSERT_EQ(theirs.size(), mine.size());
  for (const auto& [uid, card] : mine) EXPECT_EQ(theirs.count(uid), 1u) << uid;
  if (!interchange_test::python_has("vobject")) GTEST_SKIP() << "python3-vobject is not installed";
  ProgramRun run = read_strictly({ours, phone});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string each = "['(217) 555-0142', '(312) 556-9876']\n" + std::to_string(mine.size()) + "\n";
  EXPECT_EQ(run.out, each + each);
}

// What the phone changed in a field of ours comes in; what it added that
// we do not map (Cher's notes have room for it) stays in our card, once,
// and is no loss; each change is seen once.
TEST_F(CardDavSync, AnEditOnThePhoneComesInAndKeepsWhatWeDoNotMap) {
  std::string uid = add_email_on_phone("Cher", "cher@example.org");
  ProgramRun in = sync();
  EXPECT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(field_of(CHER, contacts::POSITION), "6: President");
  std::string now = cards_by_uid(ours)[uid];
  EXPECT_EQ(count(now, "\nEMAIL;TYPE=home:cher@example.org"), 1u) << now;
  EXPECT_EQ(count(now, "cher@example.org"), 1u) << now;
  EXPECT_EQ(count(now, "\nCATEGORIES:golf"), 1u) << now;
  std::map<std::string, std::string> before = folder_cards(ours);
  ProgramRun again = sync();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(changed_cards(before, folder_cards(ours)), "");
  vdirsyncer_sync("ours");
  vdirsyncer_sync("phone");
  EXPECT_EQ(count(read_file(phone_card(uid)), "cher@example.org"), 1u);
  EXPECT_FALSE(moved_anything(vdirsyncer_sync("ours")));
}

// The import's note line made of an EMAIL the phone added ("Email (home):
// ...") was written into the card's NOTE again when an edit in the program
// rewrote it, so the card, the server and the phone held the address
// twice, the second copy going stale. (The server plays no part: an EMAIL
// typed home added to Cher's card in our folder did the same.)
TEST_F(CardDavSync, ACardRewrittenAfterAnEditHasAnUnmappedPropertyOnce) {
  std::string uid = add_email_on_phone("Cher", "cher@example.org");
  ASSERT_EQ(sync().exit_code, 0);
  interchange_test::edit_in(data, CHER, [](contacts::FormFields& f) { f.key1 = "edited"; });
  ProgramRun out = sync();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  std::string now = cards_by_uid(ours)[uid];
  EXPECT_NE(now.find(":edited"), std::string::npos) << now;
  EXPECT_EQ(count(now, "cher@example.org"), 1u) << now;
  EXPECT_EQ(count(now, "\nCATEGORIES:golf"), 1u) << now;
}

// An EMAIL the phone added to a contact whose notes are full was named
// "not imported" with the cut status, though our card keeps it and
// nothing is lost.
TEST_F(CardDavSync, WhatOurCardKeepsIsNoLossWhenTheNotesAreFull) {
  std::string uid = add_email_on_phone("Mrs. Ann M. Baker", "ann@example.org");
  ProgramRun in = sync();
  EXPECT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(in.err.find("not imported"), std::string::npos) << in.err;
  EXPECT_EQ(field_of(ANN, contacts::POSITION), "6: President");
  EXPECT_EQ(count(cards_by_uid(ours)[uid], "ann@example.org"), 1u);
}

TEST_F(CardDavSync, AnEditInTheProgramGoesOutUnderTheSameUid) {
  std::string uid = uid_with("FN:Mrs. Ann M. Baker");
  std::vector<std::string> files = interchange_test::cards_in(ours);
  interchange_test::edit_in(data, ANN, [](contacts::FormFields& f) {
    f.position = "Chairwoman";
    f.last_date = "01/04/27";
  });
  ProgramRun out = sync();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(interchange_test::cards_in(ours), files) << "a card was renamed, added or removed";
  EXPECT_NE(cards_by_uid(ours)[uid].find("TITLE:Chairwoman"), std::string::npos);
  std::string said = vdirsyncer_sync("ours");
  EXPECT_EQ(count(said, "Copying (updating)"), 1u) << said;
  EXPECT_EQ(count(said, "Copying (uploading)") + count(said, "Deleting"), 0u) << said;
  std::vector<std::string> phone_files = interchange_test::cards_in(phone);
  said = vdirsyncer_sync("phone");
  EXPECT_EQ(count(said, "Copying (updating)"), 1u) << said;
  EXPECT_EQ(interchange_test::cards_in(phone), phone_files);
  EXPECT_NE(cards_by_uid(phone)[uid].find("TITLE:Chairwoman"), std::string::npos);
}

struct CardDavExported : CardDavSync {
  void SetUp() override {
    exported_first = true;
    CardDavSync::SetUp();
  }
};

// A folder exported and synced by vdirsyncer before: the first sync of it
// writes no card and vdirsyncer moves nothing; then an edit on the phone
// comes in and one in the program goes out, under the UIDs of the export.
TEST_F(CardDavExported, TheFirstSyncFindsNothingToDoThenBothWaysWork) {
  std::map<std::string, std::string> before = folder_cards(ours);
  ProgramRun first = sync();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(changed_cards(before, folder_cards(ours)), "");
  std::string said = vdirsyncer_sync("ours");
  EXPECT_FALSE(moved_anything(said)) << said;

  std::string ann = uid_with("FN:Mrs. Ann M. Baker"), cher = uid_with("FN:Cher");
  edit_on_phone(cher, {{"TITLE", "Phoned in"}});
  interchange_test::edit_in(data, ANN, [](contacts::FormFields& f) { f.position = "Chairwoman"; });
  ProgramRun both = sync();
  EXPECT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(field_of(CHER, contacts::POSITION), "6: Phoned in");
  vdirsyncer_sync("ours");
  vdirsyncer_sync("phone");
  EXPECT_NE(read_file(phone_card(ann)).find("TITLE:Chairwoman"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& [name, card] : before) names.push_back(name);
  EXPECT_EQ(interchange_test::cards_in(ours), names) << "a card was renamed, added or removed";
}

// Every tricky contact edited on the phone at once (its position): each
// comes back through the server, whose cards are written anew (properties
// sorted, lines folded elsewhere, quotes dropped), with that field changed
// alone and every other byte of its record as it was.
TEST_F(CardDavSync, AnEditOnThePhoneChangesThatFieldAlone) {
  std::vector<std::string> before;
  for (int32_t n = 1; n <= DR_ANN; ++n) {
    std::string fields = interchange_test::record_fields(record_at(n));
    size_t at = fields.find("\n6: ") + 1;
    before.push_back(fields.replace(at, fields.find('\n', at) - at, "6: Phoned in"));
  }
  for (const auto& [uid, card] : cards_by_uid(phone)) {
    std::string path = phone_card(uid);
    save_on_phone(path, with_property(read_file(path), "TITLE", "Phoned in"));
  }
  vdirsyncer_sync("phone");
  vdirsyncer_sync("ours");
  ProgramRun in = sync();
  EXPECT_EQ(in.exit_code, 0) << in.err;
  for (int32_t n = 1; n <= DR_ANN; ++n) {
    EXPECT_EQ(interchange_test::record_fields(record_at(n)), before[n - 1]) << "record " << n;
  }
}

// A phone rewrites both numbers its own way (our parameters dropped,
// types in capitals): each comes back to its own field, once, with no
// note line made of either.
TEST_F(CardDavSync, PhonesRewrittenByThePhoneComeBackToTheirFields) {
  expect_phones_rewritten_on_phone_come_back("Mrs. Ann M. Baker", ANN);
}

// Cher's phones are no North American numbers, so her card also carries
// X-CORDEXA-PHONE properties with the exact fields. A phone that rewrote
// her numbers kept those (it knows nothing of them), and they won: the new
// numbers were lost, the first one put in a note line, the second "not
// imported" for want of room.
TEST_F(CardDavSync, PhonesTheClientChangedWinOverOurOldPhoneProperties) {
  expect_phones_rewritten_on_phone_come_back("Cher", CHER);
}

// A value longer than our field: cut in the database and listed, as the
// import does, while the phone keeps it whole.
TEST_F(CardDavSync, AValueTooLongForOurFieldIsCutHereAndKeptOnThePhone) {
  std::string uid = uid_with("FN:Mrs. Ann M. Baker");
  const std::string title = "Treasurer and Chair of the Greens Committee since 1988";
  edit_on_phone(uid, {{"TITLE", title}});
  ProgramRun in = sync();
  EXPECT_EQ(in.exit_code, platform::EXIT_CUT) << in.err;
  EXPECT_NE(in.err.find("Mrs. Ann M. Baker"), std::string::npos) << in.err;
  size_t width = contacts::FIELD_WIDTHS[contacts::POSITION - 1];
  EXPECT_EQ(field_of(ANN, contacts::POSITION), "6: " + title.substr(0, width));
  EXPECT_NE(cards_by_uid(ours)[uid].find("TITLE:" + title), std::string::npos);
  std::string said = vdirsyncer_sync("ours") + vdirsyncer_sync("phone");
  EXPECT_FALSE(moved_anything(said)) << said;
  EXPECT_NE(read_file(phone_card(uid)).find("TITLE:" + title), std::string::npos);
  ProgramRun again = sync();
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

// Changed (or deleted) in the program and changed on the phone: a
// conflict reported with the contact's name, both versions kept (a deleted
// contact not made again, its card left), until --prefer says which wins.
TEST_F(CardDavSync, AChangeOnBothSidesIsAConflictUntilOneIsPreferred) {
  struct Case {
    const char* who;  // the card's FN
    int32_t record;
    bool deleted;  // in the program, else edited
    const char* prefer;
    // Its title on the phone, new each time: vdirsyncer sends no card
    // whose bytes are those of an earlier phone version it recorded.
    const char* on_the_phone;
  } cases[] = {
      {"Mrs. Ann M. Baker", ANN, false, "folder", "Phoned in"},
      {"Cher", CHER, false, "database", "Phoned in"},
      {"Dr Ann Baker", DR_ANN, true, "folder", "Phoned in"},
      {"Cher", CHER, true, "database", "Phoned in again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + (c.deleted ? ", deleted" : ", edited"));
    std::string uid = uid_with("FN:" + std::string(c.who));
    std::string name = interchange_test::record_fields(record_at(c.record));
    name = name.substr(0, name.find("\n5: ") + 1);  // title and names
    if (c.deleted) {
      interchange_test::delete_in(data, c.record);
    } else {
      interchange_test::edit_in(data, c.record,
                                [](contacts::FormFields& f) { f.position = "In the program"; });
    }
    edit_on_phone(uid, {{"TITLE", c.on_the_phone}});
    std::string phone_title = "TITLE:" + std::string(c.on_the_phone);
    std::string program_side = c.deleted ? "" : "6: In the program";
    for (int attempt = 0; attempt < 2; ++attempt) {
      ProgramRun run = sync();
      EXPECT_EQ(run.exit_code, platform::EXIT_CONFLICT) << run.err;
      EXPECT_NE(run.err.find(c.who), std::string::npos) << run.err;
      EXPECT_EQ(position_of(name), program_side);
      EXPECT_NE(cards_by_uid(ours)[uid].find(phone_title), std::string::npos);
    }
    ProgramRun resolved = sync({"--prefer", c.prefer});
    EXPECT_EQ(resolved.exit_code, 0) << resolved.err;
    bool folder_wins = std::string(c.prefer) == "folder";
    EXPECT_EQ(position_of(name), folder_wins ? "6: " + std::string(c.on_the_phone) : program_side);
    std::string title = folder_wins ? phone_title : "TITLE:In the program";
    bool card_stays = folder_wins || !c.deleted;
    ASSERT_EQ(cards_by_uid(ours).count(uid), card_stays ? 1u : 0u);
    if (card_stays) {
      EXPECT_NE(cards_by_uid(ours)[uid].find(title), std::string::npos);
    }
    expect_on_phone_after_next_sync(uid, card_stays ? title : "");
  }
}

// A second folder synced with the same database keeps its own state: a
// phone edit that came in through ours reaches it on its next sync, and an
// edit made there goes out to the phone through ours.
TEST_F(CardDavSync, TwoFoldersSyncWithOneDatabase) {
  const std::string second = scratch.file("second/");
  ProgramRun made = cordexa({"sync", second});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string ann = uid_with("FN:Mrs. Ann M. Baker"), cher = uid_with("FN:Cher");
  ASSERT_EQ(cards_by_uid(second).size(), CONTACTS);

  edit_on_phone(ann, {{"TITLE", "Phoned in"}});
  EXPECT_EQ(sync().exit_code, 0);
  ProgramRun there = cordexa({"sync", second});
  EXPECT_EQ(there.exit_code, 0) << there.err;
  EXPECT_NE(cards_by_uid(second)[ann].find("TITLE:Phoned in"), std::string::npos);

  std::string path = card_path(second, cher);
  ASSERT_FALSE(path.empty());
  write_file(path, with_property(read_file(path), "TITLE", "Edited there"));
  EXPECT_EQ(cordexa({"sync", second}).exit_code, 0);
  EXPECT_EQ(field_of(CHER, contacts::POSITION), "6: Edited there");
  EXPECT_EQ(sync().exit_code, 0);
  vdirsyncer_sync("ours");
  vdirsyncer_sync("phone");
  EXPECT_NE(read_file(phone_card(cher)).find("TITLE:Edited there"), std::string::npos);
  EXPECT_NE(read_file(phone_card(ann)).find("TITLE:Phoned in"), std::string::npos);
}

// While the program is open on the database (its lock on the directory)
// a scheduled sync is told to try again later and changes nothing; the
// next one brings the phone's edit in.
TEST_F(CardDavSync, ABusyDatabaseIsSyncedOnTheNextTry) {
  std::string uid = uid_with("FN:Mrs. Ann M. Baker");
  edit_on_phone(uid, {{"TITLE", "President"}});
  std::vector<std::string> records = interchange_test::records_in_use(data);
  std::map<std::string, std::string> cards = folder_cards(ours);
  int fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ProgramRun busy = sync();
  ::close(fd);
  EXPECT_EQ(busy.exit_code, platform::EXIT_BUSY) << busy.err;
  EXPECT_EQ(interchange_test::records_in_use(data), records);
  EXPECT_EQ(changed_cards(cards, folder_cards(ours)), "");
  ProgramRun retried = sync();
  EXPECT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_EQ(field_of(ANN, contacts::POSITION), "6: President");
}

// Deleted on the phone and changed in the program: the mirror conflict,
// the contact kept and its card not made again until --prefer says which
// wins (the database: the card back under its UID, on the phone too).
TEST_F(CardDavSync, DeletedOnThePhoneAndChangedInTheProgramIsAConflict) {
  struct Case {
    const char* who;  // the card's FN
    int32_t record;
    const char* prefer;
  } cases[] = {{"Cher", CHER, "database"}, {"Mrs. Ann M. Baker", ANN, "folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    std::string uid = uid_with("FN:" + std::string(c.who));
    std::string name = interchange_test::record_fields(record_at(c.record));
    name = name.substr(0, name.find("\n5: ") + 1);  // title and names
    change_phone({}, {uid});
    interchange_test::edit_in(data, c.record,
                              [](contacts::FormFields& f) { f.position = "In the program"; });
    ProgramRun run = sync();
    EXPECT_EQ(run.exit_code, platform::EXIT_CONFLICT) << run.err;
    EXPECT_NE(run.err.find(c.who), std::string::npos) << run.err;
    EXPECT_EQ(position_of(name), "6: In the program");
    EXPECT_EQ(cards_by_uid(ours).count(uid), 0u);

    ProgramRun resolved = sync({"--prefer", c.prefer});
    EXPECT_EQ(resolved.exit_code, 0) << resolved.err;
    bool database_wins = std::string(c.prefer) == "database";
    EXPECT_EQ(position_of(name), database_wins ? "6: In the program" : "");
    ASSERT_EQ(cards_by_uid(ours).count(uid), database_wins ? 1u : 0u);
    expect_on_phone_after_next_sync(uid, database_wins ? "TITLE:In the program" : "");
  }
}

// The contacts whose fields hold every CP437 code (control codes among
// them) in a conflict: the messages name them with no control character
// of theirs reaching the terminal.
TEST_F(CardDavSync, AConflictsMessageHoldsNoControlCharacter) {
  std::vector<std::string> uids;
  for (const auto& [uid, card] : cards_by_uid(ours)) {
    // Their phones are no North American numbers either.
    if (card.find("X-CORDEXA-PHONE1-AREA:") != std::string::npos &&
        card.find("FN:Cher") == std::string::npos) {
      uids.push_back(uid);
    }
  }
  ASSERT_EQ(uids.size(), 2u);
  for (int32_t n : {2, 3}) {
    interchange_test::edit_in(data, n,
                              [](contacts::FormFields& f) { f.position = "In the program"; });
  }
  for (const std::string& uid : uids) edit_on_phone(uid, {{"TITLE", "Phoned in"}});
  ProgramRun run = sync();
  EXPECT_EQ(run.exit_code, platform::EXIT_CONFLICT) << run.err;
  for (unsigned char c : run.err) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "control character " << int(c) << " in:\n"
                                                       << run.err;
  }
}

// A card added on the phone becomes a contact, one deleted there deletes
// its contact; the next sync and vdirsyncer then find nothing to do.
TEST_F(CardDavSync, AddsAndDeletesOnThePhoneFollow) {
  std::string cher = uid_with("FN:Cher");
  change_phone({{"dora.vcf", DORA}}, {cher});
  // The phone's TEL type (cell) has no field: named, as a rewrite of
  // the card would lose it.
  ProgramRun in = sync();
  EXPECT_EQ(in.exit_code, platform::EXIT_CUT) << in.err;
  EXPECT_NE(in.err.find("TEL;TYPE=cell (1)"), std::string::npos) << in.err;
  std::vector<std::string> records = interchange_test::records_in_use(data);
  ASSERT_EQ(records.size(), CONTACTS);
  std::string fields = database_fields();
  EXPECT_NE(fields.find("2: Dora\n3: \n4: Evans\n"), std::string::npos) << fields;
  EXPECT_EQ(fields.find("2: Cher\n"), std::string::npos) << fields;
  std::map<std::string, std::string> mine = cards_by_uid(ours);
  EXPECT_EQ(mine.count(cher), 0u);
  ASSERT_EQ(mine.count(DORA_UID), 1u) << "the phone's UID was not kept";
  EXPECT_NE(mine[DORA_UID].find("dora@example.org"), std::string::npos) << mine[DORA_UID];

  std::map<std::string, std::string> before = folder_cards(ours);
  ProgramRun again = sync();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(changed_cards(before, folder_cards(ours)), "");
  std::string said = vdirsyncer_sync("ours") + vdirsyncer_sync("phone");
  EXPECT_EQ(count(said, "Copying (uploading)") + count(said, "Deleting"), 0u) << said;
  EXPECT_EQ(cards_by_uid(phone).size(), CONTACTS);

  // Edited in the program, the phone's contact goes back under its own
  // UID and file names, with what we do not map, still a valid card.
  int32_t dora = 1;
  while (dora <= DR_ANN && interchange_test::record_fields(record_at(dora)).find("\n2: Dora\n") ==
                               std::string::npos) {
    ++dora;
  }
  ASSERT_LE(dora, DR_ANN);
  std::vector<std::string> names = interchange_test::cards_in(ours);
  interchange_test::edit_in(data, dora, [](contacts::FormFields& f) { f.position = "Editor"; });
  ProgramRun out = sync();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(interchange_test::cards_in(ours), names);
  vdirsyncer_sync("ours");
  vdirsyncer_sync("phone");
  std::string card = read_file(phone_card(DORA_UID));
  EXPECT_EQ(phone_card(DORA_UID), phone + "/dora.vcf");
  for (const char* kept : {"TITLE:Editor", "dora@example.org", "FN:Dora Evans"}) {
    EXPECT_NE(card.find(kept), std::string::npos) << kept << " not in\n" << card;
  }
  if (interchange_test::python_has("vobject")) {
    ProgramRun strictly = read_strictly({ours, phone});
    EXPECT_EQ(strictly.exit_code, 0) << strictly.err;
  }
}

// A phone that lost most of its cards (a reset, a wrong account) deletes
// nothing until --force-delete says it is meant.
TEST_F(CardDavSync, LosingMostCardsOnThePhoneIsRefusedUntilForced) {
  std::vector<std::string> uids;
  for (const auto& [uid, card] : cards_by_uid(ours)) uids.push_back(uid);
  uids.resize(CONTACTS - 2);
  change_phone({}, uids);
  ASSERT_EQ(interchange_test::cards_in(ours).size(), 2u);
  std::vector<std::string> records = interchange_test::records_in_use(data);
  ProgramRun refused = sync();
  EXPECT_EQ(refused.exit_code, platform::EXIT_NOT_DONE) << refused.err;
  EXPECT_NE(refused.err.find("--force-delete"), std::string::npos) << refused.err;
  EXPECT_EQ(interchange_test::records_in_use(data), records);
  EXPECT_EQ(interchange_test::cards_in(ours).size(), 2u) << "the cards came back";
  ProgramRun forced = sync({"--force-delete"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(interchange_test::records_in_use(data).size(), 2u);
}

// The pack moves records to close the gaps deletions left, and a contact
// made on the phone may have taken a deleted one's record: no contact's
// UID changes, so the next sync does nothing and vdirsyncer moves nothing.
TEST_F(CardDavSync, APackChangesNoUid) {
  std::string ann = uid_with("FN:Mrs. Ann M. Baker");
  interchange_test::delete_in(data, ANN);
  interchange_test::delete_in(data, ANN + 1);
  change_phone({{"dora.vcf", DORA}}, {});
  ProgramRun out = sync();
  EXPECT_EQ(out.exit_code, platform::EXIT_CUT) << out.err;  // her TEL's type
  vdirsyncer_sync("ours");
  vdirsyncer_sync("phone");
  std::map<std::string, std::string> mine = cards_by_uid(ours);
  EXPECT_EQ(mine.size(), CONTACTS - 1);
  EXPECT_EQ(mine.count(ann), 0u);
  EXPECT_EQ(mine.count(DORA_UID), 1u);
  EXPECT_EQ(cards_by_uid(phone).size(), mine.size());
  std::map<std::string, std::string> before = folder_cards(ours);
  std::vector<std::string> records = interchange_test::records_in_use(data);

  ProgramRun pack = cordexa({"pack", "--yes"});
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  ASSERT_EQ(interchange_test::records_in_use(data), records);
  ProgramRun after = sync();
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(changed_cards(before, folder_cards(ours)), "");
  std::string said = vdirsyncer_sync("ours");
  EXPECT_FALSE(moved_anything(said)) << said;
}

TEST_F(CardDavSync, KhardReadsTheFolderAndItsEditsComeIn) {
  if (!installed("khard")) GTEST_SKIP() << "khard is not installed";
  write_file(scratch.file("edit.sh"),
             "#!/bin/sh\nsed -i 's/^Title:.*/Title: Chairwoman/; s/^Nickname:.*/Nickname: Chez/' "
             "\"$1\"\n");
  fs::permissions(scratch.file("edit.sh"), fs::perms::owner_all);
  fs::create_directories(scratch.file("config/khard"));
  write_file(scratch.file("config/khard/khard.conf"),
             "[addressbooks]\n[[cordexa]]\npath = " + ours +
                 "\n[general]\ndefault_action = list\neditor = " + scratch.file("edit.sh") +
                 "\nmerge_editor = " + scratch.file("edit.sh") + "\n");
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + scratch.file("config"),
                                  "HOME=" + scratch.path, "EDITOR=" + scratch.file("edit.sh")};
  ProgramRun list = run_in(scratch.path, "khard", {"list", "--parsable"}, "", env);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(count(list.out, "\tcordexa\n"), CONTACTS) << list.out;

  std::string uid = uid_with("FN:Mrs. Ann M. Baker");
  std::vector<std::string> before;
  for (int32_t n = 1; n <= DR_ANN; ++n)
    before.push_back(interchange_test::record_fields(record_at(n)));
  ProgramRun edit = run_in(scratch.path, "khard", {"edit", uid.substr(0, 18)}, "", env);
  ASSERT_EQ(edit.exit_code, 0) << edit.err << edit.out;
  ASSERT_NE(cards_by_uid(ours)[uid].find("NICKNAME:Chez"), std::string::npos);
  // khard types the address it writes back "home", which we have no
  // field for: named, as a rewrite of the card would lose it.
  ProgramRun in = sync();
  EXPECT_EQ(in.exit_code, platform::EXIT_CUT) << in.err;
  EXPECT_NE(in.err.find("ADR;TYPE=home (1)"), std::string::npos) << in.err;
  // Only her position changed: khard drops our TEL parameter, and the
  // phones still come back once, to their fields.
  std::string& ann = before[ANN - 1];
  size_t at = ann.find("\n6: ") + 1;
  ann.replace(at, ann.find('\n', at) - at, "6: Chairwoman");
  for (int32_t n = 1; n <= DR_ANN; ++n) {
    EXPECT_EQ(interchange_test::record_fields(record_at(n)), before[n - 1]) << "record " << n;
  }
  EXPECT_NE(cards_by_uid(ours)[uid].find("NICKNAME:Chez"), std::string::npos);

  // A contact made in khard (vCard 3.0, a UID of khard's own form) comes in.
  write_file(scratch.file("eve.yaml"),
             "First name: Eve\nLast name: Frost\nTitle: Buyer\nPhone:\n    work: (217) 555-0177\n");
  ProgramRun made =
      run_in(scratch.path, "khard", {"new", "-a", "cordexa", "-i", "eve.yaml"}, "", env);
  ASSERT_EQ(made.exit_code, 0) << made.err << made.out;
  std::string eve = uid_with("FN:Eve Frost");
  ProgramRun added = sync();
  EXPECT_EQ(added.exit_code, 0) << added.err;
  std::string fields = database_fields();
  EXPECT_NE(fields.find("2: Eve\n3: \n4: Frost\n5: \n6: Buyer\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("\n13: 217\n14: 555\n15: 0177\n"), std::string::npos) << fields;
  EXPECT_EQ(cards_by_uid(ours).count(eve), 1u) << "khard's UID was not kept";

  vdirsyncer_sync("ours");
  vdirsyncer_sync("phone");
  EXPECT_NE(cards_by_uid(phone)[uid].find("NICKNAME:Chez"), std::string::npos);
  EXPECT_EQ(cards_by_uid(phone).count(eve), 1u);
}

// abook keeps a TEL typed work, home, cell or fax: both of Ann's phones,
// from our folder and from the phone's (as the server wrote them back).
TEST_F(CardDavSync, AbookKeepsBothPhonesOfOurCardsAndThePhones) {
  if (!installed("abook")) GTEST_SKIP() << "abook is not installed";
  for (const std::string& folder : {ours, phone}) {
    SCOPED_TRACE(folder);
    std::string all;
    for (const std::string& name : interchange_test::cards_in(folder)) {
      all += read_file(folder + "/" + name);
    }
    write_file(scratch.file("all.vcf"), all);
    ProgramRun run = run_in(scratch.path, "abook",
                            {"--convert", "--informat", "vcard", "--infile", "all.vcf",
                             "--outformat", "abook", "--outfile", "-"},
                            "", {"HOME=" + scratch.path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count(run.out, "\nname="), CONTACTS) << run.out;
    EXPECT_NE(run.out.find("name=Mrs. Ann M. Baker\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("workphone=(217) 555-0142\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nphone=(312) 556-9876\n"), std::string::npos) << run.out;
  }
}

}  // namespace
