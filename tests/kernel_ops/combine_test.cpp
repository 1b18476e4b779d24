#include "kernel_ops/edit/combine.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "kernel/brep.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::kernel_ops_test {
namespace {

using lib::BuildKind;

// The unions a combination asks for, each as the boxes of its two operands,
// made by the real boolean unless `faceted_from` says from which call on
// the result is to be reported faceted.
struct Recorder {
  std::vector<std::pair<edit::Bounds, edit::Bounds>> calls;
  std::size_t faceted_from = SIZE_MAX;
  std::optional<solid_error::SolidError> fail_with;

  edit::UnionStep step() {
    return [this](const lib::Body& a, const lib::Body& b) -> solid_error::Result<lib::BuiltBody> {
      calls.emplace_back(edit::body_bounds(a), edit::body_bounds(b));
      if (fail_with) return std::unexpected(*fail_with);
      auto r = lib::apply_boolean(a, b, lib::BooleanOp::Union);
      if (r && calls.size() > faceted_from) r->kind = BuildKind::faceted;
      return r;
    };
  }
};

TEST(CombineBodies, EmptyListIsAnError) {
  auto r = edit::combine_bodies({});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), solid_error::SolidError::refused("", "nothing to combine"));
}

TEST(CombineBodies, SingleBodyComesBackInItsForm) {
  const lib::Body box = exact_box({0, 0, 0}, {2, 3, 4});
  auto exact = edit::combine_bodies({box});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->kind, BuildKind::exact);
  EXPECT_EQ(solid_of(exact->body).face_flags(), solid_of(box).face_flags());
  const lib::Body mesh = lib::tessellate_body(box, 0.05);
  auto faceted = edit::combine_bodies({mesh});
  ASSERT_TRUE(faceted.has_value());
  EXPECT_EQ(faceted->kind, BuildKind::faceted);
  EXPECT_EQ(std::get<lib::BodyMesh>(faceted->body), std::get<lib::BodyMesh>(mesh));
}

// Boxes within 1e-6 mm of each other on every axis touch and are united;
// farther apart they are gathered without a boolean.
TEST(CombineBodies, GapDecidesBetweenUnionAndGathering) {
  struct Case {
    double gap;
    std::size_t unions;
  };
  for (const Case c : {Case{1.0, 0}, Case{2e-6, 0}, Case{0.5e-6, 1}, Case{0.0, 1}, Case{-1.0, 1}}) {
    SCOPED_TRACE(c.gap);
    const lib::Body a = exact_box({0, 0, 0}, {10, 10, 10});
    const lib::Body b = exact_box({10 + c.gap, 0, 0}, {10, 10, 10});
    Recorder rec;
    auto r = edit::combine_bodies_with(rec.step(), {a, b});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(rec.calls.size(), c.unions);
    EXPECT_NEAR(volume_of(r->body), 2000 - (c.gap < 0 ? 1000 * -c.gap / 10 : 0), 1e-3);
    if (c.unions == 0) {
      EXPECT_EQ(r->kind, BuildKind::exact);
      EXPECT_EQ(solid_of(r->body).shell_count(), 2u);
    }
  }
}

// Solids are first told apart by their boxes of curves and surfaces, which
// hold their tessellations' boxes; where those boxes come close, the
// tessellations' boxes decide as ever. Two spheres side by side along x,
// their boxes of curves and surfaces overlapping by `overlap` mm: a sphere's
// tessellation falls short of its box, so they lie apart until the overlap
// passes that shortfall.
TEST(CombineBodies, TessellationBoxesDecideWhereTheSolidsBoxesMeet) {
  const lib::Body left = exact_sphere({0, 0, 0}, 5);
  const auto left_box = brep::bounding_box(solid_of(left));
  ASSERT_TRUE(left_box.has_value());
  const double shortfall = (*left_box)[3] - edit::body_bounds(left)[3];
  ASSERT_GT(shortfall, 1e-4);  // the fixture's premise
  struct Case {
    double overlap;  // of the boxes of curves and surfaces, mm
    std::size_t unions;
  };
  for (const Case c : {Case{-0.5, 0}, Case{1e-5, 0}, Case{0.5 * shortfall, 0}, Case{1.0, 1}}) {
    SCOPED_TRACE(c.overlap);
    const lib::Body right = exact_sphere({(*left_box)[3] + 5 - c.overlap, 0, 0}, 5);
    const auto right_box = brep::bounding_box(solid_of(right));
    ASSERT_TRUE(right_box.has_value());
    ASSERT_EQ(edit::lie_apart(*left_box, *right_box), c.overlap < 0);
    ASSERT_EQ(edit::lie_apart(edit::body_bounds(left), edit::body_bounds(right)), c.unions == 0);
    Recorder rec;
    auto r = edit::combine_bodies_with(rec.step(), {left, right});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(rec.calls.size(), c.unions);
    if (c.unions == 0) {
      EXPECT_EQ(r->kind, BuildKind::exact);
      EXPECT_EQ(solid_of(r->body).shell_count(), 2u);
    }
  }
}

