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
#include "kernel/lib/checks.h"

namespace corvantile::eval::testing {

inline doc::Node feature_node(std::uint64_t id, doc::Feature f,
                              std::optional<std::uint64_t> parent = std::nullopt, std::string name = {}) {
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
inline double fine_volume(const lib::Body& body) {
  return lib::signed_volume(lib::tessellate_body(body, 0.01));
}

inline doc::Node child(doc::Node n, std::uint64_t parent) {
  n.parent = parent;
  return n;
}

inline doc::Node moved(doc::Node n, doc::Point3 by) {
  n.transform.translate = by;
  return n;
}

// A sketch node named after its number.
inline doc::Node sketch_of(std::uint64_t id, doc::kind::Sketch k, std::optional<std::uint64_t> parent) {
  doc::Node n;
  n.id = id;
  n.name = "s" + std::to_string(id);
  n.parent = parent;
  n.kind = std::move(k);
  return n;
}

// A sketch of one rectangle from a to b, shown as a sketch.
inline doc::Node rect_sketch(std::uint64_t id, doc::Point2 a, doc::Point2 b,
                             std::optional<std::uint64_t> parent = std::nullopt) {
  doc::kind::Sketch k;
  k.entities = {doc::Entity{1, doc::shape::Rect{a, b}}};
  k.next_entity = 2;
  return sketch_of(id, std::move(k), parent);
}

}  // namespace corvantile::eval::testing
