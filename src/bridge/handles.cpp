/*
 * Builds the handles that let a front end edit options by dragging, snapping or toggling. Each
 * handle pairs a position in the geometry with the path of the option it changes and that option's
 * current value. Sketch handles are placed from the drawing's bounds, depth handles from the
 * outlines of each extruded layer, and both share linear_handle for the draggable ones.
 */
#include "bridge/handles.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/util/ascii.h"

namespace corvantile::bridge {

// The result is the shift that the origin mode applies to the drawing. For bounds from (2, 3) to
// (12, 7), Min gives (-2, -3), Center gives (-7, -5) and Canvas gives (0, 0).
geom2d::Point2 canvas_point(options::CanvasOrigin origin, const geom2d::PathBounds& b) {
  switch (origin) {
    case options::CanvasOrigin::Min:
      return {-b.min_x, -b.min_y};
    case options::CanvasOrigin::Center:
      return {-(b.min_x + b.max_x) / 2.0, -(b.min_y + b.max_y) / 2.0};
    case options::CanvasOrigin::Canvas:
      break;
  }
  return {0.0, 0.0};
}

ParameterHandle linear_handle(std::string id, std::vector<double> anchor, std::vector<double> axis,
                              std::string option_path, double value, double scale, std::string label) {
  ParameterHandle h;
  h.id = std::move(id);
  h.kind = HandleKind::Linear;
  h.anchor_mm = std::move(anchor);
  h.axis = std::move(axis);
  h.option_path = std::move(option_path);
  h.value = value;
  h.scale = scale;
  h.min = 0.0;
  h.step = 0.1;
  h.label = std::move(label);
  return h;
}

std::vector<ParameterHandle> sketch_handles(const std::vector<double>& b, const options::OptionsJson& o,
                                            geom2d::Point2 canvas) {
  std::vector<ParameterHandle> out;
  if (b.size() != 4) return out;
  const double w = b[2] - b[0];
  const double h = b[3] - b[1];
  const double d = std::hypot(w, h);
  // A drawing without extent has no diagonal to divide by.
  if (d > 0.0) {
    // Height is edited only when it alone is set; with both or neither set, width is.
    const bool width = o.sketch.width.has_value() || !o.sketch.height.has_value();
    const double v = width ? w : h;
    // The handle sits at the corner of max x and min y and moves along the diagonal. For a 30 by
    // 40 drawing d is 50, the axis (0.6, -0.8) and the width's scale 0.6, so 10 mm along the
    // diagonal is 6 mm of width.
    ParameterHandle size =
        linear_handle("size", {b[2], b[1]}, {w / d, -h / d}, width ? "sketch.width" : "sketch.height", v,
                      v / d, width ? "Width" : "Height");
    // Replaces the default minimum of 0, so the size stays positive.
    size.min = 0.001;
    out.push_back(std::move(size));
  }

  static constexpr const char* kOrigins[] = {"canvas", "min", "center"};
  ParameterHandle origin;
  origin.id = "origin";
  origin.kind = HandleKind::SnapPoint;
  origin.anchor_mm = {0.0, 0.0};
  origin.option_path = "sketch.origin";
  origin.label = "Origin";
  // Indexes by the enum's value, so kOrigins must keep the order of CanvasOrigin.
  origin.choice = kOrigins[static_cast<std::size_t>(o.sketch.origin)];
  origin.snaps = {
      {{canvas.x, canvas.y}, "canvas", "Canvas corner"},
      {{b[0], b[1]}, "min", "Geometry corner"},
      {{(b[0] + b[2]) / 2.0, (b[1] + b[3]) / 2.0}, "center", "Centre"},
  };
  out.push_back(std::move(origin));

  ParameterHandle mirror;
  mirror.id = "mirror";
  mirror.kind = HandleKind::Toggle;
  mirror.anchor_mm = {b[2], (b[1] + b[3]) / 2.0};
  mirror.option_path = "sketch.mirror";
  mirror.label = "Mirror";
  mirror.value = o.sketch.mirror ? 1.0 : 0.0;
  mirror.step = 1.0;
  out.push_back(std::move(mirror));
  return out;
}

std::vector<ParameterHandle> extrude_handles(const std::vector<ExtrudedLayer>& layers,
                                             const std::vector<options::LayerDepth>& layer_depths) {
  std::vector<ParameterHandle> out;
  out.reserve(layers.size());
  for (const ExtrudedLayer& layer : layers) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
    for (const DisplayPolyline& outline : layer.outlines) {
      // Points are stored flat as x, y pairs; a last number without a partner is ignored.
      for (std::size_t i = 0; i + 1 < outline.points.size(); i += 2) {
        const double x = outline.points[i];
        const double y = outline.points[i + 1];
        if (!std::isnan(x)) {
          min_x = std::fmin(min_x, x);
          max_x = std::fmax(max_x, x);
        }
        if (!std::isnan(y)) {
          min_y = std::fmin(min_y, y);
          max_y = std::fmax(max_y, y);
        }
      }
    }
    bool matched = false;
    for (const options::LayerDepth& entry : layer_depths) {
      if (ascii::iequals(entry.layer, layer.name)) {
        matched = true;
        break;
      }
    }
    // A layer with its own entry edits that entry, found through the key set below; the others all
    // edit the shared depth. The anchor is the centre of the layer's bounds at the height of its
    // depth.
    ParameterHandle h =
        linear_handle("depth:" + layer.name, {(min_x + max_x) / 2.0, (min_y + max_y) / 2.0, layer.depth_mm},
                      {0.0, 0.0, 1.0}, matched ? "extrude.layer_depths" : "extrude.depth", layer.depth_mm,
                      1.0, layers.size() == 1 ? std::string("Depth") : "Layer " + layer.name + " depth");
    if (matched) h.key = layer.name;
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace corvantile::bridge
