#include "core/mesh/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "../nonfinite.h"
#include "core/mesh/decimate.h"
#include "core/mesh/mesh_geom.h"
#include "core/mesh/shell_nesting.h"
#include "core/mesh/shells.h"
#include "core/mesh/sliver.h"
#include "core/mesh/thin_wall.h"
#include "core/mesh/weld.h"
#include "core/mesh_input/mesh_input.h"
#include "core/progress.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using geom3d::Vec3;
using mesh_fixtures::concat;
using mesh_fixtures::cube;
using mesh_fixtures::reversed;

using testing::kInf;
using testing::kNaN;

MeshObject object_of(TriMesh m, std::string id = "1", std::string name = "") {
  MeshObject o;
  o.id = std::move(id);
  o.name = std::move(name);
  o.input_triangles = m.triangles.size();
  o.mesh = std::move(m);
  return o;
}

LoadedMesh loaded_of(std::vector<MeshObject> objects) {
  LoadedMesh l;
  l.objects = std::move(objects);
  return l;
}

// The message of every note in order, warnings unmarked.
std::vector<std::string> plain_messages(const core::VectorReport& r) {
  std::vector<std::string> out;
  for (const core::Note& n : r.notes) out.push_back(n.message);
  return out;
}

std::string error_text(const core::CoreResult<PreparedModel>& r) {
  return r ? std::string() : core::display_core_error(r.error());
}

TriMesh hollow_box() {
  return concat(cube({0, 0, 0}, 10), reversed(cube({1, 1, 1}, 8)));
}

TEST(PrepareMesh, OptionChecks) {
  const std::pair<double, const char*> ratios[] = {{0, "0"}, {-0.5, "-0.5"}, {1.5, "1.5"}, {kNaN, "NaN"}};
  for (const auto& [ratio, text] : ratios) {
    options::MeshOptions o;
    o.decimate = ratio;
    o.min_wall = -1;  // the ratio is checked first
    EXPECT_EQ(error_text(prepare_mesh(loaded_of({object_of(cube())}), o)),
              std::string("invalid option: decimate ratio ") + text +
                  " must be above 0 and at most 1 (the fraction of triangles to keep)");
  }
  for (const auto& [wall, text] : {std::pair{-0.1, "-0.1"}, {kInf, "inf"}, {kNaN, "NaN"}}) {
    options::MeshOptions o;
    o.min_wall = wall;
    EXPECT_EQ(error_text(prepare_mesh(loaded_of({object_of(cube())}), o)),
              std::string("invalid option: min wall ") + text + " must be 0 (off) or a thickness in mm");
  }
  options::MeshOptions ok;
  ok.min_wall = -0.0;
  EXPECT_TRUE(prepare_mesh(loaded_of({object_of(cube())}), ok));
  EXPECT_EQ(error_text(prepare_mesh(loaded_of({}), ok)), "mesh contained no triangles");
}

TEST(PrepareMesh, ObjectSelectionAndNames) {
  options::MeshOptions o;
  o.object = "gear";
  auto objects = [] {
    std::vector<MeshObject> v;
    v.push_back(object_of(cube(), "GEAR", "Base"));
    v.push_back(object_of(cube({5, 0, 0}), "2", "GEAR"));
    return v;
  };
  auto picked = prepare_mesh(loaded_of(objects()), o);
  ASSERT_TRUE(picked) << error_text(picked);
  ASSERT_EQ(picked->bodies.size(), 1u);
  EXPECT_EQ(picked->bodies[0].name, "part");  // the only object left: no name part
  EXPECT_EQ(plain_messages(picked->report)[0], "selected 1 of 2 object(s): id 2 'GEAR'");

  o.object = "x";
  EXPECT_EQ(error_text(prepare_mesh(loaded_of(objects()), o)),
            "no object matches 'x'; the file has: id GEAR 'Base', id 2 'GEAR'");

  // Names: object parts, shell numbers, and repeats made unique.
  options::MeshOptions plain;
  std::vector<MeshObject> two;
  two.push_back(object_of(cube(), "1", "Base"));
  two.push_back(object_of(concat(cube({5, 0, 0}), cube({8, 0, 0})), "2", ""));
  auto named = prepare_mesh(loaded_of(std::move(two)), plain);
  ASSERT_TRUE(named);
  std::vector<std::string> names;
  for (const PreparedMesh& b : named->bodies) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"part-Base", "part-object2-1", "part-object2-2"}));

  std::vector<MeshObject> lids;
  lids.push_back(object_of(cube(), "1", "Lid"));
  lids.push_back(object_of(cube({3, 0, 0}), "2", "Lid"));
  lids.push_back(object_of(cube({6, 0, 0}), "3", "Lid-2"));
  auto unique = prepare_mesh(loaded_of(std::move(lids)), plain);
  ASSERT_TRUE(unique);
  names.clear();
  for (const PreparedMesh& b : unique->bodies) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"part-Lid", "part-Lid-3", "part-Lid-2"}));

  options::MeshOptions unnamed;
  unnamed.name = "";
  auto empty = prepare_mesh(loaded_of({object_of(cube())}), unnamed);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bodies[0].name, "");
}

