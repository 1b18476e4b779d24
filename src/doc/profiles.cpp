/*
 * Turns project nodes into flat sketches and sketches into closed regions. A node's kind and view
 * choose how its sketch is built: text outlines, drawn entities, vector art, or a mesh cut or
 * silhouette. Each of the builds made here runs inside a memo whose key has to cover what the
 * build reads. For regions, the closed paths are combined and nested first, then converted to
 * scaled loops, and a picked point is tested against the unscaled nesting.
 */
#include "doc/profiles.h"

#include <cmath>
#include <functional>
#include <utility>

#include "core/extrude/sound_regions.h"
#include "core/geom/region_nesting.h"
#include "core/section/section.h"
#include "core/util/math_constants.h"
#include "core/vector/clean_profiles.h"
#include "core/vector/text_sketch.h"
#include "doc/inputs.h"
#include "doc/sketch.h"

namespace corvantile::sketch {

using geom2d::Path2D;

bool is_sketch_view(doc::NodeView v) {
  using V = doc::NodeView;
  return v == V::Sketch || v == V::Section || v == V::Project || v == V::TextSketch;
}

options::TextOptions text_options(const options::OptionsJson& o) {
  options::TextOptions t = o.text;
  t.font = o.text.font ? o.text.font : o.sketch.font;
  return t;
}

doc::DocResult<SketchPtr> text_outlines(cache::DocCache& cache, const doc::Document& project,
                                        std::uint64_t node_id, const options::OptionsJson& o) {
  auto memo = cache.node_memo(node_id);
  const options::TextOptions text = text_options(o);
  const options::VectorOptions vector = vector_options(o);
  // The key is made from this form of the vector options while the build below uses the full ones,
  // so an option that sketch_key_options drops must not change the outlines.
  const options::VectorOptions keyed = sketch_key_options(vector);
  // The build reads the project's fonts, which are no part of the node's options, so they need a
  // key part of their own.
  const std::string fonts_key = cache::font_key(project);
  const doc::TextOptionsPart text_part(text);
  const doc::VectorOptionsPart vector_part(keyed);
  const doc::TextPart font_part(fonts_key);
  return cache::memoised(*memo, cache::memo_key({text_part, vector_part, font_part}),
                         [&]() -> doc::DocResult<geom2d::VectorSketch> {
                           std::vector<cache::SharedBytes> fonts;
                           for (const auto& f : project_fonts(project)) fonts.push_back(f.data);
                           auto r = vector::text_to_sketch(text, vector, fonts, svg::FontAdvice::ProjectText);
                           if (!r) return std::unexpected(doc::DocError::from_core(std::move(r.error())));
                           note_ignored_font_folder(o, r->report.notes);
                           return std::move(*r);
                         });
}

doc::DocResult<SketchPtr> sketch_profiles(cache::DocCache& cache, std::uint64_t node_id,
                                          const doc::EntityList& entities, const options::OptionsJson& o) {
  auto memo = cache.node_memo(node_id);
  const options::VectorOptions vector = vector_options(o);
  const options::VectorOptions keyed = sketch_key_options(vector);
  const doc::EntitiesPart entities_part(entities);
  const doc::VectorOptionsPart vector_part(keyed);
  return cache::memoised(
      *memo, cache::memo_key({entities_part, vector_part}), [&]() -> doc::DocResult<geom2d::VectorSketch> {
        if (entities.empty()) {
          return std::unexpected(doc::DocError::unsupported("the sketch is empty: draw something in it"));
        }
        geom2d::RawSketch raw;
        // The entities are converted only within the build, so a memo hit does no work on the
        // geometry.
        raw.paths = entity_paths(entities);
        auto r = geom2d::clean_profiles(std::move(raw), vector);
        if (!r) return std::unexpected(doc::DocError::from_core(std::move(r.error())));
        return std::move(*r);
      });
}

doc::DocResult<SketchPtr> import_sketch(cache::SharedInput& input, doc::NodeView view,
                                        const options::OptionsJson& o) {
  using V = doc::NodeView;
  // Refused before a key is made or the mesh is placed. A Project view needs no positions and
  // passes.
  if (view == V::Section && o.section.at.empty()) {
    return std::unexpected(doc::DocError::from_core(
        core::CoreError::invalid_option("give at least one position to section at")));
  }
  if (view != V::Section && view != V::Project) return vector_import(input, o);
  const options::MeshOptions load_key = cache::load_key_options(cache::mesh_options(o, input.name));
  const options::VectorOptions keyed = sketch_key_options(outline_options(o));
  // Section and Project results share the input's `sections` memo. Without the view in the key, a
  // cut and a silhouette made with the same options would be taken for each other.
  const doc::NodeViewPart view_part(view);
  const doc::MeshOptionsPart mesh_part(load_key);
  const doc::SectionOptionsPart section_part(o.section);
  const doc::VectorOptionsPart outline_part(keyed);
  return cache::memoised(
      input.sections, cache::memo_key({view_part, mesh_part, section_part, outline_part}),
      [&]() -> doc::DocResult<geom2d::VectorSketch> {
        auto placed = cache::positioned_mesh(input, o);
        // This error is a document error already and is passed on as it is; those of the section
        // functions below are core errors and need from_core.
        if (!placed) return std::unexpected(std::move(placed.error()));
        const options::VectorOptions outline = outline_options(o);
        const auto meshes = section::body_meshes(std::move(placed->bodies));
        auto r = view == V::Section
                     ? section::section_meshes(meshes, std::move(placed->report),
                                               o.mesh_to_solid.merge_distance, o.section, outline)
                     : section::silhouette_meshes(meshes, std::move(placed->report), o.section.axis, outline);
        if (!r) return std::unexpected(doc::DocError::from_core(std::move(r.error())));
        return std::move(*r);
      });
}

doc::DocResult<SketchPtr> node_sketch(cache::DocCache& cache, const doc::Document& project,
                                      const doc::Node& node, const options::OptionsJson& o) {
  using V = doc::NodeView;
  // Kind and view must both fit. An import shown in some other view fails all three tests and ends
  // in the error at the bottom.
  if (const auto* imp = std::get_if<doc::kind::Import>(&node.kind); imp && is_sketch_view(imp->view)) {
    auto input = cache::input_record(cache, project, node);
    if (!input) return std::unexpected(std::move(input.error()));
    return import_sketch(**input, imp->view, o);
  }
  if (const auto* t = std::get_if<doc::kind::Text>(&node.kind); t && t->view == V::TextSketch) {
    return text_outlines(cache, project, node.id, o);
  }
  if (const auto* s = std::get_if<doc::kind::Sketch>(&node.kind); s && s->view == V::Sketch) {
    return sketch_profiles(cache, node.id, s->entities, o);
  }
  return std::unexpected(doc::DocError::unsupported(node.name + " isn't a sketch"));
}

namespace {

// The option set of a node that can show as a sketch, when it does.
const options::OptionsJson* profile_source_options(const doc::Node& node) {
  return std::visit(
      [](const auto& k) -> const options::OptionsJson* {
        using K = std::decay_t<decltype(k)>;
        // The visitor is compiled for each node kind, so this has to be decided at compile time:
        // the other branch must not touch `view` or `options`, which a kind may not have.
        if constexpr (std::is_same_v<K, doc::kind::Import> || std::is_same_v<K, doc::kind::Text> ||
                      std::is_same_v<K, doc::kind::Sketch>) {
          // The pointer leads to options held through the node, so it is good only while the node
          // is unchanged.
          return is_sketch_view(k.view) ? &*k.options : nullptr;
        } else {
          return nullptr;
        }
      },
      node.kind);
}

}  // namespace

doc::DocResult<std::vector<doc::ProfileRegion>> node_profiles(cache::DocCache& cache,
                                                              const doc::Document& project,
                                                              const doc::Node& node,
                                                              std::optional<doc::Point2> pick, double scale) {
  const options::OptionsJson* own = profile_source_options(node);
  if (!own) {
    return std::unexpected(
        doc::DocError::unsupported(node.name + " isn't a profile: use a sketch (or art shown as a sketch)"));
  }
  const options::OptionsJson o = *own;
  auto sketch = node_sketch(cache, project, node, o);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  return regions_of(**sketch, node.name, vector_options(o).flatten_tolerance, pick, scale);
}

doc::ProfileLoop path_to_loop(const Path2D& path, double s) {
  auto sc = [s](geom2d::Point2 p) { return doc::Point2{p.x * s, p.y * s}; };
  doc::ProfileLoop loop;
  // Segments carry no start point: each one begins where the one before it ended, so their order
  // has to be kept.
  loop.start = sc(path.start);
  for (const auto& seg : path.segs) {
    if (const auto* l = std::get_if<geom2d::LineSeg>(&seg)) {
      loop.segs.emplace_back(doc::seg::Line{sc(l->to)});
    } else if (const auto* c = std::get_if<geom2d::CubicSeg>(&seg)) {
      loop.segs.emplace_back(doc::seg::Cubic{sc(c->c1), sc(c->c2), sc(c->to)});
    } else {
      const auto& a = std::get<geom2d::ArcSeg>(seg);
      double w = 0.0;
      if (a.ccw) {
        // The counterclockwise sweep, brought into one positive turn: from 350 to 10 degrees the
        // difference is -340, and adding 360 gives 20.
        w = std::fmod(a.end_angle - a.start_angle, kTwoPi);
        if (w < 0) w += kTwoPi;
        // Equal angles stand for a full circle, not for an arc of no length. The tolerance also
        // catches a difference that rounding left just above zero.
        if (w < 1e-12) w = kTwoPi;
      } else {
        // Clockwise, the difference is taken the other way round and its sign turned at the end:
        // from 10 to 350 degrees e is 20 and w is -20.
        double e = std::fmod(a.start_angle - a.end_angle, kTwoPi);
        if (e < 0) e += kTwoPi;
        w = e < 1e-12 ? -kTwoPi : -e;
      }
      // An arc piece is given by its start, a point on the way and its end. A full circle as one
      // piece would start and end at the same point, which fixes no circle, so a larger sweep is
      // halved: 270 degrees become two pieces of 135.
      const int n = std::abs(w) > 3.141592652589793 ? 2 : 1;
      for (int k = 0; k < n; ++k) {
        const double t0 = a.start_angle + k * w / n;
        const double t1 = a.start_angle + (k + 1) * w / n;
        // The middle angle of the piece gives the point on the way. A full counterclockwise turn
        // from 0 passes 90 to end at 180, then passes 270 to end at 360.
        const double m = (t0 + t1) / 2.0;
        const geom2d::Point2 via{a.center.x + a.radius * std::cos(m), a.center.y + a.radius * std::sin(m)};
        const geom2d::Point2 to{a.center.x + a.radius * std::cos(t1), a.center.y + a.radius * std::sin(t1)};
        loop.segs.emplace_back(doc::seg::Arc{sc(via), sc(to)});
      }
    }
  }
  return loop;
}

// Counts the edges crossed by a ray from p towards larger x; an odd count means inside. For the
// square (0,0), (2,0), (2,2), (0,2) and p = (1,1), only the edge at x = 2 lies to the right, so
// the answer is true. An empty polygon holds nothing.
bool polygon_contains(const std::vector<geom2d::Point2>& poly, geom2d::Point2 p) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& pi = poly[i];
    // The vertex before pi; for i = 0 this is the last one, which closes the polygon without a
    // repeated point.
    const auto& pj = poly[(i + n - 1) % n];
    // A vertex level with p counts as not above it, so a ray through a vertex where the outline
    // goes on upwards counts one crossing, not two. A horizontal edge has both ends on the same
    // side and is skipped, which also keeps the division below from being by zero.
    if ((pi.y > p.y) != (pj.y > p.y)) {
      const double x = (p.y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x;
      if (x > p.x) inside = !inside;
    }
  }
  return inside;
}

