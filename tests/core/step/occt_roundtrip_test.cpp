#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "../mesh/mesh_fixtures.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh/prepare.h"
#include "core/mesh/shells.h"
#include "core/solid/solid.h"
#include "core/step/export_file.h"
#include "core/step/step_file.h"
#include "core/util/pool.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile {
namespace {

using mesh::TriMesh;

// What OpenCASCADE makes of a STEP file, read by the checker program.
struct StepReport {
  bool read = false;
  int solids = 0;
  int shells = 0;
  int faces = 0;
  int planes = 0;
  int cylinders = 0;
  bool valid = false;
  int free_edges = 0;
  double volume = 0.0;
  std::string product;
};

StepReport read_step(const std::filesystem::path& path) {
  testing::RunOptions run;
  run.args = {path.string()};
  run.timeout = std::chrono::minutes(10);
  const testing::RunResult r = testing::run_program(CORVANTILE_STEP_CHECK, run);
  EXPECT_EQ(r.status, 0) << r.err;
  StepReport out;
  std::istringstream line(r.out);
  std::string field;
  while (line >> field) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq);
    const std::string value = field.substr(eq + 1);
    if (key == "product") {
      std::string rest;
      std::getline(line, rest);
      out.product = value + rest;
      break;
    }
    const double v = std::stod(value);
    if (key == "read") out.read = v != 0;
    if (key == "solids") out.solids = static_cast<int>(v);
    if (key == "shells") out.shells = static_cast<int>(v);
    if (key == "faces") out.faces = static_cast<int>(v);
    if (key == "planes") out.planes = static_cast<int>(v);
    if (key == "cylinders") out.cylinders = static_cast<int>(v);
    if (key == "valid") out.valid = v != 0;
    if (key == "free_edges") out.free_edges = static_cast<int>(v);
    if (key == "volume") out.volume = v;
  }
  return out;
}

struct FileSink : step::OutputSink {
  std::ofstream out;
  explicit FileSink(const std::filesystem::path& p) : out(p, std::ios::binary) {}
  core::CoreResult<void> write_all(std::string_view bytes) override {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::unexpected(core::CoreError::io("write failed"));
    return {};
  }
  core::CoreResult<void> flush() override {
    out.flush();
    if (!out) return std::unexpected(core::CoreError::io("flush failed"));
    return {};
  }
};

struct Converted {
  StepReport step;
  double mesh_volume = 0.0;
  std::uint64_t faces = 0;
};

// Mesh → prepared bodies → STEP file (streamed) → OpenCASCADE. The mesh
// volume is taken after preparation (sliver collapse may change it).
Converted convert(TriMesh m, const options::MeshOptions& options = {}) {
  mesh::LoadedMesh loaded;
  mesh::MeshObject object;
  object.id = "1";
  object.input_triangles = m.triangles.size();
  object.mesh = std::move(m);
  loaded.objects.push_back(std::move(object));
  auto prepared = mesh::prepare_mesh(std::move(loaded), options);
  EXPECT_TRUE(prepared) << core::display_core_error(prepared.error());
  Converted out;
  if (!prepared) return out;
  for (const mesh::PreparedMesh& b : prepared->bodies) {
    out.mesh_volume += mesh::signed_volume(b.outer);
    for (const TriMesh& v : b.voids) out.mesh_volume -= mesh::signed_volume(v);
  }
  auto built =
      solid::build_solid_export(std::move(prepared->bodies), std::move(prepared->report), options, true);
  EXPECT_TRUE(built) << core::display_core_error(built.error());
  if (!built) return out;
  model::ExportRequest request = std::move(*built);
  out.faces = request.report.output_entities;
  const testing::TempDir dir;
  const auto path = dir / "out.step";
  {
    FileSink sink(path);
    const auto written = step::write_step(std::move(request), sink);
    EXPECT_TRUE(written);
  }
  out.step = read_step(path);
  return out;
}

void expect_closed_solids(const Converted& c, int solids) {
  EXPECT_TRUE(c.step.read);
  EXPECT_EQ(c.step.solids, solids);
  EXPECT_TRUE(c.step.valid);
  EXPECT_EQ(c.step.free_edges, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(c.step.faces), c.faces);
  EXPECT_NEAR(c.step.volume, c.mesh_volume, 1e-6 * c.mesh_volume);
}

// A merged sphere of radius 50: one closed valid solid of fewer faces than
// `fewer_than`, whose volume moves by less than its surface times the merge
// tolerances.
void expect_merged_sphere(const Converted& merged, std::uint64_t fewer_than) {
  EXPECT_TRUE(merged.step.valid);
  EXPECT_EQ(merged.step.solids, 1);
  EXPECT_EQ(merged.step.free_edges, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(merged.step.faces), merged.faces);
  EXPECT_LT(merged.faces, fewer_than);
  const double area = 4 * std::numbers::pi * 50 * 50;
  EXPECT_NEAR(merged.step.volume, merged.mesh_volume, area * 0.01);
}

