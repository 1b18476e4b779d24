#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "doc/edge_refs.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"
#include "eval_fixtures.h"

namespace corvantile::eval {
namespace {

using namespace testing;
namespace F = doc::feature;

// The real kernel, except that a fillet only records the points it was
// handed and gives its body back: what is tested is which edges the
// references name, not the rounding.
struct PickRecorder {
  std::vector<Vec3> picks;
  Kernel kernel = real_kernel();
  PickRecorder() {
    kernel.fillet_edges = [this](const lib::Body& b, const std::vector<Vec3>& p, double, bool,
                                 double) -> Made {
      picks = p;
      return lib::BuiltBody{b, lib::BuildKind::exact};
    };
  }
};

// The box of 20 × 10 × 10 the references were made on: x −10…10, y −5…5.
doc::Node plate(std::uint64_t id, std::uint64_t parent) {
  return feature_node(id, box_feature(20, 10, 10), parent);
}

// The reference to the plate's top front edge (y = −5, z = 10) as it was
// made on the plate alone, and where that edge stood in the plate's list.
doc::EdgeRef front_edge() {
  const doc::Document d = document_of({plate(1, 0)});
  cache::DocCache cache;
  auto body = evaluate_feature(cache, d, d.nodes[0], 0.05);
  const edit::EdgeIndex index = real_kernel().index_body_edges((*body)->body);
  const auto sigs = refs::edge_signatures(index);
  for (std::size_t i = 0; i < index.size(); ++i)
    if (std::abs(index[i].mid.y + 5) < 1e-6 && std::abs(index[i].mid.z - 10) < 1e-6 && index[i].length > 19)
      return doc::EdgeRef{1, static_cast<std::uint32_t>(i), sigs[i]};
  ADD_FAILURE() << "the plate has no front top edge";
  return {};
}

doc::Document filleted(std::vector<doc::Node> under, const doc::EdgeRef& ref) {
  std::vector<doc::Node> nodes{feature_node(1, F::Fillet{{ref, ref}, 1})};  // the same edge twice: one point
  for (doc::Node& n : under) nodes.push_back(std::move(n));
  return document_of(std::move(nodes));
}

bool near(Vec3 a, Vec3 b) {
  return std::abs(a.x - b.x) < 1e-6 && std::abs(a.y - b.y) < 1e-6 && std::abs(a.z - b.z) < 1e-6;
}

TEST(EdgeReferences, FoundAgainAfterEditsThatRenumberOrSplitEdges) {
  const doc::EdgeRef ref = front_edge();
  PickRecorder rec;
  const KernelOverride use(rec.kernel);
  {  // The plate as it was.
    const doc::Document d = filleted({plate(2, 1)}, ref);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    ASSERT_TRUE(r) << display_doc_error(r.error());
    ASSERT_EQ(rec.picks.size(), 1u);
    EXPECT_TRUE(near(rec.picks[0], {0, -5, 10}));
  }
  {  // A boss joined on top adds edges before it: the list is renumbered,
     // and the edge is found by its signature all the same.
    doc::Node boss = moved(feature_node(4, box_feature(4, 4, 4), 2), {0, 0, 9});
    const doc::Document d =
        filleted({feature_node(2, F::Boolean{doc::BooleanOp::Union}, 1), plate(3, 2), std::move(boss)}, ref);
    cache::DocCache cache;
    auto input = input_body(cache, d, d.nodes[1], 0.05);
    ASSERT_TRUE(input) << display_doc_error(input.error());
    const edit::EdgeIndex index = real_kernel().index_body_edges(input->body);
    ASSERT_LT(ref.index, index.size());
    EXPECT_FALSE(near(index[ref.index].mid, {0, -5, 10})) << "the edit left the edge's number as it was";
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    ASSERT_TRUE(r) << display_doc_error(r.error());
    ASSERT_EQ(rec.picks.size(), 1u);
    EXPECT_TRUE(near(rec.picks[0], {0, -5, 10}));
    EXPECT_TRUE((*r)->notes.empty() || (*r)->notes[0].find("edge") == std::string::npos);
  }
  // A notch cut through the middle of the edge leaves two pieces: both are
  // rounded.
  const auto notched = [](const doc::EdgeRef& r) {
    doc::Node notch = moved(feature_node(4, box_feature(2, 4, 4), 2), {0, -5, 8});
    return filleted({feature_node(2, F::Boolean{doc::BooleanOp::Subtract}, 1), plate(3, 2), std::move(notch)},
                    r);
  };
  const auto has_pick = [&](Vec3 p) {
    return std::any_of(rec.picks.begin(), rec.picks.end(), [&](Vec3 q) { return near(p, q); });
  };
  {
    const doc::Document d = notched(ref);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    ASSERT_TRUE(r) << display_doc_error(r.error());
    ASSERT_EQ(rec.picks.size(), 2u);
    EXPECT_TRUE(has_pick({-5.5, -5, 10}));
    EXPECT_TRUE(has_pick({5.5, -5, 10}));
    for (const std::string& n : (*r)->notes) EXPECT_EQ(n.find("edge 1"), std::string::npos) << n;
  }
  {
    // A reference stored without the box size finds pieces by direction and
    // faces alone: the notch's own edges on the same two faces come along,
    // and the feature says so.
    doc::EdgeRef old = ref;
    old.signature.span_mm = {0, 0, 0};
    const doc::Document d = notched(old);
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
    ASSERT_TRUE(r) << display_doc_error(r.error());
    EXPECT_GT(rec.picks.size(), 2u);
    EXPECT_TRUE(has_pick({-5.5, -5, 10}));
    EXPECT_TRUE(has_pick({5.5, -5, 10}));
    const std::string note =
        "edge 1 of f1 was found again as " + std::to_string(rec.picks.size()) +
        " pieces by its direction and faces alone (the reference holds no box size): check "
        "that the right edges are rounded";
    EXPECT_NE(std::find((*r)->notes.begin(), (*r)->notes.end(), note), (*r)->notes.end());
    // A note of the reference is no faceted step.
    EXPECT_EQ((*r)->kind, input_body(cache, d, d.nodes[1], 0.05)->kind);
  }
}

TEST(EdgeReferences, GoneEdgeNamesItsPosition) {
  doc::EdgeRef ref = front_edge();
  doc::EdgeRef other = ref;
  other.signature.face_normals = {doc::Point3{0, 0, -1}, doc::Point3{-1, 0, 0}};
  other.signature.dir = {0, 1, 0};
  other.index = 999;
  const doc::Document d = document_of({feature_node(1, F::Chamfer{{ref, other}, 1}), plate(2, 1)});
  PickRecorder rec;
  const KernelOverride use(rec.kernel);
  cache::DocCache cache;
  auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, doc::DocErrorKind::Unsupported);
  EXPECT_EQ(display_doc_error(r.error()), "edge 2 of f1 is gone: pick it again");
}

}  // namespace
}  // namespace corvantile::eval
