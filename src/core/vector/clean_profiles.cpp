/*
 * Turns the raw paths of a drawing into the finished sketch: scaled, cleaned, joined, free of
 * duplicates and self-crossings, optionally fitted with arcs, merged or offset, and placed at its
 * origin. clean_profiles runs the stages in a fixed order over one list of paths, which they edit
 * or replace, and one report, which collects their counts and notes. A stage whose loop is stopped
 * early may leave the list incomplete, so clean_profiles asks for cancellation between stages and
 * then returns an error instead of the paths.
 */
#include "core/vector/clean_profiles.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/geom/biarc.h"
#include "core/geom/crossings.h"
#include "core/geom/curve_fit.h"
#include "core/geom/flatten.h"
#include "core/geom/gaps.h"
#include "core/geom/join.h"
#include "core/geom/offset_profiles.h"
#include "core/geom/simplify.h"
#include "core/geom/size_fit.h"
#include "core/progress.h"
#include "core/util/checked.h"
#include "core/util/numfmt.h"

namespace corvantile::geom2d {

namespace {

using core::CoreError;
using options::CurveMode;
using options::VectorOptions;

// More profiles than this may make a CAD sketch slow.
constexpr std::uint64_t kProfileWarnLimit = 5000;
// The largest coordinate a sketch may hold: sums, differences and margins of
// its extent stay finite.
constexpr double kMaxCoordinate = 1e307;
// Labels named in a note before "(+n more)".
constexpr std::size_t kNamedLabels = 8;

std::string count(std::uint64_t n) {
  return numfmt::integer(static_cast<unsigned long long>(n));
}

// "a, b, c" of the first eight texts, then " (+n more)".
std::string named_list(const std::vector<std::string>& items) {
  std::string out;
  const std::size_t shown = std::min(items.size(), kNamedLabels);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > kNamedLabels) out += " (+" + count(items.size() - kNamedLabels) + " more)";
  return out;
}

core::CoreResult<void> check_size(const std::optional<double>& v, const char* key) {
  // An absent size passes; zero, negative numbers, infinities and NaN are refused, so the later
  // scaling never gets such a target.
  if (v && !(std::isfinite(*v) && *v > 0.0)) {
    return std::unexpected(CoreError::invalid_option(std::string(key) + " must be a positive number of mm"));
  }
  return {};
}

void scale_all(std::vector<Path2D>& paths, double s) {
  for (Path2D& p : paths) scale_translate_path(p, s, 0.0, 0.0);
}

// The length of a cubic measured along its flattening at the bounds
// tolerance.
double cubic_length(Point2 p0, const CubicSeg& c) {
  constexpr double kTol = 0.05;
  const std::uint64_t n = cubic_chord_count(p0, c.c1, c.c2, c.to, kTol);
  double len = 0.0;
  Point2 prev = p0;
  const double dn = static_cast<double>(n);
  // Adds up the chords between points at equal steps of the curve parameter. At u = 0.5 the
  // weights are 0.125, 0.375, 0.375 and 0.125; at the last step u is 1, so the sum ends exactly on
  // the curve's end point.
  for (std::uint64_t j = 1; j <= n; ++j) {
    const double u = static_cast<double>(j) / dn;
    const double w = 1.0 - u;
    const double b0 = w * w * w, b1 = 3.0 * w * w * u, b2 = 3.0 * w * u * u, b3 = u * u * u;
    const Point2 q{p0.x * b0 + c.c1.x * b1 + c.c2.x * b2 + c.to.x * b3,
                   p0.y * b0 + c.c1.y * b1 + c.c2.y * b2 + c.to.y * b3};
    len += std::hypot(q.x - prev.x, q.y - prev.y);
    prev = q;
  }
  return len;
}

// The length of a path: lines and arcs exactly (a small circle keeps its
// full circumference), cubics along their flattening. NaN when an arc has no
// defined sweep.
double path_length(const Path2D& p) {
  // Only the stored segments are added; a closed path gets no extra chord back to its start. A
  // half circle of radius 2 counts as about 6.283.
  double len = 0.0;
  Point2 cur = p.start;
  for (const PathSeg& s : p.segs) {
    if (const LineSeg* l = std::get_if<LineSeg>(&s)) {
      len += std::hypot(l->to.x - cur.x, l->to.y - cur.y);
    } else if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) {
      len += std::abs(arc_sweep(*a)) * a->radius;
    } else {
      len += cubic_length(cur, std::get<CubicSeg>(s));
    }
    // Segments hold their end but not their start, so the current point must move on after every
    // kind, arcs included, or the next length would be measured from the wrong place.
    cur = segment_end(s);
  }
  return len;
}

