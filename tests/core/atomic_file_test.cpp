#include "core/util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// What the file system looked like at each fsync while a test listens: the
// path synced, and what the target held at that moment.
struct SyncSeen {
  std::string path;
  std::string target_then;
};

std::optional<std::filesystem::path> g_sync_target;
std::vector<SyncSeen> g_syncs;

}  // namespace

// Every fsync of this test program comes here (the program's own definition
// wins over the C library's) and goes on to the system call.
extern "C" int fsync(int fd) {
  if (g_sync_target) {
    char buf[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    g_syncs.push_back({n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(),
                       corvantile::testing::read_file(*g_sync_target)});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace corvantile::atomic_file {
namespace {

using testing::read_file;
using testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

TEST(AtomicFile, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
  struct Case {
    const char* what;
    std::optional<mode_t> existing;  // none: the target is new
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"private file replaced", 0600, 022, 0600},
      {"read-only file replaced", 0444, 022, 0444},
      {"group-writable file replaced under a strict umask", 0664, 077, 0664},
      {"new file, usual umask", std::nullopt, 022, 0644},
      {"new file, strict umask", std::nullopt, 077, 0600},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path target = dir / "out.bin";
    if (c.existing) {
      dir.write("out.bin", "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    Umask mask(c.umask);
    EXPECT_FALSE(write_file(target, "new bytes", /*overwrite=*/true)) << c.what;
    EXPECT_EQ(read_file(target), "new bytes") << c.what;
    EXPECT_EQ(mode_of(target), c.expected) << c.what << ": mode " << std::oct << mode_of(target);
  }
}

TEST(AtomicFile, ALinkedTargetKeepsTheModeOfTheFileItNames) {
  TempDir dir;
  const std::filesystem::path real = dir.write("real.bin", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink(real, dir / "link.bin");
  EXPECT_FALSE(write_file(dir / "link.bin", "new", /*overwrite=*/true));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);
}

TEST(AtomicFile, SyncsTheFileBeforeTheMoveAndTheFolderAfterIt) {
  for (const bool existing : {true, false}) {
    TempDir dir;
    const std::filesystem::path target = dir / "project.corvantile";
    if (existing) dir.write("project.corvantile", "old");
    g_syncs.clear();
    g_sync_target = target;
    const std::error_code ec = write_file(target, "new", /*overwrite=*/existing);
    g_sync_target.reset();
    ASSERT_FALSE(ec) << ec.message();

    ASSERT_EQ(g_syncs.size(), 2u) << "existing " << existing;
    const std::string folder = std::filesystem::canonical(dir.path()).native();
    // First the temporary file beside the target, while the target still
    // holds what it held; then the folder, once the target holds the new
    // bytes.
    EXPECT_EQ(std::filesystem::path(g_syncs[0].path).parent_path().native(), folder);
    EXPECT_NE(g_syncs[0].path, std::filesystem::canonical(target).native());
    EXPECT_EQ(g_syncs[0].target_then, existing ? "old" : "");
    EXPECT_EQ(g_syncs[1].path, folder);
    EXPECT_EQ(g_syncs[1].target_then, "new");
  }
}

TEST(AtomicFile, ARefusedMoveLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const std::filesystem::path target = dir.write("keep.txt", "mine");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::error_code ec = write_file(target, "theirs", /*overwrite=*/false);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(mode_of(target), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// What an interrupt handler calls: the temporary files of the files being
// written go, files written before and files of other names stay, and a
// pending file moved to another owner is still found.
TEST(AtomicFile, AnInterruptRemovesTheTemporaryFilesBeingWritten) {
  TempDir dir;
  const std::filesystem::path done = dir / "done.txt";
  ASSERT_FALSE(write_file(done, "finished", false));
  dir.write("other.txt", "not ours");
  auto first = PendingFile::create(dir / "a.step");
  auto second = PendingFile::create(dir / "b.step");
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->write("half"));
  PendingFile moved = std::move(*second);
  ASSERT_TRUE(std::filesystem::exists(first->temp_path()));
  ASSERT_TRUE(std::filesystem::exists(moved.temp_path()));
  remove_pending_files();
  EXPECT_FALSE(std::filesystem::exists(first->temp_path()));
  EXPECT_FALSE(std::filesystem::exists(moved.temp_path()));
  EXPECT_EQ(read_file(done), "finished");
  EXPECT_EQ(read_file(dir / "other.txt"), "not ours");
  // Nothing of them is committed afterwards.
  EXPECT_TRUE(first->commit(false));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.step"));
  // Files let go of are no longer listed: a later file of the same name
  // isn't touched.
  moved.discard();
  const std::filesystem::path again = moved.temp_path();
  dir.write(again.filename().native(), "someone else's");
  remove_pending_files();
  EXPECT_TRUE(std::filesystem::exists(again));
}

}  // namespace
}  // namespace corvantile::atomic_file
