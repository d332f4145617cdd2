#include "utilities/backup.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"
#include "tests/utilities/contact_fixtures.h"
#include "tests/utilities/utilities_fixture.h"

namespace utilities {
namespace {

namespace keys = platform::keys;
using test_support::file_exists;
using test_support::read_file;
using test_support::write_file;
using utilities_test::answer_waits;
using utilities_test::screens_at_wait;
using utilities_test::text_of;

const std::string ERROR_LINE = "        Error making back-up.";  // at window column 2
const std::string CHECK_LINE = "      Check drive A: and retry";
const std::string PRESS_LINE = " Press any key ...";

std::string data_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

// The five lines of the pop-up's window (columns 21-59, rows 9-13), without
// trailing blanks, as a saved screen shows them.
std::vector<std::string> window_lines(const utilities_test::Screen& seen) {
  std::vector<std::string> lines;
  for (int row = 9; row <= 13; ++row) {
    std::string line = text_of(seen, 21, row, 39);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

class BackupTest : public UtilitiesTest {
 protected:
  std::string drive;

  void SetUp() override {
    UtilitiesTest::SetUp();
    drive = dir.file("drive-a");
    ::mkdir(drive.c_str(), 0755);
    ::setenv(DRIVE_A_VARIABLE, drive.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(DRIVE_A_VARIABLE);
    UtilitiesTest::TearDown();
  }
  std::string backup_path() const { return drive + "/CORDEXA.BAK"; }

  // Runs the command with a key for each of its two waits; the window as
  // the last wait saw it.
  std::vector<std::string> run_backup() {
    answer_waits({keys::ENTER, keys::ENTER});
    backup_data_file();
    EXPECT_EQ(screens_at_wait.size(), 2u);
    EXPECT_EQ(screen::popup_depth(), 0);
    if (screens_at_wait.empty()) return {};
    return window_lines(screens_at_wait.back());
  }
};

TEST_F(BackupTest, CopiesTheDataFileAndSaysSo) {
  write_file("CORDEXA.DAT", data_bytes(5000));
  std::vector<std::string> lines = run_backup();

  EXPECT_EQ(read_file(backup_path()), data_bytes(5000));
  EXPECT_EQ(lines, (std::vector<std::string>{"", " Back-up successful.", "", PRESS_LINE, ""}));
  EXPECT_EQ(
      window_lines(screens_at_wait[0]),
      (std::vector<std::string>{"", " To back up CORDEXA.DAT place backup",
                                " disk in drive A and press any key", " when ready ...", ""}));
  EXPECT_EQ(backup_error, 0);
}

TEST_F(BackupTest, OverwritesAnOlderCopyInAnyCase) {
  write_file(drive + "/cordexa.bak", std::string(40000, 'x'));
  write_file("cordexa.dat", data_bytes(100));
  run_backup();
  EXPECT_EQ(read_file(drive + "/cordexa.bak"), data_bytes(100));
  EXPECT_FALSE(file_exists(backup_path()));
}

// The copy used to be taken without a flush: its header could still show
// the free chain of the last flush, and a restored copy could then hand out
// a record that holds a contact.
TEST_F(BackupTest, TheCopysHeaderIsCurrent) {
  contacts::open_database([] {});
  for (int tag = 1; tag <= 3; ++tag) utilities_test::store_contact(tag);
  utilities_test::remove_stored_contact(2, 2);
  ASSERT_EQ(contacts::main_database().changes_since_flush(), 4) << "no flush yet";

  run_backup();

  std::string copy = read_file(backup_path());
  ASSERT_EQ(copy.size(), 4u * contacts::CONTACT_RECORD_SIZE);
  const auto* header = reinterpret_cast<const uint8_t*>(copy.data());
  EXPECT_EQ(engine::load_le32(header), 2) << "first_free";
  EXPECT_EQ(engine::load_le32(header + 4), 1) << "free_count";
  EXPECT_EQ(copy, read_file("CORDEXA.DAT"));
}

// With no medium found the window said only "Drive Not Ready" and "Check
// drive A:", never which directory was looked for or that CORDEXA_DRIVE_A
// chooses it. A window under it says so now; the back-up's own texts stay.
TEST_F(BackupTest, NoMediumIsDriveNotReadyAndTheNoticeSaysWhereItLooked) {
  write_file("CORDEXA.DAT", data_bytes(100));
  const std::string missing = dir.file("no-such-drive");
  const char* user = std::getenv("USER");
  const std::string saved_user = user ? user : "";
  const struct {
    const char* drive_a;  // nullptr: unset
    std::string notice;   // the notice's lines joined by blanks
  } cases[] = {
      {missing.c_str(), "Drive A: is CORDEXA_DRIVE_A=" + missing +
                            ", which is not a directory. Set CORDEXA_DRIVE_A to choose the "
                            "directory that stands for drive A:"},
      {nullptr,
       "No medium is mounted under /media/cordexa-no-such-user/ or "
       "/run/media/cordexa-no-such-user/, where drive A: is looked for. Set CORDEXA_DRIVE_A to "
       "choose the directory that stands for drive A:"},
  };
  ::setenv("USER", "cordexa-no-such-user", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive_a != nullptr ? c.drive_a : "unset");
    if (c.drive_a != nullptr) {
      ::setenv(DRIVE_A_VARIABLE, c.drive_a, 1);
    } else {
      ::unsetenv(DRIVE_A_VARIABLE);
    }
    std::vector<std::string> lines = run_backup();
    EXPECT_EQ(backup_error, 152);
    EXPECT_EQ(lines, (std::vector<std::string>{ERROR_LINE, "           Drive Not Ready", CHECK_LINE,
                                               "", PRESS_LINE}));
    const utilities_test::Screen& seen = screens_at_wait.back();
    EXPECT_NE(seen[((9 - 1) * 80 + 28) * 2 + 1] & 0x80, 0) << "the error blinks";
    EXPECT_NE(text_of(seen, 6, 16, 70).find("Drive A:"), std::string::npos);
    std::string notice;
    for (int row = 17; row <= 21 && text_of(seen, 6, row, 1) == "\xb3"; ++row) {
      std::string line = text_of(seen, 7, row, 68);
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) continue;
      EXPECT_EQ(line.front(), ' ');
      notice += (notice.empty() ? "" : " ") + line.substr(1);
    }
    EXPECT_EQ(notice, c.notice);
  }
  if (user) {
    ::setenv("USER", saved_user.c_str(), 1);
  } else {
    ::unsetenv("USER");
  }
}

TEST_F(BackupTest, WithoutTheVariableAndNoMountedMediumTheDriveIsNotReady) {
  ::unsetenv(DRIVE_A_VARIABLE);
  const char* user = std::getenv("USER");
  std::string saved = user ? user : "";
  ::setenv("USER", "cordexa-no-such-user", 1);
  EXPECT_FALSE(drive_a_directory().has_value());
  if (user) {
    ::setenv("USER", saved.c_str(), 1);
  } else {
    ::unsetenv("USER");
  }
}

// Without USER (cron, su, a service) drive A: was never found: the media
// directories were looked up only under $USER.
TEST(BackupDriveA, WithoutUserTheLoginNameOfThePasswordDatabaseIsTaken) {
  const char* user = std::getenv("USER");
  const std::string saved = user ? user : "";
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string login = entry->pw_name;
  ::unsetenv("USER");
  EXPECT_EQ(media_user(), login);
  ::setenv("USER", "", 1);
  EXPECT_EQ(media_user(), login);
  ::setenv("USER", "someone-else", 1);
  EXPECT_EQ(media_user(), "someone-else");
  if (user) {
    ::setenv("USER", saved.c_str(), 1);
  } else {
    ::unsetenv("USER");
  }
}

struct FaultCase {
  const char* name;
  long nth;  // copy_file: 1 open source, 2 create copy, 3 read, 4 write, 5 read or fsync
  int err;
  file_faults::FaultKind kind;
  uint16_t code;
  const char* line;  // "" when the code has no line of its own
};

TEST_F(BackupTest, EachDiskErrorHasItsLine) {
  const std::vector<FaultCase> cases = {
      {"write-protected", 2, EROFS, file_faults::FaultKind::fail, 150,
       "       Disk is write-protected"},
      {"no medium", 2, ENOMEDIUM, file_faults::FaultKind::fail, 152, "           Drive Not Ready"},
      {"disk full", 4, ENOSPC, file_faults::FaultKind::fail, 101, "              Disk Full"},
      {"short write", 4, 0, file_faults::FaultKind::short_, 101, "              Disk Full"},
      {"full at the commit", 5, ENOSPC, file_faults::FaultKind::fail, 101,
       "              Disk Full"},
      {"hardware", 4, EIO, file_faults::FaultKind::fail, 162, "      General Hardware Failure"},
      // A failed read is followed by the skipped write's result: no line.
      {"read failure", 3, EIO, file_faults::FaultKind::fail, 0, ""},
  };
  write_file("CORDEXA.DAT", data_bytes(1000));
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    file_faults::clear_file_faults();
    file_faults::inject_file_fault(c.nth, c.err, c.kind);
    std::vector<std::string> lines = run_backup();
    EXPECT_EQ(backup_error, c.code);
    std::vector<std::string> expected =
        *c.line ? std::vector<std::string>{ERROR_LINE, c.line, CHECK_LINE, "", PRESS_LINE}
                : std::vector<std::string>{"", ERROR_LINE, CHECK_LINE, "", PRESS_LINE};
    EXPECT_EQ(lines, expected);
  }
}

// A link planted as CORDEXA.BAK on the medium made the backup overwrite the
// file it named. The copy now takes the link's place; its target is left.
TEST_F(BackupTest, ALinkOnTheMediumIsReplacedNotWrittenThrough) {
  write_file("CORDEXA.DAT", data_bytes(3000));
  write_file(dir.file("outside"), "the user's own file");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), backup_path().c_str()), 0);
  std::vector<std::string> lines = run_backup();
  EXPECT_EQ(backup_error, 0);
  EXPECT_EQ(read_file(dir.file("outside")), "the user's own file");
  EXPECT_EQ(read_file(backup_path()), data_bytes(3000));
}