void clean_stage(std::vector<Path2D>& paths, const VectorOptions& o, core::VectorReport& report) {
  progress::progress_stage("clean", 0.0);
  if (!o.simplify) return;
  const double tol = o.tolerance;
  std::uint64_t micro = 0;
  std::uint64_t removed = 0;
  const std::size_t n = paths.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (progress::loop_tick("clean", i, n)) break;
    micro += remove_micro_segments(paths[i], tol);
    removed += simplify_path(paths[i], tol);
  }
  if (micro > 0) {
    core::push_note(report.notes,
                    "removed " + count(micro) + " micro-segment(s) shorter than " + format_mm(tol) + " mm");
  }
  const std::size_t before = paths.size();
  // Written as "not longer" so that a NaN length, from an arc without a defined sweep, drops the
  // path too. A path exactly as long as the tolerance also goes.
  std::erase_if(paths, [tol](const Path2D& p) { return p.segs.empty() || !(path_length(p) > tol); });
  const std::uint64_t dropped = before - paths.size();
  // Dropped paths count here along with what simplify_path removed: 12 removed and 2 paths dropped
  // give 14. Micro-segments are told only in the note.
  report.points_simplified = removed + dropped;
  // An empty list is only a warning at this point; with closed_only set it becomes an error later.
  if (paths.empty()) {
    core::push_warning(report.notes, "all " + count(dropped) + " path(s) were dropped as not longer than " +
                                         format_mm(tol) + " mm; the sketch is empty");
  }
}

void gap_stage(std::vector<Path2D>& paths, double max_gap, core::VectorReport& report) {
  gaps::GapResult r = gaps::close_gaps(std::move(paths), max_gap);
  paths = std::move(r.paths);
  if (r.records.empty()) return;
  const auto closed = static_cast<std::uint64_t>(
      std::ranges::count_if(r.records, [](const gaps::GapRecord& g) { return g.closes; }));
  // Added to the count that the snapping stage assigned, so this stage has to run after that one.
  // Records that closed no path count as gaps in the note but not here.
  report.snapped_closed += closed;
  core::push_note(report.notes, "closed " + count(r.records.size()) + " gap(s) up to " + format_mm(max_gap) +
                                    " mm (" + count(closed) + " path(s) closed)");
  for (const gaps::GapRecord& g : r.records) {
    core::push_note(report.notes, "closed a " + numfmt::fixed(g.gap, 3) + " mm gap at (" +
                                      numfmt::fixed(g.position.x, 2) + ", " + numfmt::fixed(g.position.y, 2) +
                                      ") in " + g.label);
  }
}

// Buffers reused from key to key.
struct KeyScratch {
  // Both buffers are refilled for each key; nothing in them carries over from one path to the
  // next.
  FlatPath flat;
  std::vector<IPoint2> pts;
};

