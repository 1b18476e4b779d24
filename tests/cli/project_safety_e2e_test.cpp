// Work is never lost, end to end: one writer at a time on a project (real
// processes racing, a writer that waits too long refused), temporary files
// of dead writers cleared, outputs that are never one of their command's
// inputs and never replace anything but a regular file, lists of outputs
// written all or nothing, and write errors on the standard streams.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/mesh/mesh_fixtures.h"
#include "e2e_support.h"
#include "support/as_user.h"

namespace corvantile::testing {
namespace {

const std::string kBox =
    R"({"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 10, 10]})";

// The name of every node of a saved project.
std::set<std::string> node_names(const std::filesystem::path& project) {
  std::set<std::string> names;
  for (const doc::Node& n : reopen(project).nodes) names.insert(n.name);
  return names;
}

// Every file below a folder with its bytes (a link as its target's name, a
// FIFO or folder as its kind), to show that a refused command changed
// nothing.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(e.path(), dir.path()).native();
    if (name.starts_with(".home") || name.starts_with(".config")) continue;
    if (e.is_symlink()) {
      out[name] = "-> " + std::filesystem::read_symlink(e.path()).native();
    } else if (e.is_regular_file()) {
      out[name] = read_file(e.path());
    } else {
      out[name] = "(kind " + std::to_string(static_cast<int>(e.status().type())) + ")";
    }
  }
  return out;
}

RunResult run_with_streams(const TempDir& dir, const std::string& redirect, std::vector<std::string> args) {
  RunOptions o;
  o.args = {"-c", "exec \"$0\" \"$@\" " + redirect, corvantile_binary()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = dir.path();
  return run_program("/bin/sh", o);
}

// Applies and imports racing on one project: every run that says it saved
// its change finds it in the project at the end, and a run that gave up
// left nothing of its own.
TEST(ProjectSafety, WritersRacingOnOneProjectLoseNoChange) {
  TempDir dir;
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile", "-q"}).status, 0);
  struct Run {
    std::string name;  // the node it makes
    std::unique_ptr<Child> child;
    RunResult result;
  };
  std::vector<Run> runs;
  for (int round = 0; round < 3; ++round) {
    std::vector<Run> batch;
    for (int i = 0; i < 4; ++i) {
      const std::string plane = "plane-" + std::to_string(round) + "-" + std::to_string(i);
      dir.write(plane + ".json", R"({"op": "add_plane", "name": ")" + plane + R"("})");
      const std::string art = "art-" + std::to_string(round) + "-" + std::to_string(i);
      dir.write(art + ".svg", kSvg);
      RunOptions a;
      a.args = {"apply", plane + ".json", "p.corvantile", "-q"};
      a.cwd = dir.path();
      RunOptions b;
      b.args = {"project", "add", "p.corvantile", art + ".svg", "-q"};
      b.cwd = dir.path();
      batch.push_back({plane, std::make_unique<Child>(corvantile_binary(), a), {}});
      batch.push_back({art, std::make_unique<Child>(corvantile_binary(), b), {}});
    }
    for (Run& r : batch) {
      r.result = r.child->wait();
      runs.push_back(std::move(r));
    }
  }
  const std::set<std::string> names = node_names(dir / "p.corvantile");
  std::size_t saved = 0;
  for (const Run& r : runs) {
    if (r.result.status == 0) {
      ++saved;
      EXPECT_TRUE(names.contains(r.name)) << r.name << " said it saved, but the project lost it";
    } else {
      EXPECT_EQ(r.result.status, 1) << r.name << ": " << r.result.err;
      EXPECT_NE(r.result.err.find("is being changed by another process"), std::string::npos) << r.result.err;
      EXPECT_FALSE(names.contains(r.name)) << r.name;
    }
  }
  EXPECT_GT(saved, 0u);
  EXPECT_EQ(names.size(), saved);
  // No lock file or temporary file stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().native().starts_with(".p.corvantile")) << e.path();
}

// While another process holds a project, every editing action waits for it
// and then gives up, naming the project and the holder, and saves nothing;
// readers and dry runs don't wait.
TEST(ProjectSafety, AWriterThatWaitsTooLongIsRefusedNamingTheHolder) {
  TempDir dir;
  dir.write("plane.json", R"({"op": "add_plane"})");
  dir.write("logo.svg", kSvg);
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "Sans.ttf");
  ASSERT_EQ(run_in(dir, {"apply", "plane.json", "p.corvantile", "-q"}).status, 0);
  ASSERT_EQ(run_in(dir, {"project", "add-font", "p.corvantile", "Sans.ttf", "-q"}).status, 0);
  const std::string before = read_file(dir / "p.corvantile");

  // The test is the holder, as another editing process would be.
  const std::filesystem::path lock_file = dir / ".p.corvantile.lock";
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(::write(fd, (pid + "\n").data(), pid.size() + 1), static_cast<ssize_t>(pid.size() + 1));

  const std::vector<std::vector<std::string>> writers = {
      {"apply", "plane.json", "p.corvantile"},
      {"project", "add", "p.corvantile", "logo.svg"},
      {"project", "add-font", "p.corvantile", "Sans.ttf"},
      {"project", "remove-font", "p.corvantile", "Sans.ttf"},
      {"project", "new", "p.corvantile", "--overwrite"},
      // Saving elsewhere locks the file saved to as well.
      {"apply", "plane.json", "q.corvantile", "-o", "p.corvantile", "--overwrite"},
  };
  // They wait side by side.
  std::vector<std::unique_ptr<Child>> children;
  for (const auto& args : writers) {
    RunOptions o;
    o.args = args;
    o.cwd = dir.path();
    children.push_back(std::make_unique<Child>(corvantile_binary(), o));
  }
  const RunResult reader = run_in(dir, {"project", "info", "p.corvantile"});
  EXPECT_EQ(reader.status, 0) << reader.err;
  const RunResult dry = run_in(dir, {"apply", "plane.json", "p.corvantile", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    const RunResult r = children[i]->wait();
    EXPECT_EQ(r.status, 1) << writers[i][1];
    EXPECT_EQ(r.err, "Error: p.corvantile is being changed by another process (PID " + pid +
                         "); gave up waiting after 10 seconds, nothing was saved\n")
        << writers[i][1];
  }
  ::close(fd);
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "q.corvantile"));
}

