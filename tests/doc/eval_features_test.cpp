#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <variant>

#include "core/util/math_constants.h"
#include "doc/edge_refs.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"
#include "eval_fixtures.h"
#include "kernel/brep.h"
#include "kernel/cases/primitive.h"
#include "kernel/feature/revolve.h"
#include "kernel_ops/edit/fillet.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::eval {
namespace {

using namespace testing;
namespace F = doc::feature;

// The kernel with every operation that has a faceted path taken that way:
// primitives, extrusions and revolutions come out as meshes, so every
// feature above them works on meshes too.
Kernel faceted_kernel() {
  Kernel k = real_kernel();
  k.build_primitive = [](const kernel::PrimitiveShape& s, double t) {
    return cases::faceted_primitive(s, t);
  };
  k.extrude_profile = [](const std::vector<kernel::ProfileLoop>& loops, const kernel::PlaneFrame& plane,
                         double from, double to, double draft) -> Made {
    auto b = real_kernel().extrude_profile(loops, plane, from, to, draft);
    if (!b) return b;
    return lib::BuiltBody{lib::tessellate_body(b->body, 0.01), lib::BuildKind::faceted};
  };
  k.revolve_profile = [](const std::vector<kernel::ProfileLoop>& loops, const kernel::PlaneFrame& plane,
                         kernel::Point2 a, kernel::Point2 b, double angle,
                         double t) { return feature::revolve_profile_faceted(loops, plane, a, b, angle, t); };
  return k;
}

doc::Feature extrude_own_square(double distance) {
  F::Extrude e;
  e.distance = distance;
  doc::ProfileRegion r;
  r.outer.start = {0, 0};
  r.outer.segs = {doc::seg::Line{{10, 0}}, doc::seg::Line{{10, 10}}, doc::seg::Line{{0, 10}},
                  doc::seg::Line{{0, 0}}};
  e.profile = doc::Profile{{r}, {}};
  return e;
}

doc::Feature extrude_of_sketch(double distance, bool symmetric, doc::CombineMode combine) {
  F::Extrude e;
  e.distance = distance;
  e.symmetric = symmetric;
  e.combine = combine;
  return e;
}

// The reference to the top edge of a 10 mm box that runs along y at x = 5.
doc::EdgeRef top_edge_of_box() {
  auto built = cases::build_primitive(kernel::BoxShape{{10, 10, 10}}, 0.05);
  const edit::EdgeIndex index = edit::index_body_edges(built->body);
  const auto sigs = refs::edge_signatures(index);
  for (std::size_t i = 0; i < index.size(); ++i) {
    const Vec3 m = index[i].mid;
    if (std::abs(m.x - 5) < 1e-6 && std::abs(m.y) < 1e-6 && std::abs(m.z - 10) < 1e-6)
      return doc::EdgeRef{1, static_cast<std::uint32_t>(i), sigs[i]};
  }
  ADD_FAILURE() << "the box has no such edge";
  return {};
}

doc::Node box10(std::uint64_t id, std::uint64_t parent) {
  return feature_node(id, box_feature(10, 10, 10), parent);
}

struct KindCase {
  const char* name;
  std::function<doc::Document()> project;  // the feature to evaluate is the first node
  double volume;
  double relative;              // allowed relative volume error on meshes
  const char* what;             // the step named in the faceted note; null when the step makes none
  bool always_faceted = false;  // the kernel's operation has no exact path
  // The kernel's exact path takes this case (false where it may fall back,
  // as a union along a shared face does).
  bool exact = true;
  // What the note says of the faces of an exact input, where that is not
  // that its curved faces are faceted.
  const char* faces = nullptr;
};

std::vector<KindCase> kind_cases() {
  const auto with_children = [](doc::Feature f, std::vector<doc::Node> kids) {
    std::vector<doc::Node> nodes{feature_node(1, std::move(f))};
    for (doc::Node& k : kids) nodes.push_back(child(std::move(k), 1));
    return document_of(std::move(nodes));
  };
  F::Boolean subtract{doc::BooleanOp::Subtract};
  F::PushPull push{{{5, 0, 5}, {1, 0, 0}}, 5};
  F::Fillet fillet{{top_edge_of_box()}, 1};
  F::Chamfer chamfer{{top_edge_of_box()}, 1};
  F::Shell shell{1, {{{0, 0, 10}, {0, 0, 1}}}};
  F::Mirror keep{{{0, 0, 0}, {1, 0, 0}}, true};
  F::Mirror alone{{{0, 0, 0}, {1, 0, 0}}, false};
  F::Pattern linear{doc::pattern::Linear{{1, 0, 0}, 3, 20}};
  F::Pattern circular{doc::pattern::Circular{{0, 0, 0}, {0, 0, 1}, 4, 360}};
  F::Revolve revolve;
  revolve.axis.kind = doc::Axis::Kind::Y;
  return {
      {"box", [=] { return with_children(box_feature(10, 20, 30), {}); }, 6000, 1e-9, "the primitive"},
      {"cylinder",
       [=] {
         return with_children(F::Primitive{doc::prim::Cylinder{5, 10}}, {});
       },
       kPi * 25 * 10, 0.01, "the primitive"},
      {"extrusion of its own profile", [=] { return with_children(extrude_own_square(5), {}); }, 500, 1e-6,
       "the extrusion"},
      {"symmetric extrusion of a sketch",
       [=] {
         return with_children(extrude_of_sketch(4, true, doc::CombineMode::New),
                              {rect_sketch(2, {0, 0}, {10, 10})});
       },
       400, 1e-6, "the extrusion"},
      {"extrusion cut through a box",
       [=] {
         return with_children(extrude_of_sketch(200, true, doc::CombineMode::Cut),
                              {rect_sketch(2, {0, 0}, {5, 5}), feature_node(3, box_feature(20, 20, 20))});
       },
       8000 - 500, 1e-6, "the boolean"},
      {"revolution",
       [=] {
         return with_children(revolve, {rect_sketch(2, {5, 0}, {10, 10})});
       },
       kPi * (100 - 25) * 10, 0.02, "the revolution"},
      {"boolean subtracting two bodies in turn",
       [=] {
         return with_children(subtract, {feature_node(2, box_feature(20, 20, 20)),
                                         moved(box10(3, 1), {10, 10, 5}), moved(box10(4, 1), {-10, -10, 5})});
       },
       8000 - 250 - 250, 1e-6, "the boolean"},
      {"push/pull", [=] { return with_children(push, {box10(2, 1)}); }, 1500, 1e-6, "the push/pull", false,
       false},
      {"fillet", [=] { return with_children(fillet, {box10(2, 1)}); }, 1000 - (1 - kPi / 4) * 10, 0.002,
       "the fillet"},
      {"chamfer", [=] { return with_children(chamfer, {box10(2, 1)}); }, 995, 1e-6, "the chamfer"},
      {"shell open at the top", [=] { return with_children(shell, {box10(2, 1)}); }, 1000 - 8 * 8 * 9, 1e-6,
       "the shell", true, false, "its faces are all flat, so none is faceted"},
      {"mirror keeping the body",
       [=] {
         return with_children(keep, {moved(box10(2, 1), {10, 0, 0})});
       },
       2000, 1e-6, "the mirror"},
      {"mirror alone",
       [=] {
         return with_children(alone, {moved(box10(2, 1), {10, 0, 0})});
       },
       1000, 1e-6, nullptr},
      {"linear pattern", [=] { return with_children(linear, {box10(2, 1)}); }, 3000, 1e-6, "the pattern"},
      {"circular pattern",
       [=] {
         return with_children(circular, {moved(box10(2, 1), {20, 0, 0})});
       },
       4000, 1e-6, "the pattern"},
  };
}

std::string note_of(const char* what, const char* faces = nullptr) {
  return std::string(what) + " was built on meshes: " + (faces ? faces : "its curved faces are faceted");
}

TEST(FeatureKinds, ExactWithTheKernel) {
  for (const KindCase& c : kind_cases()) {
    const doc::Document d = c.project();
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.01);
    ASSERT_TRUE(r) << c.name << ": " << display_doc_error(r.error());
    // The kind, the body's form and the note agree, whichever way the
    // kernel went.
    const bool exact = std::holds_alternative<brep::Solid>((*r)->body);
    EXPECT_EQ((*r)->kind == lib::BuildKind::exact, exact) << c.name;
    if (c.exact || c.always_faceted) {
      EXPECT_EQ(exact, c.exact) << c.name;
    }
    const std::vector<std::string> notes =
        exact ? std::vector<std::string>{} : std::vector<std::string>{note_of(c.what, c.faces)};
    EXPECT_EQ((*r)->notes, notes) << c.name;
    EXPECT_NEAR(fine_volume((*r)->body), c.volume, c.volume * std::max(c.relative, 0.002)) << c.name;
  }
}