// The duplicate key of a path into `key`. A closed outline starts at its
// smallest point, forwards or backwards, whichever sequence is smaller (the
// forward one when they are equal); both are compared in place.
void fill_duplicate_key(const Path2D& path, double quantum, KeyScratch& s, DuplicateKey& key) {
  // A quantum that is NaN, infinite or too small is replaced here as well, because duplicate_key
  // passes on whatever its caller gives.
  const double q = std::isfinite(quantum) && quantum >= kMinDuplicateQuantum ? quantum : kMinDuplicateQuantum;
  key.layer.assign(path.layer);
  // Keys are reused, so this has to be set afresh each time; quantize only ever clears it.
  key.exact = true;
  key.points.clear();
  flatten_path_into(path, 4.0 * q, s.flat);
  // Quotients at or beyond 2^63 would saturate and make distinct points
  // equal; such a key (like one with NaN) matches nothing.
  constexpr double kLimit = 9.2e18;
  // Rounds to the grid: with q = 0.01, 1.234 becomes 123. Two nearly equal values on different
  // sides of a rounding boundary still get different numbers.
  const auto quantize = [&key, q](double v) {
    const double r = std::round(v / q);
    if (!(std::abs(r) < kLimit)) key.exact = false;
    return checked::saturating_cast<std::int64_t>(r);
  };
  std::vector<IPoint2>& pts = s.pts;
  pts.clear();
  for (const Point2& p : s.flat.points) pts.push_back({quantize(p.x), quantize(p.y)});
  // An open path keeps the direction it was drawn in, so the same line drawn from the other end
  // has its points in the opposite order and is not found as a duplicate.
  if (!path.closed) {
    key.points.assign(pts.begin(), pts.end());
    return;
  }
  // Rounding may leave the start repeated at the end. It has to go before the ring is rotated, or
  // it would land in the middle of the sequence, at a place that depends on where the outline was
  // started.
  if (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  const std::size_t n = pts.size();
  if (n == 0) return;
  // Forwards from the first smallest point; backwards from the first
  // smallest point of the reversed ring, which is the last one forwards.
  std::size_t first = 0, last = 0;
  // The strict test keeps the earliest of equal smallest points, the negated one moves on to the
  // latest. The two indices differ only when the smallest point occurs more than once.
  for (std::size_t i = 1; i < n; ++i) {
    if (pts[i] < pts[first]) first = i;
    if (!(pts[last] < pts[i])) last = i;
  }
  const auto fwd = [&](std::size_t i) { return pts[(first + i) % n]; };
  // Adding n before subtracting keeps the unsigned index from wrapping below zero. With n = 4 and
  // last = 1, the steps 0 to 3 read the points 1, 0, 3 and 2.
  const auto back = [&](std::size_t i) { return pts[(last + n - i % n) % n]; };
  bool backwards = false;
  // Compares the two readings point by point up to the first difference. A ring A B C D with A
  // smallest reads A B C D or A D C B; drawn the other way round, the two change places, so the
  // same one wins.
  for (std::size_t i = 0; i < n; ++i) {
    if (back(i) < fwd(i)) {
      backwards = true;
      break;
    }
    if (fwd(i) < back(i)) break;
  }
  key.points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) key.points.push_back(backwards ? back(i) : fwd(i));
}

// Equal keys always give equal hashes, but different keys may share one, so a match has to be
// confirmed on the keys themselves. `exact` is left out because dedupe_stage hashes exact keys
// only.
std::uint64_t hash_key(const DuplicateKey& k) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  };
  for (const char c : k.layer) mix(static_cast<unsigned char>(c));
  // The length marks where the layer name ends, so that its characters and the coordinates after
  // it do not simply run together.
  mix(k.layer.size());
  for (const IPoint2& p : k.points) {
    mix(static_cast<std::uint64_t>(p.x));
    mix(static_cast<std::uint64_t>(p.y));
  }
  return h;
}

