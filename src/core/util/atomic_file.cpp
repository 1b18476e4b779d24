#include "core/util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "core/util/stop_gate.h"

namespace corvantile::atomic_file {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// A FIFO or character device opened for writing. A FIFO's open waits for a
// reader: it is tried again every few milliseconds rather than left waiting
// in the system, so that a request to stop made before the wait began ends
// it too (a signal caught before a blocking open leaves nothing to end it).
std::expected<int, std::error_code> open_written_into(const std::filesystem::path& target, bool fifo,
                                                      const std::function<bool()>& stop) {
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  if (!fifo) {
    const int fd = ::open(target.c_str(), kFlags);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
  }
  const std::error_code interrupted = std::make_error_code(std::errc::interrupted);
  while (true) {
    if (stop && stop()) return std::unexpected(interrupted);
    const int fd = ::open(target.c_str(), kFlags | O_NONBLOCK);
    if (fd >= 0) {
      // Written as any pipe: a full one is waited on.
      if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const std::error_code ec = last_error();
        ::close(fd);
        return std::unexpected(ec);
      }
      return fd;
    }
    if (errno != ENXIO) return std::unexpected(last_error());
    const timespec pause{0, 10'000'000};
    if (::nanosleep(&pause, nullptr) != 0 && errno == EINTR) return std::unexpected(interrupted);
  }
}

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "output"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::dangling_link:
        return "a symbolic link to a file that doesn't exist";
      case Errc::block_device:
        return "a block device, not a file";
      case Errc::socket:
        return "a socket, not a file";
      case Errc::not_a_file:
        break;
    }
    return "not a regular file";
  }
};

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

constexpr std::size_t kSuffixSize = 6;
constexpr std::string_view kTempEnd = ".part";

// The temporary files of a target are ".{name}.{suffix}.part", the name cut
// to keep the whole within the usual name limit.
std::string temp_prefix(const std::filesystem::path& real) {
  std::string base = real.filename().native();
  if (base.size() > 200) base.resize(200);
  return "." + base + ".";
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixSize + kTempEnd.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kTempEnd)) return false;
  for (char c : name.substr(prefix.size(), kSuffixSize)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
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

// The listed paths, for a signal handler to remove: a list of nodes of plain
// bytes that only grows (a node is reused once let go), each claimed and let
// go through its atomic state.
struct ListNode {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 listed
  char path[PATH_MAX] = {};
  ListNode* next = nullptr;
};
std::atomic<ListNode*> list_head{nullptr};

ListNode* claim_node() {
  for (ListNode* n = list_head.load(); n != nullptr; n = n->next) {
    int expected = 0;
    if (n->state.compare_exchange_strong(expected, 1)) return n;
  }
  auto* n = new ListNode;
  n->state.store(1);
  n->next = list_head.load();
  while (!list_head.compare_exchange_weak(n->next, n)) {
  }
  return n;
}

// The kind of thing at a path that exists, with links followed.
enum class Kind : unsigned char { File, Device, Folder };

std::expected<Kind, std::error_code> kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return Kind::Device;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISBLK(st.st_mode)) return std::unexpected(make_error_code(Errc::block_device));
  if (S_ISSOCK(st.st_mode)) return std::unexpected(make_error_code(Errc::socket));
  return std::unexpected(make_error_code(Errc::not_a_file));
}

// Gives a new temporary file the owner and group of the file it replaces,
// as far as the process may: a process that may not give a file away may
// still give it one of its own groups.
void keep_owner(int fd, const struct stat& old) {
  if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

}  // namespace

const std::error_category& category() {
  static const Category c;
  return c;
}

std::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), category()};
}

// File systems that cannot sync a folder say so with EINVAL or ENOTSUP.
std::error_code sync_folder(const std::filesystem::path& dir) {
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::error_code ec;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) ec = last_error();
  ::close(fd);
  return ec;
}

std::filesystem::path replaced_file(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  struct stat to {};
  if (::stat(target.c_str(), &to) != 0 || !S_ISREG(to.st_mode)) return target;
  char buf[PATH_MAX];
  if (!::realpath(target.c_str(), buf)) return target;
  return std::filesystem::path(buf);
}