// A fillet, chamfer or boolean evaluated for a caller that writes it as
// STEP next is written beside its checks, its text kept with its body for
// the writer: the text a body evaluated otherwise is written as. Evaluated
// for any other caller, nothing is kept.
TEST(FeatureKinds, WrittenNextKeepsTheTextTheWriterWrites) {
  // The data section, without the product's name (the writer numbers the
  // products of a process).
  const auto data = [](const std::string& text) {
    return std::regex_replace(text.substr(std::min(text.find("DATA;"), text.size())),
                              std::regex("PRODUCT\\('[^']*',\\s*'[^']*'"), "PRODUCT('',''");
  };
  const struct {
    const char* name;
    doc::Document project;
  } rows[] = {
      {"fillet", document_of({feature_node(1, F::Fillet{{top_edge_of_box()}, 1}), box10(2, 1)})},
      {"chamfer", document_of({feature_node(1, F::Chamfer{{top_edge_of_box()}, 1}), box10(2, 1)})},
      {"boolean of three bodies",
       document_of({feature_node(1, F::Boolean{doc::BooleanOp::Subtract}),
                    feature_node(2, box_feature(20, 20, 20), 1), moved(box10(3, 1), {10, 10, 5}),
                    moved(box10(4, 1), {-10, -10, 5})})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const doc::Document& d = row.project;
    // The evaluation, held while its body is read.
    const auto evaluated = [&](Next next) -> EvalPtr {
      cache::DocCache cache;
      auto r = evaluate_feature(cache, d, d.nodes[0], 0.05, next);
      if (!r || !std::holds_alternative<brep::Solid>((*r)->body)) return nullptr;
      return *r;
    };
    const EvalPtr written = evaluated(Next::written);
    ASSERT_TRUE(written);
    const auto kept = brep::take_step_text(std::get<brep::Solid>(written->body));
    ASSERT_TRUE(kept);
    for (const Next other : {Next::nothing, Next::meshed}) {
      const EvalPtr r = evaluated(other);
      ASSERT_TRUE(r);
      const auto& solid = std::get<brep::Solid>(r->body);
      EXPECT_FALSE(brep::take_step_text(solid));
      const auto text = brep::step_text(solid);
      ASSERT_TRUE(text);
      EXPECT_EQ(data(text->text), data(kept->text));
    }
  }
}

TEST(FeatureKinds, ForcedFacetedBuildsOnMeshes) {
  const Kernel faceted = faceted_kernel();
  const KernelOverride use(faceted);
  for (const KindCase& c : kind_cases()) {
    const doc::Document d = c.project();
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.01);
    ASSERT_TRUE(r) << c.name << ": " << display_doc_error(r.error());
    EXPECT_EQ((*r)->kind, lib::BuildKind::faceted) << c.name;
    EXPECT_TRUE(std::holds_alternative<lib::BodyMesh>((*r)->body)) << c.name;
    if (c.what) {
      EXPECT_NE(std::find((*r)->notes.begin(), (*r)->notes.end(), note_of(c.what)), (*r)->notes.end())
          << c.name;
    } else {
      EXPECT_TRUE((*r)->notes.empty()) << c.name;  // faceted by its input alone
    }
    EXPECT_NEAR(fine_volume((*r)->body), c.volume, c.volume * std::max(c.relative, 0.002)) << c.name;
  }
}