// A writer that died left a temporary file and its lock file: the next
// editing action takes the lock over and clears both; another file's
// temporary files stay.
TEST(ProjectSafety, TheNextEditClearsWhatADeadWriterLeft) {
  TempDir dir;
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile", "-q"}).status, 0);
  dir.write("logo.svg", kSvg);
  dir.write(".p.corvantile.k3x9q0.part", "half a project");
  dir.write(".p.corvantile.lock", "999999999\n");
  dir.write(".other.corvantile.k3x9q0.part", "someone else's");
  const RunResult r = run_in(dir, {"project", "add", "p.corvantile", "logo.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "logo.svg → node 1 (logo, Sketch)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / ".p.corvantile.k3x9q0.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".p.corvantile.lock"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".other.corvantile.k3x9q0.part"));
}

TEST(ProjectSafety, AnOutputIsNeverOneOfItsInputs) {
  TempDir dir;
  dir.write("box.json", kBox);
  dir.write("plane.json", R"({"op": "add_plane"})");
  dir.write("x.svg", kSvg);
  dir.write("import.json", R"({"op": "import", "file": "x.svg"})");
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "Sans.ttf");
  ASSERT_EQ(run_in(dir, {"apply", "box.json", "box.corvantile", "-q"}).status, 0);
  // A project whose export is named like the project file itself.
  ASSERT_EQ(run_in(dir, {"apply", "box.json", "part.step", "-q"}).status, 0);
  std::filesystem::create_symlink("box.corvantile", dir / "link.corvantile");
  std::filesystem::create_symlink("x.svg", dir / "x-link.svg");

  const std::string export_hint = " is the input file itself; choose another output with -o or --out-dir\n";
  const std::string save_hint = " is the input file itself; choose another output with -o\n";
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"project", "export", "box.corvantile", "-o", "box.corvantile", "--overwrite"},
       "Error: box.corvantile" + export_hint},
      {{"project", "export", "box.corvantile", "-o", "link.corvantile", "--overwrite"},
       "Error: link.corvantile" + export_hint},
      {{"project", "export", "link.corvantile", "-o", "./box.corvantile", "--overwrite"},
       "Error: ./box.corvantile" + export_hint},
      {{"project", "export", "part.step", "--overwrite"}, "Error: part.step" + export_hint},
      {{"project", "add", "box.corvantile", "x.svg", "-o", "x.svg", "--overwrite"},
       "Error: x.svg" + save_hint},
      {{"project", "add", "box.corvantile", "x.svg", "-o", "x-link.svg", "--overwrite"},
       "Error: x-link.svg" + save_hint},
      {{"project", "add-font", "box.corvantile", "Sans.ttf", "-o", "Sans.ttf", "--overwrite"},
       "Error: Sans.ttf" + save_hint},
      {{"apply", "plane.json", "box.corvantile", "-o", "plane.json", "--overwrite"},
       "Error: plane.json" + save_hint},
      {{"apply", "import.json", "box.corvantile", "-o", "x.svg", "--overwrite"}, "Error: x.svg" + save_hint},
      {{"text", "Hi", "--font-file", "Sans.ttf", "-o", "Sans.ttf", "--format", "dxf", "--overwrite"},
       "Error: Sans.ttf" + export_hint},
      {{"convert", "x.svg", "-o", "x.dxf", "--preview", "x.svg", "--overwrite"},
       "Error: x.svg is the input file itself; choose another output with --preview\n"},
  };
  const std::map<std::string, std::string> before = snapshot(dir);
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(snapshot(dir), before) << c.args[1] << " " << c.args[2];
  }
}

