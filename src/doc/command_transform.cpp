// The transform_by command: one motion on the canvas, turned into a new
// local transform for every selected node.

#include <cmath>
#include <unordered_set>

#include "core/util/overloaded.h"
#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_tree.h"
#include "doc/command_tree_edit.h"
#include "doc/node_lookup.h"
#include "doc/write.h"

namespace corvantile::command {

namespace {

bool finite(const doc::Point3& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

geom3d::Vec3 vec(const doc::Point3& p) {
  return {p[0], p[1], p[2]};
}

// The motion D on the canvas, or none when its numbers don't make one.
std::optional<geom3d::Affine3> motion(const By& by) {
  return std::visit(Overloaded{
                        [](const by::Translate& t) -> std::optional<geom3d::Affine3> {
                          if (!finite(t.offset)) return std::nullopt;
                          geom3d::Affine3 a;
                          a.t = vec(t.offset);
                          return a;
                        },
                        [](const by::Rotate& r) -> std::optional<geom3d::Affine3> {
                          if (!finite(r.axis) || !finite(r.pivot) || !std::isfinite(r.degrees))
                            return std::nullopt;
                          // An axis this short has no usable direction. Any other length will do,
                          // as only finite numbers and this minimum are asked of it.
                          if (!(std::hypot(r.axis[0], r.axis[1], r.axis[2]) > 1e-12)) return std::nullopt;
                          return geom3d::affine_rotation_about_axis(vec(r.axis), r.degrees, vec(r.pivot));
                        },
                        [](const by::Scale& s) -> std::optional<geom3d::Affine3> {
                          if (!std::isfinite(s.factor) || !(s.factor > 0.0) || !finite(s.pivot))
                            return std::nullopt;
                          geom3d::Affine3 a;
                          a.s = s.factor;
                          const geom3d::Vec3 p = vec(s.pivot);
                          // Chosen so that the pivot stays put: with factor 2 and a pivot at x =
                          // 10 the translation is 10 - 20 = -10, and 2 * 10 - 10 is 10 again.
                          a.t = {p.x - s.factor * p.x, p.y - s.factor * p.y, p.z - s.factor * p.z};
                          return a;
                        },
                    },
                    by);
}

}  // namespace

Result apply_op(Document& d, const op::TransformBy& c) {
  const std::optional<geom3d::Affine3> motion_d = motion(c.by);
  if (!motion_d)
    return std::unexpected(
        doc::DocError::invalid("a move, turn or scale needs finite numbers and a positive scale"));
  // A running command's index, else one of this call.
  std::optional<TreeIndex> tree_index;
  // Built once for the whole call, so that climbing the parents of many nodes doesn't scan the
  // list at every step.
  if (lookup_for(d.nodes) == nullptr) tree_index.emplace(d.nodes);
  const auto position = [&](std::uint64_t id) {
    return tree_index ? tree_index->position(id) : node_position(d.nodes, id);
  };
  const std::unordered_set<std::uint64_t> selected(c.ids.begin(), c.ids.end());
  std::vector<Command> batch;
  for (std::uint64_t id : c.ids) {
    std::optional<std::size_t> pos = position(id);
    if (!pos) return std::unexpected(doc::DocError::no_such_node(id));
    // A node under a selected ancestor moves with it.
    bool carried = false;
    std::optional<std::uint64_t> up = d.nodes[*pos].parent;
    // The step limit ends the climb if the parents form a loop. The climb goes on after a selected
    // ancestor is found, so a missing parent higher up is still reported.
    for (std::size_t steps = 0; up && steps <= d.nodes.size(); ++steps) {
      std::optional<std::size_t> at = position(*up);
      if (!at) return std::unexpected(doc::DocError::no_such_node(*up));
      if (selected.contains(*up)) carried = true;
      up = d.nodes[*at].parent;
    }
    // Moving this node as well would apply the motion twice, once through its ancestor and once
    // through its own transform.
    if (carried) continue;
    geom3d::Affine3 parent = geom3d::affine_identity();
    if (const auto& p = d.nodes[*pos].parent) {
      auto placed = world_placement(d.nodes, *p);
      if (!placed) return std::unexpected(placed.error());
      parent = *placed;
    }
    auto world = world_placement(d.nodes, id);
    if (!world) return std::unexpected(world.error());
    // The new world placement is the motion after the old one, and the parent's inverse brings it
    // back into the parent's space. With the parent at x = 100, the node at 110 and a move of 5,
    // the world x becomes 115 and the local x 15.
    const geom3d::Affine3 local =
        geom3d::affine_compose(geom3d::affine_inverse(parent), geom3d::affine_compose(*motion_d, *world));
    batch.push_back(make(op::Set{id, "transform", doc::transform_to_value(transform_from_affine(local))}));
  }
  // Nothing is applied until every transform is known, so all placements are read from the
  // unchanged document and an error on a later node leaves the earlier ones alone.
  return apply_batch(d, batch);
}

}  // namespace corvantile::command
