#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/progress.h"
#include "core/surfaces/segment.h"
#include "core/surfaces/surfaces.h"
#include "facet_fixtures.h"

namespace corvantile::surfaces {
namespace {

using facet_fixtures::Facets;
using facet_fixtures::kTol;
using segment::FaceAdjacency;
using segment::FaceNeighbour;

std::optional<CylinderFit> fit(const Facets& f, const std::vector<std::uint64_t>& band, double tol = kTol) {
  const FaceAdjacency adjacency = segment::face_adjacency(f.vertices, f.faces);
  return fit_region_axis(tol, f.vertices, f.faces, adjacency, band);
}

// Whether each face of the chain shares an edge with the one before it.
bool walks_the_strip(const Facets& f, const std::vector<std::uint64_t>& chain) {
  for (std::size_t k = 1; k < chain.size(); ++k) {
    const auto& a = f.faces[chain[k - 1]].loops[0];
    const auto& b = f.faces[chain[k]].loops[0];
    int shared = 0;
    for (const auto v : a) shared += std::count(b.begin(), b.end(), v);
    if (shared != 2) return false;
  }
  return true;
}

TEST(CylinderFit, PrismSidesAndHoleFacets) {
  const double r = 10.0;
  const Facets boss = facet_fixtures::prism(32, r, 20);
  const auto band = Facets::range(0, 32);
  const auto on_boss = fit(boss, band);
  ASSERT_TRUE(on_boss.has_value());
  EXPECT_EQ(on_boss->faces.size(), 32u);
  EXPECT_EQ(on_boss->faces[0], 0u);
  EXPECT_TRUE(walks_the_strip(boss, on_boss->faces));
  // The axis is the top cap's normal exactly, turned the way the edges ran.
  const Vec3 top = boss.faces[33].normal;
  EXPECT_TRUE(on_boss->axis == top || on_boss->axis == -top);
  EXPECT_NEAR(on_boss->radius, r, 1e-9);
  EXPECT_NEAR(on_boss->point.x, 0.0, 1e-9);
  EXPECT_NEAR(on_boss->point.y, 0.0, 1e-9);
  EXPECT_TRUE(on_boss->outward);

  const Facets plate = facet_fixtures::plate_with_hole(32, r, 8);
  const auto in_hole = fit(plate, band);
  ASSERT_TRUE(in_hole.has_value());
  EXPECT_EQ(in_hole->faces.size(), 32u);
  EXPECT_NEAR(in_hole->radius, r, 1e-9);
  EXPECT_FALSE(in_hole->outward);
}

TEST(CylinderFit, OpenStripRunsFromItsFirstEnd) {
  // Eight sides of a 32-gon prism, handed over out of order: the strip
  // runs from the first end face met (side 7) to the other (side 0).
  const Facets boss = facet_fixtures::prism(32, 10, 20);
  const std::vector<std::uint64_t> band = {3, 7, 1, 5, 0, 2, 6, 4};
  const auto f = fit(boss, band);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->faces, (std::vector<std::uint64_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_NEAR(f->radius, 10, 1e-9);
}

TEST(CylinderFit, RefusedBands) {
  struct Case {
    const char* name;
    Facets body;
    std::vector<std::uint64_t> band;
  };
  Facets off_circle = facet_fixtures::prism(32, 10, 20);
  // Side 5's shared corners pushed out by 0.02 mm, twice the allowance of
  // max(tolerance, r / 1000) = 0.01 mm, top and bottom alike so that every
  // facet stays flat and square.
  for (const std::uint32_t v : {5u, 37u}) off_circle.vertices[v] = (1.002) * off_circle.vertices[v];
  Facets re_normal = off_circle;
  re_normal.faces.clear();
  for (const PlanarFace& face : off_circle.faces) re_normal.face(face.loops);

  Facets twisted = facet_fixtures::prism(32, 10, 20);
  for (std::uint32_t v = 32; v < 64; ++v) {  // the top ring turned by 2°
    const Vec3 p = twisted.vertices[v];
    const double t = std::numbers::pi / 90;
    twisted.vertices[v] = {p.x * std::cos(t) - p.y * std::sin(t), p.x * std::sin(t) + p.y * std::cos(t), p.z};
  }
  Facets re_twisted;
  re_twisted.vertices = twisted.vertices;
  for (const PlanarFace& face : twisted.faces) re_twisted.face(face.loops);

  Facets two_rings = facet_fixtures::prism(32, 10, 20);
  {
    const Facets second = facet_fixtures::prism(32, 10, 20);
    const auto shift = static_cast<std::uint32_t>(two_rings.vertices.size());
    for (const Vec3& p : second.vertices) two_rings.add({p.x + 50, p.y, p.z});
    for (const PlanarFace& face : second.faces) {
      auto loops = face.loops;
      for (auto& loop : loops) {
        for (auto& v : loop) v += shift;
      }
      two_rings.face(loops);
    }
  }
  std::vector<std::uint64_t> both_rings = Facets::range(0, 32);
  for (std::uint64_t i = 0; i < 32; ++i) both_rings.push_back(34 + i);
  std::vector<std::uint64_t> two_strips = {0, 1, 2, 3, 34, 35, 36, 37};

  const Case cases[] = {
      {"a vertex off the circle", re_normal, Facets::range(0, 32)},
      {"facets twisted by 2°", re_twisted, Facets::range(0, 32)},
      {"radius not above 4 × tolerance", facet_fixtures::prism(32, 3.9 * kTol, 20), Facets::range(0, 32)},
      {"shorter than 4 × tolerance", facet_fixtures::prism(32, 10, 3 * kTol), Facets::range(0, 32)},
      {"two closed rings", two_rings, both_rings},
      {"two open strips", two_rings, two_strips},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fit(c.body, c.band).has_value());
  }
}

TEST(CylinderFit, ACylinderKeepsToItsFacets) {
  // A flat bottom 26° wide and two narrow facets, every edge on one circle
  // of radius 24.3: the cylinder through them bulges 0.62 mm from the
  // bottom, far beyond a chordal tolerance of 0.05 mm.
  const double r = 24.3;
  const auto on = [&](double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return std::pair{r * std::sin(a), r - r * std::cos(a)};
  };
  const Facets band =
      facet_fixtures::extrusion({on(-13), on(13), on(18), on(23), {on(23).first, 8}, {on(-13).first, 8}}, 10);
  const FaceAdjacency adjacency = segment::face_adjacency(band.vertices, band.faces);
  const std::vector<std::uint64_t> facets{0, 1, 2};
  const auto unlimited = fit_region_axis(kTol, band.vertices, band.faces, adjacency, facets);
  ASSERT_TRUE(unlimited.has_value());
  EXPECT_NEAR(unlimited->radius, r, 1e-9);
  EXPECT_FALSE(fit_region_axis(kTol, band.vertices, band.faces, adjacency, facets, 0.05).has_value());
  EXPECT_TRUE(segment::segment_mesh(band.vertices, band.faces, kTol, 0.05).empty());

  // 64 facets of a boss of radius 10 each stand 0.012 mm from the cylinder.
  const Facets boss = facet_fixtures::prism(64, 10, 20);
  const FaceAdjacency boss_adjacency = segment::face_adjacency(boss.vertices, boss.faces);
  const auto sides = Facets::range(0, 64);
  EXPECT_TRUE(fit_region_axis(kTol, boss.vertices, boss.faces, boss_adjacency, sides, 0.05).has_value());
  EXPECT_FALSE(fit_region_axis(kTol, boss.vertices, boss.faces, boss_adjacency, sides, 0.01).has_value());
}

TEST(CylinderFit, StripShapeFromTheNeighbourTable) {
  // The table alone decides the strip shape: three in-band neighbours, or
  // two across adjacent edges, refuse the band before any geometry.
  const Facets boss = facet_fixtures::prism(32, 10, 20);
  const std::vector<std::uint64_t> band = {0, 1, 2};
  struct Case {
    const char* name;
    std::vector<FaceNeighbour> of_first;
  };
  const Vec3 z{0, 0, 1};
  const Case cases[] = {
      {"three neighbours", {{1, 0, z}, {2, 1, z}, {1, 2, z}}},
      {"slots 0 and 1", {{1, 0, z}, {2, 1, z}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceAdjacency adjacency;
    adjacency.neighbours.resize(boss.faces.size());
    adjacency.neighbours[0] = c.of_first;
    adjacency.neighbours[1] = {{0, 3, z}, {2, 1, z}};
    adjacency.neighbours[2] = {{1, 3, z}};
    EXPECT_FALSE(fit_region_axis(kTol, boss.vertices, boss.faces, adjacency, band).has_value());
  }
}

TEST(CylinderFit, WithoutEndFacesTheAxisIsTheEdgeAverage) {
  // No caps and no edge map: the axis stays the normalised mean of the
  // shared edges, which for a tilted prism is its own axis.
  Facets tilted = facet_fixtures::prism(32, 10, 20, false);
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (Vec3& p : tilted.vertices) p = {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
  Facets re;
  re.vertices = tilted.vertices;
  for (const PlanarFace& face : tilted.faces) re.face(face.loops);
  FaceAdjacency adjacency = segment::face_adjacency(re.vertices, re.faces);
  adjacency.edges = {};
  const auto f = fit_region_axis(kTol, re.vertices, re.faces, adjacency, Facets::range(0, 32));
  ASSERT_TRUE(f.has_value());
  EXPECT_NEAR(std::fabs(f->axis.y), s, 1e-12);
  EXPECT_NEAR(std::fabs(f->axis.z), c, 1e-12);
  EXPECT_NEAR(f->radius, 10, 1e-9);
}

TEST(CylinderFit, CircleOfPlanePoints) {
  std::vector<std::pair<double, double>> square = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (auto& [x, y] : square) {
    x = 3 + 2 * x;
    y = -1 + 2 * y;
  }
  const auto c = fit_circle(square);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->x, 3, 1e-12);
  EXPECT_NEAR(c->y, -1, 1e-12);
  EXPECT_NEAR(c->radius, 2, 1e-12);
  const std::vector<std::pair<double, double>> line = {{0, 0}, {1, 1}, {2, 2}};
  EXPECT_FALSE(fit_circle(line).has_value());
  EXPECT_FALSE(fit_circle(std::span(square).first(2)).has_value());
}

// ---- segmentation ----------------------------------------------------------

TEST(Segment, PrismSidesLinkBetweenThreeTenthsOfADegreeAndThirtyDegrees) {
  struct Case {
    int sides;
    bool linked;
  };
  const Case cases[] = {{11, false}, {13, true}, {1199, true}, {1201, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sides);
    const Facets body = facet_fixtures::prism(c.sides, 100, 10);
    const FaceAdjacency adjacency = segment::face_adjacency(body.vertices, body.faces);
    EXPECT_EQ(adjacency.neighbours[0].size(), c.linked ? 2u : 0u);
    const auto fits = segment::segment_mesh(body.vertices, body.faces, kTol);
    ASSERT_EQ(fits.size(), c.linked ? 1u : 0u);
    if (c.linked) {
      EXPECT_EQ(fits[0].faces.size(), static_cast<std::size_t>(c.sides));
      EXPECT_NEAR(fits[0].radius, 100, 1e-6);
    }
  }
}

TEST(Segment, BandsThatAreNotKept) {
  struct Case {
    const char* name;
    Facets body;
  };
  // One face per triangle: no quads.
  Facets triangles;
  {
    const Facets boss = facet_fixtures::prism(32, 10, 20, false);
    triangles.vertices = boss.vertices;
    for (const PlanarFace& face : boss.faces) {
      const auto& l = face.loops[0];
      triangles.face({{l[0], l[1], l[2]}});
      triangles.face({{l[0], l[2], l[3]}});
    }
  }
  const Case cases[] = {
      {"one face per triangle", triangles},
      {"a band reaching an open edge", facet_fixtures::prism(32, 10, 20, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(segment::segment_mesh(c.body.vertices, c.body.faces, kTol).empty());
  }
}

TEST(Segment, ALaterBandSharingVerticesIsDropped) {
  // Two bands stacked on one ring of vertices: facets flush with each other
  // do not link across the ring (no bend), so the bands are two components;
  // the upper one shares the ring and is dropped.
  Facets stack = facet_fixtures::prism(32, 10, 20, false);
  for (std::uint32_t i = 0; i < 32; ++i) {
    const Vec3 p = stack.vertices[32 + i];
    stack.add({p.x, p.y, 40});
  }
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint32_t j = (i + 1) % 32;
    stack.face({{32 + i, 32 + j, 64 + j, 64 + i}});
  }
  std::vector<std::uint32_t> bottom, top;
  for (std::uint32_t i = 0; i < 32; ++i) {
    bottom.push_back(31 - i);
    top.push_back(64 + i);
  }
  stack.face({bottom});
  stack.face({top});
  const auto fits = segment::segment_mesh(stack.vertices, stack.faces, kTol);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].faces.size(), 32u);
  EXPECT_LT(fits[0].faces[0], 32u);
}

// A closed profile extruded along z from 0 to 15: a 90° arc of radius 10 in
// 8 facets, then a 120° arc of radius 20 continuing it tangentially in 12
// facets, closed by one flat wall; caps at both ends.
Facets two_radius_band() {
  std::vector<std::pair<double, double>> profile;
  for (int i = 0; i <= 8; ++i) {
    const double t = std::numbers::pi / 2 * i / 8;
    profile.emplace_back(10 * std::cos(t), 10 * std::sin(t));
  }
  // The second arc's centre lies on the line from the junction (0, 10)
  // through the first centre, at twice the distance.
  for (int i = 1; i <= 12; ++i) {
    const double t = std::numbers::pi / 2 + 2 * std::numbers::pi / 3 * i / 12;
    profile.emplace_back(20 * std::cos(t), -10 + 20 * std::sin(t));
  }
  return facet_fixtures::extrusion(profile, 15);
}

TEST(Segment, CircleConsensusKeepsTheFacetsOfOneRadius) {
  const Facets body = two_radius_band();
  const FaceAdjacency adjacency = segment::face_adjacency(body.vertices, body.faces);
  // The whole band links up, but its vertices are on two circles.
  EXPECT_FALSE(fit_region_axis(kTol, body.vertices, body.faces, adjacency, Facets::range(0, 20)).has_value());
  const auto fits = segment::segment_mesh(body.vertices, body.faces, kTol);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_NEAR(fits[0].radius, 20, 1e-9);
  EXPECT_EQ(fits[0].faces.size(), 12u);
  for (const std::uint64_t f : fits[0].faces) EXPECT_GE(f, 8u);
  // The generator starts afresh for every component: the same answer again.
  const auto again = segment::segment_mesh(body.vertices, body.faces, kTol);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].faces, fits[0].faces);
}

TEST(Segment, ACancelledRunFindsNothing) {
  const Facets body = facet_fixtures::prism(32, 10, 20);
  const auto scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  ASSERT_TRUE(progress::progress_stage("merge", 0.0));
  EXPECT_TRUE(segment::segment_mesh(body.vertices, body.faces, kTol).empty());
}

}  // namespace
}  // namespace corvantile::surfaces
