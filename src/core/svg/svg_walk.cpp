/*
 * Flattens the SVG render tree into the flat path list held in the shared context. The group walk
 * recurses in document order and keeps the stack of enclosing ids. The path walk names, filters
 * and transforms each path, then emits its own geometry, its stroke's outline or both, as the
 * stroke option asks. Emission maps document pixels to millimetres and cuts the data into one path
 * per subpath. Scale, document size and chord bound must be set in the context before the walk
 * starts, since they are read as it goes.
 */
#include "core/svg/svg_walk.h"

#include <cmath>

#include "core/geom/stroke_crossings.h"
#include "core/svg/path_stroke.h"

namespace corvantile::svg {

namespace {

// In millimetres, since it is compared with points already mapped. Ends nearer than this count as
// meeting, so closing adds no sliver of a line.
constexpr double kCloseDistance = 1e-9;

// The list keeps the order of meeting and takes repeats; the set only answers whether a name was
// met. A caller that wants a name once must test the set first, as is done for layers but not for
// ids.
void add_name(SvgWalkContext& ctx, const std::string& name) {
  ctx.names.push_back(name);
  ctx.named.insert(name);
}

// High four bits first, always two digits: 171 is 10 and 11, giving "AB", and 5 gives "05".
std::string hex2(std::uint8_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 4], kDigits[v & 15]};
}

// By id, the innermost enclosing group with a non-empty id wins, and the path's own id plays no
// part. By colour, the name comes from the fill alone, and a new solid colour is also recorded in
// the context.
std::string layer_of(SvgWalkContext& ctx, const svg_tree::Path& path) {
  switch (ctx.options.layer_by) {
    case options::LayerSource::None:
      return ctx.options.layer;
    case options::LayerSource::Id:
      for (auto it = ctx.id_stack.rbegin(); it != ctx.id_stack.rend(); ++it) {
        if (!it->empty()) return *it;
      }
      return ctx.options.layer;
    case options::LayerSource::Color:
      break;
  }
  if (!path.fill) return "NO_FILL";
  switch (path.fill->paint.kind) {
    case svg_tree::PaintKind::Pattern:
      return "FILL_PATTERN";
    case svg_tree::PaintKind::LinearGradient:
    case svg_tree::PaintKind::RadialGradient:
      return "FILL_GRADIENT";
    case svg_tree::PaintKind::Color:
      break;
  }
  const svg_tree::Color c = path.fill->paint.color;
  // Red 255, green 128, blue 0 gives "FILL_FF8000". Equal colours give equal names, so the scan
  // below records each colour once.
  std::string name = "FILL_" + hex2(c.r) + hex2(c.g) + hex2(c.b);
  bool known = false;
  for (const auto& lc : ctx.layer_colors) known = known || lc.name == name;
  if (!known) ctx.layer_colors.push_back({name, c.r, c.g, c.b});
  return name;
}

// Expects data already in document pixels, while the stroke's width and dashes are still in the
// path's own units and are scaled here. The outline is emitted closed, without a fill group.
void stroke_to_outline(SvgWalkContext& ctx, const svg_tree::Path& path, const svg_tree::PathData& data,
                       const std::string& layer) {
  const svg_tree::Stroke& stroke = *path.stroke;
  const geom2d::Affine2& m = path.abs_transform;
  // The square root of the area scale gives one factor for all directions: scaling by 2 in x and 8
  // in y has determinant 16, so a width of 1 becomes 4.
  const double s = std::sqrt(std::abs(m.a * m.d - m.c * m.b));
  path_stroke::StrokeStyle style{stroke.width * s, stroke.miter_limit, stroke.cap, stroke.join};
  std::optional<svg_tree::PathData> dashed;
  if (!stroke.dasharray.empty()) {
    std::vector<double> pattern = stroke.dasharray;
    for (double& d : pattern) d *= s;
    if (path_stroke::is_valid_dash(pattern))
      dashed = path_stroke::dash_path(data, pattern, stroke.dash_offset * s);
  }
  auto outline = path_stroke::stroke_path(dashed ? *dashed : data, style, 1.0);
  if (!outline || outline->empty()) return;
  // An outline can make far more chords than its path: dashes cut a long
  // path into as many outlines as its length allows.
  const std::uint64_t chords = svg_tree::chord_count(*outline, geom2d::Affine2{}, ctx.chord_tolerance);
  // Charged before anything is emitted, so an outline that passes the bound leaves no partial
  // paths behind.
  if (!svg_tree::take_chords(ctx.chords, ctx.max_chords, chords)) {
    ctx.over_budget = true;
    return;
  }
  ++ctx.strokes_converted;
  // Everything from this index on belongs to this stroke. It is taken out so that crossings are
  // resolved among its own outlines only, and the results then go back at the same place in the
  // order.
  const std::size_t first = ctx.paths.size();
  emit_path(ctx, *outline, path.id, layer, true, std::nullopt);
  std::vector<geom2d::Path2D> emitted(std::make_move_iterator(ctx.paths.begin() + static_cast<long>(first)),
                                      std::make_move_iterator(ctx.paths.end()));
  ctx.paths.resize(first);
  if (emitted.empty()) return;
  clip::StrokeCrossings resolved =
      clip::resolve_stroke_crossings(std::move(emitted), ctx.options.flatten_tolerance);
  for (auto& p : resolved.paths) ctx.paths.push_back(std::move(p));
  if (resolved.merged) ++ctx.stroke_crossings;
}