TEST(OcctRoundTrip, CubeHasSixPlanes) {
  const Converted c = convert(mesh_fixtures::cube({0, 0, 0}, 10));
  expect_closed_solids(c, 1);
  EXPECT_EQ(c.step.faces, 6);
  EXPECT_EQ(c.step.planes, 6);
  EXPECT_NEAR(c.step.volume, 1000.0, 1e-9);

  options::MeshOptions faceted;
  faceted.merge_coplanar = false;
  const Converted f = convert(mesh_fixtures::cube({0, 0, 0}, 10), faceted);
  expect_closed_solids(f, 1);
  EXPECT_EQ(f.step.faces, 12);
}

TEST(OcctRoundTrip, PlateWithHoles) {
  const Converted c = convert(mesh_fixtures::plate_with_holes(3, 2, 20, 4, 8, 5));
  expect_closed_solids(c, 1);
  EXPECT_EQ(c.step.faces, 6 + 6 * 8);
}

TEST(OcctRoundTrip, FacetedCylinder) {
  const Converted c = convert(mesh_fixtures::cylinder(10, 20, 64));
  expect_closed_solids(c, 1);
  EXPECT_EQ(c.step.faces, 66);
}

TEST(OcctRoundTrip, TwoBodiesAndAVoid) {
  const Converted two =
      convert(mesh_fixtures::concat(mesh_fixtures::cube({0, 0, 0}, 10), mesh_fixtures::cube({20, 0, 0}, 5)));
  expect_closed_solids(two, 2);
  EXPECT_NEAR(two.step.volume, 1125.0, 1e-9);

  const Converted hollow = convert(mesh_fixtures::concat(
      mesh_fixtures::cube({0, 0, 0}, 10), mesh_fixtures::reversed(mesh_fixtures::cube({2, 2, 2}, 6))));
  expect_closed_solids(hollow, 1);
  EXPECT_EQ(hollow.step.shells, 2);
  EXPECT_NEAR(hollow.step.volume, 1000.0 - 216.0, 1e-9);
}

TEST(OcctRoundTrip, Sphere) {
  // Written facet by facet the solid encloses exactly the mesh's volume.
  const TriMesh sphere = mesh_fixtures::uv_sphere(50, 41, 100);
  options::MeshOptions faceted;
  faceted.merge_coplanar = false;
  const Converted exact = convert(sphere, faceted);
  expect_closed_solids(exact, 1);
  EXPECT_EQ(exact.step.faces, 8000);

  // Merged faces are planes through triangles that lie within the coplanar
  // distance of them, and boundary vertices within ten times the merge
  // distance of a chord are dropped: the volume moves by less than the
  // surface times that tolerance.
  expect_merged_sphere(convert(sphere), 8000);
}

// 20,000 triangles: enough for the writer's pieces and worker chunks to
// come into play (two tests so that they run side by side). Meshes ten
// times that size go through bench/occt_large_sphere.sh.
TriMesh many_faced_sphere() {
  return mesh_fixtures::uv_sphere(50, 51, 200);
}

TEST(OcctRoundTrip, ManyFacesFaceted) {
  // Written facet by facet the volume is the mesh's.
  const TriMesh sphere = many_faced_sphere();
  ASSERT_EQ(sphere.triangles.size(), 20000u);
  options::MeshOptions faceted;
  faceted.merge_coplanar = false;
  const Converted exact = convert(sphere, faceted);
  expect_closed_solids(exact, 1);
  EXPECT_EQ(exact.step.faces, 20000);
}

TEST(OcctRoundTrip, ManyFacesMerged) {
  // Merged, the solid stays closed and valid with far fewer faces.
  expect_merged_sphere(convert(many_faced_sphere()), 10000);
}

TEST(OcctRoundTrip, NamesOutsideAscii) {
  model::ExportRequest request;
  request.name = "Halterung f\xC3\xBCr Rohr's";
  model::ExportBody body;
  const TriMesh cube = mesh_fixtures::cube();
  body.shape = model::MeshPart{"", cube.vertices, cube.triangles, std::nullopt};
  body.name = "Teil \\ \xE2\x80\x93 1";
  request.bodies.push_back(body);
  const testing::TempDir dir;
  const auto path = dir / "name.step";
  {
    FileSink sink(path);
    ASSERT_TRUE(step::write_step(request, sink));
  }
  const StepReport r = read_step(path);
  EXPECT_TRUE(r.read);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.solids, 1);
  EXPECT_EQ(r.product, "Halterung f\xC3\xBCr Rohr's");
}

}  // namespace
}  // namespace corvantile
