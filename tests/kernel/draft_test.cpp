#include "kernel/feature/draft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "core/util/math_constants.h"
#include "glyph_loops.h"
#include "kernel/brep.h"
#include "kernel/feature/profile.h"
#include "kernel/feature/revolve.h"
#include "kernel/lib/checks.h"
#include "kernel_fixtures.h"
#include "support/pooled.h"

namespace corvantile::draft {
namespace {

using kernel::ArcSeg;
using kernel::CubicSeg;
using kernel::LineSeg;
using kernel_test::circle;
using kernel_test::rectangle;
constexpr double kDeg = kPi / 180.0;
const PlaneFrame kXY{};

std::vector<ProfileLoop> square(double size = 10) {
  return {ProfileLoop{rectangle(0, 0, size, size), {}}};
}

// A circle of radius r as four cubic quarters.
Profile cubic_circle(double r) {
  const double k = 0.5522847498307936 * r;
  return Profile{{r, 0},
                 {CubicSeg{{r, k}, {k, r}, {0, r}}, CubicSeg{{-k, r}, {-r, k}, {-r, 0}},
                  CubicSeg{{-r, -k}, {-k, -r}, {0, -r}}, CubicSeg{{k, -r}, {r, -k}, {r, 0}}}};
}

// The volume of a square of side s drafted by `deg` over the height h: the
// side shrinks linearly by 2 · h · tan(deg).
double square_frustum(double s, double h, double deg) {
  const double t = s - 2 * h * std::tan(deg * kDeg);
  return h / 3 * (s * s + s * t + t * t);
}

// A cone frustum of base radius r, the radius shrinking by h · tan(deg).
double cone_frustum(double r, double h, double deg) {
  const double t = r - h * std::tan(deg * kDeg);
  return kPi * h / 3 * (r * r + r * t + t * t);
}

const brep::Solid* solid_of(const lib::BuiltBody& b) {
  return std::get_if<brep::Solid>(&b.body);
}

TEST(ExtrudeProfile, ChecksInOrder) {
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    double from, to, angle;
    const char* message;
  };
  const char* draft = "a draft is between -90° and 90°";
  const char* distance = "an extrusion needs a distance";
  const std::vector<ProfileLoop> sliver{
      ProfileLoop{Profile{{0, 0}, {LineSeg{{10, 0}}, LineSeg{{0, 0}}}}, {}}};
  const std::vector<ProfileLoop> filled{
      ProfileLoop{rectangle(0, 0, 10, 10), {rectangle(0, 0, 10, 10, true)}}};
  const Case cases[] = {
      {"90 beats no loops", {}, 0, 5, 90, draft},
      {"-90", square(), 0, 5, -90, draft},
      {"NaN angle", square(), 0, 5, std::nan(""), draft},
      {"no loops", {}, 0, 5, 0, "nothing to extrude: the profile has no closed shapes"},
      {"equal offsets", square(), 3, 3, 0, distance},
      {"offsets 1e-7 apart", square(), 0, 1e-7, 0, distance},
      {"both NaN", square(), std::nan(""), std::nan(""), 0, distance},
      {"infinite", square(), 0, INFINITY, 0, distance},
      {"drafted both ways unequally", square(), -3, 5, 5,
       "a drafted extrusion goes one way from its plane or half each way"},
      {"a sliver", sliver, 0, 5, 0, "the profile has no area"},
      {"a hole as large as its outer", filled, 0, 5, 0, "the profile has no area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = extrude_profile(c.loops, kXY, c.from, c.to, c.angle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), solid_error::SolidError::refused("extrusion", c.message));
  }
}

TEST(ExtrudeProfile, StraightAndDraftedBodies) {
  const std::vector<ProfileLoop> holed{ProfileLoop{rectangle(0, 0, 10, 10), {rectangle(3, 3, 7, 7)}}};
  const std::vector<ProfileLoop> two{ProfileLoop{rectangle(0, 0, 10, 10), {}},
                                     ProfileLoop{rectangle(20, 0, 30, 10), {}}};
  const std::vector<ProfileLoop> disc{ProfileLoop{circle(1), {}}};
  PlaneFrame tilted;
  tilted.origin = {5, -2, 7};
  tilted.x = {0, 1, 0};
  tilted.y = {0, 0, 1};
  tilted.normal = {1, 0, 0};
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    PlaneFrame plane;
    double from, to, angle;
    double volume;
    std::size_t shells;
  };
  const Case cases[] = {
      {"square", square(), kXY, 0, 5, 0, 500, 1},
      {"square, offsets swapped", square(), kXY, 5, 0, 0, 500, 1},
      {"square with a hole", holed, kXY, 0, 5, 0, 420, 1},
      {"two squares", two, kXY, 0, 5, 0, 1000, 2},
      {"below the plane on a tilted frame", square(), tilted, -5, 0, 0, 500, 1},
      {"a 1 mm circle", disc, kXY, 0, 3, 0, kPi * 3, 1},
      {"5e-10 degrees is straight", square(), kXY, 0, 5, 5e-10, 500, 1},
      {"2e-9 degrees is drafted", square(), kXY, 0, 5, 2e-9, 500, 1},
      {"10 degree square", square(), kXY, 0, 5, 10, square_frustum(10, 5, 10), 1},
      {"10 degrees below the plane", square(), kXY, -5, 0, 10, square_frustum(10, 5, 10), 1},
      {"half each way", square(), kXY, -2.5, 2.5, 10, 2 * square_frustum(10, 2.5, 10), 1},
      {"widening", square(), kXY, 0, 5, -10, square_frustum(10, 5, -10), 1},
      {"drafted hole", holed, kXY, 0, 2, 5, square_frustum(10, 2, 5) - square_frustum(4, 2, -5), 1},
      {"drafted disc", {ProfileLoop{circle(5), {}}}, kXY, 0, 4, 20, cone_frustum(5, 4, 20), 1},
      {"drafted cubic circle", {ProfileLoop{cubic_circle(5), {}}}, kXY, 0, 4, 20, cone_frustum(5, 4, 20), 1},
      {"two squares drafted", two, tilted, 0, 3, 15, 2 * square_frustum(10, 3, 15), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = extrude_profile(c.loops, c.plane, c.from, c.to, c.angle);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->kind, lib::BuildKind::exact);
    const brep::Solid* s = solid_of(*r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shell_count(), c.shells);
    // The platform's analysis takes a solid of one shell only.
    if (c.shells == 1) {
      EXPECT_TRUE(brep::is_valid(*s));
    }
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    // The platform's own volume integral of the exact geometry.
    EXPECT_NEAR(brep::exact_volume(*s), c.volume, c.volume * 2e-3);
  }
}

TEST(ExtrudeProfile, DraftedSolidsAreBuiltFromPlanarAndRuledWalls) {
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    double lo, hi;
    std::size_t faces, planes;
  };
  const Case cases[] = {
      {"rectangle one way", square(), 0, 5, 6, 6},
      {"rectangle half each way", square(), -2.5, 2.5, 10, 10},
      {"disc of two arcs", {ProfileLoop{circle(5), {}}}, 0, 4, 4, 2},
      {"square with a hole", {ProfileLoop{rectangle(0, 0, 10, 10), {rectangle(3, 3, 7, 7)}}}, 0, 2, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepared = orient_loops(c.loops);
    const double taper = std::tan(10 * kDeg);
    const auto sections = draft_sections(prepared, c.lo, c.hi, taper);
    ASSERT_TRUE(sections);
    const auto solid = build_drafted_solid(prepared.size(), *sections, kXY);
    ASSERT_TRUE(solid) << solid.error();
    const brep::TopologyCounts t = brep::topology(*solid);
    EXPECT_EQ(t.shells, 1u);
    EXPECT_EQ(t.faces, c.faces);
    EXPECT_EQ(t.plane_faces, c.planes);
    EXPECT_TRUE(brep::is_valid(*solid));
    // Built outward: the flags alone give a positive volume.
    EXPECT_GT(brep::exact_volume(*solid), 0.0);
  }
}

// A drafted circle is a cone: its walls are conical faces, not ruled
// B-splines (written as one face per cone), and the solid holds the
// frustum's volume exactly; a drafted hole's wall widens the other way,
// also a cone.
TEST(ExtrudeProfile, DraftedCirclesHaveConicalWalls) {
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    double lo, hi;
    std::size_t cones;
    double volume;
  };
  const double t = std::tan(10 * kDeg);
  auto frustum = [](double r0, double r1, double h) { return kPi * h / 3 * (r0 * r0 + r0 * r1 + r1 * r1); };
  const Case cases[] = {
      {"a disc", {ProfileLoop{circle(5), {}}}, 0, 4, 1, frustum(5, 5 - 4 * t, 4)},
      {"a disc half each way", {ProfileLoop{circle(5), {}}}, -2, 2, 2, 2 * frustum(5, 5 - 2 * t, 2)},
      {"a ring",
       {ProfileLoop{circle(5), {circle(2)}}},
       0,
       3,
       2,
       frustum(5, 5 - 3 * t, 3) - frustum(2, 2 + 3 * t, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepared = orient_loops(c.loops);
    const auto sections = draft_sections(prepared, c.lo, c.hi, t);
    ASSERT_TRUE(sections);
    const auto solid = build_drafted_solid(prepared.size(), *sections, kXY);
    ASSERT_TRUE(solid) << solid.error();
    EXPECT_TRUE(brep::is_valid(*solid));
    EXPECT_NEAR(brep::exact_volume(*solid), c.volume, 1e-9 * c.volume);
    const auto written = brep::step_text(*solid);
    ASSERT_TRUE(written.has_value());
    const std::string& text = written->text;
    std::size_t cones = 0;
    for (std::size_t at = text.find("CONICAL_SURFACE("); at != std::string::npos;
         at = text.find("CONICAL_SURFACE(", at + 1))
      ++cones;
    EXPECT_EQ(cones, c.cones);
    EXPECT_EQ(text.find("B_SPLINE_SURFACE"), std::string::npos);
  }
}

// A ruled wall whose rulings lean further along its edges than the edges
// reach: the wall's surface runs along its edges all the same, so the exact
// volume is the one its sections enclose. A disc slid sideways by five radii
// is an oblique cylinder (Cavalieri: the base times the height); the glyph
// "g" drafted by 5° has two such walls where its top section has trimmed a
// corner away, and walls between arcs of unequal turn, whose connectors lie
// on them only at the pace the arcs' weights set.
TEST(ExtrudeProfile, LeaningRuledWallsEncloseTheirSections) {
  struct Case {
    const char* name;
    std::vector<DraftSection> sections;
    double volume, tolerance;
  };
  std::vector<Case> cases;
  const auto disc = orient_loops({ProfileLoop{circle(1), {}}});
  const auto slid = orient_loops({ProfileLoop{circle(1, 5, 0), {}}});
  cases.push_back({"an oblique cylinder", {{disc, 0}, {slid, 3}}, kPi * 3, 1e-6});
  // The same top circle split into a third and two thirds: each wall runs
  // between arcs of unequal turn, whose weights differ, so the surface runs
  // along its rulings at an uneven pace. No closed form for the volume.
  const double s3 = std::sqrt(3.0) / 2;
  const Profile thirds{{6, 0}, {ArcSeg{{5.5, s3}, {4.5, s3}}, ArcSeg{{4, 0}, {6, 0}}}};
  cases.push_back(
      {"walls between unequal arcs", {{disc, 0}, {orient_loops({ProfileLoop{thirds, {}}}), 3}}, NAN, 0});
  const auto g = orient_loops(arc_loops(orient_loops(kernel_test::glyph_loops(U"g", 20))));
  const double taper = std::tan(5 * kDeg);
  auto measured = measure_sections(g, taper, *draft_sections(g, 0, 3, taper));
  ASSERT_TRUE(measured);
  // The sections' offsets at mid-height are true offsets, where the ruled
  // walls between the trimmed corner's arcs are not: 3e-4 apart.
  cases.push_back({"the glyph g drafted by 5°", measured->sections, measured->volume, 1e-3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto solid = build_drafted_solid(c.sections.front().loops.size(), c.sections, kXY);
    ASSERT_TRUE(solid) << solid.error();
    const brep::Solid outward = brep::orient_outward(*solid);
    // Every edge lies on its faces within its tolerance.
    EXPECT_TRUE(brep::is_valid(outward));
    if (!std::isnan(c.volume)) {
      EXPECT_NEAR(brep::exact_volume(outward), c.volume, c.tolerance * c.volume);
    }
    // The exact integral and the tessellation (its chords cut 0.01 deep into
    // the unit circle) agree on the same faces.
    const double meshed = brep::signed_volume(outward, 0.01);
    EXPECT_NEAR(brep::exact_volume(outward), meshed, 1e-2 * meshed);
  }
}

TEST(ExtrudeProfile, DraftedSolidRefusesSectionsThatDoNotCorrespond) {
  const auto base = orient_loops(square());
  // A segment that exists at one height only: the other section's wire lacks
  // that edge.
  std::vector<ProfileLoop> extra = base;
  extra[0].outer.segs.insert(extra[0].outer.segs.begin(), LineSeg{{5, 0}});
  const std::vector<DraftSection> mismatched{{base, 0}, {extra, 1}};
  EXPECT_FALSE(build_drafted_solid(1, mismatched, kXY));
  const std::vector<DraftSection> missing{{base, 0}, {{}, 1}};
  EXPECT_FALSE(build_drafted_solid(1, missing, kXY));
  std::vector<ProfileLoop> holed = base;
  holed[0].holes.push_back(orient_profile(rectangle(3, 3, 7, 7), false));
  const std::vector<DraftSection> fewer_holes{{holed, 0}, {base, 1}};
  EXPECT_FALSE(build_drafted_solid(1, fewer_holes, kXY));
  EXPECT_FALSE(build_drafted_solid(1, {}, kXY));
  EXPECT_FALSE(build_drafted_solid(1, {{base, 0}}, kXY));
}

TEST(ExtrudeProfile, CollapseMessagesNameTheAngle) {
  const std::vector<ProfileLoop> pair{ProfileLoop{rectangle(0, 0, 10, 10), {}},
                                      ProfileLoop{rectangle(11, 5, 21, 15), {}}};
  struct Case {
    std::vector<ProfileLoop> loops;
    double to, angle;
    const char* shown;
  };
  const Case cases[] = {
      {square(), 5, 45, "45"},
      {square(), 30, 12.5, "12.5"},
      {pair, 100, -0.5, "-0.5"},
      {square(), 1e11, 1e-8, "0.00000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto r = extrude_profile(c.loops, kXY, 0, c.to, c.angle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              solid_error::SolidError::failed(
                  "drafted extrusion: sections",
                  std::string("a ") + c.shown +
                      "° draft collapses the profile before the top: use a smaller angle or a shorter "
                      "distance"));
  }
}

TEST(ExtrudeProfile, StraightFallbackIsOutwardOnEitherHandedFrame) {
  // An arc through a point on its chord has no circle: the exact attempt
  // fails and the prism is built on meshes.
  const Profile flat_arc{{0, 0},
                         {ArcSeg{{5, 0}, {10, 0}}, LineSeg{{10, 10}}, LineSeg{{0, 10}}, LineSeg{{0, 0}}}};
  PlaneFrame left_handed;
  left_handed.origin = {1, 2, 3};
  left_handed.normal = {0, 0, -1};
  for (const PlaneFrame& plane : {kXY, left_handed}) {
    const auto r = extrude_profile({ProfileLoop{flat_arc, {}}}, plane, 0, 5, 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    const auto& mesh = std::get<lib::BodyMesh>(r->body);
    EXPECT_NEAR(lib::signed_volume(mesh), 500, 1e-6);
    EXPECT_NEAR(kernel_test::bounds(mesh).min.z, plane.origin.z - (plane.normal.z < 0 ? 5 : 0), 1e-9);
  }
}

TEST(ExtrudeProfile, AllTinyLoopBesideARealOneNeverCrashes) {
  const Profile tiny{{20, 20}, {LineSeg{{20 + 5e-7, 20}}, LineSeg{{20, 20 + 5e-7}}, LineSeg{{20, 20}}}};
  PlaneFrame left_handed;
  left_handed.normal = {0, 0, -1};
  for (const PlaneFrame& plane : {kXY, left_handed}) {
    for (double angle : {0.0, 5.0}) {
      const auto r = extrude_profile({ProfileLoop{rectangle(0, 0, 10, 10), {}}, ProfileLoop{tiny, {}}}, plane,
                                     0, 5, angle);
      // Falls back or fails with a message; whichever, nothing is thrown.
      if (r) {
        EXPECT_TRUE(lib::is_closed_solid(r->body));
      } else {
        EXPECT_FALSE(r.error().detail.empty());
      }
    }
  }
}

TEST(DraftedMesh, StitchesSectionsIntoClosedShells) {
  const auto sq = orient_loops(square());
  const double inset = 5 * std::tan(10 * kDeg);
  const auto top = offset_loops(sq, inset);
  ASSERT_TRUE(top);
  const double v = square_frustum(10, 5, 10);
  PlaneFrame left_handed;
  left_handed.normal = {0, 0, -1};

  struct Case {
    const char* name;
    std::vector<DraftSection> sections;
    PlaneFrame plane;
    std::size_t vertices, triangles;
    double volume;
  };
  const auto holed = orient_loops({ProfileLoop{rectangle(0, 0, 10, 10), {rectangle(3, 3, 7, 7)}}});
  const auto two =
      orient_loops({ProfileLoop{rectangle(0, 0, 10, 10), {}}, ProfileLoop{rectangle(10, 0, 20, 10), {}}});
  const double half = 2.5 * std::tan(10 * kDeg);
  const Case cases[] = {
      {"frustum", {{sq, 0}, {*top, 5}}, kXY, 8, 12, v},
      {"left-handed frame", {{sq, 0}, {*top, 5}}, left_handed, 8, 12, v},
      {"three sections",
       {{*offset_loops(sq, half), -2.5}, {sq, 0}, {*offset_loops(sq, half), 2.5}},
       kXY,
       12,
       20,
       2 * square_frustum(10, 2.5, 10)},
      {"hole",
       {{holed, 0}, {*offset_loops(holed, 0.1), 1}},
       kXY,
       16,
       32,
       (100 + 98 + 96.04) / 3 - (16 + 16.8 + 17.64) / 3},
      // Two squares sharing a side stay two shells: nothing is welded.
      {"two loops", {{two, 0}, {two, 1}}, kXY, 16, 24, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = drafted_mesh(c.sections, c.plane, c.volume);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    const auto& mesh = std::get<lib::BodyMesh>(r->body);
    EXPECT_EQ(mesh.positions.size(), c.vertices);
    EXPECT_EQ(mesh.triangles.size(), c.triangles);
    EXPECT_TRUE(kernel_test::edge_balanced(mesh));
    EXPECT_NEAR(lib::signed_volume(mesh), c.volume, 0.05 * c.volume);
  }
  // A wrong volume is the check's rejection; sections that do not
  // correspond leave no sides to check.
  const auto wrong = drafted_mesh({{sq, 0}, {*top, 5}}, kXY, 2 * v);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            solid_error::SolidError::rejected("drafted extrusion: faceted result",
                                              "the feature made 417.0 mm³ where 834.0 mm³ was expected"));
  const auto uneven = drafted_mesh({{two, 0}, {sq, 1}}, kXY, 100);
  ASSERT_FALSE(uneven);
  EXPECT_EQ(uneven.error(), solid_error::SolidError::failed("drafted extrusion: faceted sides",
                                                            "the feature didn't make a closed solid"));
}

TEST(ExtrudeProfile, GlyphOutlinesWithAndWithoutDraft) {
  // Curved strokes around two counters (holes). Each exact build is
  // measured on its tessellation, which dominates the time here.
  const std::vector<ProfileLoop> glyphs = kernel_test::glyph_loops(U"8", 20);
  ASSERT_EQ(glyphs.size(), 1u);
  ASSERT_EQ(glyphs[0].holes.size(), 2u);
  const double area = feature::profile_loops_area(glyphs);
  struct Case {
    const char* name;
    double lo, hi, angle;
  };
  const Case cases[] = {
      {"straight", 0, 2, 0},
      {"drafted", 0, 0.5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = extrude_profile(glyphs, kXY, c.lo, c.hi, c.angle);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    // The volume the taper predicts, from the polygons of the outlines.
    const auto prepared = orient_loops(arc_loops(orient_loops(glyphs)));
    const double taper = std::tan(c.angle * kDeg);
    const auto sections = draft_sections(prepared, c.lo, c.hi, taper);
    ASSERT_TRUE(sections);
    const double expected = c.angle == 0 ? area * (c.hi - c.lo) : *simpson_volume(prepared, *sections, taper);
    if (const brep::Solid* s = solid_of(*r)) {
      EXPECT_EQ(s->shell_count(), glyphs.size());
      EXPECT_NEAR(brep::exact_volume(*s), expected, 0.01 * expected);
    } else {
      EXPECT_NEAR(lib::body_volume(r->body), expected, 0.02 * expected);
    }
  }
  const auto collapsed = extrude_profile(glyphs, kXY, 0, 3, 40);
  ASSERT_FALSE(collapsed);
  EXPECT_EQ(collapsed.error().kind, solid_error::Kind::Failed);
  EXPECT_EQ(collapsed.error().detail,
            "a 40° draft collapses the profile before the top: use a smaller angle or a shorter distance");
}

// Sketches whose drafted caps and shells the tests below build both ways:
// holes, several loops, arcs from glyph outlines, on frames of either hand.
struct DraftSketch {
  const char* name;
  std::vector<ProfileLoop> loops;
  PlaneFrame plane;
  double lo, hi, angle;
};

std::vector<DraftSketch> draft_sketches() {
  PlaneFrame tilted;
  tilted.origin = {5, -2, 7};
  tilted.x = {0, 1, 0};
  tilted.y = {0, 0, 1};
  tilted.normal = {1, 0, 0};
  PlaneFrame left_handed;
  left_handed.origin = {1, 2, 3};
  left_handed.normal = {0, 0, -1};
  // A frame whose axes run clockwise seen from its normal's side.
  PlaneFrame mirrored;
  mirrored.x = {0, 1, 0};
  mirrored.y = {1, 0, 0};
  const std::vector<ProfileLoop> holed{ProfileLoop{rectangle(0, 0, 10, 10), {rectangle(3, 3, 7, 7)}}};
  const std::vector<ProfileLoop> two{ProfileLoop{rectangle(0, 0, 10, 10), {}},
                                     ProfileLoop{circle(4, 20, 5), {circle(1.5, 20, 5)}}};
  const std::vector<ProfileLoop> glyphs = kernel_test::glyph_loops(U"B8a", 12);
  // Drawn the other way round: the outer clockwise, the hole counter-clockwise.
  const std::vector<ProfileLoop> reversed{ProfileLoop{rectangle(0, 0, 10, 10, true), {rectangle(3, 3, 7, 7)}},
                                          ProfileLoop{circle(3, 20, 5), {}}};
  return {
      {"squares drawn the other way round", reversed, kXY, 0, 2, 5},
      {"square with a hole", holed, kXY, 0, 2, 5},
      {"square with a hole, half each way", holed, kXY, -1, 1, 5},
      {"square with a hole on a left-handed frame", holed, left_handed, 0, 2, 5},
      {"square with a hole on mirrored axes", holed, mirrored, 0, 2, 5},
      {"square and a ring widening on a tilted frame", two, tilted, 0, 1, -8},
      {"glyphs", glyphs, kXY, 0, 0.5, 0.5},
      {"glyphs below a left-handed frame", glyphs, left_handed, -0.5, 0, 2},
      {"glyphs on mirrored axes", glyphs, mirrored, 0, 0.5, 0.5},
  };
}

// The solid's STEP entities, from its representation on: the header and the
// product before it carry a time and a running count.
std::string step_of(const brep::Solid& solid) {
  auto written = brep::step_text(solid);
  if (!written) return "no STEP: " + written.error().detail;
  const std::string& text = written->text;
  const std::size_t from = text.find("_SHAPE_REPRESENTATION(");
  return from == std::string::npos ? text : text.substr(from);
}

// The cap of known sense is the face the classifying construction makes:
// swept into prisms, both write the same STEP text.
TEST(ExtrudeProfile, CapsOfKnownSenseAreTheClassifiedFaces) {
  for (const DraftSketch& c : draft_sketches()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.loops.empty());
    const auto loops = orient_loops(arc_loops(orient_loops(c.loops)));
    const auto sections = draft_sections(loops, c.lo, c.hi, std::tan(c.angle * kDeg));
    ASSERT_TRUE(sections);
    const geom3d::Vec3 up = geom3d::cross(c.plane.x, c.plane.y);
    for (const DraftSection& section : *sections) {
      for (const ProfileLoop& loop : section.loops) {
        std::vector<brep::Shape> wires{feature::profile_wire(loop.outer, c.plane, section.height).value()};
        for (const Profile& h : loop.holes)
          wires.push_back(feature::profile_wire(h, c.plane, section.height).value());
        const auto classified = brep::planar_face(wires);
        const auto known = brep::planar_face_about(wires, up);
        ASSERT_TRUE(classified) << classified.error().detail;
        ASSERT_TRUE(known) << known.error().detail;
        const auto a = brep::sweep_face(*classified, c.plane.normal);
        const auto b = brep::sweep_face(*known, c.plane.normal);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(step_of(*a), step_of(*b));
        EXPECT_GT(brep::exact_volume(*b), 0.0);
      }
    }
  }
  const auto wire = feature::profile_wire(rectangle(0, 0, 1, 1), kXY, 0);
  ASSERT_TRUE(wire);
  EXPECT_FALSE(brep::planar_face_about({*wire}, {0, 0, 0}));
  EXPECT_FALSE(brep::planar_face_about({}, {0, 0, 1}));
}

// The shells are made side by side: the solid is the same on one thread as
// on the whole pool.
TEST(ExtrudeProfile, DraftedSolidIsTheSameOnAnyThreads) {
  for (const DraftSketch& c : draft_sketches()) {
    SCOPED_TRACE(c.name);
    const auto loops = orient_loops(arc_loops(orient_loops(c.loops)));
    const double taper = std::tan(c.angle * kDeg);
    auto measured = measure_sections(loops, taper, *draft_sections(loops, c.lo, c.hi, taper));
    ASSERT_TRUE(measured);
    auto build = [&] { return build_drafted_solid(loops.size(), measured->sections, c.plane); };
    const auto [alone, pooled] = same_on_pool::alone_then_pooled(build);
    ASSERT_TRUE(alone && pooled);
    EXPECT_EQ(brep::shell_conditions(*pooled).size(), loops.size());
    EXPECT_EQ(step_of(*alone), step_of(*pooled));
  }
}

// The whole feature, straight and drafted, writes the same solid whether its
// loops are built one after the other or side by side.
TEST(ExtrudeProfile, ExtrusionsAreTheSameOnOneThreadAsOnThePool) {
  for (const DraftSketch& c : draft_sketches()) {
    for (const double angle : {0.0, c.angle}) {
      SCOPED_TRACE(std::string(c.name) + (angle == 0 ? ", straight" : ", drafted"));
      auto extrude = [&] { return extrude_profile(c.loops, c.plane, c.lo, c.hi, angle); };
      const auto [alone, pooled] = same_on_pool::alone_then_pooled(extrude);
      ASSERT_TRUE(alone && pooled);
      ASSERT_EQ(alone->kind, lib::BuildKind::exact);
      ASSERT_EQ(pooled->kind, lib::BuildKind::exact);
      const brep::Solid& a = std::get<brep::Solid>(alone->body);
      EXPECT_EQ(step_of(a), step_of(std::get<brep::Solid>(pooled->body)));
      EXPECT_EQ(a.shell_count(), c.loops.size());
      EXPECT_TRUE(lib::is_closed_solid(alone->body));
    }
  }
}

}  // namespace
}  // namespace corvantile::draft
