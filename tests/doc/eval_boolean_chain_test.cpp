// A boolean feature of three or more exact inputs asks the kernel for the
// whole chain at once, checked once; when that gives nothing, or an input is
// faceted, it goes step by step as a boolean of two inputs does, each step
// checked and its failures made on meshes.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "doc/cache.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"
#include "doc/kernel_solids.h"
#include "eval_fixtures.h"
#include "kernel/cases/primitive.h"
#include "kernel_ops/lib/boolean.h"
#include "support/pooled.h"

namespace corvantile::eval {
namespace {

using namespace testing;
namespace F = doc::feature;

// A 20 mm box less two 10 mm boxes over two of its corners (each takes
// 250 mm³), and a third input where the case puts one.
doc::Document corner_cuts(std::optional<doc::Node> third) {
  std::vector<doc::Node> nodes{feature_node(1, F::Boolean{doc::BooleanOp::Subtract}),
                               child(feature_node(2, box_feature(20, 20, 20)), 1),
                               child(moved(feature_node(3, box_feature(10, 10, 10)), {10, 10, 5}), 1)};
  if (third) nodes.push_back(child(std::move(*third), 1));
  return document_of(std::move(nodes));
}

TEST(BooleanFeature, WholeChainOrStepByStep) {
  const doc::Node corner = moved(feature_node(4, box_feature(10, 10, 10)), {-10, -10, 5});
  const doc::Node far = moved(feature_node(4, box_feature(10, 10, 10)), {1e8, 0, 0});
  struct Case {
    const char* name;
    doc::Document project;
    bool chain_gives_nothing = false;
    bool faceted_tools = false;  // the 10 mm boxes come out as meshes
    int chains = 0;              // calls of the whole chain
    int steps = 0;               // calls of one step
    double volume = 0;           // 0: the feature fails
    bool exact = true;
  };
  const Case cases[] = {
      {"three exact inputs", corner_cuts(corner), false, false, 1, 0, 7500},
      {"the chain gives nothing", corner_cuts(corner), true, false, 1, 2, 7500},
      {"two inputs", corner_cuts(std::nullopt), false, false, 0, 1, 7750},
      {"faceted inputs", corner_cuts(corner), false, true, 0, 2, 7500, false},
      // The failing input is met in its place: after the first step.
      {"an input that fails", corner_cuts(far), false, false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int chains = 0;
    int steps = 0;
    Kernel k = real_kernel();
    k.apply_boolean = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
      ++steps;
      return real_kernel().apply_boolean(a, b, op);
    };
    k.apply_boolean_unchecked = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
      ++steps;
      return real_kernel().apply_boolean_unchecked(a, b, op);
    };
    k.exact_boolean_chain = [&](const std::vector<lib::Body>& bodies,
                                doc::BooleanOp op) -> solid_error::Result<lib::Body> {
      ++chains;
      if (c.chain_gives_nothing)
        return std::unexpected(solid_error::SolidError::rejected("boolean chain", "not a valid solid"));
      return real_kernel().exact_boolean_chain(bodies, op);
    };
    if (c.faceted_tools)
      k.build_primitive = [](const kernel::PrimitiveShape& s, double t) {
        const auto* box = std::get_if<kernel::BoxShape>(&s);
        if (box != nullptr && box->size[0] == 10) return cases::faceted_primitive(s, t);
        return real_kernel().build_primitive(s, t);
      };
    const KernelOverride use(k);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, c.project, c.project.nodes[0], 0.01);
    EXPECT_EQ(chains, c.chains);
    EXPECT_EQ(steps, c.steps);
    if (c.volume == 0) {
      ASSERT_FALSE(r);
      EXPECT_NE(display_doc_error(r.error()).find("f4 would reach beyond"), std::string::npos)
          << display_doc_error(r.error());
      continue;
    }
    ASSERT_TRUE(r) << display_doc_error(r.error());
    EXPECT_EQ((*r)->kind == lib::BuildKind::exact, c.exact);
    EXPECT_EQ(std::holds_alternative<brep::Solid>((*r)->body), c.exact);
    EXPECT_EQ((*r)->notes.empty(), c.exact);
    EXPECT_NEAR(fine_volume((*r)->body), c.volume, 1e-6 * c.volume);
  }
}

