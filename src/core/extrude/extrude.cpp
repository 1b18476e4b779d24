/*
 * Raises the closed profiles of a sketch into solids, layer by layer, and hands them to the
 * exporter. extrude_profiles groups paths by layer, has layer_regions sort them into outlines with
 * holes, and turns each region into oriented loops; STEP output gets planes and cylinders from
 * region_faces, other formats a triangle mesh from closed_cap_mesh. A body is kept only after a
 * check against the volume worked out from its own loops. extrude_and_export adds the file bytes,
 * while extrusion_notes runs the same steps without keeping bodies, to learn the warnings.
 */
#include "core/extrude/extrude.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/extrude/cap.h"
#include "core/extrude/sound_regions.h"
#include "core/geom/region_nesting.h"
#include "core/geom/size_fit.h"
#include "core/solid/body_check.h"
#include "core/step/export_file.h"
#include "core/util/ascii.h"

namespace corvantile::extrude {

namespace {

using geom2d::Path2D;
using geom3d::Vec3;
using model::Edge;
using model::Face;

Vec3 at_height(Point2 p, double z) {
  return {p.x, p.y, z};
}

// The edge along a loop edge's own curve at height z, from its start to its
// end or (`backwards`) from its end to its start.
Edge curve_edge(const LoopEdge& e, double z, bool backwards) {
  Edge out;
  out.start = at_height(backwards ? e.end : e.start, z);
  out.end = at_height(backwards ? e.start : e.end, z);
  if (e.kind == EdgeKind::Arc) {
    out.kind = model::EdgeKind::Circle;
    out.centre = at_height(e.centre, z);
    out.axis = {0, 0, 1};
    out.radius = e.radius;
    // Walking an arc from its end turns it the other way, so the flag flips with the direction.
    out.sense = backwards ? !e.ccw : e.ccw;
  } else {
    out.sense = !backwards;
  }
  return out;
}

Edge rising(Point2 p, double from, double to) {
  Edge e;
  e.start = at_height(p, from);
  e.end = at_height(p, to);
  return e;
}

// The wall over one loop edge. Material lies to the left of the loop, for outlines and holes
// alike, so the outward normal points right: an edge from (0,0) to (10,0) gives (0,-1,0). On an
// arc, counter-clockwise travel puts the material on the centre's side, hence the sense taken from
// e.ccw.
Face side_face(const LoopEdge& e, double depth) {
  Face f;
  if (e.kind == EdgeKind::Arc) {
    f.kind = model::FaceKind::Cylinder;
    f.point = at_height(e.centre, 0);
    f.direction = {0, 0, 1};
    f.radius = e.radius;
    f.sense = e.ccw;
  } else {
    f.kind = model::FaceKind::Plane;
    f.point = at_height(e.start, 0);
    const double dx = e.end.x - e.start.x;
    const double dy = e.end.y - e.start.y;
    const double len = std::hypot(dx, dy);
    f.direction = len < 1e-15 ? Vec3{0, 0, 0} : Vec3{dy / len, -dx / len, 0};
    f.sense = true;
  }
  // Along the bottom, up, back along the top and down: counter-clockwise seen from outside. On a
  // full circle start and end coincide, so both rising edges lie on one seam line.
  f.loops.push_back({curve_edge(e, 0, false), rising(e.end, 0, depth), curve_edge(e, depth, true),
                     rising(e.start, depth, 0)});
  return f;
}

// Twice the signed area of a loop of straight and circular edges (the
// circular segments included).
double twice_area(const EdgeLoop& loop) {
  double sum = 0.0;
  for (const LoopEdge& e : loop) {
    // The arc term is the same boundary integral taken about the arc's centre. For a full circle
    // of radius 2 the cross product is zero and the rest is 4 · 2π = 8π, twice the area 4π.
    sum += e.kind == EdgeKind::Arc ? geom2d::cross(e.centre, e.end - e.start) + e.radius * e.radius * e.sweep
                                   : geom2d::cross(e.start, e.end);
  }
  return sum;
}

double twice_area(const std::vector<Point2>& polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    sum += geom2d::cross(polygon[i], polygon[(i + 1) % polygon.size()]);
  }
  return sum;
}

// The volume a region's solid should have: depth times the outline's area
// less its holes', each area taken whichever way its loop runs; give or take
// a millionth of the areas involved.
template <typename Loop>
body_check::ExpectedVolume expected_volume(std::span<const Loop> loops, double depth) {
  double net = 0.0;
  double total = 0.0;
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const double a = std::abs(twice_area(loops[k])) / 2.0;
    // Loop 0 must be the outline. An outline of 100 with a hole of 20 at depth 5 gives 5 · 80 =
    // 400, give or take 5 · 120 · 1e-6 = 0.0006.
    net += k == 0 ? a : -a;
    total += a;
  }
  return {depth * net, depth * total * 1e-6 + 1e-12};
}
// Lets callers pass a vector: template deduction would not turn it into a span by itself.
template <typename Loop>
body_check::ExpectedVolume expected_volume(const std::vector<Loop>& loops, double depth) {
  return expected_volume(std::span<const Loop>(loops), depth);
}