TEST_F(BackupTest, MissingSourceGivesOnlyTheGeneralLines) {
  std::vector<std::string> lines = run_backup();
  EXPECT_EQ(backup_error, platform::DOS_FILE_NOT_FOUND);
  EXPECT_EQ(lines, (std::vector<std::string>{"", ERROR_LINE, CHECK_LINE, "", PRESS_LINE}));
  EXPECT_FALSE(file_exists(backup_path())) << "no copy is begun";
}

TEST_F(BackupTest, CodesWithoutALineShowNone) {
  EXPECT_EQ(backup_error_line(5), "");
  EXPECT_EQ(backup_error_line(158), "          Sector not found");
  EXPECT_EQ(backup_error_line(160), "             Write fault");
}

// A file of exactly 16,384 x m bytes: the loop ends on the empty read that
// follows the last full block, and the copy is complete.
TEST_F(BackupTest, FileOfWholeBuffersIsCopiedCompletely) {
  for (size_t m : {0u, 1u, 3u}) {
    SCOPED_TRACE(m);
    std::string bytes = data_bytes(COPY_BUFFER_SIZE * m);
    write_file("CORDEXA.DAT", bytes);
    file_faults::reset_file_operation_count();
    EXPECT_TRUE(copy_file("CORDEXA.DAT", backup_path()));
    EXPECT_EQ(read_file(backup_path()), bytes);
    // Two opens, m reads and writes, the empty read, the commit; the closes.
    EXPECT_EQ(file_faults::file_operation_count(), static_cast<long>(2 + 2 * m + 1 + 1 + 2));
  }
}