// A chain of boolean features, each taking the one before as its first
// input: a step's result goes on checked for its closure and volume alone,
// and the last is checked whole once it is read. Where that check fails, the
// feature is built again with each boolean checked in full, its first input
// checked whole first (and, failing, built again so too), and a result that
// fails the full check is made on meshes. The cache keeps what was read.
TEST(BooleanFeature, ChainOfFeaturesCheckedWholeOnceRead) {
  // A 20 mm box less three 10 mm boxes over its corners, one feature each:
  // 7750, 7500 and 7250 mm³ after each.
  const doc::Document project =
      document_of({feature_node(1, F::Boolean{doc::BooleanOp::Subtract}),
                   child(feature_node(2, F::Boolean{doc::BooleanOp::Subtract}), 1),
                   child(moved(feature_node(3, box_feature(10, 10, 10)), {10, 10, 5}), 1),
                   child(feature_node(4, F::Boolean{doc::BooleanOp::Subtract}), 2),
                   child(moved(feature_node(5, box_feature(10, 10, 10)), {-10, -10, 5}), 2),
                   child(feature_node(6, box_feature(20, 20, 20)), 4),
                   child(moved(feature_node(7, box_feature(10, 10, 10)), {10, -10, 5}), 4)});
  struct Case {
    const char* name;
    std::set<long> invalid;  // volumes of the exact results the platform finds invalid
    int full = 0;            // booleans checked in full
    int checks = 0;          // results checked whole
    bool exact = true;
  };
  const Case cases[] = {
      {"all valid", {}, 0, 1},
      // A step in the middle is not checked: the last result is what is read.
      {"the middle invalid", {7500}, 0, 1},
      {"the last invalid", {7250}, 1, 2, false},
      {"the last two invalid", {7500, 7250}, 2, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int unchecked = 0;
    int full = 0;
    int checks = 0;
    const auto invalid = [&](const lib::Body& body) {
      const auto v = lib::volume_exactly(body);
      return std::holds_alternative<brep::Solid>(body) && v && c.invalid.contains(std::lround(*v));
    };
    Kernel k = real_kernel();
    k.apply_boolean_unchecked = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
      ++unchecked;
      return real_kernel().apply_boolean_unchecked(a, b, op);
    };
    // The full check fails where the platform would find the result invalid.
    k.apply_boolean = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) -> Made {
      ++full;
      auto r = real_kernel().apply_boolean(a, b, op);
      if (r && invalid(r->body)) return lib::faceted_boolean(a, b, op);
      return r;
    };
    k.boolean_result_valid = [&](const lib::Body& body) {
      ++checks;
      return !invalid(body);
    };
    const KernelOverride use(k);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, project, project.nodes[0], 0.01);
    ASSERT_TRUE(r) << display_doc_error(r.error());
    EXPECT_EQ(unchecked, 3);
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ((*r)->kind == lib::BuildKind::exact, c.exact);
    EXPECT_EQ(std::holds_alternative<brep::Solid>((*r)->body), c.exact);
    EXPECT_EQ((*r)->notes.empty(), c.exact);
    EXPECT_NEAR(fine_volume((*r)->body), 7250, 1e-6 * 7250);
    // Read again, it comes from the cache: no boolean runs again.
    auto again = evaluate_feature(cache, project, project.nodes[0], 0.01);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->kind, (*r)->kind);
    EXPECT_EQ(unchecked + full, 3 + c.full);
  }
}

