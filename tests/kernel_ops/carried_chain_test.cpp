#include <gtest/gtest.h>

#include <BRepCheck_Analyzer.hxx>
#include <TopoDS_Shape.hxx>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kernel/brep.h"
#include "kernel/brep_occt.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"
#include "support/pooled.h"

// Solids whose shape is made only when something asks for it, and chains
// of booleans that hand each result on to the next in the engine's form.
namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;

// A maker that makes the shape of a solid it was given, counting how often
// it is asked, and tells made-up answers that differ from the shape's.
class CountingMaker : public brep::DeferredSolid {
 public:
  explicit CountingMaker(std::optional<brep::Solid> of) : of_(std::move(of)) {}
  TopoDS_Shape make() const override {
    ++made;
    return of_ ? brep::platform_shape(*of_) : TopoDS_Shape();
  }
  std::vector<std::vector<bool>> face_flags() const override { return {{true, false, true}}; }
  std::optional<std::array<double, 6>> box() const override {
    return std::array<double, 6>{1, 2, 3, 4, 5, 6};
  }
  bool closed() const override { return true; }
  std::optional<double> volume() const override { return 42.0; }

  mutable std::atomic<int> made{0};

 private:
  std::optional<brep::Solid> of_;
};

// Until its shape is asked for, a deferred solid answers with its maker's
// word, and its copies with it; the shape is made once for them all, when
// something reads it (a tessellation, a validity check), and the maker's
// word still stands after. A maker that can't make it leaves a solid
// without shells.
TEST(DeferredSolid, AnswersWithItsMakersWordAndMakesItsShapeOnce) {
  const brep::Solid box = solid_of(exact_box({0, 0, 0}, {10, 20, 5}));
  auto maker = std::make_shared<CountingMaker>(box);
  const brep::Solid solid = brep::deferred_solid(maker);
  const brep::Solid copy(solid);
  for (const brep::Solid* s : {&solid, &copy}) {
    EXPECT_EQ(s->shell_count(), 1u);
    EXPECT_EQ(s->face_flags(), (std::vector<std::vector<bool>>{{true, false, true}}));
    EXPECT_EQ(brep::bounding_box(*s), (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(brep::all_shells_closed(*s));
    EXPECT_TRUE(brep::on_elementary_surfaces(*s));
    EXPECT_EQ(brep::elementary_volume(*s), 42.0);
    EXPECT_EQ(brep::deferred_maker(*s), maker);
  }
  EXPECT_EQ(maker->made, 0);
  EXPECT_TRUE(brep::shells_valid(copy));
  EXPECT_EQ(brep::platform_shape(solid).TShape(), brep::platform_shape(copy).TShape());
  const auto meshes = brep::tessellate(solid, 0.1);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0].size(), 6u);
  EXPECT_EQ(maker->made, 1);
  EXPECT_EQ(brep::elementary_volume(solid), 42.0);
  EXPECT_EQ(brep::deferred_maker(box), nullptr);

  auto failing = std::make_shared<CountingMaker>(std::nullopt);
  const brep::Solid nothing = brep::deferred_solid(failing);
  EXPECT_TRUE(brep::platform_shape(nothing).IsNull());
  EXPECT_FALSE(brep::shells_valid(nothing));
  EXPECT_EQ(failing->made, 1);
}

// Booleans one after another, each result taken as the next one's first
// body: with `carry`, every result but the last stays in the engine's form
// (its shape not made) and the last is made at once.
std::vector<lib::Body> chain(const lib::Body& first,
                             const std::vector<std::pair<lib::Body, BooleanOp>>& steps, bool carry) {
  std::vector<lib::Body> out;
  lib::Body running = first;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const lib::CarryAhead ahead(carry && k + 1 < steps.size());
    auto r =
        lib::apply_boolean(running, steps[k].first, steps[k].second, lib::ResultCheck::closed_and_volume);
    if (!r) throw std::runtime_error(r.error().text());
    running = std::move(r->body);
    out.push_back(running);
  }
  return out;
}

// A chain whose links are carried makes the solid a chain of links made at
// once makes: each link's volume and faces, and a valid last solid, whose
// made shape the platform finds valid. Every carried link answers its
// checks without its shape: it is exact, deferred and closed, and the
// volume its meshes enclose is its exact volume within their chords. Links
// cross earlier holes, run down the plate's side, tilt, and add a boss;
// the same on one thread and on the pool.
TEST(CarriedChain, LinksCarriedMakeTheSolidLinksMadeAtOnceMake) {
  const lib::Body plate = exact_box({0, 0, 0}, {60, 40, 8});
  const std::vector<std::pair<lib::Body, BooleanOp>> steps{
      {exact_cylinder({10, 10, -5}, 3, 20), BooleanOp::Subtract},
      {exact_cylinder({14, 10, -5}, 3, 20), BooleanOp::Subtract},
      {exact_cylinder({60, 20, -5}, 4, 20), BooleanOp::Subtract},
      {placed(exact_cylinder({0, 0, -10}, 2.5, 30), {1, 0, 0}, 20, {30, 20, 4}), BooleanOp::Subtract},
      {exact_sphere({45, 30, 8}, 5), BooleanOp::Subtract},
      {exact_cylinder({22, 31, 6}, 4, 6), BooleanOp::Union},
      {exact_box({40, 5, -2}, {6, 6, 20}), BooleanOp::Subtract},
  };
  const std::vector<lib::Body> made = chain(plate, steps, false);
  const auto carried_run = [&] { return chain(plate, steps, true); };
  const auto [alone, pooled] = same_on_pool::alone_then_pooled(carried_run);
  for (const std::vector<lib::Body>* carried : {&alone, &pooled}) {
    ASSERT_EQ(carried->size(), made.size());
    for (std::size_t k = 0; k < made.size(); ++k) {
      SCOPED_TRACE("link " + std::to_string(k));
      const brep::Solid& c = solid_of((*carried)[k]);
      const bool last = k + 1 == made.size();
      EXPECT_EQ(brep::deferred_maker(c) != nullptr, !last);
      const double exact = volume_of(made[k]);
      if (!last) {
        EXPECT_TRUE(brep::all_shells_closed(c));
        const std::optional<double> meshed = brep::elementary_volume(c);
        ASSERT_TRUE(meshed);
        EXPECT_NEAR(*meshed, exact, 2e-3 * exact);
      }
      // The shape, once made, is the one made at once to within rounding.
      EXPECT_NEAR(std::abs(brep::integrated_volume(c)), exact, 1e-7 * exact);
      EXPECT_EQ(brep::topology(c).faces, brep::topology(solid_of(made[k])).faces);
      EXPECT_TRUE(brep::shells_valid(c));
    }
  }
  ASSERT_EQ(alone.size(), pooled.size());
  for (std::size_t k = 0; k < alone.size(); ++k) {
    SCOPED_TRACE("link " + std::to_string(k));
    const auto a = brep::tessellate(solid_of(alone[k]), 0.05);
    const auto b = brep::tessellate(solid_of(pooled[k]), 0.05);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t s = 0; s < a.size(); ++s) {
      ASSERT_EQ(a[s].size(), b[s].size());
      for (std::size_t f = 0; f < a[s].size(); ++f) {
        ASSERT_EQ(a[s][f].mesh.has_value(), b[s][f].mesh.has_value());
        if (!a[s][f].mesh) continue;
        EXPECT_EQ(a[s][f].mesh->positions, b[s][f].mesh->positions);
        EXPECT_EQ(a[s][f].mesh->triangles, b[s][f].mesh->triangles);
      }
    }
  }
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
