// Sketch editing commands: add, replace and remove shapes, and combine or
// offset closed shapes through the 2D pipeline.

#include "doc/command_sketch.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/geom/clip.h"
#include "core/geom/flatten.h"
#include "core/geom/offset_profiles.h"
#include "core/geom/size_fit.h"
#include "core/util/math_constants.h"
#include "core/vector/clean_profiles.h"
#include "doc/command_apply.h"
#include "doc/command_arms.h"
#include "doc/command_checks.h"
#include "doc/command_tree.h"
#include "doc/sketch.h"
#include "doc/write.h"

namespace corvantile::command {

namespace {

// Offsets are worked out to 1e-5 mm, which a double keeps up to about 1e10:
// shapes and their offsets reach at most this far from the origin.
constexpr double kMaxOffsetReach = 1e9;  // the ±1e9 mm of the message

// How far from the origin the shapes and their offset by `distance` reach.
double offset_reach(std::span<const geom2d::Path2D> paths, double distance) {
  // The farthest edge of the bounding box from either axis, plus the size of the offset whatever
  // its sign: a box from -20 to 50 offset by -5 reaches 55.
  const geom2d::PathBounds b = geom2d::paths_bounds(paths);
  return std::max({std::abs(b.min_x), std::abs(b.min_y), std::abs(b.max_x), std::abs(b.max_y)}) +
         std::abs(distance);
}

// The 2D pipeline sizes its tolerances by how far the coordinates reach, so
// shapes that are small beside their distance from the origin (a 5 mm
// circle 400 m out) would lose their small regions: those are combined and
// offset moved next to the origin, then moved back. Shapes near the origin
// stay where they are.
geom2d::Point2 working_shift(std::span<const geom2d::Path2D> paths) {
  const geom2d::PathBounds b = geom2d::paths_bounds(paths);
  const double reach = std::max({std::abs(b.min_x), std::abs(b.min_y), std::abs(b.max_x), std::abs(b.max_y)});
  // The 1e-3 floor gives a shape with no size an extent to compare with.
  const double extent = std::max({b.max_x - b.min_x, b.max_y - b.min_y, 1e-3});
  // A 5 mm circle at x = 400000 has a reach of about 400002.5, far over 16 * 5 = 80, so it is
  // shifted by -400000. Written as a negated test so that a NaN gives no shift.
  if (!(reach > 16.0 * extent)) return {0.0, 0.0};
  // Whole millimetres, so the shift and its negation, which the callers use to move the result
  // back, are the same round number.
  return {-std::round((b.min_x + b.max_x) / 2.0), -std::round((b.min_y + b.max_y) / 2.0)};
}

std::vector<geom2d::Path2D> moved(std::vector<geom2d::Path2D> paths, geom2d::Point2 by) {
  // A zero shift leaves the coordinates untouched instead of passing them through a transform that
  // changes nothing.
  if (by.x != 0.0 || by.y != 0.0)
    for (geom2d::Path2D& p : paths) geom2d::scale_translate_path(p, 1.0, by.x, by.y);
  return paths;
}

doc::DocError not_a_sketch(std::uint64_t id) {
  return doc::DocError::command("node " + std::to_string(id) + " isn't a sketch");
}

doc::DocError missing_entities() {
  return doc::DocError::command("the sketch doesn't have all those entities");
}

// The arc's sweep turned the arc's way: (0, 2π] counter-clockwise,
// [-2π, 0) clockwise.
double normalised_sweep(const geom2d::ArcSeg& a) {
  double d = a.end_angle - a.start_angle;
  // An infinite sweep would keep the loops below running for ever, so it goes back as it is, and
  // the tolerance test in `as_circle` then rejects it.
  if (!std::isfinite(d)) return d;
  // The loops add one turn at a time, so a sweep of many turns is cut down first. fmod keeps the
  // sign, which may still be the wrong one for the arc's way; the loops put that right.
  if (std::abs(d) > 64 * kTwoPi) d = std::fmod(d, kTwoPi);
  // A counter-clockwise arc from 270° to 90° starts as -180° and becomes +180°. Equal angles give
  // a full turn, never an empty arc, because zero fails both loops' end conditions.
  if (a.ccw) {
    while (d <= 0) d += kTwoPi;
  } else {
    while (d >= 0) d -= kTwoPi;
  }
  return d;
}

double round_nano(double v) {
  return std::round(v * 1e9) / 1e9;
}

doc::Point2 dp(geom2d::Point2 p) {
  return {p.x, p.y};
}

geom2d::Point2 arc_at(const geom2d::ArcSeg& a, double angle) {
  return {a.center.x + a.radius * std::cos(angle), a.center.y + a.radius * std::sin(angle)};
}

std::optional<doc::Shape> as_circle(const geom2d::Path2D& p) {
  // Only a path made wholly of arcs can be a circle. The first arc supplies the centre and radius
  // that the others are measured against.
  if (p.segs.empty() || !std::holds_alternative<geom2d::ArcSeg>(p.segs[0])) return std::nullopt;
  const auto& first = std::get<geom2d::ArcSeg>(p.segs[0]);
  const double r0 = first.radius;
  // The allowed difference grows with the radius but not below that of a 1 mm one: 5e-5 mm for a
  // radius of 50, 1e-6 mm for a radius of 0.2.
  const double w = std::max(r0, 1.0) * 1e-6;
  double total = 0.0;
  for (const auto& s : p.segs) {
    const auto* a = std::get_if<geom2d::ArcSeg>(&s);
    if (!a) return std::nullopt;
    if (!(std::hypot(a->center.x - first.center.x, a->center.y - first.center.y) < w)) return std::nullopt;
    if (!(std::abs(a->radius - r0) < w)) return std::nullopt;
    // Sweeps are added with their signs, so two half turns the same way make a circle, while a
    // half turn out and back adds up to zero and doesn't.
    total += normalised_sweep(*a);
  }
  if (!(std::abs(std::abs(total) - kTwoPi) < 1e-6)) return std::nullopt;
  // Rounding to nine decimals drops the floating-point residue of the operation, so that a radius
  // of 4.9999999999998 is stored as 5.
  return doc::shape::Circle{{round_nano(first.center.x), round_nano(first.center.y)}, round_nano(r0)};
}

void append_outline_shapes(const geom2d::Path2D& p, std::vector<doc::Shape>& out) {
  // A path without segments also counts as straight, since all_of holds for an empty range;
  // `as_circle` and the loop below are only reached with at least one arc or other curved segment.
  const bool straight = std::ranges::all_of(
      p.segs, [](const geom2d::PathSeg& s) { return std::holds_alternative<geom2d::LineSeg>(s); });
  if (straight) {
    std::vector<geom2d::Point2> pts = geom2d::flatten_path(p, 0.01).points;
    if (pts.size() < 2) return;
    // The closed flag stands for the last edge, so a repeated start point is dropped: a square
    // flattened to five points is stored with four.
    if (pts.back() == pts.front()) pts.pop_back();
    // Two corners or fewer enclose no area, so such an outline yields no shape at all.
    if (pts.size() <= 2) return;
    doc::shape::Polyline pl;
    pl.closed = true;
    for (auto q : pts) pl.points.push_back(dp(q));
    out.emplace_back(std::move(pl));
    return;
  }
  if (auto c = as_circle(p)) {
    out.push_back(std::move(*c));
    return;
  }
  // The running end point: the next shape starts exactly where the last one ended, which keeps the
  // chain joined even if an arc's computed end differs a little from the path's own numbers.
  geom2d::Point2 c = p.start;
  for (const auto& s : p.segs) {
    if (const auto* a = std::get_if<geom2d::ArcSeg>(&s)) {
      const double d = normalised_sweep(*a);
      const geom2d::Point2 end = arc_at(*a, a->end_angle);
      // The arc is stored by start, middle and end points, so its way round depends on the middle
      // one. Half the normalised sweep puts it on the right side: from 270° to 90°
      // counter-clockwise it lies at 360°, not at 180°.
      out.emplace_back(doc::shape::Arc{dp(c), dp(arc_at(*a, a->start_angle + d / 2)), dp(end)});
      c = end;
    } else {
      const geom2d::Point2 end = geom2d::segment_end(s);
      out.emplace_back(doc::shape::Line{dp(c), dp(end)});
      c = end;
    }
  }
}

}  // namespace

doc::DocResult<SketchEntities> sketch_entities(std::span<const doc::Node> nodes, std::uint64_t id) {
  const doc::Node* n = find_node(nodes, id);
  if (!n) return std::unexpected(doc::DocError::no_such_node(id));
  const auto* s = std::get_if<doc::kind::Sketch>(&n->kind);
  if (!s) return std::unexpected(not_a_sketch(id));
  return SketchEntities{s->entities, s->next_entity};
}

doc::DocResult<Applied> commit_sketch(doc::Document& d, std::uint64_t id, doc::EntityList entities,
                                      std::uint64_t next_entity) {
  std::vector<Command> steps;
  steps.push_back(make(op::Set{id, "next_entity", doc::Json(next_entity)}));
  // The JSON value stays null because the list itself travels in the last member.
  steps.push_back(make(op::Set{id, "entities", doc::Json(), std::move(entities)}));
  return apply_batch(d, steps);
}

namespace {

// The positions of the entities whose id is listed, ascending: found by id
// in a list whose ids ascend, else by one pass over it.
std::vector<std::size_t> listed_positions(const doc::EntityList& entities,
                                          std::span<const std::uint32_t> ids) {
  std::vector<std::size_t> out;
  if (entities.ids_ascending()) {
    // Ids may come in any order and more than once. With entities 1, 3, 7 the ids {7, 3, 7} give
    // positions 2, 1, 2, which the sort and unique below turn into 1, 2.
    for (std::uint32_t id : ids)
      if (std::optional<std::size_t> pos = entities.position_of(id)) out.push_back(*pos);
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  std::vector<std::uint32_t> sorted(ids.begin(), ids.end());
  std::ranges::sort(sorted);
  std::size_t pos = 0;
  for (const doc::Entity& e : entities) {
    // Walking the list in order yields ascending positions without a sort, and an id listed twice
    // still gives its entity once.
    if (std::ranges::binary_search(sorted, e.id)) out.push_back(pos);
    ++pos;
  }
  return out;
}

}  // namespace

void remove_entities(doc::EntityList& entities, std::span<const std::uint32_t> ids) {
  if (ids.empty()) return;
  // Ids that match no entity are passed over silently; a caller that minds compares the list's
  // size before and after.
  entities.erase_positions(listed_positions(entities, ids));
}

doc::DocResult<std::vector<geom2d::Path2D>> selected_profiles(std::span<const doc::Node> nodes,
                                                              std::uint64_t id,
                                                              const doc::EntityList& entities,
                                                              std::span<const std::uint32_t> ids) {
  doc::EntityList taken;
  for (std::size_t pos : listed_positions(entities, ids)) taken.push_back(entities[pos]);
  // A repeated id yields one position, so {4, 4} takes one entity for two ids and fails here just
  // as a missing id does.
  if (taken.size() != ids.size()) return std::unexpected(missing_entities());
  // Nothing chosen is no shape to work on, which the callers name in their
  // own words; the clean-up would only call it an empty drawing.
  if (taken.empty()) return std::vector<geom2d::Path2D>{};
  const doc::Node* n = find_node(nodes, id);
  const auto* sketch = n ? std::get_if<doc::kind::Sketch>(&n->kind) : nullptr;
  if (!sketch) return std::unexpected(n ? not_a_sketch(id) : doc::DocError::no_such_node(id));
  const auto& options = sketch->options;
  geom2d::RawSketch raw;
  raw.paths = sketch::entity_paths(taken);
  auto cleaned = geom2d::clean_profiles(std::move(raw), sketch::vector_options(options));
  if (!cleaned) return std::unexpected(doc::DocError::from_core(std::move(cleaned.error())));
  std::vector<geom2d::Path2D> closed;
  for (auto& p : cleaned->paths) {
    // Open paths are dropped without an error, so a selection of loose lines can come back empty;
    // the callers turn that into their own message.
    if (p.closed) closed.push_back(std::move(p));
  }
  return closed;
}

doc::DocResult<std::vector<geom2d::Path2D>> combine_operand(std::span<const doc::Node> nodes,
                                                            std::uint64_t id, const doc::EntityList& entities,
                                                            std::span<const std::uint32_t> ids) {
  auto p = selected_profiles(nodes, id, entities, ids);
  // Only a successful but empty result is replaced; an error from `selected_profiles` passes
  // through with its own message.
  if (p && p->empty()) return std::unexpected(doc::DocError::command("pick closed shapes to combine"));
  return p;
}

double sketch_tolerance(std::span<const doc::Node> nodes, std::uint64_t id) {
  const doc::Node* n = find_node(nodes, id);
  const auto* s = n ? std::get_if<doc::kind::Sketch>(&n->kind) : nullptr;
  // A missing node or one of another kind gets the default tolerance rather than an error. The
  // commands here call `sketch_entities` first, which has already refused both.
  return s ? s->options->sketch.tolerance : options::VectorOptions{}.tolerance;
}

std::vector<doc::Shape> outline_shapes(std::span<const geom2d::Path2D> outlines) {
  std::vector<doc::Shape> out;
  for (const auto& p : outlines) append_outline_shapes(p, out);
  return out;
}

doc::DocResult<Applied> outlines_to_entities(doc::Document& d, std::uint64_t id, doc::EntityList entities,
                                             std::uint64_t next_entity,
                                             std::span<const std::uint32_t> consumed,
                                             std::span<const geom2d::Path2D> outlines) {
  remove_entities(entities, consumed);
  for (auto& s : outline_shapes(outlines)) {
    // The cast can wrap, but the counter goes on in 64 bits: from 4294967295 two shapes leave it
    // at 4294967297, which `commit_sketch` can't store, so the whole edit fails.
    entities.push_back({static_cast<std::uint32_t>(next_entity), std::move(s)});
    ++next_entity;
  }
  return commit_sketch(d, id, std::move(entities), next_entity);
}

Result apply_op(Document& d, const op::SketchAdd& c) {
  auto s = sketch_entities(d.nodes, c.id);
  if (!s) return std::unexpected(std::move(s.error()));
  std::uint64_t n = s->next_entity;
  for (const auto& shape : c.shapes) {
    // The shapes go into a copy of the list, so a bad shape halfway through returns with the
    // document unchanged.
    if (auto ok = check_shape(shape); !ok) return std::unexpected(std::move(ok.error()));
    s->entities.push_back({static_cast<std::uint32_t>(n), shape});
    ++n;
  }
  return commit_sketch(d, c.id, std::move(s->entities), n);
}

Result apply_op(Document& d, const op::SketchSet& c) {
  if (auto ok = check_shape(c.shape); !ok) return std::unexpected(std::move(ok.error()));
  auto s = sketch_entities(d.nodes, c.id);
  if (!s) return std::unexpected(std::move(s.error()));
  const std::optional<std::size_t> pos = s->entities.position_of(c.entity);
  if (!pos) {
    return std::unexpected(doc::DocError::command("the sketch has no entity " + std::to_string(c.entity)));
  }
  // The entity keeps its id and its place in the list; only the shape changes, so the next entity
  // id is handed back as it was.
  s->entities.set(*pos, {c.entity, c.shape});
  return commit_sketch(d, c.id, std::move(s->entities), s->next_entity);
}

Result apply_op(Document& d, const op::SketchRemove& c) {
  auto s = sketch_entities(d.nodes, c.id);
  if (!s) return std::unexpected(std::move(s.error()));
  const std::size_t before = s->entities.size();
  remove_entities(s->entities, c.entities);
  // The number dropped must equal the number asked for, so an unknown or repeated id refuses the
  // whole command before anything is committed.
  if (before - s->entities.size() != c.entities.size()) return std::unexpected(missing_entities());
  return commit_sketch(d, c.id, std::move(s->entities), s->next_entity);
}

Result apply_op(Document& d, const op::SketchBoolean& c) {
  auto s = sketch_entities(d.nodes, c.id);
  if (!s) return std::unexpected(std::move(s.error()));
  auto a = combine_operand(d.nodes, c.id, s->entities, c.a);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = combine_operand(d.nodes, c.id, s->entities, c.b);
  if (!b) return std::unexpected(std::move(b.error()));
  const double t = sketch_tolerance(d.nodes, c.id);
  // Both operands need one common shift, or they would no longer lie as drawn relative to each
  // other. It is worked out from a copy because the originals are moved from below.
  std::vector<geom2d::Path2D> both = *a;
  both.insert(both.end(), b->begin(), b->end());
  const geom2d::Point2 shift = working_shift(both);
  const auto outlines =
      moved(clip::boolean_paths(moved(std::move(*a), shift), moved(std::move(*b), shift), c.combine, t),
            {-shift.x, -shift.y});
  std::vector<std::uint32_t> consumed = c.a;
  consumed.insert(consumed.end(), c.b.begin(), c.b.end());
  // An empty result is not refused here, unlike in an offset: the operands are removed and nothing
  // takes their place. An id in both operands does no harm, as `remove_entities` finds its
  // position once.
  return outlines_to_entities(d, c.id, std::move(s->entities), s->next_entity, consumed, outlines);
}

Result apply_op(Document& d, const op::SketchOffset& c) {
  if (!std::isfinite(c.distance) || c.distance == 0.0) {
    return std::unexpected(doc::DocError::invalid("an offset is a non-zero number of mm"));
  }
  auto s = sketch_entities(d.nodes, c.id);
  if (!s) return std::unexpected(std::move(s.error()));
  auto p = selected_profiles(d.nodes, c.id, s->entities, c.entities);
  if (!p) return std::unexpected(std::move(p.error()));
  if (p->empty()) return std::unexpected(doc::DocError::command("pick closed shapes to offset"));
  // Measured at the shapes' true place, before the shift, because the result is moved back there
  // and must keep its precision.
  if (offset_reach(*p, c.distance) > kMaxOffsetReach)
    return std::unexpected(
        doc::DocError::invalid("that offset reaches beyond ±1e9 mm, where offsets lose their precision"));
  const double t = sketch_tolerance(d.nodes, c.id);
  // Taken before the profiles are moved from in the next statement.
  const geom2d::Point2 shift = working_shift(*p);
  const auto outlines =
      moved(plines::offset_paths(moved(std::move(*p), shift), c.distance, t), {-shift.x, -shift.y});
  // Refused before the commit, so an inward offset that is too large leaves the original shapes in
  // the sketch.
  if (outlines.empty())
    return std::unexpected(doc::DocError::command("that offset shrinks the shapes to nothing"));
  return outlines_to_entities(d, c.id, std::move(s->entities), s->next_entity, c.entities, outlines);
}

}  // namespace corvantile::command
