/*
 * Pins down the STEP writer byte by byte, from single numbers and strings up to whole files. The
 * StepText tests cover formatting and the StepWriter, which queues entities, numbers them from 100
 * and passes text to a sink in Stream mode. The StepSolids tests read back the entity lines of
 * small bodies to check the sharing of vertices and curves, orientation and numbering. The
 * StepFile tests run write_step as a whole: equal bytes in memory and in a stream, bounded pieces,
 * failures, cancelling and another format. Many expectations depend on line k of a memory writer's
 * text holding entity 100 + k.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "../nonfinite.h"
#include "core/mesh/mesh_write.h"
#include "core/progress.h"
#include "core/step/export_file.h"
#include "core/step/step_file.h"
#include "core/step/step_solids.h"
#include "core/step/step_text.h"
#include "core/util/pool.h"
#include "step_test_support.h"

namespace corvantile::step {
namespace {

using geom3d::Vec3;
using step_test::body_lines;
using step_test::MemorySink;

using testing::kInf;
using testing::kNaN;

TEST(StepText, RealText) {
  // At most nine decimals, trailing zeros dropped, the point kept. Exact ties go to the even
  // digit: 1/1024 is 0.0009765625 and ends in 2, 3/1024 is 0.0029296875 and ends in 8. Negative
  // zero loses its sign, but a tiny negative number that rounds to zero keeps it.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0."},
      {-0.0, "0."},
      {1.0, "1."},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1.0 / 3.0, "0.333333333"},
      {2.0 / 3.0, "0.666666667"},
      {128.0 / 255.0, "0.501960784"},
      {0.1 + 0.2, "0.3"},
      {1e20, "100000000000000000000."},
      {999999.9999999997, "1000000."},
      {1.0 / 1024.0, "0.000976562"},
      {3.0 / 1024.0, "0.002929688"},
      {-1e-12, "-0."},
      {4e-10, "0."},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(format_real(v), text) << v;
    // The slow formatter has to meet the same table, since the random test below uses it as the
    // yardstick for the fast one.
    EXPECT_EQ(format_real_slow(v), text) << v;
  }
}

TEST(StepText, FastRealPathAgreesWithGeneralFormatting) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> exponent(-12.0, 16.0);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 200000; ++i) {
    double v = std::pow(10.0, exponent(rng)) * (i % 2 == 0 ? 1.0 : -1.0);
    // Every third value is rounded to nine decimals, and those with i divisible by 15 get half a
    // unit of the ninth decimal on top. That puts them next to a rounding tie, where a shortcut is
    // most likely to differ.
    if (i % 3 == 0) v = std::round(v * 1e9) / 1e9 + (i % 5 == 0 ? 5e-10 : 0.0);  // near ties
    // Raw bit patterns reach what the powers of ten can't, such as NaN, infinities, subnormals and
    // huge exponents.
    if (i % 7 == 0) v = std::bit_cast<double>(bits(rng));
    // Stops at the first mismatch and prints the value in hex, which shows its exact bits where
    // decimal output might round them away.
    ASSERT_EQ(format_real(v), format_real_slow(v)) << std::hexfloat << v;
  }
}

TEST(StepText, StringsAreEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"part", "part"},
      {"it's", "it''s"},
      {"a\\b", "a\\\\b"},
      {"Halterung f\xC3\xBCr Rohr", "Halterung f\\X2\\00FC\\X0\\r Rohr"},
      {"\xC3\xA4\xC3\xB6", "\\X2\\00E400F6\\X0\\"},
      {"line\nbreak", "line\\X2\\000A\\X0\\break"},
      {"\xF0\x9F\x99\x82!", "\\X4\\0001F642\\X0\\!"},
      {"bad\xFF", "bad\\X2\\FFFD\\X0\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_string(in), out) << in;
}

TEST(StepText, QueueFormatsInChunksLikeOneByOne) {
  StepWriter w(WriteMode::Memory, "p");
  std::string one_by_one;
  for (int i = 0; i < 4097; ++i) {
    const double x = 0.001 * i;
    w.queue_entity(PendingKind::CartesianPoint, real_bits(x), real_bits(-x), real_bits(1e-12));
  }
  for (std::size_t i = 0; i < w.queue.size(); ++i)
    one_by_one += format_step_entities(std::span(w.queue).subspan(i, 1), 100 + i, w.list_ids);
  for (const std::size_t threads : {1u, 4u}) {
    // Flushing empties the queue, so each thread count works on its own copy of the filled writer.
    StepWriter copy = w;
    const pool::ThreadLimit limit(threads);
    flush_pending(copy);
    EXPECT_EQ(memory_text(copy), one_by_one);
    EXPECT_TRUE(copy.queue.empty());
  }
  EXPECT_EQ(one_by_one.substr(0, 36), "#100=CARTESIAN_POINT('',(0.,0.,0.));");
}

TEST(StepText, DirectLinesFlushTheQueueFirst) {
  StepWriter w(WriteMode::Memory, "p");
  w.queue_entity(PendingKind::CartesianPoint, real_bits(1.0), real_bits(2.5), real_bits(-0.0));
  // The point is still queued under #100 when the direct line takes #101. Writing the line without
  // flushing first would put the two out of order in the text.
  write_direct(w, [](std::string& out) { out += "CLOSED_SHELL('',())"; });
  EXPECT_EQ(memory_text(w), "#100=CARTESIAN_POINT('',(1.,2.5,0.));\n#101=CLOSED_SHELL('',());\n");
  EXPECT_EQ(w.next_id, 102u);
}

TEST(StepText, StreamDeliversAbove1MiBAndKeepsTheFirstSinkError) {
  MemorySink sink;
  StepWriter w(WriteMode::Stream, "p", &sink);
  // "#100=" + body + ";\n" brings the buffer to exactly 1,048,575 bytes.
  write_line(w, 100, std::string(1048575 - 7, 'x'));
  // One byte short of 1 MiB, so everything is still held back.
  EXPECT_EQ(w.buffer.size(), 1048575u);
  EXPECT_TRUE(sink.text.empty());
  // Even an empty body costs 7 bytes, "#101=" and ";\n". That takes the buffer past 1 MiB, and all
  // of it goes to the sink in one go.
  write_line(w, 101, "");
  EXPECT_TRUE(w.buffer.empty());
  EXPECT_EQ(sink.text.size(), 1048575u + 7u);

  MemorySink failing;
  failing.fail_from = 0;
  StepWriter f(WriteMode::Stream, "p", &failing);
  f.queue_entity(PendingKind::CartesianPoint);
  // Flushing the queue reaches the sink even with a single entity, far below 1 MiB, so the failure
  // shows here.
  flush_pending(f);
  ASSERT_TRUE(f.sink_error);
  EXPECT_EQ(f.sink_error->text, "disk full");
  const std::uint64_t before = f.next_id;
  f.queue_entity(PendingKind::CartesianPoint);
  write_direct(f, [](std::string& out) { out += "X"; });
  // Numbers are still handed out after the failure, one for the queued point and one for the
  // direct line, although nothing more reaches the sink.
  EXPECT_EQ(f.next_id, before + 2);
  EXPECT_EQ(failing.writes, 1u);  // nothing after the failure
  EXPECT_TRUE(failing.text.empty());
}

// The example of one triangle A, B, C written as a faceted solid.
TEST(StepSolids, OneTriangleMeshBody) {
  const Vec3 A{0, 0, 0}, B{2, 0, 0}, C{0, 1, 0};
  ExportBody body;
  body.shape = MeshPart{"", {A, B, C}, {{0, 1, 2}}, std::nullopt};
  body.name = "part";
  StepWriter w(WriteMode::Memory, "p");
  write_step_solids(w, {body}, {});
  // Points are written when a side first needs them: A and B before the first side, C before the
  // second. Each side has its own start point, unit direction and length: B to C is (-2, 1, 0), of
  // length 2.236067977. The third side runs from C to A, but its curve is stored from A to C, and
  // the oriented edge #123 turns it round with .F.
  const std::vector<std::string> expected = {
      "#100=CARTESIAN_POINT('',(0.,0.,0.));",
      "#101=VERTEX_POINT('',#100);",
      "#102=CARTESIAN_POINT('',(2.,0.,0.));",
      "#103=VERTEX_POINT('',#102);",
      "#104=CARTESIAN_POINT('',(0.,0.,0.));",
      "#105=DIRECTION('',(1.,0.,0.));",
      "#106=VECTOR('',#105,2.);",
      "#107=LINE('',#104,#106);",
      "#108=EDGE_CURVE('',#101,#103,#107,.T.);",
      "#109=ORIENTED_EDGE('',*,*,#108,.T.);",
      "#110=CARTESIAN_POINT('',(0.,1.,0.));",
      "#111=VERTEX_POINT('',#110);",
      "#112=CARTESIAN_POINT('',(2.,0.,0.));",
      "#113=DIRECTION('',(-0.894427191,0.447213595,0.));",
      "#114=VECTOR('',#113,2.236067977);",
      "#115=LINE('',#112,#114);",
      "#116=EDGE_CURVE('',#103,#111,#115,.T.);",
      "#117=ORIENTED_EDGE('',*,*,#116,.T.);",
      "#118=CARTESIAN_POINT('',(0.,0.,0.));",
      "#119=DIRECTION('',(0.,1.,0.));",
      "#120=VECTOR('',#119,1.);",
      "#121=LINE('',#118,#120);",
      "#122=EDGE_CURVE('',#101,#111,#121,.T.);",
      "#123=ORIENTED_EDGE('',*,*,#122,.F.);",
      "#124=EDGE_LOOP('',(#109,#117,#123));",
      "#125=FACE_OUTER_BOUND('',#124,.T.);",
      "#126=CARTESIAN_POINT('',(0.,0.,0.));",
      "#127=DIRECTION('',(0.,0.,1.));",
      "#128=DIRECTION('',(0.,1.,0.));",
      "#129=AXIS2_PLACEMENT_3D('',#126,#127,#128);",
      "#130=PLANE('',#129);",
      "#131=ADVANCED_FACE('',(#125),#130,.T.);",
      "#132=CLOSED_SHELL('',(#131));",
      "#133=MANIFOLD_SOLID_BREP('part',#132);",
  };
  EXPECT_EQ(body_lines(memory_text(w)), expected);
  EXPECT_EQ(w.solid_ids, (std::vector<std::uint64_t>{133}));

  // A second triangle that runs the edge B → A uses the same EDGE_CURVE the
  // other way round.
  std::get<MeshPart>(body.shape).vertices.push_back({1, -1, 0});
  // The first side of this triangle runs from vertex 1 to vertex 0, against the side already
  // written as #108.
  std::get<MeshPart>(body.shape).triangles.push_back({1, 0, 3});
  StepWriter two(WriteMode::Memory, "p");
  write_step_solids(two, {body}, {});
  const auto lines = body_lines(memory_text(two));
  // The first face ends at #131, so #132 being the oriented edge shows that no new point, line or
  // curve was written for this side.
  EXPECT_EQ(lines[32], "#132=ORIENTED_EDGE('',*,*,#108,.F.);");

  // With a colour the style chain follows the solids.
  body = ExportBody{};
  // Starts again from a fresh body, because the one above now has a second triangle and would
  // shift all the numbers.
  body.shape = MeshPart{"", {A, B, C}, {{0, 1, 2}}, std::nullopt};
  body.name = "part";
  body.colour = Rgb{255, 128, 0};
  StepWriter coloured(WriteMode::Memory, "p");
  write_step_solids(coloured, {body}, {});
  // Comes after the solids because the styled item names the solid's number, #133, which has to be
  // known by then.
  write_styles(coloured);
  const auto styled = body_lines(memory_text(coloured));
  // 34 lines for the solid, #100 to #133, and 9 for the style chain, #134 to #142.
  ASSERT_EQ(styled.size(), 43u);
  const std::vector<std::string> styles(styled.begin() + 34, styled.end());
  EXPECT_EQ(styles, (std::vector<std::string>{
                        "#134=COLOUR_RGB('',1.,0.501960784,0.);",
                        "#135=FILL_AREA_STYLE_COLOUR('',#134);",
                        "#136=FILL_AREA_STYLE('',(#135));",
                        "#137=SURFACE_STYLE_FILL_AREA(#136);",
                        "#138=SURFACE_SIDE_STYLE('',(#137));",
                        "#139=SURFACE_STYLE_USAGE(.BOTH.,#138);",
                        "#140=PRESENTATION_STYLE_ASSIGNMENT((#139));",
                        "#141=STYLED_ITEM('',(#140),#133);",
                        "#142=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(#141),#12);",
                    }));
}

// A unit square at height z with its normal along +z or -z. The loop runs counter-clockwise seen
// from the side the normal points to, so direction and loop agree in both cases.
Face square_face(double z, bool up) {
  const Vec3 p[4] = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
  Face f;
  f.point = p[0];
  f.direction = {0, 0, up ? 1.0 : -1.0};
  std::vector<Edge> loop;
  for (int i = 0; i < 4; ++i) {
    Edge e;
    // Up visits the corners 0, 1, 2, 3. Down visits 0, 3, 2, 1: for i = 1 the side goes from (4 -
    // 1) % 4 = 3 to (3 - 1 + 4) % 4 = 2. Each side ends where the next begins, and the last
    // returns to corner 0.
    const int a = up ? i : (4 - i) % 4;
    const int b = up ? (i + 1) % 4 : (3 - i + 4) % 4;
    e.start = p[a];
    e.end = p[b];
    loop.push_back(e);
  }
  f.loops.push_back(loop);
  return f;
}

TEST(StepSolids, VoidsNamesAndSharedVertices) {
  ExportBody body;
  body.name = "it's";
  // Outer shell and void use the same four corners with opposite normals, so any sharing of
  // vertices across shells would show in the count.
  body.shape = SolidShape{{square_face(0, true)}, {{square_face(0, false)}}};
  StepWriter w(WriteMode::Memory, "p");
  write_step_solids(w, {body}, {});
  const auto lines = body_lines(memory_text(w));
  std::vector<std::string> direct;
  int points_at_origin = 0;
  for (const std::string& l : lines) {
    // Matches four lines, in this order: the outer shell, the void's shell, its oriented form and
    // the solid.
    if (l.find("SHELL") != std::string::npos || l.find("BREP") != std::string::npos) direct.push_back(l);
    // Counts every vertex line, whichever corner it belongs to.
    if (l.find("VERTEX_POINT") != std::string::npos) ++points_at_origin;
  }
  ASSERT_EQ(direct.size(), 4u);
  EXPECT_NE(direct[0].find("=CLOSED_SHELL('',(#"), std::string::npos);
  EXPECT_NE(direct[1].find("=CLOSED_SHELL('',(#"), std::string::npos);
  // Takes the digits between "#" and "=", the number by which the oriented shell has to refer to
  // the void.
  const std::string void_shell = direct[1].substr(1, direct[1].find('=') - 1);
  EXPECT_NE(direct[2].find("=ORIENTED_CLOSED_SHELL('',*,#" + void_shell + ",.F.);"), std::string::npos);
  EXPECT_NE(direct[3].find("=BREP_WITH_VOIDS('it''s',#"), std::string::npos);
  EXPECT_EQ(points_at_origin, 8);  // the four corners, once per shell

  // Keys on the 1e-6 mm grid: 1e-7 and 4e-7 share a vertex, 4e-7 and 6e-7
  // do not.
  auto vertices_of = [](Vec3 a, Vec3 b) {
    ExportBody m;
    m.shape = MeshPart{"", {a, b, {0, 1, 0}}, {{0, 1, 2}}, std::nullopt};
    StepWriter v(WriteMode::Memory, "p");
    write_step_solids(v, {m}, {});
    int n = 0;
    for (const std::string& l : body_lines(memory_text(v))) n += l.find("VERTEX_POINT") != std::string::npos;
    return n;
  };
  // In grid steps 0.1 and 0.4 both round to 0, while 0.6 rounds to 1. The third corner adds a
  // vertex of its own, hence 2 and 3.
  EXPECT_EQ(vertices_of({1e-7, 0, 0}, {4e-7, 0, 0}), 2);
  EXPECT_EQ(vertices_of({4e-7, 0, 0}, {6e-7, 0, 0}), 3);
}

TEST(StepSolids, ArcsAreSharedBetweenFaces) {
  const Vec3 P{1, 0, 0}, Q{0, 1, 0};
  Edge arc;
  arc.kind = EdgeKind::Circle;
  arc.axis = {0, 0, 1};
  arc.radius = 1;
  arc.start = P;
  arc.end = Q;
  // The same quarter circle run from Q to P. Ends and sense have to change together: swapping only
  // the ends would describe the other three quarters of the circle.
  Edge back = arc;
  back.start = Q;
  back.end = P;
  back.sense = false;
  Face a;
  a.loops = {{arc}};
  a.direction = {0, 0, 1};
  Face b;
  b.kind = FaceKind::Cylinder;
  b.direction = {0, 0, 1};
  b.radius = 1;
  b.sense = false;
  b.loops = {{back}};
  ExportBody body;
  body.shape = SolidShape{{a, b}, {}};
  StepWriter w(WriteMode::Memory, "p");
  write_step_solids(w, {body}, {});
  int circles = 0, curves = 0;
  std::vector<std::string> oriented, faces;
  for (const std::string& l : body_lines(memory_text(w))) {
    circles += l.find("=CIRCLE(") != std::string::npos;
    curves += l.find("=EDGE_CURVE(") != std::string::npos;
    if (l.find("ORIENTED_EDGE") != std::string::npos) oriented.push_back(l);
    if (l.find("ADVANCED_FACE") != std::string::npos) faces.push_back(l);
  }
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_TRUE(faces[0].ends_with(",.T.);"));
  EXPECT_TRUE(faces[1].ends_with(",.F.);"));  // the cylinder is a hole
  // Both faces use the arc, so the circle and its curve must appear once; only the two oriented
  // edges differ, .T. for the first face and .F. for the second.
  EXPECT_EQ(circles, 1);
  EXPECT_EQ(curves, 1);
  ASSERT_EQ(oriented.size(), 2u);
  EXPECT_TRUE(oriented[0].ends_with(",.T.);"));
  EXPECT_TRUE(oriented[1].ends_with(",.F.);"));
  const auto lines = body_lines(memory_text(w));
  // The circle's reference direction points from the centre to P.
  EXPECT_EQ(lines[4], "#104=CARTESIAN_POINT('',(0.,0.,0.));");
  EXPECT_EQ(lines[6], "#106=DIRECTION('',(1.,0.,0.));");
  // The curve keeps the direction of the face written first, from P (#101) to Q (#103).
  EXPECT_EQ(lines[9], "#109=EDGE_CURVE('',#101,#103,#108,.T.);");
}

TEST(StepSolids, PreWrittenEntitiesAreRenumbered) {
  ExportBody body;
  body.name = "body";
  // Records get new numbers in their order, 5 becoming 100 and 7 becoming 101, and references
  // follow, even forward ones. #9 has no record here and stays as it is. The solid takes the
  // body's name in place of 'x', and the blanks around its brackets and commas disappear.
  body.shape =
      EntityShape{std::nullopt, {{5, "MANIFOLD_SOLID_BREP ( 'x' , #7 )"}, {7, "CLOSED_SHELL('',(#9))"}}, {5}};
  StepWriter w(WriteMode::Memory, "p");
  write_step_solids(w, {body}, {});
  EXPECT_EQ(memory_text(w), "#100=MANIFOLD_SOLID_BREP('body',#101);\n#101=CLOSED_SHELL('',(#9));\n");
  EXPECT_EQ(w.solid_ids, (std::vector<std::uint64_t>{100}));
}

TEST(StepFile, MemoryAndStreamGiveTheSameBytesOnAnyNumberOfThreads) {
  const ExportRequest request = step_test::mixed_request();
  std::string reference;
  for (const std::size_t threads : {1u, 3u, 8u}) {
    const pool::ThreadLimit limit(threads);
    // Takes the path that collects the file in memory; write_step below sends the same request to
    // a sink, and both must give the same bytes.
    auto job = mesh_write::export_job(request);
    ASSERT_TRUE(job);
    const std::string memory(job->data.begin(), job->data.end());
    MemorySink sink;
    auto streamed = write_step(request, sink);
    ASSERT_TRUE(streamed);
    // The bytes went to the sink, so the returned job carries none.
    EXPECT_TRUE(streamed->data.empty());
    EXPECT_EQ(streamed->name, "mixed");
    EXPECT_EQ(sink.text, memory);
    EXPECT_EQ(sink.flushes, 2u);
    // The single-threaded round comes first and sets the reference for the rounds with 3 and 8
    // threads.
    if (reference.empty()) reference = memory;
    EXPECT_EQ(memory, reference);
  }
  EXPECT_TRUE(reference.starts_with("ISO-10303-21;\n"));
  EXPECT_TRUE(reference.ends_with(kTrailer));
  // Makes sure that the request really reached the code for voids and for colours; otherwise equal
  // bytes would say little about them.
  EXPECT_NE(reference.find("BREP_WITH_VOIDS"), std::string::npos);
  EXPECT_NE(reference.find("STYLED_ITEM"), std::string::npos);
}

// Keeps only the sizes of what it is handed.
struct SizeSink : OutputSink {
  std::size_t total = 0;
  // The bound is on the single largest piece; an average would hide one oversized write.
  std::size_t largest = 0;
  std::size_t writes = 0;

  core::CoreResult<void> write_all(std::string_view bytes) override {
    total += bytes.size();
    largest = std::max(largest, bytes.size());
    ++writes;
    return {};
  }
  core::CoreResult<void> flush() override { return {}; }
};

TEST(StepFile, AFacetedSolidGoesOutInBoundedPieces) {
  // 12,000 facets make about ten megabytes of text. No piece handed over
  // is much above the 1 MiB the writer gathers (a formatted chunk or a
  // line can end past it), whatever the size of the file.
  const mesh::TriMesh torus = mesh_fixtures::torus(100, 60);
  ExportRequest request;
  request.name = "torus";
  request.bodies.push_back({model::MeshPart{"", torus.vertices, torus.triangles, std::nullopt}, "torus", {}});
  SizeSink sink;
  ASSERT_TRUE(write_step(request, sink));
  // Guards the test itself: a file this large can't pass the 2 MiB limit below unless it is split.
  EXPECT_GT(sink.total, std::size_t{8} << 20);
  EXPECT_LE(sink.largest, std::size_t{2} << 20);
  // Shifting by 21 divides by 2 MiB. With no piece above that size, ten megabytes need at least
  // four writes.
  EXPECT_GE(sink.writes, sink.total >> 21);
}

TEST(StepFile, HeaderNamesAndSolidList) {
  ExportRequest empty;
  empty.name = "it's";
  MemorySink sink;
  ASSERT_TRUE(write_step(empty, sink));
  const auto lines = step_test::split_lines(sink.text);
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_TRUE(lines[3].starts_with("FILE_NAME('it''s.step',"));
  EXPECT_EQ(lines[10], "#4=PRODUCT('it''s','it''s','',(#3));");
  EXPECT_EQ(lines[16], "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11),#12);");
  EXPECT_EQ(lines[27], "ENDSEC;");
  EXPECT_EQ(lines[28], "END-ISO-10303-21;");

  // Two triangle bodies: solids #133 and #167 stand in the header.
  ExportRequest two;
  ExportBody body;
  body.shape = MeshPart{"", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, std::nullopt};
  // Each copy takes 34 numbers, 100 to 133 and 134 to 167, with its solid last.
  two.bodies = {body, body};
  MemorySink out;
  ASSERT_TRUE(write_step(two, out));
  EXPECT_NE(out.text.find("#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#133,#167),#12);\n"),
            std::string::npos);
}

TEST(StepFile, WriteOffFailuresCancelAndMeshFormats) {
  ExportRequest request = step_test::mixed_request();
  request.report.input_elements = 7;
  // With writing off the report still comes back, but the sink is neither written to nor flushed.
  request.write = false;
  MemorySink sink;
  const auto dry = write_step(request, sink);
  ASSERT_TRUE(dry);
  EXPECT_EQ(dry->report.input_elements, 7u);
  EXPECT_EQ(sink.writes + sink.flushes, 0u);

  request.write = true;
  MemorySink failing;
  failing.fail_from = 0;
  const auto failed = write_step(request, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "disk full");
  // The first refused write ends the export, and its text comes back as the error of write_step.
  EXPECT_EQ(failing.writes, 1u);

  {
    // A callback that returns false asks for a cancel. The block ends the reporter's life before
    // the STL export below, which has to run through.
    const progress::ProgressScope scope =
        progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
    MemorySink cancelled;
    const auto out = write_step(request, cancelled);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, core::CoreErrorKind::Cancelled);
  }

  ExportRequest stl;
  stl.format = core::MeshFormat::Stl;
  ExportBody body;
  body.shape = MeshPart{"", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, std::nullopt};
  stl.bodies = {body};
  MemorySink stl_sink;
  ASSERT_TRUE(write_step(stl, stl_sink));
  // For a format other than STEP, write_step has to deliver the bytes that export_bodies makes of
  // the same bodies.
  const auto expected = mesh_write::export_bodies(core::MeshFormat::Stl, "", stl.bodies, {});
  ASSERT_TRUE(expected);
  EXPECT_EQ(stl_sink.text, std::string(expected->begin(), expected->end()));
}

}  // namespace
}  // namespace corvantile::step
