// The DXF writer: which entities stand for each path, on which layer, and
// the file around them (R2000 with handles and owners, or R12).
#include <cmath>
#include <map>
#include <span>

#include "core/geom/curve_fit.h"
#include "core/geom/flatten.h"
#include "core/progress.h"
#include "core/util/checked.h"
#include "core/util/math_constants.h"
#include "core/vector/dxf.h"
#include "core/vector/dxf_pairs.h"

namespace corvantile::dxf {

namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::PathSeg;
using options::CurveMode;
using options::DxfVersion;

// Evaluates the curve in Bernstein form. A CubicSeg holds no start of its own, so the caller
// passes the previous segment's end as `p0`; t = 0 gives `p0` and t = 1 gives `c.to`.
Point2 bezier(Point2 p0, const CubicSeg& c, double t) {
  const double u = 1.0 - t;
  return (u * u * u) * p0 + (3.0 * u * u * t) * c.c1 + (3.0 * u * t * t) * c.c2 + (t * t * t) * c.to;
}

// An arc cut into `n` equal pieces; the last ends exactly at the arc's end.
void split_arc(const ArcSeg& a, double sweep, std::uint64_t n, std::vector<PathSeg>& out) {
  for (std::uint64_t i = 0; i < n; ++i) {
    ArcSeg piece = a;
    // Both angles are measured from the original start rather than from the previous piece, so
    // rounding does not add up. The end of piece i and the start of piece i + 1 come from the same
    // expression, so neighbours meet exactly.
    piece.start_angle = a.start_angle + static_cast<double>(i) / static_cast<double>(n) * sweep;
    piece.end_angle = i + 1 == n
                          ? a.end_angle
                          : a.start_angle + static_cast<double>(i + 1) / static_cast<double>(n) * sweep;
    out.emplace_back(piece);
  }
}

// How many pieces of at most `limit` radians an arc of `sweep` needs.
std::uint64_t pieces_for(double sweep, double limit) {
  // Rounds up so that no piece exceeds `limit`: a sweep of 1.5π with a limit of π gives 2 pieces
  // of 0.75π. The lower clamp gives a zero sweep one piece, and the upper one holds the count at
  // 1024, where the pieces may be longer than `limit`.
  const double n = std::ceil(std::abs(sweep) / limit);
  return std::clamp<std::uint64_t>(checked::saturating_cast<std::uint64_t>(n), 1, 1024);
}

// The segments with every arc of more than a half turn cut into pieces of
// at most a half turn: a polyline bulge grows without bound towards a full
// turn (tan(σ/4) is infinite at 2π).
std::vector<PathSeg> half_turns(const std::vector<PathSeg>& segs) {
  std::vector<PathSeg> out;
  out.reserve(segs.size());
  for (const PathSeg& s : segs) {
    const auto* a = std::get_if<ArcSeg>(&s);
    const double sweep = a != nullptr ? geom2d::arc_sweep(*a) : 0.0;
    // Exactly a half turn stays whole, as its bulge is tan(π/4) = 1, so the pieces that leave here
    // have bulges of about 1 at most. The negated test also passes an arc with a NaN sweep through
    // unchanged.
    if (a == nullptr || !(std::abs(sweep) > kPi)) {
      out.push_back(s);
    } else {
      split_arc(*a, sweep, pieces_for(sweep, kPi), out);
    }
  }
  return out;
}

struct Circle {
  Point2 center;
  double radius = 0.0;
};

// Recognises a full circle among the segments: a cubic rules it out, lines are skipped, and the
// arcs must agree on centre and radius and together make one turn. The result takes its centre and
// radius from the first arc.
std::optional<Circle> circle_of(const std::vector<PathSeg>& segs, double tol) {
  std::optional<Circle> c;
  double total = 0.0;
  for (const PathSeg& s : segs) {
    if (std::holds_alternative<CubicSeg>(s)) return std::nullopt;
    const auto* a = std::get_if<ArcSeg>(&s);
    if (a == nullptr) continue;
    if (!c) {
      // Later arcs are compared with this first one, not with their neighbour, so a slow drift
      // along the path cannot slip through in small steps.
      c = Circle{a->center, a->radius};
    } else if (!(distance(a->center, c->center) <= tol) || !(std::abs(a->radius - c->radius) <= tol)) {
      return std::nullopt;
    }
    // The sweeps are added with their signs, so an arc of +π followed by one of -π totals 0 and is
    // not taken for a circle.
    total += geom2d::arc_sweep(*a);
  }
  // The outer absolute value accepts either direction of travel. The total may miss a full turn by
  // less than 0.001 radians.
  if (!c || !(std::abs(std::abs(total) - kTwoPi) < 0.001)) return std::nullopt;
  return c;
}

// `major` is a vector from the centre to the end of the longer semi-axis, not a point in the
// drawing, and `ratio` is the shorter semi-axis divided by the longer.
struct Ellipse {
  Point2 center;
  Point2 major;
  double ratio = 1.0;
};

// Recognises an ellipse drawn as four cubics that join at the ends of its axes. With joins (4,0),
// (0,2), (-4,0), (0,-2) the centre is (0,0), u = (4,0), v = (0,2), and the result has major (4,0)
// and ratio 0.5. Cubics that join elsewhere on an ellipse fail the right-angle test below.
std::optional<Ellipse> ellipse_of(Point2 start, const std::vector<PathSeg>& segs, double tol) {
  if (segs.size() != 4) return std::nullopt;
  // p[0] is the start and p[i + 1] the end of segment i, so p[4] must come back to p[0], and p[2]
  // and p[4], like p[1] and p[3], lie opposite each other.
  Point2 p[5] = {start};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* c = std::get_if<CubicSeg>(&segs[i]);
    if (c == nullptr) return std::nullopt;
    p[i + 1] = c->to;
  }
  if (!(distance(p[4], p[0]) <= tol)) return std::nullopt;
  // Opposite joins of an ellipse have its centre as their midpoint, so both pairs must give the
  // same point within the tolerance.
  const Point2 center = 0.5 * (p[2] + p[4]);
  if (!(distance(0.5 * (p[1] + p[3]), center) <= tol)) return std::nullopt;
  const Point2 u = p[4] - center;
  const Point2 v = p[1] - center;
  const double a = std::hypot(u.x, u.y);
  const double b = std::hypot(v.x, v.y);
  // A shape no larger than the tolerance would pass the distance tests whatever its form, so both
  // semi-axes must be at least twice that size.
  if (!(a >= 2.0 * tol) || !(b >= 2.0 * tol)) return std::nullopt;
  // This is the cosine of the angle between the semi-axes; 0.02 allows them to be about 1.1
  // degrees off a right angle.
  if (!(std::abs(dot(u, v)) / (a * b) <= 0.02)) return std::nullopt;
  Point2 from = start;
  for (const PathSeg& s : segs) {
    const CubicSeg& c = std::get<CubicSeg>(s);
    // The joins alone do not fix the curve between them, so three inner points of each cubic are
    // tested as well.
    for (const double t : {0.25, 0.5, 0.75}) {
      const Point2 q = bezier(from, c, t) - center;
      // Each term is the offset along one axis in units of that semi-axis, so `e` is 1 on the
      // ellipse. Scaling by the shorter semi-axis turns the error into a length to hold against
      // `tol`: with a = 4, b = 2 and e = 1.01 it is 0.02.
      const double e = std::hypot(dot(q, u) / (a * a), dot(q, v) / (b * b));
      if (!(std::abs(e - 1.0) * std::min(a, b) <= tol)) return std::nullopt;
    }
    from = c.to;
  }
  const double ratio = std::min(a, b) / std::max(a, b);
  // With nearly equal semi-axes the major direction is poorly defined, so such an outline is
  // refused and goes on to the general branches of the caller.
  if (!(ratio <= 0.999)) return std::nullopt;
  Point2 major = a >= b ? u : v;
  const Point2 shorter = a >= b ? v : u;
  // Turns the major axis round when the shorter one lies clockwise of it. The ellipse is symmetric
  // about its centre, so the outline stays the same.
  if (cross(major, shorter) < 0.0) major = -1.0 * major;
  return Ellipse{center, major, ratio};
}

