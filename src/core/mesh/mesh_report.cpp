/*
 * Builds the analysis of a mesh input from its statistics rows and decides when to hint at a wrong
 * length unit. The loop collects notes, the largest extent per axis and the triangle total in
 * locals, which are moved into the result at the end together with the rows themselves. The hint
 * is a function of its own, so that a loaded mesh can be judged by the same limits without rows.
 * It counts as a warning, so it has to join the notes before the clean flag is worked out.
 */
#include "core/mesh/mesh_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/util/numfmt.h"

namespace corvantile::mesh {

core::InputAnalysis mesh_report_notes(std::vector<core::MeshObjectReport> rows, core::InputFormat kind,
                                      bool unit_stated) {
  std::vector<core::Note> notes;
  std::array<double, 3> largest{0, 0, 0};
  std::uint64_t triangles = 0;
  for (const core::MeshObjectReport& row : rows) {
    // The id is named only when there are several rows, so the notes of a lone object carry no
    // prefix.
    const std::string prefix = rows.size() > 1 ? fmt::format("object {}: ", row.id) : std::string();
    if (!row.watertight) {
      core::push_warning(notes,
                         fmt::format("{}not watertight ({} open, {} non-manifold edges); try --repair or "
                                     "--surface-body",
                                     prefix, row.open_edges, row.nonmanifold_edges));
    }
    if (row.nonmanifold_before) {
      const auto [edges, vertices] = *row.nonmanifold_before;
      // A repair with nothing to tell stays silent, but pinched vertices that remain afterwards
      // are reported even when both earlier counts are 0.
      if (edges != 0 || vertices != 0 || row.nonmanifold_vertices != 0) {
        core::push_note(
            notes, fmt::format("{}non-manifold before repair: {} edge(s), {} vertex(es); after: {} "
                               "edge(s), {} vertex(es)",
                               prefix, edges, vertices, row.nonmanifold_edges, row.nonmanifold_vertices));
      }
    } else if (row.nonmanifold_vertices != 0) {
      // Without before-counts these vertices are a warning and make the input unclean; with them
      // they appear only in the note above.
      core::push_warning(notes, fmt::format("{}{} vertex(es) join separate fans of faces; try --repair",
                                            prefix, row.nonmanifold_vertices));
    }
    // One warning per object, however many cavities cross; the text leaves the number out.
    if (row.crossing_cavities != 0) {
      core::push_warning(notes,
                         fmt::format("{}a shell that lies partly inside another is taken for its cavity "
                                     "but crosses its faces, so no valid solid can be made of them; "
                                     "unite the overlapping shells into one, or keep them apart as "
                                     "objects of their own",
                                     prefix));
    }
    if (row.shells > 1) {
      core::push_note(notes,
                      fmt::format("{}{} separate shells; each becomes its own solid (or its own file with "
                                  "split)",
                                  prefix, row.shells));
    }
    for (int axis = 0; axis < 3; ++axis) {
      // A NaN extent never wins the comparison.
      if (row.size_mm[axis] > largest[axis]) largest[axis] = row.size_mm[axis];
    }
    triangles += row.triangles;
  }
  // The extents start at 0, so with no rows, or only NaN extents, d is 0 and falls below neither a
  // hint's range nor above it.
  const double d = std::max({largest[0], largest[1], largest[2]});
  if (std::optional<core::Note> hint = unit_hint(d, unit_stated)) notes.push_back(std::move(*hint));

  core::InputAnalysis a;
  a.kind = kind;
  a.size_mm = {largest[0], largest[1], largest[2]};
  // Must precede the move of the notes below, or the test would look at a moved-from list.
  a.clean = !core::any_warning(notes);
  a.report.notes = std::move(notes);
  a.report.input_elements = triangles;
  a.mesh = std::move(rows);
  return a;
}

std::optional<core::Note> unit_hint(double d, bool unit_stated) {
  // A file that says what its numbers mean leaves nothing to guess.
  if (unit_stated) return std::nullopt;
  // The limits are exclusive: 2.5 gives the inches hint, while 3 and 3000 give none. Zero and NaN
  // fail both tests and end without a hint.
  if (d > 0 && d < 3)
    return core::Note{
        fmt::format("largest dimension is {} mm; if this was modelled in inches, pass --units in",
                    numfmt::fixed(d, 2)),
        true};
  if (d > 3000)
    return core::Note{fmt::format("largest dimension is {} mm; if this was modelled in metres or microns, "
                                  "pass --units",
                                  numfmt::fixed(d, 0)),
                      true};
  return std::nullopt;
}

std::optional<core::Note> unit_hint(const LoadedMesh& loaded) {
  return unit_hint(largest_extent(loaded.objects), loaded.unit_stated);
}

}  // namespace corvantile::mesh
