#pragma once

// Polygon booleans and outline offsets on point loops, over the packaged
// integer polygon clipper. Coordinates (64-bit floats, millimetres) are moved
// to the clipper's integer grid for each call: centred on the bounding box of
// all input points and scaled so that the larger half-extent spans 2^52 grid
// steps, which keeps about 2e-16 of the extent as precision (what a double
// holds). Non-finite coordinates and magnitudes beyond 2^500 are refused with
// an error value.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/geom/polyline.h"

namespace corvantile::polyclip {

using polyline::Point;

// A closed loop of points; the closing edge is implied (the first point is
// not repeated at the end).
using PointLoop = std::vector<Point>;

// One connected area: its outer contour (counter-clockwise) and its holes
// (clockwise).
struct Shape {
  PointLoop outer;
  std::vector<PointLoop> holes;
};

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class ClipOp : std::uint8_t { Union, Difference, Intersection, Xor };

enum class ClipErrorKind : std::uint8_t { NonFiniteCoordinate, CoordinateTooLarge, LibraryFailure };
struct ClipError {
  ClipErrorKind kind = ClipErrorKind::LibraryFailure;
  std::string message;
};

// The largest coordinate magnitude accepted: 2^500.
inline constexpr double kMaxCoordinate = 0x1p500;

// Overlays subject and clip loops, both filled under `rule`: their union, the
// subject minus the clip, their intersection or their symmetric difference.
// With no clip loops, Union gives the filled area of the subject alone
// (overlapping loops merged, self-crossings resolved). Loops of fewer than
// three points take no part. Shapes come in the clipper's order: each outer
// contour with its holes, the islands inside a hole after the shape that
// holds the hole.
std::expected<std::vector<Shape>, ClipError> overlay(std::span<const PointLoop> subject,
                                                     std::span<const PointLoop> clip, ClipOp op,
                                                     FillRule rule = FillRule::NonZero);

// The same overlay as plain loops: outer contours counter-clockwise, holes
// clockwise, in the clipper's order.
std::expected<std::vector<PointLoop>, ClipError> overlay_loops(std::span<const PointLoop> subject,
                                                               std::span<const PointLoop> clip, ClipOp op,
                                                               FillRule rule = FillRule::NonZero);

// The union of many loops filled under `rule` (a mesh's triangles): outer
// contours counter-clockwise, holes clockwise, in no nesting order, each a
// simple ring: a contour that passes one point twice is cut there into two,
// and contours no more than a few grid steps wide (slivers that the
// rounding of crossings leaves, and the spikes cut off them) are left out. Loops
// are united with their neighbours first (by the Morton order of their first
// points) and the partial unions then with each other, which keeps the work
// near linear where one overlay of all of them grows with the square of
// their number.
std::expected<std::vector<PointLoop>, ClipError> union_loops(std::span<const PointLoop> loops,
                                                             FillRule rule = FillRule::NonZero);

// Grows (d > 0) or shrinks (d < 0) shapes by d: outer contours move outward
// and holes shrink for positive d. Joins are round, drawn in steps of
// `angular_step` radians (a full turn takes 2π / angular_step steps); the
// clipper's arc tolerance is |d|·(1 − cos(angular_step / 2)). The result is
// the merged area as shapes. d = 0 gives the shapes back through a union.
std::expected<std::vector<Shape>, ClipError> offset_shapes(std::span<const Shape> shapes, double d,
                                                           double angular_step = 0.1);

// The contours of shapes in order: each outer contour, then its holes.
std::vector<PointLoop> shape_loops(std::span<const Shape> shapes);

// Signed area of a point loop (counter-clockwise positive); 0 below three
// points.
double loop_area(const PointLoop& loop);

}  // namespace corvantile::polyclip
