// STEP through the binary: faceted holes of an STL plate written as true
// cylinders with --prismatic, and STEP files read as meshes by convert and
// solidify. STEP outputs are read back by OpenCASCADE (the checker program).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>

#include "../core/mesh/mesh_fixtures.h"
#include "core/step/step_read.h"
#include "support/run_binary.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(StepConvert, FacetedHolesBecomeCylindersAndTheStepFileReadsBack) {
  // Six 64-facet holes of radius 4 in a 60 × 40 × 5 plate.
  TempDir dir;
  dir.write("plate.stl", mesh_fixtures::binary_stl(
                             mesh_fixtures::soup_of(mesh_fixtures::plate_with_holes(3, 2, 20, 5, 64, 4))));
  const double exact = 60 * 40 * 5 - 6 * std::numbers::pi * 16 * 5;

  const RunResult solid =
      run_corvantile({"solidify", "plate.stl", "--prismatic", "-o", "plate.step"}, dir.path());
  ASSERT_EQ(solid.status, 0) << solid.err;
  EXPECT_TRUE(has(solid.err, "note: recognized 6 cylinder(s): 384 facets → 24 cylindrical face(s)\n"))
      << solid.err;
  const std::string check = step_check(CORVANTILE_STEP_CHECK, dir / "plate.step");
  EXPECT_EQ(step_check_value(check, "read"), 1);
  EXPECT_EQ(step_check_value(check, "solids"), 1);
  EXPECT_EQ(step_check_value(check, "valid"), 1);
  EXPECT_EQ(step_check_value(check, "free_edges"), 0);
  EXPECT_EQ(step_check_value(check, "cylinders"), 24);
  // Exact cylinders of the facets' radius: the part's own volume.
  EXPECT_NEAR(step_check_value(check, "volume"), exact, 1e-6 * exact);

  // The STEP file as input: a mesh output and a solid again.
  const RunResult stl =
      run_corvantile({"convert", "plate.step", "--format", "stl", "-o", "back.stl"}, dir.path());
  ASSERT_EQ(stl.status, 0) << stl.err;
  EXPECT_TRUE(has(stl.err, "note: STEP with 1 shell(s), triangulated to ")) << stl.err;
  EXPECT_TRUE(has(stl.err, "size: 60.00 × 40.00 × 5.00 mm\n")) << stl.err;
  const std::size_t bytes = read_file(dir / "back.stl").size();
  ASSERT_GT(bytes, 84u);
  EXPECT_EQ((bytes - 84) % 50, 0u);

  const RunResult again = run_corvantile({"solidify", "plate.step", "-o", "again.step"}, dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string recheck = step_check(CORVANTILE_STEP_CHECK, dir / "again.step");
  EXPECT_EQ(step_check_value(recheck, "solids"), 1);
  EXPECT_EQ(step_check_value(recheck, "valid"), 1);
  EXPECT_EQ(step_check_value(recheck, "free_edges"), 0);
  // Chords within the 0.05 mm tolerance of the hole walls.
  const double walls = 6 * 2 * std::numbers::pi * 4 * 5;
  EXPECT_NEAR(step_check_value(recheck, "volume"), exact, walls * 0.05);
}

TEST(StepConvert, TheReaderProcessReadsAsThisProcessDoes) {
  // Six prismatic holes make a plate of many faces, meshed on the worker
  // pool: the reader process's answer, read back, is the mesh, shells, name
  // and notes of the same read in this process.
  TempDir dir;
  dir.write("plate.stl", mesh_fixtures::binary_stl(
                             mesh_fixtures::soup_of(mesh_fixtures::plate_with_holes(3, 2, 20, 5, 64, 4))));
  const RunResult solid =
      run_corvantile({"solidify", "plate.stl", "--prismatic", "-o", "plate.step"}, dir.path());
  ASSERT_EQ(solid.status, 0) << solid.err;
  const std::string text = read_file(dir / "plate.step");
  const double tolerance = 0.05, merge = 0.001;
  const core::CoreResult<step_read::StepMesh> here = step_read::read_step_mesh(text, tolerance, merge);
  ASSERT_TRUE(here.has_value());

  char head[64];
  std::snprintf(head, sizeof head, "%a %a\n", tolerance, merge);
  RunOptions run;
  run.stdin_data = head + text;
  const RunResult reader = run_program(
      (std::filesystem::path(CORVANTILE_BIN).parent_path() / "corvantile-step-read").native(), run);
  ASSERT_EQ(reader.status, 0) << reader.err;
  dir.write("answer", reader.out);
  const int fd = ::open((dir / "answer").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::optional<core::CoreResult<step_read::StepMesh>> there = step_read::read_step_result(fd);
  ::close(fd);
  ASSERT_TRUE(there.has_value());
  ASSERT_TRUE(there->has_value());
  const step_read::StepMesh& a = **there;
  const step_read::StepMesh& b = *here;
  EXPECT_GT(a.triangles.size(), 0u);
  EXPECT_TRUE(a.triangles == b.triangles);
  EXPECT_EQ(a.shell_ends, b.shell_ends);
  EXPECT_EQ(a.shell_voids, b.shell_voids);
  EXPECT_EQ(a.unit_scale, b.unit_scale);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.shells, b.shells);
  EXPECT_EQ(a.second_reader_shells, b.second_reader_shells);
  EXPECT_TRUE(a.notes == b.notes);
}