// Gives each cubic its explicit start by carrying the previous end along. Every segment must be a
// CubicSeg, since std::get throws on any other kind.
std::vector<CubicPiece> cubic_run(Point2 start, const std::vector<PathSeg>& segs) {
  std::vector<CubicPiece> out;
  out.reserve(segs.size());
  Point2 cur = start;
  for (const PathSeg& s : segs) {
    const CubicSeg& c = std::get<CubicSeg>(s);
    out.push_back({cur, c.c1, c.c2, c.to});
    cur = c.to;
  }
  return out;
}

// Chooses the entities for one path at a time and appends them to the shared DxfWriter. It keeps
// references to the writer, options and report, so all three must outlive it; the two vectors are
// buffers that write_separately leaves empty.
class PathWriter {
 public:
  PathWriter(DxfWriter& w, const options::VectorOptions& o, core::VectorReport& report)
      : w_(w), o_(o), report_(report) {}

  // Tries the simplest form first: flattened points, then plain vertices, then a whole circle or
  // ellipse, then one joined entity, and last a separate entity for each run. A branch that writes
  // the path returns at once, so a path is not drawn twice.
  void write(const Path2D& path) {
    if (o_.curves == CurveMode::Polyline) {
      std::vector<Point2> pts = geom2d::flatten_path(path, o_.flatten_tolerance).points;
      drop_closing_point(path, pts);
      write_point_polyline(w_, pts, path.closed);
      return;
    }
    // True for a path without segments too, so the code below deals with at least one curve in the
    // source path. Lines need no fitting and keep their exact vertices.
    const bool all_lines = std::all_of(path.segs.begin(), path.segs.end(),
                                       [](const PathSeg& s) { return std::holds_alternative<LineSeg>(s); });
    if (all_lines) {
      std::vector<Point2> pts = geom2d::path_vertices(path);
      drop_closing_point(path, pts);
      write_point_polyline(w_, pts, path.closed);
      return;
    }
    // Spline mode keeps the curves as they are. The other modes fit arcs first, and cubics may
    // still remain in the result, which is why the tests below look at `segs` and not at the path.
    const std::vector<PathSeg> segs =
        o_.curves == CurveMode::Spline ? path.segs : geom2d::cubics_to_arcs(path, o_.tolerance, report_);
    // Only a closed path can become a whole circle or ellipse; an open one that happens to return
    // to its start keeps its separate segments.
    if (o_.curves != CurveMode::Spline && path.closed) {
      if (const std::optional<Circle> c = circle_of(segs, o_.tolerance)) {
        write_circle(w_, c->center, c->radius);
        return;
      }
      if (const std::optional<Ellipse> e = ellipse_of(path.start, segs, o_.tolerance)) {
        ++report_.arcs_recognized;
        if (w_.version == DxfVersion::R2000) {
          write_ellipse(w_, e->center, e->major, e->ratio);
        } else {
          // R12 has no ELLIPSE entity, so the recognised ellipse is turned back into cubics over
          // the full turn and takes the same way as any closed spline.
          const EllipseCubics cubics = ellipse_to_cubics(e->center, e->major, e->ratio, 0.0, kTwoPi);
          write_spline(w_, cubic_run(cubics.start, cubics.segs), true);
        }
        return;
      }
    }
    const bool any_cubic = std::any_of(segs.begin(), segs.end(),
                                       [](const PathSeg& s) { return std::holds_alternative<CubicSeg>(s); });
    const bool all_cubic = std::all_of(segs.begin(), segs.end(),
                                       [](const PathSeg& s) { return std::holds_alternative<CubicSeg>(s); });
    // Lines and arcs fit in one polyline through bulges, but a cubic does not. With joining on,
    // line-arc-line gives one polyline; with it off, or with a cubic among the lines, the path is
    // written run by run.
    if (!any_cubic && o_.join_profiles) {
      write_bulge_polyline(path, segs);
    } else if (all_cubic) {
      write_spline(w_, cubic_run(path.start, segs), path.closed);
    } else {
      write_separately(path.start, segs);
    }
  }

