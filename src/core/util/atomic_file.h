#pragma once

// Files that appear whole or not at all. The bytes go to a temporary file in
// the target's folder, which is moved onto the target only when everything
// was written: a failure or an interruption never leaves a truncated or
// empty target, and a target that is not replaced keeps its old content.
//
// Only regular files are replaced. A FIFO or a character device (a pipe
// named by a path, /dev/null, a terminal) is written into where replacing is
// allowed, and never renamed over; a folder, a block device, a socket and a
// symbolic link that names nothing are refused.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace corvantile::atomic_file {

// The errors of this module that the system has no code for.
enum class Errc : int {
  dangling_link = 1,  // a symbolic link whose target doesn't exist
  block_device,       // a block device: never written as an output
  socket,             // a socket
  not_a_file,         // anything else that is neither file, FIFO nor device
};
const std::error_category& category();
std::error_code make_error_code(Errc e);

// The file a write to `target` replaces: a symbolic link to an existing
// regular file is followed to it; any other path is itself.
std::filesystem::path replaced_file(const std::filesystem::path& target);

// A path that remove_pending_files() removes while it is listed: the
// temporary file being written, or a lock file held (which the kernel
// releases when the process ends). Moving transfers the listing.
class ListedForRemoval {
 public:
  ListedForRemoval() = default;
  explicit ListedForRemoval(const std::filesystem::path& path);
  ListedForRemoval(ListedForRemoval&& other) noexcept;
  ListedForRemoval& operator=(ListedForRemoval&& other) noexcept;
  ListedForRemoval(const ListedForRemoval&) = delete;
  ListedForRemoval& operator=(const ListedForRemoval&) = delete;
  ~ListedForRemoval();

  // Takes the path off the list (nothing is removed).
  void release() noexcept;

 private:
  void* node_ = nullptr;
};

class PendingFile {
 public:
  // Prepares the output `target` (its folder must exist). A regular file,
  // a symbolic link to one, or nothing at the path: a new temporary file
  // beside the file, created with the permission bits, owner and group of
  // the file it replaces (as far as the process may set them) or those of
  // the umask for a new one. A FIFO or a character device, and a link to
  // one: opened for writing when `overwrite` is given (the bytes go
  // straight in). Without `overwrite` anything at the path fails with
  // EEXIST; a folder (or a link to one) fails with EISDIR, a link that names
  // nothing, a block device and a socket with this module's errors. A
  // FIFO's open waits for a reader until a signal comes or `stop` (where
  // given) answers true, asked before the wait and every few milliseconds
  // of it; either ends it with EINTR.
  static std::expected<PendingFile, std::error_code> create(const std::filesystem::path& target,
                                                            bool overwrite,
                                                            const std::function<bool()>& stop = {});

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~PendingFile();

  std::error_code write(std::string_view bytes);

  // Ends the writing: the temporary file is synced to disk and closed, so
  // that committing later is only the move (many files can wait for it
  // without holding a descriptor each). On failure the temporary file is
  // removed.
  std::error_code finish();

  // Finishes the writing when that wasn't done and moves the temporary file
  // onto the target. Without `overwrite` (as created) anything at the target
  // makes it fail with EEXIST, checked by the move itself, so a file that
  // appeared meanwhile is not replaced. The folder is synced after the
  // move. On failure the temporary file is removed. A FIFO or device
  // written into is only closed.
  //
  // A replaced file whose owner (or group) the process may not give the
  // temporary file, but which it may write, is written over in place once
  // the temporary file holds every byte, as editors do, so that it stays
  // its owner's; should that fail part way, the temporary file is moved
  // onto it after all. The move (or the writing over) is a commit section
  // (stop_gate): a stop signal that comes meanwhile waits for its end, and
  // `committed`, when given, is called at that end, before such a signal
  // is let through, once the file is in place.
  //
  // `FolderSync::Later` leaves the folder's sync to the caller, who moves
  // many files into one folder and syncs it once after the last
  // (`sync_folder`).
  enum class FolderSync : bool { Now, Later };
  std::error_code commit(const std::function<void()>& committed = {}, FolderSync sync = FolderSync::Now);

  // Removes the temporary file now.
  void discard();

  // Takes back a committed file that was new (nothing was at the target
  // before), as long as the target is still that file. False when it can't:
  // the file replaced an earlier one, or went into a FIFO or device.
  bool withdraw();

  // Whether the target was there before (a replaced file, or a FIFO or
  // device written into).
  bool replaces() const { return replaces_; }

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temp, int fd, bool overwrite);

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty for a FIFO or device written into
  int fd_ = -1;
  ListedForRemoval listed_;
  bool overwrite_ = false;
  bool replaces_ = false;
  bool finished_ = false;
  bool done_ = false;       // committed or discarded
  bool committed_ = false;  // moved onto the target
  bool in_place_ = false;   // written over the replaced file, which keeps its owner
  dev_t dev_ = 0;           // the temporary file's identity, for withdraw()
  ino_t ino_ = 0;
  dev_t old_dev_ = 0;  // the replaced file's, for writing over it in place
  ino_t old_ino_ = 0;

  std::error_code write_in_place();
};

// Makes the entries of files just moved into `dir` (empty: the current
// folder) durable. A file system that cannot sync a folder is no failure.
std::error_code sync_folder(const std::filesystem::path& dir);

// Removes every listed path of the process (temporary files being written,
// lock files held); no pending file is committed afterwards. Safe to call
// from a signal handler: a process that ends on an interrupt leaves no
// temporary files behind.
void remove_pending_files() noexcept;

// Removes the temporary files that writes to `target` left behind when
// their process died (".NAME.xxxxxx.part" beside the file it replaces). A
// writer holds a lock on its temporary file while it lives, so a file that
// is still being written is never taken.
void remove_stale_temporary_files(const std::filesystem::path& target);

// Writes a whole file through a pending file: create, write, commit.
std::error_code write_file(const std::filesystem::path& target, std::string_view bytes, bool overwrite);

}  // namespace corvantile::atomic_file

template <>
struct std::is_error_code_enum<corvantile::atomic_file::Errc> : std::true_type {};
