#include "kernel_ops/lib/boolean.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/util/numfmt.h"
#include "core/util/pool.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/fallback.h"

namespace corvantile::lib {

namespace {

// Chordal tolerance of the faceted path, mm.
constexpr double kFacetTolerance = 0.05;

// max and min that ignore a NaN on one side.
double max_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

const char* empty_message(BooleanOp op) {
  switch (op) {
    case BooleanOp::Subtract:
      return "nothing is left";
    case BooleanOp::Intersect:
      return "the bodies don't overlap";
    case BooleanOp::Union:
      break;
  }
  return "the result is empty";
}

// Boxes closer than this (mm) meet.
constexpr double kTouch = 1e-6;

// Whether no two of the boxes meet, boxes closer than 1e-6 mm or with a
// coordinate that is not finite included.
bool boxes_apart(const std::vector<std::array<double, 6>>& boxes) {
  for (const auto& box : boxes)
    for (double c : box)
      if (!std::isfinite(c)) return false;
  // Boxes in order of their lower x: each is compared with the later ones
  // until one starts beyond its upper x.
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t i, std::size_t j) { return boxes[i][0] < boxes[j][0]; });
  for (std::size_t a = 0; a < order.size(); ++a) {
    const auto& p = boxes[order[a]];
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      const auto& q = boxes[order[b]];
      if (q[0] - kTouch > p[3]) break;
      if (boxes_meet(p, q)) return false;
    }
  }
  return true;
}

// The tolerance a result checked in full on this thread is tessellated at
// beside its checks (`MeshAhead`).
thread_local std::optional<double> t_mesh_ahead;
// The tolerance of the STEP export that a result checked in full on this
// thread is written for next (`StepAhead`).
thread_local std::optional<double> t_step_ahead;
// Whether an engine's result made on this thread is carried to the next
// boolean (`CarryAhead`).
thread_local bool t_carry_ahead = false;

// What the checks of a boolean's result read: the result's measurement,
// whether its shells are valid, and the volumes of the operands. The shells
// are analysed only when asked for and each closes up edge by edge, as they
// must for the result to pass the measurement before them.
struct ResultReadings {
  Measure result;
  bool valid = false;
  double first = 0.0;
  std::vector<double> others;
};

// Whether the readings pass the checks made before the validity.
using Passes = std::function<bool(const ResultReadings&)>;

// Whether measure_exactly and volume_exactly give the body's readings.
bool readable_exactly(const Body& body) {
  const auto* solid = std::get_if<brep::Solid>(&body);
  return solid == nullptr || brep::on_elementary_surfaces(*solid);
}

// The operands' volumes from their exact geometry (`volume_exactly`), the
// first's then the others', when each operand lies on elementary surfaces
// alone: what `read_result` reads of them when the result does too. They
// are taken beside the engine, which leaves the operands as they are, so
// the readings after it need not wait for them; empty when not taken.
using OperandVolumes = std::vector<std::optional<double>>;

// The engine's result, with the operands' volumes taken beside it.
struct EngineRun {
  std::expected<brep::Solid, SolidError> solid;
  OperandVolumes volumes;
};

// Runs `engine` on the calling thread with the operands' exact volumes taken
// beside it, each operand on a chunk of its own, when every operand may give
// one (the volumes are empty when not taken).
EngineRun beside_engine(const Body& first, std::span<const Body* const> others,
                        const std::function<std::expected<brep::Solid, SolidError>()>& engine) {
  const bool exact = readable_exactly(first) &&
                     std::ranges::all_of(others, [](const Body* b) { return readable_exactly(*b); });
  if (!exact) return {engine(), {}};
  OperandVolumes volumes(1 + others.size());
  std::optional<std::expected<brep::Solid, SolidError>> solid;
  pool::run_beside([&] { solid = engine(); },
                   [&] {
                     pool::run_chunks(volumes.size(), [&](std::size_t k) {
                       volumes[k] = volume_exactly(k == 0 ? first : *others[k - 1]);
                     });
                   });
  return {std::move(*solid), std::move(volumes)};
}

