/*
 * Evaluates one-node documents holding a box feature, first as an exact solid and then as a placed
 * STL mesh. Each test builds its own document and a fresh cache, and stops with the error text if
 * evaluation fails, since the later checks dereference the result.
 */
#include "doc/eval.h"

#include <gtest/gtest.h>

#include <variant>

#include "eval_fixtures.h"

namespace corvantile::eval {
namespace {

using namespace testing;

TEST(EvaluateFeature, BoxIsAnExactSolidOfItsVolume) {
  const doc::Document d = document_of({feature_node(1, box_feature(10, 20, 30))});
  cache::DocCache cache;
  auto r = evaluate_feature(cache, d, d.nodes[0], 0.05);
  ASSERT_TRUE(r) << display_doc_error(r.error());
  EXPECT_EQ((*r)->kind, lib::BuildKind::exact);
  EXPECT_TRUE(std::holds_alternative<brep::Solid>((*r)->body));
  EXPECT_TRUE((*r)->notes.empty());
  EXPECT_NEAR(fine_volume((*r)->body), 6000.0, 1e-6);
}

TEST(NodeBodies, FeatureAsMeshPlacedByItsPlacement) {
  const doc::Document d = document_of({feature_node(1, box_feature(10, 10, 10))});
  cache::DocCache cache;
  options::OptionsJson o = options::default_options();
  o.extrude.format = core::MeshFormat::Stl;
  geom3d::Affine3 place;
  place.t = {100, 0, 0};
  auto r = node_bodies(cache, d, d.nodes[0], o, place);
  ASSERT_TRUE(r) << display_doc_error(r.error());
  ASSERT_EQ(r->bodies.size(), 1u);
  const auto& part = std::get<model::MeshPart>(r->bodies[0].shape);
  EXPECT_EQ(r->bodies[0].name, "f1");
  ASSERT_FALSE(part.vertices.empty());
  // Moved 100 mm along x, the 10 mm box spans 100 ± 5, so a mesh that ignored the placement would
  // fail the lower bound.
  for (const geom3d::Vec3& v : part.vertices) {
    EXPECT_GE(v.x, 95.0 - 1e-9);  // the box is centred on x and y
    EXPECT_LE(v.x, 105.0 + 1e-9);
  }
  // Triangles index into the vertex list, so an index equal to its size is already out of range.
  for (const auto& t : part.triangles)
    for (auto i : t) EXPECT_LT(i, part.vertices.size());
}

}  // namespace
}  // namespace corvantile::eval
