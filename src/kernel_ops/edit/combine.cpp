#include "kernel_ops/edit/combine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "kernel/brep.h"
#include "kernel_ops/lib/boolean.h"
#include "kernel_ops/lib/fallback.h"

namespace corvantile::edit {

namespace {

constexpr double kTolerance = 0.05;  // chordal, mm
constexpr double kTouch = 1e-6;      // boxes this close still touch, mm

// The bodies' tessellations one after the other, each one's indices raised
// by the positions before it.
lib::BodyMesh concatenated(const std::vector<lib::Body>& bodies) {
  lib::BodyMesh out;
  for (const lib::Body& body : bodies) {
    const lib::BodyMesh mesh = lib::tessellate_body(body, kTolerance);
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    out.positions.insert(out.positions.end(), mesh.positions.begin(), mesh.positions.end());
    for (const auto& t : mesh.triangles) out.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return out;
}

}  // namespace

Bounds body_bounds(const lib::Body& body) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Bounds b{inf, inf, inf, -inf, -inf, -inf};
  const auto widen = [&b](const std::vector<lib::Vec3>& positions) {
    for (const lib::Vec3& p : positions) {
      const double c[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        if (std::isnan(c[k])) continue;
        b[k] = std::min(b[k], c[k]);
        b[k + 3] = std::max(b[k + 3], c[k]);
      }
    }
  };
  if (const auto* mesh = std::get_if<lib::BodyMesh>(&body))
    widen(mesh->positions);
  else
    widen(lib::tessellate_body(body, kTolerance).positions);
  return b;
}

bool lie_apart(const Bounds& a, const Bounds& b) {
  for (int k = 0; k < 3; ++k) {
    // Each test is false when a value is not a number.
    if (b[k] - kTouch > a[k + 3] || a[k] - kTouch > b[k + 3]) return true;
  }
  return false;
}

namespace {

// Whether some two of the boxes do not lie apart.
bool any_touch(const std::vector<Bounds>& boxes) {
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j)
      if (!lie_apart(boxes[i], boxes[j])) return true;
  return false;
}

// A box holding the body's tessellation box: a solid's box of its curves and
// surfaces (it holds every point of the solid, so every point of its
// tessellation), a mesh's own bounds. None for a solid the kernel gives no
// box.
std::optional<Bounds> holding_box(const lib::Body& body) {
  if (const auto* solid = std::get_if<brep::Solid>(&body)) return brep::bounding_box(*solid);
  return body_bounds(body);
}

// Whether some two bodies touch by their tessellation boxes. Boxes holding
// those that lie apart answer it without a tessellation (the copies of a
// pattern lie apart): boxes lying apart hold boxes that lie apart. Only when
// two of them come close are the bodies tessellated.
bool bodies_touch(const std::vector<lib::Body>& bodies) {
  std::vector<Bounds> holding;
  holding.reserve(bodies.size());
  for (const lib::Body& body : bodies) {
    const std::optional<Bounds> box = holding_box(body);
    if (!box) break;
    holding.push_back(*box);
  }
  if (holding.size() == bodies.size() && !any_touch(holding)) return false;
  std::vector<Bounds> boxes;
  boxes.reserve(bodies.size());
  for (const lib::Body& body : bodies) boxes.push_back(body_bounds(body));
  return any_touch(boxes);
}

}  // namespace

solid_error::Result<lib::BuiltBody> combine_bodies_with(const UnionStep& unite,
                                                        const std::vector<lib::Body>& bodies) {
  if (bodies.empty()) return std::unexpected(solid_error::SolidError::refused("", "nothing to combine"));
  const bool touching = bodies_touch(bodies);

  if (touching) {
    // Every body joins, in list order, whether its box touches another or not.
    lib::BuiltBody running{lib::clone(bodies.front()), lib::BuildKind::exact};
    for (std::size_t k = 1; k < bodies.size(); ++k) {
      auto step = unite(running.body, bodies[k]);
      if (!step) return std::unexpected(std::move(step.error()));
      running.body = std::move(step->body);
      if (step->kind == lib::BuildKind::faceted) running.kind = lib::BuildKind::faceted;
    }
    return running;
  }

  // Shells of exact bodies are closed, so the kernel's check passes; should
  // it refuse one all the same, the bodies are gathered as one mesh.
  return lib::exact_else_faceted(
      lib::all_exact_solids(bodies),
      [&]() -> solid_error::Result<lib::Body> {
        std::vector<brep::Solid> solids;
        solids.reserve(bodies.size());
        for (const lib::Body& body : bodies) solids.push_back(std::get<brep::Solid>(body));
        auto joined = brep::solid_from_solids(solids, true);
        if (!joined) return std::unexpected(std::move(joined.error()));
        return std::move(*joined);
      },
      [&](const solid_error::SolidError*) -> solid_error::Result<lib::BuiltBody> {
        return lib::BuiltBody{concatenated(bodies), lib::BuildKind::faceted};
      });
}

solid_error::Result<lib::BuiltBody> combine_bodies(const std::vector<lib::Body>& bodies) {
  return combine_bodies_with(
      [](const lib::Body& a, const lib::Body& b) { return lib::apply_boolean(a, b, lib::BooleanOp::Union); },
      bodies);
}

}  // namespace corvantile::edit