 private:
  // A closed outline's last point repeats its start: the closed flag draws
  // that segment.
  void drop_closing_point(const Path2D& path, std::vector<Point2>& pts) const {
    // The floor of 1e-9 still catches a repeated start that differs by rounding when the tolerance
    // is zero. A square arrives as 5 points and leaves as 4; the size test keeps a single point
    // from being compared with itself and removed.
    if (path.closed && pts.size() >= 2 && distance(pts.back(), pts.front()) <= std::max(o_.tolerance, 1e-9)) {
      pts.pop_back();
    }
  }

  void write_bulge_polyline(const Path2D& path, const std::vector<PathSeg>& segs) {
    // The arcs must be cut before the conversion, because a single vertex cannot carry the bulge
    // of a full turn.
    const std::vector<PathSeg> pieces = half_turns(segs);
    std::vector<polyline::BulgeVertex> bulges = geom2d::path_to_bulges(path.start, pieces);
    // A DXF bulge belongs to the segment that leaves its vertex. The repeated last vertex has no
    // such segment, so dropping it loses no curve, and the closed flag leads the previous vertex
    // back to the start.
    if (path.closed && bulges.size() >= 2 &&
        distance({bulges.back().x, bulges.back().y}, path.start) <= o_.tolerance) {
      bulges.pop_back();
    }
    write_polyline(w_, bulges, path.closed);
  }

