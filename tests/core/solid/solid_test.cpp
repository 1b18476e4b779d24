/*
 * Takes prepared meshes through origin placement, face building, the single-file export and the
 * split into one file per body, and checks geometry, counts and notes at each stage. Small cubes
 * keep the numbers easy to follow: 8 vertices, 12 triangles and 6 merged faces. What a run did is
 * read from its report, whose notes are compared as text and often in order. Cancelling is driven
 * by a progress callback that returns false at a counted "merge" call. The last test carries a
 * larger model all the way to bytes.
 */
#include "core/solid/solid.h"

#include <gtest/gtest.h>

#include <limits>

#include "../mesh/mesh_fixtures.h"
#include "../nonfinite.h"
#include "../report_notes.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh/prepare.h"
#include "core/mesh_input/mesh_input.h"
#include "core/progress.h"
#include "core/solid/shell_check.h"
#include "core/step/export_file.h"
#include "core/util/pool.h"

namespace corvantile::solid {
namespace {

using geom3d::Vec3;
using mesh::PreparedMesh;
using mesh_fixtures::cube;

using testing::kInf;
using testing::messages;

PreparedMesh body(mesh::TriMesh outer, std::string name = "part", std::vector<mesh::TriMesh> voids = {}) {
  return {std::move(name), std::move(outer), std::move(voids), std::nullopt};
}

// The request of one file, which these bodies always make.
model::ExportRequest exported(std::vector<PreparedMesh> bodies, core::VectorReport report,
                              const options::MeshOptions& o, bool write) {
  auto request = build_solid_export(std::move(bodies), std::move(report), o, write);
  // ASSERT can't be used in a function that returns a value, so a failure is recorded here with
  // its error text and an empty request goes back for the caller's own checks to fail on.
  EXPECT_TRUE(request) << (request ? "" : core::display_core_error(request.error()));
  return request ? std::move(*request) : model::ExportRequest{};
}

// Triangles that share no edge, so that without the merge each is a face.
mesh::TriMesh loose_triangles(std::size_t n) {
  mesh::TriMesh m;
  for (std::size_t i = 0; i < n; ++i) {
    // Taken before the insert, so it is the index of this triangle's first corner. Each triangle
    // brings three vertices of its own, and those of triangle i span x from i to i + 0.5, leaving
    // a gap before the next.
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    const double x = static_cast<double>(i);
    m.vertices.insert(m.vertices.end(), {{x, 0, 0}, {x + 0.5, 0, 0}, {x, 1, 0}});
    m.triangles.push_back({b, b + 1, b + 2});
  }
  return m;
}

TEST(SolidBuild, OriginModes) {
  std::vector<PreparedMesh> two{body(cube({0, 0, 0}, 2)),
                                body(cube({4, 2, 1}, 2), "b", {cube({4.5, 2.5, 1.5}, 1)})};
  // One shift is used for all bodies and their voids. The joint box runs from (0, 0, 0) to (6, 4,
  // 3), so its centre (3, 2, 1.5) is taken off every vertex, and the void's corner (4.5, 2.5, 1.5)
  // lands on (1.5, 0.5, 0).
  apply_origin(two, options::OriginMode::Center);
  EXPECT_EQ(two[0].outer.vertices[0], (Vec3{-3, -2, -1.5}));
  EXPECT_EQ(two[1].outer.vertices[0], (Vec3{1, 0, -0.5}));
  EXPECT_EQ(two[1].voids[0].vertices[0], (Vec3{1.5, 0.5, 0}));
  // Each mode starts from where the last one left the bodies. The box is already centred in x and
  // y, so only z moves here, up by 1.5.
  apply_origin(two, options::OriginMode::BottomCenter);
  EXPECT_EQ(two[0].outer.vertices[0], (Vec3{-3, -2, 0}));
  apply_origin(two, options::OriginMode::Min);
  EXPECT_EQ(two[0].outer.vertices[0], (Vec3{0, 0, 0}));
  std::vector<PreparedMesh> none;
  // With no bodies there is no box to measure; the call only has to return.
  apply_origin(none, options::OriginMode::Min);
}

TEST(SolidBuild, StepNotesAndDeferral) {
  options::MeshOptions o;
  auto request = exported({body(cube())}, {}, o, true);
  EXPECT_EQ(messages(request.report), (std::vector<std::string>{"12 triangles → 6 faces (50% fewer)"}));
  // A merged, non-prismatic body waits in `pending` as a planar shell and `bodies` stays empty.
  // The prismatic run further down fills them the other way round.
  EXPECT_TRUE(request.bodies.empty());
  ASSERT_EQ(request.pending.size(), 1u);
  EXPECT_EQ(request.pending[0].shell.faces.size(), 6u);
  EXPECT_EQ(request.report.output_entities, 6u);
  EXPECT_EQ(request.report.bounds_mm, (std::vector<double>{0, 0, 0, 1, 1, 1}));

  // A dry run gives the same notes and counts, and nothing to write.
  auto dry = exported({body(cube())}, {}, o, false);
  EXPECT_EQ(messages(dry.report), messages(request.report));
  EXPECT_TRUE(dry.bodies.empty());
  EXPECT_TRUE(dry.pending.empty());

  o.merge_coplanar = false;
  auto faceted = exported({body(cube()), body(cube({3, 0, 0}))}, {}, o, true);
  EXPECT_EQ(messages(faceted.report),
            (std::vector<std::string>{"2 separate solids", "24 triangles → 24 faces (0% fewer)"}));

  options::MeshOptions prismatic;
  prismatic.prismatic = true;
  auto built = exported({body(cube())}, {}, prismatic, true);
  EXPECT_EQ(built.bodies.size(), 1u);
  EXPECT_TRUE(built.pending.empty());
  EXPECT_EQ(messages(built.report).back(), "no faceted cylinders recognized; curved surfaces stay faceted");

  auto empty = exported({}, {}, options::MeshOptions{}, true);
  EXPECT_EQ(messages(empty.report), (std::vector<std::string>{"0 triangles → 0 faces (100% fewer)"}));
  // Nothing widened the box, so its minimum stays at +infinity and its maximum at -infinity. Code
  // that reads the bounds must expect this for an empty export.
  EXPECT_EQ(empty.report.bounds_mm, (std::vector<double>{kInf, kInf, kInf, -kInf, -kInf, -kInf}));
}

// Merged faces whose loops would pinch at a vertex off their plane (the
// openings of a socket, once their 0.001 mm lips are collapsed) are taken
// apart into their triangles: every shell written closes up.
TEST(SolidBuild, MergedFacesThatBreakTheSolidAreTakenApart) {
  options::MeshOptions o;
  auto loaded =
      mesh::load_mesh(mesh_fixtures::binary_stl(mesh_fixtures::lipped_holes(2)), core::InputFormat::Stl, o);
  ASSERT_TRUE(loaded);
  auto prepared = mesh::prepare_mesh(std::move(*loaded), o);
  ASSERT_TRUE(prepared);
  const model::ExportRequest request =
      exported(std::move(prepared->bodies), std::move(prepared->report), o, true);
  ASSERT_EQ(request.pending.size(), 1u);
  const model::PlanarShell& shell = request.pending[0].shell;
  EXPECT_TRUE(shell_check::faulty_faces(shell.mesh.vertices, shell.faces).empty());
  const auto notes = messages(request.report);
  // Searched for by a fragment, as the note's full text and its place in the list aren't fixed
  // here.
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
    return n.find("merged face(s) would have broken the solid") != std::string::npos;
  })) << notes.size();
}

