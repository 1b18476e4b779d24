#include "doc/feature_eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/progress.h"
#include "core/util/math_constants.h"
#include "core/util/numfmt.h"
#include "core/util/pool.h"
#include "doc/edge_refs.h"
#include "doc/feature_check.h"
#include "doc/profiles.h"
#include "doc/view_eval.h"
#include "doc/write.h"
#include "kernel_ops/lib/boolean.h"
#include "kernel_ops/lib/fallback.h"

namespace corvantile::eval {
namespace {

using doc::DocError;

// Separators of the key text that no compact JSON text holds raw.
constexpr char kChild = '\x1E';
constexpr char kNumber = '\x1D';
constexpr char kFonts = '\x1F';

std::string faceted_note(const char* what, std::string_view faces) {
  return fmt::format("{} was built on meshes: {}", what,
                     faces.empty() ? "its curved faces are faceted" : faces);
}

DocError too_large(const doc::Node& node, std::size_t elements) {
  return DocError::unsupported(
      fmt::format("{} would make a body of {} faces or triangles, more than the {} one body may hold",
                  node.name, numfmt::integer(static_cast<unsigned long long>(elements)),
                  numfmt::integer(static_cast<unsigned long long>(kMaxBodyElements))));
}

// Whether some two of the boxes overlap or touch (sorted by their low x, each
// compared with those that start before it ends).
bool any_overlap(std::vector<std::array<double, 6>> boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size() && boxes[j][0] <= boxes[i][3] + 1e-6; ++j) {
      bool meet = true;
      for (std::size_t k = 1; k < 3; ++k)
        meet = meet && boxes[j][k] <= boxes[i][k + 3] + 1e-6 && boxes[i][k] <= boxes[j][k + 3] + 1e-6;
      if (meet) return true;
    }
  return false;
}

// ---- the size of what a step would build, from its parameters ------------

using Box = std::array<double, 6>;

Box empty_box() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return {inf, inf, inf, -inf, -inf, -inf};
}

void add_point(Box& box, const Vec3& p) {
  const std::array<double, 3> c{p.x, p.y, p.z};
  for (std::size_t k = 0; k < 3; ++k) {
    // A coordinate that is not a number stays in the box: the check refuses it.
    box[k] = std::isnan(c[k]) ? c[k] : std::min(box[k], c[k]);
    box[k + 3] = std::isnan(c[k]) ? c[k] : std::max(box[k + 3], c[k]);
  }
}

Box grown(Box box, double by) {
  for (std::size_t k = 0; k < 3; ++k) {
    box[k] -= by;
    box[k + 3] += by;
  }
  return box;
}

Box joined(Box a, const Box& b) {
  for (std::size_t k = 0; k < 3; ++k) {
    a[k] = std::min(a[k], b[k]);
    a[k + 3] = std::max(a[k + 3], b[k + 3]);
  }
  return a;
}

Box primitive_box(const doc::PrimitiveShape& shape) {
  return std::visit(
      [](const auto& p) -> Box {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, doc::prim::Box>) {
          // The kernel's box stands centred on its base.
          return {-p.size[0] / 2, -p.size[1] / 2, 0, p.size[0] / 2, p.size[1] / 2, p.size[2]};
        } else if constexpr (std::is_same_v<P, doc::prim::Cylinder>) {
          return {-p.radius, -p.radius, 0, p.radius, p.radius, p.height};
        } else if constexpr (std::is_same_v<P, doc::prim::Sphere>) {
          return {-p.radius, -p.radius, -p.radius, p.radius, p.radius, p.radius};
        } else if constexpr (std::is_same_v<P, doc::prim::Cone>) {
          const double r = std::max(p.radius, p.top_radius);
          return {-r, -r, 0, r, r, p.height};
        } else {
          const double r = p.radius + p.tube;
          return {-r, -r, -p.tube, r, r, p.tube};
        }
      },
      shape);
}

// The points that bound a loop in its plane: ends and control points, and
// for an arc the points of its circle where it turns past an axis.
void add_loop(std::vector<doc::Point2>& out, const doc::ProfileLoop& loop) {
  doc::Point2 at = loop.start;
  out.push_back(at);
  for (const doc::ProfileSeg& seg : loop.segs) {
    if (const auto* l = std::get_if<doc::seg::Line>(&seg)) {
      at = l->to;
    } else if (const auto* c = std::get_if<doc::seg::Cubic>(&seg)) {
      out.push_back(c->c1);
      out.push_back(c->c2);
      at = c->to;
    } else {
      const auto& a = std::get<doc::seg::Arc>(seg);
      out.push_back(a.via);
      // The circle through the three points; the arc runs from `at` through
      // `via` to `to`.
      const double ax = at[0], ay = at[1], bx = a.via[0], by = a.via[1], cx = a.to[0], cy = a.to[1];
      const double d = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
      if (std::abs(d) > 1e-300) {
        const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
        const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
        const double r = std::hypot(ax - ux, ay - uy);
        const double start = std::atan2(ay - uy, ax - ux);
        // Angles counted counter-clockwise from the start, in [0, 2π).
        const auto from_start = [&](double t) {
          const double u = std::fmod(t - start, kTwoPi);
          return u < 0 ? u + kTwoPi : u;
        };
        const double via = from_start(std::atan2(by - uy, bx - ux));
        const double end = from_start(std::atan2(cy - uy, cx - ux));
        const bool ccw = via < end;
        for (int q = 0; q < 4; ++q) {
          const double t = from_start(q * kTwoPi / 4);
          if (ccw ? t <= end : t >= end)
            out.push_back({ux + r * std::cos(q * kTwoPi / 4), uy + r * std::sin(q * kTwoPi / 4)});
        }
      }
      at = a.to;
    }
    out.push_back(at);
  }
}

std::vector<doc::Point2> profile_points(const std::vector<doc::ProfileRegion>& regions) {
  std::vector<doc::Point2> out;
  for (const doc::ProfileRegion& r : regions) {
    add_loop(out, r.outer);
    for (const doc::ProfileLoop& h : r.holes) add_loop(out, h);
  }
  return out;
}

Vec3 on_plane(const kernel::PlaneFrame& plane, const doc::Point2& p) {
  return plane.origin + p[0] * plane.x + p[1] * plane.y;
}

// An extrusion from `from` to `to` along the plane's normal, its walls
// leaning out by the draft.
Box extrusion_box(const std::vector<doc::ProfileRegion>& regions, const kernel::PlaneFrame& plane,
                  double from, double to, double draft_deg) {
  Box box = empty_box();
  for (const doc::Point2& p : profile_points(regions)) {
    add_point(box, on_plane(plane, p) + from * plane.normal);
    add_point(box, on_plane(plane, p) + to * plane.normal);
  }
  const double lean = std::abs(draft_deg) < 89.0 ? std::abs(std::tan(draft_deg * kPi / 180.0)) : 1e300;
  return grown(box, std::abs(to - from) * lean);
}