ListedForRemoval::ListedForRemoval(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return;
  ListNode* n = claim_node();
  std::memcpy(n->path, text.c_str(), text.size() + 1);
  n->state.store(2);
  node_ = n;
}

ListedForRemoval::ListedForRemoval(ListedForRemoval&& other) noexcept : node_(other.node_) {
  other.node_ = nullptr;
}

ListedForRemoval& ListedForRemoval::operator=(ListedForRemoval&& other) noexcept {
  if (this != &other) {
    release();
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

ListedForRemoval::~ListedForRemoval() {
  release();
}

void ListedForRemoval::release() noexcept {
  if (node_ != nullptr) static_cast<ListNode*>(node_)->state.store(0);
  node_ = nullptr;
}

void remove_pending_files() noexcept {
  for (ListNode* n = list_head.load(); n != nullptr; n = n->next)
    if (n->state.load() == 2) ::unlink(n->path);
}

PendingFile::PendingFile(std::filesystem::path target, std::filesystem::path temp, int fd, bool overwrite)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), overwrite_(overwrite) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      listed_(std::move(other.listed_)),
      overwrite_(other.overwrite_),
      replaces_(other.replaces_),
      finished_(other.finished_),
      done_(other.done_),
      committed_(other.committed_),
      in_place_(other.in_place_),
      dev_(other.dev_),
      ino_(other.ino_),
      old_dev_(other.old_dev_),
      old_ino_(other.old_ino_) {
  other.fd_ = -1;
  other.done_ = true;
}

PendingFile::~PendingFile() {
  discard();
}

std::expected<PendingFile, std::error_code> PendingFile::create(const std::filesystem::path& target,
                                                                bool overwrite,
                                                                const std::function<bool()>& stop) {
  std::filesystem::path real = target;
  std::optional<struct stat> old;
  struct stat lst {};
  if (::lstat(target.c_str(), &lst) == 0) {
    if (!overwrite) return std::unexpected(std::make_error_code(std::errc::file_exists));
    struct stat st = lst;
    if (S_ISLNK(lst.st_mode) && ::stat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::unexpected(make_error_code(Errc::dangling_link));
      return std::unexpected(last_error());
    }
    std::expected<Kind, std::error_code> kind = kind_of(st);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Folder) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (*kind == Kind::Device) {
      // Written into, never replaced: the bytes go straight through.
      const std::expected<int, std::error_code> fd = open_written_into(target, S_ISFIFO(st.st_mode), stop);
      if (!fd) return std::unexpected(fd.error());
      PendingFile file(target, {}, *fd, overwrite);
      file.replaces_ = true;
      return file;
    }
    if (S_ISLNK(lst.st_mode)) real = replaced_file(target);
    old = st;
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }

  std::filesystem::path dir = real.parent_path();
  std::string base = real.filename().native();
  if (base.empty() || base == "." || base == "..")
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  const std::string prefix = temp_prefix(real);
  // A replaced file's permission bits from the first byte: a private file
  // never has a copy others can read.
  const mode_t mode = old ? (old->st_mode & 0777) : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = dir / (prefix + random_suffix() + std::string(kTempEnd));
    // Listed before it exists: an interrupt in between finds nothing to
    // remove, where one after the creation would find it unlisted.
    ListedForRemoval listed(temp);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      const std::error_code ec = last_error();
      if (ec.value() == EEXIST) continue;
      return std::unexpected(ec);
    }
    PendingFile file(real, std::move(temp), fd, overwrite);
    file.listed_ = std::move(listed);
    file.replaces_ = old.has_value();
    // Held while this process lives: a later run tells a temporary file
    // left by a dead writer from one being written.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (old) {
      keep_owner(fd, *old);
      // The umask may have taken bits the replaced file has.
      if (::fchmod(fd, mode) != 0) return std::unexpected(last_error());
    }
    struct stat own {};
    if (::fstat(fd, &own) == 0) {
      file.dev_ = own.st_dev;
      file.ino_ = own.st_ino;
      // A file the move would take from its owner, which this process may
      // write all the same: written over in place at the commit.
      if (old && (own.st_uid != old->st_uid || own.st_gid != old->st_gid) &&
          ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0) {
        file.in_place_ = true;
        file.old_dev_ = old->st_dev;
        file.old_ino_ = old->st_ino;
      }
    }
    return file;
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
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code PendingFile::finish() {
  if (done_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (finished_) return {};
  const int fd = fd_;
  fd_ = -1;
  finished_ = true;
  std::error_code ec;
  // The bytes reach the disk before the name does, so that a crash never
  // leaves the target holding a file that was not written out. A pipe or a
  // device has nothing to sync.
  if (!temp_.empty() && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) discard();
  return ec;
}

std::error_code PendingFile::write_in_place() {
  const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return last_error();
  const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (out < 0) {
    const std::error_code ec = last_error();
    ::close(in);
    return ec;
  }
  std::error_code ec;
  struct stat st {};
  if (::fstat(out, &st) != 0) {
    ec = last_error();
  } else if (!S_ISREG(st.st_mode) || st.st_dev != old_dev_ || st.st_ino != old_ino_) {
    // Another file took its place meanwhile: that one is replaced as any.
    ec = std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  std::string buffer(std::size_t{1} << 20, '\0');
  off_t size = 0;
  while (!ec) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n && !ec;) {
      const ssize_t w = ::write(out, buffer.data() + at, static_cast<std::size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ec = w < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        break;
      }
      at += w;
    }
    size += n;
  }
  if (!ec && ::ftruncate(out, size) != 0) ec = last_error();
  if (!ec && ::fsync(out) != 0) ec = last_error();
  if (::close(out) != 0 && !ec) ec = last_error();
  ::close(in);
  return ec;
}

