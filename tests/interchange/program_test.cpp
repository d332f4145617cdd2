// The interchange program on real directories: the round trip through
// every export is exact, the directory lock refuses it, malformed input
// adds nothing, cuts are listed with their own exit status, and the
// command line answers as the other programs' do.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "interchange/store.h"
#include "platform/exit_status.h"
#include "platform/files.h"
#include "tests/contacts/database_check.h"
#include "tests/engine/tree_checker.h"
#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"
#include "tests/support/file_faults.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::interchange;
using interchange_test::records_in_use;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

struct InterchangeProgram : ::testing::Test {
  ScratchDirectory scratch;
  std::string data = scratch.file("data");
  void SetUp() override { fs::create_directory(data); }
  std::string fresh(const std::string& name) {
    std::string dir = scratch.file(name);
    fs::create_directory(dir);
    return dir;
  }
};

using interchange_test::cards_in;

// What the seven indexes of the database in `dir` and its records disagree
// on, as the program's open finds them ("" when every order holds every
// contact); the current directory is left as it was.
std::string disagreements_in(const std::string& dir) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  engine::engine_init();
  contacts::open_database(interchange_test::no_hook);
  std::string found = contacts_test::database_disagreements();
  contacts::close_database();
  fs::current_path(previous);
  return found;
}

std::vector<contacts::FormFields> with_twins() {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.push_back(list[0]);  // two identical contacts stay two
  list.push_back(list[0]);
  // More than ten, so that the import's eleventh change flushes.
  for (int k = 1; k <= 6; ++k) list.push_back(interchange_test::full_width_contact(k * 41));
  return list;
}

TEST_F(InterchangeProgram, ExportThenImportIntoAnEmptyDirectoryGivesTheSameRecords) {
  interchange_test::make_database(data, with_twins());
  std::vector<std::string> original = records_in_use(data);
  ASSERT_EQ(original.size(), with_twins().size());
  struct Way {
    std::string format, target;
  } ways[] = {{"vcard", "../all.vcf"}, {"csv", "../all.csv"}, {"vcard", "../cards/"}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.target);
    interchange_test::ProgramRun out = interchange(data, {"export", way.format, way.target});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::string target = fresh("into-" + way.format + std::to_string(way.target.size()));
    interchange_test::ProgramRun in = interchange(target, {"import", data + "/" + way.target});
    ASSERT_EQ(in.exit_code, 0) << in.err;
    EXPECT_EQ(records_in_use(target), original);
    // The seven indexes hold every contact's keys.
    EXPECT_EQ(disagreements_in(target), "");
  }
  EXPECT_EQ(cards_in(scratch.file("cards")).size(), original.size()) << "twins get a file each";
  // Exported again, the imported contacts give the same cards, UIDs included.
  interchange_test::ProgramRun again =
      interchange(scratch.file("into-vcard10"), {"export", "vcard", "-"});
  EXPECT_EQ(again.out, read_file(scratch.file("all.vcf")));
}

// An export into a directory that an earlier one filled left the cards of
// contacts deleted or changed since beside the new ones: an address book
// showed them twice. Its own untouched cards go; others' cards stay.
TEST_F(InterchangeProgram, ADirectoryExportAgainRemovesOnlyItsOwnStaleCards) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(3);
  interchange_test::make_database(data, list);
  std::string cards = scratch.file("cards") + "/";
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  std::vector<std::string> first = cards_in(cards);
  ASSERT_EQ(first.size(), 3u);
  write_file(cards + "from-khard.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\nEND:VCARD\r\n");

  // Two contacts change: their old cards are stale, one of them edited
  // since by another program.
  fs::remove_all(data);
  fs::create_directory(data);
  list[1].city = "Elsewhere";
  list[2].city = "Nowhere";
  interchange_test::make_database(data, list);
  // The first cards of list[1] and list[2]: those whose UID is not
  // written again.
  interchange_test::ProgramRun again = interchange(data, {"export", "vcard", "-"});
  std::vector<std::string> stale;
  for (const std::string& name : first) {
    if (again.out.find(name.substr(0, name.size() - 4)) == std::string::npos) stale.push_back(name);
  }
  ASSERT_EQ(stale.size(), 2u);
  write_file(cards + stale[1], read_file(cards + stale[1]) + "NOTE:mine\r\n");

  interchange_test::ProgramRun run = interchange(data, {"export", "vcard", cards});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> now = cards_in(cards);
  EXPECT_EQ(std::count(now.begin(), now.end(), stale[0]), 0) << "untouched stale card removed";
  EXPECT_EQ(std::count(now.begin(), now.end(), stale[1]), 1) << "edited card kept";
  EXPECT_NE(run.err.find(stale[1]), std::string::npos) << run.err;
  EXPECT_EQ(std::count(now.begin(), now.end(), "from-khard.vcf"), 1);
  EXPECT_EQ(now.size(), 3u + 2u) << "three cards, the edited one and khard's";
}

