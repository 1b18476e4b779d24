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

}  // namespace
}  // namespace corvantile::testing