std::error_code PendingFile::commit(const std::function<void()>& committed, FolderSync sync) {
  if (done_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!finished_) {
    if (std::error_code ec = finish()) return ec;
  }
  if (temp_.empty()) {
    done_ = committed_ = true;
    return {};
  }
  stop_gate::CommitSection section;
  if (in_place_ && !write_in_place()) {
    ::unlink(temp_.c_str());
    done_ = committed_ = true;
    listed_.release();
    if (committed) committed();
    return {};
  }
  // Moved as any file; after a writing over that failed part way, the
  // whole new file takes the place of the half-written one.
  int rc = overwrite_ ? ::rename(temp_.c_str(), target_.c_str())
                      : rename_no_replace(temp_.c_str(), target_.c_str());
  if (rc != 0) {
    const std::error_code ec = last_error();
    discard();
    return ec;
  }
  done_ = committed_ = true;
  listed_.release();
  const std::error_code ec = sync == FolderSync::Now ? sync_folder(target_.parent_path()) : std::error_code();
  if (!ec && committed) committed();
  return ec;
}

void PendingFile::discard() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) ::unlink(temp_.c_str());
  listed_.release();
}

bool PendingFile::withdraw() {
  if (!committed_) return true;
  if (replaces_ || temp_.empty()) return false;
  struct stat st {};
  if (::lstat(target_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return true;
  return ::unlink(target_.c_str()) == 0;
}

void remove_stale_temporary_files(const std::filesystem::path& target) {
  const std::filesystem::path real = replaced_file(target);
  const std::string prefix = temp_prefix(real);
  const std::filesystem::path dir =
      real.parent_path().empty() ? std::filesystem::path(".") : real.parent_path();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name, prefix)) continue;
    const std::filesystem::path path = dir / e->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat now {};
    // A lock that can be taken has no living writer.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

std::error_code write_file(const std::filesystem::path& target, std::string_view bytes, bool overwrite) {
  std::expected<PendingFile, std::error_code> file = PendingFile::create(target, overwrite);
  if (!file) return file.error();
  if (std::error_code ec = file->write(bytes)) return ec;
  return file->commit();
}

}  // namespace corvantile::atomic_file