// A revolution about the axis through a and b (in the profile's plane):
// within the profile's farthest distance from the axis, along the axis as
// far as the profile reaches.
Box revolution_box(const std::vector<doc::ProfileRegion>& regions, const kernel::PlaneFrame& plane,
                   kernel::Point2 a, kernel::Point2 b) {
  const std::vector<doc::Point2> points = profile_points(regions);
  Box box = empty_box();
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len = std::hypot(dx, dy);
  if (points.empty() || !(len > 0)) return box;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, radius = 0.0;
  for (const doc::Point2& p : points) {
    const double along = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len;
    const double off = std::abs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / len;
    lo = std::min(lo, along);
    hi = std::max(hi, along);
    radius = std::max(radius, off);
  }
  add_point(box, on_plane(plane, {a[0] + lo * dx / len, a[1] + lo * dy / len}));
  add_point(box, on_plane(plane, {a[0] + hi * dx / len, a[1] + hi * dy / len}));
  return grown(box, radius);
}

// The box mirrored in the plane through `point` with the normal.
Box mirrored_box(const Box& box, const Vec3& point, const Vec3& normal) {
  const double n2 = geom3d::dot(normal, normal);
  Box out = empty_box();
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
    add_point(out, p - (2.0 * geom3d::dot(p - point, normal) / n2) * normal);
  }
  return out;
}

// The number of inputs a feature takes, and the message when the count is
// another.
struct InputRule {
  std::size_t count;  // exact count; 0 with `at_least` 2 for booleans
  bool at_least = false;
  std::string message;
};

InputRule input_rule(const doc::Feature& f, const std::string& name) {
  const auto profile_then_body = [&](doc::CombineMode combine) {
    return combine == doc::CombineMode::New
               ? InputRule{1, false, fmt::format("{} needs one profile", name)}
               : InputRule{2, false, fmt::format("{} needs a profile, then the body it changes", name)};
  };
  return std::visit(
      [&](const auto& k) -> InputRule {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, doc::feature::Primitive>) {
          return {0, false, "a primitive has no inputs"};
        } else if constexpr (std::is_same_v<K, doc::feature::Extrude>) {
          if (!k.profile) return profile_then_body(k.combine);
          return k.combine == doc::CombineMode::New
                     ? InputRule{0, false, fmt::format("{} holds its own profile and takes no inputs", name)}
                     : InputRule{1, false, fmt::format("{} needs the body it changes", name)};
        } else if constexpr (std::is_same_v<K, doc::feature::Revolve>) {
          return profile_then_body(k.combine);
        } else if constexpr (std::is_same_v<K, doc::feature::Boolean>) {
          return {2, true, fmt::format("{} needs two bodies or more", name)};
        } else {
          return {1, false, fmt::format("{} needs one body", name)};
        }
      },
      f);
}

doc::BooleanOp combine_op(doc::CombineMode mode) {
  switch (mode) {
    case doc::CombineMode::Cut:
      return doc::BooleanOp::Subtract;
    case doc::CombineMode::Intersect:
      return doc::BooleanOp::Intersect;
    default:
      return doc::BooleanOp::Union;
  }
}

// The feature's body made from its record and its inputs, the cache not
// consulted; with `check_all`, each of its booleans is checked in full.
doc::DocResult<EvalPtr> built_feature(Run& run, const doc::Node& node, double tolerance,
                                      bool check_all = false);
// An input's evaluated body as its feature takes it: checked for size where
// the input places it, and placed.
doc::DocResult<lib::BuiltBody> placed_input(const Run& run, const doc::Node& input, const EvalPtr& evaluated,
                                            double tolerance);

// The node's primitive, when it is a primitive feature.
const doc::feature::Primitive* primitive_of(const doc::Node& node) {
  const auto* fk = std::get_if<doc::kind::Feature>(&node.kind);
  return fk == nullptr ? nullptr : std::get_if<doc::feature::Primitive>(&fk->feature);
}

// The feature's body the cache holds for the node's current record, if any.
EvalPtr cached_feature(const Run& run, const doc::Node& node, double tol, const std::string& key) {
  if (auto hit = run.cache.feature_result(node.id, tol); hit && hit->key == key) return hit->result;
  return nullptr;
}

// Per input of a feature, its body as `input_body_in` gives it, when made
// ahead; empty for the inputs left to be made in their turn.
using InputsAhead = std::vector<std::optional<doc::DocResult<lib::BuiltBody>>>;

// Inputs that are primitives made ahead in runs of this many, one run a
// task on the pool: a run builds each record it holds once and places its
// inputs of that record from that body, on the one thread, so no two
// threads share a body while they place copies of it (the platform's
// handles of a shared body are counted from every thread at once).
constexpr std::size_t kInputsPerRun = 8;

// The inputs that are primitives made side by side on the pool: each built
// unless the cache holds it, then placed. Primitives of one record are one
// body, as a hit of the cache on either would give it: each run of inputs
// builds a record once, its later inputs of that record take that body (a
// build that fails is made again for the next of them, whose message names
// it). Those built are filed in the cache in input order, as their own
// evaluations would file them. Nothing is made ahead for fewer than two of
// them.
InputsAhead primitives_ahead(Run& run, const std::vector<const doc::Node*>& inputs, double tolerance) {
  struct Item {
    std::size_t input;
    const std::string* key;
    EvalPtr evaluated;  // the cache's, or the one built here
    bool built = false;
  };
  const double tol = clamp_tolerance(tolerance);
  InputsAhead out(inputs.size());
  std::vector<Item> items;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (primitive_of(*inputs[i]) == nullptr) continue;
    const std::string& key = run.feature_key(*inputs[i]);
    items.push_back({i, &key, cached_feature(run, *inputs[i], tol, key)});
  }
  if (items.size() < 2) return out;
  // The boxes of the placed inputs are taken here too when the boolean may
  // ask whether its inputs lie apart: each is kept with its solid.
  const bool boxes = inputs.size() > 2;
  // A primitive's build and placing read the run's node index and kernel
  // only; each item writes its own slots.
  const std::size_t runs = (items.size() + kInputsPerRun - 1) / kInputsPerRun;
  pool::run_items(runs, [&](std::size_t r) {
    std::map<std::string_view, EvalPtr> bodies;  // of the records built in this run
    for (std::size_t j = r * kInputsPerRun; j < std::min(items.size(), (r + 1) * kInputsPerRun); ++j) {
      Item& item = items[j];
      const doc::Node& input = *inputs[item.input];
      if (!item.evaluated) {
        EvalPtr& body = bodies[*item.key];
        if (!body) {
          auto built = built_feature(run, input, tol);
          if (!built) {
            out[item.input] = std::unexpected(std::move(built.error()));
            continue;
          }
          body = std::move(*built);
        }
        item.evaluated = body;
        item.built = true;
      }
      auto placed = placed_input(run, input, item.evaluated, tolerance);
      if (placed && boxes)
        if (const auto* solid = std::get_if<brep::Solid>(&placed->body)) (void)brep::bounding_box(*solid);
      out[item.input] = std::move(placed);
    }
  });
  for (const Item& item : items) {
    if (!item.built || progress::cancel_requested()) continue;
    run.cache.put_feature_result(inputs[item.input]->id, tol, cache::FeatureEntry{*item.key, item.evaluated});
  }
  return out;
}

