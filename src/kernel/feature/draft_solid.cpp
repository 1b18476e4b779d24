#include <utility>

#include "kernel/feature/draft.h"
#include "kernel/feature/revolve.h"

namespace corvantile::draft {

namespace {

// A drafted solid the sections cannot make.
std::unexpected<brep::SolidError> fail(std::string text) {
  return std::unexpected(brep::SolidError::failed("", std::move(text)));
}

// The connector from the lower vertex to the upper one, made on first use.
brep::Result<brep::Shape> connector(const brep::Shape& lower, const brep::Shape& upper, ConnectorMap& map) {
  const auto key = std::make_pair(brep::entity_key(lower), brep::entity_key(upper));
  if (auto it = map.find(key); it != map.end()) return it->second;
  auto edge = brep::line_edge(lower, upper);
  if (!edge) return edge;
  map.emplace(key, *edge);
  return edge;
}

// The wires of one region loop's profiles (outer, then holes) at the height.
brep::Result<std::vector<brep::Shape>> loop_wires(const ProfileLoop& loop, const PlaneFrame& plane,
                                                  double height) {
  std::vector<brep::Shape> wires;
  auto outer = feature::profile_wire(loop.outer, plane, height);
  if (!outer) return std::unexpected(std::move(outer.error()));
  wires.push_back(std::move(*outer));
  for (const Profile& hole : loop.holes) {
    auto w = feature::profile_wire(hole, plane, height);
    if (!w) return std::unexpected(std::move(w.error()));
    wires.push_back(std::move(*w));
  }
  return wires;
}

constexpr const char* kHomotopy = "the sections' boundaries have different edge counts";

}  // namespace

brep::Result<std::vector<brep::Shape>> side_faces_between(const brep::Shape& lower, const brep::Shape& upper,
                                                          ConnectorMap& connectors) {
  const std::vector<brep::Shape> l = brep::wire_edges(lower);
  const std::vector<brep::Shape> u = brep::wire_edges(upper);
  if (l.size() != u.size() || l.empty()) return fail(kHomotopy);
  std::vector<brep::Shape> faces;
  faces.reserve(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    auto ls = brep::edge_start(l[i]);
    auto le = brep::edge_end(l[i]);
    auto us = brep::edge_start(u[i]);
    auto ue = brep::edge_end(u[i]);
    if (!ls || !le || !us || !ue) return fail("a section edge has no ends");
    auto start = connector(*ls, *us, connectors);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = connector(*le, *ue, connectors);
    if (!end) return std::unexpected(std::move(end.error()));
    auto face = brep::ruled_face(l[i], u[i], *start, *end);
    if (!face) return std::unexpected(std::move(face.error()));
    faces.push_back(std::move(*face));
  }
  return faces;
}

void planarize_side_faces(const std::vector<brep::Shape>& faces) {
  for (const brep::Shape& face : faces) {
    const std::vector<brep::Shape> edges = brep::face_outer_edges(face);
    if (edges.size() != 4) continue;
    if (!brep::is_line_edge(edges[0]) || !brep::is_line_edge(edges[2])) continue;
    auto surface = brep::face_surface(face);
    if (!surface || !surface->is_bspline()) continue;
    auto s0 = brep::edge_start(edges[0]);
    auto e0 = brep::edge_end(edges[0]);
    auto e1 = brep::edge_end(edges[1]);
    if (!s0 || !e0 || !e1) continue;
    auto p0 = brep::vertex_point(*s0);
    auto p1 = brep::vertex_point(*e0);
    auto p2 = brep::vertex_point(*e1);
    const std::optional<geom3d::Vec3> n = surface->middle_normal();
    if (!p0 || !p1 || !p2 || !n) continue;
    const double d = geom3d::dot(geom3d::cross(*p1 - *p0, *p2 - *p1), *n);
    // A face the platform refuses to re-plane keeps its ruled surface, which
    // holds the same points.
    if (d >= 0) {
      (void)brep::replace_face_surface_by_plane(face, *p0, *p1, *p2);
    } else {
      (void)brep::replace_face_surface_by_plane(face, *p0, *p2, *p1);
    }
  }
}

namespace {

// The closed shell of region loop `i`: its side faces between consecutive
// sections (outer boundary, then each hole), the top cap and the bottom cap
// turned over.
brep::Result<brep::Shape> loop_shell(std::size_t i, const std::vector<DraftSection>& sections,
                                     const PlaneFrame& plane) {
  std::vector<std::vector<brep::Shape>> wires;
  for (const DraftSection& section : sections) {
    if (i >= section.loops.size()) return fail("a section lacks a loop");
    auto w = loop_wires(section.loops[i], plane, section.height);
    if (!w) return std::unexpected(std::move(w.error()));
    wires.push_back(std::move(*w));
  }
  std::vector<brep::Shape> faces;
  for (std::size_t k = 0; k < wires.front().size(); ++k) {
    std::vector<brep::Shape> column;
    for (const auto& section_wires : wires) {
      if (k >= section_wires.size()) return fail("a section lacks a boundary");
      column.push_back(section_wires[k]);
    }
    if (column.size() < 2) return fail(kHomotopy);
    ConnectorMap connectors;
    std::vector<brep::Shape> side;
    for (std::size_t j = 0; j + 1 < column.size(); ++j) {
      auto band = side_faces_between(column[j], column[j + 1], connectors);
      if (!band) return std::unexpected(std::move(band.error()));
      side.insert(side.end(), band->begin(), band->end());
    }
    planarize_side_faces(side);
    faces.insert(faces.end(), side.begin(), side.end());
  }
  // The loops run counter-clockwise (holes clockwise) in the plane's axes.
  const geom3d::Vec3 up = geom3d::cross(plane.x, plane.y);
  auto top = brep::planar_face_about(wires.back(), up);
  if (!top) return std::unexpected(std::move(top.error()));
  auto bottom = brep::planar_face_about(wires.front(), up);
  if (!bottom) return std::unexpected(std::move(bottom.error()));
  faces.push_back(std::move(*top));
  faces.push_back(brep::reversed(*bottom));
  return brep::make_shell(faces);
}

}  // namespace

brep::Result<brep::Solid> build_drafted_solid(std::size_t loop_count,
                                              const std::vector<DraftSection>& sections,
                                              const PlaneFrame& plane) {
  if (sections.empty()) return fail("no sections");
  // Each loop's shell shares nothing with the others': they are made side by
  // side on the pool, each into its own slot, and read back in loop order, so
  // the solid, and the first failure met, are those of one loop after the
  // other.
  auto shells = made_side_by_side<brep::Shape>(loop_count,
                                               [&](std::size_t i) { return loop_shell(i, sections, plane); });
  if (!shells) return std::unexpected(std::move(shells.error()));
  auto solid = brep::solid_from_shells(*shells, false);
  if (!solid) return solid;
  for (brep::ShellCondition c : brep::shell_conditions(*solid)) {
    if (c != brep::ShellCondition::Closed) return fail("a shell of the drafted solid is not closed");
  }
  return solid;
}

}  // namespace corvantile::draft