doc::DocResult<std::vector<doc::ProfileRegion>> regions_of(const geom2d::VectorSketch& sketch,
                                                           const std::string& name, double flatten_tolerance,
                                                           std::optional<doc::Point2> pick, double scale) {
  std::vector<std::reference_wrapper<const Path2D>> closed;
  // Open paths bound no area and are left out; they cause an error only when no closed path
  // remains.
  for (const auto& p : sketch.paths) {
    if (p.closed) closed.emplace_back(p);
  }
  if (closed.empty())
    return std::unexpected(doc::DocError::unsupported(name + " has no closed shapes to sweep"));
  // Profiles that cross, overlap or touch are combined as they nest, as
  // an extrusion of the sketch combines them.
  core::CoreResult<extrude::LayerRegions> sound =
      extrude::layer_regions(name, closed.front().get().layer, closed, flatten_tolerance);
  if (!sound) return std::unexpected(doc::DocError::from_core(std::move(sound.error())));
  // The nesting's indexes refer to these paths, not to those in `closed`: one index picks a loop
  // in nest.loops and its path here.
  const std::vector<std::reference_wrapper<const Path2D>>& paths = sound->paths;
  const geom2d::LoopNesting& nest = sound->nesting;
  auto region_of = [&](const geom2d::LoopRegion& r) {
    doc::ProfileRegion out;
    out.outer = path_to_loop(paths[r.outer].get(), scale);
    for (auto h : r.holes) out.holes.push_back(path_to_loop(paths[h].get(), scale));
    return out;
  };
  std::vector<doc::ProfileRegion> regions;
  if (!pick) {
    for (const auto& r : nest.regions) regions.push_back(region_of(r));
    return regions;
  }
  // The pick is in the sketch's own units. With a scale of 10, a returned corner at (20, 0) is
  // tested as (2, 0).
  const geom2d::Point2 at{(*pick)[0], (*pick)[1]};
  for (const auto& r : nest.regions) {
    // The test uses the nesting's point polygon while the result is made from the path with its
    // curves, so a pick very close to a curve is decided by the polygon.
    const auto& outer = nest.loops[r.outer];
    if (outer.size() < 3 || !polygon_contains(outer, at)) continue;
    bool in_hole = false;
    for (auto h : r.holes) {
      const auto& hole = nest.loops[h];
      if (hole.size() >= 3 && polygon_contains(hole, at)) in_hole = true;
    }
    // The search goes on after a hole, because a shape lying in that hole may be a region of its
    // own that holds the point.
    if (in_hole) continue;
    regions.push_back(region_of(r));
    return regions;
  }
  return std::unexpected(doc::DocError::unsupported(name + " has no closed shape at the picked point"));
}

}  // namespace corvantile::sketch
