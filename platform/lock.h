// One program per database: an exclusive lock on the data directory.
//
// The main program and the packer take it before they touch any file in the
// directory. The lock is flock(2) on the directory itself, opened read-only,
// so no file appears; it is held until the process ends.
#pragma once

namespace platform {

enum class LockResult { taken, in_use, failed };

// Takes the lock on directory `dir` ("." for the current one) for the rest
// of the process's life. `in_use` when another process holds it; `failed`
// when the directory cannot be opened (errno tells why).
LockResult lock_data_directory(const char* dir = ".");

// Whether the lock on `dir` could be taken now: takes it and lets it go at
// once (so a program about to start another one can say why that one would
// be refused). Results as lock_data_directory.
LockResult probe_data_directory(const char* dir = ".");

// The plain words shown when the lock is held by another program.
constexpr const char* DATABASE_IN_USE_MESSAGE =
    "The database in this directory is in use by another program.";

}  // namespace platform