// A read-only directory as drive A used to give "access denied" with only
// the general lines; it is a write-protected diskette. Root may write
// anywhere, so the copy runs in a child process as an ordinary user.
TEST_F(BackupTest, ReadOnlyDirectoryIsWriteProtected) {
  write_file("CORDEXA.DAT", data_bytes(100));
  ::chmod(dir.path.c_str(), 0755);
  ::chmod(drive.c_str(), 0555);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(255);
    bool ok = copy_file(dir.file("CORDEXA.DAT"), backup_path());
    ::_exit(ok ? 0 : backup_error & 0xFF);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(drive.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 150);
  EXPECT_FALSE(file_exists(backup_path()));
  EXPECT_EQ(backup_error_line(150), "       Disk is write-protected");
}

// A read-only CORDEXA.BAK in a writable directory is not the medium's
// fault: access denied, the general lines only.
TEST_F(BackupTest, ReadOnlyOldCopyIsAccessDenied) {
  write_file("CORDEXA.DAT", data_bytes(100));
  file_faults::inject_file_fault(2, EACCES, file_faults::FaultKind::fail);
  std::vector<std::string> lines = run_backup();
  EXPECT_EQ(backup_error, platform::DOS_ACCESS_DENIED);
  EXPECT_EQ(lines, (std::vector<std::string>{"", ERROR_LINE, CHECK_LINE, "", PRESS_LINE}));
}

// Real media where the test may mount them (root with mount rights).
struct TmpfsMount {
  std::string path;
  bool mounted = false;
  TmpfsMount(const std::string& where, unsigned long flags, const char* options) : path(where) {
    ::mkdir(path.c_str(), 0755);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
  }
  ~TmpfsMount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

TEST_F(BackupTest, RealFullMediumIsDiskFull) {
  TmpfsMount medium(dir.file("small"), 0, "size=16k");
  if (!medium.mounted) GTEST_SKIP() << "cannot mount a tmpfs here; the injected ENOSPC covers it";
  ::setenv(DRIVE_A_VARIABLE, medium.path.c_str(), 1);
  write_file("CORDEXA.DAT", data_bytes(COPY_BUFFER_SIZE * 8));
  std::vector<std::string> lines = run_backup();
  EXPECT_EQ(backup_error, 101);
  EXPECT_EQ(lines[1], "              Disk Full");
}

TEST_F(BackupTest, RealReadOnlyMediumIsWriteProtected) {
  TmpfsMount medium(dir.file("locked"), MS_RDONLY, "size=64k");
  if (!medium.mounted) GTEST_SKIP() << "cannot mount a tmpfs here; the injected EROFS covers it";
  ::setenv(DRIVE_A_VARIABLE, medium.path.c_str(), 1);
  write_file("CORDEXA.DAT", data_bytes(100));
  std::vector<std::string> lines = run_backup();
  EXPECT_EQ(backup_error, 150);
  EXPECT_EQ(lines[1], "       Disk is write-protected");
}

}  // namespace
}  // namespace utilities
