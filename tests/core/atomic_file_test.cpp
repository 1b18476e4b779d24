#include "core/util/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/as_user.h"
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
  auto first = PendingFile::create(dir / "a.step", false);
  auto second = PendingFile::create(dir / "b.step", false);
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
  EXPECT_TRUE(first->commit());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.step"));
  // Files let go of are no longer listed: a later file of the same name
  // isn't touched.
  moved.discard();
  const std::filesystem::path again = moved.temp_path();
  dir.write(again.filename().native(), "someone else's");
  remove_pending_files();
  EXPECT_TRUE(std::filesystem::exists(again));
}

TEST(AtomicFile, TheTemporaryCopyHasTheReplacedFilesModeFromTheFirstByte) {
  struct Case {
    const char* what;
    mode_t existing;
    mode_t umask;
  };
  const Case cases[] = {
      {"private file, usual umask", 0600, 022},
      {"private file, no umask", 0600, 0},
      {"group file, strict umask", 0660, 077},
      {"read-only file", 0444, 022},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path target = dir.write("p.corvantile", "old");
    ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
    Umask mask(c.umask);
    auto file = PendingFile::create(target, /*overwrite=*/true);
    ASSERT_TRUE(file) << c.what << ": " << file.error().message();
    // Before a byte is written: no one else may read more than the file
    // itself allows.
    EXPECT_EQ(mode_of(file->temp_path()), c.existing) << c.what;
    ASSERT_FALSE(file->write("new"));
    ASSERT_FALSE(file->commit());
    EXPECT_EQ(mode_of(target), c.existing) << c.what;
  }
}

TEST(AtomicFile, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  const std::filesystem::path target = dir.write("p.corvantile", "old");
  ASSERT_EQ(::chown(target.c_str(), 1234, 2345), 0);
  auto file = PendingFile::create(target, /*overwrite=*/true);
  ASSERT_TRUE(file);
  struct stat temp {};
  ASSERT_EQ(::stat(file->temp_path().c_str(), &temp), 0);
  EXPECT_EQ(temp.st_uid, 1234u);
  EXPECT_EQ(temp.st_gid, 2345u);
  ASSERT_FALSE(file->write("new"));
  ASSERT_FALSE(file->commit());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(read_file(target), "new");
}

// A writer that may write a file but not give a new one its owner (another
// user's file it shares) writes over it in place: the file stays its
// owner's, with its group, mode and identity, and no copy is left beside it.
TEST(AtomicFile, AFileItsWriterCantGiveBackIsWrittenOverInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may run a child as another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::filesystem::path target = dir.write("p.corvantile", "the old, longer content");
  ASSERT_EQ(::chown(target.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const std::optional<int> status = testing::run_as_other_user([&] {
    auto file = PendingFile::create(target, /*overwrite=*/true);
    if (!file || file->write("new")) return 1;
    return file->commit() ? 2 : 0;
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 2345u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(target), "new");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"p.corvantile"});
}

// Only regular files are replaced: a FIFO or a device is written into, a
// folder, a link to nothing or to a folder and a socket are refused, and
// nothing at any of those paths changes kind.
TEST(AtomicFile, OnlyRegularFilesAreReplaced) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "fifo.dxf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("missing/x.dxf", dir / "dangling.dxf");
  std::filesystem::create_symlink("folder", dir / "to_folder.dxf");
  std::filesystem::create_symlink("/dev/null", dir / "to_null.dxf");
  std::filesystem::create_symlink("fifo.dxf", dir / "to_fifo.dxf");
  const std::filesystem::path sock = dir / "sock.dxf";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.native().size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.native().size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    const char* name;
    std::error_code expected;  // none: written into
    std::filesystem::file_type kind;
  };
  const Case cases[] = {
      {"fifo.dxf", {}, std::filesystem::file_type::fifo},
      {"to_fifo.dxf", {}, std::filesystem::file_type::symlink},
      {"to_null.dxf", {}, std::filesystem::file_type::symlink},
      {"folder", std::make_error_code(std::errc::is_a_directory), std::filesystem::file_type::directory},
      {"to_folder.dxf", std::make_error_code(std::errc::is_a_directory), std::filesystem::file_type::symlink},
      {"dangling.dxf", make_error_code(Errc::dangling_link), std::filesystem::file_type::symlink},
      {"sock.dxf", make_error_code(Errc::socket), std::filesystem::file_type::socket},
  };
  for (const Case& c : cases) {
    // A reader waits on the FIFO, so that opening it for writing goes on.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(write_file(dir / c.name, "bytes", /*overwrite=*/true), c.expected) << c.name;
    EXPECT_EQ(write_file(dir / c.name, "bytes", /*overwrite=*/false), std::errc::file_exists) << c.name;
    char got[16] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    const bool into_fifo = std::string_view(c.name).find("fifo") != std::string_view::npos;
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), into_fifo ? "bytes" : "") << c.name;
    ::close(reader);
    EXPECT_EQ(std::filesystem::symlink_status(dir / c.name).type(), c.kind) << c.name;
  }
  ::close(s);
  // Nothing but what was there: no temporary file, nothing made where the
  // dangling link points.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 7u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