TEST(FeatureKinds, KernelFailuresReadAsTheirDetail) {
  // Each operation fails with a record whose stage is not part of the
  // message the document keeps.
  const auto fail = [](const char* detail) {
    return std::unexpected(solid_error::SolidError::failed("stage", detail));
  };
  struct Case {
    const char* kind;  // a case of kind_cases()
    std::function<void(Kernel&)> break_it;
    const char* message;
  };
  const Case cases[] = {
      {"box",
       [&](Kernel& k) {
         k.build_primitive = [&](const kernel::PrimitiveShape&, double) -> Made { return fail("p"); };
       },
       "p"},
      {"extrusion of its own profile",
       [&](Kernel& k) {
         k.extrude_profile = [&](const std::vector<kernel::ProfileLoop>&, const kernel::PlaneFrame&, double,
                                 double, double) -> Made { return fail("e"); };
       },
       "e"},
      {"revolution",
       [&](Kernel& k) {
         k.revolve_profile = [&](const std::vector<kernel::ProfileLoop>&, const kernel::PlaneFrame&,
                                 kernel::Point2, kernel::Point2, double,
                                 double) -> Made { return fail("r"); };
       },
       "r"},
      {"mirror alone",
       [&](Kernel& k) {
         k.mirror_body = [&](const lib::Body&, Vec3, Vec3) -> solid_error::Result<lib::Body> {
           return fail("m");
         };
       },
       "m"},
  };
  const std::vector<KindCase> kinds = kind_cases();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const KindCase& k) { return std::string(k.name) == c.kind; });
    ASSERT_NE(kind, kinds.end());
    Kernel k = real_kernel();
    c.break_it(k);
    const KernelOverride use(k);
    const doc::Document d = kind->project();
    cache::DocCache cache;
    auto r = evaluate_feature(cache, d, d.nodes[0], 0.01);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, doc::DocErrorKind::Unsupported);
    EXPECT_EQ(display_doc_error(r.error()), c.message);
  }
}

