// Edge uses over a shell's faces as the faces see their boundaries: a face
// stored with its wires turned round and its flag down is the same face as
// seen from it, and counts and chains the same way.
#include "engines/brep_core/topology.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "engines/brep_core/geometry.h"

namespace corvantile::brep_core {
namespace {

using TEdge = Edge<Polyline>;
using TFace = Face<Polyline, Polyline>;
using TShell = Shell<Polyline, Polyline>;

// The four corners of a tetrahedron, its six edges (each stored from the
// lower corner to the higher) and its faces turning outwards.
struct Tetrahedron {
  std::array<Vertex, 4> v;
  std::map<std::pair<int, int>, TEdge> edges;

  Tetrahedron() {
    const Vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) v[static_cast<std::size_t>(i)] = Vertex::make(p[i]);
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b)
        edges[{a, b}] = TEdge{v[static_cast<std::size_t>(a)], v[static_cast<std::size_t>(b)],
                              Shared<Polyline>::make(Polyline{p[a], p[b]}), true};
  }
  // The edge from corner a to corner b as travelled.
  TEdge along(int a, int b) const { return a < b ? edges.at({a, b}) : edges.at({b, a}).inverse(); }
  std::uint64_t id(int a, int b) const { return along(a, b).curve.id(); }
  // The face a → b → c; `flipped` stores it the other way round with its
  // flag down, the same face as seen from it.
  TFace face(int a, int b, int c, bool flipped = false) const {
    Wire<Polyline> w{along(a, b), along(b, c), along(c, a)};
    TFace f{{flipped ? reversed(w) : w}, Shared<Polyline>::make(Polyline{}), !flipped};
    return f;
  }
};

TEST(Topology, EdgeUsesAsTheFacesSeeThem) {
  const Tetrahedron t;
  struct Row {
    std::string name;
    TShell shell;
    ShellCondition condition;
    // The open loops as the edges' (from, to) corners, in chain order.
    std::vector<std::vector<std::pair<int, int>>> loops;
  };
  const std::vector<Row> rows = {
      {"closed",
       {t.face(0, 2, 1), t.face(0, 1, 3), t.face(0, 3, 2), t.face(1, 2, 3)},
       ShellCondition::Closed,
       {}},
      {"closed, two faces stored the other way",
       {t.face(0, 2, 1, true), t.face(0, 1, 3), t.face(0, 3, 2, true), t.face(1, 2, 3)},
       ShellCondition::Closed,
       {}},
      {"one face missing",
       {t.face(0, 1, 3), t.face(0, 3, 2), t.face(1, 2, 3)},
       ShellCondition::Oriented,
       {{{0, 1}, {1, 2}, {2, 0}}}},
      {"one face missing, one stored the other way",
       {t.face(0, 1, 3, true), t.face(0, 3, 2), t.face(1, 2, 3, true)},
       ShellCondition::Oriented,
       {{{0, 1}, {1, 2}, {2, 0}}}},
      // A face turned over (its flag down, its wires as they were) runs its
      // edges the same way as its neighbours.
      {"one face turned over",
       {t.face(0, 2, 1), t.face(0, 1, 3),
        [&] {
          TFace f = t.face(0, 3, 2);
          f.flag = false;
          return f;
        }(),
        t.face(1, 2, 3)},
       ShellCondition::Regular,
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(shell_condition(r.shell), r.condition);
    const auto loops = boundary_loops(r.shell);
    ASSERT_EQ(loops.size(), r.loops.size());
    for (std::size_t k = 0; k < loops.size(); ++k) {
      ASSERT_EQ(loops[k].size(), r.loops[k].size());
      for (std::size_t e = 0; e < loops[k].size(); ++e) {
        const auto [a, b] = r.loops[k][e];
        EXPECT_EQ(loops[k][e].curve.id(), t.id(a, b)) << "edge " << e;
        EXPECT_TRUE(loops[k][e].start() == t.v[static_cast<std::size_t>(a)]) << "edge " << e;
        EXPECT_TRUE(loops[k][e].end() == t.v[static_cast<std::size_t>(b)]) << "edge " << e;
      }
    }
  }
}

// Several open loops come out in the order of their first edges over the
// faces, each chained whole: three tetrahedra each short of a face, the
// middle one short of another face than the others.
TEST(Topology, OpenLoopsInTheOrderOfTheirFirstEdges) {
  const Tetrahedron t[3];
  const TShell shell = {t[0].face(0, 1, 3),       t[0].face(0, 3, 2), t[0].face(1, 2, 3),
                        t[1].face(0, 2, 1),       t[1].face(0, 1, 3), t[1].face(0, 3, 2, true),
                        t[2].face(0, 1, 3, true), t[2].face(0, 3, 2), t[2].face(1, 2, 3)};
  EXPECT_EQ(shell_condition(shell), ShellCondition::Oriented);
  // The missing faces' edges, as their neighbours run them.
  const std::vector<std::pair<int, int>> expected[3] = {
      {{0, 1}, {1, 2}, {2, 0}}, {{2, 1}, {1, 3}, {3, 2}}, {{0, 1}, {1, 2}, {2, 0}}};
  const auto loops = boundary_loops(shell);
  ASSERT_EQ(loops.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(loops[k].size(), expected[k].size());
    for (std::size_t e = 0; e < loops[k].size(); ++e) {
      const auto [a, b] = expected[k][e];
      EXPECT_EQ(loops[k][e].curve.id(), t[k].id(a, b)) << "edge " << e;
      EXPECT_TRUE(loops[k][e].start() == t[k].v[static_cast<std::size_t>(a)]) << "edge " << e;
    }
  }
}

}  // namespace
}  // namespace corvantile::brep_core
