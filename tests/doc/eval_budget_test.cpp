// The work a feature tree asks for, bounded before it is done: copies of
// copies, booleans of many bodies, bodies too far out or too large to mesh.
// Counted with a kernel that builds nothing but boxes, so that a budget
// that doesn't hold shows as a call, not as a test that runs for hours.

#include <gtest/gtest.h>

#include <string>

#include "doc/cache.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"
#include "doc/feature_eval.h"
#include "eval_fixtures.h"

namespace corvantile::eval {
namespace {

using namespace testing;
namespace F = doc::feature;

doc::Feature linear(std::uint32_t count, double spacing = 20.0) {
  return F::Pattern{doc::pattern::Linear{{1, 0, 0}, count, spacing}};
}

doc::Feature circular(std::uint32_t count) {
  doc::pattern::Circular c;
  c.count = count;
  c.angle = 360.0;
  c.axis = {0, 0, 1};
  return F::Pattern{c};
}

// A chain: each feature the only child of the one before, a 10 mm box last.
doc::Document feature_chain(const std::vector<doc::Feature>& features) {
  std::vector<doc::Node> nodes;
  for (std::size_t i = 0; i < features.size(); ++i)
    nodes.push_back(
        feature_node(i + 1, features[i], i == 0 ? std::nullopt : std::optional<std::uint64_t>(i), "f"));
  nodes.push_back(feature_node(features.size() + 1, box_feature(10, 10, 10), features.size()));
  return document_of(std::move(nodes));
}

std::string outcome(const doc::Document& d, double tolerance = 0.05) {
  cache::DocCache cache;
  auto r = evaluate_feature(cache, d, d.nodes.front(), tolerance);
  return r ? "ok" : doc::display_doc_error(r.error());
}

TEST(EvaluationBudget, CopiesAreCountedThroughTheTree) {
  const std::string too_many =
      "f would make more than 10000 copies of the bodies beneath it (patterns within patterns multiply), the "
      "most a "
      "feature may make";
  const doc::Feature mirror_keep = F::Mirror{{{100, 0, 0}, {1, 0, 0}}, true};
  const doc::Feature mirror_drop = F::Mirror{{{100, 0, 0}, {1, 0, 0}}, false};
  struct Case {
    std::vector<doc::Feature> features;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{linear(100), linear(100)}, "ok"},
      {{linear(101), linear(100)}, too_many},
      {{linear(1000), linear(1000), linear(1000)}, too_many},
      {std::vector<doc::Feature>(30, linear(2)), too_many},
      {std::vector<doc::Feature>(13, linear(2)), "ok"},
      {std::vector<doc::Feature>(14, linear(2)), too_many},
      {{mirror_keep, linear(5000)}, "ok"},
      {{mirror_keep, linear(5001)}, too_many},
      {{mirror_drop, linear(10000)}, "ok"},
  };
  for (const Case& c : cases) {
    const doc::Document d = feature_chain(c.features);
    cache::DocCache cache;
    const eval::Run run(cache, d);
    auto ok = run.check_work(d.nodes.front());
    EXPECT_EQ(ok ? "ok" : doc::display_doc_error(ok.error()), c.expected) << c.features.size();
  }
  // Booleans add their inputs' copies; an extrusion that joins adds its
  // target's.
  std::vector<doc::Node> nodes{feature_node(1, F::Boolean{doc::BooleanOp::Union}, std::nullopt, "f")};
  nodes.push_back(feature_node(2, linear(5000), 1));
  nodes.push_back(feature_node(3, box_feature(1, 1, 1), 2));
  nodes.push_back(feature_node(4, linear(5001), 1));
  nodes.push_back(feature_node(5, box_feature(1, 1, 1), 4));
  const doc::Document sum = document_of(nodes);
  cache::DocCache cache;
  const eval::Run run(cache, sum);
  auto ok = run.check_work(sum.nodes.front());
  EXPECT_EQ(ok ? "ok" : doc::display_doc_error(ok.error()), too_many);
  // Refused before anything is built.
  Kernel counting = real_kernel();
  std::size_t built = 0;
  counting.build_primitive = [&](const kernel::PrimitiveShape& s, double t) {
    ++built;
    return real_kernel().build_primitive(s, t);
  };
  const KernelOverride use(counting);
  EXPECT_EQ(outcome(feature_chain(std::vector<doc::Feature>(30, linear(2)))), too_many);
  EXPECT_EQ(built, 0u);
}

TEST(EvaluationBudget, BooleansJoinABoundedNumberOfBodies) {
  Kernel counting = real_kernel();
  std::size_t booleans = 0;
  std::size_t combined = 0;
  counting.apply_boolean = [&](const lib::Body& a, const lib::Body& b, doc::BooleanOp op) {
    ++booleans;
    return real_kernel().apply_boolean(a, b, op);
  };
  counting.exact_boolean_chain = [&](const std::vector<lib::Body>& bodies, doc::BooleanOp op) {
    ++booleans;
    return real_kernel().exact_boolean_chain(bodies, op);
  };
  // Combining is left out (its unions are what the budget keeps from
  // running): the first body stands for all.
  counting.combine_bodies = [&](const std::vector<lib::Body>& bodies) -> Made {
    ++combined;
    return lib::BuiltBody{bodies.front(), lib::BuildKind::exact};
  };
  const KernelOverride use(counting);
  // A boolean of 101 overlapping inputs is refused before any boolean runs.
  std::vector<doc::Node> nodes{feature_node(1, F::Boolean{doc::BooleanOp::Union}, std::nullopt, "u")};
  for (std::uint64_t i = 0; i < 101; ++i)
    nodes.push_back(moved(feature_node(i + 2, box_feature(10, 10, 10), 1), {i * 5.0, 0, 0}));
  EXPECT_EQ(outcome(document_of(nodes)), "u would join 101 bodies, more than the 100 one boolean may join");
  EXPECT_EQ(booleans, 0u);
  // A circle of 1000 overlapping copies is refused before one is united;
  // 300 copies apart are gathered without a boolean.
  EXPECT_EQ(outcome(feature_chain({circular(1000)})),
            "f would unite 1000 overlapping copies one after another, more than the 100 bodies one boolean "
            "may join");
  EXPECT_EQ(combined, 0u);
  EXPECT_EQ(outcome(feature_chain({linear(300)})), "ok");
  EXPECT_EQ(combined, 1u);
  EXPECT_EQ(booleans, 0u);
}

TEST(EvaluationBudget, PatternCopiesHoldABoundedNumberOfFaces) {
  Kernel counting = real_kernel();
  std::size_t combined = 0;
  counting.combine_bodies = [&](const std::vector<lib::Body>& bodies) -> Made {
    ++combined;
    return real_kernel().combine_bodies(bodies);
  };
  const KernelOverride use(counting);
  // A thousand boxes (6000 faces) copied twice fit; three times they don't,
  // refused before the copies are made.
  EXPECT_EQ(outcome(feature_chain({linear(2, 25000), linear(1000)})), "ok");
  EXPECT_EQ(combined, 2u);
  combined = 0;
  EXPECT_EQ(
      outcome(feature_chain({linear(3, 25000), linear(1000)})),
      "f would make 3 copies of a body of 6000 faces, more than the 12000 faces the copies of a pattern "
      "may hold together");
  EXPECT_EQ(combined, 1u);
}

TEST(EvaluationBudget, BodiesStayWithinReachAndMeshableSize) {
  struct Case {
    doc::Document document;
    double tolerance;
    std::string expected;
  };
  doc::Document scaled = feature_chain({linear(2)});
  scaled.nodes.back().transform.scale = 1e200;
  doc::Document far = feature_chain({linear(2, 1e300)});
  doc::Document big = document_of({feature_node(1, box_feature(60'000, 10, 10), std::nullopt, "f")});
  const std::vector<Case> cases{
      {scaled, 0.05, "f2 would reach beyond ±10000000 mm of the origin, farther than a body may reach"},
      {far, 0.05, "f would reach beyond ±10000000 mm of the origin, farther than a body may reach"},
      {big, 0.05,
       "f would be 60000 mm across, more than 1000000 times the tolerance of 0.05 mm it is built and "
       "meshed at; a larger print.mesh_tolerance allows a larger body"},
      {big, 0.1, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.document, c.tolerance), c.expected);
}

TEST(EvaluationBudget, StepsAreSizedFromTheirParametersBeforeTheKernelBuilds) {
  // The kernel checks what it builds on a mesh of it: a step that would be
  // too large is refused from its parameters, before any kernel call.
  Kernel counting = real_kernel();
  std::size_t calls = 0;
  counting.build_primitive = [&](const kernel::PrimitiveShape& s, double t) {
    ++calls;
    return real_kernel().build_primitive(s, t);
  };
  counting.extrude_profile = [&](const std::vector<kernel::ProfileLoop>& loops,
                                 const kernel::PlaneFrame& plane, double from, double to, double draft) {
    ++calls;
    return real_kernel().extrude_profile(loops, plane, from, to, draft);
  };
  counting.mirror_body = [&](const lib::Body& b, Vec3 point, Vec3 normal) {
    ++calls;
    return real_kernel().mirror_body(b, point, normal);
  };
  const KernelOverride use(counting);
  doc::ProfileRegion square;
  square.outer.start = {0, 0};
  square.outer.segs = {doc::seg::Line{{10, 0}}, doc::seg::Line{{10, 10}}, doc::seg::Line{{0, 10}},
                       doc::seg::Line{{0, 0}}};
  doc::ProfileRegion disc;  // a half circle of radius 1e5 and back
  disc.outer.start = {-1e5, 0};
  disc.outer.segs = {doc::seg::Arc{{0, 1e5}, {1e5, 0}}, doc::seg::Line{{-1e5, 0}}};
  const auto extrusion = [](doc::ProfileRegion region, double distance) {
    F::Extrude e;
    e.distance = distance;
    e.profile = doc::Profile{{std::move(region)}, doc::Transform{}};
    return document_of({feature_node(1, e, std::nullopt, "f")});
  };
  const std::string far = "f would reach beyond ±10000000 mm of the origin, farther than a body may reach";
  struct Case {
    doc::Document document;
    std::string expected;
  };
  const std::vector<Case> cases{
      {document_of({feature_node(1, doc::feature::Primitive{doc::prim::Sphere{1e5}}, std::nullopt, "f")}),
       "f would be 200000 mm across, more than 1000000 times the tolerance of 0.05 mm it is built and meshed "
       "at; a "
       "larger print.mesh_tolerance allows a larger body"},
      {document_of({feature_node(1, doc::feature::Primitive{doc::prim::Torus{9e6, 2e6}}, std::nullopt, "f")}),
       far},
      {extrusion(square, 1e200), far},
      {extrusion(disc, 1),
       "f would be 200000 mm across, more than 1000000 times the tolerance of 0.05 mm it is built and meshed "
       "at; a "
       "larger print.mesh_tolerance allows a larger body"},
      {feature_chain({F::Mirror{{{1e300, 0, 0}, {1, 0, 0}}, false}}), far},
  };
  for (const Case& c : cases) {
    calls = 0;
    const std::string got = outcome(c.document);
    EXPECT_EQ(got, c.expected);
    // The mirror's box is the mirror's input built first.
    EXPECT_EQ(calls, got == far && c.document.nodes.size() == 2 ? 1u : 0u) << c.expected;
  }
}

}  // namespace
}  // namespace corvantile::eval
