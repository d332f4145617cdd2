// The interchange program at the edges of size and of its inputs: a data
// file past 2 GiB, inputs read a piece at a time with the lines they had,
// inputs that are no files, the lock taken only for good input, a disk
// that fills in the middle of an import, the progress lines on a terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "interchange/contact_card.h"
#include "interchange/csv.h"
#include "platform/exit_status.h"
#include "tests/interchange/program_run.h"
#include "tests/interchange/tricky_contacts.h"

namespace {

namespace fs = std::filesystem;
using interchange_test::interchange;
using interchange_test::ProgramRun;
using test_support::read_file;
using test_support::ScratchDirectory;
using test_support::write_file;

struct InterchangeBounds : ::testing::Test {
  ScratchDirectory scratch;
  std::string data = scratch.file("data");
  void SetUp() override { fs::create_directory(data); }
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
  return count;
}

// Distinct contacts, each with its own name.
contacts::FormFields numbered_contact(int k) {
  contacts::FormFields f = contacts_test::sample_contact();
  f.last_name = "Person" + std::to_string(k);
  f.city = "Town " + std::to_string(k * 7);
  return f;
}

std::string csv_of(const std::vector<contacts::FormFields>& list) {
  std::string text;
  interchange::append_csv_header(text);
  for (const contacts::FormFields& f : list) interchange::append_csv_row(text, f);
  return text;
}

// The rows of a CSV without its header, as a set.
std::multiset<std::string> rows_of(const std::string& csv) {
  std::multiset<std::string> rows;
  size_t start = csv.find("\r\n") + 2;
  for (size_t end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2) {
    rows.insert(csv.substr(start, end - start));
  }
  return rows;
}

// The export read the whole data file in one call: past 2 GiB the read
// came back short and it failed ("cannot be read: Success"). A contact
// stored at record 3,800,000 of a sparse file is exported.
TEST_F(InterchangeBounds, AnExportReadsADataFileOverTwoGibibytes) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  list.resize(2);
  interchange_test::make_database(data, list);
  constexpr int32_t FAR = 3'800'000;
  contacts::ContactRecord far;
  contacts::fields_to_record(numbered_contact(1), far);
  int fd = ::open((data + "/CORDEXA.DAT").c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, &far, sizeof far, off_t{FAR} * off_t{sizeof far}),
            static_cast<ssize_t>(sizeof far));
  ::close(fd);
  ASSERT_GT(fs::file_size(data + "/CORDEXA.DAT"), uintmax_t{1} << 31);
  fs::current_path(data);
  engine::engine_init();
  engine::IndexFile names;
  engine::open_index_file(names, "CORDEXA.IX1", 38, true);
  engine::KeyString key;
  contacts::build_name_key(far, key);
  engine::insert_entry(names, FAR, key);
  engine::close_index_file(names);
  fs::current_path(scratch.path);

  ProgramRun run = interchange(data, {"export", "vcard", "-"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(count_of(run.out, "BEGIN:VCARD"), 3u);
  EXPECT_NE(run.out.find("UID:" + interchange::contact_uid(far, 0)), std::string::npos);
}

// The export read the data file with recovery rules of its own: after a
// power cut it wrote a "(no name)" card for a record of zeros that the
// program's start frees. It now makes the start's repairs and walks the
// name index: a record of zeros after an unclean end is no contact, and
// indexes the packer removed are rebuilt.
TEST_F(InterchangeBounds, AnExportSeesTheContactsTheProgramShows) {
  struct Row {
    std::string what;
    void (*damage)(const std::string& dir);
  } rows[] = {
      {"a record of zeros after an unclean end",
       [](const std::string& dir) {
         std::string bytes = read_file(dir + "/CORDEXA.DAT");
         bytes.replace(engine::IN_USE_MARK_OFFSET, engine::IN_USE_MARK_SIZE, engine::IN_USE_MARK);
         write_file(dir + "/CORDEXA.DAT", bytes + std::string(contacts::CONTACT_RECORD_SIZE, '\0'));
       }},
      {"the indexes removed, as the packer leaves them",
       [](const std::string& dir) {
         for (std::string_view name : contacts::INDEX_FILE_NAMES)
           fs::remove(dir + "/" + std::string(name));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string dir = scratch.file(std::to_string(row.what.size()));
    fs::create_directory(dir);
    interchange_test::make_database(dir, {numbered_contact(1), numbered_contact(2)});
    std::string before = interchange(dir, {"export", "vcard", "-"}).out;
    row.damage(dir);
    ProgramRun run = interchange(dir, {"export", "vcard", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, before);
  }
}

// An export stopped by a file error part way (here a damaged page of the
// name index) leaves neither the file nor its temporary one behind.
TEST_F(InterchangeBounds, AnExportStoppedPartWayLeavesNoFile) {
  std::vector<contacts::FormFields> list;
  for (int k = 0; k < 120; ++k) list.push_back(numbered_contact(k));
  interchange_test::make_database(data, list);
  std::string index = read_file(data + "/CORDEXA.IX1");
  const size_t page = engine::page_size(contacts::INDEX_KEY_LENGTHS[0]);
  ASSERT_GT(index.size(), 3 * page);
  index.replace(2 * page, page, std::string(page, '\xFF'));
  write_file(data + "/CORDEXA.IX1", index);
  ProgramRun run = interchange(data, {"export", "vcard", "../out.vcf"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_NE(run.err.find("record engine stopped"), std::string::npos) << run.err;
  for (const fs::directory_entry& e : fs::directory_iterator(scratch.path)) {
    EXPECT_EQ(e.path().filename().string().find("out.vcf"), std::string::npos) << e.path();
  }
}

// An export walks the name index through a page cache of its own size,
// far smaller than the index: every contact still comes, once, in name
// order, though the records lie in an order unrelated to the names.
TEST_F(InterchangeBounds, AnExportWalksAnIndexLargerThanItsCacheInNameOrder) {
  std::vector<contacts::FormFields> list;
  for (int k = 0; k < 2000; ++k) {
    // Names of one width: their order is that of the name keys.
    list.push_back(numbered_contact(k * 7919 % 2000 + 10000));
  }
  interchange_test::make_database(data, list);
  ASSERT_GT(read_file(data + "/CORDEXA.IX1").size(),
            32 * engine::page_size(contacts::INDEX_KEY_LENGTHS[0]));
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.last_name < b.last_name; });
  ProgramRun run = interchange(data, {"export", "csv", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out == csv_of(list)) << "the export is not the contacts in name order";
}

// Inputs are read a piece at a time (a card, a block of CSV rows): every
// fault and every listed change keeps the line the whole file has it on.
TEST_F(InterchangeBounds, LinesAreThoseOfTheWholeFile) {
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A B\r\nEND:VCARD\r\n";
  std::string folded = "BEGIN:VCARD\r\nFN:A\r\n B\r\nNOTE:end\r\nEND:VCARD\r\n";
  std::vector<contacts::FormFields> many;
  for (int k = 0; k < 1500; ++k) many.push_back(numbered_contact(k));
  std::string big = csv_of(many);
  // Behind the header, a row with a line break inside quotes.
  std::string broken;
  for (int n = 1; n < contacts::FIELD_COUNT; ++n) broken += "\"\",";
  big.insert(big.find("\r\n") + 2, broken + "\"two\r\nlines\"\r\n");
  std::string bad_row = big + "\"only\",\"two\"\r\n";
  std::string long_city = big;
  contacts::FormFields last = numbered_contact(9999);
  last.city = std::string(40, 'c');  // cut: listed with its line
  interchange::append_csv_row(long_city, last);
  // The import parses vCards a block of 64 KiB at a time, cut after a
  // card: lines over several blocks, folded ones among them, and a card
  // end crossing the first block's end that a folded line continues (no
  // end there, so no cut).
  std::string blocks;
  int block_lines = 0;
  for (int k = 0; blocks.size() < 3 * 65536; ++k) {
    blocks += k % 2 == 0 ? card : folded;
    block_lines += k % 2 == 0 ? 4 : 5;
  }
  std::string crossing;
  int crossing_lines = 0;
  for (; crossing.size() < 65536; crossing_lines += 4) crossing += card;
  crossing += " x\r\n" + card;
  struct Row {
    std::string text;
    int exit_code;
    std::string message;
  } rows[] = {
      {card + card + folded + card + "stray\r\n", platform::EXIT_NOT_DONE,
       "in.txt:18: not a vCard content line"},
      {blocks + "stray\r\n", platform::EXIT_NOT_DONE,
       "in.txt:" + std::to_string(block_lines + 1) + ": not a vCard content line"},
      {crossing, platform::EXIT_NOT_DONE,
       "in.txt:" + std::to_string(crossing_lines) + ": END:VCARDx inside a vCard"},
      {"\r\n\r\n" + card + "BEGIN:VCARD\r\nFN:open\r\n", platform::EXIT_NOT_DONE,
       "in.txt:7: the vCard begun here"},
      {bad_row, platform::EXIT_NOT_DONE, "in.txt:1504: a row of 2 values"},
      {long_city, 3, "Person9999: city: cut"},
  };
  for (const Row& row : rows) {
    write_file(scratch.file("in.txt"), row.text);
    std::string dir =
        scratch.file("into" + std::to_string(row.exit_code) + std::to_string(row.text.size()));
    fs::create_directory(dir);
    ProgramRun run = interchange(dir, {"import", "../in.txt"});
    EXPECT_EQ(run.exit_code, row.exit_code) << row.message << "\n" << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err.substr(0, 2000);
    if (row.exit_code == 3) {
      EXPECT_NE(run.err.find("in.txt:1504: "), std::string::npos);
    }
  }
}

// The changes are listed in the order of the inputs, standard input's (kept
// aside at the check) in its place among the files'.
TEST_F(InterchangeBounds, ChangesAreListedInTheOrderOfTheInputs) {
  auto card = [](const std::string& last) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + last + std::string(30, 'x') +
           ";Ann;;;\r\nEND:VCARD\r\n";
  };
  write_file(scratch.file("a.vcf"), card("Alpha"));
  write_file(scratch.file("b.vcf"), card("Beta"));
  ProgramRun run = interchange(data, {"import", "../a.vcf", "-", "../b.vcf"}, card("Gamma"));
  EXPECT_EQ(run.exit_code, 3) << run.err;
  size_t a = run.err.find("../a.vcf:1: Ann Alpha");
  size_t input = run.err.find("standard input:1: Ann Gamma");
  size_t b = run.err.find("../b.vcf:1: Ann Beta");
  EXPECT_TRUE(a < input && input < b && b != std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3 contacts imported"), std::string::npos) << run.err;
}

// A named pipe with no writer held the import for ever, and the lock with
// it. Only regular files are read, and standard input once.
TEST_F(InterchangeBounds, InputsThatAreNoFilesAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(scratch.file("pipe.vcf").c_str(), 0600), 0);
  fs::create_directories(scratch.file("cards/sub.vcf"));
  write_file(scratch.file("cards/a.vcf"), "BEGIN:VCARD\r\nFN:A B\r\nEND:VCARD\r\n");
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"import", "../pipe.vcf"}, "../pipe.vcf is a named pipe"},
      {{"import", "/dev/zero"}, "/dev/zero is a device"},
      {{"import", "../cards"}, "../cards/sub.vcf is a directory"},
      {{"import", "-", "-"}, "standard input is named twice"},
  };
  for (const Row& row : rows) {
    ProgramRun run = interchange(data, row.args);
    EXPECT_EQ(run.exit_code, platform::EXIT_NOT_DONE) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing imported"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(fs::is_empty(data));
}

// The lock was taken before the input was read: a malformed file was
// reported only once the program had let go of the directory.
TEST_F(InterchangeBounds, TheLockIsTakenOnlyOnceTheInputIsKnownGood) {
  write_file(scratch.file("bad.vcf"), "BEGIN:VCARD\r\nnonsense\r\nEND:VCARD\r\n");
  write_file(scratch.file("good.csv"), csv_of({numbered_contact(1)}));
  int fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ProgramRun bad = interchange(data, {"import", "../bad.vcf"});
  EXPECT_EQ(bad.exit_code, platform::EXIT_NOT_DONE);
  EXPECT_NE(bad.err.find("../bad.vcf:2:"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("in use"), std::string::npos) << bad.err;
  ProgramRun good = interchange(data, {"import", "-"}, read_file(scratch.file("good.csv")));
  EXPECT_EQ(good.exit_code, platform::EXIT_BUSY);
  EXPECT_NE(good.err.find("in use"), std::string::npos) << good.err;
  ::close(fd);
  EXPECT_TRUE(fs::is_empty(data));
  // Standard input, kept aside for the second reading, gives its contact.
  ProgramRun again = interchange(data, {"import", "-"}, read_file(scratch.file("good.csv")));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(rows_of(interchange(data, {"export", "csv", "-"}).out),
            rows_of(read_file(scratch.file("good.csv"))));
}

// A full disk in the middle of an import: the count said one contact
// fewer than the data file kept (its record was whole, an index entry
// failed), so importing the rest made that contact twice. An import now
// adds all or nothing, and says so: the disk made full by a file size
// limit at the journal, at the records and at an index page leaves the
// contacts as they were (a database of its own, or one with contacts of
// its own whose records stay byte for byte), and importing again adds all.
TEST_F(InterchangeBounds, AFullDiskStopsTheImportWithAnExactCount) {
  std::vector<contacts::FormFields> all;
  for (int k = 0; k < 60; ++k) all.push_back(numbered_contact(k));
  std::vector<contacts::FormFields> own = {numbered_contact(100), numbered_contact(101)};
  write_file(scratch.file("all.csv"), csv_of(all));
  struct Row {
    rlim_t limit;
    bool with_own;
  } rows[] = {{3000, false}, {20000, false}, {12288 + 10, false}, {20000, true}, {4000, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.limit) + (row.with_own ? " over contacts" : ""));
    std::string dir = scratch.file("full" + std::to_string(row.limit) + (row.with_own ? "o" : ""));
    fs::create_directory(dir);
    if (row.with_own) interchange_test::make_database(dir, own);
    std::string before = row.with_own ? read_file(dir + "/CORDEXA.DAT") : "";
    ProgramRun run = interchange_test::run_in(dir, INTERCHANGE_PATH, {"import", "../all.csv"}, "",
                                              {}, [limit = row.limit] {
                                                std::signal(SIGXFSZ, SIG_IGN);
                                                rlimit size{limit, limit};
                                                ::setrlimit(RLIMIT_FSIZE, &size);
                                              });
    ASSERT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("cordexa import: 0 of 60 contacts added: an import adds all or "
                           "nothing.\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir + "/CORDEXA.JNL"));
    std::vector<contacts::FormFields> kept =
        row.with_own ? own : std::vector<contacts::FormFields>{};
    EXPECT_EQ(rows_of(interchange(dir, {"export", "csv", "-"}).out), rows_of(csv_of(kept)))
        << run.err;
    if (row.with_own) {
      std::string after = read_file(dir + "/CORDEXA.DAT");
      EXPECT_EQ(after.substr(contacts::CONTACT_RECORD_SIZE),
                before.substr(contacts::CONTACT_RECORD_SIZE));
    }
    ProgramRun more = interchange(dir, {"import", "-"}, csv_of(all));
    ASSERT_EQ(more.exit_code, 0) << more.err;
    kept.insert(kept.end(), all.begin(), all.end());
    EXPECT_EQ(rows_of(interchange(dir, {"export", "csv", "-"}).out), rows_of(csv_of(kept)));
  }
  // Standard input kept aside on a disk that fills: nothing is added.
  std::string dir = scratch.file("spill");
  fs::create_directory(dir);
  ProgramRun run =
      interchange_test::run_in(dir, INTERCHANGE_PATH, {"import", "-"}, csv_of(all), {}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &size);
      });
  EXPECT_EQ(run.exit_code, platform::EXIT_NOT_DONE) << run.err;
  EXPECT_NE(run.err.find("nothing imported"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir));
}

// An export to a named pipe or a device made a file beside it and renamed
// that over it (as root, /dev/null became a file). It is written into; a
// pipe that nobody reads is refused at once.
TEST_F(InterchangeBounds, AnExportIntoANamedPipeWritesIntoIt) {
  interchange_test::make_database(data, {numbered_contact(1)});
  std::string pipe = scratch.file("out.pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProgramRun run = interchange(data, {"export", "csv", "../out.pipe"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(reader);
  EXPECT_EQ(got, csv_of({numbered_contact(1)}));
  EXPECT_TRUE(fs::is_fifo(pipe));
  ProgramRun unread = interchange(data, {"export", "csv", "../out.pipe"});
  EXPECT_EQ(unread.exit_code, platform::EXIT_NOT_DONE);
  EXPECT_NE(unread.err.find("out.pipe"), std::string::npos) << unread.err;
  // A card of a directory export is never written through what stands in
  // its place: a link to the pipe is replaced by the card.
  std::string cards = scratch.file("cards") + "/";
  ASSERT_EQ(interchange(data, {"export", "vcard", cards}).exit_code, 0);
  fs::path card;
  for (const fs::directory_entry& e : fs::directory_iterator(cards)) {
    if (e.path().extension() == ".vcf") card = e.path();
  }
  std::string written = read_file(card);
  fs::remove(card);
  fs::create_symlink(pipe, card);
  ProgramRun again = interchange(data, {"export", "vcard", cards});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_FALSE(fs::is_symlink(card));
  EXPECT_EQ(read_file(card), written);
}

// The progress lines go to standard error when it is a terminal, and only
// then.
TEST_F(InterchangeBounds, ProgressIsShownOnATerminalOnly) {
  write_file(scratch.file("three.csv"),
             csv_of({numbered_contact(1), numbered_contact(2), numbered_contact(3)}));
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  auto on_terminal = [&slave] {
    int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  };
  std::string shown;
  auto drain = [&] {
    char buffer[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
  };
  ProgramRun in = interchange_test::run_in(data, INTERCHANGE_PATH, {"import", "../three.csv"}, "",
                                           {}, on_terminal);
  EXPECT_EQ(in.exit_code, 0);
  ProgramRun out = interchange_test::run_in(data, INTERCHANGE_PATH, {"export", "vcard", "../x.vcf"},
                                            "", {}, on_terminal);
  EXPECT_EQ(out.exit_code, 0);
  drain();
  ::close(master);
  EXPECT_NE(shown.find("\rImporting contacts: 3 of 3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rExporting contacts: 3 of 3"), std::string::npos) << shown;
  ProgramRun piped = interchange(data, {"export", "vcard", "../y.vcf"});
  EXPECT_EQ(piped.err, "");
}

}  // namespace