// The readings, made side by side on the worker pool, the validity (the
// longest, when `validity` asks for it) first. The measurements come from
// the exact geometry where it gives them for every body (measure_exactly:
// no tessellation); readings that do not pass `passes` that way are
// measured again on the measuring tessellations. Where the exact geometry
// gives none, the tessellations are measured in the same round as the
// validity; so a refusal and its numbers are always those of the
// tessellations. Each tessellation is made once (a solid keeps its
// measurement), and no reading depends on another. The result's box, which
// the size check of every kernel result reads next, is taken in the same
// round and kept with the solid. The operands' exact volumes taken ahead
// (`ahead`, when not empty) are not taken again.
ResultReadings read_result(const Body& body, const Body& first, std::span<const Body* const> others,
                           const OperandVolumes& ahead, bool validity, const Passes& passes) {
  ResultReadings r;
  r.others.assign(others.size(), 0.0);
  const auto* solid = std::get_if<brep::Solid>(&body);
  const bool closed = solid != nullptr && brep::all_shells_closed(*solid);
  const bool exact_kinds = readable_exactly(body) && readable_exactly(first) &&
                           std::ranges::all_of(others, [](const Body* b) { return readable_exactly(*b); });
  // The tessellation asked for ahead goes beside the validity, the
  // longest reading, on a result that may yet be accepted. Where the
  // result is measured on its tessellation (not exactly), that one is made
  // in the same round and a solid keeps one tessellation: none is made
  // ahead then.
  const std::optional<double> mesh_at = validity && closed && exact_kinds ? t_mesh_ahead : std::nullopt;
  // So do the STEP text and the tessellation's positions asked for ahead
  // (`StepAhead`).
  const std::optional<double> write_at = validity && closed && exact_kinds ? t_step_ahead : std::nullopt;
  const auto valid = [&] {
    if (validity) r.valid = closed && boolean_result_valid(body);
  };
  const auto tessellate = [&] {
    if (mesh_at) (void)brep::kept_tessellation(*solid, *mesh_at);
  };
  // The measurements on the tessellations: the result's, then the operands'.
  const std::size_t measures = 2 + others.size();
  const auto measure = [&](std::size_t k) {
    if (k == 0) {
      r.result = measure_body(body);
    } else if (k == 1) {
      r.first = body_volume(first);
    } else {
      r.others[k - 2] = body_volume(*others[k - 2]);
    }
  };
  if (!exact_kinds) {
    pool::run_chunks(2 + measures, [&](std::size_t k) {
      if (k == 0) {
        valid();
      } else if (k == 1) {
        if (solid != nullptr) (void)brep::bounding_box(*solid);
      } else {
        measure(k - 2);
      }
    });
    return r;
  }
  // The exact readings each take a chunk of their own: the result's, the
  // first operand's, then the others'.
  std::optional<Measure> result;
  OperandVolumes volumes = ahead;
  const bool taken = !volumes.empty();
  if (!taken) volumes.resize(1 + others.size());
  const std::size_t fixed = write_at ? 6 : 4;
  pool::run_chunks(fixed + (taken ? 0 : volumes.size()), [&](std::size_t k) {
    if (k == 0) {
      valid();
    } else if (k == 1) {
      tessellate();
    } else if (k == 2) {
      result = measure_exactly(body, first);
    } else if (k == 3) {
      if (solid != nullptr) (void)brep::bounding_box(*solid);
    } else if (k < fixed) {
      if (k == 4)
        brep::write_step_text_ahead(*solid);
      else
        (void)brep::tessellation_positions(*solid, *write_at);
    } else {
      volumes[k - fixed] = volume_exactly(k == fixed ? first : *others[k - fixed - 1]);
    }
  });
  const bool exact =
      result.has_value() && std::ranges::all_of(volumes, [](const auto& v) { return v.has_value(); });
  if (exact) {
    r.result = *result;
    r.first = *volumes[0];
    for (std::size_t j = 0; j < others.size(); ++j) r.others[j] = *volumes[j + 1];
  }
  if (exact && passes(r)) return r;
  pool::run_chunks(measures, measure);
  return r;
}

}  // namespace

