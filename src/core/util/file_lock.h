#pragma once

// One writer at a time on a file: an exclusive lock held through a lock
// file beside it, ".{name}.lock", which holds the holder's process id. The
// lock is the system's (flock), so the kernel lets go of it when its
// process ends, however it ends. The holder removes the lock file before it
// lets go; a file left by a process that died is taken over. Whoever takes
// the lock checks that the file it locked is still the one at the path, so
// two processes never both hold it on different files.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/util/atomic_file.h"

namespace corvantile::file_lock {

class Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Removes the lock file and lets go of the lock.
  ~Lock();

  const std::filesystem::path& lock_path() const { return path_; }

 private:
  friend struct Access;
  Lock(std::filesystem::path path, int fd);

  std::filesystem::path path_;
  int fd_ = -1;
  // An interrupt that ends the process removes the lock file too.
  atomic_file::ListedForRemoval listed_;
};

struct LockFailure {
  enum class Kind : unsigned char {
    Busy,     // another process held the lock for the whole wait
    System,   // the lock file could not be used: `error`
    Blocked,  // something at the lock file's path that no holder made: `blocker`
  };
  // What stands at the lock file's path when it is none of ours: refused at
  // once, since no waiting makes it go away.
  enum class Blocker : unsigned char {
    Link,        // a symbolic link (never followed)
    Folder,      // a folder
    NotAFile,    // a FIFO, a device, a socket
    Unreadable,  // a file of another user that this one may not even read
  };
  Kind kind = Kind::Busy;
  std::optional<pid_t> holder;  // Busy: the process id the lock file names
  std::error_code error;
  Blocker blocker = Blocker::NotAFile;
  std::filesystem::path lock_path;  // Blocked: the lock file's path
};

// The lock file of `file`: ".{name}.lock" beside the file a write to it
// replaces (a symbolic link is followed to its file).
std::filesystem::path lock_path_of(const std::filesystem::path& file);

// Takes the lock of `file`, trying again until `wait` has passed while
// another process holds it. No lock (and no failure) where the folder takes
// no lock file: it is missing, read-only or not ours to write, or its file
// system has no locks; writing there fails (or succeeds) on its own.
std::expected<std::optional<Lock>, LockFailure> lock_for_writing(const std::filesystem::path& file,
                                                                 std::chrono::milliseconds wait);

}  // namespace corvantile::file_lock
