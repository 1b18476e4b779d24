#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/run_binary.h"

// OpenCASCADE's reading of a STEP file, through the checker program (its
// path given by the test target): one line of "name=value" fields.
namespace corvantile::testing {

inline std::string step_check(const std::string& checker, const std::filesystem::path& file) {
  RunOptions run;
  run.args = {file.native()};
  const RunResult r = run_program(checker, run);
  EXPECT_EQ(r.status, 0) << r.err;
  return " " + r.out;
}

// One number of the checker's line; NaN (and a test failure) when missing.
inline double step_check_value(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  EXPECT_NE(at, std::string::npos) << name << " missing from: " << line;
  if (at == std::string::npos) return std::nan("");
  return std::stod(line.substr(at + name.size() + 2));
}

}  // namespace corvantile::testing
