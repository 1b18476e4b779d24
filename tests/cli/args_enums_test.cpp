#include <gtest/gtest.h>

#include "cli/args/definition.h"
#include "cli/args/enums.h"
#include "cli/cmdline/parse.h"

namespace corvantile::args {
namespace {

template <typename E>
std::string names() {
  std::string out;
  for (E v : all_values<E>()) out += (out.empty() ? "" : " ") + std::string(name_of(v));
  return out;
}

template <typename E>
std::string aliases() {
  std::string out;
  for (E v : all_values<E>()) {
    for (std::string_view a : entry(v).aliases) {
      out += (out.empty() ? "" : " ") + std::string(a) + "=" + std::string(name_of(v));
    }
  }
  return out;
}

TEST(ArgsEnums, NamesAndAliasesInDeclarationOrder) {
  struct Row {
    std::string type;
    std::string names;
    std::string aliases;
  };
  const Row rows[] = {
      {"OutputFormat", names<OutputFormat>(), aliases<OutputFormat>()},
      {"LayerBy", names<LayerBy>(), aliases<LayerBy>()},
      {"StrokeMode", names<StrokeMode>(), aliases<StrokeMode>()},
      {"CurveMode", names<CurveMode>(), aliases<CurveMode>()},
      {"VectorUnits", names<VectorUnits>(), aliases<VectorUnits>()},
      {"SketchOrigin", names<SketchOrigin>(), aliases<SketchOrigin>()},
      {"DxfVersionArg", names<DxfVersionArg>(), aliases<DxfVersionArg>()},
      {"MeshUnits", names<MeshUnits>(), aliases<MeshUnits>()},
      {"UpAxisArg", names<UpAxisArg>(), aliases<UpAxisArg>()},
      {"MeshOrigin", names<MeshOrigin>(), aliases<MeshOrigin>()},
      {"ViewArg", names<ViewArg>(), aliases<ViewArg>()},
      {"BackgroundArg", names<BackgroundArg>(), aliases<BackgroundArg>()},
      {"SizeUnits", names<SizeUnits>(), aliases<SizeUnits>()},
      {"AxisArg", names<AxisArg>(), aliases<AxisArg>()},
      {"AlignArg", names<AlignArg>(), aliases<AlignArg>()},
      {"ShapeView", names<ShapeView>(), aliases<ShapeView>()},
      {"ExportTarget", names<ExportTarget>(), aliases<ExportTarget>()},
      {"TelemetryAction", names<TelemetryAction>(), aliases<TelemetryAction>()},
  };
  const Row expected[] = {
      {"OutputFormat", "dxf svg svgz step stl stl-ascii 3mf obj ply gltf glb", "stp=step"},
      {"LayerBy", "id color none", "colour=color"},
      {"StrokeMode", "centerline to-path drop", ""},
      {"CurveMode", "auto spline polyline arcs", ""},
      {"VectorUnits", "auto css mm in", ""},
      {"SketchOrigin", "canvas min center", "centre=center"},
      {"DxfVersionArg", "r12 r2000", ""},
      {"MeshUnits", "auto mm cm m in", ""},
      {"UpAxisArg", "auto z y", ""},
      {"MeshOrigin", "keep min center bottom-center", "centre=center bottom-centre=bottom-center"},
      {"ViewArg", "iso top bottom front back left right", ""},
      {"BackgroundArg", "light dark transparent", ""},
      {"SizeUnits", "mm in", ""},
      {"AxisArg", "x y z", ""},
      {"AlignArg", "left center right", "centre=center"},
      {"ShapeView", "sketch extrude solidify section project", ""},
      {"ExportTarget", "generic shapr3d fusion onshape freecad solidworks bambu", ""},
      {"TelemetryAction", "on off status", ""},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].names, expected[i].names) << expected[i].type;
    EXPECT_EQ(rows[i].aliases, expected[i].aliases) << expected[i].type;
  }
  EXPECT_EQ(static_cast<int>(OutputFormat::Glb), 10);
  EXPECT_EQ(static_cast<int>(LayerBy::Color), 1);
  EXPECT_EQ(entry(TelemetryAction::Status).help,
            "Say whether telemetry is on, why, and where the setting lives");
  EXPECT_EQ(entry(OutputFormat::Dxf).help, "");
}

TEST(ArgsEnums, MatchingIsExactUnlessCaseIsIgnored) {
  EXPECT_EQ(from_name<OutputFormat>("stp"), OutputFormat::Step);
  EXPECT_EQ(from_name<LayerBy>("colour"), LayerBy::Color);
  EXPECT_EQ(from_name<MeshOrigin>("bottom-centre"), MeshOrigin::BottomCenter);
  EXPECT_FALSE(from_name<SketchOrigin>("bottom-centre"));
  for (const char* bad : {"Color", "COLOUR", "colo", "", " color", "color "}) {
    EXPECT_FALSE(from_name<LayerBy>(bad)) << bad;
  }
  EXPECT_FALSE(from_name<OutputFormat>("st"));
  // Ignoring case, as the analysis --units reader does.
  EXPECT_EQ(from_name<VectorUnits>("MM", true), VectorUnits::Mm);
  EXPECT_EQ(from_name<MeshUnits>("MM", true), MeshUnits::Mm);
  EXPECT_EQ(from_name<VectorUnits>("CSS", true), VectorUnits::Css);
  EXPECT_FALSE(from_name<MeshUnits>("CSS", true));
  EXPECT_EQ(from_name<MeshUnits>("Cm", true), MeshUnits::Cm);
  EXPECT_FALSE(from_name<VectorUnits>("Cm", true));
  EXPECT_EQ(from_name<LayerBy>("COLOUR", true), LayerBy::Color);
}

TEST(ArgsEnums, ParserAcceptsAliasesAndNeverShowsThem) {
  cmdline::Command root = build_cli_command();
  auto parse_words = [&](std::vector<std::string> words) { return cmdline::parse(root, words); };
  std::expected<cmdline::Matches, cmdline::ParseError> stp = parse_words({"--format", "stp", "a"});
  ASSERT_TRUE(stp);
  EXPECT_EQ(stp->get("format")->values.front(), cmdline::Value(cmdline::EnumValue{"OutputFormat", 3}));

  std::expected<cmdline::Matches, cmdline::ParseError> dwg = parse_words({"--format", "dwg", "a"});
  ASSERT_FALSE(dwg);
  EXPECT_EQ(dwg.error().tip,
            "[possible values: dxf, svg, svgz, step, stl, stl-ascii, 3mf, obj, ply, gltf, glb]");
  std::expected<cmdline::Matches, cmdline::ParseError> layer =
      parse_words({"sketch", "--layer-by", "Colour", "a"});
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().tip, "[possible values: id, color, none]");

  for (std::vector<std::string> ok :
       {std::vector<std::string>{"text", "--align", "centre", "x"},
        std::vector<std::string>{"sketch", "--origin", "centre", "x"},
        std::vector<std::string>{"solidify", "--origin", "centre", "x"},
        std::vector<std::string>{"solidify", "--origin", "bottom-centre", "x"}}) {
    EXPECT_TRUE(parse_words(ok).has_value()) << ok[1] << " " << ok[2] << " " << ok[3];
  }
}

}  // namespace
}  // namespace corvantile::args
