#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/progress.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"
#include "doc/feature_eval.h"
#include "eval_fixtures.h"

namespace corvantile::eval {
namespace {

using namespace testing;
namespace F = doc::feature;

// The real kernel, counting the bodies it builds.
struct CountingKernel {
  std::atomic<int> builds{0};
  Kernel kernel;
  CountingKernel() : kernel(real_kernel()) {
    kernel.build_primitive = [this](const kernel::PrimitiveShape& s, double t) {
      ++builds;
      return real_kernel().build_primitive(s, t);
    };
    kernel.combine_bodies = [this](const std::vector<lib::Body>& b) {
      ++builds;
      return real_kernel().combine_bodies(b);
    };
  }
};

// A linear pattern (node 1) of a box (node 2).
doc::Document pattern_of_box() {
  return document_of({feature_node(1, F::Pattern{doc::pattern::Linear{{1, 0, 0}, 2, 20}}),
                      feature_node(2, box_feature(10, 10, 10), 1)});
}

TEST(FeatureCache, BuiltOncePerRunAndKey) {
  CountingKernel counting;
  const KernelOverride use(counting.kernel);
  doc::Document d = pattern_of_box();
  cache::DocCache cache;
  auto first = evaluate_feature(cache, d, d.nodes[0], 0.05);
  ASSERT_TRUE(first);
  EXPECT_EQ(counting.builds, 2);
  // Again, and with a tolerance that clamps to the same value: no kernel work.
  auto again = evaluate_feature(cache, d, d.nodes[0], 0.05);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(counting.builds, 2);
  // The child was kept too: evaluating it alone builds nothing.
  ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[1], 0.05));
  EXPECT_EQ(counting.builds, 2);
  // Renaming, hiding or moving the feature itself is no change of its body.
  d.nodes[0].name = "renamed";
  d.nodes[0].visible = false;
  d.nodes[0].transform.translate = {5, 5, 5};
  ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[0], 0.05));
  EXPECT_EQ(counting.builds, 2);
  // Another tolerance is another entry.
  ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[0], 0.1));
  EXPECT_EQ(counting.builds, 4);
}

TEST(FeatureCache, ChangesUnderTheFeatureBuildAgain) {
  struct Row {
    const char* what;
    void (*change)(doc::Document&);
    int builds;  // after the change
  };
  const Row rows[] = {
      {"the child's transform",
       [](doc::Document& d) {
         d.nodes[1].transform.translate = {1, 0, 0};
       },
       1},
      {"the child's name", [](doc::Document& d) { d.nodes[1].name = "other"; }, 1},
      {"the pattern's spacing",
       [](doc::Document& d) {
         std::get<doc::pattern::Linear>(
             std::get<F::Pattern>(std::get<doc::kind::Feature>(d.nodes[0].kind).feature).pattern)
             .spacing = 30;
       },
       1},
      {"the box's size",
       [](doc::Document& d) {
         std::get<doc::kind::Feature>(d.nodes[1].kind).feature = box_feature(10, 10, 11);
       },
       2},
      {"a font of the project",
       [](doc::Document& d) { d.assets["assets/fonts/a.ttf"] = std::make_shared<const std::string>("x"); },
       1},
  };
  for (const Row& r : rows) {
    CountingKernel counting;
    const KernelOverride use(counting.kernel);
    doc::Document d = pattern_of_box();
    cache::DocCache cache;
    ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[0], 0.05));
    counting.builds = 0;
    r.change(d);
    ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[0], 0.05)) << r.what;
    // The pattern builds again; the box only when it changed (its own key
    // holds no transform and no name, and a font touches every feature).
    const int box_builds = std::string(r.what) == "a font of the project" ? 1 : 0;
    EXPECT_EQ(counting.builds, r.builds + box_builds) << r.what;
  }
}

TEST(FeatureCache, CancelledResultsAreReturnedButNotKept) {
  CountingKernel counting;
  const KernelOverride use(counting.kernel);
  const doc::Document d = pattern_of_box();
  cache::DocCache cache;
  {
    auto scope =
        progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
    progress::progress_stage("evaluate", 0.0);
    ASSERT_TRUE(progress::is_cancelled());
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    ASSERT_TRUE(r);
    EXPECT_EQ(counting.builds, 2);
  }
  EXPECT_FALSE(cache.feature_result(1, 0.05));
  EXPECT_FALSE(cache.feature_result(2, 0.05));
  ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[0], 0.05));
  EXPECT_EQ(counting.builds, 4);
  EXPECT_TRUE(cache.feature_result(1, 0.05));
}