// A FIFO without a reader holds the open until a reader comes or the
// caller asks to stop: a request made before the wait ends it as surely as
// one made during it (the interrupt that came before a blocking open was
// lost, and the open waited for ever).
TEST(AtomicFile, AFifoWaitsForItsReaderUntilAskedToStop) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "pipe.dxf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    const char* what;
    int noes;  // the answers before the first yes
  } cases[] = {{"asked to stop before the wait", 0}, {"asked to stop while waiting", 5}};
  for (const auto& c : cases) {
    int asked = 0;
    auto file = PendingFile::create(fifo, /*overwrite=*/true, [&] { return asked++ >= c.noes; });
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error(), std::errc::interrupted) << c.what;
    EXPECT_EQ(asked, c.noes + 1) << c.what;
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo) << c.what;
  }
  // A reader that comes later: the open goes on, and the bytes reach it.
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  int asked = 0;
  auto file = PendingFile::create(fifo, /*overwrite=*/true, [&] { return ++asked < 0; });
  const bool opened = file.has_value();
  if (opened) {
    EXPECT_FALSE(file->write("bytes"));
    EXPECT_FALSE(file->commit());
  } else {
    // Let the reader's open end.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  reader.join();
  ASSERT_TRUE(opened) << file.error().message();
  EXPECT_GT(asked, 1);
  EXPECT_EQ(got, "bytes");
}

TEST(AtomicFile, ABlockDeviceIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  TempDir dir;
  const std::filesystem::path dev = dir / "disk.step";
  ASSERT_EQ(::mknod(dev.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  EXPECT_EQ(write_file(dev, "bytes", /*overwrite=*/true), make_error_code(Errc::block_device));
  EXPECT_EQ(std::filesystem::symlink_status(dev).type(), std::filesystem::file_type::block);
}

// A temporary file of a writer that died is removed; one still being
// written, and files of other names, stay.
TEST(AtomicFile, StaleTemporaryFilesOfATargetAreRemoved) {
  TempDir dir;
  const std::filesystem::path target = dir.write("p.corvantile", "project");
  const std::vector<std::string> stale = {".p.corvantile.abc123.part", ".p.corvantile.zz99zz.part"};
  const std::vector<std::string> kept = {
      ".p.corvantile.abc12.part",    // not a name of ours
      ".p.corvantile.ABC123.part",   // nor this
      ".q.corvantile.abc123.part",   // another file's
      ".p.corvantile.abc123.partx",  // nor this
      "p.corvantile",
  };
  for (const std::string& name : stale) dir.write(name, "half");
  for (const std::string& name : kept) {
    if (name != "p.corvantile") dir.write(name, "other");
  }
  auto live = PendingFile::create(target, /*overwrite=*/true);
  ASSERT_TRUE(live);
  ASSERT_FALSE(live->write("being written"));

  remove_stale_temporary_files(target);
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(live->temp_path()));
  EXPECT_FALSE(live->commit());
  EXPECT_EQ(read_file(target), "being written");

  // Through a link, the temporary files beside the file it names.
  std::filesystem::create_symlink("p.corvantile", dir / "link.corvantile");
  dir.write(".p.corvantile.def456.part", "half");
  remove_stale_temporary_files(dir / "link.corvantile");
  EXPECT_FALSE(std::filesystem::exists(dir / ".p.corvantile.def456.part"));
}

// Many files written at once (the parts of a split) are all removed by an
// interrupt, however many there are.
TEST(AtomicFile, AnInterruptRemovesEveryFileBeingWritten) {
  TempDir dir;
  std::vector<PendingFile> files;
  for (int i = 0; i < 40; ++i) {
    auto f = PendingFile::create(dir / ("part" + std::to_string(i) + ".step"), false);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->write("x"));
    ASSERT_FALSE(f->finish());
    files.push_back(std::move(*f));
  }
  remove_pending_files();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AtomicFile, ACommittedNewFileCanBeWithdrawnAndAReplacedOneCant) {
  TempDir dir;
  const std::filesystem::path old_file = dir.write("old.step", "before");
  auto fresh = PendingFile::create(dir / "new.step", false);
  auto replacing = PendingFile::create(old_file, true);
  ASSERT_TRUE(fresh && replacing);
  ASSERT_FALSE(fresh->write("a"));
  ASSERT_FALSE(replacing->write("b"));
  ASSERT_FALSE(fresh->commit());
  ASSERT_FALSE(replacing->commit());
  EXPECT_FALSE(fresh->replaces());
  EXPECT_TRUE(replacing->replaces());
  EXPECT_TRUE(fresh->withdraw());
  EXPECT_FALSE(std::filesystem::exists(dir / "new.step"));
  EXPECT_FALSE(replacing->withdraw());
  EXPECT_EQ(read_file(old_file), "b");
}

}  // namespace
}  // namespace corvantile::atomic_file
