/*
 * Checks how parsed flag records become the option records that conversions take. Each test fills
 * an args struct by hand or passes raw text, runs one converter and compares the result with
 * expected fields, so the command-line parser is not involved. The depth and analysis units
 * converters can fail, and their tests pin the error texts too. The tests share no state, and a
 * converter's result depends here only on its arguments.
 */
#include "cli/arg_options.h"

#include <gtest/gtest.h>

#include "core/util/numfmt.h"

namespace corvantile::arg_options {
namespace {

// Keeps the sign of a negative zero, which is how the "-0" depth case can tell that the sign
// survived.
std::string numfmt_trim(double v) {
  return numfmt::shortest_plain(v);
}

TEST(ArgOptions, NoFlagsGiveTheDefaults) {
  options::VectorOptions v = sketch_options_from_args({}, {});
  EXPECT_EQ(v, options::VectorOptions{});
  // Without a name in the common options, the mesh name comes from the input path: the folder and
  // the last extension go, while inner dots and spaces stay.
  options::MeshOptions m = mesh_options_from_args({}, "models/Bracket rev.final.stl", {});
  options::MeshOptions expect;
  expect.name = "Bracket rev.final";
  EXPECT_EQ(m, expect);
}

TEST(ArgOptions, FlagsReachTheirFields) {
  args::VectorArgs v;
  v.keep_duplicates = true;
  v.no_simplify = true;
  v.layer_by = args::LayerBy::Color;
  v.dxf_version = args::DxfVersionArg::R12;
  // The byte 0xFF is not valid UTF-8, so the text form of the folder must hold U+FFFD, the bytes
  // EF BF BD, in its place.
  v.font_dir = std::filesystem::path("fonts\xff");
  args::Common common;
  common.name = "Widget";
  options::VectorOptions o = sketch_options_from_args(v, common);
  EXPECT_FALSE(o.delete_duplicates);
  EXPECT_FALSE(o.simplify);
  EXPECT_TRUE(o.close_paths);
  EXPECT_EQ(o.layer_by, options::LayerSource::Color);
  EXPECT_EQ(o.dxf_version, options::DxfVersion::R12);
  EXPECT_EQ(o.font_dir, "fonts\xEF\xBF\xBD");
  EXPECT_EQ(o.name, "Widget");

  for (auto [arg, want] : {std::pair{args::LayerBy::Id, options::LayerSource::Id},
                           std::pair{args::LayerBy::None, options::LayerSource::None}}) {
    args::VectorArgs l;
    l.layer_by = arg;
    EXPECT_EQ(sketch_options_from_args(l, {}).layer_by, want);
  }

  args::MeshArgs m;
  m.no_simplify = true;
  m.units = args::MeshUnits::Cm;
  m.origin = args::MeshOrigin::BottomCenter;
  // A given name wins over the file stem, which would be "x" here.
  options::MeshOptions mo = mesh_options_from_args(m, "x.stl", common);
  EXPECT_FALSE(mo.simplify_edges);
  EXPECT_EQ(mo.units, options::LengthUnit::Cm);
  EXPECT_EQ(mo.origin, options::OriginMode::BottomCenter);
  EXPECT_EQ(mo.name, "Widget");
}

// A leading dot starts no extension, so ".hidden" stays whole. Paths that end in ".." or a slash
// have no usable file name and give "part".
TEST(ArgOptions, FileStems) {
  EXPECT_EQ(file_stem_or_part("part.stl"), "part");
  EXPECT_EQ(file_stem_or_part("scan.tar.stl"), "scan.tar");
  EXPECT_EQ(file_stem_or_part(".hidden"), ".hidden");
  EXPECT_EQ(file_stem_or_part("README"), "README");
  EXPECT_EQ(file_stem_or_part("a/.."), "part");
  EXPECT_EQ(file_stem_or_part("dir/"), "part");
}

TEST(ArgOptions, DepthGrammar) {
  struct Case {
    std::string text;
    std::string expect;  // "depth; layer=mm …" or the error
  };
  // Items are split at commas and blank ones skipped. A bare number or "default", in either case,
  // sets the overall depth, and the last one wins: "2, ,Default=4" gives 4. Other keys add layer
  // depths in order, repeats included. With no overall depth it stays 3, and the first bad item
  // decides the error.
  const Case cases[] = {
      {"3", "3"},
      {"FILL_FF0000=3,default=1", "1; FILL_FF0000=3"},
      {"2, ,Default=4", "4"},
      {",,", "3"},
      {"0", "0"},
      {"-0", "-0"},
      {"a=2,a=3", "3; a=2 a=3"},
      {" top = 1.5 \u3000", "3; top=1.5"},
      {"-1", "invalid option: depth '-1' must be zero or more mm"},
      {"inf", "invalid option: depth 'inf' must be zero or more mm"},
      {"NaN", "invalid option: depth 'NaN' must be zero or more mm"},
      {"abc", "invalid option: depth 'abc' is not a number of mm"},
      {"2,x=bad,y=-1", "invalid option: depth 'bad' is not a number of mm"},
  };
  for (const Case& c : cases) {
    auto r = extrude_options_from_args(c.text, std::nullopt, {});
    std::string got;
    if (!r) {
      got = core::display_core_error(r.error());
      EXPECT_EQ(r.error().kind, core::CoreErrorKind::InvalidOption);
    } else {
      got = numfmt_trim(r->depth);
      if (!r->layer_depths.empty()) {
        got += ";";
        for (const options::LayerDepth& l : r->layer_depths)
          got += " " + l.layer + "=" + numfmt_trim(l.depth);
      }
    }
    EXPECT_EQ(got, c.expect) << c.text;
  }
  EXPECT_EQ(extrude_options_from_args("3", std::filesystem::path("art/logo.svg"), {})->name, "logo");
  EXPECT_EQ(extrude_options_from_args("3", std::nullopt, {})->name, "part");
}

TEST(ArgOptions, AnalyzeUnitsGoToTheGroupsThatKnowThem) {
  struct Case {
    std::string units;
    std::optional<args::VectorUnits> vector;
    std::optional<args::MeshUnits> mesh;
  };
  // A unit that only one group knows leaves the other group's units empty, while the scale goes to
  // both.
  const Case cases[] = {
      {"MM", args::VectorUnits::Mm, args::MeshUnits::Mm},
      {"in", args::VectorUnits::In, args::MeshUnits::In},
      {"css", args::VectorUnits::Css, std::nullopt},
      {"cm", std::nullopt, args::MeshUnits::Cm},
      {"Auto", args::VectorUnits::Auto, args::MeshUnits::Auto},
  };
  for (const Case& c : cases) {
    args::AnalyzeArgs a;
    a.units = c.units;
    a.scale = 2;
    auto r = analyze_args_to_groups(a);
    ASSERT_TRUE(r) << c.units;
    EXPECT_EQ(r->first.units, c.vector) << c.units;
    EXPECT_EQ(r->second.units, c.mesh) << c.units;
    EXPECT_EQ(r->first.scale, 2);
    EXPECT_EQ(r->second.scale, 2);
  }
  args::AnalyzeArgs px;
  px.units = "px";
  auto r = analyze_args_to_groups(px);
  ASSERT_FALSE(r);
  EXPECT_EQ(cli_error::message_form(r.error()),
            "unknown units 'px'; use auto, css, mm, in (vector) or auto, mm, cm, m, in (mesh)");
  EXPECT_EQ(cli_error::error_code(r.error()), "internal");
}

}  // namespace
}  // namespace corvantile::arg_options