// A feature whose body is written as meshes where it stands is tessellated
// beside its boolean's checks, or beside the check of a result its boolean
// left unchecked, and the mesh written is the tessellation made then: it
// comes out as a body built first and tessellated after gives it, on one
// thread or on the pool, and a result refused after it was tessellated
// goes as it would.
TEST(BooleanFeature, MeshedBodyTessellatedAheadAsAfter) {
  // A 20 mm box less r 3 mm cylinders through it: in one feature, or one
  // feature per cylinder.
  const auto hole = [](std::uint64_t id, double x) {
    return moved(feature_node(id, doc::feature::Primitive{doc::prim::Cylinder{3, 30}}), {x, 0, -5});
  };
  const auto box_less = [&](std::size_t holes) {
    std::vector<doc::Node> nodes{feature_node(1, F::Boolean{doc::BooleanOp::Subtract}),
                                 child(feature_node(2, box_feature(20, 20, 20)), 1)};
    for (std::size_t i = 0; i < holes; ++i) nodes.push_back(child(hole(3 + i, -5.0 + 10.0 * i), 1));
    return document_of(std::move(nodes));
  };
  const doc::Document chained =
      document_of({feature_node(1, F::Boolean{doc::BooleanOp::Subtract}),
                   child(feature_node(2, F::Boolean{doc::BooleanOp::Subtract}), 1), child(hole(3, 5), 1),
                   child(feature_node(4, box_feature(20, 20, 20)), 2), child(hole(5, -5), 2)});
  struct Case {
    const char* name;
    doc::Document project;
    bool chain_gives_nothing = false;
    bool last_invalid = false;  // the platform finds the last result invalid
    bool exact = true;
  };
  const Case cases[] = {
      {"the whole chain", box_less(2)},
      {"two inputs, checked after", box_less(1)},
      {"the chain gives nothing: the last step", box_less(2), true},
      {"a chain of features", chained},
      {"two inputs, refused after", box_less(1), false, true, false},
      {"a chain of features, the last refused", chained, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double holes = c.project.nodes.size() == 3 ? 1 : 2;
    const double volume = 8000 - holes * std::numbers::pi * 9 * 20;
    // The last result: an exact solid of the feature's volume.
    const auto last = [&](const lib::Body& body) {
      const auto v = lib::volume_exactly(body);
      return std::holds_alternative<brep::Solid>(body) && v && std::abs(*v - volume) < 1;
    };
    Kernel k = real_kernel();
    k.exact_boolean_chain = [&](const std::vector<lib::Body>& bodies,
                                doc::BooleanOp op) -> solid_error::Result<lib::Body> {
      if (c.chain_gives_nothing)
        return std::unexpected(solid_error::SolidError::rejected("boolean chain", "not a valid solid"));
      return real_kernel().exact_boolean_chain(bodies, op);
    };
    k.apply_boolean = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) -> Made {
      auto r = real_kernel().apply_boolean(a, b, op);
      if (c.last_invalid && r && last(r->body)) return lib::faceted_boolean(a, b, op);
      return r;
    };
    k.boolean_result_valid = [&](const lib::Body& body) {
      return !(c.last_invalid && last(body)) && real_kernel().boolean_result_valid(body);
    };
    const KernelOverride use(k);
    options::OptionsJson o = options::default_options();
    o.extrude.format = core::MeshFormat::Stl;
    o.print.mesh_tolerance = 0.02;
    const doc::Node& node = c.project.nodes[0];
    // Built, then tessellated.
    cache::DocCache first;
    auto built = evaluate_feature(first, c.project, node, 0.02);
    ASSERT_TRUE(built) << display_doc_error(built.error());
    EXPECT_EQ((*built)->kind == lib::BuildKind::exact, c.exact);
    auto after =
        doc::export_built_body((*built)->body, (*built)->notes, node.name, o, geom3d::affine_identity());
    ASSERT_TRUE(after) << display_doc_error(after.error());
    ASSERT_EQ(after->bodies.size(), 1u);
    const auto& want = std::get<model::MeshPart>(after->bodies[0].shape);
    EXPECT_NEAR(std::abs(lib::signed_volume(lib::BodyMesh{want.vertices, want.triangles})), volume, 20);
    // Tessellated beside the checks, each time from a fresh cache.
    const auto [alone, pooled] = same_on_pool::alone_then_pooled([&] {
      cache::DocCache cache;
      return node_bodies(cache, c.project, node, o, geom3d::affine_identity());
    });
    for (const auto* ahead : {&alone, &pooled}) {
      ASSERT_TRUE(*ahead) << display_doc_error(ahead->error());
      ASSERT_EQ((*ahead)->bodies.size(), 1u);
      const auto& got = std::get<model::MeshPart>((*ahead)->bodies[0].shape);
      EXPECT_EQ(got.vertices, want.vertices);
      EXPECT_EQ(got.triangles, want.triangles);
      EXPECT_EQ((*ahead)->report.notes.size(), after->report.notes.size());
    }
  }
}