// A mesh closed by its numbering whose corners fall on one cell of the
// writer's vertex grid makes no solid at all: refused, naming it and the
// stage, with and without the merge.
TEST(SolidBuild, AMeshThatClosesOnlyByItsNumberingIsRefused) {
  mesh::TriMesh squeezed = cube({0, 0, 0}, 2);
  // The two corners keep separate indices, so every edge still finds its partner by number, but
  // 1e-8 mm is a hundredth of the grid's cell and the writer would see one point.
  squeezed.vertices[1] = squeezed.vertices[0] + Vec3{1e-8, 0, 0};
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge);
    options::MeshOptions o;
    o.merge_coplanar = merge;
    // Called directly, since `exported` would count the refusal as a test failure.
    auto request = build_solid_export({body(squeezed, "squeezed")}, {}, o, true);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().kind, core::CoreErrorKind::Unsupported);
    EXPECT_EQ(
        core::display_core_error(request.error()),
        "unsupported input: 'squeezed' makes no valid solid: even with one face per triangle its faces "
        "don't close up on the STEP writer's 0.000001 mm vertex grid (stage: merge); nothing was written");
  }
}

TEST(SolidBuild, FaceCountWarnings) {
  options::MeshOptions o;
  o.merge_coplanar = false;
  // Pairs on either side of both limits: a warning starts above 5000 faces and changes to the
  // stronger one above 100000. A null text means that the triangle count is the only note.
  const std::pair<std::size_t, const char*> cases[] = {
      {5000, nullptr},
      {5001,
       "WARN 5001 faces is a lot for one file; curved surfaces stay faceted, and CAD may be slow to import "
       "or "
       "boolean this"},
      {100000,
       "WARN 100000 faces is a lot for one file; curved surfaces stay faceted, and CAD may be slow to "
       "import or boolean this"},
      {100001,
       "WARN 100001 faces will make a very large STEP file that CAD may be slow or unable to open; reduce "
       "the triangles first with the Decimate option (--decimate 0.25 keeps a quarter)"},
  };
  for (const auto& [n, warning] : cases) {
    // Notes pile up in a report, so each case needs a fresh one for the count of notes to hold.
    core::VectorReport report;
    ASSERT_TRUE(build_solid_faces({body(loose_triangles(n))}, o, report, false, nullptr));
    const auto notes = messages(report);
    if (warning == nullptr) {
      EXPECT_EQ(notes.size(), 1u);
    } else {
      EXPECT_EQ(notes.back(), warning);
    }
  }
  // The ratio doesn't thin the mesh in this call, as the count of 100001 shows. It changes the
  // advice: a user who already decimates is told to go lower.
  o.decimate = 0.5;
  auto request = exported({body(loose_triangles(100001))}, {}, o, false);
  EXPECT_EQ(
      core::step_size_warning(request),
      "100001 faces will make a very large STEP file that CAD may be slow or unable to open; decimate harder "
      "(a smaller --decimate ratio, such as 0.1)");
  // The warning is worked out from the request's current count and format, so editing those is
  // enough. 100000 is still within the limit, and a count of 200000 is no matter for STL.
  request.report.output_entities = 100000;
  EXPECT_FALSE(core::step_size_warning(request));
  request.report.output_entities = 200000;
  request.format = core::MeshFormat::Stl;
  EXPECT_FALSE(core::step_size_warning(request));
}