// The inputs that are no features (imported files, text and sketches shown
// as solids) made side by side on the pool, when there are two or more of
// them and none is made ahead already: each is read, repaired and prepared
// through the run's cache, whose memos are shared under their own locks,
// and placed. Two imported meshes of a boolean are then read at once
// instead of one after the other.
void views_ahead(Run& run, const std::vector<const doc::Node*>& inputs, double tolerance,
                 InputsAhead& ahead) {
  std::vector<std::size_t> views;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (std::holds_alternative<doc::kind::Feature>(inputs[i]->kind)) continue;
    if (i < ahead.size() && ahead[i]) continue;
    views.push_back(i);
  }
  if (views.size() < 2) return;
  ahead.resize(inputs.size());
  pool::run_items(views.size(),
                  [&](std::size_t k) { ahead[views[k]] = input_body_in(run, *inputs[views[k]], tolerance); });
}

// Whether the inputs after the first are primitives whose boxes, as their
// records place them, lie apart, and few enough that their faces (six at
// most each) stay within what one boolean may join: inputs that may be made
// ahead even when there are too many of them to join step by step.
bool primitives_lie_apart(const std::vector<const doc::Node*>& inputs) {
  constexpr std::size_t kMaxPrimitiveFaces = 6;
  if (inputs.size() < 2 || (inputs.size() - 1) * kMaxPrimitiveFaces > kMaxPatternFaces) return false;
  std::vector<std::array<double, 6>> boxes;
  boxes.reserve(inputs.size() - 1);
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    const auto* prim = primitive_of(*inputs[i]);
    if (prim == nullptr) return false;
    boxes.push_back(moved_box(primitive_box(prim->shape), transform_affine(inputs[i]->transform)));
  }
  return !any_overlap(std::move(boxes));
}

// The state of one feature's build.
struct Build {
  Run& run;
  const doc::Node& node;
  const std::vector<const doc::Node*>& inputs;
  double tolerance;
  std::vector<std::string> notes;
  bool faceted = false;
  InputsAhead ahead;       // the inputs made ahead, each taken once
  bool check_all = false;  // each boolean checked in full
  bool unchecked = false;  // the body is a boolean's result left unchecked

