#include "kernel/lib/export_body.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/geom/geom3d.h"
#include "core/mesh/prepare.h"
#include "core/mesh/repair.h"
#include "core/mesh/shell_nesting.h"
#include "core/mesh/shells.h"
#include "core/mesh/sliver.h"
#include "core/mesh/weld.h"
#include "core/options/options.h"
#include "core/solid/solid.h"
#include "core/step/kernel_entities.h"
#include "core/util/numfmt.h"
#include "core/util/pool.h"
#include "kernel/brep.h"
#include "kernel/lib/checks.h"

namespace corvantile::lib {

namespace {

// The mesh welded as the kernel welds, with its triangles without area
// taken out as mesh import takes them out: flips and collapses that keep
// the mesh closed.
mesh::TriMesh without_area(const BodyMesh& mesh, double t) {
  BodyMesh welded = weld_mesh(mesh);
  mesh::TriMesh out;
  out.vertices = std::move(welded.positions);
  out.triangles.assign(welded.triangles.begin(), welded.triangles.end());
  sliver::remove_without_area(out, t);
  return out;
}

// Whether a shell encloses nothing a solid could hold: its volume over half
// its area (the thickness of a flat piece) is below the STEP writer's
// 0.000001 mm vertex grid, as for the flat pieces a boolean leaves where
// faces lie in one plane.
template <typename Triangles>
bool flat(const std::vector<Vec3>& vertices, const Triangles& triangles) {
  double area = 0.0, volume = 0.0;
  for (const mesh::Tri& t : triangles) {
    const Vec3 a = vertices[t[0]], b = vertices[t[1]], c = vertices[t[2]];
    area += 0.5 * geom3d::length(geom3d::cross(b - a, c - a));
    volume += geom3d::dot(a, geom3d::cross(b, c)) / 6.0;
  }
  return !(std::abs(volume) > 1e-6 * 0.5 * area);
}
bool flat(const mesh::TriMesh& shell) {
  return flat(shell.vertices, shell.triangles);
}

// Takes the flat shells (see `flat`) out of a mesh; returns how many.
std::uint64_t drop_flat_shells(mesh::TriMesh& mesh) {
  std::vector<std::uint8_t> keep(mesh.triangles.size(), 1);
  std::uint64_t dropped = 0;
  std::vector<mesh::Tri> shell;
  for (const std::vector<std::uint64_t>& members : mesh::split_shells(mesh.triangles)) {
    shell.clear();
    for (const std::uint64_t t : members) shell.push_back(mesh.triangles[t]);
    if (!flat(mesh.vertices, shell)) continue;
    ++dropped;
    for (const std::uint64_t t : members) keep[t] = 0;
  }
  if (dropped == 0) return 0;
  std::size_t out = 0;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (keep[t]) mesh.triangles[out++] = mesh.triangles[t];
  }
  mesh.triangles.resize(out);
  return dropped;
}

void note_flat(core::VectorReport& report, const std::string& product, std::uint64_t pieces) {
  if (pieces == 0) return;
  core::push_note(report.notes, product + ": " + numfmt::integer(pieces) +
                                    " flat piece(s) of no thickness left out (faces that lie in one plane)");
}

// The closed shells of a mesh as the bodies of one product, nested as a
// mesh file's are (cavities as voids of the body around them): where shells
// touch along an edge (more than two triangles on it) each first gets its
// own copy of the edge's vertices, and flat shells are left out (counted in
// `flat`). None when a shell left doesn't close up, or none is left.
struct SolidBodies {
  std::vector<mesh::PreparedMesh> bodies;
  std::uint64_t flat = 0;
};
std::optional<SolidBodies> solid_bodies(mesh::TriMesh mesh, const std::string& product) {
  if (mesh::count_edge_uses(mesh.triangles).nonmanifold != 0) repair::split_nonmanifold(mesh);
  mesh::NestedShells nested = mesh::nest_shells(std::move(mesh), true);
  SolidBodies out;
  for (mesh::NestedBody& b : nested.bodies) {
    if (flat(b.outer)) {
      ++out.flat;
      continue;
    }
    std::vector<mesh::TriMesh> voids;
    for (mesh::TriMesh& v : b.voids) {
      if (flat(v)) {
        ++out.flat;
      } else {
        voids.push_back(std::move(v));
      }
    }
    if (!mesh::closed_and_oriented(b.outer)) return std::nullopt;
    for (const mesh::TriMesh& v : voids) {
      if (!mesh::closed_and_oriented(v)) return std::nullopt;
    }
    out.bodies.push_back({product, std::move(b.outer), std::move(voids), {}});
  }
  if (out.bodies.empty()) return std::nullopt;
  return out;
}

// The tessellation as solids of merged planar faces and recognised
// cylinders, one per closed shell (flat pieces left out). A mesh that does
// not close up is refused: written as a closed shell it would be a broken
// file. Faces that would not close up are redone without the merge or the
// cylinder fit that broke them.
using Written = std::expected<std::vector<model::ExportBody>, std::string>;

std::unexpected<std::string> refused_at(std::string_view stage, std::string_view why) {
  return std::unexpected(std::string(why) + " (stage: " + std::string(stage) + ")");
}

Written faceted_solid(const BodyMesh& mesh, const std::string& product, core::VectorReport& report) {
  options::MeshOptions fixed;
  fixed.name = product;
  fixed.prismatic = true;
  // A mesh body's lists come as the kernel left them: corners that share a
  // position under different numbers, and triangles whose corners lie on
  // one line, would make faces without a normal. They go the way mesh
  // import takes them out: a weld, then flips that keep the mesh closed.
  mesh::TriMesh cleaned = without_area(mesh, fixed.merge_distance);
  const std::uint64_t flat_shells = drop_flat_shells(cleaned);
  if (!is_closed_solid(
          Body{BodyMesh{cleaned.vertices, {cleaned.triangles.begin(), cleaned.triangles.end()}}})) {
    if (!is_closed_mesh(mesh)) return refused_at("mesh", "its faceted mesh doesn't close up");
    return refused_at("weld", "its faceted mesh doesn't close up once triangles without area are taken out");
  }
  // Where faces of the result lie in one plane, the boolean's mesh may hold
  // a sheet of no thickness: pairs of coincident triangles of opposite
  // sides, on edges shared with the solid's own faces, which no split of
  // those edges parts. When the shells don't close up with them, they go.
  std::optional<mesh::TriMesh> unsheeted;
  if (mesh::count_edge_uses(cleaned.triangles).nonmanifold != 0) unsheeted = cleaned;
  std::optional<SolidBodies> prepared = solid_bodies(std::move(cleaned), product);
  std::uint64_t sheet = 0;
  if (!prepared && unsheeted && (sheet = repair::remove_duplicate_faces(*unsheeted)) != 0)
    prepared = solid_bodies(std::move(*unsheeted), product);
  if (!prepared)
    return refused_at(
        "shells", "a shell of its faceted mesh doesn't close up on its own, or only flat pieces are left");
  std::vector<solid::BodyEntry> entries;
  for (const mesh::PreparedMesh& p : prepared->bodies) entries.emplace_back(&p);
  core::VectorReport tried = report;
  // Faces that would break a solid are redone as they are built, or the
  // body is refused.
  auto bodies = solid::build_solid_faces(std::move(entries), fixed, tried, true, nullptr);
  if (!bodies) return refused_at("faces", "its faces don't close up");
  report = std::move(tried);
  note_flat(report, product, flat_shells + prepared->flat);
  if (sheet != 0)
    core::push_note(report.notes, product + ": " + numfmt::integer(sheet) +
                                      " coincident triangle(s) of opposite sides left out (a sheet of no "
                                      "thickness where faces lie in one plane)");
  return std::move(*bodies);
}

}  // namespace