// Files named as an export's temporary files: left by a killed export,
// or another program's.
enum class Planted { stale, recent, held, plain_file, link, directory };
struct PlantedFile {
  std::string name;
  Planted kind;
  bool stays;  // after the next export
};

// Plants `files` in `dir`: a stale one last written an hour ago, a recent
// one an hour ahead (begun after the export), a held one locked as a live
// export holds its own (in `lock`), a link to `other`.
void plant(const std::string& dir, const std::vector<PlantedFile>& files, const std::string& other,
           platform::FileDescriptor& lock) {
  const auto hour = std::chrono::hours(1);
  for (const PlantedFile& file : files) {
    const std::string path = dir + file.name;
    switch (file.kind) {
      case Planted::link:
        fs::create_symlink(other, path);
        continue;
      case Planted::directory:
        fs::create_directory(path);
        break;
      default:
        write_file(path, "part of an export");
    }
    fs::last_write_time(
        path, fs::file_time_type::clock::now() + (file.kind == Planted::recent ? hour : -hour));
    if (file.kind == Planted::held) {
      lock = platform::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(lock.fd, LOCK_EX), 0);
    }
  }
}

// What went wrong: an export killed between creating its temporary file
// and renaming it over the target left the temporary beside the target,
// and nothing ever removed it. The next export to that target removes
// those its killed runs left, and nothing else.
TEST_F(InterchangeProgram, AnExportRemovesTheTemporariesItsKilledRunsLeftAndNothingElse) {
  interchange_test::make_database(data, interchange_test::tricky_contacts());
  const std::string out = fresh("out") + "/";
  const std::string other = scratch.file("elsewhere.csv");
  write_file(other, "someone's file");
  using enum Planted;
  const std::vector<PlantedFile> rows = {
      {"all.csv.interchange-aB3xY9", stale, false},
      {"all.csv.interchange-Zz0000", stale, false},
      {"all.csv.interchange-Fresh1", recent, true},  // begun after this export
      {"all.csv.interchange-Held22", held, true},    // a live export's
      {"all.csv.interchange-Short", stale, true},    // not mkstemp's six
      {"all.csv.interchange-ab-d_f", stale, true},   // not letters and digits
      {"all.csv.interchange-aB3xY9.bak", stale, true},
      {"other.csv.interchange-aB3xY9", stale, true},  // another target's
      {"all.csv.interchange-Link99", link, true},     // the file it names stays too
      {"all.csv.interchange-Dir999", directory, true},
      {"all.csv.interchange", plain_file, true},
  };
  platform::FileDescriptor lock;
  plant(out, rows, other, lock);
  interchange_test::ProgramRun run = interchange(data, {"export", "csv", out + "all.csv"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(read_file(out + "all.csv").find("\"first_name\""), std::string::npos);
  for (const PlantedFile& row : rows) {
    EXPECT_EQ(fs::exists(fs::symlink_status(out + row.name)), row.stays) << row.name;
  }
  EXPECT_EQ(read_file(other), "someone's file");
}

// The names in `dir` that hold ".interchange-": temporary files.
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".interchange-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// What went wrong: a directory export killed part way left the temporary
// file of the card it was writing (or of its list) in the directory, where
// nothing ever removed it. The next directory export removes what killed
// ones left of their cards and their list, and nothing else.
TEST_F(InterchangeProgram, ADirectoryExportRemovesWhatItsKilledRunsLeftAndNothingElse) {
  std::vector<contacts::FormFields> list;
  for (int k = 0; k < 300; ++k) list.push_back(interchange_test::full_width_contact(k * 7));
  interchange_test::make_database(data, list);
  const std::string cards = fresh("cards") + "/";
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  // Exports stopped at moments inside their length, and killed at the first
  // stop that finds a card's temporary file (a card is written between its
  // mkstemp and its rename). Looking while it is stopped makes this
  // independent of how fast a loaded machine runs it.
  std::mt19937 rng(7);
  std::vector<std::string> left;
  for (int run = 0; run < 50 && left.empty(); ++run) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      if (::chdir(data.c_str()) != 0) ::_exit(98);
      ::execl(INTERCHANGE_PATH, "interchange", "export", "vcard", cards.c_str(), nullptr);
      ::_exit(99);
    }
    for (;;) {
      ::usleep(static_cast<useconds_t>(50 + rng() % 400));
      ::kill(child, SIGSTOP);
      int status = 0;
      if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) break;  // it ended
      left = temporaries_in(cards);
      if (!left.empty()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        break;
      }
      ::kill(child, SIGCONT);
    }
  }
  ASSERT_FALSE(left.empty()) << "no kill left a temporary file";
  const std::string other = scratch.file("elsewhere.vcf");
  write_file(other, "someone's file");
  using enum Planted;
  const std::vector<PlantedFile> rows = {
      {"a.vcf.interchange-aB3xY9", stale, false},            // a card's, from an older kill
      {".cordexa-export.interchange-Zz0000", stale, false},  // the list's
      {"a.vcf.interchange-Fresh1", recent, true},            // begun after this export
      {"a.vcf.interchange-Held22", held, true},              // a live export's
      {"a.vcf.interchange-Link99", link, true},
      {"a.vcf.interchange-Dir999", directory, true},
      {"a.vcf.interchange-Short", stale, true},       // not mkstemp's six
      {"photo.jpg.interchange-aB3xY9", stale, true},  // no card's
      {".vcf.interchange-aB3xY9", stale, true},
  };
  platform::FileDescriptor lock;
  plant(cards, rows, other, lock);
  interchange_test::ProgramRun run = interchange(data, {"export", "vcard", cards});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(cards + name)) << name;
  for (const PlantedFile& row : rows) {
    EXPECT_EQ(fs::exists(fs::symlink_status(cards + row.name)), row.stays) << row.name;
  }
  EXPECT_EQ(read_file(other), "someone's file");
  EXPECT_EQ(cards_in(cards).size(), list.size());
}