TEST(PrepareMesh, WatertightAndOrientation) {
  TriMesh open = cube();
  open.triangles.pop_back();
  options::MeshOptions o;
  EXPECT_EQ(
      error_text(prepare_mesh(loaded_of({object_of(open)}), o)),
      "mesh is not watertight: 3 open edges, 0 non-manifold edges (try --repair, or --surface-body for a "
      "surface body)");
  // Repair has run and left it open: the advice doesn't name it again.
  options::MeshOptions repaired;
  repaired.repair = true;
  EXPECT_EQ(error_text(prepare_mesh(loaded_of({object_of(open)}), repaired)),
            "mesh is not watertight: 3 open edges, 0 non-manifold edges (try --surface-body for a surface "
            "body)");
  // A block pinched along an edge by two pockets whose inner edges meet:
  // four faces on that edge, joined up around both of its ends, so that
  // repair can't part them. Repair is not advised where it would fail.
  const TriMesh pinched = mesh_fixtures::cells({0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2},
                                               [](int i, int j, int k) { return j != 1 || i == k; });
  for (const bool with_repair : {false, true}) {
    SCOPED_TRACE(with_repair ? "with repair" : "without repair");
    options::MeshOptions p;
    p.repair = with_repair;
    auto read =
        load_mesh(mesh_fixtures::binary_stl(mesh_fixtures::soup_of(pinched)), core::InputFormat::Stl, p);
    ASSERT_TRUE(read);
    EXPECT_EQ(error_text(prepare_mesh(std::move(*read), p)),
              "mesh is not watertight: 0 open edges, 1 non-manifold edges (try --surface-body for a surface "
              "body)");
  }
  o.surface_body = true;
  auto surface = prepare_mesh(loaded_of({object_of(open)}), o);
  ASSERT_TRUE(surface);
  EXPECT_TRUE(surface->report.notes.back().warning);
  EXPECT_EQ(plain_messages(surface->report).back(),
            "mesh is not watertight (3 open, 0 non-manifold edges); CAD may import this as a surface body");

  // Closed by the undirected count, but one triangle is wound the wrong way.
  TriMesh flipped = cube();
  std::swap(flipped.triangles[3][1], flipped.triangles[3][2]);
  options::MeshOptions strict;
  EXPECT_EQ(error_text(prepare_mesh(loaded_of({object_of(flipped)}), strict)),
            "unsupported input: mesh is not consistently oriented: 3 edge(s) are run the same way by both of "
            "their triangles (try --repair)");
  strict.surface_body = true;
  auto warned = prepare_mesh(loaded_of({object_of(flipped)}), strict);
  ASSERT_TRUE(warned);
  EXPECT_TRUE(warned->report.notes.back().warning);

  // Repair while loading makes the winding agree.
  options::MeshOptions repair;
  repair.repair = true;
  auto loaded =
      load_mesh(mesh_fixtures::binary_stl(mesh_fixtures::soup_of(flipped)), core::InputFormat::Stl, repair);
  ASSERT_TRUE(loaded);
  auto fixed = prepare_mesh(std::move(*loaded), repair);
  ASSERT_TRUE(fixed) << error_text(fixed);
  EXPECT_GT(mesh::signed_volume(fixed->bodies[0].outer), 0.0);
}