Written export_bodies(const Body& body, double tolerance, const std::string& product, bool step,
                      core::VectorReport& report) {
  std::vector<model::ExportBody> out;
  if (!step) {
    BodyMesh mesh = tessellate_body(body, tolerance);
    // A triangle that has no area once its corners are written in single
    // precision, as mesh files hold them, is a face without a direction:
    // triangles without area go as they go from an imported mesh.
    const auto as_written = [&](std::uint32_t v) {
      const Vec3 p = mesh.positions[v];
      return Vec3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    };
    const bool degenerate = std::any_of(mesh.triangles.begin(), mesh.triangles.end(), [&](const auto& t) {
      const Vec3 a = as_written(t[0]);
      return geom3d::cross(as_written(t[1]) - a, as_written(t[2]) - a) == Vec3{};
    });
    if (degenerate) {
      mesh::TriMesh cleaned = without_area(mesh, options::MeshOptions{}.merge_distance);
      note_flat(report, product, drop_flat_shells(cleaned));
      mesh.positions = std::move(cleaned.vertices);
      mesh.triangles.assign(cleaned.triangles.begin(), cleaned.triangles.end());
    }
    if (!is_closed_mesh(mesh))
      core::push_warning(report.notes, product + " doesn't close up as a mesh at " +
                                           numfmt::shortest_plain(tolerance) + " mm: it has holes");
    model::MeshPart part;
    part.name = product;
    part.vertices = std::move(mesh.positions);
    part.triangles = std::move(mesh.triangles);
    out.push_back({std::move(part), product, std::nullopt});
    return out;
  }
  std::optional<brep::Result<brep::StepText>> text;
  // An exact solid is written as it is only when each of its shells is
  // closed, every edge used once each way; otherwise its tessellation is.
  // The exact solid's box is its tessellation's, which takes the positions
  // alone: they are made (and welded) beside the text, once.
  std::optional<std::vector<Vec3>> positions;
  if (const auto* solid = std::get_if<brep::Solid>(&body);
      solid != nullptr && brep::all_shells_closed(*solid))
    pool::run_beside([&] { text = brep::step_text(*solid); },
                     [&] { positions = tessellation_positions(body, tolerance); });
  if (!text || !*text) return faceted_solid(tessellate_body(body, tolerance), product, report);
  auto shape = step::solid_entities((*text)->text, model::points_bounds(*positions));
  if (!shape) return refused_at("entities", "its STEP entities don't hold together");
  if (const std::size_t apart = (*text)->faces_kept_apart; apart > 0)
    core::push_note(report.notes,
                    product + " is written with " + std::to_string(apart) +
                        " group(s) of faces on one surface left apart: joined, they didn't check out");
  out.push_back({std::move(*shape), product, std::nullopt});
  return out;
}

}  // namespace corvantile::lib