// In the child, before the program starts: root reads and writes any
// file, so a test of permissions runs the program as nobody then.
void as_nobody() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(97);
}

// A data file whose header is damaged over whole records, and one that
// may not be read, are named for what they are, with what to do, by both
// commands, and nothing is changed (the packer recovers the first:
// tests/packer). Root reads any file: the second runs as nobody then.
TEST_F(InterchangeProgram, ADamagedHeaderOrAnUnreadableDataFileIsNamedAndNothingChanges) {
  interchange_test::make_database(data, interchange_test::tricky_contacts());
  write_file(scratch.file("in.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n");
  const std::string dat = data + "/CORDEXA.DAT";
  const std::string whole = read_file(dat);
  struct Row {
    const char* what;
    void (*make)(const std::string& dat, const std::string& whole);
    std::string message;
  } rows[] = {
      {"a damaged header",
       [](const std::string& file, const std::string& bytes) {
         write_file(file, std::string("\x7fz\x01\x80qqqqqqqq\x34\x12", 14) + bytes.substr(14));
       },
       "Damaged header in CORDEXA.DAT: run cordexa pack\n"},
      {"a file that may not be read",
       [](const std::string& file, const std::string& bytes) {
         write_file(file, bytes);
         fs::permissions(file, fs::perms::none);
       },
       "Could not read data file: CORDEXA.DAT\n"},
  };
  // The scratch directories open to nobody, the data directory writable.
  fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  fs::permissions(data, fs::perms::all);
  fs::permissions(scratch.file("in.vcf"), fs::perms::others_read, fs::perm_options::add);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(dat);
    row.make(dat, whole);
    const std::string before = read_file(dat);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "csv", "-"}, {"import", "../in.vcf"}}) {
      SCOPED_TRACE(args[0]);
      interchange_test::ProgramRun run =
          interchange_test::run_in(data, INTERCHANGE_PATH, args, "", {}, as_nobody);
      EXPECT_NE(run.exit_code, 0);
      EXPECT_NE(run.err.find("cordexa " + args[0] + ": " + row.message), std::string::npos)
          << run.err;
      EXPECT_EQ(run.out, "");
    }
    fs::permissions(dat, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(dat), before);
  }
}