TEST(StepConvert, AnalyzeTakesTheUnitTheFileStates) {
  // A 2 mm cube: an STL has no unit, so its size may be inches; the STEP
  // file written from it says millimetres.
  TempDir dir;
  dir.write("small.stl",
            mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({0, 0, 0}, 2))));
  const std::string hint = "largest dimension is 2.00 mm; if this was modelled in inches, pass --units in";
  // The conversion warns as the analysis of the STL does.
  const RunResult solidified = run_corvantile({"solidify", "small.stl", "-o", "small.step"}, dir.path());
  ASSERT_EQ(solidified.status, 2);
  EXPECT_TRUE(has(solidified.err, hint)) << solidified.err;
  const RunResult stl = run_corvantile({"analyze", "small.stl"}, dir.path());
  EXPECT_EQ(stl.status, 2);
  EXPECT_TRUE(has(stl.out, hint)) << stl.out;
  const RunResult step = run_corvantile({"analyze", "small.step"}, dir.path());
  EXPECT_EQ(step.status, 0) << step.out << step.err;
  EXPECT_FALSE(has(step.out, "largest dimension")) << step.out;
  EXPECT_TRUE(has(step.out, "· clean")) << step.out;
}

TEST(StepConvert, RefusedStepFilesWriteNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const std::string body = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n";
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + body, "could not parse mesh: STEP: can't parse the file"},
      {"not UTF-8", body + "/* \xFF */\n", "could not parse mesh: STEP: the file isn't text"},
      {"no shell",
       "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-"
       "21;\n",
       "unsupported input: STEP: no shell could be read (the file may use geometry Corvantile can't read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("part.step", c.bytes);
    const RunResult r = run_corvantile({"convert", "part.step", "--format", "stl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "part.step: " + c.error + "\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "part.stl"));
  }
}

TEST(StepConvert, DamagedRecordsNeverTakeTheProgramDown) {
  // Damaged copies of a faceted cube: a line's vector whose direction
  // record the parser drops, a NUL byte inside a record, and a face on an
  // offset surface of itself, which sends the modelling library's surface
  // conversion round until its stack runs out. Either the file is refused
  // before the library sees what it cannot take, or the reader process
  // dies and the program says so, and nothing is written; or the faces the
  // reader could take are written with a warning that the solid is open.
  const struct Case {
    const char* file;
    const char* error;
    int status = 1;
  } cases[] = {
      {"vector_direction_unparsable.step",
       "WARN: the file's own solid is open: its faces leave 4 edge(s) open in 1 gap(s) where faces couldn't "
       "be "
       "read or meshed, or don't meet (4 edge(s) around (5, 5, 0) mm)",
       2},
      {"nul_in_record.step",
       "part.step: could not parse mesh: STEP: can't parse the file: it holds a NUL byte\n"},
      {"self_referencing_offset_surface.step",
       "part.step: could not parse mesh: could not read STEP: the reader stopped on signal 11 (Segmentation "
       "fault); the file is damaged or uses records it can't take\n"},
  };
  const std::filesystem::path fixtures =
      std::filesystem::path(CORVANTILE_SOURCE_DIR) / "tests/cli/damaged_step";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(fixtures / c.file, dir / "part.step");
    RunOptions run;
    run.args = {"convert", "part.step", "--format", "stl", "-o", "part.stl"};
    run.cwd = dir.path();
    // A crash ends the sanitizer build's reader by its signal too, as it
    // ends the release build's.
    run.env["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0";
    const RunResult r = run_program(CORVANTILE_BIN, run);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.err, c.error)) << r.err;
    EXPECT_EQ(std::filesystem::exists(dir / "part.stl"), c.status == 2);
  }
}

