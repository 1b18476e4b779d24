/*
 * Decides whether nodes, shapes and transforms hold values the document may keep, and converts
 * export settings to and from JSON. `check_node` branches on the node's kind; a sketch goes on to
 * `check_shape` for each entity, and a feature to the feature checks. `changed_entities_pass` is
 * the shorter route for an edited sketch: it looks only at blocks that the old list doesn't share.
 * The checks stop at the first problem, and none of them alters what it is given.
 */
#include "doc/command_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/util/overloaded.h"
#include "doc/feature_check.h"

namespace corvantile::command {

namespace {

using doc::DocError;
using doc::NodeView;

// `isfinite` is false for NaN as well as for both infinities, so one test covers all three.
template <std::size_t N>
bool finite(const std::array<double, N>& p) {
  return std::all_of(p.begin(), p.end(), [](double x) { return std::isfinite(x); });
}

// True for an empty list; a caller that needs points must test the size itself.
bool finite_points(const std::vector<doc::Point2>& points) {
  return std::all_of(points.begin(), points.end(), [](const doc::Point2& p) { return finite(p); });
}

// Returns the bare `unexpected`, which converts to a DocResult of whatever value type the calling
// check has.
std::unexpected<DocError> invalid(std::string text) {
  return std::unexpected(DocError::invalid(std::move(text)));
}
std::unexpected<DocError> unsupported(std::string text) {
  return std::unexpected(DocError::unsupported(std::move(text)));
}

// Solidify, Section and Project need a mesh, Sketch and Extrude need vector art, and Split and the
// two text views fail for each input. An Svg import thus passes with Extrude and fails with
// Section.
doc::DocResult<void> check_import_view(const doc::kind::Import& import) {
  const bool mesh = is_mesh_input(import.input);
  switch (import.view) {
    case NodeView::Split:
      return invalid("a node shows a solid; one file per body is an export setting (split)");
    case NodeView::Solidify:
      if (!mesh) return unsupported("this pipeline takes a mesh (STL, 3MF, OBJ, PLY, glTF)");
      break;
    case NodeView::Section:
      if (!mesh) return unsupported("section takes a mesh; vector art is already a sketch");
      break;
    case NodeView::Project:
      if (!mesh) return unsupported("project takes a mesh; vector art is already a sketch");
      break;
    case NodeView::Sketch:
      if (mesh) return unsupported("this pipeline takes vector art (SVG, DXF)");
      break;
    case NodeView::Extrude:
      if (mesh) return unsupported("extrude takes vector art (SVG, DXF); a mesh is already a solid");
      break;
    case NodeView::TextSketch:
    case NodeView::ExtrudedText:
      return unsupported("text pipelines take text, not a file; use run_text");
  }
  return {};
}

// Ids must be unique and below `next_entity`, so that the next id handed out is free. Ids 1 and 2
// pass with a `next_entity` of 3; with 2, entity 2 fails.
doc::DocResult<void> check_sketch(const doc::kind::Sketch& sketch) {
  if (sketch.view != NodeView::Sketch && sketch.view != NodeView::Extrude)
    return invalid("a sketch shows as sketch or extrude");
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(sketch.entities.size());
  for (const doc::Entity& e : sketch.entities) {
    // The insert runs first and reports a repeat through `second`; both faults share one message.
    if (!seen.insert(e.id).second || e.id >= sketch.next_entity)
      return invalid(fmt::format("sketch entity id {} is used twice or isn't below next_entity", e.id));
    if (auto ok = check_shape(e.shape); !ok) return ok;
  }
  return {};
}

}  // namespace

// Relies on `before` having passed the full check, and on `next_entity` not having dropped below
// ids in shared blocks, which aren't looked at again. Take blocks {1,2} and {3,5}, the second
// replaced by {3,6}, with `next_entity` 7: 3 was freed and 6 is above the old maximum of 5, so it
// passes. An unused 4 would be turned down too, so false means only that this short check can't
// vouch for the list.
bool changed_entities_pass(const doc::EntityList& before, const doc::EntityList& after,
                           std::uint32_t next_entity) {
  using Block = doc::EntityList::Block;
  // Blocks are matched by address, not by content: a rebuilt block with equal entities counts as
  // new and is checked again.
  std::unordered_set<const Block*> old_blocks;
  std::unordered_set<const Block*> new_blocks;
  for (const auto& b : before.blocks()) old_blocks.insert(b.get());
  for (const auto& b : after.blocks()) new_blocks.insert(b.get());
  // The ids of the blocks that went: an entity that kept its id comes from
  // one of them. Every other id of `before` stands in a block both share.
  std::unordered_set<std::uint32_t> freed;
  // Taken over shared blocks as well, since an id above it can't clash with one of theirs. For an
  // empty `before` it stays 0, so an entity with id 0 is then turned down.
  std::uint32_t before_max = 0;
  for (const auto& b : before.blocks()) {
    before_max = std::max(before_max, b->max_id);
    if (!new_blocks.contains(b.get()))
      for (const doc::Entity& e : b->entities) freed.insert(e.id);
  }
  // Holds ids from new blocks only; a clash with a shared block is caught by the `freed` test
  // instead.
  std::unordered_set<std::uint32_t> seen;
  for (const auto& b : after.blocks()) {
    if (old_blocks.contains(b.get())) continue;
    for (const doc::Entity& e : b->entities) {
      // An id passes if it is new to this loop, below `next_entity`, and either above all old ids
      // or given up by a block that went.
      if (!seen.insert(e.id).second || e.id >= next_entity || (e.id <= before_max && !freed.contains(e.id)))
        return false;
      if (!check_shape(e.shape)) return false;
    }
  }
  return true;
}

// Names the two vector formats and takes the rest as meshes, so a new vector format must be added
// here or imports of it are checked as meshes.
bool is_mesh_input(doc::InputKind kind) {
  return kind != doc::InputKind::Svg && kind != doc::InputKind::Dxf;
}

doc::DocResult<void> check_transform(const doc::Transform& t) {
  if (!finite(t.translate) || !finite(t.rotate)) return invalid("a transform's numbers must be finite");
  // Zero and negative scales fail, so a transform can't mirror.
  if (!std::isfinite(t.scale) || !(t.scale > 0.0)) return invalid("scale must be a positive number");
  return {};
}

// Allows for rounding: 1.0000005 passes for a plane and 1.00001 doesn't. Writing it as a negated
// `<=` makes a NaN scale fail too. Other kinds pass with whatever scale they have.
doc::DocResult<void> check_plane_scale(const doc::NodeKind& kind, double scale) {
  if (std::holds_alternative<doc::kind::Plane>(kind) && !(std::abs(scale - 1.0) <= 1e-6))
    return invalid("a plane can't be scaled");
  return {};
}

// Looks at the node's kind only; its transform is left to `check_transform` and
// `check_plane_scale`. Arms that return `{}` spell out the result type because `visit` needs the
// same type from each arm.
doc::DocResult<void> check_node(const doc::Node& node) {
  return std::visit(Overloaded{
                        [](const doc::kind::Import& k) { return check_import_view(k); },
                        [](const doc::kind::Text& k) -> doc::DocResult<void> {
                          if (k.view != NodeView::TextSketch && k.view != NodeView::ExtrudedText)
                            return invalid("text shows as textSketch or extrudedText");
                          return {};
                        },
                        [](const doc::kind::Sketch& k) { return check_sketch(k); },
                        [](const doc::kind::Group&) -> doc::DocResult<void> { return {}; },
                        [](const doc::kind::Plane&) -> doc::DocResult<void> { return {}; },
                        [](const doc::kind::Feature& k) { return feature::check_feature(k.feature); },
                    },
                    node.kind);
}

// The last arm is generic and takes the shapes that have no arm of their own. A new shape with a
// `points` member would fall into it unnoticed; one without wouldn't compile.
doc::DocResult<void> check_shape(const doc::Shape& shape) {
  return std::visit(Overloaded{
                        [](const doc::shape::Line& l) -> doc::DocResult<void> {
                          // Only finiteness counts, so a line whose two ends coincide passes.
                          if (!finite(l.a) || !finite(l.b)) return invalid("a line's points must be finite");
                          return {};
                        },
                        [](const doc::shape::Arc& a) -> doc::DocResult<void> {
                          const auto fail = [] {
                            return invalid("an arc's three points must be finite and not in a line");
                          };
                          if (!finite(a.start) || !finite(a.through) || !finite(a.end)) return fail();
                          const auto [x1, y1] = a.start;
                          const auto [x2, y2] = a.through;
                          const auto [x3, y3] = a.end;
                          // The largest coordinate size, at least 1, which sets the scale for the
                          // test below.
                          const double s = std::max({1.0, std::abs(x1), std::abs(y1), std::abs(x2),
                                                     std::abs(y2), std::abs(x3), std::abs(y3)});
                          // Four times the signed area of the triangle through the three points,
                          // so it is 0 when they lie in a line or two coincide. Points (0,0),
                          // (1,1), (2,0) give -4; (0,0), (1,1), (2,2) give 0.
                          const double d = 2.0 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
                          // `d` grows with the square of the coordinates, hence `s * s`: the
                          // verdict is then the same for a large drawing as for a small one. The
                          // negated `>=` also fails a NaN, which huge finite coordinates can
                          // produce by overflow.
                          if (!(std::abs(d) >= 1e-12 * s * s)) return fail();
                          return {};
                        },
                        [](const doc::shape::Circle& c) -> doc::DocResult<void> {
                          if (!finite(c.center) || !std::isfinite(c.radius) || !(c.radius > 0.0))
                            return invalid("a circle needs a finite centre and a positive radius");
                          return {};
                        },
                        [](const doc::shape::Rect& r) -> doc::DocResult<void> {
                          // The corners may come in either order, and equal ones pass.
                          if (!finite(r.a) || !finite(r.b))
                            return invalid("a rectangle's corners must be finite");
                          return {};
                        },
                        [](const auto& p) -> doc::DocResult<void> {  // polyline, spline
                          if (p.points.size() < 2 || !finite_points(p.points))
                            return invalid("a polyline or spline needs two or more finite points");
                          return {};
                        },
                    },
                    shape);
}

// The counterpart of `export_settings_from_value`: the keys here must match its field names, and
// the format's name must be one that kExportFormatNames holds.
doc::Json export_settings_to_value(const doc::ExportSettings& settings) {
  doc::Json out = doc::Json::object();
  out["format"] = std::string(core::format_row(settings.format).name);
  // Without a name the key is left out, not written as null.
  if (settings.name) out["name"] = *settings.name;
  out["split"] = settings.split;
  out["options"] = settings.options;
  return out;
}

// Works on a default-built result, so a field whose reader isn't called keeps its default. The
// switch goes by position in `kFields`, and reordering that table means reordering the cases.
doc::ReadResult<doc::ExportSettings> export_settings_from_value(const doc::Json& v) {
  static constexpr std::array<doc::FieldDef, 4> kFields{
      {{"format", false}, {"name", false}, {"split", false}, {"options", false}}};
  doc::ExportSettings out;
  doc::ReadResult<void> r = doc::read_struct(
      v, doc::Mode::Direct, "struct ExportSettings", kFields,
      [&](std::size_t i, const doc::Json& e) -> doc::ReadResult<void> {
        switch (i) {
          case 0: {
            doc::ReadResult<std::size_t> f =
                value_read::read_variant(e, doc::Mode::Direct, doc::kExportFormatNames);
            if (!f) return std::unexpected(std::move(f.error()));
            // The position of the name becomes the enum value, so kExportFormatNames must list the
            // names in the order of ExportFormat's values.
            out.format = static_cast<doc::ExportFormat>(*f);
            return {};
          }
          case 1:
            return doc::assign(
                value_read::read_optional(e, [](const doc::Json& x) { return value_read::read_string(x); }),
                out.name);
          case 2:
            return doc::assign(value_read::read_bool(e), out.split);
          default:
            // The options are taken as they come, with no check of their form here.
            out.options = e;
            return {};
        }
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace corvantile::command
