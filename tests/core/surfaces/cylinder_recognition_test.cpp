#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include "core/model/export_records.h"
#include "core/surfaces/segment.h"
#include "core/surfaces/surfaces.h"
#include "facet_fixtures.h"

namespace corvantile::surfaces {
namespace {

using facet_fixtures::Facets;
using facet_fixtures::kTol;
using model::Edge;
using model::EdgeKind;
using model::Face;
using model::FaceKind;

CylinderRecognition recognize(const Facets& f) {
  return faces_with_cylinders(f.vertices, f.faces, segment::segment_mesh(f.vertices, f.faces, kTol), kTol);
}

int count_edges(const std::vector<Edge>& loop, EdgeKind kind) {
  return static_cast<int>(
      std::count_if(loop.begin(), loop.end(), [&](const Edge& e) { return e.kind == kind; }));
}

using EdgeKey =
    std::tuple<int, double, double, double, double, double, double, double, double, double, double>;
EdgeKey key(const Edge& e, bool reversed) {
  const Vec3 a = reversed ? e.end : e.start, b = reversed ? e.start : e.end;
  const Vec3 c = e.kind == EdgeKind::Circle ? e.centre : Vec3{};
  return {static_cast<int>(e.kind), a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, e.radius};
}

// Whether the faces close up: every loop joins end to start, and every
// edge is met once more, the other way round, by an edge of the same kind
// and, for arcs, the same circle.
::testing::AssertionResult closed_shell(const std::vector<Face>& faces) {
  std::map<EdgeKey, int> balance;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (const auto& loop : faces[f].loops) {
      for (std::size_t i = 0; i < loop.size(); ++i) {
        if (!(loop[i].end == loop[(i + 1) % loop.size()].start)) {
          return ::testing::AssertionFailure() << "face " << f << " loop breaks after edge " << i;
        }
        ++balance[key(loop[i], false)];
        --balance[key(loop[i], true)];
      }
    }
  }
  for (const auto& [k, n] : balance) {
    if (n != 0) return ::testing::AssertionFailure() << "an edge is not matched (" << n << ")";
  }
  return ::testing::AssertionSuccess();
}

// Every arc's ends lie on its circle.
void expect_arcs_on_circles(const std::vector<Face>& faces) {
  for (const Face& f : faces) {
    for (const auto& loop : f.loops) {
      for (const Edge& e : loop) {
        if (e.kind != EdgeKind::Circle) continue;
        for (const Vec3 p : {e.start, e.end}) {
          EXPECT_NEAR(length(p - e.centre), e.radius, 1e-9);
          EXPECT_NEAR(dot(p - e.centre, e.axis), 0.0, 1e-9);
        }
      }
    }
  }
}

// The angle an arc sweeps, in degrees (0 to 360).
double sweep(const Edge& e) {
  const auto [u, w] = axis_basis(e.axis);
  const auto angle = [&](Vec3 p) { return std::atan2(dot(w, p - e.centre), dot(u, p - e.centre)); };
  double d = (angle(e.end) - angle(e.start)) * 180 / std::numbers::pi;
  if (!e.sense) d = -d;
  while (d <= 0) d += 360;
  return d;
}

TEST(CylinderRecognition, WithoutCylindersEveryFaceStaysAPlane) {
  // A hexagonal prism bends 60° between sides: no band.
  const Facets hexagon = facet_fixtures::prism(6, 10, 5);
  const CylinderRecognition r = recognize(hexagon);
  EXPECT_EQ(r.faces, model::faces_from_planar(hexagon.vertices, hexagon.faces));
  EXPECT_EQ(r.cylinders, 0u);
  EXPECT_EQ(r.facets, 0u);
  EXPECT_EQ(r.cylindrical_faces, 0u);
}

TEST(CylinderRecognition, BossIsCutIntoFacesOfAtMost120Degrees) {
  struct Case {
    int sides;
    std::vector<double> sweeps;  // per cylindrical face, degrees (when known)
  };
  // Twelve facets of 10° make 120° only up to rounding: at most 12 each.
  const Case cases[] = {
      {32, {112.5, 112.5, 112.5, 22.5}},
      {36, {}},
      {64, {118.125, 118.125, 118.125, 5.625}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sides);
    const double r = 10.0;
    const Facets boss = facet_fixtures::prism(c.sides, r, 20);
    const CylinderRecognition out = recognize(boss);
    const std::size_t groups = c.sweeps.empty() ? out.cylindrical_faces : c.sweeps.size();
    EXPECT_EQ(out.cylinders, 1u);
    EXPECT_EQ(out.facets, static_cast<std::uint64_t>(c.sides));
    EXPECT_EQ(out.cylindrical_faces, groups);
    ASSERT_EQ(out.faces.size(), 2 + groups);
    // The caps first, each bounded by one arc per cylindrical face.
    for (int cap = 0; cap < 2; ++cap) {
      const Face& f = out.faces[cap];
      EXPECT_EQ(f.kind, FaceKind::Plane);
      ASSERT_EQ(f.loops.size(), 1u);
      EXPECT_EQ(count_edges(f.loops[0], EdgeKind::Circle), static_cast<int>(groups));
      EXPECT_EQ(count_edges(f.loops[0], EdgeKind::Line), 0);
    }
    double total = 0.0;
    for (std::size_t g = 0; g < groups; ++g) {
      const Face& f = out.faces[2 + g];
      EXPECT_EQ(f.kind, FaceKind::Cylinder);
      EXPECT_NEAR(f.radius, r, 1e-9);
      EXPECT_TRUE(f.sense);
      ASSERT_EQ(f.loops.size(), 1u);
      const auto& loop = f.loops[0];
      ASSERT_EQ(loop.size(), 4u);
      EXPECT_EQ(count_edges(loop, EdgeKind::Circle), 2);
      EXPECT_EQ(count_edges(loop, EdgeKind::Line), 2);
      for (const Edge& e : loop) {
        if (e.kind != EdgeKind::Circle) continue;
        EXPECT_LE(sweep(e), 120 + 1e-6);
        if (!c.sweeps.empty()) {
          EXPECT_NEAR(sweep(e), c.sweeps[g], 1e-6);
        }
      }
      total += sweep(loop[0].kind == EdgeKind::Circle ? loop[0] : loop[1]);
    }
    EXPECT_NEAR(total, 360.0, 1e-6);
    EXPECT_TRUE(closed_shell(out.faces));
    expect_arcs_on_circles(out.faces);
  }
}

TEST(CylinderRecognition, HoleThroughAPlate) {
  const Facets plate = facet_fixtures::plate_with_hole(32, 5, 8);
  const CylinderRecognition out = recognize(plate);
  EXPECT_EQ(out.cylinders, 1u);
  EXPECT_EQ(out.facets, 32u);
  EXPECT_EQ(out.cylindrical_faces, 4u);
  ASSERT_EQ(out.faces.size(), 6u + 4u);
  // Top and bottom: four straight sides, and the hole as four arcs.
  for (int k = 0; k < 2; ++k) {
    const Face& f = out.faces[k];
    ASSERT_EQ(f.loops.size(), 2u);
    EXPECT_EQ(count_edges(f.loops[0], EdgeKind::Line), 4);
    EXPECT_EQ(count_edges(f.loops[1], EdgeKind::Circle), 4);
    EXPECT_EQ(count_edges(f.loops[1], EdgeKind::Line), 0);
  }
  for (std::size_t k = 6; k < out.faces.size(); ++k) {
    EXPECT_EQ(out.faces[k].kind, FaceKind::Cylinder);
    EXPECT_FALSE(out.faces[k].sense);  // the facets face the axis
  }
  EXPECT_TRUE(closed_shell(out.faces));
  expect_arcs_on_circles(out.faces);
}

TEST(CylinderRecognition, VerticesAreMovedOntoTheCylinderAndItsEndPlane) {
  // One top vertex of a 32-gon boss lies 0.004 mm inside the circle and
  // 0.00005 mm below the top: within what the fit and the end-circle test
  // accept. It is written on the fitted circle, in the top plane.
  Facets boss = facet_fixtures::prism(32, 10, 20);
  Vec3& moved = boss.vertices[32 + 3];
  moved = {moved.x * (1 - 0.0004), moved.y * (1 - 0.0004), 20 - 0.00005};
  const auto fits = segment::segment_mesh(boss.vertices, boss.faces, kTol);
  ASSERT_EQ(fits.size(), 1u);
  const CylinderFit& fit = fits[0];
  const CylinderRecognition out = faces_with_cylinders(boss.vertices, boss.faces, fits, kTol);
  std::vector<double> along;
  for (const Face& f : out.faces) {
    for (const auto& loop : f.loops) {
      for (const Edge& e : loop) {
        for (const Vec3 p : {e.start, e.end}) {
          const Vec3 d = p - fit.point;
          const double t = dot(d, fit.axis);
          EXPECT_NEAR(length(d - t * fit.axis), fit.radius, 1e-9);
          along.push_back(t);
        }
      }
    }
  }
  // Two end planes only, 20 mm apart.
  std::sort(along.begin(), along.end());
  ASSERT_FALSE(along.empty());
  for (const double t : along) {
    EXPECT_TRUE(std::fabs(t - along.front()) < 1e-9 || std::fabs(t - along.back()) < 1e-9) << t;
  }
  EXPECT_NEAR(along.back() - along.front(), 20.0, 1e-6);
  EXPECT_TRUE(closed_shell(out.faces));
}

TEST(CylinderRecognition, FilletStripIsOneFaceBetweenTwoArcsAndTwoLines) {
  // A 20 × 20 block whose corner at (20, 20) is rounded with radius 10 in
  // eight facets; sides 2 … 9 are the fillet.
  std::vector<std::pair<double, double>> profile = {{0, 0}, {20, 0}};
  for (int k = 0; k <= 8; ++k) {
    const double t = k * std::numbers::pi / 16;
    profile.emplace_back(10 + 10 * std::cos(t), 10 + 10 * std::sin(t));
  }
  profile.emplace_back(0, 20);
  const Facets block = facet_fixtures::extrusion(profile, 15);
  const segment::FaceAdjacency adjacency = segment::face_adjacency(block.vertices, block.faces);
  const auto fit = fit_region_axis(kTol, block.vertices, block.faces, adjacency, Facets::range(2, 8));
  ASSERT_TRUE(fit.has_value());
  const CylinderRecognition out = faces_with_cylinders(block.vertices, block.faces, {*fit}, kTol);
  EXPECT_EQ(out.cylindrical_faces, 1u);
  ASSERT_EQ(out.faces.size(), block.faces.size() - 8 + 1);
  const Face& fillet = out.faces.back();
  EXPECT_EQ(fillet.kind, FaceKind::Cylinder);
  EXPECT_TRUE(fillet.sense);
  ASSERT_EQ(fillet.loops[0].size(), 4u);
  EXPECT_EQ(count_edges(fillet.loops[0], EdgeKind::Circle), 2);
  for (const Edge& e : fillet.loops[0]) {
    if (e.kind == EdgeKind::Circle) {
      EXPECT_NEAR(sweep(e), 90.0, 1e-6);
    }
  }
  // The walls the fillet joins keep their lines; each cap gets one arc.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(count_edges(out.faces[k].loops[0], EdgeKind::Circle), 0);
  for (std::size_t k = 4; k < 6; ++k) {
    EXPECT_EQ(count_edges(out.faces[k].loops[0], EdgeKind::Circle), 1);
    EXPECT_EQ(count_edges(out.faces[k].loops[0], EdgeKind::Line), 4);
  }
  EXPECT_TRUE(closed_shell(out.faces));
  expect_arcs_on_circles(out.faces);
}

TEST(CylinderRecognition, AGroupWithoutOneBoundaryLoopStaysPlanar) {
  // Two opposite sides of a 32-gon boss handed over as one band: they fit
  // in one group, whose boundary is two separate loops. Their facets stay
  // planes with straight edges, so the shell keeps no gap.
  const Facets boss = facet_fixtures::prism(32, 10, 20);
  auto fits = segment::segment_mesh(boss.vertices, boss.faces, kTol);
  ASSERT_EQ(fits.size(), 1u);
  fits[0].faces = {0, 16};
  const CylinderRecognition out = faces_with_cylinders(boss.vertices, boss.faces, fits, kTol);
  EXPECT_EQ(out.cylinders, 1u);
  EXPECT_EQ(out.facets, 0u);
  EXPECT_EQ(out.cylindrical_faces, 0u);
  ASSERT_EQ(out.faces.size(), boss.faces.size());
  for (const Face& f : out.faces) {
    EXPECT_EQ(f.kind, FaceKind::Plane);
    for (const auto& loop : f.loops) EXPECT_EQ(count_edges(loop, EdgeKind::Circle), 0);
  }
  EXPECT_TRUE(closed_shell(out.faces));
}

}  // namespace
}  // namespace corvantile::surfaces