// The closed paths of one layer. They are references into the sketch, which has to outlive the
// group.
struct LayerGroup {
  std::string name;
  std::vector<std::reference_wrapper<const Path2D>> paths;
};

}  // namespace

// Needs at least one loop, and the first must have an edge, since its start fixes both cap planes.
// The bottom walks its loops backwards, so that a curve shared by a cap and a wall is run once in
// each direction. The faces come as top, bottom, then one wall per edge: a rectangle gives 2 + 4 =
// 6.
std::vector<Face> region_faces(std::span<const EdgeLoop> loops, double depth) {
  std::vector<Face> faces;
  const Point2 p0 = loops.front().front().start;
  Face top;
  top.point = at_height(p0, depth);
  top.direction = {0, 0, 1};
  Face bottom;
  bottom.point = at_height(p0, 0);
  bottom.direction = {0, 0, -1};
  for (const EdgeLoop& loop : loops) {
    std::vector<Edge>& up = top.loops.emplace_back();
    for (const LoopEdge& e : loop) up.push_back(curve_edge(e, depth, false));
    std::vector<Edge>& down = bottom.loops.emplace_back();
    for (auto it = loop.rbegin(); it != loop.rend(); ++it) down.push_back(curve_edge(*it, 0, true));
  }
  faces.push_back(std::move(top));
  faces.push_back(std::move(bottom));
  for (const EdgeLoop& loop : loops) {
    for (const LoopEdge& e : loop) faces.push_back(side_face(e, depth));
  }
  return faces;
}

