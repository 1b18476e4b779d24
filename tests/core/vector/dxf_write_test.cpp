/*
 * Checks the DXF writer at two levels. The DxfRecords tests call the record functions directly on
 * a DxfWriter and compare the text that collects in its entities string, while the DxfWrite tests
 * send whole sketches through write_dxf and look at the file, the report and the notes. Expected
 * text is spelled out as group code and value lines, so spacing, order and handles all count.
 * Handles come from one counter that starts at 0x100 in a new writer, so a record's handle depends
 * on what was written before it. Some tests split the file into pairs, or read it back, to check
 * meaning rather than layout.
 */
#include <gtest/gtest.h>

#include "core/progress.h"
#include "core/util/math_constants.h"
#include "core/vector/dxf.h"
#include "core/vector/dxf_read.h"
#include "support/sketch_test_util.h"

namespace corvantile::dxf {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using options::DxfVersion;
using testing::make_path;
using testing::sketch_of;
using testing::square_path;

// A failed write is recorded as a test failure but does not stop the test: the caller gets an
// empty output, so its later checks fail too instead of reading a missing value. Tests that expect
// an error call write_dxf themselves.
core::ConversionOutput write(const geom2d::VectorSketch& s, const options::VectorOptions& o = {}) {
  core::CoreResult<core::ConversionOutput> r = write_dxf(s, o);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : core::ConversionOutput{};
}

std::string text_of(const core::ConversionOutput& out) {
  return std::string(out.data.begin(), out.data.end());
}

// The entity records of a file (from the ENTITIES section, or the block):
// the type of each entity head, in order.
std::vector<std::string> entity_types(const std::string& file) {
  const std::vector<dxf_read::DxfPair> pairs = dxf_read::split_pairs(file).value();
  std::vector<std::string> out;
  bool in_entities = false;
  // Stops one pair early because the section test reads pairs[i + 1]. Writing it as i + 1 < size()
  // also holds for an empty list, where size() - 1 would wrap round. The last pair, the EOF
  // marker, is therefore not looked at.
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i) {
    // The pair after a SECTION head holds the section's name, so each new section sets or clears
    // the flag. In R12 files the VERTEX and SEQEND records have heads of their own and are listed
    // as well.
    if (pairs[i].code == 0 && pairs[i].value == "SECTION") in_entities = pairs[i + 1].value == "ENTITIES";
    if (in_entities && pairs[i].code == 0 && pairs[i].value != "SECTION" && pairs[i].value != "ENDSEC") {
      out.emplace_back(pairs[i].value);
    }
  }
  return out;
}

