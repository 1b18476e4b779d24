#include "core/util/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/as_user.h"
#include "support/temp_dir.h"

namespace corvantile::file_lock {
namespace {

using std::chrono::milliseconds;
using testing::read_file;
using testing::TempDir;

std::string own_pid_line() {
  return std::to_string(::getpid()) + "\n";
}

TEST(FileLock, OneHolderAtATimeNamedInTheLockFile) {
  TempDir dir;
  const std::filesystem::path project = dir.write("p.corvantile", "project");
  const std::filesystem::path lock_file = dir / ".p.corvantile.lock";
  {
    auto held = lock_for_writing(project, milliseconds(0));
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((*held)->lock_path(), lock_file);
    EXPECT_EQ(read_file(lock_file), own_pid_line());
    // A second taker (another open file, as another process has) is
    // refused once its wait is over, and told who holds it.
    auto second = lock_for_writing(project, milliseconds(120));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, LockFailure::Kind::Busy);
    EXPECT_EQ(second.error().holder, ::getpid());
  }
  // Let go of: the lock file is gone, and the next taker gets it at once.
  EXPECT_FALSE(std::filesystem::exists(lock_file));
  auto again = lock_for_writing(project, milliseconds(0));
  ASSERT_TRUE(again && *again);
}

// A lock file left by a process that died (the kernel let go of its lock)
// is taken over, named anew and removed afterwards.
TEST(FileLock, ALockFileLeftByADeadProcessIsTakenOver) {
  TempDir dir;
  const std::filesystem::path project = dir.write("p.corvantile", "project");
  const std::filesystem::path lock_file = dir.write(".p.corvantile.lock", "999999999\n");
  {
    auto held = lock_for_writing(project, milliseconds(0));
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(read_file(lock_file), own_pid_line());
  }
  EXPECT_FALSE(std::filesystem::exists(lock_file));
}

TEST(FileLock, AHolderThatNamesNoProcessIsRefusedWithoutAName) {
  TempDir dir;
  const std::filesystem::path project = dir.write("p.corvantile", "project");
  const std::filesystem::path lock_file = dir.write(".p.corvantile.lock", "");
  const int fd = ::open(lock_file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto refused = lock_for_writing(project, milliseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, LockFailure::Kind::Busy);
  EXPECT_FALSE(refused.error().holder);
  ::close(fd);
  // The holder's file stays: it is the holder's to remove.
  EXPECT_TRUE(std::filesystem::exists(lock_file));
}

TEST(FileLock, ALinkedProjectIsLockedBesideTheFileItNames) {
  TempDir dir;
  const std::filesystem::path real = dir.write("real/p.corvantile", "project");
  std::filesystem::create_symlink(real, dir / "link.corvantile");
  auto held = lock_for_writing(dir / "link.corvantile", milliseconds(0));
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->lock_path(), std::filesystem::canonical(real.parent_path()) / ".p.corvantile.lock");
  auto through_real = lock_for_writing(real, milliseconds(0));
  EXPECT_FALSE(through_real);
}

TEST(FileLock, NoLockWhereTheFolderTakesNone) {
  TempDir dir;
  auto missing = lock_for_writing(dir / "no/such/folder/p.corvantile", milliseconds(0));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Something at the lock path that no holder made is refused at once, named
// for what it is: waiting would not make it go away.
TEST(FileLock, AnythingButALockFileAtTheLockPathIsRefusedAtOnce) {
  TempDir dir;
  TempDir other;
  const std::filesystem::path victim = other.write("victim", "keep me");
  using Blocker = LockFailure::Blocker;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    Blocker blocker;
  };
  const Case cases[] = {
      {"folder", [](const auto& at) { std::filesystem::create_directory(at); }, Blocker::Folder},
      // Never followed to the file it names.
      {"link", [&](const auto& at) { std::filesystem::create_symlink(victim, at); }, Blocker::Link},
      {"dangling", [&](const auto& at) { std::filesystem::create_symlink(dir / "none", at); }, Blocker::Link},
      {"fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, Blocker::NotAFile},
  };
  for (const Case& c : cases) {
    const std::filesystem::path project = dir.write(std::string(c.name) + ".corvantile", "project");
    const std::filesystem::path lock_file = dir / ("." + std::string(c.name) + ".corvantile.lock");
    c.plant(lock_file);
    auto refused = lock_for_writing(project, std::chrono::seconds(10));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, LockFailure::Kind::Blocked) << c.name;
    EXPECT_EQ(refused.error().blocker, c.blocker) << c.name;
    EXPECT_EQ(refused.error().lock_path, lock_file) << c.name;
  }
  EXPECT_EQ(read_file(victim), "keep me");
}

// A lock file of another user that this one may not even read is no lock
// of ours (ours are readable by all): refused at once too.
TEST(FileLock, AnotherUsersUnreadableLockFileIsRefusedAtOnce) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::filesystem::path project = dir.write("p.corvantile", "project");
  const std::filesystem::path lock_file = dir.write(".p.corvantile.lock", "");
  std::filesystem::permissions(lock_file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::optional<int> status = testing::run_as_other_user([&] {
    auto refused = lock_for_writing(project, std::chrono::seconds(10));
    if (refused) return 1;
    if (refused.error().kind != LockFailure::Kind::Blocked) return 2;
    return refused.error().blocker == LockFailure::Blocker::Unreadable ? 0 : 3;
  });
  if (!status) GTEST_SKIP() << "only root may run a child as another user";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::exists(lock_file));
}

// An interrupt that ends the process removes the lock file with the
// temporary files (the kernel lets go of the lock itself).
TEST(FileLock, AnInterruptRemovesTheLockFile) {
  TempDir dir;
  const std::filesystem::path project = dir.write("p.corvantile", "project");
  auto held = lock_for_writing(project, milliseconds(0));
  ASSERT_TRUE(held && *held);
  atomic_file::remove_pending_files();
  EXPECT_FALSE(std::filesystem::exists(dir / ".p.corvantile.lock"));
}

}  // namespace
}  // namespace corvantile::file_lock
