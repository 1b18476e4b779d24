#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "boolean_cases.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "mesh_checks.h"

namespace corvantile::mesh_boolean {
namespace {

// A unit cube as a record: corners by bits (x 1, y 2, z 4).
MeshRecord unit_cube_record() {
  MeshRecord r;
  for (int i = 0; i < 8; ++i)
    r.vert_props.insert(r.vert_props.end(), {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  r.tri_verts = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return r;
}

TEST(MeshBooleanImport, RecordsThatMakeSolids) {
  struct Case {
    const char* name;
    MeshRecord record;
  };
  std::vector<Case> cases;
  cases.push_back({"cube", unit_cube_record()});
  {
    MeshRecord r = unit_cube_record();  // inside out
    for (std::size_t t = 0; t < r.tri_verts.size(); t += 3) std::swap(r.tri_verts[t + 1], r.tri_verts[t + 2]);
    cases.push_back({"inside out", r});
  }
  {
    MeshRecord r = unit_cube_record();  // a fourth property per vertex
    r.props_per_vertex = 4;
    std::vector<double> props;
    for (std::size_t v = 0; v < 8; ++v)
      props.insert(props.end(),
                   {r.vert_props[3 * v], r.vert_props[3 * v + 1], r.vert_props[3 * v + 2], 99.0});
    r.vert_props = props;
    cases.push_back({"four properties", r});
  }
  {
    // Triangle (0, 3, 1) split at the midpoint 8 of edge 0-1, plus the
    // zero-area triangle (0, 8, 1) that closes the slit.
    MeshRecord r = unit_cube_record();
    r.vert_props.insert(r.vert_props.end(), {0.5, 0, 0});
    r.tri_verts[3] = 0, r.tri_verts[4] = 3, r.tri_verts[5] = 8;
    r.tri_verts.insert(r.tri_verts.end(), {8, 3, 1, 0, 8, 1});
    cases.push_back({"zero-area triangle", r});
  }
  {
    MeshRecord r = unit_cube_record();  // every corner twice, the copies unused
    const auto corners = r.vert_props;
    r.vert_props.insert(r.vert_props.end(), corners.begin(), corners.end());
    for (std::size_t t = 0; t < 18; ++t) r.tri_verts[t] += 8;  // half the triangles use the copies
    cases.push_back({"repeated corners", r});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = import_mesh(c.record);
    ASSERT_TRUE(s.has_value()) << s.error();
    const auto record = export_mesh(*s);
    const auto facts = testing::inspect(record);
    EXPECT_TRUE(facts.edge_balanced);
    EXPECT_NEAR(facts.volume, 1.0, 1e-12);
    // A record given up makes the same solid and is left empty.
    MeshRecord given = c.record;
    auto t = import_mesh(std::move(given));
    ASSERT_TRUE(t.has_value()) << t.error();
    const auto again = export_mesh(*t);
    EXPECT_EQ(again.vert_props, record.vert_props);
    EXPECT_EQ(again.tri_verts, record.tri_verts);
    EXPECT_TRUE(given.vert_props.empty() && given.tri_verts.empty());
  }
  auto empty = import_mesh(MeshRecord{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_empty());
}

TEST(MeshBooleanImport, RecordsThatAreRefused) {
  struct Case {
    const char* name;
    MeshRecord record;
  };
  std::vector<Case> cases;
  {
    MeshRecord r = unit_cube_record();
    r.tri_verts.resize(r.tri_verts.size() - 3);
    cases.push_back({"open", r});
  }
  {
    MeshRecord r = unit_cube_record();
    r.tri_verts[0] = 8;
    cases.push_back({"index out of range", r});
  }
  {
    MeshRecord r = unit_cube_record();
    r.tri_verts.pop_back();
    cases.push_back({"partial triangle", r});
  }
  {
    MeshRecord r = unit_cube_record();
    r.props_per_vertex = 2;
    cases.push_back({"two properties", r});
  }
  {
    MeshRecord r = unit_cube_record();
    r.vert_props[4] = std::numeric_limits<double>::infinity();
    cases.push_back({"infinite coordinate", r});
  }
  {
    MeshRecord r = unit_cube_record();  // a second cube overlapping the first
    const std::size_t n = r.vert_props.size() / 3;
    for (std::size_t v = 0; v < n; ++v)
      r.vert_props.insert(r.vert_props.end(), {r.vert_props[3 * v] + 0.5, r.vert_props[3 * v + 1] + 0.5,
                                               r.vert_props[3 * v + 2] + 0.5});
    const auto tris = r.tri_verts;
    for (auto t : tris) r.tri_verts.push_back(t + n);
    cases.push_back({"self-intersecting", r});
  }
  {
    MeshRecord r = unit_cube_record();  // one face's triangles turned
    std::swap(r.tri_verts[1], r.tri_verts[2]);
    std::swap(r.tri_verts[4], r.tri_verts[5]);
    cases.push_back({"inconsistent orientation", r});
  }
  {
    MeshRecord r;  // flat: two triangles back to back
    r.vert_props = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    r.tri_verts = {0, 1, 2, 0, 2, 1};
    cases.push_back({"no volume", r});
  }
  {
    // A closed tetrahedron standing on the cube's edge 0-1 with that edge
    // as its own: the edge has four triangles.
    MeshRecord r = unit_cube_record();
    r.vert_props.insert(r.vert_props.end(), {0.5, -1, 0, 0.5, -0.5, -1});
    r.tri_verts.insert(r.tri_verts.end(), {1, 0, 8, 0, 1, 9, 0, 9, 8, 1, 8, 9});
    cases.push_back({"four triangles on an edge", r});
  }
  {
    MeshRecord r = unit_cube_record();  // a second cube sharing corner 7 only
    for (std::size_t v = 0; v < 8; ++v)
      r.vert_props.insert(r.vert_props.end(), {r.vert_props[3 * v] + 1, r.vert_props[3 * v + 1] + 1,
                                               r.vert_props[3 * v + 2] + 1});
    const auto tris = r.tri_verts;
    for (auto t : tris) r.tri_verts.push_back(t + 8);
    cases.push_back({"cubes meeting at a corner", r});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = import_mesh(c.record);
    EXPECT_FALSE(s.has_value());
    if (s) continue;
    EXPECT_EQ(s.error().kind, solid_error::Kind::Refused);
    EXPECT_EQ(s.error().stage, "import");
    EXPECT_FALSE(s.error().detail.empty());
    auto t = import_mesh(MeshRecord(c.record));  // given up: the same refusal
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().text(), s.error().text());
  }
}

// A unit cube and a second one moved by (d, d, dz), in one record.
MeshRecord two_cubes(double d, double dz) {
  MeshRecord r = unit_cube_record();
  for (std::size_t v = 0; v < 8; ++v)
    r.vert_props.insert(r.vert_props.end(),
                        {r.vert_props[3 * v] + d, r.vert_props[3 * v + 1] + d, r.vert_props[3 * v + 2] + dz});
  const auto tris = r.tri_verts;
  for (auto t : tris) r.tri_verts.push_back(t + 8);
  return r;
}

// Whether a mesh meets itself is decided exactly on its coordinates, down to
// one unit in the last place; faces lying on each other count as meeting.
TEST(MeshBooleanImport, SelfIntersectionDecidedExactly) {
  const double above = std::nextafter(1.0, 2.0);
  const double below = std::nextafter(1.0, 0.0);
  struct Case {
    const char* name;
    MeshRecord record;
    bool accepted;
  };
  const Case cases[] = {
      {"one unit in the last place apart", two_cubes(0.5, above), true},
      {"overlapping by one unit in the last place", two_cubes(0.5, below), false},
      {"faces lying on each other", two_cubes(0.5, 1.0), false},
      {"apart across a gap", two_cubes(0.5, 1.5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = import_mesh(c.record);
    EXPECT_EQ(s.has_value(), c.accepted);
    if (s) {
      EXPECT_NEAR(s->volume(), 2.0, 1e-12);
    }
  }
}

using Corner = std::array<double, 3>;

// A unit cube whose top face is a 10 × 10 grid of squares (two triangles
// each), the grid's corner (i, j) placed at `corner(i, j)`.
MeshRecord grid_topped_cube(const std::function<Corner(int, int)>& corner) {
  MeshRecord r;
  auto add = [&](Corner p) {
    r.vert_props.insert(r.vert_props.end(), p.begin(), p.end());
    return static_cast<std::uint64_t>(r.vert_props.size() / 3 - 1);
  };
  std::uint64_t top[11][11];
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= 10; ++j) top[i][j] = add(corner(i, j));
  const std::uint64_t b00 = add({0, 0, 0}), b10 = add({1, 0, 0}), b01 = add({0, 1, 0}), b11 = add({1, 1, 0});
  auto tri = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    r.tri_verts.insert(r.tri_verts.end(), {a, b, c});
  };
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      tri(top[i][j], top[i + 1][j], top[i + 1][j + 1]);
      tri(top[i][j], top[i + 1][j + 1], top[i][j + 1]);
    }
  tri(b00, b11, b10);
  tri(b00, b01, b11);
  // Each side a fan from a bottom corner over the top edge's corners.
  for (int k = 0; k < 10; ++k) {
    tri(b00, top[k + 1][0], top[k][0]);
    tri(b01, top[k][10], top[k + 1][10]);
    tri(b00, top[0][k], top[0][k + 1]);
    tri(b10, top[10][k + 1], top[10][k]);
  }
  tri(b00, b10, top[10][0]);
  tri(b01, top[10][10], b11);
  tri(b00, top[0][10], b01);
  tri(b10, b11, top[10][10]);
  return r;
}

Corner grid_corner(int i, int j) {
  return {i / 10.0, j / 10.0, 1.0};
}

// A mesh made from one that was accepted keeps most of its triangles; its
// test still finds every crossing that a changed triangle makes.
TEST(MeshBooleanImport, MeshesMadeFromAcceptedOnesAreTestedWhole) {
  struct Case {
    const char* name;
    Corner moved;  // where the grid's corner (4, 4) goes
    bool accepted;
  };
  const Case cases[] = {
      {"a corner raised", {0.4, 0.4, 1.2}, true},
      {"a corner pushed through the bottom", {0.4, 0.4, -0.5}, false},
      {"a corner moved over its neighbour's triangles", {0.65, 0.4, 1.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = import_mesh(grid_topped_cube(grid_corner));
    ASSERT_TRUE(before.has_value()) << before.error();
    auto after = import_mesh(
        grid_topped_cube([&](int i, int j) { return i == 4 && j == 4 ? c.moved : grid_corner(i, j); }));
    EXPECT_EQ(after.has_value(), c.accepted) << (after ? std::string() : after.error().text());
  }
}

// A mesh made only of triangles of an accepted one, however they turn, is
// accepted again and turned outward; one triangle more that crosses the rest
// is still found.
TEST(MeshBooleanImport, AcceptedTrianglesComeBackEitherWay) {
  const MeshRecord grid = grid_topped_cube(grid_corner);
  ASSERT_TRUE(import_mesh(grid).has_value());
  MeshRecord turned = grid;
  for (std::size_t t = 0; t < turned.tri_verts.size(); t += 3)
    std::swap(turned.tri_verts[t + 1], turned.tri_verts[t + 2]);
  // The grid with a copy of itself moved into it: only the copy's
  // triangles are new, and they are tested against all.
  MeshRecord twice = grid;
  const std::size_t n = grid.vert_props.size() / 3;
  for (std::size_t v = 0; v < n; ++v)
    twice.vert_props.insert(twice.vert_props.end(), {grid.vert_props[3 * v] + 0.25,
                                                     grid.vert_props[3 * v + 1], grid.vert_props[3 * v + 2]});
  for (std::size_t i = 0; i < grid.tri_verts.size(); ++i) twice.tri_verts.push_back(grid.tri_verts[i] + n);
  struct Case {
    const char* name;
    const MeshRecord& record;
    bool accepted;
  };
  const Case cases[] = {
      {"the same", grid, true}, {"turned inside out", turned, true}, {"with a moved copy", twice, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = import_mesh(c.record);
    ASSERT_EQ(s.has_value(), c.accepted) << (s ? std::string() : s.error().text());
    if (s) {
      EXPECT_GT(s->volume(), 0);
    }
  }
}

TEST(MeshBooleanImport, ExportedResultsComeBackAndRepeatExactly) {
  const Solid a = cube(10, 10, 10);
  const Solid b = testing::rotated(sphere(6, 20), {0, 0.6, 0.8}, 0.3, {0, 0, 0});
  for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Subtract, BooleanOp::Intersect}) {
    SCOPED_TRACE(static_cast<int>(op));
    auto first = boolean(a, b, op);
    auto second = boolean(a, b, op);
    ASSERT_TRUE(first.has_value() && second.has_value());
    const auto record = export_mesh(*first);
    const auto again = export_mesh(*second);
    EXPECT_EQ(record.vert_props, again.vert_props);
    EXPECT_EQ(record.tri_verts, again.tri_verts);
    auto back = import_mesh(record);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_NEAR(back->volume(), first->volume(), 1e-9 * first->volume());
  }
}

TEST(MeshBooleanImport, EmptyOperandsAndUnknownOperations) {
  const Solid box = cube(1, 1, 1);
  const Solid none;
  struct Case {
    const Solid& a;
    const Solid& b;
    BooleanOp op;
    double volume;
  };
  using enum BooleanOp;
  const Case cases[] = {{none, box, Union, 1},    {box, none, Union, 1},     {box, none, Subtract, 1},
                        {none, box, Subtract, 0}, {box, none, Intersect, 0}, {none, none, Union, 0}};
  for (const auto& c : cases) {
    auto r = boolean(c.a, c.b, c.op);
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->volume(), c.volume);
    EXPECT_EQ(r->is_empty(), c.volume == 0);
  }
  EXPECT_FALSE(boolean(box, box, static_cast<BooleanOp>(3)).has_value());
  EXPECT_FALSE(boolean(box, box, static_cast<BooleanOp>(255)).has_value());
}

// Appends `other`'s vertices, each moved by `move`, and its triangles.
void append_moved(MeshRecord& r, const MeshRecord& other, Corner move) {
  const std::uint64_t base = r.vert_props.size() / 3;
  for (std::size_t i = 0; i < other.vert_props.size(); i += 3)
    r.vert_props.insert(r.vert_props.end(), {other.vert_props[i] + move[0], other.vert_props[i + 1] + move[1],
                                             other.vert_props[i + 2] + move[2]});
  for (auto t : other.tri_verts) r.tri_verts.push_back(base + t);
}

// The record of a faceted sphere of radius 1 about the origin, its poles
// at exactly (0, 0, ±1), followed by `other` moved by (0, 0, dz).
MeshRecord sphere_and(int segments, const MeshRecord& other, double dz) {
  MeshRecord r = export_mesh(sphere(1, segments));
  append_moved(r, other, {0, 0, dz});
  return r;
}

// Two fine spheres pole to pole in one mesh: their faces are small, and
// whether the poles' fans cross is decided exactly. A small cube apart
// from them, set further off step by step, shifts where the cells that
// sort the faces begin, so that the poles fall at different places in
// them. Refusals come first: a mesh found clean is remembered, and one made
// from it is tested by its new triangles only.
TEST(MeshBooleanImport, FineMeshesMeetingAtAPoint) {
  const MeshRecord ball = export_mesh(sphere(1, 48));
  MeshRecord marker = unit_cube_record();
  for (double& x : marker.vert_props) x *= 0.1;
  struct Case {
    const char* name;
    double dz;
    const char* refusal;  // part of the reason, or null where accepted
  };
  const Case cases[] = {
      {"overlapping by the least step", std::nextafter(2.0, 1.0), "intersects itself"},
      {"poles at one point", 2.0, "surface sheet"},
      {"apart by the least step", std::nextafter(2.0, 3.0), nullptr},
  };
  for (int step = 0; step < 8; ++step) {
    const double off = -1.2 - 0.035 * step;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", marker step " + std::to_string(step));
      MeshRecord r = sphere_and(48, ball, c.dz);
      append_moved(r, marker, {off, off, off});
      auto s = import_mesh(r);
      ASSERT_EQ(s.has_value(), c.refusal == nullptr) << (s ? std::string() : s.error().text());
      if (s) {
        EXPECT_NEAR(s->volume(), 2 * sphere(1, 48).volume() + 0.001, 1e-9);
      } else {
        EXPECT_NE(s.error().text().find(c.refusal), std::string::npos) << s.error().text();
      }
    }
  }
}

// A box whose faces are far larger than the fine sphere's under it: the
// box's bottom resting on the sphere's pole, cutting into the sphere, or
// lying one unit in the last place above it.
TEST(MeshBooleanImport, LargeFacesOverFineOnes) {
  MeshRecord box = unit_cube_record();
  for (std::size_t i = 0; i < box.vert_props.size(); ++i)
    box.vert_props[i] = 3 * box.vert_props[i] - (i % 3 == 2 ? 0 : 1.5);
  struct Case {
    const char* name;
    double dz;
    bool accepted;
  };
  const Case cases[] = {
      {"resting on the pole", 1.0, false},
      {"cutting into the sphere", 0.5, false},
      {"one unit in the last place above the pole", std::nextafter(1.0, 2.0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = import_mesh(sphere_and(40, box, c.dz));
    ASSERT_EQ(s.has_value(), c.accepted) << (s ? std::string() : s.error().text());
    if (s) {
      EXPECT_NEAR(s->volume(), sphere(1, 40).volume() + 27, 1e-9);
    } else {
      EXPECT_EQ(s.error().detail, "the mesh intersects itself");
    }
  }
}

}  // namespace
}  // namespace corvantile::mesh_boolean
