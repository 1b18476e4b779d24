#include <gtest/gtest.h>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

TEST(Version, PrintsNameAndVersionOnStandardOutput) {
  TempDir dir;
  for (const char* flag : {"--version", "-V"}) {
    RunResult r = run_corvantile({flag}, dir.path());
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "corvantile 0.139.0\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

// The modelling kernel and its OpenCASCADE toolkits belong to
// corvantile-project; the program itself starts without loading any of them,
// and a project action still runs, handed over to the other program.
TEST(Version, StartsWithoutTheModellingLibraries) {
  TempDir dir;
  RunOptions traced;
  traced.args = {"--version"};
  traced.cwd = dir.path();
  traced.env["LD_DEBUG"] = "libs";
  RunResult r = run_corvantile(traced);
  ASSERT_EQ(r.status, 0);
  ASSERT_NE(r.err.find("calling init"), std::string::npos) << "the dynamic linker's trace is missing";
  EXPECT_EQ(r.err.find("libTK"), std::string::npos);
  EXPECT_EQ(r.err.find("libCGAL"), std::string::npos);

  RunResult made = run_corvantile({"project", "new", "p.corvantile"}, dir.path());
  EXPECT_EQ(made.status, 0) << made.err;
  RunResult info = run_corvantile({"project", "info", "p.corvantile", "--json"}, dir.path());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"format\""), std::string::npos) << info.out;
}

}  // namespace
}  // namespace corvantile::testing
