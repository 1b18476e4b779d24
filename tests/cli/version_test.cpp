#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// A command line as one text, for failure messages.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// Runs the program with the dynamic linker's trace of the libraries it
// loads on standard error.
RunResult run_traced(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  RunOptions traced;
  traced.args = args;
  traced.cwd = cwd;
  traced.env["LD_DEBUG"] = "libs";
  return run_corvantile(traced);
}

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
// runs the project actions and edits that build no solid itself, and a
// project action that builds solids still runs, handed over to the other
// program.
TEST(Version, StartsWithoutTheModellingLibraries) {
  TempDir dir;
  dir.write("box.json",
            R"([{"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 10, 10]}])");
  dir.write("square.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
            R"(<rect width="10" height="10"/></svg>)");
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             dir.path() / "DejaVuSans.ttf");
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"project", "new", "p.corvantile"},
      {"apply", "box.json", "p.corvantile"},
      {"project", "info", "p.corvantile"},
      {"project", "info", "p.corvantile", "--json"},
      {"project", "add", "p.corvantile", "square.svg"},
      {"project", "add-font", "p.corvantile", "DejaVuSans.ttf"},
      {"project", "remove-font", "p.corvantile", "DejaVuSans.ttf"},
  };
  for (const auto& args : cases) {
    const std::string line = joined(args);
    RunResult r = run_traced(args, dir.path());
    EXPECT_EQ(r.status, 0) << line << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_NE(r.err.find("calling init"), std::string::npos)
        << line << "the dynamic linker's trace is missing";
    EXPECT_EQ(r.err.find("libTK"), std::string::npos) << line;
    EXPECT_EQ(r.err.find("libCGAL"), std::string::npos) << line;
  }

  RunResult info = run_corvantile({"project", "info", "p.corvantile", "--json"}, dir.path());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"format\""), std::string::npos) << info.out;
  RunResult measured = run_corvantile({"project", "measure", "p.corvantile"}, dir.path());
  EXPECT_EQ(measured.status, 0) << measured.err;
  EXPECT_NE(measured.out.find("1000 mm³"), std::string::npos) << measured.out;
}

// OpenCASCADE's exchange toolkits (the STEP reader's and writer's) are
// plug-ins of the project program too: a project action that writes no STEP
// file builds its solids without them; a STEP export loads the writer.
TEST(Version, ProjectProgramLoadsTheExchangeToolkitsOnlyForStep) {
  TempDir dir;
  dir.write("box.json",
            R"([{"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 10, 10]}])");
  ASSERT_EQ(run_corvantile({"project", "new", "p.corvantile"}, dir.path()).status, 0);
  ASSERT_EQ(run_corvantile({"apply", "box.json", "p.corvantile"}, dir.path()).status, 0);
  struct Case {
    std::vector<std::string> args;
    bool step;  // whether the writer and its toolkits are loaded
  };
  const std::vector<Case> cases = {
      {{"project", "measure", "p.corvantile"}, false},
      {{"project", "export", "p.corvantile", "-o", "p.stl"}, false},
      {{"project", "export", "p.corvantile", "-o", "p.3mf"}, false},
      {{"project", "export", "p.corvantile", "-o", "p.step"}, true},
  };
  for (const Case& c : cases) {
    const std::string line = joined(c.args);
    RunResult r = run_traced(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << line << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_NE(r.err.find("libTKernel.so"), std::string::npos)
        << line << "the project program's trace is missing";
    for (const char* lib : {"libTKSTEP.so", "libTKXSBase.so", "libcorvantile_brep_step.so"})
      EXPECT_EQ(r.err.find(lib) != std::string::npos, c.step) << line << lib;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "p.step"));
}

// FreeType, HarfBuzz and ICU are plug-ins too: a command that reads no font
// and meets no character beyond ASCII starts without them; one that does
// loads the plug-in it needs. Archives are written without any: libzip and
// the cryptography library it pulls in are never loaded.
TEST(Version, LoadsTheTextAndArchiveLibrariesOnlyWhenUsed) {
  TempDir dir;
  dir.write("square.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
            R"(<rect width="10" height="10"/></svg>)");
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             dir.path() / "DejaVuSans.ttf");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> loaded;  // libraries the trace must name
  };
  const std::vector<std::string> heavy = {"libzip", "libcrypto", "libicuuc", "libharfbuzz", "libfreetype"};
  const std::vector<Case> cases = {
      {{"--version"}, {}},
      {{"convert", "square.svg", "-o", "square.dxf"}, {}},
      {{"project", "new", "p.corvantile"}, {}},
      {{"project", "info", "p.corvantile"}, {}},
      {{"project", "add-font", "p.corvantile", "DejaVuSans.ttf"},
       {"libcorvantile_font_engine", "libfreetype", "libharfbuzz"}},
  };
  for (const Case& c : cases) {
    const std::string line = joined(c.args);
    RunResult r = run_traced(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << line << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_NE(r.err.find("calling init"), std::string::npos)
        << line << "the dynamic linker's trace is missing";
    for (const std::string& lib : heavy) {
      const bool wanted = std::find(c.loaded.begin(), c.loaded.end(), lib) != c.loaded.end();
      if (!wanted) {
        EXPECT_EQ(r.err.find(lib + ".so"), std::string::npos) << line << lib;
      }
    }
    for (const std::string& lib : c.loaded)
      EXPECT_NE(r.err.find(lib + ".so"), std::string::npos) << line << lib;
  }
}

}  // namespace
}  // namespace corvantile::testing
