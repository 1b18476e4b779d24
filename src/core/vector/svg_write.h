#pragma once

#include <string>

#include "core/geom/path.h"
#include "core/geom/point.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"

// The SVG writer: a finished sketch as an SVG picture, one layer group per
// layer, filled regions for closed profiles and stroked open paths. The
// model's y axis points up, SVG's down: every y is written negated.
namespace corvantile::svg_write {

// The sketch as an SVG file (`name` the `name` option as given, the report a
// copy of the sketch's with `output_entities` set to the number of path
// elements and a layer note when there are several layers or layers were
// asked for). Never fails.
core::ConversionOutput write_svg(const geom2d::VectorSketch& sketch, const options::VectorOptions& options);

// Appends the path data of one path to `d` (after a space when `d` is not
// empty): moves, lines, cubics and arcs split into pieces of at most a half
// turn, or with `polyline` the path flattened at `tolerance` into lines; a
// closed path ends with "Z".
void path_data(std::string& d, const geom2d::Path2D& path, bool polyline, double tolerance);

// The number text of the DXF writer without a final ".0" (10, 2.5,
// 0.3333333, 0).
void append_svg_number(std::string& out, double v);
std::string svg_number(double v);

// "x -y" of a model point.
void append_svg_point(std::string& out, geom2d::Point2 p);

}  // namespace corvantile::svg_write
