#pragma once

// Projects of feature nodes for the evaluation tests, and the volume of a
// body measured on its tessellation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geom/vec3.h"
#include "doc/project.h"
#include "doc/records.h"
#include "kernel/lib/body.h"

namespace corvantile::eval::testing {

inline doc::Node feature_node(std::uint64_t id, doc::Feature f, std::optional<std::uint64_t> parent = std::nullopt,
                              std::string name = {}) {
  doc::Node n;
  n.id = id;
  n.name = name.empty() ? "f" + std::to_string(id) : std::move(name);
  n.parent = parent;
  n.kind = doc::kind::Feature{std::move(f)};
  return n;
}

inline doc::Feature box_feature(double x, double y, double z) {
  return doc::feature::Primitive{doc::prim::Box{{x, y, z}}};
}

inline doc::Document document_of(std::vector<doc::Node> nodes) {
  doc::Document d;
  d.name = "p";
  for (const doc::Node& n : nodes) d.next_id = std::max(d.next_id, n.id + 1);
  d.nodes = std::move(nodes);
  return d;
}

// The enclosed volume of the body's tessellation at 0.01 mm.
inline double body_volume(const lib::Body& body) {
  const lib::BodyMesh m = lib::tessellate_body(body, 0.01);
  double v = 0.0;
  for (const auto& t : m.triangles)
    v += geom3d::dot(m.positions[t[0]], geom3d::cross(m.positions[t[1]], m.positions[t[2]]));
  return v / 6.0;
}

}  // namespace corvantile::eval::testing