  // The input's body: the one made ahead (handed out once), else made now.
  doc::DocResult<lib::BuiltBody> input_body(std::size_t i) {
    if (i < ahead.size() && ahead[i]) {
      auto made = std::move(*ahead[i]);
      ahead[i].reset();
      return made;
    }
    return input_body_in(run, *inputs[i], tolerance);
  }
  // The input's body for the first place of a boolean (`target_body_in`).
  doc::DocResult<TargetBody> target_input(std::size_t i, bool carry) {
    if (i < ahead.size() && ahead[i]) {
      auto made = input_body(i);
      if (!made) return std::unexpected(std::move(made.error()));
      return TargetBody{std::move(*made), false};
    }
    return target_body_in(run, *inputs[i], tolerance, true, carry);
  }
  doc::DocResult<lib::Body> body_of(std::size_t i) {
    auto b = input_body(i);
    if (!b) return std::unexpected(std::move(b.error()));
    if (b->kind == lib::BuildKind::faceted) faceted = true;
    return std::move(b->body);
  }
  // A kernel result, refused when it is too large to go on with.
  template <class Result>
  doc::DocResult<lib::Body> note(Result built, const char* what) {
    auto body = note_build(std::move(built), what, notes, faceted);
    if (!body) return body;
    if (auto ok = check_body_size(node.name, *body, geom3d::Affine3{}, tolerance); !ok)
      return std::unexpected(std::move(ok.error()));
    return body;
  }
  const Kernel& k() const { return run.kernel; }
  // The tolerance the node's body is tessellated at beside the checks of
  // the kernel call that makes it (`lib::MeshAhead`): the caller meshes it
  // at that tolerance next. None for any other node.
  std::optional<double> meshed_at() const {
    return run.meshed == &node ? std::optional(tolerance) : std::nullopt;
  }
  // The tolerance of the STEP export of the node's body that follows, as
  // `meshed_at` (`lib::StepAhead`).
  std::optional<double> written_at() const {
    return run.written == &node ? std::optional(tolerance) : std::nullopt;
  }
  // Whether the node's body is the first body of the boolean that follows
  // (`lib::CarryAhead`).
  bool targeted() const { return run.targeted == &node; }
  // All three, set for the kernel call that makes the node's body; nothing
  // for a call that makes a step on the way (`last` false).
  struct Ahead {
    Ahead(std::optional<double> meshed, std::optional<double> written, bool target)
        : mesh(meshed), text(written), import(target) {}
    lib::MeshAhead mesh;
    lib::StepAhead text;
    lib::CarryAhead import;
  };
  Ahead asked_ahead(bool last = true) const {
    if (!last) return {std::nullopt, std::nullopt, false};
    return {meshed_at(), written_at(), targeted()};
  }
  // What a step would build, refused before the kernel builds it when it is
  // too large.
  doc::DocResult<void> fits(const Box& box) const {
    if (box[0] > box[3]) return {};  // nothing to build
    return check_box_size(node.name, box, tolerance);
  }
  Box box_of(const lib::Body& body) const {
    return placed_box(body, geom3d::Affine3{}).value_or(empty_box());
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Primitive& f) {
    if (auto ok = fits(primitive_box(f.shape)); !ok) return std::unexpected(std::move(ok.error()));
    return note(k().build_primitive(kernel_shape(f.shape), tolerance), "the primitive");
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Extrude& f) {
    std::vector<doc::ProfileRegion> regions;
    kernel::PlaneFrame plane;
    const doc::Node* target = nullptr;
    if (f.profile) {
      regions = f.profile->regions;
      plane = sketch_plane(transform_affine(f.profile->plane));
      if (f.combine != doc::CombineMode::New) target = inputs[0];
    } else {
      auto in = profile_input(run, *inputs[0], f.region);
      if (!in) return std::unexpected(std::move(in.error()));
      regions = std::move(in->regions);
      plane = in->plane;
      if (f.combine != doc::CombineMode::New) target = inputs[1];
    }
    const double from = f.symmetric ? -f.distance / 2.0 : 0.0;
    const double to = f.symmetric ? f.distance / 2.0 : f.distance;
    if (auto ok = fits(extrusion_box(regions, plane, from, to, f.draft)); !ok)
      return std::unexpected(std::move(ok.error()));
    auto body = note(k().extrude_profile(kernel_regions(regions), plane, from, to, f.draft), "the extrusion");
    if (!body) return body;
    const Ahead asked = asked_ahead();
    return combine_with_target(run, target, std::move(*body), f.combine, tolerance, notes, faceted, check_all,
                               unchecked);
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Revolve& f) {
    auto in = profile_input(run, *inputs[0], std::nullopt);
    if (!in) return std::unexpected(std::move(in.error()));
    kernel::Point2 a{0.0, 0.0}, b{1.0, 0.0};
    if (f.axis.kind == doc::Axis::Kind::Y) b = {0.0, 1.0};
    if (f.axis.kind == doc::Axis::Kind::Line) {
      a = {f.axis.a[0], f.axis.a[1]};
      b = {f.axis.b[0], f.axis.b[1]};
    }
    for (double* c : {&a[0], &a[1], &b[0], &b[1]}) *c *= in->scale;
    if (auto ok = fits(revolution_box(in->regions, in->plane, a, b)); !ok)
      return std::unexpected(std::move(ok.error()));
    auto body = note(k().revolve_profile(kernel_regions(in->regions), in->plane, a, b, f.angle, tolerance),
                     "the revolution");
    if (!body) return body;
    const doc::Node* target = f.combine == doc::CombineMode::New ? nullptr : inputs[1];
    const Ahead asked = asked_ahead();
    return combine_with_target(run, target, std::move(*body), f.combine, tolerance, notes, faceted, check_all,
                               unchecked);
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Boolean& f) {
    // Three or more exact inputs are first combined inside the kernel in one
    // go, each step's result handed on unchecked and only the last one
    // checked. When that gives no accepted result, the inputs go step by
    // step below, each step checked and, where it fails, made on meshes;
    // the inputs already made are used there. More than kMaxOperands inputs
    // are joined only in one go, and only when all but the first lie apart
    // (a union or subtraction of them is then one pass of the engine).
    const bool many = inputs.size() > kMaxOperands;
    const auto too_many = [&] {
      return std::unexpected(
          DocError::unsupported(fmt::format("{} would join {} bodies, more than the {} one boolean may join",
                                            node.name, inputs.size(), kMaxOperands)));
    };
    const auto in_one_go = [&](const std::vector<lib::Body>& bodies) {
      return f.combine != doc::BooleanOp::Intersect && lib::solids_lie_apart(std::span(bodies).subspan(1));
    };
    std::vector<lib::Body> held;
    std::vector<lib::BuildKind> kinds;
    if (many && (f.combine == doc::BooleanOp::Intersect || !k().exact_boolean_chain)) return too_many();
    // More inputs than that are made one at a time, so that they are
    // refused as soon as one shows they can't go in one go, unless their
    // records already show they lie apart.
    if (!many || primitives_lie_apart(inputs)) ahead = primitives_ahead(run, inputs, tolerance);
    if (!many) views_ahead(run, inputs, tolerance, ahead);
    bool whole = false;  // whether the chain is tried in one go
    if (inputs.size() > 2 && k().exact_boolean_chain) {
      bool exact = true;
      std::vector<Box> apart;  // the boxes of the inputs after the first
      std::size_t apart_faces = 0;
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto b = input_body(i);
        // A failing input is met again below, in its place among the steps.
        if (!b) {
          if (many) return std::unexpected(std::move(b.error()));
          break;
        }
        exact = exact && b->kind == lib::BuildKind::exact && std::holds_alternative<brep::Solid>(b->body);
        held.push_back(std::move(b->body));
        kinds.push_back(b->kind);
        if (!many || held.size() == 1) continue;
        // Inputs that can't go in one go are refused as soon as one shows
        // it, before the rest are made.
        if (!exact) return too_many();
        // Joining them costs in proportion to their faces, bounded as a
        // pattern's copies are.
        apart_faces += body_elements(held.back());
        if (apart_faces > kMaxPatternFaces)
          return std::unexpected(DocError::unsupported(fmt::format(
              "{} would join {} bodies holding more than the {} faces one boolean may join together",
              node.name, inputs.size(), numfmt::integer(static_cast<unsigned long long>(kMaxPatternFaces)))));
        const Box box = box_of(held.back());
        for (const Box& other : apart)
          if (lib::boxes_meet(box, other)) return too_many();
        apart.push_back(box);
      }
      whole = held.size() == inputs.size() && exact && (!many || in_one_go(held));
    }
    // The chain in one go where its inputs are all exact solids, else (and
    // where the kernel doesn't accept its result) step by step.
    bool whole_taken = false;
    auto made = lib::exact_else_faceted(
        whole,
        [&] {
          const Ahead asked = asked_ahead();
          auto body = k().exact_boolean_chain(held, f.combine);
          whole_taken = body.has_value();
          return body;
        },
        [&](const solid_error::SolidError*) { return step_by_step(f, many, held, kinds, too_many); });
    if (made && whole_taken) {
      if (auto ok = check_body_size(node.name, *made, geom3d::Affine3{}, tolerance); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    return made;
  }

  // The boolean's inputs combined one step at a time, the inputs already
  // made (`held`, built as `kinds` say) used in their places.
  template <class TooMany>
  doc::DocResult<lib::Body> step_by_step(const doc::feature::Boolean& f, bool many,
                                         std::vector<lib::Body>& held,
                                         const std::vector<lib::BuildKind>& kinds, const TooMany& too_many) {
    if (many) return too_many();
    if (inputs.size() == 2 && !check_all && trusts_booleans(k())) {
      // The first body may be a result its own boolean left unchecked (in a
      // chain of boolean features), kept in the engine's form for this
      // boolean, and this result is left so too.
      auto t = target_input(0, true);
      if (!t) return std::unexpected(std::move(t.error()));
      auto other = body_of(1);
      if (!other) return other;
      const Ahead asked = asked_ahead();
      auto built = boolean_on_target(run, *inputs[0], std::move(*t), *other, f.combine, tolerance, true,
                                     faceted, unchecked);
      if (!built) return std::unexpected(std::move(built.error()));
      return note(std::move(*built), "the boolean");
    }
    const auto input = [&](std::size_t i) -> doc::DocResult<lib::Body> {
      if (i >= held.size()) return body_of(i);
      if (kinds[i] == lib::BuildKind::faceted) faceted = true;
      return std::move(held[i]);
    };
    auto acc = input(0);
    if (!acc) return acc;
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      auto other = input(i);
      if (!other) return other;
      const Ahead asked = asked_ahead(i + 1 == inputs.size());
      auto next = note(k().apply_boolean(*acc, *other, f.combine), "the boolean");
      if (!next) return next;
      acc = std::move(next);
    }
    return acc;
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::PushPull& f) {
    auto body = body_of(0);
    if (!body) return body;
    if (auto ok = fits(grown(box_of(*body), std::abs(f.distance))); !ok)
      return std::unexpected(std::move(ok.error()));
    return note(k().push_pull_face(*body, vec3(f.face.point), vec3(f.face.normal), f.distance),
                "the push/pull");
  }

