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

// A chain: each feature a pattern of the one below, a box at the bottom.
doc::Document chain(std::size_t levels) {
  std::vector<doc::Node> nodes;
  for (std::size_t i = 1; i <= levels; ++i) {
    std::optional<std::uint64_t> parent;
    if (i > 1) parent = i - 1;
    nodes.push_back(feature_node(i, F::Pattern{doc::pattern::Linear{{1, 0, 0}, 2, 20}}, parent));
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
  // is tried.
  Kernel fake = real_kernel();
  fake.build_primitive = [](const kernel::PrimitiveShape&, double) -> Built {
    return lib::BuiltBody{lib::BodyMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
                          lib::BuildKind::exact};
  };
  fake.combine_bodies = [](const std::vector<lib::Body>& b) -> Built { return lib::BuiltBody{b.front()}; };
  const KernelOverride use(fake);
  {
    const doc::Document d = chain(kMaxFeatureDepth);  // the box is exactly at the limit
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    EXPECT_TRUE(r) << display_doc_error(r.error());
  }
  const doc::Document d = chain(kMaxFeatureDepth + 1);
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
  // A pattern of a pattern of a pattern of a box, 1000 copies each, asks
  // for 10^9 boxes: the middle level, 1000 copies of 1000 boxes of 12
  // triangles, is refused before it copies anything.
  std::vector<doc::Node> nodes;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    std::optional<std::uint64_t> parent;
    if (i > 1) parent = i - 1;
    nodes.push_back(feature_node(i, F::Pattern{doc::pattern::Linear{{1, 0, 0}, 1000, 20}}, parent));
  }
  nodes.push_back(feature_node(4, box_feature(1, 1, 1), 3));
  const doc::Document d = document_of(std::move(nodes));
  // Copies of one body made at once, so the first two levels stay cheap.
  Kernel fake = real_kernel();
  fake.combine_bodies = [](const std::vector<lib::Body>& b) -> Built {
    lib::BodyMesh all;
    const lib::BodyMesh& one = std::get<lib::BodyMesh>(b.front());
    all.positions = one.positions;
    for (std::size_t i = 0; i < b.size(); ++i)
      all.triangles.insert(all.triangles.end(), one.triangles.begin(), one.triangles.end());
    return lib::BuiltBody{std::move(all), lib::BuildKind::faceted};
  };
  fake.build_primitive = [](const kernel::PrimitiveShape& s, double t) {
    auto b = real_kernel().build_primitive(s, t);
    return Built{lib::BuiltBody{lib::tessellate_body(b->body, t), lib::BuildKind::faceted}};
  };
  const KernelOverride use(fake);
  cache::DocCache cache;
  auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, doc::DocErrorKind::Unsupported);
  EXPECT_EQ(display_doc_error(r.error()),
            "f2 would make a body of 12000000 faces or triangles, more than the 5000000 one body may hold");
}

}  // namespace
}  // namespace corvantile::eval
