#pragma once

// Files that appear whole or not at all. The bytes go to a temporary file in
// the target's folder, which is moved onto the target only when everything
// was written: a failure or an interruption never leaves a truncated or
// empty target, and a target that is not replaced keeps its old content.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvantile::atomic_file {

class PendingFile {
 public:
  // Opens a new temporary file beside `target` (its folder must exist). When
  // the target is a symbolic link to a file, the file it points to is the one
  // replaced later.
  static std::expected<PendingFile, std::error_code> create(const std::filesystem::path& target);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~PendingFile();

  std::error_code write(std::string_view bytes);

  // Closes the temporary file and moves it onto the target. Without
  // `overwrite` anything at the target makes it fail with EEXIST (checked by
  // the move itself, so a file that appeared meanwhile is not replaced). A
  // file that is replaced keeps its permission bits; a new one gets those of
  // the umask. The file is synced to disk before the move and its folder
  // after it. On failure the temporary file is removed.
  std::error_code commit(bool overwrite);

  // Removes the temporary file now.
  void discard();

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temp, int fd);

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  int slot_ = -1;  // in the list remove_pending_files() reads
  bool done_ = false;
};

// Removes the temporary file of every pending file of the process (none
// is committed afterwards). Safe to call from a signal handler: a process
// that ends on an interrupt leaves no temporary files behind.
void remove_pending_files() noexcept;

// Writes a whole file through a pending file: create, write, commit.
std::error_code write_file(const std::filesystem::path& target, std::string_view bytes, bool overwrite);

}  // namespace corvantile::atomic_file
