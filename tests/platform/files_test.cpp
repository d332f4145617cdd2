/*
 * Checks how system errors become DOS codes, how a name is matched to a file on disk, and what
 * reads, writes and commits report when they fail. Each test that touches files first makes a
 * ScratchDirectory, then uses bare names such as "f" in it. Injected faults act on the whole
 * process, so a sticky one has to be cleared before its test ends. The power loss tests write in a
 * child process and judge from the parent what is left.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScratchDirectory;

TEST(DosErrorTest, MapsSystemErrors) {
  struct Case {
    int err;
    int dos;
  } cases[] = {
      {0, 0},        {ENOENT, 2},  {ENOTDIR, 3},     {EMFILE, 4},  {EACCES, 5}, {ENOSPC, 101},
      {EDQUOT, 101}, {EROFS, 150}, {ENOMEDIUM, 152}, {ENXIO, 152}, {EIO, 162},  {EMLINK, 199},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::dos_error_from_errno(c.err), c.dos) << "errno " << c.err;
  }
}

// A match gives the spelling on disk; without one the name comes back as given, ready to be
// created. With a directory argument the result has that directory in front.
TEST(ResolveFileNameTest, FindsAnySpellingAndKeepsOursForNewFiles) {
  ScratchDirectory dir;
  test_support::write_file("cordexa.dat", "x");
  EXPECT_EQ(platform::resolve_file_name("CORDEXA.DAT"), "cordexa.dat");
  EXPECT_EQ(platform::resolve_file_name("CORDEXA.IX1"), "CORDEXA.IX1");
  EXPECT_EQ(platform::resolve_file_name("CORDEXA.DAT", dir.path), dir.path + "/cordexa.dat");
  // A name that differs in length is not taken for a match.
  test_support::write_file("CORDEXA.DATX", "x");
  EXPECT_EQ(platform::resolve_file_name("cordexa.da"), "cordexa.da");
}

TEST(FileFaultTest, NthOperationFailsAndIsRecorded) {
  ScratchDirectory dir;
  int fd = platform::file_open("f", O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  char bytes[8] = "abcdefg";
  // Operations are numbered from the injection on, so the open above does not count.
  file_faults::inject_file_fault(2, ENOSPC);
  EXPECT_TRUE(platform::file_pwrite_all(fd, bytes, 8, 0));   // operation 1
  EXPECT_FALSE(platform::file_pwrite_all(fd, bytes, 8, 8));  // operation 2 fails
  EXPECT_EQ(platform::last_file_error(), platform::DOS_DISK_FULL);
  EXPECT_EQ(platform::last_system_error(), ENOSPC);
  EXPECT_TRUE(platform::file_pwrite_all(fd, bytes, 8, 8));  // not sticky
  EXPECT_EQ(platform::last_file_error(), 0);
  EXPECT_EQ(platform::file_size(fd), 16);
  platform::file_close(fd);
}

TEST(FileFaultTest, ShortReadAndStickyFailure) {
  ScratchDirectory dir;
  test_support::write_file("f", "0123456789");
  int fd = platform::file_open("f", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[10];
  // The file holds all ten bytes, so only the fault can cut this read short.
  file_faults::inject_file_fault(1, 0, file_faults::FaultKind::short_);
  EXPECT_FALSE(platform::file_pread_all(fd, buffer, 10, 0));
  EXPECT_EQ(platform::last_file_error(), platform::DOS_READ_PAST_END);
  EXPECT_TRUE(platform::file_pread_all(fd, buffer, 10, 0));
  // The last argument makes the fault sticky: the read and then the close fail until the faults
  // are cleared.
  file_faults::inject_file_fault(1, EIO, file_faults::FaultKind::fail, true);
  EXPECT_FALSE(platform::file_pread_all(fd, buffer, 10, 0));
  EXPECT_EQ(platform::file_close(fd), -1);
  EXPECT_EQ(platform::last_file_error(), platform::DOS_GENERAL_FAILURE);
  file_faults::clear_file_faults();
  // The failed close left the descriptor open, so it still has to be closed here.
  EXPECT_EQ(platform::file_close(fd), 0);
}

// The simulated power loss: what was committed stays; each page written
// since comes back whole, old or new, and the size is the committed one or
// the new one.
// Three scratch files "f0".."f2" open for writing, closed at the end.
struct ThreeFiles {
  int fds[3] = {-1, -1, -1};
  ThreeFiles() {
    for (int i = 0; i < 3; ++i) {
      fds[i] = platform::file_open("f" + std::to_string(i), O_RDWR | O_CREAT | O_TRUNC);
    }
  }
  ~ThreeFiles() {
    for (int fd : fds) platform::file_close(fd);
  }
};

TEST(FileFaultTest, ABatchOfCommitsCountsAFileAnOperationAndReportsTheFirstFailure) {
  ScratchDirectory dir;
  ThreeFiles files;
  for (int fd : files.fds) ASSERT_GE(fd, 0);
  file_faults::reset_file_operation_count();
  // -1 means that all were committed; otherwise the result is the index of the first file that
  // failed.
  EXPECT_EQ(platform::file_fdatasync_each(files.fds, 3), -1);
  EXPECT_EQ(file_faults::file_operation_count(), 3);
  EXPECT_EQ(platform::last_file_error(), 0);
  // The second file's commit fails; the first and the third are made.
  file_faults::inject_file_fault(2, EIO);
  EXPECT_EQ(platform::file_fdatasync_each(files.fds, 3), 1);
  EXPECT_EQ(platform::last_file_error(), platform::DOS_GENERAL_FAILURE);
  EXPECT_EQ(platform::last_system_error(), EIO);
  // 3 + 3: the second file's failure does not keep the third from being tried. Injecting does not
  // reset this count, though the fault's own number starts from the injection.
  EXPECT_EQ(file_faults::file_operation_count(), 6);
  // A file the system refuses to commit is reported as well (a closed
  // descriptor: EBADF), and so is the first of two failures.
  int bad[3] = {files.fds[0], 9999, files.fds[2]};
  EXPECT_EQ(platform::file_fdatasync_each(bad, 3), 1);
  EXPECT_EQ(platform::last_system_error(), EBADF);
  file_faults::inject_file_fault(3, ENOSPC);
  EXPECT_EQ(platform::file_fdatasync_each(bad, 3), 1);
  EXPECT_EQ(platform::file_fdatasync_each(files.fds, 1), -1);
  file_faults::clear_file_faults();
}

TEST(PowerLossTest, ABatchOfCommitsKeepsWhatItCommittedAndAChildCommitsToo) {
  ScratchDirectory dir;
  constexpr long PAGE = file_faults::POWER_LOSS_PAGE;
  {
    // Starts the threads in this process: the children below have none of
    // them and must start their own.
    ThreeFiles files;
    ASSERT_EQ(platform::file_fdatasync_each(files.fds, 3), -1);
  }
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    int status = file_faults::run_until_power_loss(0, seed, [seed] {
      ThreeFiles files;
      // The letter differs by seed, 'b' for 1 up to 'g' for 6, so bytes left by an earlier round
      // cannot pass for this one's.
      std::string bytes(PAGE + 100, static_cast<char>('a' + seed));
      for (int fd : files.fds) platform::file_pwrite_all(fd, bytes.data(), bytes.size(), 0);
      // Leaving with 1 shows in the child's status, which the power_lost check in the parent then
      // rejects.
      if (platform::file_fdatasync_each(files.fds, 3) != -1) ::_exit(1);
      for (int fd : files.fds) platform::file_pwrite_all(fd, "zz", 2, 0);  // not committed
    });                                                                    // the power goes here
    ASSERT_TRUE(file_faults::power_lost(status)) << "seed " << seed << " status " << status;
    for (int i = 0; i < 3; ++i) {
      std::string got = test_support::read_file("f" + std::to_string(i));
      ASSERT_EQ(got.size(), static_cast<size_t>(PAGE + 100)) << "seed " << seed;
      std::string committed(PAGE + 100, static_cast<char>('a' + seed));
      EXPECT_TRUE(got == committed || got == "zz" + committed.substr(2)) << "seed " << seed;
      EXPECT_EQ(got.substr(2), committed.substr(2)) << "seed " << seed << " file " << i;
    }
  }
}

TEST(PowerLossTest, DropsWholeUncommittedPagesAndKeepsCommittedOnes) {
  ScratchDirectory dir;
  constexpr long PAGE = file_faults::POWER_LOSS_PAGE;
  std::set<std::string> outcomes;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    // The state that pages 1 and 2 return to when their later writes are lost.
    test_support::write_file("f", std::string(3 * PAGE, 'A'));
    int status = file_faults::run_until_power_loss(0, seed, [] {
      int fd = platform::file_open("f", O_RDWR);
      std::string b(PAGE, 'B'), c(PAGE + 10, 'C'), d(PAGE, 'D');
      platform::file_pwrite_all(fd, b.data(), b.size(), 0);
      platform::file_fdatasync(fd);
      // PAGE + 10 bytes from PAGE - 5: the last 5 bytes of page 0, all of page 1 and the first 5
      // of page 2.
      platform::file_pwrite_all(fd, c.data(), c.size(), PAGE - 5);  // pages 0 to 2
      platform::file_pwrite_all(fd, d.data(), d.size(), 3 * PAGE);  // the file grows
    });                                                             // the power goes here
    ASSERT_TRUE(file_faults::power_lost(status));
    std::string bytes = test_support::read_file("f");
    ASSERT_TRUE(bytes.size() == 3 * PAGE || bytes.size() == 4 * PAGE) << bytes.size();
    std::string outcome;
    for (size_t page = 0; page * PAGE < bytes.size(); ++page) {
      std::string got = bytes.substr(page * PAGE, PAGE);
      // Page 3 was never committed: if the new size is kept but the page is not, it reads as
      // zeros.
      std::string as_committed = page == 0  ? std::string(PAGE, 'B')
                                 : page < 3 ? std::string(PAGE, 'A')
                                            : std::string(PAGE, '\0');
      std::string as_written = page == 0   ? std::string(PAGE - 5, 'B') + std::string(5, 'C')
                               : page == 1 ? std::string(PAGE, 'C')
                               : page == 2 ? std::string(5, 'C') + std::string(PAGE - 5, 'A')
                                           : std::string(PAGE, 'D');
      ASSERT_TRUE(got == as_committed || got == as_written) << "seed " << seed << " page " << page;
      // One letter a page, 'n' for new and 'o' for old: "noo" is the old size with only page 0
      // rewritten, and a fourth letter means that the file grew.
      outcome += got == as_written ? 'n' : 'o';
    }
    outcomes.insert(outcome);
  }
  // Three pages allow 8 strings and four allow 16, so 24 are possible in all.
  EXPECT_GE(outcomes.size(), 6u) << "the coins vary what is kept";
}

}  // namespace