TEST(SolidBuild, MeshFormatsKeepTriangles) {
  options::MeshOptions o;
  o.format = core::MeshFormat::StlAscii;
  core::VectorReport report;
  const auto bodies =
      build_solid_faces({body(cube({0, 0, 0}, 4), "box", {cube({1, 1, 1}, 1)})}, o, report, true, nullptr)
          .value();
  ASSERT_EQ(bodies.size(), 1u);
  const auto& part = std::get<model::MeshPart>(bodies[0].shape);
  EXPECT_EQ(part.vertices.size(), 16u);
  ASSERT_EQ(part.triangles.size(), 24u);
  const mesh::Tri first_void = cube().triangles[0];
  // The void's vertices and triangles follow the outer's 8 and 12, so its first triangle is number
  // 12 and its indices are raised by 8. The last two corners are swapped, (a, b, c) becoming (a +
  // 8, c + 8, b + 8), so that the void's surface faces into the cavity.
  EXPECT_EQ(part.triangles[12], (mesh::Tri{first_void[0] + 8, first_void[2] + 8, first_void[1] + 8}));
  EXPECT_EQ(report.output_entities, 24u);
  EXPECT_EQ(messages(report), (std::vector<std::string>{"24 triangles written as ASCII STL"}));
}

TEST(SolidBuild, CancelAtTheSecondBody) {
  int calls = 0;
  const progress::ProgressScope scope = progress::install_reporter(progress::make_callback(
      [&](std::string_view stage, double) { return !(stage == "merge" && calls++ == 1); }));
  options::MeshOptions o;
  o.merge_coplanar = false;
  core::VectorReport report;
  std::vector<BodyEntry> three;
  for (int i = 0; i < 3; ++i) three.emplace_back(body(cube({3.0 * i, 0, 0})));
  // Cancelling here is no error: the value holds the bodies finished before it, and the note
  // counts just the first cube's 12 triangles.
  const auto bodies = build_solid_faces(std::move(three), o, report, true, nullptr).value();
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(messages(report).front(), "12 triangles → 12 faces (0% fewer)");
  EXPECT_TRUE(progress::is_cancelled());
}