// The program copied alone into a folder, with `helper` beside it as the
// STEP reader when given.
std::filesystem::path lone_program(const TempDir& dir, const std::string& helper) {
  std::filesystem::copy_file(CORVANTILE_BIN, dir / "corvantile");
  if (!helper.empty()) {
    dir.write("corvantile-step-read", helper);
    std::filesystem::permissions(dir / "corvantile-step-read", std::filesystem::perms::owner_all);
  }
  dir.write("part.step", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n");
  return dir / "corvantile";
}

TEST(StepConvert, AReaderThatFailsIsReportedAndWritesNothing) {
  const struct Case {
    const char* what;
    std::string helper;
    std::string error;
  } cases[] = {
      {"missing", "",
       "could not read STEP: its reader program {dir}/corvantile-step-read is missing; reinstall Corvantile"},
      {"killed by a crash", "#!/bin/sh\ncat > /dev/null\nkill -SEGV $$\n",
       "could not read STEP: the reader stopped on signal 11 (Segmentation fault); the file is damaged or "
       "uses "
       "records it can't take"},
      {"ending without an answer", "#!/bin/sh\nexit 3\n",
       "could not read STEP: the reader ended with status 3 without a result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunOptions run;
    run.args = {"convert", "part.step", "--format", "stl"};
    run.cwd = dir.path();
    const RunResult r = run_program(lone_program(dir, c.helper).native(), run);
    EXPECT_EQ(r.status, 1);
    std::string error = c.error;
    if (const std::size_t at = error.find("{dir}"); at != std::string::npos)
      error.replace(at, 5, dir.path().native());
    EXPECT_TRUE(has(r.err, "part.step: could not parse mesh: " + error + "\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "part.stl"));
  }
}

TEST(StepConvert, AWholeAnswerIsTakenWhateverTheReaderDoesAfter) {
  // The real reader answers in full; the script around it then goes on. The
  // program takes the answer without waiting for that end, but is not gone
  // before its reader is.
  const struct Case {
    const char* what;
    const char* after;
    bool marks_its_end;  // the script's last act is to make the file "ended"
  } cases[] = {
      {"crashing", "kill -SEGV $$\n", false},
      {"lingering with its answer's stream closed", "exec >&-\nsleep 0.5\ntouch ended\n", true},
  };
  const std::filesystem::path reader =
      std::filesystem::path(CORVANTILE_BIN).parent_path() / "corvantile-step-read";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::filesystem::path program =
        lone_program(dir, "#!/bin/sh\n'" + reader.native() + "' \"$@\"\n" + c.after);
    dir.write("cube.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({}, 10.0))));
    const RunResult solid =
        run_corvantile({"solidify", "cube.stl", "-o", "part.step", "--overwrite"}, dir.path());
    ASSERT_EQ(solid.status, 0) << solid.err;
    RunOptions run;
    run.args = {"convert", "part.step", "--format", "stl"};
    run.cwd = dir.path();
    const RunResult r = run_program(program.native(), run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "size: 10.00 × 10.00 × 10.00 mm\n")) << r.err;
    EXPECT_EQ(read_file(dir / "part.stl").size(), 84u + 12u * 50u);
    EXPECT_EQ(std::filesystem::exists(dir / "ended"), c.marks_its_end);
  }
}

TEST(StepConvert, NoReaderOutlivesTheProgramWhenTheFileIsNotRead) {
  // A reader may be started before the file is read, or before the command
  // line is parsed; when the file is not read it is given nothing, and it
  // has ended, silent, before the program.
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {"a missing file",
       {"convert", "part.step", "--format", "stl"},
       1,
       "part.step: reading part.step: No such file or directory\n"},
      {"a command line refused", {"convert", "part.step", "--no-such-option"}, 2, "--no-such-option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::filesystem::path program =
        lone_program(dir, "#!/bin/sh\ntouch started\ncat > got\nsleep 0.5\ntouch ended\n");
    std::filesystem::remove(dir / "part.step");
    RunOptions run;
    run.args = c.args;
    run.cwd = dir.path();
    const RunResult r = run_program(program.native(), run);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.err, c.error)) << r.err;
    EXPECT_EQ(std::filesystem::exists(dir / "ended"), std::filesystem::exists(dir / "started"));
    if (std::filesystem::exists(dir / "got")) {
      EXPECT_EQ(read_file(dir / "got"), "");
    }
  }
}

}  // namespace
}  // namespace corvantile::testing