// Duplicate removal. Keys are kept only as hashes; a hash that matches is
// confirmed by comparing the full keys, so memory stays small on drawings of
// many large outlines.
void dedupe_stage(std::vector<Path2D>& paths, double tolerance, core::VectorReport& report) {
  const bool usable = std::isfinite(tolerance) && tolerance >= kMinDuplicateQuantum;
  const double quantum = usable ? tolerance : kMinDuplicateQuantum;
  if (!usable) {
    const char* why =
        std::isfinite(tolerance) ? " mm is too fine to compare outlines" : " mm is not a length";
    core::push_note(report.notes, "tolerance " + format_mm(tolerance) + why +
                                      "; duplicates compared within " + format_mm(quantum) + " mm");
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::uint64_t, std::size_t> first;  // hash → first kept path with it
  std::vector<std::size_t> next_same;                    // kept path → next kept path with its hash
  std::vector<Path2D> kept;
  kept.reserve(paths.size());
  first.reserve(paths.size());
  std::uint64_t removed = 0;
  KeyScratch scratch;
  DuplicateKey key;
  DuplicateKey other;
  const std::size_t n = paths.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (progress::loop_tick("dedupe", i, n)) break;
    fill_duplicate_key(paths[i], quantum, scratch, key);
    if (key.exact) {
      const std::uint64_t h = hash_key(key);
      // The value offered is the index this path will have if it is kept. A fresh hash always
      // leads to the push below, so the entry is right as soon as that is done.
      const auto [it, fresh] = first.try_emplace(h, kept.size());
      bool duplicate = false;
      if (!fresh) {
        std::size_t k = it->second;
        for (;;) {
          // The key of the kept path is computed again here, which trades time on a hash match for
          // not storing the points of every outline.
          fill_duplicate_key(kept[k], quantum, scratch, other);
          if (other == key) {
            duplicate = true;
            break;
          }
          if (next_same[k] == kNone) break;
          k = next_same[k];
        }
        // Links the path to the end of its chain before it is pushed. If the kept paths 0, 3 and 5
        // share a hash, the map holds 0, next_same[0] is 3 and next_same[3] is 5.
        if (!duplicate) next_same[k] = kept.size();
      }
      if (duplicate) {
        ++removed;
        continue;
      }
    }
    // Paths with an inexact key get an entry too, since next_same must stay parallel to `kept`.
    // They are missing from the map, so no later path is compared with them.
    next_same.push_back(kNone);
    kept.push_back(std::move(paths[i]));
  }
  paths = std::move(kept);
  report.duplicates_removed = removed;
}

// What one split path became: "3 loop(s)", "1 loop(s), 2 open path(s)" or
// "1 open path(s)".
std::string split_outcome(const crossings::PathSplit& split) {
  const auto open = static_cast<std::uint64_t>(
      std::ranges::count_if(split.rest, [](const Path2D& p) { return !p.closed; }));
  // Closed paths in `rest` count as loops: 2 loops and a rest of 3 with 1 open give 4 loops and 1
  // open path.
  const std::uint64_t loops = split.loops.size() + split.rest.size() - open;
  if (open == 0) return count(loops) + " loop(s)";
  if (loops == 0) return count(open) + " open path(s)";
  return count(loops) + " loop(s), " + count(open) + " open path(s)";
}

void crossings_stage(std::vector<Path2D>& paths, const VectorOptions& o, core::VectorReport& report) {
  std::vector<Path2D> out;
  out.reserve(paths.size());
  std::vector<std::string> splits;
  const std::size_t n = paths.size();
  // One budget serves all the paths, so it must live outside the loop.
  crossings::PairBudget budget;
  std::uint64_t unchecked = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (progress::loop_tick("crossings", i, n)) break;
    Path2D& p = paths[i];
    if (p.closed) {
      std::optional<crossings::PathSplit> split =
          crossings::split_path(p, o.flatten_tolerance, o.tolerance, budget);
      // A path counted here can still have been split; without a split it goes on unchanged below.
      if (budget.exhausted) ++unchecked;
      if (split) {
        // The outcome is put into words before the pieces are moved out. They then take the place
        // of the original path, which keeps the order of the list.
        splits.push_back(path_label(p) + " → " + split_outcome(*split));
        for (std::vector<Path2D>* part : {&split->loops, &split->rest})
          out.insert(out.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
        continue;
      }
    }
    out.push_back(std::move(p));
  }
  paths = std::move(out);
  if (!splits.empty()) {
    core::push_warning(report.notes,
                       "split " + count(splits.size()) +
                           " self-intersecting path(s) into simple loops: " + named_list(splits));
  }
  if (unchecked > 0) {
    core::push_warning(report.notes, "didn't look for self-crossings in " + count(unchecked) +
                                         " path(s): too many of their segments lie over one another");
  }
}

