/*
 * Runs mesh_report_notes over a table of object rows and checks the resulting analysis as a whole:
 * the note texts, the clean flag, and which of its optional sections are filled. Rows are prepared
 * first as variations of one plain row, then listed with the notes they should give, where a WARN
 * prefix marks a warning. A second test covers the overall size, the counts and the input format
 * passed through.
 */
#include "core/mesh/mesh_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../report_notes.h"

namespace corvantile {
namespace {

using core::MeshObjectReport;
using testing::messages;

// At the default settings such a row gives no note as long as `size`, its largest extent, lies
// from 3 to 3000 mm.
MeshObjectReport row(std::string id, double size, bool watertight = true) {
  MeshObjectReport r;
  r.id = std::move(id);
  r.triangles = 12;
  r.shells = 1;
  r.watertight = watertight;
  r.size_mm = {size, size / 2, size / 4};
  return r;
}

TEST(MeshReport, Notes) {
  MeshObjectReport open = row("1", 50, false);
  open.open_edges = 4;
  MeshObjectReport repaired = row("1", 50);
  // Zeros before repair still mark the row as repaired, which differs from leaving the pair unset.
  repaired.nonmanifold_before = std::pair{0, 0};
  MeshObjectReport repaired_some = row("1", 50);
  repaired_some.nonmanifold_before = std::pair{3, 1};
  MeshObjectReport pinched = row("1", 50);
  pinched.nonmanifold_vertices = 2;
  MeshObjectReport shells = row("1", 50);
  shells.shells = 2;
  MeshObjectReport nan = row("1", 50);
  // With the NaN passed over, the largest extent is 10 mm, inside the limits, so neither unit hint
  // may appear.
  nan.size_mm = {std::nan(""), 10, 10};
  struct Case {
    const char* name;
    std::vector<MeshObjectReport> rows;
    std::vector<std::string> notes;
    // The file states its length unit: no other is guessed at.
    bool unit_stated = false;
  };
  // Cases that leave out the last member get unit_stated = false, so the size hints are active for
  // them.
  const std::vector<Case> cases{
      {"watertight, 50 mm", {row("1", 50)}, {}},
      {"open",
       {open},
       {"WARN not watertight (4 open, 0 non-manifold edges); try --repair or --surface-body"}},
      {"second of two open",
       {row("1", 50),
        [&] {
          // Works on a copy, since `open` itself must keep id "1" for the case before. The prefix
          // appears because there are two rows; a lone row gets none.
          MeshObjectReport r = open;
          r.id = "2";
          return r;
        }()},
       {"WARN object 2: not watertight (4 open, 0 non-manifold edges); try --repair or --surface-body"}},
      {"repaired, nothing before or after", {repaired}, {}},
      {"repaired",
       {repaired_some},
       {"non-manifold before repair: 3 edge(s), 1 vertex(es); after: 0 edge(s), 0 vertex(es)"}},
      {"pinched", {pinched}, {"WARN 2 vertex(es) join separate fans of faces; try --repair"}},
      {"two shells",
       {shells},
       {"2 separate shells; each becomes its own solid (or its own file with split)"}},
      {"2.5 mm",
       {row("1", 2.5)},
       {"WARN largest dimension is 2.50 mm; if this was modelled in inches, pass --units in"}},
      {"exactly 3 mm", {row("1", 3)}, {}},
      {"exactly 3000 mm", {row("1", 3000)}, {}},
      {"4000 mm",
       {row("1", 4000)},
       {"WARN largest dimension is 4000 mm; if this was modelled in metres or microns, pass --units"}},
      {"2.5 mm in the unit the file states", {row("1", 2.5)}, {}, true},
      {"4000 mm in the unit the file states", {row("1", 4000)}, {}, true},
      {"no rows", {}, {}},
      {"a size that is not a number", {nan}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::InputAnalysis a = mesh::mesh_report_notes(c.rows, core::InputFormat::Stl, c.unit_stated);
    EXPECT_EQ(messages(a.report), c.notes);
    // Derived from the expected texts, so a case needs no flag of its own: one WARN makes the
    // analysis not clean, plain notes do not.
    EXPECT_EQ(a.clean, std::none_of(c.notes.begin(), c.notes.end(),
                                    [](const std::string& n) { return n.starts_with("WARN"); }));
    // The mesh section is present even for no rows, where it is an empty list. The assertion stops
    // the test before the optional is read.
    ASSERT_TRUE(a.mesh.has_value());
    EXPECT_EQ(a.mesh->size(), c.rows.size());
    EXPECT_FALSE(a.vector.has_value());
  }
}

TEST(MeshReport, SizesAndCounts) {
  MeshObjectReport wide = row("a", 40);
  MeshObjectReport tall = row("b", 10);
  tall.size_mm = {5, 5, 60};
  const core::InputAnalysis a = mesh::mesh_report_notes({wide, tall}, core::InputFormat::ThreeMf);
  // Each axis takes its maximum separately, so the result may match no single object: 40 and 20
  // come from the first row, 60 from the second.
  EXPECT_EQ(a.size_mm, (std::vector<double>{40, 20, 60}));
  EXPECT_EQ(a.report.input_elements, 24u);
  EXPECT_EQ(a.report.output_entities, 0u);
  EXPECT_TRUE(a.report.bounds_mm.empty());
  EXPECT_EQ(a.kind, core::InputFormat::ThreeMf);
}

}  // namespace
}  // namespace corvantile