// Bad options, no closed path, an error from layer_regions or a body that fails its check end the
// whole call; a layer whose mesh can't be closed is only skipped with a warning. With `write`
// false everything is built and checked in the same way, but result.bodies stays empty.
core::CoreResult<ExtrudeResult> extrude_profiles(const geom2d::VectorSketch& sketch,
                                                 const options::ExtrudeOptions& options, double tolerance,
                                                 bool write) {
  ExtrudeResult result;
  result.report = sketch.report;
  std::vector<core::Note>& notes = result.report.notes;

  if (!(std::isfinite(options.depth) && options.depth >= 0)) {
    return std::unexpected(core::CoreError::invalid_option("depth must be zero or more mm"));
  }
  // A depth that is not a number is neither above nor below zero, so it
  // would be extruded; refuse it before anything is built.
  for (const options::LayerDepth& ld : options.layer_depths) {
    // Negative layer depths pass here, unlike a negative options.depth; the layer is skipped
    // further down as one without depth.
    if (!std::isfinite(ld.depth)) {
      return std::unexpected(core::CoreError::invalid_option(
          fmt::format("depth of layer '{}' must be a finite number of mm", ld.layer)));
    }
  }

  std::uint64_t open = 0;
  std::vector<LayerGroup> groups;
  for (const Path2D& p : sketch.paths) {
    if (!p.closed) {
      ++open;
      continue;
    }
    // Groups keep the order in which their layers first appear, and with it the order of bodies
    // and notes. Names are compared exactly here.
    auto it =
        std::find_if(groups.begin(), groups.end(), [&p](const LayerGroup& g) { return g.name == p.layer; });
    if (it == groups.end()) {
      groups.push_back({p.layer, {}});
      it = std::prev(groups.end());
    }
    it->paths.push_back(std::cref(p));
  }
  if (open > 0) {
    core::push_note(notes, fmt::format("{} open path(s) ignored; only closed profiles extrude", open));
  }
  if (groups.empty()) {
    return std::unexpected(core::CoreError::svg_no_closed_profiles(
        open > 0 ? fmt::format("nothing to extrude: every path is open ({} open path(s)); only closed "
                               "profiles extrude",
                               open)
                 : std::string()));
  }

  const bool exact = options.format == core::MeshFormat::Step;
  std::uint64_t solids = 0;
  std::uint64_t faces = 0;
  std::uint64_t curved = 0;
  std::uint64_t arcs = 0;
  double max_depth = 0;
  // Why layers gave no solid, for the error when none is made at all.
  std::uint64_t flat_layers = 0;
  std::uint64_t failed_layers = 0;
  std::uint64_t without_extent = 0;

  for (const LayerGroup& group : groups) {
    double depth = options.depth;
    for (const options::LayerDepth& ld : options.layer_depths) {
      // Case is ignored and the first match wins, so layers "Cut" and "cut" are two groups that
      // take their depth from the same entry.
      if (ascii::iequals(ld.layer, group.name)) {
        depth = ld.depth;
        break;
      }
    }
    if (!(depth > 0)) {
      core::push_note(notes, fmt::format("layer '{}': depth 0, skipped", group.name));
      ++flat_layers;
      continue;
    }
    std::optional<model::Rgb> colour;
    for (const geom2d::LayerColor& l : sketch.layers) {
      if (l.name == group.name) {
        colour = model::Rgb{l.red, l.green, l.blue};
        break;
      }
    }
    const std::string subject = layer_subject(group.name);
    core::CoreResult<LayerRegions> regions = layer_regions(subject, group.name, group.paths, tolerance);
    if (!regions) return std::unexpected(std::move(regions.error()));
    if (!regions->combined.empty()) notes.push_back(combined_note(subject, *regions));
    // Region indices count in this list and in nesting.loops alike, not in group.paths; both
    // belong to `regions`, which lives until the end of this pass.
    const std::vector<std::reference_wrapper<const Path2D>>& paths = regions->paths;
    const geom2d::LoopNesting& nesting = regions->nesting;
    max_depth = std::max(max_depth, depth);

    // The layer's solids are kept only when all of them could be made.
    std::vector<model::ExportBody> layer_bodies;
    std::uint64_t layer_solids = 0;
    std::uint64_t layer_faces = 0;
    std::uint64_t layer_curved = 0;
    std::uint64_t layer_arcs = 0;
    std::optional<std::size_t> failed_region;
    std::uint64_t degenerate = 0;
    for (std::size_t r = 0; r < nesting.regions.size() && !failed_region; ++r) {
      const geom2d::LoopRegion& region = nesting.regions[r];
      std::vector<EdgeLoop> loops;
      auto add_loop = [&](std::uint64_t index, bool outer) {
        OrientedLoop l = oriented_loop(paths[index].get(), nesting.loops[index], outer, tolerance);
        layer_curved += l.cubics;
        for (const LoopEdge& e : l.loop) layer_arcs += e.kind == EdgeKind::Arc ? 1 : 0;
        loops.push_back(std::move(l.loop));
      };
      // The outline goes in first and stays at index 0: the erase below starts behind it, and
      // expected_volume takes loop 0 as area and the others as holes.
      add_loop(region.outer, true);
      for (const std::uint64_t h : region.holes) add_loop(h, false);
      // A hole without an edge has no extent; an outer loop without one
      // gives no solid, and its holes never become solids of their own.
      loops.erase(std::remove_if(loops.begin() + 1, loops.end(), [](const EdgeLoop& l) { return l.empty(); }),
                  loops.end());
      if (loops.front().empty()) {
        ++degenerate;
        continue;
      }

      std::string name = options.name;
      // The layer suffix depends on all groups, skipped ones included, and r + 1 counts regions
      // without extent too, so numbers can have gaps. With several layers and regions, region 2 of
      // layer "cut" in "plate" becomes "plate-cut-2".
      if (groups.size() > 1) name = fmt::format("{}-{}", name, group.name);
      if (nesting.regions.size() > 1) name = fmt::format("{}-{}", name, r + 1);

      model::ExportBody body;
      body.name = name;
      body.colour = colour;
      body_check::ExpectedVolume expected;
      if (exact) {
        std::vector<Face> solid = region_faces(loops, depth);
        // Counted before the move on the next line empties the vector; the mesh branch keeps the
        // same order.
        layer_faces += solid.size();
        body.shape = model::SolidShape{std::move(solid), {}};
        expected = expected_volume(loops, depth);
      } else {
        std::vector<std::vector<Point2>> polygons;
        for (std::size_t k = 0; k < loops.size(); ++k) {
          std::vector<Point2> polygon = loop_polygon(loops[k], tolerance);
          if (polygon.empty()) {
            // An outline that collapses takes its holes with it: leaving at once keeps `polygons`
            // empty, and no hole can slip into the outline's place at index 0. A collapsed hole is
            // merely left out.
            if (k == 0) break;
            continue;
          }
          polygons.push_back(std::move(polygon));
        }
        if (polygons.empty()) {
          ++degenerate;
          continue;
        }
        std::optional<model::MeshPart> mesh = closed_cap_mesh(polygons, depth, name, colour);
        if (!mesh) {
          failed_region = r + 1;
          break;
        }
        layer_faces += mesh->triangles.size();
        body.shape = std::move(*mesh);
        // Measured on the polygons, not the loops, because chords cut area off an arc. A circle of
        // radius 10 drawn as a square holds 200 instead of about 314, far outside the allowed
        // millionth.
        expected = expected_volume(polygons, depth);
      }
      // Looked for even when nothing is to be written, so that a dry run meets the same refusals
      // as a real one.
      if (const std::optional<std::string> fault = body_check::body_fault(body, expected)) {
        return std::unexpected(core::CoreError::unsupported(
            fmt::format("{}: profile {} makes no valid solid: {}{}", subject,
                        geom2d::path_label(paths[region.outer].get()), *fault, kNothingWritten)));
      }
      ++layer_solids;
      if (write) layer_bodies.push_back(std::move(body));
    }
    // Leaving here skips the totals below, so a failed layer adds no bodies, solids, faces or
    // curve counts, even if some of its regions had succeeded.
    if (failed_region) {
      core::push_warning(notes,
                         fmt::format("layer '{}': region {} could not be made into a closed {} mesh; layer "
                                     "skipped",
                                     group.name, *failed_region, core::format_row(options.format).display));
      ++failed_layers;
      continue;
    }
    without_extent += degenerate;
    if (degenerate > 0) {
      core::push_note(
          notes, fmt::format("layer '{}': {} profile(s) without extent skipped", group.name, degenerate));
    }
    solids += layer_solids;
    faces += layer_faces;
    curved += layer_curved;
    arcs += layer_arcs;
    for (model::ExportBody& b : layer_bodies) result.bodies.push_back(std::move(b));
    // Holes count as profiles too: a plate with two holes, nothing set aside, reads as 3 profiles
    // and 1 solid.
    const std::size_t set_aside = nesting.dropped.size() + nesting.unplaced.size();
    core::push_note(notes, fmt::format("layer '{}': {} profile(s) → {} solid(s), {} mm deep", group.name,
                                       paths.size() - set_aside, layer_solids, geom2d::format_mm(depth)));
  }
  if (solids == 0) {
    std::string why;
    // The notes gathered so far are lost with `result` on an error, so the reasons are put into
    // the message itself.
    if (flat_layers == groups.size()) {
      why = options.layer_depths.empty()
                ? std::string("nothing to extrude: a depth of 0 mm makes no solid; give a depth above 0")
                : std::string("nothing to extrude: every layer's depth is 0 mm or less");
    } else {
      std::vector<std::string> causes;
      if (flat_layers > 0) causes.push_back(fmt::format("{} layer(s) at depth 0", flat_layers));
      if (failed_layers > 0) {
        causes.push_back(fmt::format("{} layer(s) that could not be closed", failed_layers));
      }
      if (without_extent > 0) causes.push_back(fmt::format("{} profile(s) without extent", without_extent));
      why = "no solid was made: the closed profiles gave none";
      // Gives for example "... gave none (1 layer(s) at depth 0, 2 profile(s) without extent)";
      // without causes no bracket is opened.
      for (std::size_t i = 0; i < causes.size(); ++i) why += (i == 0 ? " (" : ", ") + causes[i];
      if (!causes.empty()) why += ")";
    }
    return std::unexpected(core::CoreError::svg_no_closed_profiles(std::move(why)));
  }

  if (exact) {
    if (curved > 0) {
      core::push_note(
          notes, fmt::format("{} curved segment(s) flattened to planar facets (chord error {} mm); circular "
                             "arcs stay true cylinders",
                             curved, geom2d::format_mm(tolerance)));
    }
  } else if (curved + arcs > 0) {
    // Meshes have no true arcs, so arcs are added to the flattened cubics here, while the STEP
    // note above counts the cubics alone.
    core::push_note(notes,
                    fmt::format("{} curved segment(s) faceted for {} (chord error {} mm)", curved + arcs,
                                core::format_row(options.format).display, geom2d::format_mm(tolerance)));
  }
  const geom2d::PathBounds& b = sketch.bounds;
  // x and y come from the sketch, z from the greatest layer depth used: layers 2 and 5 mm deep
  // give a z range of 0 to 5.
  result.report.bounds_mm = {b.min_x, b.min_y, 0.0, b.max_x, b.max_y, max_depth};
  result.report.output_entities = faces;
  if (exact) {
    core::push_note(notes, fmt::format("{} solid(s), {} face(s)", solids, faces));
  } else {
    core::push_note(notes, fmt::format("{} solid(s), {} triangle(s) written as {}", solids, faces,
                                       core::format_row(options.format).display));
  }
  return result;
}