  // Gathers neighbouring segments of one kind and writes the run when the kind changes, so
  // entities keep the order of the path. Line, line, cubic, line gives an open polyline, a spline
  // and a LINE. `cur` follows the pen, as line and cubic segments store only where they end.
  void write_separately(Point2 start, const std::vector<PathSeg>& segs) {
    Point2 cur = start;
    lines_ = {start};
    cubics_.clear();
    for (const PathSeg& s : segs) {
      if (const auto* l = std::get_if<LineSeg>(&s)) {
        flush_cubics();
        // A flush empties the buffer, so a run that begins after a curve must first receive the
        // point where that curve ended.
        if (lines_.empty()) lines_.push_back(cur);
        lines_.push_back(l->to);
        cur = l->to;
      } else if (const auto* c = std::get_if<CubicSeg>(&s)) {
        flush_lines();
        cubics_.push_back({cur, c->c1, c->c2, c->to});
        cur = c->to;
      } else {
        const ArcSeg& a = std::get<ArcSeg>(s);
        flush_lines();
        flush_cubics();
        // An ARC spans less than a turn: 50 = 51 would read as nothing, or
        // as a circle, depending on the reader.
        const double sweep = geom2d::arc_sweep(a);
        // A sweep of 2π becomes two ARCs of half a turn each; the margin of 1e-9 also catches a
        // full turn that rounding left slightly short.
        if (std::abs(sweep) >= kTwoPi - 1e-9) {
          std::vector<PathSeg> pieces;
          split_arc(a, sweep, pieces_for(sweep, kPi), pieces);
          for (const PathSeg& p : pieces) write_arc(w_, std::get<ArcSeg>(p));
        } else {
          write_arc(w_, a);
        }
        // The end point is computed from the centre, radius and end angle, so the next line or
        // cubic starts where the arc really ends.
        cur = geom2d::arc_point(a, a.end_angle);
      }
    }
    // The last run has no change of kind after it to write it out. At most one of the two buffers
    // still holds something to draw here.
    flush_lines();
    flush_cubics();
  }

  void flush_lines() {
    // A lone point draws nothing: it is the path's start, left in the buffer when the path begins
    // with a curve.
    if (lines_.size() == 2) {
      write_line(w_, lines_[0], lines_[1]);
    } else if (lines_.size() >= 3) {
      write_point_polyline(w_, lines_, false);
    }
    lines_.clear();
  }

  void flush_cubics() {
    // Consecutive cubics share one open spline, even on a closed path, since they are only part of
    // the outline here.
    if (!cubics_.empty()) write_spline(w_, cubics_, false);
    cubics_.clear();
  }

  DxfWriter& w_;
  const options::VectorOptions& o_;
  core::VectorReport& report_;
  std::vector<Point2> lines_;
  std::vector<CubicPiece> cubics_;
};

// ---- the file around the entities -------------------------------------------

// $EXTMIN and $EXTMAX of the header: the corners of the bounds.
void extents(std::string& out, const geom2d::PathBounds& b) {
  pair_text(out, 9, "$EXTMIN");
  pair_point(out, 10, {b.min_x, b.min_y});
  pair_text(out, 9, "$EXTMAX");
  pair_point(out, 10, {b.max_x, b.max_y});
}

// The name, flags and base point of a BLOCK record, then the name again.
void block_names(std::string& out, const std::string& name) {
  pair_text(out, 2, name);
  pair_texts(out, {{70, "0"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}});
  pair_text(out, 3, name);
}

// The block name and insertion point of an INSERT at the origin.
void insert_tail(std::string& out, const std::string& name) {
  pair_text(out, 2, name);
  pair_texts(out, {{10, "0.0"}, {20, "0.0"}, {30, "0.0"}});
}

// The body of a line type record after its head.
void linetype_body(std::string& out, std::string_view name, std::string_view text) {
  pair_text(out, 2, name);
  pair_texts(out, {{70, "0"}, {3, text}, {72, "65"}, {73, "0"}, {40, "0.0"}});
}

