/*
 * Feeds hand-made object rows to mesh_report_notes and compares the notes it gives, word for word
 * and in order. A helper builds a row that draws no note, the case table spoils one aspect at a
 * time, and a single loop runs the whole table. A second test checks the figures summed up over
 * several rows: overall size and triangle count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/mesh/mesh_report.h"

namespace {

using corvantile::core::MeshObjectReport;
using corvantile::mesh::mesh_report_notes;

// The extents fall from x to z, so `size` is the largest dimension, the one the unit hints go by.
// row("1", 50) measures 50 × 25 × 12.5 mm.
MeshObjectReport row(std::string id, double size) {
  MeshObjectReport r;
  r.id = std::move(id);
  r.triangles = 12;
  r.shells = 1;
  r.watertight = true;
  r.size_mm = {size, size / 2, size / 4};
  return r;
}

struct Case {
  const char* what;
  std::vector<MeshObjectReport> rows;
  // Each note as "w:" (warning) or "i:" (information) and its text.
  std::vector<std::string> notes;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"clean 50 mm body", {row("1", 50)}, {}});
  {
    MeshObjectReport r = row("1", 50);
    r.watertight = false;
    r.open_edges = 4;
    c.push_back({"open edges, single object has no prefix",
                 {r},
                 {"w:not watertight (4 open, 0 non-manifold edges); try --repair or --surface-body"}});
  }
  {
    MeshObjectReport r = row("2", 50);
    r.watertight = false;
    r.open_edges = 3;
    r.nonmanifold_edges = 1;
    c.push_back(
        {"second object prefixed",
         {row("1", 50), r},
         {"w:object 2: not watertight (3 open, 1 non-manifold edges); try --repair or --surface-body"}});
  }
  {
    MeshObjectReport r = row("1", 50);
    // A set pair, even of zeros, stands for a repaired object. With zeros after the repair too,
    // there is nothing to tell.
    r.nonmanifold_before = std::pair<std::uint64_t, std::uint64_t>{0, 0};
    c.push_back({"repair with nothing to say", {r}, {}});
    r.nonmanifold_before = std::pair<std::uint64_t, std::uint64_t>{5, 2};
    // The row was copied into the case above, so changing it here leaves that case alone. With the
    // pair set, the leftover vertex shows up in the "after" counts and not as the warning of the
    // next case.
    r.nonmanifold_vertices = 1;
    c.push_back({"repair counts before and after",
                 {r},
                 {"i:non-manifold before repair: 5 edge(s), 2 vertex(es); after: 0 edge(s), 1 vertex(es)"}});
  }
  {
    MeshObjectReport r = row("1", 50);
    r.nonmanifold_vertices = 3;
    c.push_back({"pinched vertices without repair",
                 {r},
                 {"w:3 vertex(es) join separate fans of faces; try --repair"}});
  }
  {
    MeshObjectReport r = row("1", 50);
    r.shells = 2;
    c.push_back({"two shells is information",
                 {r},
                 {"i:2 separate shells; each becomes its own solid (or its own file with split)"}});
  }
  c.push_back({"inches hint",
               {row("1", 2.5)},
               {"w:largest dimension is 2.50 mm; if this was modelled in inches, pass --units in"}});
  // Both limits are exclusive: 3 and 3000 stay silent.
  c.push_back({"exactly 3 mm gives no hint", {row("1", 3.0)}, {}});
  c.push_back({"exactly 3000 mm gives no hint", {row("1", 3000.0)}, {}});
  c.push_back({"metres hint",
               {row("1", 4000.0)},
               {"w:largest dimension is 4000 mm; if this was modelled in metres or microns, pass --units"}});
  // Alone, the 2 mm object would draw the inches hint; the 10 mm one beside it prevents that.
  c.push_back({"the largest extent over all objects decides", {row("1", 2.0), row("2", 10.0)}, {}});
  c.push_back({"no rows", {}, {}});
  return c;
}

TEST(MeshReportNotes, NotesByCase) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.what);
    const auto a = mesh_report_notes(k.rows, corvantile::core::InputFormat::Stl);
    std::vector<std::string> got;
    bool warned = false;
    for (const auto& n : a.report.notes) {
      got.push_back(std::string(n.warning ? "w:" : "i:") + n.message);
      // Information alone must leave the analysis clean.
      warned = warned || n.warning;
    }
    EXPECT_EQ(got, k.notes);
    EXPECT_EQ(a.clean, !warned);
  }
}

TEST(MeshReportNotes, SizesAndCounts) {
  MeshObjectReport a = row("1", 10);
  MeshObjectReport b = row("2", 4);
  // The NaN must not displace a's 10 in x. The other axes take the larger value: 40 over 5 in y,
  // 2.5 over 1 in z.
  b.size_mm = {std::numeric_limits<double>::quiet_NaN(), 40, 1};
  b.triangles = 30;
  const auto r = mesh_report_notes({a, b}, corvantile::core::InputFormat::Stl);
  EXPECT_EQ(r.size_mm[0], 10);
  EXPECT_EQ(r.size_mm[1], 40);
  EXPECT_EQ(r.size_mm[2], 2.5);
  EXPECT_EQ(r.report.input_elements, 42u);
  EXPECT_TRUE(r.report.bounds_mm.empty());
}

}  // namespace
