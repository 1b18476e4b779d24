#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "../core/mesh/mesh_fixtures.h"
#include "core/mesh/mesh.h"
#include "core/mesh/prepare.h"
#include "core/mesh_input/mesh_input.h"
#include "core/solid/solid.h"
#include "core/step/export_file.h"
#include "core/step/step_file.h"
#include "step_fixtures.h"

// Faceted cylinders in an STL file become true cylinders in the STEP file:
// the modelling library reads one valid closed solid with cylindrical faces
// of the radius the facets stand for.
namespace corvantile {
namespace {

struct StringSink : step::OutputSink {
  std::string text;
  core::CoreResult<void> write_all(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  core::CoreResult<void> flush() override { return {}; }
};

struct Prismatic {
  std::string step;
  core::VectorReport report;
};

// STL bytes → loaded → prepared → solids with the prismatic option → STEP.
Prismatic solidify(const std::string& stl) {
  options::MeshOptions options;
  options.prismatic = true;
  Prismatic out;
  auto loaded = mesh::load_mesh(stl, core::InputFormat::Stl, options);
  EXPECT_TRUE(loaded) << core::display_core_error(loaded.error());
  if (!loaded) return out;
  auto prepared = mesh::prepare_mesh(std::move(*loaded), options);
  EXPECT_TRUE(prepared) << core::display_core_error(prepared.error());
  if (!prepared) return out;
  auto request =
      solid::build_solid_export(std::move(prepared->bodies), std::move(prepared->report), options, true);
  EXPECT_TRUE(request) << core::display_core_error(request.error());
  if (!request) return out;
  StringSink sink;
  auto written = step::write_step(std::move(*request), sink);
  EXPECT_TRUE(written) << core::display_core_error(written.error());
  if (!written) return out;
  out.step = std::move(sink.text);
  out.report = std::move(written->report);
  return out;
}

bool has_note(const core::VectorReport& report, const std::string& text) {
  for (const core::Note& n : report.notes) {
    if (n.message == text) return true;
  }
  return false;
}

TEST(PrismaticRoundTrip, PlateWithFacetedHolesAndABoss) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    mesh::TriMesh mesh;
    double radius;          // of every hole or boss
    std::size_t cylinders;  // cylindrical faces
    double volume;          // of the exact part the facets stand for
    const char* note;
  };
  // Six 64-facet holes of radius 4 in a 60 × 40 × 5 plate; a 64-facet boss
  // of radius 10 and height 20. Each cylinder makes 4 faces (3 × 118.125°
  // and one of 5.625°).
  const Case cases[] = {
      {"plate", mesh_fixtures::plate_with_holes(3, 2, 20, 5, 64, 4), 4, 24, 60 * 40 * 5 - 6 * pi * 16 * 5,
       "recognized 6 cylinder(s): 384 facets → 24 cylindrical face(s)"},
      {"boss", mesh_fixtures::cylinder(10, 20, 64), 10, 4, pi * 100 * 20,
       "recognized 1 cylinder(s): 64 facets → 4 cylindrical face(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prismatic p = solidify(mesh_fixtures::binary_stl(mesh_fixtures::soup_of(c.mesh)));
    EXPECT_TRUE(has_note(p.report, c.note));
    const occt_fixtures::SolidCheck check = occt_fixtures::check_step(p.step);
    ASSERT_TRUE(check.read);
    EXPECT_EQ(check.solids, 1u);
    EXPECT_EQ(check.shells, 1u);
    EXPECT_TRUE(check.valid);
    EXPECT_EQ(check.free_edges, 0u);
    ASSERT_EQ(check.cylinder_radii.size(), c.cylinders);
    for (const double r : check.cylinder_radii) EXPECT_NEAR(r, c.radius, 0.01 * c.radius);
    // The cylinders are exact: the solid holds the volume of the part the
    // facets were cut from (not the facets' own, which differs by a part in
    // a thousand for 64 facets).
    EXPECT_NEAR(check.volume, c.volume, 1e-6 * c.volume);
  }
}

}  // namespace
}  // namespace corvantile
