/*
 * Checks how document nodes turn into solids, on small SVG and STL assets built in memory. A node
 * goes through node_solids, which gives named export bodies, and in the first two tests also
 * through evaluate_feature, which gives a single body; both must agree on which kinds and views
 * are solid. Further tests cover how text bodies are named, how a placement acts on exact and mesh
 * shapes, and how outer shells and cavities merge into one mesh.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "doc/eval.h"
#include "doc/feature_eval.h"
#include "eval_fixtures.h"

namespace corvantile::eval {
namespace {

using namespace testing;

// An axis-aligned cube of edge `size` from `at` on every axis, its
// triangles facing out or in.
mesh::TriMesh cube(double at, double size, bool inward) {
  // The tests below rely on the vertex and triangle order made here, since they compare merged
  // indices literally.
  mesh::TriMesh m;
  // Bits 0, 1 and 2 of i choose the high side in x, y and z: vertex 5 (binary 101) is at high x,
  // low y, high z.
  for (int i = 0; i < 8; ++i)
    m.vertices.push_back({at + (i & 1 ? size : 0), at + (i & 2 ? size : 0), at + (i & 4 ? size : 0)});
  // Each face is listed counter-clockwise as seen from outside, so splitting it along the diagonal
  // from its first corner gives two outward triangles.
  static const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                            {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    // Swapping the last two corners of a triangle turns it round: the first face gives {0, 3, 2}
    // here, against {0, 2, 3} facing out.
    if (inward) {
      m.triangles.push_back({q[0], q[2], q[1]});
      m.triangles.push_back({q[0], q[3], q[2]});
    } else {
      m.triangles.push_back({q[0], q[1], q[2]});
      m.triangles.push_back({q[0], q[2], q[3]});
    }
  }
  return m;
}

// An ASCII STL of cubes of edge `size`, their lowest corners at (x, 0, 0).
std::string cubes_stl(const std::vector<double>& xs, double size) {
  std::string out = "solid c\n";
  for (double x : xs) {
    const mesh::TriMesh m = cube(0, size, false);
    for (const auto& t : m.triangles) {
      // The normals are written as zero, so the facing is carried by the order of the vertices
      // alone.
      out += "facet normal 0 0 0\nouter loop\n";
      for (auto i : t)
        out += fmt::format("vertex {} {} {}\n", m.vertices[i].x + x, m.vertices[i].y, m.vertices[i].z);
      out += "endloop\nendfacet\n";
    }
  }
  return out + "endsolid c\n";
}

// The view box of 10 units spans 10 mm, so one unit is 1 mm and the square's area is 100 mm².
const char* kSquareSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
    R"(<rect x="0" y="0" width="10" height="10"/></svg>)";

doc::Node import_node(std::uint64_t id, std::string asset, doc::InputKind input, doc::NodeView view) {
  doc::Node n;
  n.id = id;
  n.name = "i" + std::to_string(id);
  doc::kind::Import k;
  // The file name has to be taken before asset is moved from on the next line. A path without a
  // slash is kept whole, as npos + 1 wraps to 0.
  k.file = asset.substr(asset.rfind('/') + 1);
  k.asset = std::move(asset);
  k.input = input;
  k.view = view;
  n.kind = std::move(k);
  return n;
}

doc::Node text_node(std::uint64_t id, std::string text, doc::NodeView view) {
  doc::Node n;
  n.id = id;
  n.name = "t" + std::to_string(id);
  doc::kind::Text k;
  k.view = view;
  options::OptionsJson o = options::default_options();
  o.text.text = std::move(text);
  o.sketch.font = "DejaVu Sans";
  k.options = std::move(o);
  n.kind = std::move(k);
  return n;
}

// Kinds that have no view member come back unchanged; the requires check keeps the assignment from
// being compiled for them.
doc::Node with_view(doc::Node n, doc::NodeView view) {
  std::visit(
      [&](auto& k) {
        if constexpr (requires { k.view; }) k.view = view;
      },
      n.kind);
  return n;
}

// The document holds assets but no nodes: the tests pass each node separately, and an import finds
// its data by the asset path used as key here.
doc::Document nodes_project() {
  doc::Document d = document_of({});
  d.assets["assets/sq.svg"] = std::make_shared<const std::string>(kSquareSvg);
  // Cubes of 10 mm at x = 0 and x = 20 leave a 10 mm gap, so they are two separate solids.
  d.assets["assets/two.stl"] = std::make_shared<const std::string>(cubes_stl({0, 20}, 10));
  d.assets["assets/one.stl"] = std::make_shared<const std::string>(cubes_stl({0}, 10));
  return d;
}

TEST(NodeSolids, KindsAndViewsWithoutSolids) {
  doc::Node group;
  group.id = 1;
  group.name = "G";
  group.kind = doc::kind::Group{};
  doc::Node plane = group;
  plane.name = "P";
  plane.kind = doc::kind::Plane{};
  // A group and a plane are refused for their kind, the others for their view: the same SVG, STL,
  // text and sketch nodes do give solids in the views used by the tests below.
  const std::vector<doc::Node> rows = {
      group,
      plane,
      import_node(1, "assets/sq.svg", doc::InputKind::Svg, doc::NodeView::Sketch),
      import_node(1, "assets/one.stl", doc::InputKind::Stl, doc::NodeView::Section),
      import_node(1, "assets/one.stl", doc::InputKind::Stl, doc::NodeView::Project),
      text_node(1, "Hi", doc::NodeView::TextSketch),
      rect_sketch(1, {0, 0}, {10, 10}),
  };
  const doc::Document d = nodes_project();
  for (const doc::Node& n : rows) {
    // All rows use id 1, so each gets its own cache.
    cache::DocCache cache;
    auto r = node_solids(cache, d, n, options::default_options());
    ASSERT_FALSE(r) << n.name;
    EXPECT_EQ(r.error().kind, doc::DocErrorKind::Unsupported);
    EXPECT_EQ(display_doc_error(r.error()), n.name + " isn't a solid");
    // The same refusal when the node is asked for as a body.
    auto b = evaluate_feature(cache, d, n, 0.05);
    ASSERT_FALSE(b) << n.name;
    EXPECT_EQ(display_doc_error(b.error()), n.name + " isn't a solid");
  }
}

TEST(NodeSolids, KindsAndViewsWithSolids) {
  struct Row {
    doc::Node node;
    std::size_t bodies;
    const char* name;  // of the first body
    double volume;     // of the node as a body
  };
  // The extruded rows imply a height of 3 mm from the default options: 10 × 10 × 3 = 300 and 10 ×
  // 20 × 3 = 600. A null name means that the first body's name is not checked.
  const std::vector<Row> rows = {
      {import_node(1, "assets/sq.svg", doc::InputKind::Svg, doc::NodeView::Extrude), 1, "sq", 300},
      {import_node(1, "assets/one.stl", doc::InputKind::Stl, doc::NodeView::Solidify), 1, nullptr, 1000},
      {import_node(1, "assets/two.stl", doc::InputKind::Stl, doc::NodeView::Solidify), 2, nullptr, 2000},
      {with_view(rect_sketch(1, {0, 0}, {10, 20}), doc::NodeView::Extrude), 1, "s1", 600},
      {feature_node(1, box_feature(10, 10, 10)), 1, "f1", 1000},
  };
  const doc::Document d = nodes_project();
  for (const Row& r : rows) {
    cache::DocCache cache;
    auto s = node_solids(cache, d, r.node, options::default_options());
    ASSERT_TRUE(s) << r.node.name << ": " << display_doc_error(s.error());
    EXPECT_EQ(s->bodies.size(), r.bodies) << r.node.name;
    if (r.name) {
      EXPECT_EQ(s->bodies.at(0).name, r.name) << r.node.name;
    }
    // Two prepared bodies tell so; one does not.
    const bool separate =
        std::any_of(s->report.notes.begin(), s->report.notes.end(),
                    [](const core::Note& n) { return n.message == "2 separate solids" && !n.warning; });
    EXPECT_EQ(separate, r.bodies == 2 && r.node.name == "i1" &&
                            std::get<doc::kind::Import>(r.node.kind).asset == "assets/two.stl")
        << r.node.name;
    // As a body: one faceted mesh (even where the solids kept true faces),
    // except a feature, which is the kernel's body.
    auto b = evaluate_feature(cache, d, r.node, 0.05);
    ASSERT_TRUE(b) << r.node.name << ": " << display_doc_error(b.error());
    EXPECT_TRUE((*b)->notes.empty());
    // A feature's body may be an exact solid, on which the std::get below would throw, so its
    // volume entry goes unchecked.
    if (std::holds_alternative<doc::kind::Feature>(r.node.kind)) continue;
    EXPECT_EQ((*b)->kind, lib::BuildKind::faceted) << r.node.name;
    // The volume is signed, so a mesh facing inward would fail here too.
    EXPECT_NEAR(lib::signed_volume(std::get<lib::BodyMesh>((*b)->body)), r.volume, 1e-6 * r.volume)
        << r.node.name;
  }
}

TEST(NodeSolids, TextIsNamedAfterItsFirstLine) {
  const doc::Document d = nodes_project();
  cache::DocCache cache;
  const doc::Node n = text_node(1, "Hi\nthere", doc::NodeView::ExtrudedText);
  // The node's own options are passed, as they carry the text and its font.
  auto s = node_solids(cache, d, n, std::get<doc::kind::Text>(n.kind).options);
  ASSERT_TRUE(s) << display_doc_error(s.error());
  ASSERT_FALSE(s->bodies.empty());
  // One solid per closed glyph region, each named after the first line
  // (made unique by the extrusion).
  for (const model::ExportBody& b : s->bodies)
    EXPECT_TRUE(b.name == "Hi" || b.name.starts_with("Hi-")) << b.name;
  EXPECT_EQ(text_options(std::get<doc::kind::Text>(n.kind).options).name, "Hi");
  // A name already set in the options wins over the first line of the text.
  options::OptionsJson named = std::get<doc::kind::Text>(n.kind).options;
  named.name = "sign";
  EXPECT_EQ(text_options(named).name, "sign");
}

TEST(PlacedNodeSolids, IdentityLeavesTheSolidsAsBuiltScaleDoubles) {
  const doc::Document d = nodes_project();
  // The format decides the shape that is compared: STEP keeps true faces, STL gives a triangle
  // mesh.
  for (core::MeshFormat format : {core::MeshFormat::Step, core::MeshFormat::Stl}) {
    options::OptionsJson o = options::default_options();
    o.extrude.format = format;
    const doc::Node n = with_view(rect_sketch(1, {0, 0}, {10, 20}), doc::NodeView::Extrude);
    cache::DocCache cache;
    auto own = node_solids(cache, d, n, o);
    auto same = placed_node_solids(cache, d, n, o, geom3d::affine_identity());
    ASSERT_TRUE(own && same);
    ASSERT_EQ(own->bodies.size(), 1u);
    // Only the scale is set; the comparisons below expect no turn or shift besides it.
    geom3d::Affine3 twice;
    twice.s = 2;
    auto scaled = placed_node_solids(cache, d, n, o, twice);
    ASSERT_TRUE(scaled);
    if (format == core::MeshFormat::Step) {
      const auto& a = std::get<model::SolidShape>(own->bodies[0].shape);
      EXPECT_EQ(a.faces, std::get<model::SolidShape>(same->bodies[0].shape).faces);
      const auto& b = std::get<model::SolidShape>(scaled->bodies[0].shape);
      ASSERT_EQ(a.faces.size(), b.faces.size());
      // Exact equality is fair because doubling a binary floating-point number does not round. The
      // start points of each face's first loop are compared.
      for (std::size_t f = 0; f < a.faces.size(); ++f)
        for (std::size_t e = 0; e < a.faces[f].loops[0].size(); ++e)
          EXPECT_EQ(b.faces[f].loops[0][e].start, 2.0 * a.faces[f].loops[0][e].start);
    } else {
      const auto& a = std::get<model::MeshPart>(own->bodies[0].shape);
      EXPECT_EQ(a.vertices, std::get<model::MeshPart>(same->bodies[0].shape).vertices);
      const auto& b = std::get<model::MeshPart>(scaled->bodies[0].shape);
      ASSERT_EQ(a.vertices.size(), b.vertices.size());
      for (std::size_t i = 0; i < a.vertices.size(); ++i) EXPECT_EQ(b.vertices[i], 2.0 * a.vertices[i]);
      // A positive scale does not mirror the mesh, so the triangles keep their indices and
      // winding.
      EXPECT_EQ(a.triangles, b.triangles);
    }
  }
}

TEST(MergePrepared, VoidsAlwaysFaceInward) {
  // A 10 mm cube with a 2 mm cavity, once facing out (as an outer shell
  // would) and once facing in.
  for (bool inward : {false, true}) {
    mesh::PreparedMesh body;
    body.outer = cube(0, 10, false);
    body.voids = {cube(4, 2, inward)};
    const lib::BodyMesh merged = merge_prepared({body, body});
    // Each body encloses 1000 - 8 = 992, so two give 1984 for either winding. A cavity left facing
    // out would add its volume instead, 2016 in all.
    EXPECT_NEAR(lib::signed_volume(merged), 2 * (1000.0 - 8.0), 1e-9) << inward;
    // Two bodies of two cubes with 12 triangles each make 48; triangle 24 is therefore the first
    // of the second body, {0, 2, 3} shifted by 16.
    ASSERT_EQ(merged.triangles.size(), 48u);
    // The second body's indices start after the first's 16 positions.
    EXPECT_EQ(merged.triangles[24], (std::array<std::uint32_t, 3>{16, 18, 19}));
    // A cavity that already faces inward is appended unchanged.
    if (inward) {
      // Triangle 12 is the cavity's first, {0, 3, 2} shifted by the 8 positions of the outer cube.
      // For a cavity that had to be turned, only the volume shows the facing, and the order of its
      // corners is left open.
      EXPECT_EQ(merged.triangles[12], (std::array<std::uint32_t, 3>{8, 11, 10}));
    }
  }
}

}  // namespace
}  // namespace corvantile::eval
