/*
 * Turns the statistics of a mesh's objects into user-facing notes, an overall size and a clean
 * flag. One pass over the rows appends each object's notes in row order while the largest extents
 * and the triangle total build up in the same result. The units hint needs the finished extents
 * and so follows the loop, and the flag is read off the finished note list last.
 */
#include "core/mesh/mesh_notes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/util/numfmt.h"

namespace corvantile::mesh {

namespace {

std::string count(std::uint64_t n) {
  return numfmt::integer(static_cast<unsigned long long>(n));
}

}  // namespace

MeshAnalysis mesh_report_notes(const std::vector<core::MeshObjectReport>& rows) {
  MeshAnalysis out;
  std::vector<core::Note>& notes = out.report.notes;
  for (const core::MeshObjectReport& row : rows) {
    const std::string prefix = rows.size() > 1 ? "object " + row.id + ": " : std::string();
    if (!row.watertight) {
      core::push_warning(notes, prefix + "not watertight (" + count(row.open_edges) + " open, " +
                                    count(row.nonmanifold_edges) +
                                    " non-manifold edges); try --repair or --surface-body");
    }
    if (row.nonmanifold_before) {
      const auto [edges_before, vertices_before] = *row.nonmanifold_before;
      // Zero counts before and after stay silent; 0 edges and 0 vertices before with 2 vertices
      // after still gives the note.
      if (edges_before != 0 || vertices_before != 0 || row.nonmanifold_vertices != 0) {
        core::push_note(notes, prefix + "non-manifold before repair: " + count(edges_before) + " edge(s), " +
                                   count(vertices_before) +
                                   " vertex(es); after: " + count(row.nonmanifold_edges) + " edge(s), " +
                                   count(row.nonmanifold_vertices) + " vertex(es)");
      }
    } else if (row.nonmanifold_vertices != 0) {
      // Only rows without before-counts get this warning; with them, the same number goes into the
      // plain note above.
      core::push_warning(notes, prefix + count(row.nonmanifold_vertices) +
                                    " vertex(es) join separate fans of faces; try --repair");
    }
    if (row.shells > 1) {
      core::push_note(notes, prefix + count(row.shells) +
                                 " separate shells; each becomes its own solid (or its own file with split)");
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const double v = row.size_mm[axis];
      // The maximum is taken per axis, so the result may fit no single object: 10 x 2 x 1 and 3 x
      // 8 x 1 give 10 x 8 x 1.
      if (!std::isnan(v) && v > out.size_mm[axis]) out.size_mm[axis] = v;
    }
    out.report.input_elements += row.triangles;
  }
  const double d = std::max({out.size_mm[0], out.size_mm[1], out.size_mm[2]});
  // Both limits are exclusive, so exactly 3 or 3000 gives no hint. Without rows d stays 0, which
  // the first test keeps out.
  if (d > 0.0 && d < 3.0) {
    core::push_warning(notes, "largest dimension is " + numfmt::fixed(d, 2) +
                                  " mm; if this was modelled in inches, pass --units in");
  } else if (d > 3000.0) {
    core::push_warning(notes, "largest dimension is " + numfmt::fixed(d, 0) +
                                  " mm; if this was modelled in metres or microns, pass --units");
  }
  out.clean = !core::any_warning(notes);
  return out;
}

}  // namespace corvantile::mesh