// What went wrong: an index file we may read but not write (mode 444)
// ended an import, and an export that had to recover first, in engine
// error 5. It is removed and rebuilt, as one we may not read is; where the
// directory does not let it go, the message names it and what to do. An
// export with nothing to recover reads it as it is.
TEST_F(InterchangeProgram, AnIndexFileWeMayNotWriteIsRebuiltOrNamed) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(3);
  interchange_test::make_database(data, list);
  write_file(scratch.file("in.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n");
  fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  fs::permissions(scratch.file("in.vcf"), fs::perms::others_read, fs::perm_options::add);
  const std::string base = scratch.file("base");
  fs::rename(data, base);
  const std::string ix1 = data + "/CORDEXA.IX1";
  const std::string vcard[] = {"export", "vcard", "-"};
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool marked;        // the data file holds the "in use" mark: the export recovers
    bool writable_dir;  // the index may be removed
    int exit_code;
    std::string err;     // part of standard error
    bool index_kept;     // the index file stays as it was, mode 444
    int contacts_after;  // in the data file
  } rows[] = {
      {"export", {vcard, vcard + 3}, false, true, 0, "", true, 3},
      {"export after an unclean end", {vcard, vcard + 3}, true, true, 0, "", false, 3},
      {"import", {"import", "../in.vcf"}, false, true, 0, "", false, 4},
      {"import, the directory not ours to write",
       {"import", "../in.vcf"},
       false,
       false,
       platform::EXIT_STOPPED,
       "cordexa import: Cannot write CORDEXA.IX1: make it writable or delete it\n",
       true,
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(data);
    fs::copy(base, data);
    if (row.marked) {
      std::string bytes = read_file(data + "/CORDEXA.DAT");
      bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
      write_file(data + "/CORDEXA.DAT", bytes);
    }
    if (::geteuid() == 0) {
      for (const auto& entry : fs::directory_iterator(data)) {
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    }
    const std::string index_before = read_file(ix1);
    fs::permissions(ix1, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (!row.writable_dir) fs::permissions(data, fs::perms::owner_write, fs::perm_options::remove);
    interchange_test::ProgramRun run =
        interchange_test::run_in(data, INTERCHANGE_PATH, row.args, "", {}, as_nobody);
    fs::permissions(data, fs::perms::owner_all);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    if (row.args[0] == "export") {
      size_t cards = 0;
      for (size_t at = 0; (at = run.out.find("BEGIN:VCARD", at)) != std::string::npos; ++at)
        ++cards;
      EXPECT_EQ(cards, list.size());
    }
    const bool kept = (fs::status(ix1).permissions() & fs::perms::owner_write) == fs::perms::none;
    EXPECT_EQ(kept, row.index_kept);
    if (row.index_kept) {
      EXPECT_EQ(read_file(ix1), index_before);
    }
    EXPECT_EQ(records_in_use(data).size(), static_cast<size_t>(row.contacts_after));
    if (row.exit_code == 0) {
      EXPECT_EQ(disagreements_in(data), "") << "every order holds every contact";
    }
  }
}

// A pack cut between a move's copy and the mark on its source leaves the
// contact in use at two places, with the move in record 0's journal. The
// export read it twice, and the import's header writes cleared the
// journal, so the twin stayed for good. Both now finish the move first.
TEST_F(InterchangeProgram, ACutPackIsFinishedBeforeAnExportOrAnImport) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(3);
  interchange_test::make_database(data, list);
  constexpr size_t SIZE = contacts::CONTACT_RECORD_SIZE;
  std::string bytes = read_file(data + "/CORDEXA.DAT");
  // Record 2 deleted, then record 3 copied into it; the journal names the
  // move (the single-move form) and the mark says the packer was open.
  bytes.replace(2 * SIZE, SIZE, bytes.substr(3 * SIZE, SIZE));
  bytes.replace(14, 20,
                "PACKMOVE" + test_support::le32(2) + test_support::le32(3) +
                    test_support::le32(2 ^ 3 ^ 0x4D4F5645));
  bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
  std::vector<std::string> in_use_after = {bytes.substr(SIZE, SIZE), bytes.substr(3 * SIZE, SIZE)};
  std::sort(in_use_after.begin(), in_use_after.end());
  const std::string cut = bytes;

  write_file(data + "/CORDEXA.DAT", cut);
  interchange_test::ProgramRun out = interchange(data, {"export", "vcard", "-"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  size_t cards = 0;
  for (size_t at = 0; (at = out.out.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++cards;
  EXPECT_EQ(cards, 2u) << "a contact exported twice";
  EXPECT_EQ(records_in_use(data), in_use_after);
  EXPECT_EQ(read_file(data + "/CORDEXA.DAT").substr(14, 20), std::string(20, '\0'));

  std::string other = fresh("other");
  interchange_test::make_database(other, {interchange_test::full_width_contact(7)});
  ASSERT_EQ(interchange(other, {"export", "csv", "../one.csv"}).exit_code, 0);
  write_file(data + "/CORDEXA.DAT", cut);
  interchange_test::ProgramRun in = interchange(data, {"import", "../one.csv"});
  ASSERT_EQ(in.exit_code, 0) << in.err;
  std::vector<std::string> now = records_in_use(data);
  EXPECT_EQ(now.size(), 3u) << "two contacts, and the one imported";
  EXPECT_EQ(std::count(now.begin(), now.end(), in_use_after[0]) +
                std::count(now.begin(), now.end(), in_use_after[1]),
            2)
      << "a contact in use twice";
}

// Bytes in record 0 behind the header that are no journal (a file from
// elsewhere, a damaged one) sent the export round finishing a change that
// was never cut, without end, until the stack ran out. They are read past,
// and the file is not written.
TEST_F(InterchangeProgram, BytesInRecordZeroThatAreNoJournalAreLeftAlone) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(2);
  interchange_test::make_database(data, list);
  std::string bytes = read_file(data + "/CORDEXA.DAT");
  bytes.replace(14, 12, "PACKMOVDjunk");
  write_file(data + "/CORDEXA.DAT", bytes);
  interchange_test::ProgramRun out = interchange(data, {"export", "vcard", "-"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  size_t cards = 0;
  for (size_t at = 0; (at = out.out.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++cards;
  EXPECT_EQ(cards, 2u);
  EXPECT_EQ(read_file(data + "/CORDEXA.DAT"), bytes);
}

TEST_F(InterchangeProgram, TheDirectoryLockRefusesBothCommandsAndNothingChanges) {
  interchange_test::make_database(data, {contacts_test::sample_contact()});
  write_file(scratch.file("in.vcf"), "BEGIN:VCARD\r\nFN:New One\r\nEND:VCARD\r\n");
  std::string before = read_file(data + "/CORDEXA.DAT");
  int fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  for (auto args : std::vector<std::vector<std::string>>{{"import", "../in.vcf"},
                                                         {"export", "vcard", "../out.vcf"}}) {
    interchange_test::ProgramRun run = interchange(data, args);
    EXPECT_EQ(run.exit_code, platform::EXIT_BUSY) << args[0];
    EXPECT_NE(run.err.find("cordexa " + args[0] + ": The database in this directory is in use"),
              std::string::npos)
        << run.err;
  }
  ::close(fd);
  EXPECT_EQ(read_file(data + "/CORDEXA.DAT"), before);
  EXPECT_FALSE(test_support::file_exists(scratch.file("out.vcf")));
}

TEST_F(InterchangeProgram, MalformedInputIsNamedWithItsLineAndNothingIsAdded) {
  write_file(scratch.file("good.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Good\r\nEND:VCARD\r\n");
  write_file(scratch.file("bad.vcf"), "BEGIN:VCARD\r\nFN:Bad\r\nno colon here\r\nEND:VCARD\r\n");
  write_file(scratch.file("bad.csv"), "\"title\",\"first_name\"\r\n");
  interchange_test::ProgramRun run =
      interchange(data, {"import", "../good.vcf", "../bad.vcf", "../bad.csv"});
  EXPECT_EQ(run.exit_code, platform::EXIT_NOT_DONE);
  EXPECT_NE(run.err.find("../bad.vcf:3:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("../bad.csv:1:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nothing imported"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(InterchangeProgram, ValuesThatDoNotFitAreListedAndTheExitSaysSo) {
  std::string card =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bartholomew Featherstonehaugh-Cholmondeley\r\n"
      "ADR:;;1 Long Road;Llanfairpwllgwyngyllgogerychwyrndrobwll;Gwynedd;LL61 5UJ;United "
      "Kingdom\r\n"
      "TEL:+44 1248 714 000\r\nEND:VCARD\r\n";
  interchange_test::ProgramRun run = interchange(data, {"import", "-"}, card);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  for (const char* field :
       {"last_name: cut", "city: cut", "state: cut", "country: cut", "TEL: kept in a note line"}) {
    EXPECT_NE(run.err.find(field), std::string::npos) << field << "\n" << run.err;
  }
  EXPECT_NE(run.err.find("standard input:1: Bartholomew"), std::string::npos) << run.err;
  // What went wrong: "1 contacts imported".
  EXPECT_NE(run.err.find("\ncordexa import: 1 contact imported; "), std::string::npos) << run.err;
  EXPECT_EQ(records_in_use(data).size(), 1u);
}

// A transliterated name, a NUL or a property not imported gave exit 0,
// though the manual gives 3 for any change; a NOTE's ESC ] 0; reached
// the terminal in the list of changes and set its window title.
TEST_F(InterchangeProgram, AnyChangeGivesItsExitAndTheListShowsControlsEscaped) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\n";
  const std::string end = "END:VCARD\r\n";
  struct Row {
    std::string lines;
    int exit_code;
    std::string err;
  } rows[] = {
      {"", 0, "1 contact imported.\n"},
      {"ORG:\xC5\x81\xC3\xB3"
       "d\xC5\xBA Works\r\n",
       3, "activity: characters without a CP437"},
      {std::string("NOTE:a\0b\r\n", 10), 3, "(was \"a\\x00b\")"},
      {"CATEGORIES:golf\r\n", 3, "not imported, with no field for them: CATEGORIES (1)"},
      {"TEL;TYPE=cell:(212) 555-0101\r\n", 3, "TEL;TYPE=cell (1)"},
      {"EMAIL:jane@example.com\r\n", 3, "EMAIL: kept in a note line"},
      {"NOTE:\x1B]0;owned\x07\r\n", 3, "(was \"\\x1B]0;owned\\x07\")"},
      {"TEL;TYPE=\"\x1B]0;x\x07\":(212) 555-0101\r\n", 3, "TEL;TYPE=\\x1B]0;x\\x07 (1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    std::string dir = fresh("status" + std::to_string(&row - rows));
    interchange_test::ProgramRun run = interchange(dir, {"import", "-"}, head + row.lines + end);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << "a control character reached stderr";
    EXPECT_EQ(records_in_use(dir).size(), 1u);
  }
}

TEST_F(InterchangeProgram, AFileErrorStopsTheImportWithTheCountAndItsOwnExit) {
  write_file(scratch.file("in.vcf"), "BEGIN:VCARD\r\nFN:New One\r\nEND:VCARD\r\n");
  struct Row {
    std::string what;
    void (*make)(const std::string& dir);
    std::string message;
  } rows[] = {
      {"a data file of another record size",
       [](const std::string& dir) { write_file(dir + "/CORDEXA.DAT", std::string(100, 'x')); },
       "record engine stopped"},
      {"a data file that cannot be read",
       [](const std::string& dir) { fs::create_directory(dir + "/CORDEXA.DAT"); },
       "Could not read the data file CORDEXA.DAT: Is a directory"},
  };
  for (const Row& row : rows) {
    std::string dir = fresh("stop" + std::to_string(row.message.size()));
    row.make(dir);
    interchange_test::ProgramRun run = interchange(dir, {"import", "../in.vcf"});
    EXPECT_EQ(run.exit_code, 4) << row.what << "\n" << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.what << "\n" << run.err;
    EXPECT_NE(
        run.err.find("cordexa import: 0 of 1 contact added: an import adds all or nothing.\n"),
        std::string::npos)
        << run.err;
  }
}

// A signal stopped an export or import with status 4, the status of a
// file error; it now has 128 + its number (the first signal's, when more
// come). In a child: the request stays raised.
TEST(InterchangeStop, ASignalStopsWithItsOwnStatus) {
  EXPECT_EXIT(
      {
        interchange::install_stop_signals();
        std::raise(SIGHUP);
        std::raise(SIGTERM);
        std::exit(interchange::stop_requested() ? interchange::stop_status() : 0);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

// What went wrong: the export read CORDEXA.DAT raw with recovery rules of
// its own. After a power cut that kept an add's larger file but lost its
// page, it wrote a blank "(no name)" card for the record of zeros that the
// main program's start frees, and an import made the phantom a contact.
// Through the database's open it sees what the main program shows; a
// read-only copy is read as it is, the record of zeros left out too.
TEST_F(InterchangeProgram, AnExportAfterAPowerCutHasNoCardForARecordOfZeros) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(2);
  interchange_test::make_database(data, list);
  // What the power cut leaves: the mark, and a record of zeros at the end.
  std::string bytes = read_file(data + "/CORDEXA.DAT");
  bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
  bytes += std::string(contacts::CONTACT_RECORD_SIZE, '\0');
  write_file(data + "/CORDEXA.DAT", bytes);
  std::string copy = fresh("copy");
  for (const fs::directory_entry& e : fs::directory_iterator(data)) {
    fs::copy_file(e.path(), copy + "/" + e.path().filename().string());
  }
  // The read-only copy: files anyone may read and nobody but root write,
  // read by a user other than root (root writes any file).
  for (const fs::directory_entry& e : fs::directory_iterator(copy)) {
    fs::permissions(e.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  for (const std::string& dir : {scratch.path, copy}) {
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  for (const std::string& dir : {data, copy}) {
    SCOPED_TRACE(dir);
    interchange_test::ProgramRun run =
        dir == copy && ::geteuid() == 0
            ? interchange_test::run_in(dir, "setpriv",
                                       {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        INTERCHANGE_PATH, "export", "vcard", "-"})
            : interchange(dir, {"export", "vcard", "-"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    size_t cards = 0;
    for (size_t at = 0; (at = run.out.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++cards;
    EXPECT_EQ(cards, 2u) << run.out;
    EXPECT_EQ(run.out.find("(no name)"), std::string::npos);
  }
  // Recovered where it could be written: the record of zeros is free, the
  // indexes rebuilt, the close clean.
  EXPECT_EQ(records_in_use(data).size(), 2u);
  EXPECT_EQ(engine_test::data_file_problems(data + "/CORDEXA.DAT"), "");
  EXPECT_EQ(read_file(copy + "/CORDEXA.DAT"), bytes) << "the copy is read as it is";
}

// What went wrong: the import took no part in the start's repairs. A full
// disk in the middle of one left a record without all its index entries,
// and a later import after space was freed exited 0 and left the damage.
// Both open the database through the same path now: the later import
// finds the mark, rebuilds, and the files close whole. And an import adds
// all or nothing: wherever the disk fills (the journal, the records, the
// index build, the commit), the data file's records are as before it.
TEST_F(InterchangeProgram, AnImportAfterOneAFullDiskCutRepairsTheDatabase) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  std::vector<interchange::ImportedContact> cards;
  for (size_t i = 1; i < list.size(); ++i) cards.push_back({list[i], {}, {}, 0});
  // A database of one contact, then an import whose disk fills at file
  // operation `nth` (at that one alone, or from there on: then the undo
  // is left to the next open); its exit status.
  auto cut_import = [&](long nth) {
    fs::remove_all(data);
    fs::create_directory(data);
    interchange_test::make_database(data, {list[0]});
    fs::current_path(data);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      // The stop's message is not this test's output: it is kept aside.
      ::dup2(::open("../stop.err", O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      file_faults::inject_file_fault(nth, ENOSPC, file_faults::FaultKind::fail, nth % 2 == 0);
      size_t next = 0;
      interchange::add_imported(
          cards.size(),
          [&](contacts::ContactRecord& record) {
            if (next == cards.size()) return false;
            contacts::fields_to_record(cards[next++].fields, record);
            return true;
          },
          nullptr);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::current_path(scratch.path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  interchange_test::make_database(data, {list[0]});
  const std::string before = read_file(data + "/CORDEXA.DAT");
  // The disk fills at each file operation in turn (the journal, the
  // records, the index build, the commit) until the import ends.
  long cuts = 0;
  for (long nth = 1; nth < 3000; nth += 3) {
    int status = cut_import(nth);
    if (status == 0) {
      ASSERT_EQ(records_in_use(data).size(), 1 + cards.size());
      break;
    }
    ASSERT_EQ(status, interchange::EXIT_STOPPED);
    ++cuts;
    std::string said = read_file(scratch.file("stop.err"));
    SCOPED_TRACE("cut at file operation " + std::to_string(nth) + ": " + said);
    // The next open (an export's) finds what the import left undone.
    ASSERT_EQ(interchange(data, {"export", "csv", "-"}).exit_code, 0);
    ASSERT_FALSE(fs::exists(data + "/CORDEXA.JNL"));
    if (said.find(std::to_string(cards.size()) + " of " + std::to_string(cards.size()) +
                  " contacts added: the import was whole") != std::string::npos) {
      // Cut after its commit: whole, as it says.
      ASSERT_EQ(records_in_use(data).size(), 1 + cards.size());
      continue;
    }
    ASSERT_NE(said.find(interchange::nothing_added_text(cards.size())), std::string::npos);
    ASSERT_EQ(records_in_use(data).size(), 1u);
    std::string after = read_file(data + "/CORDEXA.DAT");
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after.substr(contacts::CONTACT_RECORD_SIZE),
              before.substr(contacts::CONTACT_RECORD_SIZE));
  }
  ASSERT_GT(cuts, 10);
  ASSERT_EQ(cut_import(61), interchange::EXIT_STOPPED);
  size_t on_file = records_in_use(data).size();

  write_file(scratch.file("one.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Late One\r\nEND:VCARD\r\n");
  interchange_test::ProgramRun run = interchange(data, {"import", "../one.vcf"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Closed clean: without the mark, the check's own open below recovers
  // nothing, so it sees the files as the import left them.
  std::string bytes = read_file(data + "/CORDEXA.DAT");
  ASSERT_FALSE(
      engine::holds_in_use_mark(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(records_in_use(data).size(), on_file + 1);
  fs::current_path(data);
  engine::engine_init();
  contacts::open_database(interchange_test::no_hook);
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
  EXPECT_EQ(engine_test::data_file_problems("CORDEXA.DAT"), "");
  fs::current_path(scratch.path);
}

TEST_F(InterchangeProgram, TheCommandLine) {
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;  // parts each must hold
  } rows[] = {
      {{"--help"}, 0, "export|import", ""},
      {{"--version"}, 0, "3.20", ""},
      // As the cordexa command runs it: the command word first.
      {{"export", "--help"}, 0, "Exit status", ""},
      {{"import", "--help"}, 0, "Exit status", ""},
      {{"export", "--version"}, 0, "cordexa export 3.20", ""},
      {{}, 2, "", "Usage:"},
      {{"export"}, 2, "", "Usage: cordexa export"},
      {{"export", "pdf", "x"}, 2, "", "formats"},
      {{"export", "csv", "a", "b"}, 2, "", "Usage: cordexa export"},
      {{"export", "--frob"}, 2, "", "Usage: cordexa export"},
      {{"import"}, 2, "", "Usage: cordexa import"},
      {{"--frob"}, 2, "", "Usage:"},
      {{"frob"}, 2, "", "Usage:"},
      {{"import", "missing.vcf"}, 5, "", "cordexa import: missing.vcf"},
      {{"export", "vcard", "x.vcf"}, 5, "", "cordexa export: no database"},
      // Help wherever it stands before "--": it wrote a file named
      // "--help" and ended with 0.
      {{"export", "vcard", "--help"}, 0, "Usage: cordexa export", ""},
      {{"export", "vcard", "x.vcf", "-h"}, 0, "Usage: cordexa export", ""},
      {{"import", "a.vcf", "--help"}, 0, "Usage: cordexa import", ""},
      {{"export", "--frob", "--help"}, 0, "Usage: cordexa export", ""},
      // A name that begins with "-" is an option unless it follows "--".
      {{"export", "vcard", "-x"}, 2, "", "cordexa export: invalid option -- 'x'"},
      {{"import", "--x.vcf"}, 2, "", "cordexa import: unrecognized option '--x.vcf'"},
      {{"export", "vcard", "--", "-x.vcf"}, 5, "", "cordexa export: no database"},
      {{"import", "--", "--help"}, 5, "", "cordexa import: --help"},
      {{"export", "vcard", "-"}, 5, "", "cordexa export: no database"},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (const std::string& a : row.args) joined += a + " ";
    interchange_test::ProgramRun run = interchange(data, row.args);
    EXPECT_EQ(run.exit_code, row.exit_code) << joined << run.err;
    EXPECT_NE(run.out.find(row.out), std::string::npos) << joined;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << joined << run.err;
    if (row.exit_code == 0) {
      EXPECT_EQ(run.err, "") << joined;
    }
    EXPECT_EQ(run.err.find("interchange"), std::string::npos) << joined << run.err;
    EXPECT_TRUE(fs::is_empty(data)) << joined << " touched the directory";
  }
}

// The calendar export wrote every Next Date, decades of past ones among
// them (most of 67,429 events in the 1990s for 90,000 contacts), which
// flooded calcurse. It writes those from today on unless asked otherwise.
TEST_F(InterchangeProgram, TheCalendarHasAReminderForEachRealNextDateFromTheStartOn) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list[0].next_date = "03/15/60";  // 2060
  list[3].next_date = "12/31/99";  // 1999
  interchange_test::make_database(data, list);
  struct Row {
    std::vector<std::string> options;
    int exit_code;
    std::vector<std::string> days;  // the events' DTSTARTs
    std::string err;                // a part standard error must hold
  } rows[] = {
      {{}, 0, {"20600315"}, "before "},
      {{"--all"}, 0, {"19991231", "20600315"}, ""},
      {{"--from", "12/31/99"}, 0, {"19991231", "20600315"}, ""},
      {{"--from=2000-01-01"}, 0, {"20600315"}, "before 01/01/2000"},
      {{"--from", "01/01/1999"}, 0, {"19991231", "20600315"}, ""},
      {{"--from", "03/16/60"}, 0, {}, "2 contacts have a next date before 03/16/2060"},
      {{"--from", "02/30/27"}, 2, {}, "--from takes a date"},
      {{"--from", "tomorrow"}, 2, {}, "--from takes a date"},
      {{"--all", "--from", "01/01/99"}, 2, {}, "exclude each other"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"export", "ics"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("-");
    std::string joined;
    for (const std::string& a : row.options) joined += a + " ";
    interchange_test::ProgramRun run = interchange(data, args);
    EXPECT_EQ(run.exit_code, row.exit_code) << joined << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << joined << run.err;
    std::vector<std::string> days;
    const std::string key = "DTSTART;VALUE=DATE:";
    for (size_t at = 0; (at = run.out.find(key, at)) != std::string::npos; at += key.size()) {
      days.push_back(run.out.substr(at + key.size(), 8));
    }
    std::sort(days.begin(), days.end());
    EXPECT_EQ(days, row.days) << joined;
    if (row.options == std::vector<std::string>{"--all"}) {
      const std::string& ics = run.out;
      EXPECT_NE(ics.find("SUMMARY:Mrs. Ann M. Baker"), std::string::npos);
      EXPECT_NE(ics.find("Last contact: 05/12/1988"), std::string::npos) << ics;
      EXPECT_NE(ics.find("BEGIN:VALARM"), std::string::npos);
      // 02/29/25 is no real date, nor are the full-width contacts' dates.
      EXPECT_NE(run.err.find("not a real date"), std::string::npos);
    }
  }
  interchange_test::ProgramRun csv = interchange(data, {"export", "csv", "--all", "-"});
  EXPECT_EQ(csv.exit_code, 2) << "--all is for ics only";
}

}  // namespace