  doc::DocResult<lib::Body> edges(const std::vector<doc::EdgeRef>& refs, double size, bool chamfer) {
    auto body = body_of(0);
    if (!body) return body;
    const edit::EdgeIndex index = k().index_body_edges(*body);
    const std::vector<doc::EdgeSignature> sigs = refs::edge_signatures(index);
    std::vector<Vec3> picks;
    for (std::size_t n = 0; n < refs.size(); ++n) {
      const refs::Resolution found = refs::resolve_edge(refs[n], sigs);
      if (found.edges.empty())
        return std::unexpected(
            DocError::unsupported(fmt::format("edge {} of {} is gone: pick it again", n + 1, node.name)));
      if (found.split && refs::lacks_span(refs[n].signature))
        notes.push_back(fmt::format(
            "edge {} of {} was found again as {} pieces by its direction and faces alone (the reference "
            "holds no box size): check that the right edges are {}",
            n + 1, node.name, found.edges.size(), chamfer ? "chamfered" : "rounded"));
      for (std::size_t e : found.edges) {
        const Vec3 m = index[e].mid;
        const bool taken = std::any_of(picks.begin(), picks.end(), [&](const Vec3& p) {
          return std::abs(p.x - m.x) <= 1e-9 && std::abs(p.y - m.y) <= 1e-9 && std::abs(p.z - m.z) <= 1e-9;
        });
        if (!taken) picks.push_back(m);
      }
    }
    const lib::StepAhead asked(written_at());
    return note(k().fillet_edges(*body, picks, size, chamfer, tolerance),
                chamfer ? "the chamfer" : "the fillet");
  }
  doc::DocResult<lib::Body> operator()(const doc::feature::Fillet& f) {
    return edges(f.edges, f.radius, false);
  }
  doc::DocResult<lib::Body> operator()(const doc::feature::Chamfer& f) {
    return edges(f.edges, f.distance, true);
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Shell& f) {
    auto body = body_of(0);
    if (!body) return body;
    if (auto ok = fits(grown(box_of(*body), std::abs(f.thickness))); !ok)
      return std::unexpected(std::move(ok.error()));
    std::vector<kernel::FacePoint> open;
    open.reserve(f.open.size());
    for (const doc::FacePoint& p : f.open) open.push_back(kernel_face(p));
    return note(k().shell_body(*body, f.thickness, open), "the shell");
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Mirror& f) {
    auto body = body_of(0);
    if (!body) return body;
    const Box before = box_of(*body);
    const Box after = mirrored_box(before, vec3(f.plane.point), vec3(f.plane.normal));
    if (auto ok = fits(f.keep ? joined(before, after) : after); !ok)
      return std::unexpected(std::move(ok.error()));
    auto mirrored = k().mirror_body(*body, vec3(f.plane.point), vec3(f.plane.normal));
    if (!mirrored) return std::unexpected(kernel_failure(mirrored.error()));
    if (!f.keep) return std::move(*mirrored);
    std::vector<lib::Body> both;
    both.push_back(std::move(*body));
    both.push_back(std::move(*mirrored));
    return note(k().combine_bodies(both), "the mirror");
  }

  doc::DocResult<lib::Body> operator()(const doc::feature::Pattern& f) {
    auto body = body_of(0);
    if (!body) return body;
    const std::vector<geom3d::Affine3> placements = pattern_placements(f);
    const std::size_t each = body_elements(*body);
    if (each != 0 && placements.size() > kMaxBodyElements / each)
      return std::unexpected(too_large(node, placements.size() * std::min(each, kMaxBodyElements)));
    if (std::holds_alternative<brep::Solid>(*body) && each != 0 &&
        placements.size() > kMaxPatternFaces / each)
      return std::unexpected(DocError::unsupported(fmt::format(
          "{} would make {} copies of a body of {} faces, more than the {} faces the copies of a pattern may "
          "hold together",
          node.name, placements.size(), numfmt::integer(static_cast<unsigned long long>(each)),
          numfmt::integer(static_cast<unsigned long long>(kMaxPatternFaces)))));
    // Where the copies go and whether they overlap, from the box of the
    // body, before a copy is made: overlapping copies are united one after
    // another.
    std::vector<std::array<double, 6>> boxes;
    if (const auto box = placed_box(*body, geom3d::Affine3{})) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      std::array<double, 6> all{inf, inf, inf, -inf, -inf, -inf};
      boxes.reserve(placements.size());
      for (const geom3d::Affine3& a : placements) {
        boxes.push_back(moved_box(*box, a));
        for (std::size_t k = 0; k < 3; ++k) {
          all[k] = std::min(all[k], boxes.back()[k]);
          all[k + 3] = std::max(all[k + 3], boxes.back()[k + 3]);
        }
        if (auto ok = check_box_size(node.name, boxes.back(), tolerance); !ok)
          return std::unexpected(std::move(ok.error()));
      }
      if (auto ok = check_box_size(node.name, all, tolerance); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    if (placements.size() > kMaxOperands && any_overlap(boxes))
      return std::unexpected(
          DocError::unsupported(fmt::format("{} would unite {} overlapping copies one after another, more "
                                            "than the {} bodies one boolean may join",
                                            node.name, placements.size(), kMaxOperands)));
    return note(k().combine_bodies(pattern_copies(k(), placements, *body)), "the pattern");
  }
};

}  // namespace

// ---- the run ------------------------------------------------------------------

