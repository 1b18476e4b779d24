#include "core/util/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvantile::atomic_file {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The file a target names: a symbolic link to an existing file is followed.
std::filesystem::path resolve_target(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  struct stat to {};
  if (::stat(target.c_str(), &to) != 0 || !S_ISREG(to.st_mode)) return target;
  char buf[PATH_MAX];
  if (!::realpath(target.c_str(), buf)) return target;
  return std::filesystem::path(buf);
}

std::string random_suffix() {
  unsigned char b[6] = {};
  if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    static unsigned counter = 0;
    unsigned long v = static_cast<unsigned long>(::getpid()) * 7919u + ++counter;
    for (unsigned char& c : b) {
      c = static_cast<unsigned char>(v);
      v >>= 5;
    }
  }
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (unsigned char c : b) s += kChars[c % 36];
  return s;
}

// Moves `from` onto `to`, failing with EEXIST when anything is at `to`.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the atomic form: a hard link refuses an existing
  // target just as well.
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  if (errno == EEXIST) return -1;
  struct stat st {};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

// The permission bits the file at `target` has now; none when nothing is
// there. A replaced file keeps them; a new one follows the umask.
std::optional<mode_t> kept_mode(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

// Makes the entry of a file just moved into `dir` durable. File systems that
// cannot sync a folder say so with EINVAL or ENOTSUP; that is no failure.
std::error_code sync_folder(const std::filesystem::path& dir) {
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::error_code ec;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) ec = last_error();
  ::close(fd);
  return ec;
}

// The temporary files being written, for a signal handler to remove: fixed
// slots of plain bytes, each claimed and let go through its atomic state.
// More files written at once than slots just aren't listed.
struct PendingSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 listed
  char path[PATH_MAX];
};
std::array<PendingSlot, 16> pending_slots;

int list_pending(const std::filesystem::path& temp) {
  const std::string& text = temp.native();
  if (text.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < pending_slots.size(); ++i) {
    int expected = 0;
    if (!pending_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(pending_slots[i].path, text.c_str(), text.size() + 1);
    pending_slots[i].state.store(2);
    return static_cast<int>(i);
  }
  return -1;
}

void unlist_pending(int& slot) {
  if (slot >= 0) pending_slots[static_cast<std::size_t>(slot)].state.store(0);
  slot = -1;
}

}  // namespace

void remove_pending_files() noexcept {
  for (PendingSlot& s : pending_slots)
    if (s.state.load() == 2) ::unlink(s.path);
}

PendingFile::PendingFile(std::filesystem::path target, std::filesystem::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      slot_(other.slot_),
      done_(other.done_) {
  other.fd_ = -1;
  other.slot_ = -1;
  other.done_ = true;
}

PendingFile::~PendingFile() {
  discard();
}

std::expected<PendingFile, std::error_code> PendingFile::create(const std::filesystem::path& target) {
  std::filesystem::path real = resolve_target(target);
  std::filesystem::path dir = real.parent_path();
  std::string base = real.filename().native();
  if (base.empty() || base == "." || base == "..")
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // Keep the temporary name within the usual name limit.
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = dir / ("." + base + "." + random_suffix() + ".part");
    // Listed before it exists: an interrupt in between finds nothing to
    // remove, where one after the creation would find it unlisted.
    int slot = list_pending(temp);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      PendingFile file(real, std::move(temp), fd);
      file.slot_ = slot;
      return file;
    }
    const std::error_code ec = last_error();
    unlist_pending(slot);
    if (ec.value() != EEXIST) return std::unexpected(ec);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::error_code PendingFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code PendingFile::commit(bool overwrite) {
  if (done_ || fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  int fd = fd_;
  fd_ = -1;
  // The bytes reach the disk before the name does, so that a crash never
  // leaves the target holding a file that was not written out.
  std::error_code ec;
  if (overwrite) {
    if (std::optional<mode_t> mode = kept_mode(target_); mode && ::fchmod(fd, *mode) != 0) ec = last_error();
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    discard();
    return ec;
  }
  int rc = overwrite ? ::rename(temp_.c_str(), target_.c_str())
                     : rename_no_replace(temp_.c_str(), target_.c_str());
  if (rc != 0) {
    ec = last_error();
    discard();
    return ec;
  }
  done_ = true;
  unlist_pending(slot_);
  return sync_folder(target_.parent_path());
}

void PendingFile::discard() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ::unlink(temp_.c_str());
  unlist_pending(slot_);
}

std::error_code write_file(const std::filesystem::path& target, std::string_view bytes, bool overwrite) {
  std::expected<PendingFile, std::error_code> file = PendingFile::create(target);
  if (!file) return file.error();
  if (std::error_code ec = file->write(bytes)) return ec;
  return file->commit(overwrite);
}

}  // namespace corvantile::atomic_file