// --overwrite replaces regular files only. A FIFO and a device (here
// /dev/null, through a link) are written into and stay what they are; a
// link to nothing, a link to a folder and a folder are refused.
TEST(ProjectSafety, OverwriteReplacesOnlyRegularFiles) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  dir.write("plane.json", R"({"op": "add_plane"})");
  ASSERT_EQ(::mkfifo((dir / "pipe.out").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/null", dir / "null.out");
  std::filesystem::create_symlink("missing/file.out", dir / "dangling.out");
  std::filesystem::create_directory(dir / "folder.out");
  std::filesystem::create_symlink("folder.out", dir / "to-folder.out");
  const std::map<std::string, std::string> before = snapshot(dir);

  const struct Case {
    std::string target;
    std::string cause;  // empty: written
    bool folder = false;
  } cases[] = {
      {"pipe.out", ""},
      {"null.out", ""},
      {"dangling.out", "a symbolic link to a file that doesn't exist"},
      {"to-folder.out", "is a folder", true},
      {"folder.out", "is a folder", true},
  };
  for (const Case& c : cases) {
    for (const bool project : {false, true}) {
      const std::vector<std::string> args =
          project
              ? std::vector<std::string>{"apply", "plane.json", "p.corvantile", "-o", c.target, "--overwrite"}
              : std::vector<std::string>{"convert", "logo.svg", "--format",   "dxf",
                                         "-o",      c.target,   "--overwrite"};
      // A reader on the FIFO, so that the writer's open goes on.
      const int reader = ::open((dir / "pipe.out").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      const RunResult r = run_in(dir, args);
      std::string piped;
      char buf[4096];
      for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        piped.append(buf, static_cast<std::size_t>(n));
      ::close(reader);
      const std::string what = c.target + (project ? " (apply)" : " (convert)");
      if (c.cause.empty()) {
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        const std::string expected = c.target == "pipe.out" ? (project ? "PK" : "  0\nSECTION") : "";
        EXPECT_EQ(piped.substr(0, expected.size()), expected) << what;
      } else {
        EXPECT_EQ(r.status, 1) << what;
        // A folder is named as one: no --overwrite makes it a file.
        const std::string folder = c.target + " is a folder, so no file can be written there";
        const std::string expected =
            c.folder  ? (project ? "Error: " + folder + "\n" : "logo.svg: " + folder + "\n")
            : project ? "Error: writing " + c.target + "\n\nCaused by:\n    " + c.cause + "\n"
                      : "logo.svg: writing " + c.target + ": " + c.cause + "\n";
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << what;
      }
      EXPECT_EQ(snapshot(dir), before) << what;
    }
  }
}

// A FIFO with no reader holds the writer's open until Ctrl-C, which ends the
// run as cancelled; the FIFO stays.
TEST(ProjectSafety, CtrlCWhileAFifoWaitsForItsReader) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  ASSERT_EQ(::mkfifo((dir / "pipe.dxf").c_str(), 0644), 0);
  RunOptions o;
  o.args = {"convert", "logo.svg", "-o", "pipe.dxf", "--overwrite"};
  o.cwd = dir.path();
  o.timeout = std::chrono::seconds(60);  // a bound on a hang
  Child child(corvantile_binary(), o);
  bool ready = false;
  for (int i = 0; i < 3000 && !ready; ++i) {
    ready = catches(child.pid(), SIGINT);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  child.signal(SIGINT);
  const RunResult r = child.wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "logo.svg: cancelled\n");
  EXPECT_EQ(std::filesystem::symlink_status(dir / "pipe.dxf").type(), std::filesystem::file_type::fifo);
}

// A split whose second file can't be written leaves none of its files, and
// keeps the one that was there before; `project export --split` alike.
TEST(ProjectSafety, AFailedListOfOutputsLeavesNoneOfItsFiles) {
  TempDir dir;
  using namespace mesh_fixtures;
  dir.write("two.stl", binary_stl(soup_of(concat(cube({0, 0, 0}, 10), cube({30, 0, 0}, 10)))));
  dir.write(
      "two.json",
      R"([{"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 10, 10], "name": "A"},)"
      R"( {"op": "add_feature", "feature": "primitive", "shape": "box", "size": [5, 5, 5], "name": "B",)"
      R"(  "transform": {"translate": [30, 0, 0]}}])");
  ASSERT_EQ(run_in(dir, {"apply", "two.json", "two.corvantile", "-q"}).status, 0);
  dir.write("split/two-1.step", "the first part of an earlier run");
  std::filesystem::create_directory(dir / "split/two-2.step");
  dir.write("export/A.step", "an earlier A");
  std::filesystem::create_directory(dir / "export/B.step");
  const std::map<std::string, std::string> before = snapshot(dir);

  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"split", "two.stl", "--out-dir", "split", "--overwrite"},
       "two.stl: split/two-2.step is a folder, so no file can be written there\n"},
      {{"project", "export", "two.corvantile", "--split", "--out-dir", "export", "--overwrite"},
       "Error: export/B.step is a folder, so no file can be written there\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args[0];
    EXPECT_EQ(snapshot(dir), before) << c.args[0];
  }
}

