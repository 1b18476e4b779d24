// The feature command: checks, then one batch of add_node and a move per
// input. No geometry is built here; a sketch's regions are read through the
// sketch pipeline only.

#include "doc/command_feature.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "doc/cache.h"
#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_create.h"
#include "doc/command_tree.h"
#include "doc/command_tree_edit.h"
#include "doc/feature_check.h"
#include "doc/profiles.h"

namespace corvantile::command {

// The name depends only on the feature's kind and, for primitives and booleans, on the shape or
// combine mode.
std::string feature_default_name(const doc::Feature& f) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        namespace fk = doc::feature;
        if constexpr (std::is_same_v<X, fk::Primitive>) {
          // Indexed by the position of the shape in its variant, so this list must keep the
          // variant's order and length.
          constexpr std::array<const char*, 5> names{"Box", "Cylinder", "Sphere", "Cone", "Torus"};
          return names[x.shape.index()];
        } else if constexpr (std::is_same_v<X, fk::Extrude>) {
          return "Extrude";
        } else if constexpr (std::is_same_v<X, fk::Revolve>) {
          return "Revolve";
        } else if constexpr (std::is_same_v<X, fk::Boolean>) {
          // Indexed by the enumerator's value: a change to the order of the boolean's modes has to
          // be made here too.
          constexpr std::array<const char*, 3> names{"Union", "Subtract", "Intersect"};
          return names[static_cast<std::size_t>(x.combine)];
        } else if constexpr (std::is_same_v<X, fk::PushPull>) {
          return "Push/Pull";
        } else if constexpr (std::is_same_v<X, fk::Fillet>) {
          return "Fillet";
        } else if constexpr (std::is_same_v<X, fk::Chamfer>) {
          return "Chamfer";
        } else if constexpr (std::is_same_v<X, fk::Shell>) {
          return "Shell";
        } else if constexpr (std::is_same_v<X, fk::Mirror>) {
          return "Mirror";
        } else {
          // The last branch takes every kind not tested above, so a newly added kind would be
          // called "Pattern" until it gets a branch.
          return "Pattern";
        }
      },
      f);
}

// Only reads the document. It works out the extrusion and where its node goes, and the command
// that calls it makes the change.
doc::DocResult<FromSketch> feature_from_sketch(const doc::Document& d, const doc::Feature& feature,
                                               std::uint64_t sketch,
                                               std::span<const std::uint64_t> children) {
  const auto* ext = std::get_if<doc::feature::Extrude>(&feature);
  if (!ext) return std::unexpected(doc::DocError::command("only an extrusion is made from a sketch"));
  // A new body needs no child, while the other modes need the one body they act on. The raw list
  // is counted, so the same child given twice is refused as two.
  const std::size_t wanted = ext->combine == doc::CombineMode::New ? 0 : 1;
  if (children.size() != wanted) {
    return std::unexpected(
        doc::DocError::command("an extrusion from a sketch takes only the body it changes"));
  }
  const doc::Node* s = find_node(d.nodes, sketch);
  if (!s) return std::unexpected(doc::DocError::no_such_node(sketch));
  // The node whose parent will hold the feature: the sketch itself for a new body, else the body
  // being changed. Placements below are worked out relative to that parent.
  const doc::Node* r = s;
  if (!children.empty()) {
    r = find_node(d.nodes, children[0]);
    if (!r) return std::unexpected(doc::DocError::no_such_node(children[0]));
  }
  auto ws = world_placement(d.nodes, sketch);
  if (!ws) return std::unexpected(std::move(ws.error()));
  geom3d::Affine3 a = *ws;
  if (r->parent) {
    auto wp = world_placement(d.nodes, *r->parent);
    if (!wp) return std::unexpected(std::move(wp.error()));
    // Takes the sketch from world space into the space of the parent: inverse(parent) * sketch. If
    // the parent is only shifted by 10 in x and the sketch stands at world x 25, the result is at
    // x 15. At the root the world placement is already right.
    a = geom3d::affine_compose(geom3d::affine_inverse(*wp), a);
  }
  // A cache for this call alone, dropped on return.
  cache::DocCache run;
  auto regions = sketch::node_profiles(run, d, *s, ext->region, a.s);
  if (!regions) return std::unexpected(std::move(regions.error()));
  const doc::Transform t = transform_from_affine(a);

  doc::feature::Extrude out = *ext;
  out.region.reset();
  // The placement goes into exactly one of two places. With a child it sits in the profile and the
  // node's transform stays default; without one the node carries it and the profile's is default.
  // Setting both would apply it twice.
  out.profile = doc::Profile{std::move(*regions), children.empty() ? doc::Transform{} : t};
  FromSketch result;
  result.extrusion = std::move(out);
  result.parent = s->parent;
  result.index = sibling_index(d.nodes, sketch).value_or(0) + 1;
  result.transform = children.empty() ? t : doc::Transform{};
  return result;
}

