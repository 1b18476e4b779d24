/*
 * Fills a project model up to a set number of nodes, taking every varying value from the part
 * number so that the nodes depend only on the count asked for. scale_project runs through the
 * parts and add_part adds each one, parents ahead of their children. Both work on one Maker, which
 * holds the model, the limit and the next id. At the limit its add returns 0 and changes nothing,
 * so a part may be cut short anywhere, and an id is tested before it becomes a parent.
 */
#include "scale_fixtures.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/options/options.h"
#include "doc/command_apply.h"

namespace corvantile::scale_fixtures {

using namespace doc;

namespace {

// A part: a group holding the nodes made from one sketch.
constexpr std::uint64_t kPartsPerSection = 40;
// Every this many parts has a sketch of its own (its shapes and options
// are the largest node text), and a fillet of two measured edges.
constexpr std::uint64_t kPartsPerSketch = 20;
constexpr std::uint64_t kPartsPerFillet = 10;

// The limit must be set before the first add, since at 0 the project already counts as full. Ids
// start at 1, which leaves 0 free to mean that nothing was added.
struct Maker {
  ProjectModel project = command::new_project("scale");
  std::uint64_t limit = 0;
  std::uint64_t next_id = 1;

  bool full() const { return project.nodes.size() >= limit; }

  // Adds a node (unless the project is full) and returns its id.
  std::uint64_t add(std::string name, std::optional<std::uint64_t> parent, NodeKind kind,
                    Transform transform = {}, bool visible = true) {
    if (full()) return 0;
    Node n;
    n.id = next_id++;
    n.name = std::move(name);
    n.parent = parent;
    n.visible = visible;
    n.transform = transform;
    n.kind = std::move(kind);
    project.nodes.push_back(std::move(n));
    return project.nodes.back().id;
  }
};

// Short decimals, as typed or snapped to a grid.
double grid(std::uint64_t i, std::uint64_t k) {
  // Gives multiples of 2.5 from -50 to 47.5, which a double holds exactly: grid(1, 1) is 18 * 2.5
  // - 50 = -5.
  return static_cast<double>((i * 7 + k * 11) % 40) * 2.5 - 50.0;
}

// The kinds repeat every six, so the k from 1 to 8 used for a sketch cover all six, with arc and
// circle twice.
Shape shape_of(std::uint64_t part, std::uint64_t k) {
  const double x = grid(part, k), y = grid(part + 7, k + 3);
  switch (k % 6) {
    case 0:
      return shape::Line{{x, y}, {x + 12.5, y - 3.75}};
    case 1:
      return shape::Arc{{x, y}, {x + 5.0, y + 5.0}, {x + 10.0, y}};
    case 2:
      return shape::Circle{{x, y}, 2.5 + static_cast<double>(k % 4)};
    case 3:
      return shape::Rect{{x, y}, {x + 20.0, y + 15.5}};
    case 4:
      return shape::Polyline{{{x, y}, {x + 4.0, y + 1.0}, {x + 6.5, y + 7.0}, {x, y + 9.25}}, true};
    default:
      return shape::Spline{{{x, y}, {x + 3.0, y + 6.0}, {x + 9.0, y - 2.0}, {x + 12.0, y + 4.0}}, false};
  }
}

// A measured edge: directions and normals of unit length, in long digits.
EdgeRef edge(std::uint64_t node, std::uint64_t part, std::uint32_t index) {
  // A multiple of 30 degrees. Most sines and cosines of these have no short decimal form.
  const double a = static_cast<double>((part + index) % 12) * std::numbers::pi / 6.0;
  EdgeSignature s;
  s.curve = index % 2 == 0 ? EdgeCurve::Line : EdgeCurve::Arc;
  s.dir = {std::cos(a), std::sin(a), 0.0};
  s.mid_rel = {0.5, 0.25 * static_cast<double>(index % 4), 1.0};
  s.length_mm = 10.0 + static_cast<double>(index);
  // The second normal is dir turned by 90 degrees, so both normals are perpendicular to the edge.
  s.face_normals = {Point3{0.0, 0.0, 1.0}, Point3{-std::sin(a), std::cos(a), 0.0}};
  s.mid_mm = {grid(part, index) + 0.1, grid(part, index + 1) / 3.0, 5.0};
  s.span_mm = {10.0, 0.0, 0.0};
  return EdgeRef{node, index, s};
}

Transform placed(std::uint64_t part, std::uint64_t k) {
  Transform t;
  t.translate = {grid(part, k), grid(part, k + 1), static_cast<double>(k % 3) * 2.5};
  // Of the k from 1 to 4 used below, only 1, the box, is turned; in part 3 it gets 135 degrees.
  if (k % 4 == 1) t.rotate = {0.0, 0.0, static_cast<double>(part % 8) * 45.0};
  return t;
}

void add_part(Maker& m, std::uint64_t part, std::optional<std::uint64_t> section,
              std::optional<std::uint64_t>& sketch) {
  const std::uint64_t group = m.add(fmt::format("Part {}", part), section, kind::Group{});
  if (group == 0) return;
  // The sketch id outlives the call, so the parts between two sketches add none of their own.
  if (part % kPartsPerSketch == 0 || !sketch) {
    kind::Sketch k;
    for (std::uint32_t e = 1; e <= 8; ++e) k.entities.push_back({e, shape_of(part, e)});
    k.next_entity = 9;
    options::OptionsJson o = options::default_options();
    o.extrude.depth = 2.0 + static_cast<double>(part % 5);
    k.options = std::move(o);
    sketch = m.add(fmt::format("Sketch {}", part), group, std::move(k));
    if (*sketch == 0) return;
  }
  feature::Extrude extrude;
  extrude.distance = 4.0 + static_cast<double>(part % 9) * 0.5;
  extrude.combine = part % 2 == 0 ? CombineMode::New : CombineMode::Join;
  // Half a unit from the point where shape_of(part, 1) starts its arc.
  if (part % 2 == 1) extrude.region = Point2{grid(part, 1) + 0.5, grid(part + 7, 4) + 0.5};
  // If the project is full, body is 0, but then the fillet below is refused too, so no edge refers
  // to node 0.
  const std::uint64_t body = m.add(fmt::format("Extrude {}", part), group, kind::Feature{extrude});
  if (part % kPartsPerFillet == 0) {
    m.add(fmt::format("Fillet {}", part), group,
          kind::Feature{feature::Fillet{{edge(body, part, 0), edge(body, part, 3)}, 0.5}});
  }
  m.add(fmt::format("Box {}", part), group,
        kind::Feature{feature::Primitive{prim::Box{{10.0, 20.0, 2.5 + static_cast<double>(part % 7)}}}},
        placed(part, 1));
  if (part % 2 == 0) {
    m.add(fmt::format("Cylinder {}", part), group,
          kind::Feature{feature::Primitive{prim::Cylinder{3.0, 12.0}}}, placed(part, 2), part % 5 != 0);
  }
  if (part % 4 == 0) {
    const std::uint64_t ring =
        m.add(fmt::format("Ring {}", part), group,
              kind::Feature{feature::Pattern{pattern::Circular{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 6, 360.0}}});
    // The pin is a child of the ring, so it needs a ring that was really added.
    if (ring != 0) {
      m.add(fmt::format("Pin {}", part), ring,
            kind::Feature{feature::Primitive{prim::Sphere{1.0 + static_cast<double>(part % 3) / 4.0}}},
            placed(part, 3));
    }
  }
  m.add(fmt::format("Cut {}", part), group, kind::Feature{feature::Boolean{BooleanOp::Subtract}});
  m.add(fmt::format("Datum {}", part), group, kind::Plane{}, placed(part, 4));
}

}  // namespace

ProjectModel scale_project(std::uint64_t nodes) {
  Maker m;
  m.limit = nodes;
  std::optional<std::uint64_t> section, sketch;
  // Each pass adds at least the part's group, so the loop ends. Part 0 with its section makes 11
  // nodes and part 1 makes 5.
  for (std::uint64_t part = 0; !m.full(); ++part) {
    if (part % kPartsPerSection == 0) {
      section = m.add(fmt::format("Section {}", part / kPartsPerSection), std::nullopt, kind::Group{});
      sketch.reset();
    }
    add_part(m, part, section, sketch);
  }
  m.project.next_id = m.next_id;
  // A member of a local is not moved implicitly; a plain return would copy all the nodes.
  return std::move(m.project);
}

}  // namespace corvantile::scale_fixtures