MeshAhead::MeshAhead(std::optional<double> tolerance) : previous_(t_mesh_ahead) {
  t_mesh_ahead = tolerance;
}
MeshAhead::~MeshAhead() {
  t_mesh_ahead = previous_;
}

StepAhead::StepAhead(std::optional<double> tolerance) : previous_(t_step_ahead) {
  t_step_ahead = tolerance;
}
StepAhead::~StepAhead() {
  t_step_ahead = previous_;
}
std::optional<double> StepAhead::tolerance() {
  return t_step_ahead;
}

CarryAhead::CarryAhead(bool on) : previous_(t_carry_ahead) {
  t_carry_ahead = on;
}
CarryAhead::~CarryAhead() {
  t_carry_ahead = previous_;
}
bool CarryAhead::on() {
  return t_carry_ahead;
}

bool boxes_meet(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  for (std::size_t k = 0; k < 3; ++k)
    if (b[k] - kTouch > a[k + 3] || a[k] - kTouch > b[k + 3]) return false;
  return true;
}

bool solids_lie_apart(std::span<const Body> bodies) {
  std::vector<std::array<double, 6>> boxes;
  boxes.reserve(bodies.size());
  for (const Body& body : bodies) {
    const auto* s = std::get_if<brep::Solid>(&body);
    if (s == nullptr || s->shell_count() != 1) return false;
    const auto box = brep::bounding_box(*s);
    if (!box) return false;
    boxes.push_back(*box);
  }
  return boxes_apart(boxes);
}

bool shells_lie_apart(const brep::Solid& solid) {
  if (solid.shell_count() < 2) return false;
  const auto boxes = brep::shell_boxes(solid);
  return boxes.size() == solid.shell_count() && boxes_apart(boxes);
}

bool volume_plausible(BooleanOp op, double v, double a, double b) {
  const double m = max_of(a, b);
  const double o = 0.01 * m + 0.5;
  switch (op) {
    case BooleanOp::Union:
      return m <= v + o && v <= a + b + o;
    case BooleanOp::Subtract:
      return v > 0 && v + o >= a - b && v <= a + o;
    case BooleanOp::Intersect:
      return v > 0 && v <= min_of(a, b) + o;
  }
  return false;
}

bool boolean_result_valid(const Body& body) {
  const auto* solid = std::get_if<brep::Solid>(&body);
  return solid == nullptr || brep::shells_valid(*solid);
}

std::expected<Body, SolidError> exact_attempt(const ExactBoolean& exact, const Body& first,
                                              const Body& second, BooleanOp op, ResultCheck check) {
  constexpr std::string_view stage = "boolean";
  auto rejected = [&](std::string why) {
    return std::unexpected(SolidError::rejected(std::string(stage), std::move(why)));
  };
  const auto* s1 = std::get_if<brep::Solid>(&first);
  const auto* s2 = std::get_if<brep::Solid>(&second);
  if (s1 == nullptr || s2 == nullptr)
    return std::unexpected(SolidError::refused(std::string(stage), "a body is a mesh"));
  // A fault raised inside the engine never reaches the fatal-error hook.
  const std::array<const Body*, 1> seconds{&second};
  EngineRun run = beside_engine(
      first, seconds, [&] { return solid_error::guarded(stage, [&] { return exact(op, *s1, *s2); }); });
  if (!run.solid) return std::unexpected(std::move(run.solid.error()));
  Body body = std::move(*run.solid);
  const bool validity = check == ResultCheck::full;
  const ResultReadings read =
      read_result(body, first, seconds, run.volumes, validity, [&](const ResultReadings& r) {
        return r.result.closed && volume_plausible(op, r.result.volume, r.first, r.others.front());
      });
  if (!read.result.closed) return rejected("not a closed solid");
  const double v = read.result.volume;
  const double a = read.first;
  const double b = read.others.front();
  if (!volume_plausible(op, v, a, b)) {
    return rejected("volume " + numfmt::trimmed(v, 3) + " for operands of " + numfmt::trimmed(a, 3) +
                    " and " + numfmt::trimmed(b, 3));
  }
  // A closed solid of the right volume can still carry edges whose curves
  // leave their faces' surfaces; later operations and readers of the
  // platform would trip over them, so such a solid is not kept.
  if (validity && !read.valid) return rejected("not a valid solid");
  return body;
}

