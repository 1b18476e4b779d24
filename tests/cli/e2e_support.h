#pragma once

// Helpers of the end-to-end tests, which run the built binary in a temporary
// folder: running it there, the texts its outputs are compared with, and
// reading back the project files it writes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doc/project.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {

// The line that ends the report of a failed input.
inline const std::string kHint = "See https://docs.corvantile.app/troubleshooting/ for what to do.\n";

// A 10 × 5 rectangle without units.
inline const std::string kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="10" height="5"/></svg>)";

// A closed 40 × 20 mm rectangle, drawn in millimetres.
inline const std::string kRectMmSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20">)"
    R"(<rect width="40" height="20"/></svg>)";

// Runs the binary in `dir`; `env` sets or removes variables of its
// environment.
inline RunResult run_in(const TempDir& dir, std::vector<std::string> args,
                        std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env = std::move(env);
  return run_corvantile(o);
}

// A new project p.corvantile in `dir`, the commands (a JSON array, written
// as part.json) applied to it, exported to p.step: the export's run.
inline RunResult exported_part(const TempDir& dir, const std::string& commands) {
  dir.write("part.json", commands);
  EXPECT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  const RunResult applied = run_in(dir, {"apply", "part.json", "p.corvantile"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  return run_in(dir, {"project", "export", "p.corvantile"});
}

inline std::string first_line(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

// Whether a process catches a signal (its handler is installed).
inline bool catches(int pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (sig - 1))) != 0;
  }
  return false;
}

// Waits until the process catches `sig`; false when it never did within
// about half a minute.
inline bool wait_until_catches(int pid, int sig) {
  for (int i = 0; i < 3000; ++i) {
    if (catches(pid, sig)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The project saved in `file`, read back; an empty project (and a test
// failure) when it can't be read.
inline doc::ProjectModel reopen(const std::filesystem::path& file) {
  auto p = project::read_project(read_file(file));
  EXPECT_TRUE(p) << (p ? "" : doc::display_doc_error(p.error()));
  return p ? *p : doc::ProjectModel{};
}

}  // namespace corvantile::testing
