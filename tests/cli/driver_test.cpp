/*
 * Checks may_read_step, which judges from the words of a command line alone whether a STEP file
 * may be an input. The table pairs command lines with the expected answer, and one loop runs them
 * all.
 */
#include "cli/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvantile::driver {
namespace {

TEST(StepReaderAhead, StartedForCommandLinesThatMayReadAStepFile) {
  // The extension alone doesn't decide: "project part.step" counts, "project export" doesn't, and
  // a value of -o, --output or -d is no input. Upper case .STP counts too.
  const struct Case {
    std::vector<std::string> words;
    bool may_read;
  } cases[] = {
      {{"part.step", "part.stl"}, true},
      {{"convert", "part.STP", "-o", "part.stl", "--overwrite"}, true},
      {{"--quiet", "analyze", "a.stl", "b.step"}, true},
      {{"project", "part.step", "--axis", "x"}, true},
      // The STEP file is an output, or no input of a conversion.
      {{"convert", "part.stl", "-o", "part.step"}, false},
      {{"solidify", "part.stl", "--output", "part.step"}, false},
      {{"convert", "part.stl", "--output=part.step"}, false},
      {{"split", "part.stl", "-d", "parts.step"}, false},
      {{"extrude", "logo.svg", "part.step"}, false},
      {{"project", "export", "p.corvantile", "part.step"}, false},
      {{"help", "convert", "part.step"}, false},
      {{"convert", "part.stl"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(may_read_step(c.words), c.may_read);
  }
}

}  // namespace
}  // namespace corvantile::driver
