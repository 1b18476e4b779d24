#include "kernel/brep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <string>
#include <thread>

#include "core/util/fatal.h"
#include "core/util/math_constants.h"
#include "core/util/plugin.h"
#include "glyph_loops.h"
#include "kernel/brep_step_plugin.h"
#include "kernel/cases/primitive.h"
#include "kernel/feature/draft.h"
#include "kernel/lib/body.h"
#include "kernel/lib/checks.h"

namespace corvantile::brep {
namespace {

Shape square_wire(double x0, double y0, double side, bool clockwise) {
  std::vector<Vec3> pts{{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
  if (clockwise) std::reverse(pts.begin(), pts.end());
  std::vector<Shape> v;
  for (const Vec3& p : pts) v.push_back(make_vertex(p));
  std::vector<Shape> edges;
  for (std::size_t i = 0; i < v.size(); ++i) edges.push_back(*line_edge(v[i], v[(i + 1) % v.size()]));
  return *make_wire(edges);
}

TEST(Brep, PlanarFaceTakesItsWiresInEitherSense) {
  for (const bool outer_cw : {false, true}) {
    for (const bool hole_cw : {false, true}) {
      auto face = planar_face({square_wire(0, 0, 10, outer_cw), square_wire(4, 4, 2, hole_cw)});
      ASSERT_TRUE(face) << face.error();
      auto solid = sweep_face(*face, {0, 0, 3});
      ASSERT_TRUE(solid);
      const Solid outward = orient_outward(*solid);
      EXPECT_TRUE(is_valid(outward));
      EXPECT_NEAR(exact_volume(outward), 96 * 3, 1e-9) << outer_cw << hole_cw;
      EXPECT_EQ(topology(outward).faces, 10u);
    }
  }
}

TEST(Brep, BrokenInvariantsComeBackAsTexts) {
  const Shape a = make_vertex({0, 0, 0});
  const Shape b = make_vertex({1, 0, 0});
  EXPECT_FALSE(line_edge(a, a));
  EXPECT_FALSE(arc_edge(a, {0.5, 0, 0}, b));  // collinear
  EXPECT_FALSE(arc_edge(a, {0.5, 1, 0}, a));
  EXPECT_FALSE(make_wire({}));
  EXPECT_FALSE(revolve_vertex_full(a, {0, 0, 0}, {0, 0, 1}));  // on the axis
  EXPECT_FALSE(sweep_face(a, {0, 0, 1}));                      // not a face
  // A wire bent out of its plane.
  const Shape c = make_vertex({1, 1, 1});
  const auto bent = make_wire({*line_edge(a, b), *line_edge(b, c), *line_edge(c, a)});
  ASSERT_TRUE(bent);
  const Shape d = make_vertex({0, 1, 0});
  const auto skew = make_wire({*line_edge(a, b), *line_edge(b, c), *line_edge(c, d), *line_edge(d, a)});
  ASSERT_TRUE(skew);
  EXPECT_FALSE(planar_face({*skew}));
  EXPECT_TRUE(planar_face({*bent}));  // three points always lie in a plane
}

// The platform raises its own exception type (a zero axis direction here);
// the adapter turns it into a Fault at the operation's stage that keeps the
// platform's message, without the process's fatal-error hook.
TEST(Brep, PlatformExceptionsBecomeTextsWithoutTheFatalHook) {
  int calls = 0;
  const fatal::Hook previous = fatal::exchange_hook([&](const fatal::Report&) { ++calls; });
  const Shape a = make_vertex({1, 0, 0});
  const Shape b = make_vertex({1, 0, 1});
  const auto wire = make_wire({*line_edge(a, b)});
  ASSERT_TRUE(wire);
  const auto shell = revolve_wire(*wire, {0, 0, 0}, {0, 0, 0});
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error().kind, solid_error::Kind::Fault);
  EXPECT_EQ(shell.error().stage, "wire revolution");
  EXPECT_FALSE(shell.error().detail.empty());
  EXPECT_NE(shell.error().detail, "panic");
  auto face = planar_face({square_wire(0, 0, 1, false)});
  EXPECT_FALSE(revolve_face(*face, {0, 0, 0}, {0, 0, 0}, std::nullopt));
  fatal::exchange_hook(previous);
  EXPECT_EQ(calls, 0);
}

TEST(Brep, SweptSolidListsBottomSidesTop) {
  auto face = planar_face({square_wire(0, 0, 1, false)});
  auto solid = sweep_face(*face, {0, 0, 2});
  ASSERT_TRUE(solid);
  const auto meshes = tessellate(*solid, 0.05);
  ASSERT_EQ(meshes.size(), 1u);
  ASSERT_EQ(meshes[0].size(), 6u);
  for (const auto& fm : meshes[0]) ASSERT_TRUE(fm.mesh);
  for (const Vec3& p : meshes[0].front().mesh->positions) EXPECT_EQ(p.z, 0);
  for (const Vec3& p : meshes[0].back().mesh->positions) EXPECT_EQ(p.z, 2);
  EXPECT_EQ(shell_conditions(*solid), std::vector{ShellCondition::Closed});
}

TEST(Brep, TessellationDoesNotDependOnEarlierOnes) {
  auto torus = cases::exact_primitive(kernel::TorusShape{10, 2});
  ASSERT_TRUE(torus);
  const lib::Body body(*torus);
  const lib::BodyMesh first = lib::tessellate_body(body, 0.05);
  const lib::BodyMesh fine = lib::tessellate_body(body, 0.01);
  EXPECT_GT(fine.triangles.size(), first.triangles.size());
  EXPECT_EQ(lib::tessellate_body(body, 0.05), first);
  // A copy sharing every face sees the same.
  EXPECT_EQ(lib::tessellate_body(lib::clone(body), 0.05), first);
}

// A solid keeps its tessellation for itself and its copies; a solid made
// from it by a change meshes its own faces.
TEST(Brep, KeptTessellationFollowsTheFaces) {
  auto made = cases::exact_primitive(kernel::CylinderShape{3, 7});
  ASSERT_TRUE(made);
  const Solid cylinder = orient_outward(*made);
  const auto kept = tessellate(cylinder, 0.05);
  // What it keeps is what a run on the same faces made afresh gives.
  auto again = cases::exact_primitive(kernel::CylinderShape{3, 7});
  ASSERT_TRUE(again);
  const auto fresh = tessellate(orient_outward(*again), 0.05);
  ASSERT_EQ(fresh.size(), kept.size());
  for (std::size_t s = 0; s < kept.size(); ++s) {
    ASSERT_EQ(fresh[s].size(), kept[s].size());
    for (std::size_t f = 0; f < kept[s].size(); ++f) {
      ASSERT_TRUE(kept[s][f].mesh && fresh[s][f].mesh) << "face " << f;
      EXPECT_EQ(fresh[s][f].flag, kept[s][f].flag) << "face " << f;
      EXPECT_EQ(fresh[s][f].mesh->positions, kept[s][f].mesh->positions) << "face " << f;
      EXPECT_EQ(fresh[s][f].mesh->triangles, kept[s][f].mesh->triangles) << "face " << f;
    }
  }
  const double v = signed_volume(cylinder, 0.05);
  EXPECT_GT(v, 0);
  struct Case {
    const char* name;
    Solid solid;
    double sign;   // of the volume against the cylinder's
    double shift;  // of the mesh along x
  };
  const Case cases[] = {
      {"copy", Solid(cylinder), 1, 0},
      {"turned over", flip_faces(cylinder), -1, 0},
      {"moved", transform(cylinder, {1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0}), 1, 100},
      {"mirrored", transform(cylinder, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(signed_volume(c.solid, 0.05), c.sign * v, 1e-6 * v) << c.name;
    const lib::BodyMesh mesh = lib::tessellate_body(lib::Body(c.solid), 0.05);
    ASSERT_FALSE(mesh.positions.empty()) << c.name;
    double lo = mesh.positions.front().x;
    double hi = lo;
    for (const Vec3& p : mesh.positions) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
    EXPECT_NEAR(lo, c.shift - 3, 0.05) << c.name;
    EXPECT_NEAR(hi, c.shift + 3, 0.05) << c.name;
  }
}

// A measurement moves with the faces under a rigid map (its sign turned by
// a reflection) and adds up over a solid of solids; a map that changes the
// size, or a source never measured, leaves none. Each value carried on is
// the one a measurement of the new solid makes.
TEST(Brep, KeptMeasurementFollowsRigidMapsAndGatheredSolids) {
  constexpr double tol = lib::kMeasureTolerance;
  const auto fresh = [](const Solid& s) { return lib::signed_volume(lib::tessellate_solid(s, tol)); };
  auto made = cases::exact_primitive(kernel::TorusShape{6, 2});
  ASSERT_TRUE(made);
  const Solid torus = orient_outward(*made);
  const Solid unmeasured(orient_outward(*cases::exact_primitive(kernel::TorusShape{6, 2})));
  const double v = lib::body_volume(lib::Body(torus));
  ASSERT_TRUE(torus.measured(tol).has_value());
  const double c = std::cos(0.5), s = std::sin(0.5);
  struct Case {
    const char* name;
    Solid solid;
    bool carried;
  };
  const Case cases[] = {
      {"moved and turned", transform(torus, {c, -s, 0, 40, s, c, 0, -3, 0, 0, 1, 7}), true},
      {"mirrored", transform(torus, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0}), true},
      {"scaled", transform(torus, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0}), false},
      {"stretched", transform(torus, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0}), false},
      {"moved, never measured", transform(unmeasured, {1, 0, 0, 40, 0, 1, 0, 0, 0, 0, 1, 0}), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto m = k.solid.measured(tol);
    ASSERT_EQ(m.has_value(), k.carried);
    if (!m) continue;
    EXPECT_TRUE(m->has_triangles);
    EXPECT_NEAR(m->signed_volume, fresh(k.solid), 1e-9 * v);
    EXPECT_NEAR(std::abs(m->signed_volume), v, 1e-9 * v);
  }
  const Solid moved = cases[0].solid;
  const auto both = solid_from_solids({torus, moved}, true);
  ASSERT_TRUE(both) << both.error();
  const auto sum = both->measured(tol);
  ASSERT_TRUE(sum.has_value());
  EXPECT_NEAR(sum->signed_volume, fresh(*both), 1e-9 * v);
  EXPECT_NEAR(sum->signed_volume, 2 * v, 1e-9 * v);
  const auto partly = solid_from_solids({torus, cases[4].solid}, true);
  ASSERT_TRUE(partly) << partly.error();
  EXPECT_FALSE(partly->measured(tol).has_value());
}

// The box a solid keeps is its copies' too; a solid made from it by a change
// has its own.
TEST(Brep, KeptBoundingBoxFollowsTheFaces) {
  auto made = cases::exact_primitive(kernel::CylinderShape{3, 7});
  ASSERT_TRUE(made);
  const Solid cylinder = orient_outward(*made);
  const auto box = bounding_box(cylinder);
  ASSERT_TRUE(box);
  EXPECT_EQ(bounding_box(cylinder), box);
  EXPECT_EQ(bounding_box(Solid(cylinder)), box);
  const auto moved = bounding_box(transform(cylinder, {1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0}));
  ASSERT_TRUE(moved);
  for (std::size_t k : {0u, 3u}) EXPECT_NEAR((*moved)[k], (*box)[k] + 100, 1e-9) << k;
  EXPECT_EQ(bounding_box(flip_faces(cylinder)), box);
  EXPECT_FALSE(bounding_box(Solid()));
}

// The writer made ready on its own thread, asked for again, and written
// from two threads while it may still be getting ready: every text holds
// the same entities (the writer counts the products it names in a
// process, so their names differ).
TEST(Brep, StepTextOnceTheWriterIsPrepared) {
  auto made = cases::exact_primitive(kernel::CylinderShape{4, 20});
  ASSERT_TRUE(made);
  const Solid cylinder = orient_outward(*made);
  const auto data = [](const Result<StepText>& written) {
    EXPECT_TRUE(written);
    if (!written) return std::string();
    const std::string& text = written->text;
    const std::size_t from = text.find("DATA;");
    EXPECT_NE(from, std::string::npos);
    return std::regex_replace(text.substr(from == std::string::npos ? 0 : from),
                              std::regex("PRODUCT\\('[^']*',\\s*'[^']*'"), "PRODUCT('',''");
  };
  prepare_step_writer();
  prepare_step_writer();
  std::array<std::string, 2> texts;
  std::thread other([&] { texts[1] = data(step_text(cylinder)); });
  texts[0] = data(step_text(cylinder));
  other.join();
  EXPECT_NE(texts[0].find("CYLINDRICAL_SURFACE"), std::string::npos);
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(data(step_text(cylinder)), texts[0]);
}

// The writer is a plug-in library, opened here as the program opens it but
// from a program that doesn't export its own functions to it: the table of
// this build is found; one of another version, or a library that isn't
// there, is an error naming the writer.
TEST(Brep, StepWriterPluginOrAnErrorNamingIt) {
  struct Case {
    const char* name;
    std::uint32_t version;
    const char* error;  // the error's start; null: the table is found
  };
  const Case cases[] = {
      {"brep_step", step_plugin::kPluginVersion, nullptr},
      {"brep_step", step_plugin::kPluginVersion + 1,
       "the STEP writer plug-in is of another version of the program"},
      {"no_such_writer", step_plugin::kPluginVersion,
       "the STEP writer can't be loaded: libcorvantile_no_such_writer.so not found ("},
  };
  for (const Case& c : cases) {
    const auto api = plugin::table<step_plugin::PluginApi>(c.name, c.version, "the STEP writer");
    if (c.error == nullptr) {
      ASSERT_TRUE(api) << api.error();
      EXPECT_NE((*api)->write, nullptr);
      continue;
    }
    ASSERT_FALSE(api) << c.name;
    EXPECT_TRUE(api.error().starts_with(c.error)) << api.error();
  }
}

// The validity of the shells and the volume are worked out once for a
// solid and its copies, which answer as the solid does; a solid made from
// it by a change (a move, a scaling) answers for itself.
TEST(Brep, ValidityAndVolumeServeTheCopies) {
  auto made = cases::exact_primitive(kernel::BoxShape{{10, 20, 5}});
  ASSERT_TRUE(made);
  const Solid box = orient_outward(*made);
  ASSERT_TRUE(shells_valid(box));
  const std::optional<double> volume = elementary_volume(box);
  ASSERT_TRUE(volume);
  EXPECT_NEAR(*volume, 1000.0, 1e-9);
  const Solid copy(box);
  EXPECT_TRUE(shells_valid(copy));
  EXPECT_EQ(elementary_volume(copy), volume);
  EXPECT_EQ(elementary_volume(Solid(Solid(copy))), volume);
  const Solid scaled = transform(box, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0});
  ASSERT_TRUE(elementary_volume(scaled));
  EXPECT_NEAR(*elementary_volume(scaled), 8000.0, 1e-9);
  EXPECT_TRUE(shells_valid(scaled));
  // A solid without shells is not valid, and has no volume to keep.
  EXPECT_FALSE(shells_valid(Solid()));
  EXPECT_FALSE(elementary_volume(Solid()));
}

// The integral at the fixed quadrature order, against the closed forms of
// the solids it is used to check.
TEST(Brep, IntegratedVolumeOfBoxesAndCylinders) {
  struct Case {
    const char* name;
    kernel::PrimitiveShape shape;
  };
  const Case cases[] = {
      {"plate", kernel::BoxShape{{200, 200, 10}}}, {"sliver", kernel::BoxShape{{1e-3, 50, 2}}},
      {"hole", kernel::CylinderShape{4, 20}},      {"pin", kernel::CylinderShape{0.05, 30}},
      {"disc", kernel::CylinderShape{500, 0.5}},   {"rod", kernel::CylinderShape{2, 1000}},
  };
  for (const Case& c : cases) {
    auto made = cases::exact_primitive(c.shape);
    ASSERT_TRUE(made) << c.name;
    const double v = cases::primitive_volume(c.shape);
    const double sign = exact_volume(*made) < 0 ? -1 : 1;
    EXPECT_NEAR(integrated_volume(*made), sign * v, 1e-6 * v) << c.name;
    EXPECT_NEAR(integrated_volume(flip_faces(*made)), -sign * v, 1e-6 * v) << c.name;
  }
}

// The shells of a solid that share no edge are meshed side by side, each
// apart from the others; every face gets the mesh it gets when its shell is
// the whole solid, point for point.
TEST(Brep, ShellsApartMeshAsWholeSolidsDo) {
  std::vector<Solid> parts;
  auto place = [&](const auto& part, double x) {
    ASSERT_TRUE(part) << part.error();
    parts.push_back(transform(*part, {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}));
  };
  place(cases::exact_primitive(kernel::TorusShape{6, 2}), 0);
  place(cases::exact_primitive(kernel::CylinderShape{3, 7}), 20);
  place(cases::exact_primitive(kernel::BoxShape{{4, 5, 6}}), 30);
  place(cases::exact_primitive(kernel::SphereShape{4}), 40);
  const auto glyph = draft::extrude_profile(kernel_test::glyph_loops(U"g", 20), {}, 0, 3, 5);
  ASSERT_TRUE(glyph) << glyph.error();
  ASSERT_EQ(glyph->kind, lib::BuildKind::exact);
  parts.push_back(transform(std::get<Solid>(glyph->body), {1, 0, 0, 60, 0, 1, 0, 0, 0, 0, 1, 0}));
  const auto whole = solid_from_solids(parts, true);
  ASSERT_TRUE(whole) << whole.error();
  const auto together = tessellate(*whole, 0.05);
  std::size_t shell = 0;
  for (const Solid& part : parts) {
    for (const auto& alone : tessellate(part, 0.05)) {
      ASSERT_LT(shell, together.size());
      const auto& side = together[shell++];
      ASSERT_EQ(side.size(), alone.size());
      for (std::size_t f = 0; f < alone.size(); ++f) {
        ASSERT_EQ(side[f].mesh.has_value(), alone[f].mesh.has_value())
            << "shell " << shell - 1 << " face " << f;
        if (!alone[f].mesh) continue;
        EXPECT_EQ(side[f].flag, alone[f].flag);
        EXPECT_EQ(side[f].mesh->positions, alone[f].mesh->positions)
            << "shell " << shell - 1 << " face " << f;
        EXPECT_EQ(side[f].mesh->triangles, alone[f].mesh->triangles)
            << "shell " << shell - 1 << " face " << f;
      }
    }
  }
  EXPECT_EQ(shell, together.size());
}

TEST(Brep, RevolvedSolidsComeOutInsideOutAndAreTurned) {
  const Shape v = make_vertex({0, 2, 0});
  auto half = revolve_vertex_half(v, {0, 0, 0}, {1, 0, 0});
  ASSERT_TRUE(half);
  auto shell = revolve_wire(*half, {0, 0, 0}, {0, 1, 0});
  ASSERT_TRUE(shell);
  auto sphere = solid_from_shells({*shell}, true);
  ASSERT_TRUE(sphere);
  const double v0 = signed_volume(*sphere, 0.05);
  const Solid outward = orient_outward(*sphere);
  EXPECT_NEAR(std::abs(v0), signed_volume(outward, 0.05), 1e-9);
  EXPECT_GT(signed_volume(outward, 0.05), 0);
  EXPECT_NEAR(exact_volume(outward), 4.0 / 3.0 * kPi * 8, 1e-6);
  // Turning an outward solid again changes nothing.
  EXPECT_EQ(orient_outward(outward).face_flags(), outward.face_flags());
}

TEST(Brep, CurvesAndSurfacesOfACylinder) {
  auto cyl = cases::exact_primitive(kernel::CylinderShape{2, 5});
  ASSERT_TRUE(cyl);
  const std::vector<Curve> curves = edge_curves(*cyl);
  ASSERT_EQ(curves.size(), 12u);  // 4 arcs per rim, 4 rising lines
  int arcs = 0;
  for (const Curve& c : curves) {
    const auto [first, last] = c.range();
    const Vec3 a = c.value(first), b = c.value(last);
    const Curve r = c.reversed();
    const Vec3 ra = r.value(r.range().first), rb = r.value(r.range().last);
    EXPECT_NEAR(geom3d::length(ra - b), 0, 1e-12);
    EXPECT_NEAR(geom3d::length(rb - a), 0, 1e-12);
    const Vec3 mid = c.value((first + last) / 2);
    if (std::abs(a.z - b.z) < 1e-12) {
      ++arcs;
      EXPECT_NEAR(std::hypot(mid.x, mid.y), 2, 1e-12);
    }
  }
  EXPECT_EQ(arcs, 8);
  const auto surfaces = face_surfaces(*cyl);
  ASSERT_EQ(surfaces.size(), 1u);
  ASSERT_EQ(surfaces[0].size(), 6u);
  int planes = 0;
  for (const Surface& s : surfaces[0]) {
    const auto n = s.normal(0.3, 0.2);
    ASSERT_TRUE(n);
    if (s.is_plane()) {
      ++planes;
      EXPECT_NEAR(std::abs(n->z), 1, 1e-12);
    } else {
      EXPECT_NEAR(n->z, 0, 1e-12);
    }
  }
  EXPECT_EQ(planes, 2);
}

TEST(Brep, SingularMapLeavesNoClosedSolid) {
  auto box = cases::exact_primitive(kernel::BoxShape{{1, 1, 1}});
  ASSERT_TRUE(box);
  const Solid flat = transform(orient_outward(*box), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(lib::is_closed_solid(lib::Body(flat)));
  EXPECT_EQ(transform(Solid(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}).shell_count(), 0u);
}

}  // namespace
}  // namespace corvantile::brep