void arcs_stage(std::vector<Path2D>& paths, const VectorOptions& o, core::VectorReport& report) {
  // Auto replaces only the cubics that cubics_to_arcs can turn into arcs within the tolerance;
  // Arcs also fits those that are left. In other modes the paths stay as they are.
  if (o.curves != CurveMode::Auto && o.curves != CurveMode::Arcs) return;
  const bool fit = o.curves == CurveMode::Arcs;
  // The floor keeps a tolerance of 0 from asking the fit for an exact match.
  const double fit_tol = std::max(o.tolerance, 1e-9);
  std::uint64_t fitted = 0;
  std::uint64_t produced = 0;
  std::vector<PathSeg> segs;
  const std::size_t n = paths.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (progress::loop_tick("arcs", i, n)) break;
    Path2D& p = paths[i];
    p.segs = cubics_to_arcs(p, o.tolerance, report);
    if (!fit ||
        std::ranges::none_of(p.segs, [](const PathSeg& s) { return std::holds_alternative<CubicSeg>(s); }))
      continue;
    segs.clear();
    Point2 cur = p.start;
    for (PathSeg& s : p.segs) {
      if (const CubicSeg* c = std::get_if<CubicSeg>(&s)) {
        const std::size_t before = segs.size();
        fit_cubic_with_biarcs(cur, c->c1, c->c2, c->to, fit_tol, 0, segs);
        ++fitted;
        // Counts the segments this one curve became: if the list grows from 5 to 9, 4 are added.
        produced += segs.size() - before;
        cur = c->to;
      } else {
        // The end point is read first, because the segment is moved away on the next line.
        cur = segment_end(s);
        segs.push_back(std::move(s));
      }
    }
    // The swap leaves the old segments in the buffer, whose memory serves the next path once it is
    // cleared.
    p.segs.swap(segs);
  }
  if (fitted > 0) {
    core::push_note(report.notes, "fitted " + count(fitted) + " curve(s) with " + count(produced) +
                                      " line/arc segment(s) within " + numfmt::shortest_plain(o.tolerance) +
                                      " mm (--curves arcs)");
  }
}

core::CoreResult<void> union_stage(std::vector<Path2D>& paths, const VectorOptions& o,
                                   core::VectorReport& report) {
  progress::progress_stage("union", 0.0);
  // NaN gets this far because it compares as not equal to 0; here it is refused, as an infinite
  // offset is.
  if (!std::isfinite(o.offset))
    return std::unexpected(CoreError::invalid_option("offset must be a number of mm"));
  const std::size_t handed = paths.size();
  plines::OffsetResult r =
      plines::offset_profiles(std::move(paths), o.union_, o.offset, o.flatten_tolerance, o.tolerance);
  paths = std::move(r.paths);
  // Asked before any note is written, so that a cancelled run does not report counts from an
  // unfinished result.
  if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
  const auto closed =
      static_cast<std::uint64_t>(std::ranges::count_if(paths, [](const Path2D& p) { return p.closed; }));
  const std::uint64_t open = paths.size() - closed;
  if (o.union_) {
    // The number of closed profiles before the union is worked out from the open paths after it,
    // which relies on open paths passing through: 10 handed in and 2 open afterwards make 8.
    core::push_note(report.notes, "union: " + count(handed - open) + " closed profile(s) → " + count(closed) +
                                      ", merged " + count(r.merged));
  }
  if (o.offset != 0.0) {
    core::push_note(report.notes, "offset " + format_mm(o.offset) + " mm applied to every closed profile");
  }
  if (r.dropped > 0) {
    core::push_note(report.notes, "dropped " + count(r.dropped) + " profile(s) the offset shrank to nothing");
  }
  if (r.fitted > 0) {
    core::push_note(report.notes, count(r.fitted) +
                                      " curved profile(s) fitted with lines and arcs by union (within " +
                                      format_mm(o.tolerance) + " mm)");
  }
  if (r.flattened > 0) {
    core::push_note(report.notes,
                    count(r.flattened) +
                        " curved profile(s) flattened to polylines by union/offset (chord error " +
                        format_mm(o.flatten_tolerance) + " mm)");
  }
  return {};
}