// A line is printed for a change only once it is saved.
TEST(ProjectSafety, ImportLinesComeOnlyAfterTheSave) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile", "-q"}).status, 0);
  std::filesystem::create_directory(dir / "folder");
  const RunResult r =
      run_in(dir, {"project", "add", "p.corvantile", "logo.svg", "-o", "folder", "--overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: folder is a folder, so no file can be written there\n");
}

// Output that can't be written ends the run with a plain message and status
// 1; a project saved before the failure stays saved, and the status says so.
TEST(ProjectSafety, WriteErrorsOnTheStandardStreams) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  dir.write("plane.json", R"({"op": "add_plane"})");
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile", "-q"}).status, 0);
  const std::string closed = "Error: writing standard output: Bad file descriptor\n";
  const std::string full = "Error: writing standard output: No space left on device\n";
  const struct Case {
    std::string redirect;
    std::vector<std::string> args;
    std::string err;
    int status = 1;
  } cases[] = {
      {">&-", {"project", "info", "p.corvantile"}, closed},
      {">/dev/full", {"project", "info", "p.corvantile", "--json"}, full},
      {">/dev/full", {"licenses"}, full},
      {">&-", {"completions", "bash"}, closed},
      {">/dev/full", {"--help"}, full},
      {">/dev/full",
       {"convert", "logo.svg", "--stdout"},
       "logo.svg: writing standard output: No space left on device\n" + kHint},
      // Standard error closed or full: nothing can be said, but the status
      // tells that the project was saved: a script that retries on failure
      // doesn't apply the commands twice.
      {"2>&-", {"apply", "plane.json", "p.corvantile"}, "", 0},
      {"2>/dev/full", {"apply", "plane.json", "p.corvantile"}, "", 0},
      {"2>&-", {"project", "add", "p.corvantile", "logo.svg"}, "", 0},
  };
  for (const Case& c : cases) {
    const RunResult r = run_with_streams(dir, c.redirect, c.args);
    EXPECT_EQ(r.term_signal, 0) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_EQ(reopen(dir / "p.corvantile").nodes.size(), 3u);
}