TEST(PrepareMesh, SummaryNotes) {
  options::MeshOptions o;
  auto inside_out = prepare_mesh(loaded_of({object_of(reversed(cube()))}), o);
  ASSERT_TRUE(inside_out);
  EXPECT_EQ(plain_messages(inside_out->report),
            (std::vector<std::string>{"mesh was inside-out; flipped all faces"}));

  std::vector<MeshObject> two;
  two.push_back(object_of(reversed(cube()), "1"));
  two.push_back(object_of(cube({3, 0, 0}), "2"));
  auto one_flipped = prepare_mesh(loaded_of(std::move(two)), o);
  ASSERT_TRUE(one_flipped);
  EXPECT_EQ(plain_messages(one_flipped->report), (std::vector<std::string>{"flipped 1 inside-out shell(s)"}));

  auto hollow = prepare_mesh(loaded_of({object_of(hollow_box())}), o);
  ASSERT_TRUE(hollow);
  ASSERT_EQ(hollow->bodies.size(), 1u);
  ASSERT_EQ(hollow->bodies[0].voids.size(), 1u);
  EXPECT_EQ(plain_messages(hollow->report), (std::vector<std::string>{"1 internal cavity kept as a void"}));

  options::MeshOptions dec;
  dec.decimate = 0.1;
  auto reduced = prepare_mesh(loaded_of({object_of(mesh_fixtures::uv_sphere(10, 20, 25))}), dec);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->report.decimated_from, 950u);
  EXPECT_LE(reduced->report.decimated_to, 95u);
  EXPECT_TRUE(plain_messages(reduced->report).back().starts_with("decimated 950 → "));

  options::MeshOptions thin;
  thin.min_wall = 20;
  auto scanned = prepare_mesh(loaded_of({object_of(cube({0, 0, 0}, 10))}), thin);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(plain_messages(scanned->report).back(),
            "thin walls: 12 of 12 triangles sit on a wall thinner than 20 mm; thinnest 10.000 mm near (3.33, "
            "6.67, 0.00); thin areas lie within (0.00, 0.00, 0.00) to (10.00, 10.00, 10.00) (model "
            "coordinates, mm)");
  thin.min_wall = 5;
  auto thick = prepare_mesh(loaded_of({object_of(cube({0, 0, 0}, 10))}), thin);
  ASSERT_TRUE(thick);
  EXPECT_TRUE(thick->report.notes.empty());
}

TEST(PrepareMesh, CancelIsAnError) {
  const progress::ProgressScope scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  EXPECT_EQ(error_text(prepare_mesh(loaded_of({object_of(cube())}), {})), "cancelled");
}

TEST(NestShells, BodiesVoidsAndOrientation) {
  const NestedShells hollow = nest_shells(hollow_box(), true);
  ASSERT_EQ(hollow.bodies.size(), 1u);
  ASSERT_EQ(hollow.bodies[0].voids.size(), 1u);
  EXPECT_EQ(hollow.shells, 2u);
  EXPECT_EQ(hollow.flipped, 0u);
  EXPECT_GT(mesh::signed_volume(hollow.bodies[0].voids[0]), 0.0);  // stored like a solid
  const NestedShells as_is = nest_shells(hollow_box(), false);
  EXPECT_GT(mesh::signed_volume(as_is.bodies[0].voids[0]), 0.0);  // the reversed cavity

  // A box in the cavity is a body of its own; two equal boxes never contain
  // each other.
  const NestedShells island = nest_shells(concat(hollow_box(), cube({4, 4, 4}, 2)), true);
  ASSERT_EQ(island.bodies.size(), 2u);
  EXPECT_EQ(island.bodies[1].voids.size(), 0u);
  EXPECT_EQ(nest_shells(concat(cube(), cube()), true).bodies.size(), 2u);

  const NestedShells inside_out = nest_shells(reversed(cube()), true);
  EXPECT_EQ(inside_out.flipped, 1u);
  EXPECT_GT(mesh::signed_volume(inside_out.bodies[0].outer), 0.0);
  EXPECT_LT(mesh::signed_volume(nest_shells(reversed(cube()), false).bodies[0].outer), 0.0);

  // One shell keeps unused vertices; several keep only the used ones.
  TriMesh extra = cube();
  extra.vertices.push_back({9, 9, 9});
  EXPECT_EQ(nest_shells(extra, true).bodies[0].outer.vertices.size(), 9u);
  EXPECT_EQ(nest_shells(concat(extra, cube({5, 0, 0})), true).bodies[0].outer.vertices.size(), 8u);
}

