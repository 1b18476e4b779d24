/*
 * Two table-like tests pin down what happens before any geometry is built. The first hangs child
 * nodes under a feature and expects evaluation to fail with an exact message, covering parameters,
 * then the count of inputs, then their kinds, and to leave nothing in the cache. The second reads
 * the transforms that a pattern expands to and checks the angle or offset of its copies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "doc/eval.h"
#include "doc/feature_eval.h"
#include "eval_fixtures.h"

namespace corvantile::eval {
namespace {

using namespace testing;
namespace F = doc::feature;

// With own_profile false the profile stays unset, so it has to come from a child sketch.
doc::Feature extrude(doc::CombineMode combine, bool own_profile) {
  F::Extrude e;
  e.distance = 5;
  e.combine = combine;
  if (own_profile) {
    doc::ProfileRegion r;
    r.outer.start = {0, 0};
    // Each segment holds only its end point and begins where the last one stopped, so the line
    // back to (0, 0) is what closes this triangle.
    r.outer.segs = {doc::seg::Line{{10, 0}}, doc::seg::Line{{10, 10}}, doc::seg::Line{{0, 0}}};
    e.profile = doc::Profile{{r}, {}};
  }
  return e;
}

doc::Feature revolve(doc::CombineMode combine) {
  F::Revolve r;
  r.combine = combine;
  return r;
}

TEST(FeatureInputs, CountsAndKindsOfInputs) {
  using M = doc::CombineMode;
  doc::Node group;
  group.id = 9;
  group.name = "G";
  group.kind = doc::kind::Group{};
  struct Row {
    doc::Feature feature;
    std::vector<doc::Node> children;  // parented to the feature, node 1 "F"
    std::string message;
  };
  // These are templates without a parent; the loop below parents a copy to node 1, so one node can
  // serve several rows.
  const doc::Node sketch = rect_sketch(2, {0, 0}, {10, 10});
  const doc::Node body = feature_node(3, box_feature(10, 10, 10));
  const doc::Node other = feature_node(4, box_feature(10, 10, 10));
  // The order of children counts: a profile comes first, then the body to change. Messages name
  // the feature "F", or the offending child where its kind is wrong.
  const std::vector<Row> rows = {
      {box_feature(1, 1, 1), {body}, "a primitive has no inputs"},
      // The parameter check comes before the inputs.
      {box_feature(1, 1, 0),
       {body},
       "a primitive's sizes are positive, a torus's tube smaller than its radius"},
      {extrude(M::New, false), {}, "F needs one profile"},
      {extrude(M::Cut, false), {sketch}, "F needs a profile, then the body it changes"},
      {extrude(M::New, true), {body}, "F holds its own profile and takes no inputs"},
      {extrude(M::Join, true), {}, "F needs the body it changes"},
      {revolve(M::New), {sketch, body}, "F needs one profile"},
      {revolve(M::Intersect), {sketch}, "F needs a profile, then the body it changes"},
      {F::Boolean{}, {body}, "F needs two bodies or more"},
      {F::Mirror{{{0, 0, 0}, {1, 0, 0}}, true}, {}, "F needs one body"},
      {F::Pattern{doc::pattern::Linear{{1, 0, 0}, 2, 5}}, {body, other}, "F needs one body"},
      // Inputs of the wrong kind fail as they are evaluated.
      {F::Boolean{}, {body, group}, "G isn't a solid"},
      {extrude(M::New, false), {body}, "f3 isn't a profile: use a sketch (or art shown as a sketch)"},
      {extrude(M::Join, false), {sketch, group}, "G isn't a solid"},
  };
  for (const Row& r : rows) {
    std::vector<doc::Node> nodes{feature_node(1, r.feature, std::nullopt, "F")};
    for (const doc::Node& c : r.children) nodes.push_back(child(c, 1));
    const doc::Document d = document_of(std::move(nodes));
    // Each row's feature has id 1, so a shared cache could mix up the rows.
    cache::DocCache cache;
    auto got = evaluate_feature(cache, d, d.nodes[0], 0.05);
    ASSERT_FALSE(got) << r.message;
    EXPECT_EQ(display_doc_error(got.error()), r.message);
    // The lookup uses the same id and tolerance as the evaluation above; with another tolerance it
    // could miss an entry that was stored.
    EXPECT_FALSE(cache.feature_result(1, 0.05)) << r.message;
  }
}

TEST(PatternPlacements, CopiesAndSteps) {
  const auto turns = [](std::uint32_t count, double angle) {
    std::vector<double> out;
    for (const geom3d::Affine3& a :
         pattern_placements(F::Pattern{doc::pattern::Circular{{0, 0, 0}, {0, 0, 1}, count, angle}})) {
      // The angle is read off the rotated x axis. Rounding to 1e-9 degrees lets the lists be
      // compared exactly, and atan2 reports 270 as -90.
      out.push_back(std::round(std::atan2(a.m[1][0], a.m[0][0]) * 180.0 / M_PI * 1e9) / 1e9);
      EXPECT_EQ(a.s, 1.0);
    }
    return out;
  };
  // A full turn is split by the count, 360 / 4 = 90, so no copy lands on the first. A smaller
  // angle is split by count - 1, 90 / 3 = 30, so the last copy stands at its end.
  EXPECT_EQ(turns(4, 360), (std::vector<double>{0, 90, 180, -90}));
  EXPECT_EQ(turns(4, 90), (std::vector<double>{0, 30, 60, 90}));
  EXPECT_EQ(turns(2, 90), (std::vector<double>{0, 90}));
  // About an axis through another point, copy 1 turns the origin around it.
  const auto about = pattern_placements(F::Pattern{doc::pattern::Circular{{10, 0, 0}, {0, 0, 2}, 2, 180}});
  EXPECT_NEAR(geom3d::apply_point(about[1], {0, 0, 0}).x, 20, 1e-12);
  // Linear: along the unit direction, whatever the direction's length.
  const auto lin = pattern_placements(F::Pattern{doc::pattern::Linear{{0, 3, 4}, 3, 10}});
  ASSERT_EQ(lin.size(), 3u);
  EXPECT_EQ(lin[0], geom3d::affine_identity());
  // The direction (0, 3, 4) has length 5, so copy 2 moves 2 × 10 along (0, 0.6, 0.8), which is (0,
  // 12, 16).
  EXPECT_NEAR(lin[2].t.y, 12, 1e-12);
  EXPECT_NEAR(lin[2].t.z, 16, 1e-12);
}

}  // namespace
}  // namespace corvantile::eval