Run::Run(cache::DocCache& c, const doc::Document& p)
    : cache(c),
      project(p),
      kernel(active_kernel()),
      index_holder([&] {
        auto held = c.held_index(p);
        return held ? held : std::make_shared<const command::TreeIndex>(p.nodes);
      }()),
      index(*index_holder) {}

std::vector<const doc::Node*> Run::children(const doc::Node& node) const {
  std::vector<const doc::Node*> out;
  const auto pos = index.position(node.id);
  if (!pos) return out;
  for (std::size_t c : index.children(*pos)) out.push_back(&project.nodes[c]);
  return out;
}

doc::DocResult<void> Run::check_depth(const doc::Node& node) const {
  const auto pos = index.position(node.id);
  if (!pos) return {};
  std::vector<std::size_t> level{*pos};
  std::vector<bool> seen(project.nodes.size(), false);
  seen[*pos] = true;
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    if (depth > kMaxFeatureDepth)
      return std::unexpected(DocError::unsupported(
          fmt::format("{} has nodes nested more than {} levels deep under it, more than evaluation follows",
                      node.name, kMaxFeatureDepth)));
    std::vector<std::size_t> next;
    for (std::size_t p : level)
      for (std::size_t c : index.children(p))
        if (!seen[c]) {
          seen[c] = true;
          next.push_back(c);
        }
    level = std::move(next);
  }
  return {};
}

doc::DocResult<void> Run::check_work(const doc::Node& top) const {
  const auto top_pos = index.position(top.id);
  if (!top_pos) return {};
  // Parents before children, then counted from the leaves up.
  std::vector<std::size_t> order{*top_pos};
  std::vector<bool> seen(project.nodes.size(), false);
  seen[*top_pos] = true;
  for (std::size_t q = 0; q < order.size(); ++q)
    for (std::size_t c : index.children(order[q]))
      if (!seen[c]) {
        seen[c] = true;
        order.push_back(c);
      }
  // Copies beyond the bound count as one more than it, so that no product
  // overflows.
  static constexpr std::uint64_t kOver = kMaxCopies + 1;
  const auto capped = [](std::uint64_t a, std::uint64_t b) {
    return a == 0 || b <= kOver / a ? std::min(a * b, kOver) : kOver;
  };
  std::vector<std::uint64_t> copies(project.nodes.size(), 1);
  for (std::size_t i = order.size(); i-- > 0;) {
    const std::size_t pos = order[i];
    const doc::Node& n = project.nodes[pos];
    const auto* fk = std::get_if<doc::kind::Feature>(&n.kind);
    if (fk == nullptr) continue;
    const std::span<const std::size_t> kids = index.children(pos);
    const auto of = [&](std::size_t k) -> std::uint64_t { return k < kids.size() ? copies[kids[k]] : 1; };
    std::uint64_t total = 1;
    std::visit(
        [&](const auto& f) {
          using K = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<K, doc::feature::Primitive>) {
            total = 1;
          } else if constexpr (std::is_same_v<K, doc::feature::Extrude>) {
            total = f.combine == doc::CombineMode::New ? 1 : std::min(kOver, 1 + of(f.profile ? 0 : 1));
          } else if constexpr (std::is_same_v<K, doc::feature::Revolve>) {
            total = f.combine == doc::CombineMode::New ? 1 : std::min(kOver, 1 + of(1));
          } else if constexpr (std::is_same_v<K, doc::feature::Boolean>) {
            total = 0;
            for (std::size_t k = 0; k < kids.size(); ++k) total = std::min(kOver, total + copies[kids[k]]);
          } else if constexpr (std::is_same_v<K, doc::feature::Pattern>) {
            const std::uint64_t count =
                std::visit([](const auto& p) -> std::uint64_t { return p.count; }, f.pattern);
            total = capped(count, of(0));
          } else if constexpr (std::is_same_v<K, doc::feature::Mirror>) {
            total = capped(f.keep ? 2 : 1, of(0));
          } else {
            total = of(0);
          }
        },
        fk->feature);
    if (total > kMaxCopies)
      return std::unexpected(DocError::unsupported(
          fmt::format("{} would make more than {} copies of the bodies beneath it (patterns within patterns "
                      "multiply), the most a feature may make",
                      n.name, kMaxCopies)));
    copies[pos] = total;
  }
  return {};
}

std::string Run::subtree_text(const doc::Node& top) {
  // Children before their parents, so every child's number is known when
  // its parent's text is made; no recursion, however deep the tree.
  const auto top_pos = index.position(top.id);
  std::vector<std::size_t> order;
  if (top_pos) {
    std::vector<bool> seen(project.nodes.size(), false);
    seen[*top_pos] = true;
    order.push_back(*top_pos);
    for (std::size_t q = 0; q < order.size(); ++q)
      for (std::size_t c : index.children(order[q]))
        if (!seen[c] && !subtree_numbers_.contains(project.nodes[c].id)) {
          seen[c] = true;
          order.push_back(c);
        }
  }
  const auto text_of = [&](const doc::Node& n) {
    std::string text = doc::write_kind_compact(n.kind);
    for (const doc::Node* child : children(n)) {
      text += kChild;
      text += doc::write_node_compact(*child);
      text += kNumber;
      if (auto it = subtree_numbers_.find(child->id); it != subtree_numbers_.end())
        text += numfmt::integer(static_cast<unsigned long long>(it->second));
    }
    return text;
  };
  for (std::size_t i = order.size(); i-- > 1;) {
    const doc::Node& n = project.nodes[order[i]];
    if (index.children(order[i]).empty()) continue;  // a leaf is its compact text alone
    subtree_numbers_.emplace(n.id, cache.intern_key(text_of(n)));
  }
  return text_of(top);
}

const std::string& Run::feature_key(const doc::Node& node) {
  if (auto it = feature_keys_.find(node.id); it != feature_keys_.end()) return it->second;
  if (!font_key_) font_key_ = cache::font_key(project);
  std::string key = subtree_text(node);
  key += kFonts;
  key += *font_key_;
  return feature_keys_.emplace(node.id, std::move(key)).first->second;
}

// ---- building -------------------------------------------------------------------

doc::DocError kernel_failure(const solid_error::SolidError& error) {
  return DocError::unsupported(error.detail);
}

doc::DocResult<lib::Body> note_build(Made built, const char* what, std::vector<std::string>& notes,
                                     bool& faceted) {
  if (!built) return std::unexpected(kernel_failure(built.error()));
  if (built->kind == lib::BuildKind::faceted) {
    notes.push_back(faceted_note(what, built->faceted_faces));
    faceted = true;
  }
  return std::move(built->body);
}