// The corners of a mesh, in the order of MeshObject::void_points.
std::vector<Vec3> corners_of(const TriMesh& m) {
  std::vector<Vec3> out = m.vertices;
  std::sort(out.begin(), out.end(), point_before);
  return out;
}

// A file that states its solids keeps each of them a body of its own, also
// one inside another; only what it states as a cavity (named by its
// corners, whichever way it faces) or a shell that faces inward is a void.
TEST(NestShells, StatedSolidsStayBodiesOfTheirOwn) {
  const TriMesh big = cube({0, 0, 0}, 10);
  const TriMesh small = cube({4, 4, 4}, 2);
  const TriMesh tiny = cube({4.5, 4.5, 4.5}, 1);
  struct Case {
    const char* name;
    TriMesh mesh;
    Nesting rule;
    std::vector<Vec3> void_points;
    std::vector<std::size_t> voids;  // per body
    std::uint64_t flipped;
  };
  const Case cases[] = {
      {"a solid inside a solid", concat(big, small), Nesting::StatedSolids, {}, {0, 0}, 0},
      {"the same by depth", concat(big, small), Nesting::ByDepth, {}, {1}, 0},
      {"the same mirrored", reversed(concat(big, small)), Nesting::MirroredSolids, {}, {0, 0}, 2},
      {"an inward shell", concat(big, reversed(small)), Nesting::StatedSolids, {}, {1}, 0},
      {"a stated cavity facing outward",
       concat(big, small),
       Nesting::StatedSolids,
       corners_of(small),
       {1},
       0},
      {"a solid in a stated cavity",
       concat(concat(big, small), tiny),
       Nesting::StatedSolids,
       corners_of(small),
       {1, 0},
       0},
      {"a stated cavity of a mirror image",
       reversed(concat(big, small)),
       Nesting::MirroredSolids,
       corners_of(small),
       {1},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NestedShells nested = nest_shells(c.mesh, true, c.rule, c.void_points);
    ASSERT_EQ(nested.bodies.size(), c.voids.size());
    for (std::size_t b = 0; b < c.voids.size(); ++b) {
      EXPECT_EQ(nested.bodies[b].voids.size(), c.voids[b]) << b;
      EXPECT_GT(mesh::signed_volume(nested.bodies[b].outer), 0.0) << b;
      for (const TriMesh& v : nested.bodies[b].voids) EXPECT_GT(mesh::signed_volume(v), 0.0);
    }
    EXPECT_EQ(nested.flipped, c.flipped);
  }
  // Before a step that moves vertices, a stated cavity is turned to face
  // into itself (into the material, for a mirror image); nothing else is.
  for (const Nesting rule : {Nesting::StatedSolids, Nesting::MirroredSolids}) {
    const double facing = rule == Nesting::MirroredSolids ? -1 : 1;
    TriMesh m = concat(big, small);
    if (facing < 0) m = reversed(m);
    face_stated_voids_inward(m, corners_of(small), rule);
    const std::vector<std::vector<std::uint64_t>> shells = mesh::split_shells(m.triangles);
    ASSERT_EQ(shells.size(), 2u);
    EXPECT_GT(facing * mesh::signed_volume(mesh::extract_submesh(m, shells[0])), 0.0);
    EXPECT_LT(facing * mesh::signed_volume(mesh::extract_submesh(m, shells[1])), 0.0);
  }
}

// A STEP object's loading names its stated cavities and measures them as
// cavities; they stay cavities through decimation, which moves corners
// that name them.
TEST(PrepareMesh, StatedCavitiesOfALoadedFile) {
  // Boxes of 12 triangles: decimation leaves none of their corners where
  // it was.
  const TriMesh outer = cube({0, 0, 0}, 10);
  const TriMesh cavity = cube({3.1, 3.3, 2.7}, 3.7);  // facing outward, as read
  RawMesh raw;
  RawMeshObject object;
  object.id = "1";
  object.triangles = soup_of(concat(outer, cavity));
  object.part_ends = {outer.triangles.size(), outer.triangles.size() + cavity.triangles.size()};
  object.part_voids = {0, 1};
  raw.objects.push_back(object);
  auto loaded = load_read_mesh("", raw, {});
  ASSERT_TRUE(loaded);
  const MeshObject& o = loaded->objects[0];
  EXPECT_TRUE(o.stated_solids);
  EXPECT_EQ(o.void_points, corners_of(cavity));
  EXPECT_NEAR(mesh_stats(loaded->objects)[0].volume_mm3, 1000 - 3.7 * 3.7 * 3.7, 1e-9);

  for (const double ratio : {1.0, 0.5}) {
    options::MeshOptions opts;
    opts.decimate = ratio;
    auto prepared = prepare_mesh(*loaded, opts);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->bodies.size(), 1u) << ratio;
    EXPECT_EQ(prepared->bodies[0].voids.size(), 1u) << ratio;
  }
  // Not stated as a cavity: a solid of its own.
  raw.objects[0].part_voids.clear();
  loaded = load_read_mesh("", raw, {});
  ASSERT_TRUE(loaded);
  EXPECT_NEAR(mesh_stats(loaded->objects)[0].volume_mm3, 1000 + 3.7 * 3.7 * 3.7, 1e-9);
  auto two = prepare_mesh(*loaded, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->bodies.size(), 2u);
}

