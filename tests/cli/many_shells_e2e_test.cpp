// A mesh of thousands of loose open shells, split one file per shell: the
// run's cost grows with the shells, not with their square, and a stop
// signal ends it at any point with status 130 and nothing written.

#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "core/util/json.h"
#include "e2e_support.h"
#include "support/open_shells.h"

namespace corvantile::testing {
namespace {

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().native());
  return out;
}

TEST(ManyShells, SplitWritesEveryShellAsASurfaceBody) {
  TempDir dir;
  constexpr int kShells = 300;
  dir.write("loose.obj", open_shells_obj(kShells));
  std::filesystem::create_directory(dir / "parts");
  const RunResult r = run_in(dir, {"split", "--surface-body", "loose.obj", "--out-dir", "parts", "--json"});
  // Open shells are surface bodies: a warning each.
  EXPECT_EQ(r.status, 2) << r.err.substr(0, 2000);
  auto report = corvantile::json::parse(r.err);
  ASSERT_TRUE(report) << r.err.substr(0, 2000);
  ASSERT_EQ((*report)["outputs"].size(), static_cast<std::size_t>(kShells));
  const std::set<std::string> written = names_in(dir / "parts");
  EXPECT_EQ(written.size(), static_cast<std::size_t>(kShells));
  EXPECT_TRUE(written.contains("loose-1.step"));
  EXPECT_TRUE(written.contains("loose-" + std::to_string(kShells) + ".step"));
}

// INT, TERM and HUP, each while the run builds its solids and while it
// writes its files: status 130, one line, and no file of the split (nor a
// temporary one) left behind.
TEST(ManyShells, AStopSignalEndsASplitWithNothingWritten) {
  TempDir dir;
  dir.write("loose.obj", open_shells_obj(1500));
  const auto written_any = [&] { return !names_in(dir / "parts").empty(); };
  struct Case {
    int sig;
    bool while_writing;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGHUP, false}, Case{SIGINT, true}}) {
    const std::string what = "signal " + std::to_string(c.sig) + (c.while_writing ? " while writing" : "");
    std::filesystem::remove_all(dir / "parts");
    std::filesystem::create_directory(dir / "parts");
    RunOptions o;
    o.args = {"split", "--surface-body", "loose.obj", "--out-dir", "parts", "-q"};
    o.cwd = dir.path();
    o.timeout = std::chrono::minutes(3);  // a bound on a hang, far above what a stop takes
    Child child(corvantile_binary(), o);
    ASSERT_TRUE(wait_until_catches(child.pid(), c.sig)) << what;
    if (c.while_writing) {
      for (int i = 0; i < 60000 && !written_any(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(written_any()) << what;
    }
    child.signal(c.sig);
    const RunResult r = child.wait();
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.term_signal, 0) << what;
    EXPECT_EQ(r.status, 130) << what;
    EXPECT_EQ(r.err, "loose.obj: cancelled\n") << what;
    EXPECT_EQ(names_in(dir / "parts"), std::set<std::string>{}) << what;
  }
}

}  // namespace
}  // namespace corvantile::testing
