// Kernel bodies as export bodies: exact solids as the kernel's own STEP
// entities (read back by OpenCASCADE: closed, valid, the closed-form
// volumes, the kernel's planes and B-splines still there, a cylinder's
// quarters one face), meshes
// through the faceted solid builder, tessellations for mesh formats, and the
// bodies that cannot be written soundly refused.
#include "doc/kernel_solids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "core/step/export_file.h"
#include "kernel/brep.h"
#include "kernel/cases/primitive.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/edit/fillet.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::doc {
namespace {

using geom3d::Vec3;

lib::BuiltBody primitive(const kernel::PrimitiveShape& shape) {
  auto built = cases::build_primitive(shape, 0.05);
  EXPECT_TRUE(built) << (built ? "" : built.error().text());
  return built ? std::move(*built) : lib::BuiltBody{};
}

options::OptionsJson step_options() {
  options::OptionsJson o = options::default_options();
  o.extrude.format = core::MeshFormat::Step;
  return o;
}

// The STEP file of the bodies as our writer makes it, read by OpenCASCADE.
std::string written_and_read(const std::vector<model::ExportBody>& bodies, const std::string& name) {
  testing::TempDir dir;
  const auto bytes = mesh_write::write_step_bytes("part", bodies, {});
  EXPECT_TRUE(bytes);
  const auto path = dir.path() / (name + ".step");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return testing::step_check(CORVANTILE_STEP_CHECK, path);
}

struct SurfaceCounts {
  int planes = 0;
  int bsplines = 0;
  int others = 0;
};

SurfaceCounts surface_counts(const brep::Solid& solid) {
  SurfaceCounts c;
  for (const auto& shell : brep::face_surfaces(solid))
    for (const brep::Surface& s : shell) {
      if (s.is_plane())
        ++c.planes;
      else if (s.is_bspline())
        ++c.bsplines;
      else
        ++c.others;
    }
  return c;
}

TEST(KernelStep, ExactSolidsKeepTheirFacesAndVolumes) {
  const double pi = std::numbers::pi;
  // The box stands on z = 0 centred on the z axis: the pick lies on its
  // top edge along y, 10 mm long.
  const lib::BuiltBody box = primitive(kernel::BoxShape{{20, 10, 8}});
  auto filleted = edit::fillet_edges(box.body, {{10, 0, 8}}, 2, false, 0.05);
  ASSERT_TRUE(filleted) << filleted.error();
  ASSERT_EQ(filleted->kind, lib::BuildKind::exact);
  struct Case {
    const char* what;
    lib::BuiltBody body;
    double volume;
    int faces;  // as written
  };
  std::vector<Case> cases;
  cases.push_back({"box", box, 20.0 * 10 * 8, 6});
  cases.push_back({"cylinder", primitive(kernel::CylinderShape{5, 10}), pi * 25 * 10, 3});
  cases.push_back({"filleted box", *filleted, 20.0 * 10 * 8 - (4 - pi) * 10, 7});
  for (const Case& c : cases) {
    ASSERT_EQ(c.body.kind, lib::BuildKind::exact) << c.what;
    const auto& solid = std::get<brep::Solid>(c.body.body);
    const auto out =
        export_built_body(c.body.body, {"a note"}, "Node", step_options(), geom3d::affine_identity());
    ASSERT_TRUE(out) << c.what << ": " << doc::display_doc_error(out.error());
    ASSERT_EQ(out->bodies.size(), 1u) << c.what;
    const auto* entities = std::get_if<model::EntityShape>(&out->bodies[0].shape);
    ASSERT_NE(entities, nullptr) << c.what;
    EXPECT_EQ(out->bodies[0].name, "Node");
    EXPECT_EQ(out->report.notes, (std::vector<core::Note>{{"a note", false}}));
    const auto counts = surface_counts(solid);
    const int faces = c.faces;
    EXPECT_EQ(out->report.output_entities, static_cast<std::uint64_t>(faces)) << c.what;
    ASSERT_TRUE(entities->bounds);

    const std::string read = written_and_read(out->bodies, "exact");
    using testing::step_check_value;
    EXPECT_EQ(step_check_value(read, "read"), 1) << c.what << read;
    EXPECT_EQ(step_check_value(read, "solids"), 1) << c.what << read;
    EXPECT_EQ(step_check_value(read, "valid"), 1) << c.what << read;
    EXPECT_EQ(step_check_value(read, "free_edges"), 0) << c.what << read;
    EXPECT_EQ(step_check_value(read, "faces"), faces) << c.what << read;
    EXPECT_EQ(step_check_value(read, "planes"), counts.planes) << c.what << read;
    EXPECT_EQ(step_check_value(read, "bsplines"), counts.bsplines) << c.what << read;
    EXPECT_NEAR(step_check_value(read, "volume"), c.volume, 1e-6 * c.volume) << c.what << read;
  }
}

TEST(KernelStep, PlacementScalesAndMovesTheSolid) {
  const lib::BuiltBody box = primitive(kernel::BoxShape{{2, 3, 4}});
  const geom3d::Affine3 placement = geom3d::affine_from_euler_degrees({100, 0, 0}, {0, 0, 90}, 2);
  const auto out = export_built_body(box.body, {}, "Box", step_options(), placement);
  ASSERT_TRUE(out);
  const auto& bounds = std::get<model::EntityShape>(out->bodies[0].shape).bounds;
  ASSERT_TRUE(bounds);
  // x ∈ [-1, 1], y ∈ [-1.5, 1.5], z ∈ [0, 4], doubled and turned a quarter
  // about z: x' = 100 − 2y, y' = 2x, z' = 2z.
  EXPECT_NEAR(bounds->min.x, 97, 1e-9);
  EXPECT_NEAR(bounds->max.x, 103, 1e-9);
  EXPECT_NEAR(bounds->max.y, 2, 1e-9);
  EXPECT_NEAR(bounds->max.z, 8, 1e-9);
  const std::string read = written_and_read(out->bodies, "placed");
  EXPECT_NEAR(testing::step_check_value(read, "volume"), 8 * 24, 1e-6) << read;
}

// A closed cube mesh of side 10, outward.
lib::BodyMesh cube_mesh() {
  lib::BodyMesh m;
  for (int i = 0; i < 8; ++i)
    m.positions.push_back({10.0 * (i & 1), 10.0 * ((i >> 1) & 1), 10.0 * ((i >> 2) & 1)});
  m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

TEST(KernelStep, MeshBodiesBecomeFacetedSolidsWithCylindersRecognised) {
  const auto cylinder = cases::faceted_primitive(kernel::CylinderShape{5, 10}, 0.05);
  ASSERT_TRUE(cylinder);
  options::OptionsJson named = step_options();
  named.name = "Named";
  const auto out = export_built_body(cylinder->body, {}, "Node", named, geom3d::affine_identity());
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  ASSERT_EQ(out->bodies.size(), 1u);
  EXPECT_EQ(out->bodies[0].name, "Named");
  const auto* solid = std::get_if<model::SolidShape>(&out->bodies[0].shape);
  ASSERT_NE(solid, nullptr);
  EXPECT_EQ(out->report.output_entities, solid->faces.size());
  bool recognised = false;
  for (const auto& n : out->report.notes) recognised |= n.message.starts_with("recognized 1 cylinder(s)");
  EXPECT_TRUE(recognised) << (out->report.notes.empty() ? "" : out->report.notes.back().message);
  const std::string read = written_and_read(out->bodies, "faceted");
  EXPECT_EQ(testing::step_check_value(read, "valid"), 1) << read;
  EXPECT_GE(testing::step_check_value(read, "cylinders"), 1) << read;
  EXPECT_EQ(testing::step_check_value(read, "planes"), 2) << read;
  EXPECT_NEAR(testing::step_check_value(read, "volume"), std::numbers::pi * 250,
              0.01 * std::numbers::pi * 250);
}

// A closed cube mesh whose lists hold what kernels leave behind: a corner
// repeated under a second number, and a top face whose diagonal carries a
// point filled by a triangle with its corners on one line.
lib::BodyMesh untidy_cube() {
  lib::BodyMesh m = cube_mesh();
  m.positions.push_back({5, 5, 10});      // 8: the middle of the top diagonal 4–7
  m.positions.push_back(m.positions[0]);  // 9: corner 0 again
  std::erase(m.triangles, std::array<std::uint32_t, 3>{4, 5, 6});
  std::erase(m.triangles, std::array<std::uint32_t, 3>{5, 7, 6});
  for (const auto& t : {std::array<std::uint32_t, 3>{4, 5, 8}, {5, 7, 8}, {4, 7, 6}, {4, 8, 7}})
    m.triangles.push_back(t);
  m.triangles[0][0] = 9;
  return m;
}

// A closed cube mesh whose top diagonal 4–7 carries two points, 8 near 4
// and 9 near 7, each on one side only: two triangles with their corners on
// the diagonal fill the gap back to back, as a mesh boolean leaves them. No
// flip or collapse takes them away (8 and 9 have three neighbours each).
lib::BodyMesh cube_with_t_junctions() {
  lib::BodyMesh m = cube_mesh();
  m.positions.push_back({1, 1, 10});  // 8
  m.positions.push_back({9, 9, 10});  // 9
  std::erase(m.triangles, std::array<std::uint32_t, 3>{4, 5, 6});
  std::erase(m.triangles, std::array<std::uint32_t, 3>{5, 7, 6});
  for (const auto& t :
       {std::array<std::uint32_t, 3>{4, 5, 8}, {5, 7, 8}, {4, 9, 6}, {9, 7, 6}, {4, 8, 7}, {4, 7, 9}})
    m.triangles.push_back(t);
  return m;
}

TEST(KernelStep, UntidyMeshesGiveNoFaceWithoutANormal) {
  const struct {
    const char* name;
    lib::BodyMesh mesh;
  } cases[] = {
      {"repeated corner, point filled on a diagonal", untidy_cube()},
      {"back-to-back triangles on a diagonal", cube_with_t_junctions()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out =
        export_built_body(lib::Body{c.mesh}, {}, "Cube", step_options(), geom3d::affine_identity());
    ASSERT_TRUE(out) << doc::display_doc_error(out.error());
    const std::string read = written_and_read(out->bodies, "untidy");
    EXPECT_EQ(testing::step_check_value(read, "valid"), 1) << read;
    EXPECT_EQ(testing::step_check_value(read, "free_edges"), 0) << read;
    EXPECT_EQ(testing::step_check_value(read, "faces"), 6) << read;
    EXPECT_NEAR(testing::step_check_value(read, "volume"), 1000, 1e-6) << read;
  }
}

// A closed cube mesh with a sheet of no thickness on its top front edge
// 4–5, lying on the top face: two coincident triangles of opposite sides up
// to `tip`, as a mesh boolean leaves them where faces of its operands lie
// in one plane. Four faces meet at 4–5 at one angle, so turning about the
// edge can't tell which of them belong together.
lib::BodyMesh cube_with_sheet(geom3d::Vec3 tip) {
  lib::BodyMesh m = cube_mesh();
  m.positions.push_back(tip);  // 8
  m.triangles.push_back({4, 5, 8});
  m.triangles.push_back({5, 4, 8});
  return m;
}

TEST(KernelStep, SheetsOfNoThicknessOnASolidsEdgeAreLeftOut) {
  const struct {
    const char* name;
    lib::BodyMesh mesh;
  } cases[] = {
      {"to the middle of the top", cube_with_sheet({5, 5, 10})},
      {"to the far corner of the top", cube_with_sheet({10, 10, 10})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out =
        export_built_body(lib::Body{c.mesh}, {}, "Cube", step_options(), geom3d::affine_identity());
    ASSERT_TRUE(out) << doc::display_doc_error(out.error());
    bool noted = false;
    for (const auto& n : out->report.notes)
      noted |= n.message ==
               "Cube: 2 coincident triangle(s) of opposite sides left out (a sheet of no thickness "
               "where faces lie in one plane)";
    EXPECT_TRUE(noted);
    const std::string read = written_and_read(out->bodies, "sheet");
    EXPECT_EQ(testing::step_check_value(read, "valid"), 1) << read;
    EXPECT_EQ(testing::step_check_value(read, "solids"), 1) << read;
    EXPECT_EQ(testing::step_check_value(read, "free_edges"), 0) << read;
    EXPECT_EQ(testing::step_check_value(read, "faces"), 6) << read;
    EXPECT_NEAR(testing::step_check_value(read, "volume"), 1000, 1e-6) << read;
  }
}

TEST(KernelStep, MeshFormatsTakeTheTessellation) {
  const lib::BuiltBody cylinder = primitive(kernel::CylinderShape{5, 10});
  options::OptionsJson stl = options::default_options();
  stl.extrude.format = core::MeshFormat::Stl;
  for (const lib::Body& body : {cylinder.body, lib::Body{cube_mesh()}}) {
    const auto out = export_built_body(body, {}, "Part", stl, geom3d::affine_identity());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->bodies.size(), 1u);
    const auto& part = std::get<model::MeshPart>(out->bodies[0].shape);
    EXPECT_EQ(part.name, "Part");
    EXPECT_EQ(out->report.output_entities, part.triangles.size());
    EXPECT_TRUE(out->report.notes.empty());
  }
}

TEST(KernelStep, AMeshThatDoesNotCloseUpIsNeverWrittenAsASolid) {
  lib::BodyMesh open = cube_mesh();
  open.triangles.pop_back();
  const auto step = export_built_body(lib::Body{open}, {}, "Lid", step_options(), geom3d::affine_identity());
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind, doc::DocErrorKind::Unsupported);
  EXPECT_EQ(doc::display_doc_error(step.error()),
            "Lid couldn't be written as STEP: its faceted mesh doesn't close up (stage: mesh)");

  options::OptionsJson stl = options::default_options();
  stl.extrude.format = core::MeshFormat::ThreeMf;
  const auto mesh = export_built_body(lib::Body{open}, {}, "Lid", stl, geom3d::affine_identity());
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->report.notes.size(), 1u);
  EXPECT_TRUE(mesh->report.notes[0].warning);
  EXPECT_EQ(mesh->report.notes[0].message, "Lid doesn't close up as a mesh at 0.05 mm: it has holes");
}

}  // namespace
}  // namespace corvantile::doc