// A plate with a pocket in its top (20 × 20 × 4 mm, the pocket 10 × 10 × 2
// in its middle) and a box that lies in the plate's box, partly in its
// material and partly in the pocket.
TriMesh pocketed_plate() {
  return mesh_fixtures::cells({0, 5, 15, 20}, {0, 5, 15, 20}, {0, 2, 4},
                              [](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1); });
}
TriMesh insert_box(Vec3 lo, Vec3 hi) {
  return mesh_fixtures::cells({lo.x, hi.x}, {lo.y, hi.y}, {lo.z, hi.z}, [](int, int, int) { return true; });
}

TEST(NestShells, CavitiesThatCrossTheirBody) {
  // Triangles that pass through one another cross; shells apart, one
  // inside the other, or meeting in one plane do not.
  EXPECT_TRUE(mesh::meshes_cross(pocketed_plate(), insert_box({4, 4, 1}, {16, 16, 3})));
  EXPECT_FALSE(mesh::meshes_cross(pocketed_plate(), insert_box({1, 1, 0.5}, {3, 3, 1.5})));
  EXPECT_FALSE(mesh::meshes_cross(pocketed_plate(), insert_box({30, 0, 0}, {31, 1, 1})));
  EXPECT_FALSE(mesh::meshes_cross(cube({0, 0, 0}, 2), cube({2, 0, 0}, 2)));

  struct Case {
    const char* name;
    TriMesh mesh;
    std::optional<CrossingVoid> crossing;
  };
  const Case cases[] = {
      {"a cavity clear inside", concat(pocketed_plate(), insert_box({1, 1, 0.5}, {3, 3, 1.5})), std::nullopt},
      {"a shell through the pocket's floor", concat(pocketed_plate(), insert_box({4, 4, 1}, {16, 16, 3})),
       CrossingVoid{0, std::nullopt}},
      {"two cavities through each other",
       concat(concat(pocketed_plate(), insert_box({1, 1, 0.5}, {3, 3, 1.5})),
              insert_box({2.2, 2.3, 0.25}, {4.2, 4.3, 1})),
       CrossingVoid{1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NestedShells nested = nest_shells(c.mesh, true);
    ASSERT_EQ(nested.bodies.size(), 1u);
    const std::optional<CrossingVoid> got = crossing_void(nested.bodies[0].outer, nested.bodies[0].voids);
    ASSERT_EQ(got.has_value(), c.crossing.has_value());
    if (!got) continue;
    EXPECT_EQ(got->cavity, c.crossing->cavity);
    EXPECT_EQ(got->other, c.crossing->other);
  }
}

// Shells that touch another one: the first corner of the smaller box lies
// on a face of the larger shell, where a ray from it can't tell inside
// from outside (it runs into the material from a pocket's far wall, out of
// it from a box's face). Each is told by a corner off those faces.
TEST(NestShells, ShellsThatTouchTheShellAroundThem) {
  using mesh::PointSide;
  const std::pair<Vec3, PointSide> sides[] = {
      {{0.5, 0.5, 0.5}, PointSide::Inside},      {{0.5, 0.5, 1 + 1e-7}, PointSide::Outside},
      {{0.5, 0.5, 1 - 1e-7}, PointSide::Inside}, {{0.3, 0.6, 1 + 1e-9}, PointSide::OnSurface},
      {{1, 0.2, 0.7}, PointSide::OnSurface},     {{1, 1, 0.5}, PointSide::OnSurface},
      {{0, 0, 0}, PointSide::OnSurface},         {{1.5, 0.5, 0.5}, PointSide::Outside},
  };
  for (const auto& [point, side] : sides) {
    EXPECT_EQ(mesh::point_side(point, cube()), side) << point.x << " " << point.y << " " << point.z;
  }

  // A 3 mm box whose first corner is the highest one: cube() starts at its
  // origin, and a negative size mirrors it through all three axes (inward),
  // which `reversed` turns outward again.
  const auto box_from_top = [](Vec3 top) { return reversed(cube(top, -3)); };
  ASSERT_EQ(box_from_top({15, 11, 3.5}).vertices[0], (Vec3{15, 11, 3.5}));
  ASSERT_GT(mesh::signed_volume(box_from_top({15, 11, 3.5})), 0.0);
  // A tetrahedron with only its first corner on the face x = 10 of a 10 mm
  // cube, wound outward.
  TriMesh tetra;
  tetra.vertices = {{10, 5, 5}, {5, 3, 3}, {5, 7, 3}, {5, 5, 7}};
  tetra.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  if (mesh::signed_volume(tetra) < 0.0) tetra = reversed(tetra);
  struct Case {
    const char* name;
    TriMesh mesh;
    std::size_t bodies;
    std::size_t voids;  // of the first body
  };
  const Case cases[] = {
      {"a box in the pocket against its far wall", concat(pocketed_plate(), box_from_top({15, 11, 3.5})), 2,
       0},
      {"a box in the pocket against its near wall", concat(pocketed_plate(), cube({5, 8, 2.5}, 3)), 2, 0},
      {"a cavity against the body's face", concat(cube({0, 0, 0}, 10), box_from_top({10, 6, 6})), 1, 1},
      {"a cavity with one corner on the body's face", concat(cube({0, 0, 0}, 10), tetra), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NestedShells nested = nest_shells(c.mesh, true);
    ASSERT_EQ(nested.bodies.size(), c.bodies);
    EXPECT_EQ(nested.bodies[0].voids.size(), c.voids);
    for (const NestedBody& body : nested.bodies)
      EXPECT_FALSE(crossing_void(body.outer, body.voids).has_value());
  }
}

TEST(SliverCollapse, NeedlesGoWithoutMovingVertices) {
  TriMesh few = cube();
  few.triangles.resize(7);
  EXPECT_EQ(sliver::collapse_slivers(few, 0.005), 0u);  // fewer than 8 triangles
  TriMesh box = mesh_fixtures::grid_box({0, 0, 0}, {1, 1, 1}, 2);
  // Pull the centre of the top face towards one edge: its triangles there
  // become needles.
  for (Vec3& p : box.vertices) {
    if (p == Vec3{0.5, 0.5, 1}) p = {0.99, 0.5, 1};
  }
  const TriMesh before = box;
  const std::uint64_t removed = sliver::collapse_slivers(box, 0.005);
  EXPECT_GT(removed, 0u);
  EXPECT_EQ(removed % 2, 0u);
  EXPECT_EQ(box.triangles.size() + removed, before.triangles.size());
  for (const Vec3& p : box.vertices) {
    EXPECT_NE(std::find(before.vertices.begin(), before.vertices.end(), p), before.vertices.end());
  }
  EXPECT_NEAR(mesh::signed_volume(box), 1.0, 1e-12);

  TriMesh clean = mesh_fixtures::grid_box({0, 0, 0}, {1, 1, 1}, 2);
  clean.vertices.push_back({7, 7, 7});
  const TriMesh copy = clean;
  EXPECT_EQ(sliver::collapse_slivers(clean, 0.005), 0u);
  EXPECT_EQ(clean, copy);
}

// The top of a 4 × 4 grid box with its nine inner vertices pulled nearly
// onto the edge x = 1, alternately 99 % and 99.5 % of the way: eighteen
// needles. Some can go only once a collapse next to them has changed their
// corners' triangles, a pass or more after their first try; a pass that
// still passes them over leaves a needle behind.
TEST(SliverCollapse, NeedlesRefusedAtFirstGoOnceTheirNeighboursChange) {
  TriMesh box = mesh_fixtures::grid_box({0, 0, 0}, {1, 1, 1}, 4);
  bool nearer = false;
  for (Vec3& p : box.vertices) {
    if (p.z != 1 || p.x <= 0 || p.x >= 1 || p.y <= 0 || p.y >= 1) continue;
    nearer = !nearer;
    p.x += (1 - p.x) * (nearer ? 0.99 : 0.995);
  }
  const auto needles = [](const TriMesh& m) {
    std::size_t n = 0;
    for (const Tri& t : m.triangles) {
      const Vec3 a = m.vertices[t[0]], b = m.vertices[t[1]], c = m.vertices[t[2]];
      const double twice_area = geom3d::length(geom3d::cross(b - a, c - a));
      const double longest = std::max({geom3d::length(b - a), geom3d::length(c - b), geom3d::length(a - c)});
      if (longest * longest > 50 * twice_area) ++n;
    }
    return n;
  };
  ASSERT_EQ(needles(box), 18u);
  EXPECT_EQ(sliver::collapse_slivers(box, 0.005), 18u);
  EXPECT_EQ(needles(box), 0u);
  EXPECT_EQ(mesh::count_edge_uses(box.triangles), (mesh::EdgeCounts{0, 0}));
  EXPECT_NEAR(mesh::signed_volume(box), 1.0, 1e-12);
}

// A block 0.6 × 0.3 × 0.3 mm whose top has a recess 0.004 mm deep: its walls
// are needles within the tolerance, and taking them all out would fill the
// recess, 0.7 % of the part. The collapses stop while the part keeps its
// volume within a thousandth, and none leaves a triangle without area.
TEST(SliverCollapse, TinyPartsKeepTheirVolume) {
  TriMesh part = mesh_fixtures::cells({0, 0.05, 0.55, 0.6}, {0, 0.05, 0.25, 0.3}, {0, 0.296, 0.3},
                                      [](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1); });
  const double volume = mesh::signed_volume(part);
  EXPECT_NEAR(volume, 0.6 * 0.3 * 0.3 - 0.5 * 0.2 * 0.004, 1e-12);
  sliver::collapse_slivers(part, 0.005);
  EXPECT_EQ(mesh::count_edge_uses(part.triangles), (mesh::EdgeCounts{0, 0}));
  EXPECT_NEAR(mesh::signed_volume(part), volume, 1e-3 * volume);
  for (const Tri& t : part.triangles) {
    const Vec3 a = part.vertices[t[0]], b = part.vertices[t[1]], c = part.vertices[t[2]];
    const double longest = std::max({geom3d::length(b - a), geom3d::length(c - b), geom3d::length(a - c)});
    EXPECT_GT(geom3d::length(geom3d::cross(b - a, c - a)), 1e-6 * longest * longest);
  }
}

// UV spheres of radius 10, `segments` steps around z and segments / 2 rings
// from pole to pole: the triangles of the pole fans are needles once
// segments / 2π passes the sliver ratio of 50 (315 segments and up), and
// their collapse runs along the first ring. Step by step no triangle turns
// far, but a fan triangle that keeps taking its neighbour's place wheels
// round the pole until it faces inwards and the fan folds over itself. Every
// triangle of the collapsed sphere must still face away from the centre.
TEST(SliverCollapse, FineSpherePolesStayOutward) {
  for (const int segments : {317, 350, 501}) {
    SCOPED_TRACE(segments);
    TriMesh sphere = mesh_fixtures::uv_sphere(10, segments / 2, segments);
    const double volume = mesh::signed_volume(sphere);
    EXPECT_GT(sliver::collapse_slivers(sphere, 0.005), 0u);
    EXPECT_EQ(mesh::count_edge_uses(sphere.triangles), (mesh::EdgeCounts{0, 0}));
    std::size_t inward = 0;
    for (const Tri& t : sphere.triangles) {
      const Vec3 a = sphere.vertices[t[0]], b = sphere.vertices[t[1]], c = sphere.vertices[t[2]];
      if (geom3d::dot(geom3d::cross(b - a, c - a), a + b + c) <= 0.0) ++inward;
    }
    EXPECT_EQ(inward, 0u);
    EXPECT_NEAR(mesh::signed_volume(sphere), volume, 1e-4 * volume);
  }
}

TEST(ThinWall, HollowBoxWalls) {
  const NestedShells nested = nest_shells(hollow_box(), true);
  const sliver::ThinWallReport r = sliver::thin_wall_scan(nested.bodies[0].outer, nested.bodies[0].voids, 2);
  EXPECT_EQ(r.measured, 24u);
  EXPECT_EQ(r.thin, 24u);
  EXPECT_DOUBLE_EQ(r.thinnest, 1.0);
  TriMesh line = cube();
  line.vertices.push_back({20, 0, 0});
  line.vertices.push_back({21, 0, 0});
  line.vertices.push_back({22, 0, 0});
  line.triangles.push_back({8, 9, 10});  // no normal: not measured
  EXPECT_EQ(sliver::thin_wall_scan(line, {}, 20).measured, 12u);
}

TEST(Decimate, TargetsAndFixedVertices) {
  TriMesh small = cube();
  small.vertices.push_back({5, 5, 5});
  const TriMesh copy = small;
  decimate::decimate_mesh(small, 0.5, 30);  // target 6 < 12: reduces
  EXPECT_LE(small.triangles.size(), 6u);
  TriMesh tiny = copy;
  decimate::decimate_mesh(tiny, 0.99, 30);  // ceil(11.88) = 12: nothing to do
  EXPECT_EQ(tiny, copy);

  // A sphere stays closed and near its volume.
  TriMesh sphere = mesh_fixtures::uv_sphere(10, 30, 40);
  const TriMesh input = sphere;
  decimate::decimate_mesh(sphere, 0.25, 30);
  EXPECT_LE(sphere.triangles.size(), (input.triangles.size() + 3) / 4);
  EXPECT_EQ(mesh::count_edge_uses(sphere.triangles), (mesh::EdgeCounts{0, 0}));
  EXPECT_NEAR(mesh::signed_volume(sphere), mesh::signed_volume(input), 0.05 * mesh::signed_volume(input));

  // An open grid keeps its border vertices, which never move, bit for bit;
  // a tiny ratio aims at 4.
  TriMesh sheet;
  for (int y = 0; y <= 10; ++y) {
    for (int x = 0; x <= 10; ++x)
      sheet.vertices.push_back({double(x), double(y), 0.01 * ((x * 7 + y * 3) % 5)});
  }
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      const std::uint32_t a = y * 11 + x;
      sheet.triangles.push_back({a, a + 1, a + 12});
      sheet.triangles.push_back({a, a + 12, a + 11});
    }
  }
  TriMesh reduced = sheet;
  decimate::decimate_mesh(reduced, 0.01, 30);
  EXPECT_GE(reduced.triangles.size(), 4u);
  EXPECT_LT(reduced.triangles.size(), 200u);
  for (const Vec3& p : sheet.vertices) {
    const bool border = p.x == 0 || p.y == 0 || p.x == 10 || p.y == 10;
    if (border) {
      EXPECT_NE(std::find(reduced.vertices.begin(), reduced.vertices.end(), p), reduced.vertices.end());
    }
  }
}

TEST(Decimate, CancelKeepsTheCollapsesMade) {
  TriMesh sphere = mesh_fixtures::uv_sphere(10, 100, 120);
  const std::size_t n = sphere.triangles.size();
  const progress::ProgressScope scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  decimate::decimate_mesh(sphere, 0.1, 30);
  EXPECT_LT(sphere.triangles.size(), n);
  EXPECT_GT(sphere.triangles.size(), n / 10);
  EXPECT_EQ(mesh::count_edge_uses(sphere.triangles), (mesh::EdgeCounts{0, 0}));
}

}  // namespace
}  // namespace corvantile::mesh
