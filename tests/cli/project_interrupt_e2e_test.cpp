// Ctrl-C during a long project action: the union of 100 overlapping boxes
// takes well over a minute to build here, and an interrupt must end export,
// measure and analyze at once with status 130 and one line, writing nothing.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace corvantile::testing {
namespace {

// Whether the process runs the program with the project actions (the
// program most people run hands them over in place) and catches `sig`.
bool project_program_catches(int pid, int sig) {
  std::error_code ec;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || exe.filename() != "corvantile-project") return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return (caught & (1ull << (sig - 1))) != 0;
  }
  return false;
}

std::set<std::string> entries(const TempDir& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out.insert(e.path().filename().native());
  return out;
}

TEST(ProjectInterrupt, CtrlCEndsALongActionWithNothingWritten) {
  TempDir dir;
  std::ostringstream commands;
  commands << "[";
  for (int i = 1; i <= 100; ++i)
    commands
        << R"({"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 10, 10], "id": )"
        << i << R"(, "transform": {"translate": [)" << i * 5 << ", " << (i % 7) * 3 << ", 0]}},";
  commands << R"({"op": "add_feature", "feature": "boolean", "combine": "union", "id": 200, "children": [)";
  for (int i = 1; i <= 100; ++i) commands << i << (i < 100 ? ", " : "]}]");
  dir.write("union.json", commands.str());
  const RunResult made = run_in(dir, {"apply", "union.json", "union.corvantile"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::set<std::string> before = entries(dir);

  const std::vector<std::vector<std::string>> actions = {
      {"project", "export", "union.corvantile", "-o", "union.step"},
      {"project", "measure", "union.corvantile"},
      {"project", "analyze", "union.corvantile"},
  };
  // Ctrl-C, and what `kill`, `timeout` and a closed terminal send.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const auto& args : actions) {
      const std::string what = args[1] + " on signal " + std::to_string(sig);
      RunOptions o;
      o.args = args;
      o.cwd = dir.path();
      o.timeout = std::chrono::seconds(60);  // a bound on a hang, far above what an interrupt takes
      Child child(corvantile_binary(), o);
      bool ready = false;
      for (int i = 0; i < 3000 && !ready; ++i) {
        ready = project_program_catches(child.pid(), sig);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(ready) << what;
      child.signal(sig);
      const RunResult r = child.wait();
      EXPECT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.term_signal, 0) << what;
      EXPECT_EQ(r.status, 130) << what;
      EXPECT_EQ(r.err, "union.corvantile: cancelled\n") << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(entries(dir), before) << what;
    }
  }
}

}  // namespace
}  // namespace corvantile::testing