// More inputs than may be joined step by step: refused before any boolean
// runs, as soon as the inputs show that they can't be joined in one go (two
// of those after the first meet, or the operation is an intersection).
TEST(BooleanFeature, ManyInputsOnlyInOneGo) {
  // A 200 mm plate and 100 square holes through it on a 20 mm grid, each
  // 22 mm wide, so that neighbours overlap; or 5 mm wide, apart. With more
  // holes the grid is finer.
  const auto plate_with_holes = [](doc::BooleanOp op, double width, std::uint64_t holes = 100) {
    const std::uint64_t across = holes <= 100 ? 10 : 50;
    const double pitch = 200.0 / static_cast<double>(across);
    std::vector<doc::Node> nodes{feature_node(1, F::Boolean{op}, std::nullopt, "plate"),
                                 child(feature_node(2, box_feature(200, 200, 10)), 1)};
    for (std::uint64_t i = 0; i < holes; ++i) {
      const double x = -100 + pitch / 2 + pitch * static_cast<double>(i % across);
      const double y = -100 + pitch / 2 + pitch * static_cast<double>(i / across);
      nodes.push_back(child(moved(feature_node(i + 3, box_feature(width, width, 20)), {x, y, 0}), 1));
    }
    return document_of(std::move(nodes));
  };
  struct Case {
    const char* name;
    doc::Document project;
    std::size_t built;  // primitives made before the refusal
    std::string message = "plate would join 101 bodies, more than the 100 one boolean may join";
  };
  const Case cases[] = {
      {"holes that overlap", plate_with_holes(doc::BooleanOp::Subtract, 22), 3},
      {"an intersection", plate_with_holes(doc::BooleanOp::Intersect, 5), 0},
      // 2001 six-face holes apart hold more faces than one pass may join.
      {"holes apart with too many faces", plate_with_holes(doc::BooleanOp::Subtract, 1, 2100), 2002,
       "plate would join 2101 bodies holding more than the 12000 faces one boolean may join together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int booleans = 0;
    std::size_t built = 0;
    Kernel k = real_kernel();
    // The holes are all one box, placed apart: made once.
    std::map<std::array<double, 3>, Made> made;
    k.build_primitive = [&](const kernel::PrimitiveShape& s, double t) -> Made {
      ++built;
      const auto* box = std::get_if<kernel::BoxShape>(&s);
      if (box == nullptr) return real_kernel().build_primitive(s, t);
      auto at = made.find(box->size);
      if (at == made.end()) at = made.emplace(box->size, real_kernel().build_primitive(s, t)).first;
      return at->second;
    };
    k.apply_boolean = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
      ++booleans;
      return real_kernel().apply_boolean(a, b, op);
    };
    k.exact_boolean_chain = [&](const std::vector<lib::Body>& bodies, doc::BooleanOp op) {
      ++booleans;
      return real_kernel().exact_boolean_chain(bodies, op);
    };
    const KernelOverride use(k);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, c.project, c.project.nodes[0], 0.05);
    ASSERT_FALSE(r);
    EXPECT_EQ(display_doc_error(r.error()), c.message);
    EXPECT_EQ(booleans, 0);
    EXPECT_EQ(built, c.built);
  }
}

