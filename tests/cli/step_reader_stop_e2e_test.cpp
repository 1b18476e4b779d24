// A stop signal sent to the program alone (SIGTERM, SIGHUP: a Ctrl-C
// reaches the whole process group) while its STEP reader works on a large
// file: the reader is ended with the program, which ends at once with
// status 130; no reader works on for an answer nobody takes.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/mesh/mesh_fixtures.h"
#include "e2e_support.h"

namespace corvantile::testing {
namespace {

// The STEP reader among the children of `pid`; 0 when there is none.
int step_reader_of(int pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child = 0; children >> child;) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    if (!ec && exe.filename() == "corvantile-step-read") return child;
  }
  return 0;
}

// The processor time a process has used, in clock ticks; -1 once it has
// ended (gone, or a zombie).
long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return -1;
  std::string skip;
  for (int i = 0; i < 10; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

TEST(StepReaderStop, ASignalToTheProgramEndsItsReader) {
  TempDir dir;
  using namespace mesh_fixtures;
  dir.write("ball.stl", binary_stl(soup_of(uv_sphere(50, 120, 120))));
  const RunResult made = run_in(dir, {"solidify", "ball.stl", "-o", "ball.step", "-q"});
  ASSERT_EQ(made.status, 2) << made.err;  // a warning: many faces
  for (const int sig : {SIGTERM, SIGHUP}) {
    const std::string what = "signal " + std::to_string(sig);
    RunOptions o;
    o.args = {"convert", "ball.step", "--format", "stl", "-o", "ball-again.stl"};
    o.cwd = dir.path();
    // A bound on a hang: reading this file takes minutes in a sanitizer
    // build, and a stop must not wait for it.
    o.timeout = std::chrono::seconds(90);
    Child child(corvantile_binary(), o);
    ASSERT_TRUE(wait_until_catches(child.pid(), sig)) << what;
    // The reader at work: it has the file and spends time on it.
    int reader = 0;
    for (int i = 0; i < 6000 && (reader == 0 || cpu_ticks(reader) < 100); ++i) {
      if (reader == 0) reader = step_reader_of(child.pid());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(reader, 0) << what;
    child.signal(sig);
    const RunResult r = child.wait();
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.status, 130) << what;
    EXPECT_EQ(r.err, "ball.step: cancelled\n") << what;
    EXPECT_FALSE(std::filesystem::exists(dir / "ball-again.stl")) << what;
    EXPECT_EQ(cpu_ticks(reader), -1) << what << ": the reader works on";
  }
}

}  // namespace
}  // namespace corvantile::testing