// Numbers have at most seven decimals and at least one, with no exponent even at 1e20. Values that
// round to zero lose their minus sign. 0.00390625 is exact in binary and lies halfway between two
// results, so it goes to the even digit: 0.0039062.
TEST(DxfRecords, NumberFormat) {
  const std::pair<double, const char*> cases[] = {{3, "3.0"},
                                                  {0.1, "0.1"},
                                                  {-0.00000004, "0.0"},
                                                  {0.00000004, "0.0"},
                                                  {1.23456789, "1.2345679"},
                                                  {100, "100.0"},
                                                  {1.0 / 3, "0.3333333"},
                                                  {2 * kPi, "6.2831853"},
                                                  {-2.5, "-2.5"},
                                                  {0.00390625, "0.0039062"},
                                                  {1e20, "100000000000000000000.0"},
                                                  {0, "0.0"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(format_number(v), want) << v;
}

// Outer blanks are trimmed and characters that are not allowed become underscores. R2000 keeps
// letter case and accented letters; R12 also upper-cases, cuts at 31 characters and replaces É by
// a single underscore, although it is two bytes in UTF-8. A name of blanks only comes out empty,
// and callers have to handle that.
TEST(DxfRecords, SymbolNames) {
  struct Case {
    std::string in;
    std::string r2000;
    std::string r12;
  };
  const Case cases[] = {
      {" my/part ", "my_part", "MY_PART"},
      {"layer:1", "layer_1", "LAYER_1"},
      {std::string(40, 'a'), std::string(40, 'a'), std::string(31, 'A')},
      {"   ", "", ""},
      {"Ébauche|x", "Ébauche_x", "_BAUCHE_X"},
      {"a\tb\x01", "a_b_", "A_B_"},
      {"$ok-_", "$ok-_", "$OK-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(symbol_name(c.in, DxfVersion::R2000), c.r2000) << c.in;
    EXPECT_EQ(symbol_name(c.in, DxfVersion::R12), c.r12) << c.in;
  }
}

// A layer is created on first use and keeps the value given then, so the red passed for the second
// "A" is ignored. A blank name falls back to layer "0", and current_layer is an index into layers.
TEST(DxfRecords, LayersKeepTheirFirstColour) {
  DxfWriter w;
  use_layer(w, "A", 0);
  use_layer(w, "A", colored_layer(255, 0, 0));
  use_layer(w, "   ", colored_layer(1, 2, 3));
  ASSERT_EQ(w.layers.size(), 2u);
  EXPECT_EQ(w.layers[0].value, 0u);
  EXPECT_EQ(w.layers[1].name, "0");
  EXPECT_EQ(w.current_layer, 1u);
  // The low bit marks that a colour is set, which keeps black apart from 0, "no colour". Red sits
  // in the lowest colour byte: (255 + 256 * 128) << 8 is 8453888, and the flag makes it 8453889.
  EXPECT_EQ(colored_layer(255, 128, 0), 1u | (255u + 256u * 128u) << 8);
}

TEST(DxfRecords, PolylineRecords) {
  // A bulge belongs to the vertex where its segment starts and is the tangent of a quarter of the
  // arc's angle. The 1 on the middle vertex makes a half circle from (1,0) to (2,0).
  const polyline::BulgeVertex v[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}};
  DxfWriter w;
  use_layer(w, "L", 0);
  write_polyline(w, v, false);
  // Code 42 is written only for the vertex with a bulge; readers take a missing one as 0. The
  // record carries handle 100 and names 1F as its owner.
  EXPECT_EQ(w.entities,
            "  0\nLWPOLYLINE\n  5\n100\n330\n1F\n100\nAcDbEntity\n  8\nL\n100\nAcDbPolyline\n 90\n3\n 70\n0\n"
            " 43\n0.0\n 10\n0.0\n 20\n0.0\n 10\n1.0\n 20\n0.0\n 42\n1.0\n 10\n2.0\n 20\n0.0\n");
  DxfWriter r12;
  r12.version = DxfVersion::R12;
  use_layer(r12, "L", 0);
  write_polyline(r12, v, true);
  // R12 spreads the polyline over a head, one VERTEX per point and a closing SEQEND, each
  // repeating the layer. None of them has a handle or subclass marker, so next_handle stays at
  // 0x100, and the whole group counts as one entity.
  EXPECT_EQ(r12.entities,
            "  0\nPOLYLINE\n  8\nL\n 66\n1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n1\n"
            "  0\nVERTEX\n  8\nL\n 10\n0.0\n 20\n0.0\n 30\n0.0\n"
            "  0\nVERTEX\n  8\nL\n 10\n1.0\n 20\n0.0\n 30\n0.0\n 42\n1.0\n"
            "  0\nVERTEX\n  8\nL\n 10\n2.0\n 20\n0.0\n 30\n0.0\n  0\nSEQEND\n  8\nL\n");
  EXPECT_EQ(r12.entity_count, 1u);
  EXPECT_EQ(r12.next_handle, 0x100u);
}

TEST(DxfRecords, SplineArcAndHandles) {
  DxfWriter w;
  use_layer(w, "0", 0);
  // The pieces meet at (3,0), which is stored once, so two cubics give 4 + 3 = 7 control points. A
  // cubic spline needs 7 + 3 + 1 = 11 knots: four at 0, three at the joint 0.5 and four at 1.
  const CubicPiece pieces[] = {{{0, 0}, {1, 1}, {2, 1}, {3, 0}}, {{3, 0}, {4, -1}, {5, -1}, {6, 0}}};
  write_spline(w, pieces, false);
  const std::string& t = w.entities;
  EXPECT_NE(t.find(" 72\n11\n 73\n7\n"), std::string::npos);
  EXPECT_NE(t.find(" 40\n0.0\n 40\n0.0\n 40\n0.0\n 40\n0.0\n 40\n0.5\n 40\n0.5\n 40\n0.5\n 40\n1.0\n "
                   "40\n1.0\n 40\n1.0\n"
                   " 40\n1.0\n"),
            std::string::npos);
  // The tolerances need ten decimals; with the seven of format_number they would be written as
  // 0.0.
  EXPECT_NE(t.find(" 42\n0.0000000001\n 43\n0.0000000001\n 44\n0.0000000001\n"), std::string::npos);

  w.entities.clear();
  // DXF arcs are in degrees and always run counterclockwise. The start of -90 degrees is brought
  // into range as 270.
  write_arc(w, ArcSeg{{0, 0}, 1, -kPi / 2, 0, true});
  EXPECT_NE(w.entities.find("100\nAcDbArc\n 50\n270.0\n 51\n0.0\n"), std::string::npos) << w.entities;
  w.entities.clear();
  // This arc runs clockwise from 90 to 0, so its ends are swapped to describe the same curve
  // counterclockwise.
  write_arc(w, ArcSeg{{0, 0}, 1, kPi / 2, 0, false});
  EXPECT_NE(w.entities.find(" 50\n0.0\n 51\n90.0\n"), std::string::npos);

  while (w.next_handle < 0x1FF) write_line(w, {0, 0}, {1, 1});
  w.entities.clear();
  // The loop above used up handles until the counter reached 0x1FF, so this line shows that
  // handles are upper-case hexadecimal.
  write_line(w, {0, 0}, {1, 1});
  EXPECT_TRUE(w.entities.starts_with("  0\nLINE\n  5\n1FF\n"));
}

// One cubic covers at most a quarter turn. An empty or NaN sweep still gives one piece, and a huge
// one stops at 1024, which bounds the memory a bad angle can use.
TEST(DxfRecords, EllipseToCubicsPieceCounts) {
  EXPECT_EQ(ellipse_to_cubics({0, 0}, {2, 0}, 0.5, 0, 2 * kPi).segs.size(), 4u);
  EXPECT_EQ(ellipse_to_cubics({0, 0}, {2, 0}, 0.5, 0, kPi / 2).segs.size(), 1u);
  EXPECT_EQ(ellipse_to_cubics({0, 0}, {2, 0}, 0.5, 1, 1).segs.size(), 1u);
  EXPECT_EQ(ellipse_to_cubics({0, 0}, {2, 0}, 0.5, 0, 1e12).segs.size(), 1024u);
  EXPECT_EQ(ellipse_to_cubics({0, 0}, {2, 0}, 0.5, 0, NAN).segs.size(), 1u);
  const EllipseCubics e = ellipse_to_cubics({1, 1}, {2, 0}, 0.5, 0, kPi);
  EXPECT_EQ(e.start, (geom2d::Point2{3, 1}));
  // The first of the two pieces ends at a quarter turn. The minor axis is half of the major one, 1
  // long, so the point is (1,1) + (0,1) = (1,2).
  EXPECT_NEAR(std::get<CubicSeg>(e.segs[0]).to.y, 2.0, 1e-12);
}

TEST(DxfWrite, SquareR2000) {
  const core::ConversionOutput out = write(sketch_of({square_path(0, 0, 10)}));
  const std::string t = text_of(out);
  EXPECT_NE(
      t.find(
          "  0\nLWPOLYLINE\n  5\n100\n330\n1F\n100\nAcDbEntity\n  8\n0\n100\nAcDbPolyline\n 90\n4\n 70\n1\n"
          " 43\n0.0\n 10\n0.0\n 20\n0.0\n 10\n10.0\n 20\n0.0\n 10\n10.0\n 20\n10.0\n 10\n0.0\n 20\n10.0\n"
          "  0\nENDSEC\n"),
      std::string::npos);
  // The seed must lie above every handle in the file. The polyline took 100 and the layer record
  // 101, so the layer got its number after the entity although its table stands earlier in the
  // file.
  EXPECT_NE(t.find("  9\n$HANDSEED\n  5\n103\n"), std::string::npos);
  EXPECT_NE(
      t.find("  0\nTABLE\n  2\nLAYER\n  5\n2\n330\n0\n100\nAcDbSymbolTable\n 70\n1\n  0\nLAYER\n  5\n101\n"),
      std::string::npos);
  EXPECT_NE(t.find("  9\n$EXTMAX\n 10\n10.0\n 20\n10.0\n 30\n0.0\n"), std::string::npos);
  EXPECT_TRUE(t.starts_with("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n"));
  EXPECT_TRUE(t.ends_with("  0\nEOF\n"));
  EXPECT_EQ(out.report.output_entities, 1u);
  EXPECT_TRUE(out.report.notes.empty());
  EXPECT_EQ(entity_types(t), (std::vector<std::string>{"LWPOLYLINE"}));
}

TEST(DxfWrite, SquareR12) {
  options::VectorOptions o;
  o.dxf_version = DxfVersion::R12;
  const core::ConversionOutput out = write(sketch_of({square_path(0, 0, 10)}), o);
  // The whole file is compared, so any change to a header variable, table or record order shows up
  // here. The text style's code 4 has an empty value, but its blank line must stay: without it,
  // every later code and value would be paired wrongly.
  const std::string want =
      "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  9\n$INSUNITS\n 70\n4\n"
      "  9\n$EXTMIN\n 10\n0.0\n 20\n0.0\n 30\n0.0\n  9\n$EXTMAX\n 10\n10.0\n 20\n10.0\n 30\n0.0\n  "
      "0\nENDSEC\n"
      "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLTYPE\n 70\n1\n  0\nLTYPE\n  2\nCONTINUOUS\n 70\n0\n"
      "  3\nSolid line\n 72\n65\n 73\n0\n 40\n0.0\n  0\nENDTAB\n  0\nTABLE\n  2\nLAYER\n 70\n1\n"
      "  0\nLAYER\n  2\n0\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n  0\nENDTAB\n  0\nTABLE\n  2\nSTYLE\n 70\n1\n"
      "  0\nSTYLE\n  2\nSTANDARD\n 70\n0\n 40\n0.0\n 41\n1.0\n 50\n0.0\n 71\n0\n 42\n2.5\n  3\ntxt\n  4\n\n"
      "  0\nENDTAB\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"
      "  0\nPOLYLINE\n  8\n0\n 66\n1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n1\n"
      "  0\nVERTEX\n  8\n0\n 10\n0.0\n 20\n0.0\n 30\n0.0\n  0\nVERTEX\n  8\n0\n 10\n10.0\n 20\n0.0\n "
      "30\n0.0\n"
      "  0\nVERTEX\n  8\n0\n 10\n10.0\n 20\n10.0\n 30\n0.0\n  0\nVERTEX\n  8\n0\n 10\n0.0\n 20\n10.0\n "
      "30\n0.0\n"
      "  0\nSEQEND\n  8\n0\n  0\nENDSEC\n  0\nEOF\n";
  EXPECT_EQ(text_of(out), want);
  ASSERT_EQ(out.report.notes.size(), 1u);
  // The note depends on the version, not on the content: this square has no curves.
  EXPECT_EQ(out.report.notes[0].message,
            "R12 has no SPLINE or ELLIPSE entity; free-form curves were flattened to polylines");
}

TEST(DxfWrite, CirclesAndEllipses) {
  // Two half arcs, which the default and Arcs modes must merge into one CIRCLE.
  const Path2D circle =
      make_path({1, 0}, {ArcSeg{{0, 0}, 1, 0, kPi, true}, ArcSeg{{0, 0}, 1, kPi, 2 * kPi, true}}, true);
  options::VectorOptions o;
  EXPECT_EQ(entity_types(text_of(write(sketch_of({circle}), o))), (std::vector<std::string>{"CIRCLE"}));
  o.curves = options::CurveMode::Arcs;
  EXPECT_EQ(entity_types(text_of(write(sketch_of({circle}), o))), (std::vector<std::string>{"CIRCLE"}));
  o.curves = options::CurveMode::Spline;
  const std::string spline = text_of(write(sketch_of({circle}), o));
  // Spline mode does not look for circles, so the halves stay as a closed polyline of two
  // vertices, each with bulge tan(180 / 4 degrees) = 1.
  EXPECT_NE(
      spline.find(" 90\n2\n 70\n1\n 43\n0.0\n 10\n1.0\n 20\n0.0\n 42\n1.0\n 10\n-1.0\n 20\n0.0\n 42\n1.0\n"),
      std::string::npos)
      << spline;

  // Four cubics of an ellipse with semi-axes 20 and 10.
  const dxf::EllipseCubics e = ellipse_to_cubics({0, 0}, {20, 0}, 0.5, 0, 2 * kPi);
  const Path2D ellipse = make_path(e.start, e.segs, true);
  const core::ConversionOutput r2000 = write(sketch_of({ellipse}));
  const std::string t = text_of(r2000);
  EXPECT_EQ(entity_types(t), (std::vector<std::string>{"ELLIPSE"}));
  // Codes 11 to 31 give the end of the major axis relative to the centre, 40 the ratio 10 / 20,
  // and 41 and 42 the parameter range in radians, here a full turn.
  EXPECT_NE(t.find(" 11\n20.0\n 21\n0.0\n 31\n0.0\n210\n0.0\n220\n0.0\n230\n1.0\n 40\n0.5\n 41\n0.0\n "
                   "42\n6.2831853\n"),
            std::string::npos);
  EXPECT_EQ(r2000.report.arcs_recognized, 1u);
  options::VectorOptions r12;
  r12.dxf_version = DxfVersion::R12;
  const core::ConversionOutput flat = write(sketch_of({ellipse}), r12);
  // Only the first type is compared because the vertices of the flattened curve follow in the
  // list. The ellipse still counts as recognized below, even though R12 cannot store it.
  EXPECT_EQ(entity_types(text_of(flat)).front(), "POLYLINE");
  EXPECT_NE(text_of(flat).find("  0\nPOLYLINE\n  8\n0\n 66\n1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n1\n"),
            std::string::npos);
  EXPECT_EQ(flat.report.arcs_recognized, 1u);
}

TEST(DxfWrite, SeparateEntities) {
  const Path2D mixed =
      make_path({0, 0}, {LineSeg{{1, 0}}, CubicSeg{{2, 1}, {3, 1}, {4, 0}}, LineSeg{{5, 0}}});
  // A spline cannot be part of a polyline, so the path is cut around it. A run of one line becomes
  // a LINE, while two or more in a row become an LWPOLYLINE.
  EXPECT_EQ(entity_types(text_of(write(sketch_of({mixed})))),
            (std::vector<std::string>{"LINE", "SPLINE", "LINE"}));
  const Path2D two_lines = make_path(
      {0, 0}, {LineSeg{{1, 0}}, LineSeg{{1, 1}}, CubicSeg{{2, 1}, {3, 1}, {4, 0}}, LineSeg{{5, 0}}});
  EXPECT_EQ(entity_types(text_of(write(sketch_of({two_lines})))),
            (std::vector<std::string>{"LWPOLYLINE", "SPLINE", "LINE"}));

  options::VectorOptions o;
  // Without joined profiles the arc is written on its own, but the three lines after it still form
  // one polyline, which gives two entities.
  o.join_profiles = false;
  const Path2D arcs = make_path(
      {0, 1}, {ArcSeg{{0, 0}, 1, kPi / 2, 0, false}, LineSeg{{2, 0}}, LineSeg{{2, -1}}, LineSeg{{3, -1}}});
  const core::ConversionOutput out = write(sketch_of({arcs}), o);
  EXPECT_EQ(entity_types(text_of(out)), (std::vector<std::string>{"ARC", "LWPOLYLINE"}));
  EXPECT_NE(text_of(out).find(" 50\n0.0\n 51\n90.0\n"), std::string::npos);
  EXPECT_EQ(out.report.output_entities, 2u);
}

TEST(DxfWrite, FullTurnArcsAreSplit) {
  // An open path of one whole turn, and a closed one with a lead-in line
  // (kept as it is when no circles are sought).
  const Path2D open_turn = make_path({1, 0}, {ArcSeg{{0, 0}, 1, 0, 0, true}});
  const Path2D keyhole =
      make_path({2, 0}, {LineSeg{{1, 0}}, ArcSeg{{0, 0}, 1, 0, 0, false}, LineSeg{{2, 0}}}, true);
  for (const bool join : {true, false}) {
    options::VectorOptions o;
    o.join_profiles = join;
    o.curves = options::CurveMode::Spline;
    const std::string t = text_of(write(sketch_of({open_turn, keyhole}), o));
    const std::vector<dxf_read::DxfPair> pairs = dxf_read::split_pairs(t).value();
    bool entities = false;
    for (const dxf_read::DxfPair& p : pairs) {
      // Code 42 means a bulge only among these entities; elsewhere it has other uses, such as the
      // 2.5 of the text style in the R12 file above. The section name is therefore tracked first.
      if (p.code == 2) entities = p.value == "ENTITIES";
      if (entities && p.code == 42) {
        // A bulge of 1 is a half turn, so this limit means that no written arc segment exceeds 180
        // degrees.
        EXPECT_LE(std::abs(std::stod(std::string(p.value))), 1.0) << p.value;
      }
    }
    // Read back, both keep their length: two turns of radius 1 and the lines.
    const geom2d::RawSketch back = dxf_read::read_dxf(t, {}).value();
    double length = 0;
    for (const Path2D& p : back.paths) length += testing::path_length(p);
    EXPECT_NEAR(length, 2 * (2 * kPi) + 2, 1e-3) << join;
  }
}

TEST(DxfWrite, LayersNotesAndColours) {
  options::VectorOptions o;
  const core::ConversionOutput out =
      write(sketch_of({square_path(0, 0, 1, "A"), square_path(2, 0, 1, "B")}, {{"B", 255, 128, 0}}), o);
  const std::string t = text_of(out);
  ASSERT_EQ(out.report.notes.size(), 1u);
  // The note lists the layers in use, while the table also holds layer 0, as the next check shows.
  EXPECT_EQ(out.report.notes[0].message, "2 layer(s): A, B");
  EXPECT_NE(t.find("  2\n0\n 70\n0\n 62\n7\n  6\nContinuous\n"), std::string::npos);
  // Code 420 packs the colour with red in the highest byte: 255 * 65536 + 128 * 256 + 0 =
  // 16744448. That is the reverse of the byte order in colored_layer.
  EXPECT_NE(t.find("  2\nB\n 70\n0\n 62\n7\n420\n16744448\n  6\nContinuous\n"), std::string::npos);

  o.layer_by = options::LayerSource::Id;
  const core::ConversionOutput zero = write(sketch_of({square_path(0, 0, 1)}), o);
  ASSERT_EQ(zero.report.notes.size(), 1u);
  // Once layers are asked for by id, the note appears even if layer 0 is the only one; with
  // default options the same kind of square gives no note.
  EXPECT_EQ(zero.report.notes[0].message, "1 layer(s): 0");

  o = {};
  o.layer = "CUT";
  const core::ConversionOutput cut =
      write(sketch_of({square_path(0, 0, 1, "X"), square_path(0, 0, 1, "Y")}), o);
  // The layer set in the options is listed first, although both paths bring names of their own.
  EXPECT_EQ(cut.report.notes.at(0).message, "3 layer(s): CUT, X, Y");
}

TEST(DxfWrite, NamedBlock) {
  options::VectorOptions o;
  o.name = "part 1";
  const core::ConversionOutput out = write(sketch_of({square_path(0, 0, 1)}), o);
  const std::string t = text_of(out);
  EXPECT_EQ(out.name, "part 1");
  // The block's own records use the fixed handles 30 to 33, below the counter's start at 100. The
  // geometry is owned by block record 30 instead of 1F, and only the INSERT belongs to 1F.
  EXPECT_NE(
      t.find("  0\nBLOCK_RECORD\n  5\n30\n330\n1\n100\nAcDbSymbolTableRecord\n100\nAcDbBlockTableRecord\n"
             "  2\npart 1\n"),
      std::string::npos);
  EXPECT_NE(t.find("  0\nBLOCK\n  5\n31\n330\n30\n"), std::string::npos);
  EXPECT_NE(t.find("  0\nLWPOLYLINE\n  5\n100\n330\n30\n"), std::string::npos);
  EXPECT_NE(t.find("  0\nENDBLK\n  5\n32\n330\n30\n"), std::string::npos);
  EXPECT_NE(
      t.find(
          "  0\nINSERT\n  5\n33\n330\n1F\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockReference\n  2\npart 1\n"),
      std::string::npos);
  EXPECT_EQ(out.report.notes.back().message, "geometry wrapped in block 'part 1'");

  o.dxf_version = DxfVersion::R12;
  EXPECT_NE(text_of(write(sketch_of({square_path(0, 0, 1)}), o)).find("  0\nINSERT\n  8\n0\n  2\nPART_1\n"),
            std::string::npos);
  // A name that is blank after trimming means no block at all. R12 is still set, so its flattening
  // note remains, and the notes are searched for the word "block" rather than expected to be
  // empty.
  o.name = "   ";
  const core::ConversionOutput none = write(sketch_of({square_path(0, 0, 1)}), o);
  EXPECT_EQ(text_of(none).find("INSERT"), std::string::npos);
  for (const core::Note& n : none.report.notes) EXPECT_EQ(n.message.find("block"), std::string::npos);
}

TEST(DxfWrite, CancelledWriteIsNoFile) {
  std::vector<Path2D> many;
  // There must be more than 4096 paths, or the second announcement would not come.
  for (int i = 0; i < 5000; ++i) many.push_back(square_path(i, 0, 1));
  const geom2d::VectorSketch s = sketch_of(many);
  int calls = 0;
  // The scope needs a name so that the reporter stays installed during the write. It is declared
  // after calls, which its callback refers to, and is therefore destroyed first.
  progress::ProgressScope scope =
      progress::install_reporter(progress::make_callback([&](std::string_view, double f) {
        ++calls;
        return f < 0.5;  // stop at the second announcement, at path 4096
      }));
  const core::CoreResult<core::ConversionOutput> r = write_dxf(s, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::Cancelled);
  // Exactly two calls: the first lets the write go on, the second refuses, and nothing is
  // announced after that.
  EXPECT_EQ(calls, 2);
}

// The counterpart to the cancelled write: a reporter that keeps agreeing must not change the
// result. Neighbouring squares share an edge, yet each is still written as its own entity.
TEST(DxfWrite, ProgressWithoutCancelWritesEverything) {
  std::vector<Path2D> many;
  for (int i = 0; i < 5000; ++i) many.push_back(square_path(i, 0, 1));
  progress::ProgressScope scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return true; }));
  const core::CoreResult<core::ConversionOutput> r = write_dxf(sketch_of(many), {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->report.output_entities, 5000u);
}

}  // namespace
}  // namespace corvantile::dxf