// Names are recorded before the select and exclude tests, so the name list also covers paths that
// those tests leave out. Hidden paths return earlier and add none.
void walk_path(SvgWalkContext& ctx, const svg_tree::Path& path) {
  const options::VectorOptions& opt = ctx.options;
  if (!opt.include_hidden && !path.visible) {
    ++ctx.hidden;
    return;
  }
  if (!path.id.empty()) add_name(ctx, path.id);
  const std::string layer = layer_of(ctx, path);
  if (!ctx.named.count(layer)) add_name(ctx, layer);
  if (!opt.select.empty() && !is_selected_by(opt.select, ctx.id_stack, path.id, layer)) return;
  if (!opt.exclude.empty() && is_selected_by(opt.exclude, ctx.id_stack, path.id, layer)) {
    ++ctx.excluded;
    return;
  }
  ++ctx.selected;
  auto data = svg_tree::transform_path(path.data, path.abs_transform);
  if (!data) return;
  bool closed_fill = false;
  std::optional<std::uint64_t> group;
  if (path.fill) {
    // Stays false for a path without a fill, even if its data has a close.
    closed_fill = svg_tree::has_close(*data);
    // Numbers start at 1 when the counter starts at 0; one number is shared by all subpaths of the
    // element. Other fill rules leave the group empty.
    if (path.fill->rule == svg_tree::FillRule::NonZero) group = ++ctx.fill_groups;
  }
  const bool filled = path.fill.has_value();
  if (!path.stroke) {
    if (opt.strokes != options::StrokeMode::Drop || closed_fill)
      emit_path(ctx, *data, path.id, layer, false, group, filled);
    return;
  }
  switch (opt.strokes) {
    case options::StrokeMode::Centerline:
      emit_path(ctx, *data, path.id, layer, false, group, filled);
      return;
    case options::StrokeMode::Drop:
      if (closed_fill) {
        emit_path(ctx, *data, path.id, layer, false, group, filled);
      } else {
        ++ctx.stroke_only_dropped;
      }
      return;
    case options::StrokeMode::ToPath:
      stroke_to_outline(ctx, path, *data, layer);
      if (closed_fill) emit_path(ctx, *data, path.id, layer, false, group, filled);
      return;
  }
}

}  // namespace

// The hidden test returns before the id is pushed, so pushes and pops stay paired.
void walk_group(SvgWalkContext& ctx, const svg_tree::Group& group) {
  if (!ctx.options.include_hidden && group.opacity <= 0.0) {
    ++ctx.hidden;
    return;
  }
  if (group.clip_path && group.clip_path->viewport && !group.has_mask) {
    ++ctx.viewports_clipped;
  } else if (group.clip_path || group.has_mask) {
    ++ctx.clipped;
  }
  ctx.id_stack.push_back(group.id);
  if (!group.id.empty()) add_name(ctx, group.id);
  for (const svg_tree::Node& child : group.children) {
    // Breaking rather than returning still reaches the pop below, and each enclosing level stops
    // in the same way.
    if (ctx.over_budget) break;
    switch (svg_tree::node_kind(child)) {
      case svg_tree::NodeKind::Group:
        walk_group(ctx, std::get<svg_tree::Group>(child.item));
        break;
      case svg_tree::NodeKind::Path:
        walk_path(ctx, std::get<svg_tree::Path>(child.item));
        break;
      case svg_tree::NodeKind::Image:
        ++ctx.images;
        break;
      case svg_tree::NodeKind::Text:
        ++ctx.texts;
        // Text outlines are walked as an ordinary group, so their paths meet the same layer,
        // selection and stroke rules.
        walk_group(ctx, std::get<svg_tree::Text>(child.item).outlines);
        break;
    }
  }
  ctx.id_stack.pop_back();
}