// Shapes of a sketch that overlap or touch are swept as the regions they
// bound together: overlapping ones united, one against the sides of another
// a notch out of it.
TEST(ExtrudeSketch, OverlappingAndTouchingShapesSweepAsTheyNest) {
  namespace sh = doc::shape;
  const double r = 5, gap = 6;  // two circles of radius r, their centres gap apart
  const double lens = 2 * r * r * std::acos(gap / (2 * r)) - gap / 2 * std::sqrt(4 * r * r - gap * gap);
  struct Case {
    const char* name;
    std::vector<doc::Shape> shapes;
    double area;
  };
  const Case cases[] = {
      {"overlapping circles", {sh::Circle{{0, 0}, r}, sh::Circle{{gap, 0}, r}}, 2 * kPi * r * r - lens},
      {"overlapping rectangles", {sh::Rect{{0, 0}, {10, 10}}, sh::Rect{{5, 5}, {15, 15}}}, 175},
      {"a rectangle against two sides of another",
       {sh::Rect{{0, 0}, {30, 20}}, sh::Rect{{0, 0}, {10, 5}}},
       550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc::kind::Sketch k;
    for (const doc::Shape& s : c.shapes) k.entities.push_back(doc::Entity{k.next_entity++, s});
    const doc::Document d = document_of(
        {feature_node(1, extrude_of_sketch(3, false, doc::CombineMode::New)), sketch_of(2, std::move(k), 1)});
    cache::DocCache cache;
    auto built = evaluate_feature(cache, d, d.nodes[0], 0.01);
    ASSERT_TRUE(built) << display_doc_error(built.error());
    EXPECT_NEAR(fine_volume((*built)->body), 3 * c.area, 3 * c.area * 0.002);
  }
}

}  // namespace
}  // namespace corvantile::eval