bool chain_volume_plausible(BooleanOp op, double v, double a, std::span<const double> others) {
  if (std::isnan(v) || std::isnan(a)) return false;
  double sum = 0.0;
  double largest = a;
  double smallest = a;
  for (double b : others) {
    if (std::isnan(b)) return false;
    sum += b;
    largest = std::max(largest, b);
    smallest = std::min(smallest, b);
  }
  const double o = 0.01 * std::max(a, sum) + 0.5;
  switch (op) {
    case BooleanOp::Union:
      return largest <= v + o && v <= a + sum + o;
    case BooleanOp::Subtract:
      return v > 0 && v + o >= a - sum && v <= a + o;
    case BooleanOp::Intersect:
      return v > 0 && v <= smallest + o;
  }
  return false;
}

std::expected<Body, SolidError> apply_boolean_chain_with(const ExactBoolean& exact, const ExactBoolean& apart,
                                                         const Body& first, std::span<const Body> others,
                                                         BooleanOp op) {
  constexpr std::string_view stage = "boolean chain";
  auto rejected = [&](std::string why) {
    return std::unexpected(SolidError::rejected(std::string(stage), std::move(why)));
  };
  const auto* s1 = std::get_if<brep::Solid>(&first);
  if (s1 == nullptr) return std::unexpected(SolidError::refused(std::string(stage), "a body is a mesh"));
  if (others.empty()) return std::unexpected(SolidError::refused(std::string(stage), "nothing to combine"));
  std::vector<const brep::Solid*> solids;
  solids.reserve(others.size());
  for (const Body& b : others) {
    const auto* s = std::get_if<brep::Solid>(&b);
    if (s == nullptr) return std::unexpected(SolidError::refused(std::string(stage), "a body is a mesh"));
    solids.push_back(s);
  }
  // The engine's steps: the last result, or the first failure.
  const auto steps = [&]() -> std::expected<brep::Solid, SolidError> {
    if (op != BooleanOp::Intersect && solids.size() > 1 && solids_lie_apart(others)) {
      // Removing or adding bodies that lie apart is removing or adding them
      // all at once: one pass of the engine.
      auto tools = brep::solid_from_solids(std::span<const brep::Solid* const>(solids), false);
      if (!tools) return std::unexpected(std::move(tools.error()));
      return solid_error::guarded("boolean", [&] { return apart(op, *s1, *tools); });
    }
    // The running solid goes from one step of the engine to the next as it
    // came out, neither measured nor checked.
    std::optional<brep::Solid> running;
    for (const brep::Solid* next : solids) {
      const brep::Solid& current = running ? *running : *s1;
      auto solid = solid_error::guarded("boolean", [&] { return exact(op, current, *next); });
      if (!solid) return std::unexpected(std::move(solid.error()));
      running = std::move(*solid);
      // A step whose shells don't close ends the chain at once (the check
      // of its edges costs no tessellation): the steps after it would be
      // made in vain.
      if (!brep::all_shells_closed(*running)) return rejected("not a closed solid");
    }
    return std::move(*running);
  };
  std::vector<const Body*> operands;
  operands.reserve(others.size());
  for (const Body& b : others) operands.push_back(&b);
  EngineRun run = beside_engine(first, operands, steps);
  if (!run.solid) return std::unexpected(std::move(run.solid.error()));
  Body body = std::move(*run.solid);
  // The last result alone is measured and checked, as `exact_attempt`
  // checks one step.
  const ResultReadings read =
      read_result(body, first, operands, run.volumes, true, [&](const ResultReadings& r) {
        return r.result.closed && chain_volume_plausible(op, r.result.volume, r.first, r.others);
      });
  if (!read.result.closed) return rejected("not a closed solid");
  const double v = read.result.volume;
  const double a = read.first;
  const std::vector<double>& volumes = read.others;
  if (!chain_volume_plausible(op, v, a, volumes)) {
    double sum = 0.0;
    for (double b : volumes) sum += b;
    return rejected("volume " + numfmt::trimmed(v, 3) + " for a first body of " + numfmt::trimmed(a, 3) +
                    " and others of " + numfmt::trimmed(sum, 3) + " together");
  }
  if (!read.valid) return rejected("not a valid solid");
  return body;
}