TEST(FeatureCache, ToleranceIsClamped) {
  struct Row {
    double given, used;
  };
  for (const Row r : {Row{NAN, 0.05}, Row{INFINITY, 0.05}, Row{0.0001, 0.001}, Row{12, 5}, Row{0.2, 0.2}})
    EXPECT_EQ(clamp_tolerance(r.given), r.used) << r.given;
  const doc::Document d = document_of({feature_node(1, box_feature(1, 1, 1))});
  cache::DocCache cache;
  ASSERT_TRUE(evaluate_feature(cache, d, d.nodes[0], NAN));
  EXPECT_TRUE(cache.feature_result(1, 0.05));
}

// A chain: each feature a pattern of the one below (or another feature of
// one input), a box at the bottom.
doc::Document chain(std::size_t levels,
                    const doc::Feature& level = F::Pattern{doc::pattern::Linear{{1, 0, 0}, 2, 20}}) {
  std::vector<doc::Node> nodes;
  for (std::size_t i = 1; i <= levels; ++i) {
    std::optional<std::uint64_t> parent;
    if (i > 1) parent = i - 1;
    nodes.push_back(feature_node(i, level, parent));
  }
  nodes.push_back(feature_node(levels + 1, box_feature(1, 1, 1), levels));
  return document_of(std::move(nodes));
}

TEST(FeatureTree, KeysStayLinearInTheTreeSize) {
  // Every level's key holds its own record and its child's, not the whole
  // chain below it: the longest key does not grow with the depth.
  for (std::size_t levels : {10u, 200u}) {
    const doc::Document d = chain(levels);
    cache::DocCache cache;
    eval::Run run(cache, d);
    std::size_t longest = 0;
    for (const doc::Node& n : d.nodes)
      if (std::holds_alternative<doc::kind::Feature>(n.kind))
        longest = std::max(longest, run.feature_key(n).size());
    EXPECT_LT(longest, 600u) << levels;
  }
  // Keys still tell a change deep down: the top key differs.
  doc::Document a = chain(50), b = chain(50);
  std::get<doc::kind::Feature>(b.nodes.back().kind).feature = box_feature(1, 1, 2);
  cache::DocCache cache;
  eval::Run ra(cache, a), rb(cache, b);
  EXPECT_NE(ra.feature_key(a.nodes[0]), rb.feature_key(b.nodes[0]));
  eval::Run again(cache, a);
  EXPECT_EQ(ra.feature_key(a.nodes[0]), again.feature_key(a.nodes[0]));
}

TEST(FeatureTree, NestingDeeperThanTheLimitIsRefused) {
  // A fake kernel: every operation answers at once, so only the nesting
  // is tried. Mirrors that keep no copy: a chain of patterns would be
  // refused for the copies it multiplies.
  Kernel fake = real_kernel();
  fake.build_primitive = [](const kernel::PrimitiveShape&, double) -> Made {
    return lib::BuiltBody{lib::BodyMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
                          lib::BuildKind::exact};
  };
  fake.combine_bodies = [](const std::vector<lib::Body>& b) -> Made { return lib::BuiltBody{b.front()}; };
  const KernelOverride use(fake);
  const doc::Feature mirror = F::Mirror{{{100, 0, 0}, {1, 0, 0}}, false};
  {
    const doc::Document d = chain(kMaxFeatureDepth, mirror);  // the box is exactly at the limit
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    EXPECT_TRUE(r) << display_doc_error(r.error());
  }
  const doc::Document d = chain(kMaxFeatureDepth + 1, mirror);
  cache::DocCache cache;
  auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, doc::DocErrorKind::Unsupported);
  EXPECT_EQ(display_doc_error(r.error()),
            "f1 has nodes nested more than 256 levels deep under it, more than evaluation follows");
  // One level down the tree fits again.
  EXPECT_TRUE(evaluate_feature(cache, d, d.nodes[1], 0.05));
}

TEST(FeatureTree, PatternsBeyondTheBodyBudgetAreRefused) {
  // 1000 copies of a body of 6000 triangles ask for 6 million: refused
  // before a copy is made.
  const doc::Document d = document_of({feature_node(1, F::Pattern{doc::pattern::Linear{{1, 0, 0}, 1000, 20}}),
                                       feature_node(2, box_feature(1, 1, 1), 1)});
  Kernel fake = real_kernel();
  std::size_t copies = 0;
  fake.build_primitive = [](const kernel::PrimitiveShape&, double) -> Made {
    lib::BodyMesh many{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}};
    many.triangles.assign(6000, {0, 1, 2});
    return lib::BuiltBody{std::move(many), lib::BuildKind::faceted};
  };
  fake.transform_body = [&](const lib::Body& b, const lib::Affine&) {
    ++copies;
    return b;
  };
  const KernelOverride use(fake);
  cache::DocCache cache;
  auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, doc::DocErrorKind::Unsupported);
  EXPECT_EQ(display_doc_error(r.error()),
            "f1 would make a body of 6000000 faces or triangles, more than the 5000000 one body may hold");
  EXPECT_EQ(copies, 0u);
}

}  // namespace
}  // namespace corvantile::eval