Result apply_op(Document& d, const op::AddFeature& c) {
  if (auto ok = feature::check_feature(c.feature); !ok) return std::unexpected(std::move(ok.error()));
  doc::Feature feat = c.feature;
  std::optional<FromSketch> from;
  if (c.from_sketch) {
    auto f = feature_from_sketch(d, c.feature, *c.from_sketch, c.children);
    if (!f) return std::unexpected(std::move(f.error()));
    feat = f->extrusion;
    from = std::move(*f);
  }
  std::vector<std::uint64_t> children;
  std::unordered_set<std::uint64_t> seen;
  // Each input must exist, and repeats are dropped with the order kept: 4, 7, 4 becomes 4, 7. The
  // order matters because the first input decides where the feature goes.
  for (std::uint64_t id : c.children) {
    if (!find_node(d.nodes, id)) return std::unexpected(doc::DocError::no_such_node(id));
    if (seen.insert(id).second) children.push_back(id);
  }
  std::optional<std::uint64_t> parent;
  std::optional<std::uint64_t> index;
  // The place comes from the first child, else from the sketch, else from the command. The
  // command's own parent therefore counts only when there is neither child nor sketch.
  if (!children.empty()) {
    parent = find_node(d.nodes, children[0])->parent;
    index = sibling_index(d.nodes, children[0]);
  } else if (from) {
    parent = from->parent;
    index = from->index;
  } else {
    parent = c.parent;
  }
  auto id = allocate_node_id(d, c.id);
  if (!id) return std::unexpected(std::move(id.error()));
  // With inputs 5 and 3, where 5 lies inside 3, the feature would go into 3 and then 3 would have
  // to move under the feature, closing a loop. Such a set is refused before any node is added.
  if (parent) {
    // A child holds the place when it is the parent or one of its ancestors.
    const std::vector<std::uint64_t> up = ancestor_chain(d.nodes, *parent);
    const std::unordered_set<std::uint64_t> above(up.begin(), up.end());
    for (std::uint64_t child : children) {
      if (above.contains(child)) {
        return std::unexpected(
            doc::DocError::command("node " + std::to_string(child) + " holds where the feature would go"));
      }
    }
  }
  doc::Node node;
  node.id = *id;
  node.name = c.name ? *c.name : feature_default_name(feat);
  node.parent = parent;
  node.visible = true;
  // With inputs the node keeps the default transform, and a transform in the command is not used.
  // A sketch's placement likewise goes before the command's.
  if (children.empty()) node.transform = from ? from->transform : c.transform.value_or(doc::Transform{});
  node.kind = doc::kind::Feature{std::move(feat)};
  std::vector<Command> steps;
  // The node has to be added first, since each move names it as the new parent. The index was read
  // before this, while the first child still stood in its old place.
  steps.push_back(make(op::AddNode{std::move(node), index}));
  for (std::uint64_t child : children) steps.push_back(make(op::Move{child, *id, std::nullopt}));
  return apply_batch(d, steps);
}

}  // namespace corvantile::command