std::expected<Body, SolidError> apply_boolean_chain(const Body& first, std::span<const Body> others,
                                                    BooleanOp op) {
  return apply_boolean_chain_with(engine_boolean, engine_boolean_apart, first, others, op);
}

namespace {

// The faceted path; where it leaves no closed solid after an exact attempt
// that failed (`exact`), the exact engine's reason follows its own.
solid_error::Result<BuiltBody> faceted_after(const Body& first, const Body& second, BooleanOp op,
                                             const SolidError* exact) {
  // A refusal of the mesh-boolean library (an operand that is not a closed
  // manifold mesh, or a result that is not one, or one whose rounding lost
  // volume) leaves no solid to keep; the stage that failed and why follow in
  // brackets.
  const auto not_closed = [&](const SolidError& why) {
    const bool untrusted = why.stage == mesh_boolean::kRoundingStage;
    std::string detail = std::string("the boolean's result ") +
                         (untrusted ? "can't be trusted (" : "isn't a closed solid (") + why.text();
    if (exact != nullptr) detail += "; the exact boolean: " + exact->text();
    return std::unexpected(SolidError{why.kind, "", detail + ")"});
  };
  // The operands are faceted and checked each on its own thread.
  using Operand = std::expected<mesh_boolean::Solid, SolidError>;
  std::array<std::optional<Operand>, 2> operands;
  const std::array<const Body*, 2> bodies{&first, &second};
  pool::run_items(2, [&](std::size_t k) {
    // A mesh body goes in as it is, without a copy.
    const auto* mesh = std::get_if<BodyMesh>(bodies[k]);
    operands[k] =
        mesh ? to_boolean_solid(*mesh) : to_boolean_solid(tessellate_body(*bodies[k], kFacetTolerance));
  });
  Operand& a = *operands[0];
  Operand& b = *operands[1];
  if (!a) return not_closed(a.error().within("the first body"));
  if (!b) return not_closed(b.error().within("the second body"));
  // The operands are not needed afterwards: they are cut in place.
  auto r = mesh_boolean::boolean(std::move(*a), std::move(*b), op);
  if (!r) return not_closed(r.error());
  BodyMesh mesh = from_boolean_solid(*r);
  if (mesh.triangles.empty()) return std::unexpected(SolidError::failed("", empty_message(op)));
  Body body = std::move(mesh);
  if (!is_closed_solid(body))
    return not_closed(SolidError::rejected("boolean: rounded result", "an edge isn't shared by two faces"));
  return BuiltBody{std::move(body), BuildKind::faceted};
}

}  // namespace

solid_error::Result<BuiltBody> faceted_boolean(const Body& first, const Body& second, BooleanOp op) {
  return faceted_after(first, second, op, nullptr);
}

solid_error::Result<BuiltBody> apply_boolean_with(const ExactBoolean& exact, const Body& first,
                                                  const Body& second, BooleanOp op, ResultCheck check) {
  // Why an exact attempt failed shows only when the faceted path fails too,
  // after its own reason.
  return exact_else_faceted(
      is_exact_solid(first) && is_exact_solid(second),
      [&] { return exact_attempt(exact, first, second, op, check); },
      [&](const SolidError* why) { return faceted_after(first, second, op, why); });
}

solid_error::Result<BuiltBody> apply_boolean(const Body& first, const Body& second, BooleanOp op,
                                             ResultCheck check) {
  // A second solid whose shells lie apart (the copies of a pattern) is
  // added or removed in one pass of the engine, not one pass per shell.
  const auto* s2 = std::get_if<brep::Solid>(&second);
  if (op != BooleanOp::Intersect && s2 != nullptr && shells_lie_apart(*s2))
    return apply_boolean_with(engine_boolean_apart, first, second, op, check);
  return apply_boolean_with(engine_boolean, first, second, op, check);
}

}  // namespace corvantile::lib