// An enclosing id matches at any depth: listing "a" takes in a path inside group "b" inside group
// "a".
bool is_selected_by(std::span<const std::string> list, std::span<const std::string> id_stack,
                    std::string_view path_id, std::string_view layer) {
  for (const std::string& name : list) {
    if (name == path_id || name == layer) return true;
    for (const std::string& id : id_stack) {
      if (name == id) return true;
    }
  }
  return false;
}

void emit_path(SvgWalkContext& ctx, const svg_tree::PathData& data, std::string_view id,
               std::string_view layer, bool force_close, std::optional<std::uint64_t> group, bool filled) {
  auto map = [&](svg_tree::PathPoint p) {
    const double x = p.x * ctx.k;
    // Flips y: with a height of 100 mm and k of 0.5, a point at y 20 lands at 90.
    const double y = ctx.doc_height - p.y * ctx.k;
    return geom2d::Point2{ctx.mirror ? ctx.doc_width - x : x, y};
  };
  std::optional<geom2d::Path2D> building;
  geom2d::Point2 current{};
  std::size_t pi = 0;
  for (svg_tree::Verb v : data.verbs) {
    switch (v) {
      case svg_tree::Verb::Move: {
        finish_path(force_close, building, ctx.paths);
        geom2d::Path2D p;
        p.group = group;
        p.filled = filled;
        p.id = std::string(id);
        p.layer = std::string(layer);
        p.start = current = map(data.points[pi]);
        building = std::move(p);
        break;
      }
      case svg_tree::Verb::Line: {
        const geom2d::Point2 to = map(data.points[pi]);
        if (building) building->segs.push_back(geom2d::LineSeg{to});
        current = to;
        break;
      }
      case svg_tree::Verb::Quad: {
        if (!building) break;
        const geom2d::Point2 q = map(data.points[pi]);
        const geom2d::Point2 to = map(data.points[pi + 1]);
        // Raised to a cubic after mapping, which is sound because an affine map keeps Bézier
        // curves; the start point is needed, hence the tracking of the current point.
        const svg_tree::QuadControls c = svg_tree::quad_as_cubic(current, q, to);
        building->segs.push_back(geom2d::CubicSeg{c.c1, c.c2, to});
        current = to;
        break;
      }
      case svg_tree::Verb::Cubic: {
        if (!building) break;
        const geom2d::Point2 to = map(data.points[pi + 2]);
        building->segs.push_back(geom2d::CubicSeg{map(data.points[pi]), map(data.points[pi + 1]), to});
        current = to;
        break;
      }
      case svg_tree::Verb::Close: {
        if (!building) break;
        const geom2d::Point2 start = building->start;
        if (distance(geom2d::path_end(*building), start) > kCloseDistance) {
          building->segs.push_back(geom2d::LineSeg{start});
        }
        building->closed = true;
        finish_path(force_close, building, ctx.paths);
        current = start;
        break;
      }
    }
    // Runs for skipped verbs too, as their breaks leave only the switch; otherwise later verbs
    // would read the wrong points.
    pi += static_cast<std::size_t>(svg_tree::verb_points(v));
  }
  finish_path(force_close, building, ctx.paths);
}

void finish_path(bool force_close, std::optional<geom2d::Path2D>& building,
                 std::vector<geom2d::Path2D>& out) {
  if (!building) return;
  geom2d::Path2D p = std::move(*building);
  // A moved-from optional still holds a value, so without the reset the next call would finish an
  // emptied path again.
  building.reset();
  if (p.segs.empty()) return;
  if (force_close && !p.closed) {
    if (distance(geom2d::path_end(p), p.start) > kCloseDistance) p.segs.push_back(geom2d::LineSeg{p.start});
    p.closed = true;
  }
  out.push_back(std::move(p));
}

}  // namespace corvantile::svg