TEST(SolidSplit, OneFilePerBody) {
  options::MeshOptions o;
  o.origin = options::OriginMode::Min;
  core::VectorReport run;
  run.input_elements = 99;
  auto split = split_solids({body(cube({5, 5, 5}), "a"), body(cube({0, 0, 0}, 4), "b", {cube({1, 1, 1}, 1)})},
                            run, o, true);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->files.size(), 2u);
  // The origin is applied to each file on its own. With one shift for both, the cube at (5, 5, 5)
  // would have stayed there, as the other already starts at 0.
  EXPECT_EQ(split->files[0].report.bounds_mm, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  // A file's report counts its own input, 12 outer and 12 void triangles, while the joint report
  // keeps the run's 99. Output is summed over the files: 6 + 12 = 18 faces.
  EXPECT_EQ(split->files[1].report.input_elements, 24u);
  EXPECT_EQ(split->report.output_entities, 18u);
  EXPECT_EQ(split->report.input_elements, 99u);
  EXPECT_EQ(messages(split->report).back(), "split into 2 file(s)");
  const std::string text(split->files[0].content.begin(), split->files[0].content.end());
  EXPECT_NE(text.find("#4=PRODUCT('a','a','',(#3));"), std::string::npos);
  EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('a',"), std::string::npos);

  auto dry = split_solids({body(cube(), "a")}, {}, o, false);
  ASSERT_TRUE(dry);
  // A dry run still lists the file and counts its faces, but leaves its content empty.
  EXPECT_TRUE(dry->files[0].content.empty());
  EXPECT_EQ(dry->report.output_entities, 6u);

  auto bad = split_file("not a mesh", core::InputFormat::Stl, o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, core::CoreErrorKind::MeshParse);

  const std::vector<PreparedMesh> kept{body(cube({2, 2, 2}))};
  core::VectorReport report;
  const auto solids = solids_from_bodies(kept, o, report).value();
  ASSERT_EQ(solids.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<model::SolidShape>(solids[0].shape));
  // The caller's meshes are left alone: the origin mode is still Min, yet the kept cube stays at
  // (2, 2, 2).
  EXPECT_EQ(kept[0].outer, cube({2, 2, 2}));
}

TEST(SolidSplit, CancelHandsBackNoFiles) {
  const std::string stl =
      mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::concat(cube(), cube({3, 0, 0}))));
  int calls = 0;
  const progress::ProgressScope scope = progress::install_reporter(progress::make_callback(
      [&](std::string_view stage, double) { return !(stage == "merge" && ++calls == 3); }));
  const auto split = split_file(stl, core::InputFormat::Stl, options::MeshOptions{});
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().kind, core::CoreErrorKind::Cancelled);
}

TEST(SolidSplit, FileStemsAreUnique) {
  std::vector<SplitFile> files(5);
  const char* names[] = {"Lid", "lid", "a/b", "a:b", "Lid-2"};
  for (int i = 0; i < 5; ++i) files[i].name = names[i];
  // Stems are compared without regard to case, so "lid" clashes with "Lid"; it skips "lid-2"
  // because the last file already has "Lid-2", and becomes "lid-3". "a/b" and "a:b" both turn into
  // "a_b", so the second takes a suffix.
  EXPECT_EQ(split_file_stems(files), (std::vector<std::string>{"Lid", "lid-3", "a_b", "a_b-2", "Lid-2"}));
}

}  // namespace
}  // namespace corvantile::solid

namespace corvantile::solid {
namespace {

// The whole road from a loaded mesh to STEP bytes, with 1 and with several
// worker threads: merge chunks and entity chunks land in the same order.
TEST(SolidBuild, SameBytesOnAnyNumberOfThreads) {
  std::vector<std::uint8_t> reference;
  for (const std::size_t threads : {1u, 8u}) {
    const pool::ThreadLimit limit(threads);
    // Built again on each pass, because `prepare_mesh` is handed the mesh by move.
    mesh::LoadedMesh loaded;
    mesh::MeshObject object;
    object.id = "1";
    object.mesh = mesh_fixtures::concat(mesh_fixtures::uv_sphere(20, 60, 80), mesh_fixtures::torus(40, 30));
    object.input_triangles = object.mesh.triangles.size();
    loaded.objects.push_back(std::move(object));
    options::MeshOptions o;
    auto prepared = mesh::prepare_mesh(std::move(loaded), o);
    ASSERT_TRUE(prepared);
    auto job = mesh_write::export_job(exported(std::move(prepared->bodies), {}, o, true));
    ASSERT_TRUE(job);
    EXPECT_GT(job->report.output_entities, 2048u);
    // The single-thread pass comes first and fills the reference; the pass with 8 threads is
    // compared with it byte for byte.
    if (reference.empty()) {
      reference = job->data;
    } else {
      EXPECT_TRUE(job->data == reference);
    }
  }
}

}  // namespace
}  // namespace corvantile::solid
