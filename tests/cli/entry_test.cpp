/*
 * Runs the built binary on command lines that end in help, a version, a completion script or a
 * refusal, and compares its exit status and its two output streams. Each test works in its own
 * temporary folder and creates none of the input files it names, so a refusal with status 2 has to
 * come from the arguments alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

TEST(Entry, HelpGoesToStandardOutput) {
  TempDir dir;
  RunResult short_help = run_corvantile({"-h"}, dir.path());
  RunResult long_help = run_corvantile({"--help"}, dir.path());
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.err, "");
  EXPECT_EQ(short_help.out, long_help.out);
  // Position 0 pins only the opening line; the rest of the help may change freely.
  EXPECT_EQ(short_help.out.find("Bring vector art and mesh files into parametric CAD\n"), 0u);

  RunResult help_validate = run_corvantile({"help", "validate"}, dir.path());
  RunResult validate_h = run_corvantile({"validate", "-h"}, dir.path());
  EXPECT_EQ(help_validate.status, 0);
  EXPECT_EQ(help_validate.out, validate_h.out);
  // Takes the first paragraph, up to the blank line, and joins its lines with spaces, so the
  // comparison holds wherever the help text wraps.
  std::string about = help_validate.out.substr(0, help_validate.out.find("\n\n"));
  std::replace(about.begin(), about.end(), '\n', ' ');
  EXPECT_EQ(
      about,
      "Convert without writing and print nothing unless there are warnings or errors. Exit code 0 clean, 2 "
      "warnings, 1 failure");
}

TEST(Entry, VersionOnlyOnTheRoot) {
  TempDir dir;
  // The version stays plain text even when --json comes before it.
  RunResult v = run_corvantile({"--json", "-V"}, dir.path());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "corvantile 0.139.0\n");
  RunResult sub = run_corvantile({"convert", "--version"}, dir.path());
  EXPECT_EQ(sub.status, 2);
  EXPECT_EQ(sub.out, "");
  EXPECT_EQ(sub.err,
            "error: unexpected argument '--version' found\n\n"
            "Usage: corvantile convert [OPTIONS] <FILE>...\n\n"
            "For more information, try 'corvantile convert --help'.\n");
}

TEST(Entry, RefusedCommandLinesExitWithTwo) {
  TempDir dir;
  RunResult f = run_corvantile({"-f", "dxf", "a.svg"}, dir.path());
  EXPECT_EQ(f.status, 2);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err,
            "error: unexpected argument '-f' found\n\n"
            "Usage: corvantile [OPTIONS] [FILE]... [COMMAND]\n\n"
            "For more information, try 'corvantile --help'.\n");
  RunResult format = run_corvantile({"--format", "dwg", "a.svg"}, dir.path());
  EXPECT_EQ(format.status, 2);
  // Stops at the blank line, so the usage that follows isn't compared, but the formats' order is.
  EXPECT_EQ(format.err.substr(0, format.err.find("\n\n")),
            "error: invalid value 'dwg' for '--format <FORMAT>'\n"
            "  [possible values: dxf, svg, svgz, step, stl, stl-ascii, 3mf, obj, ply, gltf, glb]");
  // The input file is given, leaving --at as the one argument to complain about.
  RunResult section = run_corvantile({"section", "m.stl"}, dir.path());
  EXPECT_EQ(section.status, 2);
  EXPECT_EQ(section.err.substr(0, section.err.find('\n')),
            "error: the following required argument was not provided: --at <MM[,MM…]>");
}

TEST(Entry, CompletionsPrintAScript) {
  TempDir dir;
  RunResult r = run_corvantile({"completions", "bash"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // This line ties the script's function to the command in bash; without it the completions would
  // be defined but not used.
  EXPECT_NE(r.out.find("complete -F _corvantile corvantile\n"), std::string::npos);
  RunResult bad = run_corvantile({"completions", "cmd"}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("[possible values: bash, elvish, fish, powershell, zsh]"), std::string::npos);
}

}  // namespace
}  // namespace corvantile::testing
