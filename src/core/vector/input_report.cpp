/*
 * Sums up an imported drawing for the analysis. Counts, bounds and notes are taken from the sketch
 * as it stands, while gaps are looked for in a copy of its open paths. SVG bytes are parsed a
 * second time and the tree is walked recursively; the visited groups add into one shared analysis
 * record, which moves into the result last.
 */
#include "core/vector/input_report.h"

#include <algorithm>

#include "core/geom/gaps.h"
#include "core/svg/svg_import.h"

namespace corvantile::svg {

namespace {

void count_group(const svg_tree::Group& group, core::VectorAnalysis& a, int depth) {
  // The reader bounds its nesting; this only guards the stack.
  if (depth > 4096) return;
  // A group with both a clip path and a mask counts once. Its children are still visited, so
  // nested clipped groups add to the count too.
  if (group.clip_path || group.has_mask) ++a.clipped_groups;
  for (const svg_tree::Node& n : group.children) {
    switch (svg_tree::node_kind(n)) {
      case svg_tree::NodeKind::Group:
        count_group(std::get<svg_tree::Group>(n.item), a, depth + 1);
        break;
      case svg_tree::NodeKind::Path:
        break;
      case svg_tree::NodeKind::Image:
        ++a.raster_images;
        break;
      case svg_tree::NodeKind::Text: {
        ++a.text_elements;
        for (const svg_tree::TextChunk& chunk : std::get<svg_tree::Text>(n.item).chunks) {
          for (const svg_tree::TextSpan& span : chunk.spans) {
            for (const std::string& family : span.font_families) {
              // The list is shared by the whole walk, so a family is listed once per drawing, in
              // order of first appearance.
              if (std::find(a.fonts.begin(), a.fonts.end(), family) == a.fonts.end())
                a.fonts.push_back(family);
            }
          }
        }
        break;
      }
    }
  }
}

}  // namespace

void count_tree_features(const svg_tree::Group& group, core::VectorAnalysis& analysis) {
  count_group(group, analysis, 0);
}

core::InputAnalysis vector_input_report(std::string_view bytes, core::InputFormat kind,
                                        const geom2d::VectorSketch& sketch,
                                        const options::VectorOptions& options) {
  core::VectorAnalysis v;
  v.elements = sketch.report.input_elements;
  v.closed_profiles = sketch.report.closed_profiles;
  v.open_paths = sketch.report.open_paths;

  // The sketch is read-only here and close_gaps is handed the vector, so it works on copies and
  // only its gap records are kept.
  std::vector<geom2d::Path2D> open;
  for (const geom2d::Path2D& p : sketch.paths) {
    if (!p.closed) open.push_back(p);
  }
  if (!open.empty()) v.gaps = gaps::close_gaps(std::move(open), 1.0).records;

  if (kind == core::InputFormat::Svg) {
    if (auto parsed = parse_svg_tree(bytes, options, {})) count_tree_features(parsed->tree.root, v);
  }

  core::InputAnalysis a;
  a.kind = kind;
  a.size_mm = {sketch.bounds.max_x - sketch.bounds.min_x, sketch.bounds.max_y - sketch.bounds.min_y};
  a.clean = !core::any_warning(sketch.report.notes);
  a.report = sketch.report;
  a.vector = std::move(v);
  return a;
}

}  // namespace corvantile::svg