// The body of the text style record after its head.
void style_body(std::string& out, std::string_view name) {
  pair_text(out, 2, name);
  pair_texts(out,
             {{70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {71, "0"}, {42, "2.5"}, {3, "txt"}, {4, ""}});
}

// Opens a table with its handle and the root owner 0. `records` must match the number of records
// the caller then writes, and the caller also closes the table with ENDTAB.
void table_head(std::string& out, std::string_view name, std::string_view handle, std::uint64_t records) {
  pair_texts(out, {{0, "TABLE"}, {2, name}, {5, handle}, {330, "0"}, {100, "AcDbSymbolTable"}});
  pair_int(out, 70, records);
}

// `owner` must be the handle given to table_head for the enclosing table, as with VPORT, where
// record 29 names table 8.
void record_head(std::string& out, std::string_view type, std::string_view handle, std::string_view owner,
                 std::string_view subclass) {
  pair_texts(out, {{0, type}, {5, handle}, {330, owner}, {100, "AcDbSymbolTableRecord"}, {100, subclass}});
}

// The file around the entity text: everything before it and everything
// after it, split at `at`.
struct Frame {
  std::string text;
  // A byte offset into `text`: inside the named block when there is one, otherwise inside the
  // ENTITIES section.
  std::size_t at = 0;
};

// The HEADER section, then the empty CLASSES section and the head of the
// TABLES section.
void header_r2000(std::string& out, std::uint32_t seed, const geom2d::PathBounds& b) {
  pair_texts(out, {{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {9, "$HANDSEED"}});
  // The seed must lie above every handle in the file, so that a program which adds objects does
  // not reuse one.
  pair_hex(out, 5, seed);
  pair_texts(out, {{9, "$INSUNITS"},
                   {70, "4"},
                   {9, "$MEASUREMENT"},
                   {70, "1"},
                   {9, "$LUNITS"},
                   {70, "2"},
                   {9, "$LUPREC"},
                   {70, "4"}});
  extents(out, b);
  pair_texts(out,
             {{0, "ENDSEC"}, {0, "SECTION"}, {2, "CLASSES"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "TABLES"}});
}

// The viewport table: one active viewport centred on the drawing.
void vport_table(std::string& out, const geom2d::PathBounds& b) {
  table_head(out, "VPORT", "8", 1);
  record_head(out, "VPORT", "29", "8", "AcDbViewportTableRecord");
  pair_texts(out, {{2, "*Active"}, {70, "0"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"}});
  pair_num(out, 12, (b.min_x + b.max_x) / 2.0);
  pair_num(out, 22, (b.min_y + b.max_y) / 2.0);
  pair_texts(out, {{13, "0.0"},
                   {23, "0.0"},
                   {14, "10.0"},
                   {24, "10.0"},
                   {15, "10.0"},
                   {25, "10.0"},
                   {16, "0.0"},
                   {26, "0.0"},
                   {36, "1.0"},
                   {17, "0.0"},
                   {27, "0.0"},
                   {37, "0.0"}});
  // The view is 1.2 times as high as the drawing, so 50 units give 60. A flat or empty drawing
  // counts as 1 unit high, which keeps the height above zero.
  pair_num(out, 40, std::max(b.max_y - b.min_y, 1.0) * 1.2);
  pair_texts(out, {{41, "1.5"},  {42, "50.0"}, {43, "0.0"},  {44, "0.0"},  {50, "0.0"},  {51, "0.0"},
                   {71, "0"},    {72, "100"},  {73, "1"},    {74, "3"},    {75, "0"},    {76, "0"},
                   {77, "0"},    {78, "0"},    {281, "0"},   {65, "1"},    {110, "0.0"}, {120, "0.0"},
                   {130, "0.0"}, {111, "1.0"}, {121, "0.0"}, {131, "0.0"}, {112, "0.0"}, {122, "1.0"},
                   {132, "0.0"}, {79, "0"},    {146, "0.0"}, {0, "ENDTAB"}});
}

// The layer table: a record per layer, with its true colour where it has one.
void layer_table(std::string& out, const DxfWriter& w, std::span<const std::uint32_t> handles) {
  // `handles` must hold one entry per layer in the order of `w.layers`, since both are read by the
  // same index.
  table_head(out, "LAYER", "2", w.layers.size());
  for (std::size_t i = 0; i < w.layers.size(); ++i) {
    pair_text(out, 0, "LAYER");
    pair_hex(out, 5, handles[i]);
    pair_texts(out, {{330, "2"}, {100, "AcDbSymbolTableRecord"}, {100, "AcDbLayerTableRecord"}});
    pair_text(out, 2, w.layers[i].name);
    pair_texts(out, {{70, "0"}, {62, "7"}});
    const std::uint32_t value = w.layers[i].value;
    // Bit 0 says whether there is a colour, so black can be told from none. Above the low byte,
    // red comes first and blue last, while group 420 wants red highest: red 255, green 128, blue 0
    // is stored as 8453889 and written as 16744448.
    if ((value & 1u) != 0) {
      const std::uint32_t rgb = value >> 8;
      const std::uint32_t red = rgb & 0xFF, green = (rgb >> 8) & 0xFF, blue = (rgb >> 16) & 0xFF;
      pair_int(out, 420, red * 65536u + green * 256u + blue);
    }
    pair_texts(out, {{6, "Continuous"}, {370, "-3"}, {390, "F"}});
  }
  pair_text(out, 0, "ENDTAB");
}

// The TABLES section: viewport, line types, layers, the text style, the
// empty views and coordinate systems, the application, the dimension style
// and the block records.
void tables_r2000(std::string& out, const DxfWriter& w, const geom2d::PathBounds& b,
                  std::span<const std::uint32_t> layer_handles) {
  vport_table(out, b);

  table_head(out, "LTYPE", "5", 3);
  // The three entries must agree with the count given to table_head above.
  for (const auto& [handle, name, text] : {std::tuple{"14", "ByBlock", ""}, std::tuple{"15", "ByLayer", ""},
                                           std::tuple{"16", "Continuous", "Solid line"}}) {
    record_head(out, "LTYPE", handle, "5", "AcDbLinetypeTableRecord");
    linetype_body(out, name, text);
  }
  pair_text(out, 0, "ENDTAB");

  layer_table(out, w, layer_handles);

  table_head(out, "STYLE", "3", 1);
  record_head(out, "STYLE", "11", "3", "AcDbTextStyleTableRecord");
  style_body(out, "Standard");
  pair_text(out, 0, "ENDTAB");
  table_head(out, "VIEW", "6", 0);
  pair_text(out, 0, "ENDTAB");
  table_head(out, "UCS", "7", 0);
  pair_text(out, 0, "ENDTAB");
  table_head(out, "APPID", "9", 1);
  record_head(out, "APPID", "12", "9", "AcDbRegAppTableRecord");
  pair_texts(out, {{2, "ACAD"}, {70, "0"}, {0, "ENDTAB"}});
  // Written out in full because a DIMSTYLE record carries its handle in group 105 rather than 5,
  // which record_head cannot produce.
  pair_texts(out, {{0, "TABLE"},
                   {2, "DIMSTYLE"},
                   {5, "A"},
                   {330, "0"},
                   {100, "AcDbSymbolTable"},
                   {70, "1"},
                   {100, "AcDbDimStyleTable"},
                   {0, "DIMSTYLE"},
                   {105, "27"},
                   {330, "A"},
                   {100, "AcDbSymbolTableRecord"},
                   {100, "AcDbDimStyleTableRecord"},
                   {2, "Standard"},
                   {70, "0"},
                   {0, "ENDTAB"}});
  // The count includes the named block only when its record is written below. Handles 1F, 1B and
  // 30 are the owners that the BLOCKS section refers to.
  table_head(out, "BLOCK_RECORD", "1", w.block_name ? 3 : 2);
  record_head(out, "BLOCK_RECORD", "1F", "1", "AcDbBlockTableRecord");
  pair_text(out, 2, "*Model_Space");
  record_head(out, "BLOCK_RECORD", "1B", "1", "AcDbBlockTableRecord");
  pair_text(out, 2, "*Paper_Space");
  if (w.block_name) {
    record_head(out, "BLOCK_RECORD", "30", "1", "AcDbBlockTableRecord");
    pair_text(out, 2, *w.block_name);
  }
  pair_texts(out, {{0, "ENDTAB"}, {0, "ENDSEC"}});
}

// Must run after all entities are written: only then is the layer list complete and the handle
// counter past the entities. It takes the layer handles from that counter, which is why the writer
// is not const.
Frame frame_r2000(DxfWriter& w, const geom2d::PathBounds& b) {
  std::vector<std::uint32_t> layer_handles;
  for (std::size_t i = 0; i < w.layers.size(); ++i) layer_handles.push_back(w.next_handle++);
  // `next_handle` is already unused here, so the seed lies above all handles drawn from it: from
  // 300 with three layers, the layers get 300 to 302 and the seed is 304.
  const std::uint32_t seed = w.next_handle + 1;

  Frame f;
  std::string& out = f.text;
  out.reserve(4096 + 128 * w.layers.size());
  header_r2000(out, seed, b);
  tables_r2000(out, w, b, layer_handles);

  // Model and paper space need a block each, even though both are empty. Their owners, 1F and 1B,
  // are the block records from the TABLES section.
  pair_texts(out, {{0, "SECTION"},
                   {2, "BLOCKS"},
                   {0, "BLOCK"},
                   {5, "20"},
                   {330, "1F"},
                   {100, "AcDbEntity"},
                   {8, "0"},
                   {100, "AcDbBlockBegin"},
                   {2, "*Model_Space"},
                   {70, "0"},
                   {10, "0.0"},
                   {20, "0.0"},
                   {30, "0.0"},
                   {3, "*Model_Space"},
                   {1, ""},
                   {0, "ENDBLK"},
                   {5, "21"},
                   {330, "1F"},
                   {100, "AcDbEntity"},
                   {8, "0"},
                   {100, "AcDbBlockEnd"},
                   {0, "BLOCK"},
                   {5, "1C"},
                   {330, "1B"},
                   {100, "AcDbEntity"},
                   {67, "1"},
                   {8, "0"},
                   {100, "AcDbBlockBegin"},
                   {2, "*Paper_Space"},
                   {70, "0"},
                   {10, "0.0"},
                   {20, "0.0"},
                   {30, "0.0"},
                   {3, "*Paper_Space"},
                   {1, ""},
                   {0, "ENDBLK"},
                   {5, "1D"},
                   {330, "1B"},
                   {100, "AcDbEntity"},
                   {67, "1"},
                   {8, "0"},
                   {100, "AcDbBlockEnd"}});
  if (w.block_name) {
    pair_texts(
        out, {{0, "BLOCK"}, {5, "31"}, {330, "30"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbBlockBegin"}});
    block_names(out, *w.block_name);
    pair_text(out, 1, "");
    // Taken after the block's head and before its ENDBLK, so the entities land inside the
    // definition. Text appended later does not move the offset.
    f.at = out.size();
    pair_texts(out,
               {{0, "ENDBLK"}, {5, "32"}, {330, "30"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbBlockEnd"}});
  }
  pair_texts(out, {{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}});
  // With a named block the drawing itself holds only one INSERT that shows it; without one the
  // entities go straight into this section.
  if (w.block_name) {
    pair_texts(
        out,
        {{0, "INSERT"}, {5, "33"}, {330, "1F"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbBlockReference"}});
    insert_tail(out, *w.block_name);
  } else {
    f.at = out.size();
  }
  // The root dictionary C points to the empty group dictionary D, and D names C as its owner, so
  // the two handles must be changed together.
  pair_texts(out, {{0, "ENDSEC"},
                   {0, "SECTION"},
                   {2, "OBJECTS"},
                   {0, "DICTIONARY"},
                   {5, "C"},
                   {330, "0"},
                   {100, "AcDbDictionary"},
                   {281, "1"},
                   {3, "ACAD_GROUP"},
                   {350, "D"},
                   {0, "DICTIONARY"},
                   {5, "D"},
                   {330, "C"},
                   {100, "AcDbDictionary"},
                   {281, "1"},
                   {0, "ENDSEC"},
                   {0, "EOF"}});
  return f;
}

// The R12 counterpart of frame_r2000. It needs no handles, owners or subclass markers, so it
// leaves the writer untouched and has no CLASSES or OBJECTS section.
Frame frame_r12(const DxfWriter& w, const geom2d::PathBounds& b) {
  Frame f;
  std::string& out = f.text;
  out.reserve(2048 + 64 * w.layers.size());
  pair_texts(out,
             {{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1009"}, {9, "$INSUNITS"}, {70, "4"}});
  extents(out, b);
  pair_texts(
      out,
      {{0, "ENDSEC"}, {0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LTYPE"}, {70, "1"}, {0, "LTYPE"}});
  linetype_body(out, "CONTINUOUS", "Solid line");
  pair_texts(out, {{0, "ENDTAB"}, {0, "TABLE"}, {2, "LAYER"}});
  pair_int(out, 70, w.layers.size());
  for (const LayerEntry& l : w.layers) {
    pair_text(out, 0, "LAYER");
    pair_text(out, 2, l.name);
    // The true colour that layer_table writes is left out here, so every layer gets colour number
    // 7.
    pair_texts(out, {{70, "0"}, {62, "7"}, {6, "CONTINUOUS"}});
  }
  pair_texts(out, {{0, "ENDTAB"}, {0, "TABLE"}, {2, "STYLE"}, {70, "1"}, {0, "STYLE"}});
  style_body(out, "STANDARD");
  pair_texts(out, {{0, "ENDTAB"}, {0, "ENDSEC"}});
  // Unlike in frame_r2000, the BLOCKS section appears only when there is a named block to define.
  if (w.block_name) {
    pair_texts(out, {{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {8, "0"}});
    block_names(out, *w.block_name);
    f.at = out.size();
    pair_texts(out, {{0, "ENDBLK"}, {8, "0"}, {0, "ENDSEC"}});
  }
  pair_texts(out, {{0, "SECTION"}, {2, "ENTITIES"}});
  if (w.block_name) {
    pair_texts(out, {{0, "INSERT"}, {8, "0"}});
    insert_tail(out, *w.block_name);
  } else {
    f.at = out.size();
  }
  pair_texts(out, {{0, "ENDSEC"}, {0, "EOF"}});
  return f;
}

}  // namespace

// Writes the entities first and the frame last, because the header and tables depend on the
// handles and layers used by the entities, then splices the two texts together. Cancelling returns
// an error and drops everything written so far.
core::CoreResult<core::ConversionOutput> write_dxf(const geom2d::VectorSketch& sketch,
                                                   const options::VectorOptions& options) {
  DxfWriter w;
  w.version = options.dxf_version;
  w.flatten_tolerance = options.flatten_tolerance;
  if (options.name) {
    // If no usable symbol is left of the name, no block is set and the geometry goes directly into
    // the ENTITIES section.
    std::string block = symbol_name(*options.name, w.version);
    if (!block.empty()) w.block_name = std::move(block);
  }
  // Layer 0 is registered first because the frame places its block parts and the INSERT on it. A
  // value of 0 has the colour bit clear, so the layer gets no true colour.
  use_layer(w, "0", 0);
  use_layer(w, options.layer, 0);

  core::ConversionOutput result;
  result.name = options.name.value_or("");
  core::VectorReport& report = result.report;
  // Starts from the counts and notes of the earlier steps; `report` refers into `result`, so what
  // PathWriter adds reaches the caller.
  report = sketch.report;
  if (w.version == DxfVersion::R12 &&
      (options.curves == CurveMode::Auto || options.curves == CurveMode::Spline)) {
    core::push_note(report.notes,
                    "R12 has no SPLINE or ELLIPSE entity; free-form curves were flattened to polylines");
  }

  // The keys are views of names in the sketch, which must stay unchanged while the map is used.
  // When a layer name occurs twice, try_emplace keeps the first colour.
  std::map<std::string_view, std::uint32_t> colours;
  for (const geom2d::LayerColor& c : sketch.layers)
    colours.try_emplace(c.name, colored_layer(c.red, c.green, c.blue));
  PathWriter writer(w, options, report);
  // Room for a few records per path; the text grows beyond that as needed.
  w.entities.reserve(std::min<std::size_t>(sketch.paths.size(), std::size_t{1} << 22) * 320);
  const std::string* last_layer = nullptr;
  const std::size_t n = sketch.paths.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A drawing that misses paths is never handed back as a finished file.
    if (progress::loop_tick("write", i, n)) return std::unexpected(core::CoreError::cancelled());
    const Path2D& path = sketch.paths[i];
    // A layer once registered keeps its colour: the same text again changes
    // nothing.
    if (last_layer == nullptr || *last_layer != path.layer) {
      const auto colour = colours.find(path.layer);
      use_layer(w, path.layer, colour != colours.end() ? colour->second : 0);
      last_layer = &path.layer;
    }
    writer.write(path);
  }

  // Counts what the paths produced; the INSERT that the frame adds for a block is not included.
  report.output_entities = w.entity_count;
  // `front` is read only while a path is being tested, so an empty sketch is fine and counts as
  // one layer.
  const bool one_layer = std::all_of(sketch.paths.begin(), sketch.paths.end(),
                                     [&](const Path2D& p) { return p.layer == sketch.paths.front().layer; });
  if (!one_layer || options.layer_by != options::LayerSource::None) {
    const bool zero_used =
        std::any_of(sketch.paths.begin(), sketch.paths.end(), [](const Path2D& p) { return p.layer == "0"; });
    std::vector<std::string_view> names;
    for (const LayerEntry& l : w.layers) {
      // Layer 0 is in the table in any case, so it is listed only when a path lies on it.
      if (l.name != "0" || zero_used) names.push_back(l.name);
    }
    std::string list;
    for (const std::string_view name : names) {
      if (!list.empty()) list += ", ";
      list += name;
    }
    core::push_note(report.notes, std::to_string(names.size()) + " layer(s): " + list);
  }
  // `block_name` is set only when the option has a name, so the dereference holds. The note quotes
  // the name as given, not the symbol made from it.
  if (w.block_name) core::push_note(report.notes, "geometry wrapped in block '" + *options.name + "'");

  const Frame f =
      w.version == DxfVersion::R2000 ? frame_r2000(w, sketch.bounds) : frame_r12(w, sketch.bounds);
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  result.data.reserve(f.text.size() + w.entities.size());
  // The frame's text up to `at`, the entities, then the rest of the frame. With 5000 bytes of
  // frame split at 3000 and 20000 bytes of entities, the entities fill bytes 3000 to 22999 of
  // 25000.
  result.data.assign(bytes(f.text), bytes(f.text) + f.at);
  result.data.insert(result.data.end(), bytes(w.entities), bytes(w.entities) + w.entities.size());
  result.data.insert(result.data.end(), bytes(f.text) + f.at, bytes(f.text) + f.text.size());
  return result;
}

}  // namespace corvantile::dxf
