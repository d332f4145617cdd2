#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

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
  platform::inject_file_fault(2, ENOSPC);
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
  platform::inject_file_fault(1, 0, platform::FaultKind::short_);
  EXPECT_FALSE(platform::file_pread_all(fd, buffer, 10, 0));
  EXPECT_EQ(platform::last_file_error(), platform::DOS_READ_PAST_END);
  EXPECT_TRUE(platform::file_pread_all(fd, buffer, 10, 0));
  platform::inject_file_fault(1, EIO, platform::FaultKind::fail, true);
  EXPECT_FALSE(platform::file_pread_all(fd, buffer, 10, 0));
  EXPECT_EQ(platform::file_close(fd), -1);
  EXPECT_EQ(platform::last_file_error(), platform::DOS_GENERAL_FAILURE);
  platform::clear_file_faults();
  EXPECT_EQ(platform::file_close(fd), 0);
}

}  // namespace
