#include "kernel/lib/export_body.h"

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "core/geom/geom3d.h"
#include "core/mesh/sliver.h"
#include "core/options/options.h"
#include "core/solid/kernel_entities.h"
#include "core/solid/solid.h"
#include "core/util/numfmt.h"
#include "kernel/brep.h"
#include "kernel/lib/checks.h"

namespace corvantile::lib {

namespace {

bool is_zero_direction(const geom3d::Vec3& d) {
  return !(geom3d::length(d) > 1e-15);
}

// Whether a built solid carries a direction STEP cannot hold: a face normal
// or a circle axis of length zero (or not a number).
bool has_zero_direction(const std::vector<model::ExportBody>& bodies) {
  const auto faces_bad = [](const std::vector<model::Face>& faces) {
    for (const model::Face& f : faces) {
      if (is_zero_direction(f.direction)) return true;
      for (const auto& loop : f.loops)
        for (const model::Edge& e : loop)
          if (e.kind == model::EdgeKind::Circle && is_zero_direction(e.axis)) return true;
    }
    return false;
  };
  for (const model::ExportBody& body : bodies) {
    const auto* solid = std::get_if<model::SolidShape>(&body.shape);
    if (solid == nullptr) continue;
    if (faces_bad(solid->faces)) return true;
    for (const auto& v : solid->voids)
      if (faces_bad(v)) return true;
  }
  return false;
}

// Whether a shell of faces closes up with every edge used once each way: as
// the faces' loops travel them, each edge (its kind, ends, and a circle's
// centre) is met exactly once forwards and once backwards. An edge that
// more faces meet at (a pinch where two parts of a mesh touch) is no edge
// of a closed shell, however its uses balance.
bool shell_closes(const std::vector<model::Face>& faces) {
  using Point = std::array<double, 3>;
  auto point = [](const model::Vec3& v) { return Point{v.x, v.y, v.z}; };
  using Key = std::tuple<int, Point, Point, Point>;
  std::map<Key, std::array<int, 2>> uses;  // forwards, backwards
  for (const model::Face& f : faces)
    for (const auto& loop : f.loops)
      for (const model::Edge& e : loop) {
        const Point centre = e.kind == model::EdgeKind::Circle ? point(e.centre) : Point{};
        const Point a = point(e.start);
        const Point b = point(e.end);
        // A full circle has one end; its sense tells the way it is used.
        if (a == b) {
          uses[Key{static_cast<int>(e.kind), a, b, centre}][e.sense ? 0 : 1] += 1;
          continue;
        }
        const bool forward = a < b;
        uses[Key{static_cast<int>(e.kind), forward ? a : b, forward ? b : a, centre}][forward ? 0 : 1] += 1;
      }
  for (const auto& [key, count] : uses)
    if (count[0] != 1 || count[1] != 1) return false;
  return !faces.empty();
}

bool solids_close(const std::vector<model::ExportBody>& bodies) {
  for (const model::ExportBody& body : bodies) {
    const auto* solid = std::get_if<model::SolidShape>(&body.shape);
    if (solid == nullptr) continue;
    if (!shell_closes(solid->faces)) return false;
    for (const auto& v : solid->voids)
      if (!shell_closes(v)) return false;
  }
  return true;
}

// The tessellation as a solid of merged planar faces and recognised
// cylinders. A mesh that does not close up, or a face that is left without
// a normal, is refused: written as a closed shell it would be a broken file.
// Where the recognised faces do not close up, the plain planar faces of the
// same closed mesh are written instead.
std::optional<std::vector<model::ExportBody>> faceted_solid(const BodyMesh& mesh, const std::string& product,
                                                            core::VectorReport& report) {
  options::MeshOptions fixed;
  fixed.name = product;
  fixed.prismatic = true;
  // A mesh body's lists come as the kernel left them: corners that share a
  // position under different numbers, and triangles whose corners lie on
  // one line, would make faces without a normal. They go the way mesh
  // import takes them out: a weld, then flips that keep the mesh closed.
  BodyMesh welded = weld_mesh(mesh);
  mesh::PreparedMesh prepared;
  prepared.name = product;
  prepared.outer.vertices = std::move(welded.positions);
  prepared.outer.triangles.assign(welded.triangles.begin(), welded.triangles.end());
  sliver::remove_without_area(prepared.outer, fixed.merge_distance);
  BodyMesh cleaned{prepared.outer.vertices, {prepared.outer.triangles.begin(), prepared.outer.triangles.end()}};
  if (!is_closed_solid(Body{std::move(cleaned)})) return std::nullopt;
  std::vector<solid::BodyEntry> entries;
  entries.emplace_back(prepared);
  core::VectorReport tried = report;
  auto bodies = solid::build_solid_faces(std::move(entries), fixed, tried, true, nullptr);
  if (!solids_close(bodies)) {
    fixed.prismatic = false;
    std::vector<solid::BodyEntry> plain;
    plain.emplace_back(std::move(prepared));
    tried = report;
    bodies = solid::build_solid_faces(std::move(plain), fixed, tried, true, nullptr);
    if (!solids_close(bodies)) return std::nullopt;
  }
  report = std::move(tried);
  if (has_zero_direction(bodies)) return std::nullopt;
  return bodies;
}

}  // namespace

std::optional<std::vector<model::ExportBody>> export_bodies(const Body& body, double tolerance,
                                                            const std::string& product, bool step,
                                                            core::VectorReport& report) {
  std::vector<model::ExportBody> out;
  if (!step) {
    BodyMesh mesh = tessellate_body(body, tolerance);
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
  if (const auto* solid = std::get_if<brep::Solid>(&body); solid != nullptr && brep::all_shells_closed(*solid))
    text = brep::step_text(*solid);
  if (!text || !*text) return faceted_solid(tessellate_body(body, tolerance), product, report);
  // The exact solid's box is its tessellation's, which takes the positions
  // alone.
  auto shape = step::solid_entities((*text)->text, model::points_bounds(tessellation_positions(body, tolerance)));
  if (!shape) return std::nullopt;
  if (const std::size_t apart = (*text)->faces_kept_apart; apart > 0)
    core::push_note(report.notes, product + " is written with " + std::to_string(apart) +
                                      " group(s) of faces on one surface left apart: joined, they didn't check out");
  out.push_back({std::move(*shape), product, std::nullopt});
  return out;
}

}  // namespace corvantile::lib