doc::DocResult<ProfileInput> profile_input(Run& run, const doc::Node& input,
                                           std::optional<doc::Point2> pick) {
  const geom3d::Affine3 a = transform_affine(input.transform);
  auto regions = sketch::node_profiles(run.cache, run.project, input, pick, a.s);
  if (!regions) return std::unexpected(std::move(regions.error()));
  return ProfileInput{std::move(*regions), sketch_plane(a), a.s};
}

bool trusts_booleans(const Kernel& kernel) {
  return kernel.apply_boolean_unchecked && kernel.boolean_result_valid;
}

doc::DocResult<Made> boolean_on_target(Run& run, const doc::Node& target, TargetBody t,
                                       const lib::Body& second, doc::BooleanOp op, double tolerance,
                                       bool trust, bool& faceted, bool& unchecked) {
  const Kernel& k = run.kernel;
  if (t.built.kind == lib::BuildKind::faceted) faceted = true;
  if (!trust || !trusts_booleans(k)) return k.apply_boolean(t.built.body, second, op);
  Made built = k.apply_boolean_unchecked(t.built.body, second, op);
  const bool exact = built && built->kind == lib::BuildKind::exact;
  if (exact || !t.unchecked) {
    unchecked = exact;
    return built;
  }
  auto checked = input_body_in(run, target, tolerance);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->kind == lib::BuildKind::faceted) faceted = true;
  return k.apply_boolean(checked->body, second, op);
}

doc::DocResult<lib::Body> combine_with_target(Run& run, const doc::Node* target, lib::Body body,
                                              doc::CombineMode mode, double tolerance,
                                              std::vector<std::string>& notes, bool& faceted, bool check_all,
                                              bool& unchecked) {
  if (mode == doc::CombineMode::New || target == nullptr) return body;
  const bool trust = !check_all && trusts_booleans(run.kernel);
  auto t = target_body_in(run, *target, tolerance, trust, true);
  if (!t) return std::unexpected(std::move(t.error()));
  auto built = boolean_on_target(run, *target, std::move(*t), body, combine_op(mode), tolerance, trust,
                                 faceted, unchecked);
  if (!built) return std::unexpected(std::move(built.error()));
  return note_build(std::move(*built), "the boolean", notes, faceted);
}

std::vector<geom3d::Affine3> pattern_placements(const doc::feature::Pattern& p) {
  std::vector<geom3d::Affine3> out;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        out.reserve(k.count);
        if constexpr (std::is_same_v<K, doc::pattern::Linear>) {
          const Vec3 d = vec3(k.direction);
          const double len = std::sqrt(geom3d::dot(d, d));
          const Vec3 u = len < 1e-15 ? Vec3{} : (1.0 / len) * d;
          for (std::uint32_t i = 0; i < k.count; ++i) {
            geom3d::Affine3 a;
            a.t = (static_cast<double>(i) * k.spacing) * u;
            out.push_back(a);
          }
        } else {
          const double n = static_cast<double>(k.count);
          const double step = std::abs(k.angle) >= 359.999999999 ? k.angle / n
                              : k.count >= 3                     ? k.angle / (n - 1.0)
                                                                 : k.angle;
          for (std::uint32_t i = 0; i < k.count; ++i)
            out.push_back(geom3d::affine_rotation_about_axis(vec3(k.axis), static_cast<double>(i) * step,
                                                             vec3(k.origin)));
        }
      },
      p.pattern);
  return out;
}

std::vector<lib::Body> pattern_copies(const Kernel& kernel, const std::vector<geom3d::Affine3>& placements,
                                      const lib::Body& body) {
  std::vector<lib::Body> out;
  out.reserve(placements.size());
  for (const geom3d::Affine3& a : placements) out.push_back(kernel.transform_body(body, kernel_matrix(a)));
  return out;
}

std::size_t body_elements(const lib::Body& body) {
  if (const auto* mesh = std::get_if<lib::BodyMesh>(&body)) return mesh->triangles.size();
  std::size_t faces = 0;
  for (const auto& shell : std::get<brep::Solid>(body).face_flags()) faces += shell.size();
  return faces;
}

std::array<double, 6> moved_box(const std::array<double, 6>& box, const geom3d::Affine3& a) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 6> out{inf, inf, inf, -inf, -inf, -inf};
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p = geom3d::apply_point(
        a, {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]});
    const std::array<double, 3> c{p.x, p.y, p.z};
    for (std::size_t k = 0; k < 3; ++k) {
      // A coordinate that is not a number stays in the box: the size check
      // refuses it.
      out[k] = std::isnan(c[k]) ? c[k] : std::min(out[k], c[k]);
      out[k + 3] = std::isnan(c[k]) ? c[k] : std::max(out[k + 3], c[k]);
    }
  }
  return out;
}

std::optional<std::array<double, 6>> placed_box(const lib::Body& body, const geom3d::Affine3& a) {
  std::optional<std::array<double, 6>> box;
  if (const auto* solid = std::get_if<brep::Solid>(&body)) {
    box = brep::bounding_box(*solid);
  } else {
    for (const Vec3& p : std::get<lib::BodyMesh>(body).positions) {
      if (!box) box = std::array<double, 6>{p.x, p.y, p.z, p.x, p.y, p.z};
      const std::array<double, 3> c{p.x, p.y, p.z};
      for (std::size_t k = 0; k < 3; ++k) {
        (*box)[k] = std::min((*box)[k], c[k]);
        (*box)[k + 3] = std::max((*box)[k + 3], c[k]);
      }
    }
  }
  if (!box) return std::nullopt;
  return moved_box(*box, a);
}

doc::DocResult<void> check_box_size(std::string_view name, const std::array<double, 6>& box,
                                    double tolerance) {
  double reach = 0.0, span = 0.0;
  bool finite = true;
  for (std::size_t k = 0; k < 3; ++k) {
    finite = finite && std::isfinite(box[k]) && std::isfinite(box[k + 3]);
    reach = std::max({reach, std::abs(box[k]), std::abs(box[k + 3])});
    span = std::max(span, box[k + 3] - box[k]);
  }
  if (!finite || !(reach <= kMaxReach))
    return std::unexpected(DocError::unsupported(
        fmt::format("{} would reach beyond ±{} mm of the origin, farther than a body may reach", name,
                    numfmt::shortest_plain(kMaxReach))));
  if (!(span <= kMaxSpanPerTolerance * tolerance))
    return std::unexpected(DocError::unsupported(fmt::format(
        "{} would be {} mm across, more than {} times the tolerance of {} mm it is built and meshed at; a "
        "larger print.mesh_tolerance allows a larger body",
        name, numfmt::shortest_plain(std::round(span)), numfmt::shortest_plain(kMaxSpanPerTolerance),
        numfmt::shortest_plain(tolerance))));
  return {};
}

