// Backup to A: (Utilities menu, MenuCode 122): CORDEXA.DAT copied byte for
// byte to CORDEXA.BAK on drive A, with success or the kind of disk error
// reported in a pop-up.
//
// Drive A is the removable medium: the directory named by CORDEXA_DRIVE_A
// when that is set, else the first medium mounted under /media/$USER/ or
// /run/media/$USER/ (in name order; without USER, the login name of the
// password database). No such directory: drive not ready, and a second
// window under the back-up's own says where drive A: was looked for and
// that CORDEXA_DRIVE_A chooses it.
// A read-only mount, or a directory we may not write into: write-protected.
//
// backup_error is the DOS code of the last copy step (0 when none); it
// selects the error line:
//   101 "              Disk Full"
//   150 "       Disk is write-protected"
//   152 "           Drive Not Ready"
//   158 "          Sector not found"
//   160 "             Write fault"
//   162 "      General Hardware Failure"
//   any other: no line of its own
//
// The database files are flushed before the copy, so that the copy's
// header (first_free, free_count) is current: a stale free chain in a
// restored copy could hand out a record that holds a contact. The copy is
// committed to the medium (fsync) before success is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utilities {

constexpr size_t COPY_BUFFER_SIZE = 16384;
constexpr std::string_view BACKUP_FILE_NAME = "CORDEXA.BAK";
constexpr const char* DRIVE_A_VARIABLE = "CORDEXA_DRIVE_A";

extern uint16_t backup_error;

// The command.
void backup_data_file();

// The directory that stands for drive A; none when no medium is there.
std::optional<std::string> drive_a_directory();

// The user whose mounted media stand for drive A: USER, or the name of
// this process's user in the password database; empty when neither is.
std::string media_user();

// Copies `source` to `destination` (created or truncated, never written
// through a link: platform::file_create) in blocks of
// COPY_BUFFER_SIZE; true when the whole file was copied. Sets backup_error.
// A failed read leaves backup_error 0 (the skipped write's result).
bool copy_file(const std::string& source, const std::string& destination);

// Where drive A: was looked for, and that CORDEXA_DRIVE_A chooses it: the
// lines, broken at blanks to `width` characters, of the window that
// backup_data_file opens under its own when drive_a_directory finds none.
std::vector<std::string> drive_a_notice(size_t width);

// The line backup_data_file shows for a code; empty for codes of no line.
std::string_view backup_error_line(uint16_t code);

}  // namespace utilities
