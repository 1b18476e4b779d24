#include "core/util/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

TEST(FileLock, AnythingButAFileAtTheLockPathIsAFailure) {
  TempDir dir;
  const std::filesystem::path project = dir.write("p.corvantile", "project");
  std::filesystem::create_directory(dir / ".p.corvantile.lock");
  auto refused = lock_for_writing(project, milliseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, LockFailure::Kind::System);
  // A link planted there is never followed to the file it names.
  TempDir other;
  const std::filesystem::path victim = other.write("victim", "keep me");
  const std::filesystem::path q = dir.write("q.corvantile", "project");
  std::filesystem::create_symlink(victim, dir / ".q.corvantile.lock");
  auto planted = lock_for_writing(q, milliseconds(0));
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().kind, LockFailure::Kind::System);
  EXPECT_EQ(read_file(victim), "keep me");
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
