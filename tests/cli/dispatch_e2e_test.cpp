// The program end to end, run as a child process: routes, refusals, exit
// statuses, Ctrl-C, closed pipes and the telemetry command.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// An empty command line is a failure with one line on stderr; stdout stays empty, so a script
// reading the output gets nothing by mistake.
TEST(Dispatch, NoInputFiles) {
  TempDir dir;
  RunResult r = run_in(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: no input files; run `corvantile --help`\n");
}

// The SVG and STL files named here are never created. Getting these messages instead of a reading
// error shows that the options are checked before an input is opened.
TEST(Dispatch, RefusalsBeforeAnythingIsRead) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory(dir / "empty");
  dir.write("empty/notes.txt", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The recursive search that finds nothing is the one case with status 0: a folder without
  // supported files is reported on stderr but doesn't fail the run.
  const Case cases[] = {
      {{"convert", "folder"}, 1, "Error: folder is a directory; pass --recursive to convert its contents\n"},
      {{"-r", "empty"}, 0, "empty: no supported files found\n"},
      {{"a.svg", "b.svg", "-o", "x.dxf"},
       1,
       "Error: --output only works with a single input; use --out-dir for several\n"},
      {{"sketch", "a.svg", "b.svg", "--stdout"},
       1,
       "Error: --stdout only works with a single input; use --out-dir for several\n"},
      {{"split", "m.stl", "--stdout"},
       1,
       "Error: split writes several files, so it can't write to --stdout\n"},
      {{"solidify", "--split", "m.stl", "-o", "x.step"},
       1,
       "Error: split writes several files; use --out-dir instead of --output\n"},
      {{"analyze", "--units", "px", "m.stl"},
       1,
       "Error: unknown units 'px'; use auto, css, mm, in (vector) or auto, mm, cm, m, in (mesh)\n"},
  };
  // All cases share one folder, which works because each of them ends before writing an output.
  // The first word labels a failure, so a new case needs at least one argument.
  for (const Case& c : cases) {
    RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.front();
    EXPECT_EQ(r.err, c.err) << c.args.front();
    EXPECT_EQ(r.out, "");
  }
}

// These refusals depend on the kind of the input, so the files must exist. Each message starts
// with the input's name, unlike the "Error:" lines that refuse a whole command.
TEST(Dispatch, PerInputRefusalsAndTheRunGoesOn) {
  TempDir dir;
  dir.write("notes.txt", "Just some prose, nothing to convert.\n");
  dir.write("art.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  dir.write("part.stl", "solid p\nendsolid p\n");
  dir.write("plan.dxf", "0\nEOF\n");
  dir.write("bad.stl", "bad\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"notes.txt"}, "notes.txt: can't tell what kind of file notes.txt is\n"},
      {{"split", "art.svg", "--format", "dxf"},
       "art.svg: split only applies to meshes; vector art is always one sketch\n"},
      {{"extrude", "part.stl"}, "part.stl: extrude takes vector art (SVG, DXF); a mesh is already a solid\n"},
      {{"section", "plan.dxf", "--at", "1"},
       "plan.dxf: section takes a mesh; vector art is already a sketch\n"},
      {{"project", "art.svg"}, "art.svg: project takes a mesh; vector art is already a sketch\n"},
      {{"convert", "part.stl", "--format", "dxf"},
       "part.stl: convert writes a solid (step, stl, stl-ascii, 3mf, obj, ply, gltf or glb), not dxf\n"},
      {{"extrude", "art.svg", "--depth", "abc"},
       "art.svg: invalid option: depth 'abc' is not a number of mm\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args.front();
    // The hint follows the message on stderr; the run with --quiet below expects the messages
    // without it.
    EXPECT_EQ(r.err, c.err + kHint) << c.args.front();
  }
  // A missing input in the middle: its failure is reported, the others run.
  RunResult three = run_in(dir, {"notes.txt", "missing.svg", "notes.txt", "--quiet"});
  // One bad input is enough for status 1. The file named twice is also reported twice, in
  // command-line order, so duplicates aren't merged.
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.err,
            "notes.txt: can't tell what kind of file notes.txt is\n"
            "missing.svg: reading missing.svg: No such file or directory\n"
            "notes.txt: can't tell what kind of file notes.txt is\n");
}

// Both runs on plan.dxf pass --overwrite, which permits replacing an existing output but must not
// lift the refusal to replace the input.
TEST(Dispatch, NeverWritesOverItsOwnInputs) {
  TempDir dir;
  dir.write("plan.dxf", "0\nEOF\n");
  dir.write("x/logo.svg", "<svg/>");
  dir.write("y/logo.svg", "<svg/>");
  RunResult self = run_in(dir, {"plan.dxf", "--overwrite"});
  EXPECT_EQ(self.status, 1);
  EXPECT_EQ(self.err,
            "Error: plan.dxf is the input file itself; choose another output with -o or --out-dir\n");
  // The output is spelled "./plan.dxf" and the input "plan.dxf", so comparing the two names as
  // plain text would miss that they are one file.
  RunResult via_o = run_in(dir, {"sketch", "plan.dxf", "-o", "./plan.dxf", "--overwrite"});
  EXPECT_EQ(via_o.err,
            "Error: ./plan.dxf is the input file itself; choose another output with -o or --out-dir\n");
  // With --out-dir the inputs' own folders drop out of the output names: x/logo.svg and y/logo.svg
  // both become out/logo.dxf.
  RunResult shared = run_in(dir, {"x/logo.svg", "y/logo.svg", "--out-dir", "out"});
  EXPECT_EQ(shared.status, 1);
  EXPECT_EQ(
      shared.err,
      "Error: two outputs of this run would be written to out/logo.dxf; convert those inputs separately or "
      "give them different names\n");
  // The clash is found before any work starts, so not even the output folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(read_file(dir / "plan.dxf"), "0\nEOF\n");
}

TEST(Dispatch, ApplyReadsItsCommandsFileAsText) {
  TempDir dir;
  // The byte 0xff occurs nowhere in valid UTF-8, so the file fails as text, with a reading error
  // and not a JSON one.
  dir.write("bad.json", "[\xff]");
  struct Case {
    const char* commands;
    std::string err;
  };
  const Case cases[] = {
      {"missing.json", "Error: reading missing.json\n\nCaused by:\n    No such file or directory\n"},
      {"bad.json",
       "Error: reading bad.json\n\nCaused by:\n    Invalid or incomplete multibyte or wide character\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_in(dir, {"apply", c.commands, "p.corvantile"});
    EXPECT_EQ(r.status, 1) << c.commands;
    EXPECT_EQ(r.err, c.err) << c.commands;
  }
  // A commands file that can't be read must not leave a new project behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "p.corvantile"));
}

TEST(Dispatch, Licenses) {
  TempDir dir;
  RunResult r = run_in(dir, {"licenses"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Position 0 means that the output starts with this sentence; finding it further down would
  // fail.
  EXPECT_EQ(r.out.find("corvantile is built on these libraries"), 0u);
  EXPECT_NE(r.out.find("Open CASCADE Technology"), std::string::npos);
}

// The read end is closed before the program starts, so its first write to stdout meets a broken
// pipe. Python reports a child killed by a signal as a negative number, here -13; 141 (128 + 13)
// therefore means that the program exited by itself with the shell's status for SIGPIPE.
TEST(Dispatch, AClosedPipeEndsTheRunQuietly) {
  RunResult r = run_python(
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "p = subprocess.run([sys.argv[1], 'licenses'], stdout=w, stderr=subprocess.PIPE,\n"
      "                   env={'CORVANTILE_CONFIG_DIR': sys.argv[2]})\n"
      "print(p.returncode)\n"
      "sys.stdout.write(p.stderr.decode())\n",
      {corvantile_binary(), "/nonexistent/cfg"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The script prints the child's stderr after its status, so this exact match also proves that
  // the program printed no error.
  EXPECT_EQ(r.out, "141\n");
}

// Ctrl-C, SIGTERM (`kill`, `timeout`) and SIGHUP (a closed terminal) alike.
TEST(Dispatch, CtrlCWhileAnInputIsStillArriving) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    std::filesystem::path fifo = dir / "slow.svg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunOptions o;
    // second.svg is never created. If the run went on after the signal, its reading error would
    // show up in stderr and break the exact match below.
    o.args = {"slow.svg", "second.svg"};
    o.cwd = dir.path();
    Child child(corvantile_binary(), o);
    // Opening the pipe for writing waits until the program opened it to read.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Part of a tag is sent and the pipe stays open, so the reader sees no end of file and is
    // still waiting for input when the signal comes.
    ASSERT_EQ(::write(fd, "<svg", 4), 4);
    child.signal(sig);
    // More bytes wake the reader whether or not the signal interrupted it
    // (the reader may be gone already: no SIGPIPE for the test).
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    (void)::write(fd, " xmlns='http://www.w3.org/2000/svg'>", 36);
    ::signal(SIGPIPE, previous);
    ::close(fd);
    RunResult r = child.wait();
    // Zero here means that the program handled the signal and exited by itself. The status is 130
    // (128 + 2, SIGINT) for all three signals, not 143 for SIGTERM or 129 for SIGHUP.
    EXPECT_EQ(r.term_signal, 0) << sig;
    EXPECT_EQ(r.status, 130) << sig;
    EXPECT_EQ(r.err, "slow.svg: cancelled\n") << sig;
    EXPECT_FALSE(std::filesystem::exists(dir / "slow.dxf")) << sig;
  }
}

TEST(Dispatch, DevicesAreRefusedAndAPipeWithoutWriterIsEmpty) {
  TempDir dir;
  // The link has an STL name but leads to a device that never ends, so the check has to look at
  // the target, not at the name.
  std::filesystem::create_symlink("/dev/zero", dir / "x.stl");
  // Nobody opens this pipe for writing. A plain blocking open would wait forever; the expected
  // parse error shows that it is read as an empty file.
  ASSERT_EQ(::mkfifo((dir / "idle.stl").c_str(), 0600), 0);
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"convert", "/dev/zero", "-o", "z.stl"}, "/dev/zero: reading /dev/zero: not a file or a pipe\n"},
      {{"convert", "x.stl", "-o", "z.stl"}, "x.stl: reading x.stl: not a file or a pipe\n"},
      {{"convert", "idle.stl", "-o", "z.stl"}, "idle.stl: could not parse mesh: not an STL file\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    // Only the first line is compared. Without a newline, npos + 1 wraps to 0 and the empty string
    // fails the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << c.args[1];
    EXPECT_FALSE(std::filesystem::exists(dir / "z.stl")) << c.args[1];
  }
}

// The runs share one settings folder and build on each other: status before a file exists, then
// off, then on. Reordering them changes the expected texts.
TEST(Dispatch, TelemetryCommand) {
  TempDir dir;
  const std::string cfg = (dir / "cfg").native();
  const std::string file = cfg + "/telemetry.json";
  std::map<std::string, std::optional<std::string>> env = {{"CORVANTILE_CONFIG_DIR", cfg}};

  RunResult status = run_in(dir, {"telemetry", "status"}, env);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            "telemetry: off (this build doesn't send telemetry)\n"
            "setting: on (" +
                file +
                ")\n"
                "privacy policy: https://corvantile.app/privacy\n");
  // Asking for the status must not create the settings file; the default "on" is shown without
  // being saved.
  EXPECT_FALSE(std::filesystem::exists(file));

  RunResult off = run_in(dir, {"telemetry", "off"}, env);
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.err, "telemetry off (saved in " + file + ")\n");
  EXPECT_EQ(read_file(file), "{\n  \"enabled\": false,\n  \"install_id\": null,\n  \"notified\": false\n}\n");
  // The user's own choice is now given as the reason, ahead of the build's not sending telemetry.
  RunResult off_status = run_in(dir, {"telemetry", "status"}, env);
  EXPECT_EQ(off_status.out,
            "telemetry: off (you turned it off with `corvantile telemetry off`)\nsetting: off (" + file +
                ")\nprivacy policy: https://corvantile.app/privacy\n");

  // Each call changes a copy, so a variable set for one run doesn't leak into the next.
  auto with = [&](const char* name, const char* value) {
    auto e = env;
    e[name] = value;
    return e;
  };
  // The setting is saved although the environment overrides it: the file says true while the
  // message says that telemetry stays off.
  RunResult on = run_in(dir, {"telemetry", "on"}, with("DO_NOT_TRACK", "1"));
  EXPECT_EQ(on.err, "telemetry on (saved in " + file +
                        ")\nbut it stays off here: the DO_NOT_TRACK environment variable is set\n");
  EXPECT_EQ(read_file(file), "{\n  \"enabled\": true,\n  \"install_id\": null,\n  \"notified\": false\n}\n");
  // An empty CI variable still counts as set.
  RunResult ci = run_in(dir, {"telemetry", "status"}, with("CI", ""));
  EXPECT_EQ(ci.out.substr(0, ci.out.find('\n')), "telemetry: off (the CI environment variable is set)");
  // The saved setting is on by now, and the value is written "Off", so its case doesn't matter.
  RunResult var = run_in(dir, {"telemetry", "status"}, with("CORVANTILE_TELEMETRY", "Off"));
  EXPECT_EQ(var.out.substr(0, var.out.find('\n')),
            "telemetry: off (the CORVANTILE_TELEMETRY environment variable turns it off)");

  // Without a settings folder nothing can be saved.
  RunResult nowhere =
      run_in(dir, {"telemetry", "off"},
             {{"CORVANTILE_CONFIG_DIR", ""}, {"HOME", ""}, {"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "Error: couldn't save the setting to (no config directory)\n");
  // A folder that cannot be made.
  dir.write("blocker", "x");
  // "blocker" is a regular file, so no folder can be made beneath it.
  RunResult blocked =
      run_in(dir, {"telemetry", "off"}, {{"CORVANTILE_CONFIG_DIR", (dir / "blocker/cfg").native()}});
  EXPECT_EQ(blocked.err,
            "Error: couldn't save the setting to " + (dir / "blocker/cfg/telemetry.json").native() + "\n");
}

}  // namespace
}  // namespace corvantile::testing