// The primitive inputs of a boolean are built side by side, in runs of eight
// inputs: a run builds each record once (its inputs of one record, placed
// apart, share that body), every input is kept for the next evaluation, and
// a failure is the first failing input's, in input order, whichever of them
// fails first on the pool.
TEST(BooleanFeature, PrimitiveInputsBuiltOnceFailingInOrder) {
  // A 40 mm plate less square holes through it (node 3 on, on a 3 mm grid):
  // a 2 mm hole that fits, a 1 mm one, the 2 mm one moved out of reach (the
  // same record as the one that fits) or one too wide for the tolerance.
  const doc::Node fits = feature_node(0, box_feature(2, 2, 20));
  const doc::Node thin = feature_node(0, box_feature(1, 1, 20));
  const doc::Node far = moved(feature_node(0, box_feature(2, 2, 20)), {1e8, 0, 0});
  const doc::Node wide = feature_node(0, box_feature(3e5, 2, 20));
  const auto plate_less = [](std::vector<doc::Node> holes) {
    std::vector<doc::Node> nodes{feature_node(1, F::Boolean{doc::BooleanOp::Subtract}),
                                 child(feature_node(2, box_feature(40, 40, 5)), 1)};
    for (std::size_t i = 0; i < holes.size(); ++i) {
      doc::Node hole = holes[i];
      hole.id = i + 3;
      hole.name = "f" + std::to_string(hole.id);
      hole.transform.translate[0] += -15.0 + 3.0 * static_cast<double>(i % 11);
      hole.transform.translate[1] += -15.0 + 3.0 * static_cast<double>(i / 11);
      hole.transform.translate[2] -= 5.0;
      nodes.push_back(child(std::move(hole), 1));
    }
    return document_of(std::move(nodes));
  };
  const std::vector<doc::Node> many_holes(101, fits);
  const auto with = [](std::vector<doc::Node> holes, std::size_t at, const doc::Node& hole) {
    holes[at] = hole;
    return holes;
  };
  struct Case {
    const char* name;
    doc::Document project;
    std::string error;   // empty: the feature is built
    int builds = 0;      // of a feature that is built
    double removed = 0;  // mm³, by the holes together
  };
  const std::string far_error = "would reach beyond";
  const std::string wide_error = "would be 300000 mm across";
  const Case cases[] = {
      {"four holes", plate_less({fits, fits, fits, fits}), "", 2, 4 * 20.0},
      {"one hole: two inputs, step by step", plate_less({fits}), "", 2, 20.0},
      {"holes of two records, taken in turn", plate_less({fits, thin, fits, thin, thin}), "", 3,
       2 * 20.0 + 3 * 5.0},
      {"out of reach, then too wide", plate_less({fits, far, wide, fits}), "f4 " + far_error},
      {"too wide, then out of reach", plate_less({fits, wide, far, fits}), "f4 " + wide_error},
      {"the last out of reach", plate_less({fits, fits, fits, far}), "f6 " + far_error},
      {"out of reach before the first that fits", plate_less({far, fits, thin}), "f3 " + far_error},
      {"too wide twice", plate_less({thin, fits, wide, wide}), "f5 " + wide_error},
      // More inputs than a boolean joins step by step.
      // The plate, and the hole once in each of the 13 runs.
      {"101 holes", plate_less(many_holes), "", 14, 101 * 20.0},
      {"101 holes, one out of reach", plate_less(with(many_holes, 49, far)), "f52 " + far_error},
      {"101 holes, one too wide", plate_less(with(with(many_holes, 49, wide), 60, far)), "f52 " + wide_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> builds{0};
    Kernel k = real_kernel();
    k.build_primitive = [&](const kernel::PrimitiveShape& s, double t) {
      ++builds;
      return real_kernel().build_primitive(s, t);
    };
    const KernelOverride use(k);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, c.project, c.project.nodes[0], 0.05);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_NE(display_doc_error(r.error()).find(c.error), std::string::npos)
          << display_doc_error(r.error());
      continue;
    }
    ASSERT_TRUE(r) << display_doc_error(r.error());
    EXPECT_EQ(builds, c.builds);
    EXPECT_NEAR(fine_volume((*r)->body), 40.0 * 40 * 5 - c.removed, 1e-6 * 8000);
    // Each input is kept: every hole evaluated alone builds nothing.
    for (std::size_t n = 2; n < c.project.nodes.size(); ++n)
      ASSERT_TRUE(evaluate_feature(cache, c.project, c.project.nodes[n], 0.05));
    EXPECT_EQ(builds, c.builds);
  }
}

}  // namespace
}  // namespace corvantile::eval