// Open paths of filled elements (a subpath without a closing Z) lose their
// fill: says so, and how far apart their ends lie. A single line holds no
// area and loses nothing.
void filled_open_warning(const std::vector<Path2D>& paths, core::VectorReport& report) {
  std::uint64_t filled = 0;
  double widest = 0.0;
  for (const Path2D& p : paths) {
    if (p.closed || !p.filled) continue;
    if (p.segs.size() == 1 && std::holds_alternative<geom2d::LineSeg>(p.segs[0])) continue;
    ++filled;
    // The widest opening decides, so that the distance suggested in the warning is enough for
    // every path counted here.
    widest = std::max(widest, distance(p.start, path_end(p)));
  }
  if (filled == 0) return;
  core::push_warning(report.notes,
                     count(filled) +
                         " open path(s) of filled shapes have no closing Z, so their fill is dropped "
                         "(close them with Z, or join their ends with --close-gaps " +
                         numfmt::shortest_plain(gaps::joining_distance(widest)) + ")");
}

// What left no path after the union stage, for the message that says so.
std::string union_emptied(const VectorOptions& o, std::uint64_t closed) {
  // With both a union and an offset asked for, the message names the offset. `closed` is the count
  // from before the stage, as nothing is left afterwards.
  if (o.offset != 0.0) {
    return "--offset " + format_mm(o.offset) + " shrank all " + count(closed) +
           " closed profile(s) to nothing";
  }
  return "the union of all " + count(closed) + " closed profile(s) has no area";
}

// At least one of the two sizes must be set: the last line reads the height without checking it.
std::string size_text(const VectorOptions& o) {
  if (o.width && o.height) return format_mm(*o.width) + " × " + format_mm(*o.height) + " mm";
  if (o.width) return format_mm(*o.width) + " mm wide";
  return format_mm(*o.height) + " mm tall";
}

}  // namespace

// The closed paths keep their order; the result is the number of open ones removed.
std::uint64_t retain_closed(std::vector<Path2D>& paths) {
  return static_cast<std::uint64_t>(std::erase_if(paths, [](const Path2D& p) { return !p.closed; }));
}

// For a single key, with buffers of its own. Look at `exact` before comparing the result, as
// dedupe_stage does.
DuplicateKey duplicate_key(const Path2D& path, double quantum) {
  KeyScratch scratch;
  DuplicateKey key;
  fill_duplicate_key(path, quantum, scratch, key);
  return key;
}