doc::DocResult<void> check_body_size(std::string_view name, const lib::Body& body,
                                     const geom3d::Affine3& placement, double tolerance) {
  const std::optional<std::array<double, 6>> box = placed_box(body, placement);
  if (!box) return {};
  return check_box_size(name, *box, tolerance);
}

namespace {

// The node's body as it was built: a feature's result perhaps unchecked.
doc::DocResult<EvalPtr> evaluated_as_built(Run& run, const doc::Node& node, double tolerance) {
  // A node made on the way to another is not the one the caller meshes or
  // writes.
  const lib::MeshAhead none(std::nullopt);
  const lib::StepAhead no_text(std::nullopt);
  const lib::CarryAhead no_import(false);
  if (std::holds_alternative<doc::kind::Feature>(node.kind))
    return evaluate_feature_node(run, node, tolerance);
  return view_body(run.cache, run.project, node);
}

// Whether a body its boolean left unchecked passes the check of its
// shells. The body the caller meshes is tessellated beside the check, and
// the body the caller writes as STEP, shells closed, has its text written
// and its tessellation's positions taken beside it (`lib::StepAhead`), as
// the boolean would have had them made beside its own.
bool checked_whole(const Run& run, const doc::Node& node, const lib::Body& body, double tol) {
  const auto* solid = std::get_if<brep::Solid>(&body);
  const bool meshed = run.meshed == &node;
  const bool written = run.written == &node && solid != nullptr && brep::all_shells_closed(*solid);
  if (solid == nullptr || (!meshed && !written)) return run.kernel.boolean_result_valid(body);
  bool valid = false;
  pool::run_beside([&] { valid = run.kernel.boolean_result_valid(body); },
                   [&] {
                     if (meshed) {
                       (void)brep::kept_tessellation(*solid, tol);
                       return;
                     }
                     pool::run_chunks(2, [&](std::size_t k) {
                       if (k == 0)
                         brep::write_step_text_ahead(*solid);
                       else
                         (void)brep::tessellation_positions(*solid, tol);
                     });
                   });
  return valid;
}

}  // namespace

doc::DocResult<EvalPtr> evaluate_in(Run& run, const doc::Node& node, double tolerance) {
  auto r = evaluated_as_built(run, node, tolerance);
  const double tol = clamp_tolerance(tolerance);
  if (!r || !(*r)->unchecked || checked_whole(run, node, (*r)->body, tol)) return r;
  auto rebuilt = built_feature(run, node, tol, true);
  if (!rebuilt || progress::cancel_requested()) return rebuilt;
  run.cache.put_feature_result(node.id, tol, cache::FeatureEntry{run.feature_key(node), *rebuilt});
  return rebuilt;
}

doc::DocResult<lib::BuiltBody> input_body_in(Run& run, const doc::Node& input, double tolerance) {
  auto r = evaluate_in(run, input, tolerance);
  if (!r) return std::unexpected(std::move(r.error()));
  return placed_input(run, input, *r, tolerance);
}

doc::DocResult<TargetBody> target_body_in(Run& run, const doc::Node& input, double tolerance, bool trust,
                                          bool carry) {
  if (!trust || !geom3d::affine_is_identity(transform_affine(input.transform))) {
    auto b = input_body_in(run, input, tolerance);
    if (!b) return std::unexpected(std::move(b.error()));
    return TargetBody{std::move(*b), false};
  }
  // The boolean that makes the input keeps its result in the engine's form
  // for the boolean that takes it here.
  const doc::Node* outer = std::exchange(run.targeted, carry ? &input : nullptr);
  auto r = evaluated_as_built(run, input, tolerance);
  run.targeted = outer;
  if (!r) return std::unexpected(std::move(r.error()));
  auto placed = placed_input(run, input, *r, tolerance);
  if (!placed) return std::unexpected(std::move(placed.error()));
  return TargetBody{std::move(*placed), (*r)->unchecked};
}

doc::DocResult<EvalPtr> evaluate_feature_node(Run& run, const doc::Node& node, double tolerance) {
  const double tol = clamp_tolerance(tolerance);
  const std::string& key = run.feature_key(node);
  if (EvalPtr hit = cached_feature(run, node, tol, key)) return hit;
  auto shared = built_feature(run, node, tol);
  if (!shared || progress::cancel_requested()) return shared;
  run.cache.put_feature_result(node.id, tol, cache::FeatureEntry{key, *shared});
  return shared;
}

namespace {

doc::DocResult<lib::BuiltBody> placed_input(const Run& run, const doc::Node& input, const EvalPtr& evaluated,
                                            double tolerance) {
  const geom3d::Affine3 a = transform_affine(input.transform);
  if (auto ok = check_body_size(input.name, evaluated->body, a, clamp_tolerance(tolerance)); !ok)
    return std::unexpected(std::move(ok.error()));
  lib::BuiltBody out;
  out.kind = evaluated->kind;
  out.body = geom3d::affine_is_identity(a) ? lib::clone(evaluated->body)
                                           : run.kernel.transform_body(evaluated->body, kernel_matrix(a));
  return out;
}

doc::DocResult<EvalPtr> built_feature(Run& run, const doc::Node& node, double tol, bool check_all) {
  const auto& fk = std::get<doc::kind::Feature>(node.kind);
  if (auto ok = feature::check_feature(fk.feature); !ok) return std::unexpected(std::move(ok.error()));
  const lib::MeshAhead none(std::nullopt);
  const lib::StepAhead no_text(std::nullopt);
  const lib::CarryAhead no_import(false);
  const std::vector<const doc::Node*> inputs = run.children(node);
  const InputRule rule = input_rule(fk.feature, node.name);
  if (rule.at_least ? inputs.size() < rule.count : inputs.size() != rule.count)
    return std::unexpected(DocError::unsupported(rule.message));
  Build build{run, node, inputs, tol, {}, false, {}, check_all};
  auto body = std::visit(build, fk.feature);
  if (!body) return std::unexpected(std::move(body.error()));
  if (const std::size_t n = body_elements(*body); n > kMaxBodyElements)
    return std::unexpected(too_large(node, n));
  auto result = std::make_shared<EvalResult>();
  result->notes = std::move(build.notes);
  result->notes.erase(std::unique(result->notes.begin(), result->notes.end()), result->notes.end());
  result->body = std::move(*body);
  result->kind = build.faceted ? lib::BuildKind::faceted : lib::BuildKind::exact;
  result->unchecked = build.unchecked;
  return EvalPtr{std::move(result)};
}

}  // namespace

}  // namespace corvantile::eval
