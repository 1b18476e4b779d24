#include "core/util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace corvantile::file_lock {

struct Access {
  static Lock make(std::filesystem::path path, int fd) { return Lock(std::move(path), fd); }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRetry = std::chrono::milliseconds(50);

// Errors that say the folder takes no lock file here (and needs none from
// us: a save there fails or succeeds on its own).
bool no_lock_here(int err) {
  return err == ENOENT || err == ENOTDIR || err == EROFS || err == EACCES || err == EPERM || err == ENOLCK ||
         err == ENOTSUP || err == EOPNOTSUPP || err == ENAMETOOLONG;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<pid_t> read_holder(int fd) {
  char buf[24] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  long long pid = 0;
  ssize_t i = 0;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9' && pid < (1ll << 40); ++i) pid = pid * 10 + (buf[i] - '0');
  if (i == 0 || pid <= 0 || pid > (1ll << 31) - 1) return std::nullopt;
  return static_cast<pid_t>(pid);
}

void write_holder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, text.data(), text.size(), 0);
}

LockFailure system_failure(std::error_code ec) {
  return {LockFailure::Kind::System, std::nullopt, ec, {}, {}};
}

LockFailure blocked(LockFailure::Blocker blocker, const std::filesystem::path& path) {
  return {LockFailure::Kind::Blocked, std::nullopt, {}, blocker, path};
}

// What stands at the lock path when opening it failed with `err`: none when
// the failure says nothing of the kind of thing there.
std::optional<LockFailure::Blocker> blocker_of(const struct stat& st, int err) {
  if (S_ISLNK(st.st_mode)) return LockFailure::Blocker::Link;
  if (S_ISDIR(st.st_mode)) return LockFailure::Blocker::Folder;
  if (!S_ISREG(st.st_mode)) return LockFailure::Blocker::NotAFile;
  if (err == EACCES) return LockFailure::Blocker::Unreadable;
  return std::nullopt;
}

}  // namespace

Lock::Lock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd), listed_(path_) {}

Lock::Lock(Lock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), listed_(std::move(other.listed_)) {
  other.fd_ = -1;
}

Lock::~Lock() {
  if (fd_ < 0) return;
  listed_.release();
  // Removed while still held, and only when it is still the file locked:
  // whoever opened it meanwhile finds it gone once it gets the lock, and
  // tries again on a new one.
  struct stat held {};
  struct stat now {};
  if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &now) == 0 && same_file(held, now))
    ::unlink(path_.c_str());
  ::close(fd_);
}

std::filesystem::path lock_path_of(const std::filesystem::path& file) {
  const std::filesystem::path real = atomic_file::replaced_file(file);
  std::string base = real.filename().native();
  if (base.size() > 200) base.resize(200);
  return real.parent_path() / ("." + base + ".lock");
}

std::expected<std::optional<Lock>, LockFailure> lock_for_writing(const std::filesystem::path& file,
                                                                 std::chrono::milliseconds wait) {
  const std::filesystem::path path = lock_path_of(file);
  const Clock::time_point deadline = Clock::now() + wait;
  std::optional<pid_t> holder;
  while (true) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    if (fd < 0 && errno == EACCES) {
      // A lock file of another user: it can still be locked for reading.
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      const bool there = ::lstat(path.c_str(), &st) == 0;
      if (!there && no_lock_here(err)) return std::optional<Lock>();
      // A lock file of ours is always a file anyone may read (its holder's
      // id): what can't be opened is no lock of ours, and waiting would not
      // make it go away.
      if (there) {
        if (std::optional<LockFailure::Blocker> b = blocker_of(st, err))
          return std::unexpected(blocked(*b, path));
      }
      return std::unexpected(system_failure({err, std::generic_category()}));
    } else {
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        const std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return std::unexpected(system_failure(ec));
      }
      if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(blocked(LockFailure::Blocker::NotAFile, path));
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || !same_file(st, now)) {
          // Let go of and removed by its holder while we waited.
          ::close(fd);
          continue;
        }
        if (!writable) {
          // Left by a process of another user that died: replaced by one
          // of ours, which can name us.
          if (::unlink(path.c_str()) == 0) {
            ::close(fd);
            continue;
          }
        } else {
          (void)::fchmod(fd, 0644);  // so that others can read who holds it
          write_holder(fd);
        }
        return std::optional<Lock>(Access::make(path, fd));
      }
      const int err = errno;
      if (err != EWOULDBLOCK) {
        ::close(fd);
        if (no_lock_here(err)) return std::optional<Lock>();
        return std::unexpected(system_failure({err, std::generic_category()}));
      }
      if (std::optional<pid_t> h = read_holder(fd)) holder = h;
      ::close(fd);
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::unexpected(LockFailure{LockFailure::Kind::Busy, holder, {}, {}, {}});
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetry, deadline - now));
  }
}

}  // namespace corvantile::file_lock