// A dry run of extrude_profiles per layer with default options. Only warnings and refusals come
// back; plain notes such as solid counts are dropped.
std::vector<core::Note> extrusion_notes(const geom2d::VectorSketch& sketch, double tolerance) {
  // Each layer on its own, so that a layer the extrusion would refuse
  // doesn't hide what the others need.
  std::vector<geom2d::VectorSketch> layers;
  for (const Path2D& p : sketch.paths) {
    if (!p.closed) continue;
    auto it = std::ranges::find_if(
        layers, [&](const geom2d::VectorSketch& l) { return l.paths.front().layer == p.layer; });
    if (it == layers.end()) {
      layers.emplace_back();
      // The sketch's report is not copied, so the warnings found are the extrusion's own and don't
      // repeat those of the sketch.
      layers.back().bounds = sketch.bounds;
      it = std::prev(layers.end());
    }
    it->paths.push_back(p);
  }
  std::vector<core::Note> notes;
  for (const geom2d::VectorSketch& layer : layers) {
    core::CoreResult<ExtrudeResult> r = extrude_profiles(layer, options::ExtrudeOptions{}, tolerance, false);
    if (!r) {
      // Other errors, such as there being nothing to extrude, are no finding about the drawing and
      // are passed over.
      if (r.error().kind != core::CoreErrorKind::Unsupported) continue;
      // Nothing is written by an analysis; say what an extrusion would do.
      std::string text = std::move(r.error().text);
      // extrude_profiles ends its refusals with this phrase, which would mislead where no output
      // was asked for.
      if (text.ends_with(kNothingWritten)) text.resize(text.size() - kNothingWritten.size());
      notes.push_back({text + "; an extrusion refuses it", true});
      continue;
    }
    for (core::Note& n : r->report.notes) {
      if (n.warning) notes.push_back(std::move(n));
    }
  }
  return notes;
}

// With `write` false the same checks run and the report is filled, but no bytes are made and
// out.data stays as constructed. An error from either step is handed on unchanged.
core::CoreResult<core::ConversionOutput> extrude_and_export(const geom2d::VectorSketch& sketch,
                                                            const options::ExtrudeOptions& options,
                                                            double tolerance, bool write) {
  core::CoreResult<ExtrudeResult> r = extrude_profiles(sketch, options, tolerance, write);
  if (!r) return std::unexpected(std::move(r.error()));
  core::ConversionOutput out;
  out.name = options.name;
  out.report = std::move(r->report);
  if (write) {
    core::CoreResult<mesh_write::Bytes> data =
        mesh_write::export_bodies(options.format, options.name, r->bodies);
    if (!data) return std::unexpected(std::move(data.error()));
    out.data = std::move(*data);
  }
  return out;
}

}  // namespace corvantile::extrude