core::CoreResult<VectorSketch> clean_profiles(RawSketch sketch, const VectorOptions& o) {
  if (auto ok = check_size(o.width, "width"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_size(o.height, "height"); !ok) return std::unexpected(ok.error());
  std::vector<Path2D>& paths = sketch.paths;
  core::VectorReport& report = sketch.report;
  if (paths.empty()) return std::unexpected(CoreError::svg_empty());
  // Counted before any stage drops, joins or splits paths.
  report.input_elements = paths.size();
  const auto stop = [] { return std::unexpected(CoreError::cancelled()); };

  const bool fit_requested = o.width.has_value() || o.height.has_value();
  double total_scale = 1.0;
  if (fit_requested) {
    // Scaling comes first so that the tolerances and gap widths of the later stages, which are in
    // mm, apply at nearly the final size. Without a factor the total stays 1.
    if (const std::optional<double> f = fit_scale(paths, o.width, o.height, 0.05)) {
      scale_all(paths, *f);
      total_scale = *f;
    }
  }

  clean_stage(paths, o, report);
  if (progress::cancel_requested()) return stop();

  if (o.close_paths) {
    progress::progress_stage("snap", 0.0);
    // Joining runs before the search for duplicates: once outlines are closed, their keys no
    // longer depend on the start point or direction.
    JoinResult joined = close_and_join_paths(std::move(paths), o.tolerance);
    paths = std::move(joined.paths);
    report.snapped_closed = joined.snapped;
  }
  if (progress::cancel_requested()) return stop();

  if (o.close_gaps > 0.0) gap_stage(paths, o.close_gaps, report);
  if (progress::cancel_requested()) return stop();

  if (o.delete_duplicates) dedupe_stage(paths, o.tolerance, report);
  if (progress::cancel_requested()) return stop();

  crossings_stage(paths, o, report);
  if (progress::cancel_requested()) return stop();

  arcs_stage(paths, o, report);

  if (o.closed_only) {
    // This waits until gaps are closed and crossings are split, as both can change which paths are
    // open.
    const std::uint64_t dropped = retain_closed(paths);
    if (dropped > 0)
      core::push_note(report.notes, "dropped " + count(dropped) + " open path(s) (--closed-only)");
    if (paths.empty()) return std::unexpected(CoreError::svg_no_closed_profiles());
  }
  if (progress::cancel_requested()) return stop();

  if (o.union_ || o.offset != 0.0) {  // a NaN offset counts as not 0
    // Counted now because union_stage replaces the list, and the error below needs the earlier
    // number.
    const auto closed =
        static_cast<std::uint64_t>(std::ranges::count_if(paths, [](const Path2D& p) { return p.closed; }));
    if (auto done = union_stage(paths, o, report); !done) return std::unexpected(done.error());
    if (paths.empty())
      return std::unexpected(CoreError::svg_no_closed_profiles().with_note(union_emptied(o, closed)));
  }
  if (progress::cancel_requested()) return stop();

  if (fit_requested) {
    // The stages in between can change the extent, an offset above all, so the size is fitted
    // again with a finer tolerance. The factors multiply: 2 and then 1.01 are reported as 2.02.
    if (const std::optional<double> f = fit_scale(paths, o.width, o.height, 0.0005)) {
      scale_all(paths, *f);
      total_scale *= *f;
    }
    core::push_note(report.notes, "scaled ×" + format_mm(total_scale) + " to fit " + size_text(o));
  }

  PathBounds b = paths_bounds(paths);
  double tx = 0.0, ty = 0.0;
  // For an extent from 10 to 30 along x, Min shifts by -10 and Center by -20. Other origins leave
  // the drawing where it is.
  if (o.origin == options::CanvasOrigin::Min) {
    tx = -b.min_x;
    ty = -b.min_y;
  } else if (o.origin == options::CanvasOrigin::Center) {
    tx = -(b.min_x + b.max_x) / 2.0;
    ty = -(b.min_y + b.max_y) / 2.0;
  }
  if (tx != 0.0 || ty != 0.0) {
    for (Path2D& p : paths) scale_translate_path(p, 1.0, tx, ty);
    // The bounds are shifted along with the paths, which saves measuring every path again.
    b = {b.min_x + tx, b.min_y + ty, b.max_x + tx, b.max_y + ty};
  }
  // Sizes, centres and margins of the extent must stay numbers in every
  // output (a view height or a width of "inf" is no drawing).
  if (!paths.empty() && !(std::max({std::fabs(b.min_x), std::fabs(b.min_y), std::fabs(b.max_x),
                                    std::fabs(b.max_y)}) <= kMaxCoordinate)) {
    // The limit is tested after the shift, on the coordinates the sketch will really hold. An
    // empty list is not tested.
    return std::unexpected(
        CoreError::unsupported("coordinates too large: the drawing reaches beyond ±1e307 mm"));
  }
  report.bounds_mm = {b.min_x, b.min_y, b.max_x, b.max_y};

  const auto closed =
      static_cast<std::uint64_t>(std::ranges::count_if(paths, [](const Path2D& p) { return p.closed; }));
  const std::uint64_t open = paths.size() - closed;
  // Added rather than assigned, since the report came in with the sketch; the warning below goes
  // by the totals.
  report.closed_profiles += closed;
  report.open_paths += open;
  if (report.closed_profiles + report.open_paths > kProfileWarnLimit) {
    core::push_warning(report.notes, count(report.closed_profiles + report.open_paths) +
                                         " profiles: CAD sketches with more than " +
                                         count(kProfileWarnLimit) +
                                         " profiles may be slow or struggle to open");
  }
  if (open > 0) {
    core::push_warning(report.notes, count(open) + " open path(s) will not extrude in CAD: " +
                                         named_list(open_path_labels(paths)));
    filled_open_warning(paths, report);
  }
  // `paths` and `report` are references into `sketch`, so this empties it. The labels and warnings
  // above have to be made before the move.
  return VectorSketch{std::move(paths), std::move(report), std::move(sketch.layers), b};
}

}  // namespace corvantile::geom2d