// Runs the binary in `dir` as another, unprivileged user (the folder is
// opened to every user first); none where this process can't switch users.
std::optional<RunResult> run_as_other_user_in(const TempDir& dir, std::vector<std::string> args) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) return std::nullopt;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  RunOptions o;
  o.args = {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherGroup),
            "--clear-groups", corvantile_binary()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = dir.path();
  o.env["HOME"] = "/nonexistent";
  o.env["CORVANTILE_CONFIG_DIR"] = "/nonexistent";
  return run_program("/usr/bin/setpriv", o);
}

// The standard error of a child that is a pipe already full: its first line
// blocks until the child ends.
class FullStandardError {
 public:
  FullStandardError() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const std::string filler(4096, 'x');
    while (::write(fds_[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) & ~O_NONBLOCK);
  }
  ~FullStandardError() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  FullStandardError(const FullStandardError&) = delete;
  FullStandardError& operator=(const FullStandardError&) = delete;

  // Starts the binary in `dir` with this pipe as its standard error.
  pid_t start(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words{corvantile_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DO_NOT_TRACK=1",
                                    "HOME=" + (dir / ".home").string(),
                                    "CORVANTILE_CONFIG_DIR=" + (dir / ".config").string()};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(fds_[1], STDERR_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Once the project is saved the status says so, whatever comes after: a
// stop signal while the run waits to print its line ends it, with status 0,
// the project saved once.
TEST(ProjectSafety, ASignalAfterTheSaveKeepsTheStatusThatSaysSaved) {
  TempDir dir;
  dir.write("plane.json", R"({"op": "add_plane"})");
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile", "-q"}).status, 0);
  int planes = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string before = read_file(dir / "p.corvantile");
    FullStandardError err;
    const pid_t pid = err.start(dir, {"apply", "plane.json", "p.corvantile"});
    ASSERT_GT(pid, 0);
    // Saved: the run now waits on its line.
    for (int i = 0; i < 6000 && read_file(dir / "p.corvantile") == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(read_file(dir / "p.corvantile"), before) << sig;
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
    EXPECT_EQ(reopen(dir / "p.corvantile").nodes.size(), static_cast<std::size_t>(++planes));
    EXPECT_FALSE(std::filesystem::exists(dir / ".p.corvantile.lock"));
  }
}

// A lock path taken by something that is no lock of ours (left by hand, by
// another user, or planted) is refused at once, naming it and what to do.
TEST(ProjectSafety, ALockPathThatHoldsNoLockIsNamedWithWhatToDo) {
  TempDir dir;
  dir.write("plane.json", R"({"op": "add_plane"})");
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile", "-q"}).status, 0);
  const std::string saved = read_file(dir / "p.corvantile");
  const std::filesystem::path lock = dir / ".p.corvantile.lock";
  const auto message = [](std::string_view what) {
    return "Error: p.corvantile can't be locked for editing: its lock file .p.corvantile.lock " +
           std::string(what) +
           "; if nothing else is changing the project, remove .p.corvantile.lock and try again (nothing was "
           "saved)\n";
  };
  const struct Case {
    std::function<void()> plant;
    std::string what;
  } cases[] = {
      {[&] { std::filesystem::create_symlink("/etc/passwd", lock); }, "is a symbolic link"},
      {[&] { std::filesystem::create_directory(lock); }, "is a folder"},
      {[&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "is not a regular file"},
  };
  for (const Case& c : cases) {
    c.plant();
    const RunResult r = run_in(dir, {"apply", "plane.json", "p.corvantile"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, message(c.what));
    EXPECT_EQ(read_file(dir / "p.corvantile"), saved) << c.what;
    std::filesystem::remove(lock);
  }
  // Another user's lock file that this one can't even read.
  dir.write(".p.corvantile.lock", "");
  std::filesystem::permissions(lock,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(dir / "p.corvantile", std::filesystem::perms::all);
  const std::optional<RunResult> other = run_as_other_user_in(dir, {"apply", "plane.json", "p.corvantile"});
  if (!other) GTEST_SKIP() << "only root may run the program as another user";
  EXPECT_EQ(other->status, 1);
  EXPECT_EQ(other->err, message("belongs to another user and can't be read"));
  EXPECT_EQ(read_file(dir / "p.corvantile"), saved);
}

// A project its owner made read-only is refused as an editor refuses it,
// although its folder would let the save replace it; one the saver may
// write but not own is written over in place and stays its owner's.
TEST(ProjectSafety, ASaveRespectsTheProjectFilesPermissionsAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may run the program as another user";
  TempDir dir;
  dir.write("plane.json", R"({"op": "add_plane"})");
  ASSERT_EQ(run_in(dir, {"project", "new", "mine.corvantile", "-q"}).status, 0);
  ASSERT_EQ(run_in(dir, {"project", "new", "shared.corvantile", "-q"}).status, 0);
  ASSERT_EQ(::chown((dir / "mine.corvantile").c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod((dir / "mine.corvantile").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "shared.corvantile").c_str(), 0666), 0);
  const std::string mine = read_file(dir / "mine.corvantile");

  const std::optional<RunResult> refused =
      run_as_other_user_in(dir, {"apply", "plane.json", "mine.corvantile"});
  if (!refused) GTEST_SKIP() << "setpriv is missing";
  EXPECT_EQ(refused->status, 1);
  EXPECT_EQ(
      refused->err,
      "Error: mine.corvantile is read-only; nothing was saved (make it writable, or save a copy elsewhere "
      "with -o)\n");
  EXPECT_EQ(read_file(dir / "mine.corvantile"), mine);
  // A copy elsewhere, as the message says, is saved.
  const std::optional<RunResult> copy =
      run_as_other_user_in(dir, {"apply", "plane.json", "mine.corvantile", "-o", "copy.corvantile", "-q"});
  EXPECT_EQ(copy->status, 0) << copy->err;
  EXPECT_EQ(reopen(dir / "copy.corvantile").nodes.size(), 1u);

  const std::optional<RunResult> shared =
      run_as_other_user_in(dir, {"apply", "plane.json", "shared.corvantile", "-q"});
  EXPECT_EQ(shared->status, 0) << shared->err;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "shared.corvantile").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(reopen(dir / "shared.corvantile").nodes.size(), 1u);
}

// A folder named as the output is said to be one; --overwrite is never
// suggested for it.
TEST(ProjectSafety, AFolderNamedAsTheOutputIsSaidToBeOne) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  dir.write("plane.json", R"({"op": "add_plane"})");
  std::filesystem::create_directory(dir / "out.dxf");
  const std::string folder = "out.dxf is a folder, so no file can be written there";
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"convert", "logo.svg", "-o", "out.dxf"}, "logo.svg: " + folder + "\n" + kHint},
      {{"project", "new", "out.dxf"}, "Error: " + folder + "\n"},
      {{"apply", "plane.json", "p.corvantile", "-o", "out.dxf"}, "Error: " + folder + "\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  const RunResult dry = run_in(dir, {"convert", "logo.svg", "-o", "out.dxf", "--dry-run"});
  EXPECT_EQ(first_line(dry.err), "logo.svg → out.dxf (dry run; a folder — can't be written)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out.dxf"));
}

}  // namespace
}  // namespace corvantile::testing