TEST(CombineBodies, BoxesTestEachAxis) {
  using edit::Bounds;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Bounds unit{0, 0, 0, 1, 1, 1};
  struct Case {
    Bounds other;
    bool apart;
  };
  const Case cases[] = {
      {{1 + 2e-6, 0, 0, 2, 1, 1}, true},
      {{0, 1 + 2e-6, 0, 1, 2, 1}, true},
      {{0, 0, 1 + 2e-6, 1, 1, 2}, true},
      {{-2, 0, 0, -2e-6, 1, 1}, true},
      {{1 + 5e-7, 0, 0, 2, 1, 1}, false},
      {{0.5, 0.5, 0.5, 3, 3, 3}, false},
      {{inf, inf, inf, -inf, -inf, -inf}, true},
      {{std::nan(""), 0, 0, 1, 1, 1}, false},  // a NaN makes that test false
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit::lie_apart(unit, c.other), c.apart);
    EXPECT_EQ(edit::lie_apart(c.other, unit), c.apart);
  }
  EXPECT_EQ(edit::body_bounds(lib::BodyMesh{}), (Bounds{inf, inf, inf, -inf, -inf, -inf}));
}

TEST(CombineBodies, ExactAndMeshApartMakeOneMesh) {
  const lib::Body exact = exact_cylinder({0, 0, 0}, 2, 3);
  const lib::BodyMesh mesh = lib::tessellate_body(exact_box({10, 0, 0}, {1, 1, 1}), 0.05);
  auto r = edit::combine_bodies({exact, mesh});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, BuildKind::faceted);
  const lib::BodyMesh first = lib::tessellate_body(exact, 0.05);
  const auto& out = std::get<lib::BodyMesh>(r->body);
  ASSERT_EQ(out.positions.size(), first.positions.size() + mesh.positions.size());
  ASSERT_EQ(out.triangles.size(), first.triangles.size() + mesh.triangles.size());
  EXPECT_EQ(out.positions[first.positions.size()], mesh.positions[0]);
  const auto base = static_cast<std::uint32_t>(first.positions.size());
  const auto& t = mesh.triangles.back();
  EXPECT_EQ(out.triangles.back(), (std::array<std::uint32_t, 3>{t[0] + base, t[1] + base, t[2] + base}));
  EXPECT_TRUE(lib::is_closed_solid(r->body));
}

// Only the first and third overlap: all three are united in list order.
TEST(CombineBodies, UnionsFollowTheListOrder) {
  const lib::Body a = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body b = exact_box({30, 0, 0}, {2, 2, 2});
  const lib::Body c = exact_box({5, 5, 5}, {10, 10, 10});
  Recorder rec;
  auto r = edit::combine_bodies_with(rec.step(), {a, b, c});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].second, edit::body_bounds(b));
  // The second union's running body spans the first two.
  EXPECT_NEAR(rec.calls[1].first[3], 32, 1e-9);
  EXPECT_EQ(rec.calls[1].second, edit::body_bounds(c));
  EXPECT_NEAR(volume_of(r->body), 1875 + 8, 1e-3);
}

TEST(CombineBodies, OneFacetedUnionMakesTheWholeFaceted) {
  std::vector<lib::Body> row;
  for (int i = 0; i < 4; ++i) row.push_back(exact_box({5.0 * i, 0, 0}, {10, 10, 10}));
  Recorder rec;
  rec.faceted_from = 1;  // the second union
  auto r = edit::combine_bodies_with(rec.step(), row);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(r->kind, BuildKind::faceted);
  // The same row through the real unions, against OpenCASCADE's fuse.
  auto real = edit::combine_bodies(row);
  ASSERT_TRUE(real.has_value()) << real.error();
  EXPECT_NEAR(volume_of(real->body), 2500, 0.05);
}

TEST(CombineBodies, FailingUnionEndsWithItsMessage) {
  Recorder rec;
  rec.fail_with = solid_error::SolidError::rejected("", "the boolean's result isn't a closed solid");
  auto r = edit::combine_bodies_with(
      rec.step(),
      {exact_box({0, 0, 0}, {1, 1, 1}), exact_box({0.5, 0, 0}, {1, 1, 1}), exact_box({1, 0, 0}, {1, 1, 1})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), *rec.fail_with);
  EXPECT_EQ(rec.calls.size(), 1u);
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
