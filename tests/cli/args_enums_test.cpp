/*
 * Checks the tables that tie each command-line enum to its names, aliases and help text, then the
 * parser that uses them. One template walks the values of an enum and reads every word back, so a
 * new enum needs just one more call. Later tests pin exact and case-blind matching, and show that
 * the full command definition accepts aliases but lists main names only in its error tips.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "cli/args/definition.h"
#include "cli/args/enums.h"
#include "cli/cmdline/parse.h"

namespace corvantile::args {
namespace {

// Every name and alias reads back as its own value, and no word of the
// command line stands for two values of one type.
template <typename E>
void expect_names_round_trip(const char* type) {
  // Adds the enum's name to each failure below, since the same checks run for many types.
  SCOPED_TRACE(type);
  // Names and aliases share this set, so an alias equal to another value's name fails the emplace
  // check just as two equal names would.
  std::set<std::string, std::less<>> words;
  for (E v : all_values<E>()) {
    const std::string_view name = name_of(v);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(from_name<E>(name), v) << name;
    EXPECT_TRUE(words.emplace(name).second) << name << " names two values";
    for (std::string_view a : entry(v).aliases) {
      EXPECT_EQ(from_name<E>(a), v) << a;
      EXPECT_TRUE(words.emplace(a).second) << a << " names two values";
    }
    // Main names are held to lower-case letters, digits and hyphens. The cast matters because the
    // character tests are undefined for a negative char.
    for (char c : name)
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || c == '-')
          << name;
  }
}

TEST(ArgsEnums, NamesAndAliasesReadBackAsTheirValues) {
  expect_names_round_trip<OutputFormat>("OutputFormat");
  expect_names_round_trip<LayerBy>("LayerBy");
  expect_names_round_trip<StrokeMode>("StrokeMode");
  expect_names_round_trip<CurveMode>("CurveMode");
  expect_names_round_trip<VectorUnits>("VectorUnits");
  expect_names_round_trip<SketchOrigin>("SketchOrigin");
  expect_names_round_trip<DxfVersionArg>("DxfVersionArg");
  expect_names_round_trip<MeshUnits>("MeshUnits");
  expect_names_round_trip<UpAxisArg>("UpAxisArg");
  expect_names_round_trip<MeshOrigin>("MeshOrigin");
  expect_names_round_trip<ViewArg>("ViewArg");
  expect_names_round_trip<BackgroundArg>("BackgroundArg");
  expect_names_round_trip<SizeUnits>("SizeUnits");
  expect_names_round_trip<AxisArg>("AxisArg");
  expect_names_round_trip<AlignArg>("AlignArg");
  expect_names_round_trip<ShapeView>("ShapeView");
  expect_names_round_trip<ExportTarget>("ExportTarget");
  expect_names_round_trip<TelemetryAction>("TelemetryAction");
  // The parser's values carry the enum's ordinal.
  EXPECT_EQ(from_name<OutputFormat>("glb"), static_cast<OutputFormat>(10));
  EXPECT_EQ(entry(TelemetryAction::Status).help,
            "Say whether telemetry is on, why, and where the setting lives");
  EXPECT_EQ(entry(OutputFormat::Dxf).help, "");
}

TEST(ArgsEnums, MatchingIsExactUnlessCaseIsIgnored) {
  EXPECT_EQ(from_name<OutputFormat>("stp"), OutputFormat::Step);
  EXPECT_EQ(from_name<LayerBy>("colour"), LayerBy::Color);
  EXPECT_EQ(from_name<MeshOrigin>("bottom-centre"), MeshOrigin::BottomCenter);
  // The same word can be valid for one enum and unknown to another: the mesh origins have a bottom
  // centre, the sketch origins do not.
  EXPECT_FALSE(from_name<SketchOrigin>("bottom-centre"));
  // Without the ignore-case argument there is no folding, no prefix matching and no trimming of
  // spaces.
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
  // Captures the definition by reference, so it is built once and must outlive the calls.
  auto parse_words = [&](std::vector<std::string> words) { return cmdline::parse(root, words); };
  std::expected<cmdline::Matches, cmdline::ParseError> stp = parse_words({"--format", "stp", "a"});
  ASSERT_TRUE(stp);
  // The alias is gone after parsing: the value holds the type name and the ordinal. Counting from
  // dxf as 0, svg is 1, svgz 2 and step 3, so reordering the enum changes this number.
  EXPECT_EQ(stp->get("format")->values.front(), cmdline::Value(cmdline::EnumValue{"OutputFormat", 3}));

  std::expected<cmdline::Matches, cmdline::ParseError> dwg = parse_words({"--format", "dwg", "a"});
  ASSERT_FALSE(dwg);
  EXPECT_EQ(dwg.error().tip,
            "[possible values: dxf, svg, svgz, step, stl, stl-ascii, 3mf, obj, ply, gltf, glb]");
  // The parser matches case exactly, so the capital letter makes this fail although "colour" is an
  // alias. The tip then lists "color" without its other spelling.
  std::expected<cmdline::Matches, cmdline::ParseError> layer =
      parse_words({"sketch", "--layer-by", "Colour", "a"});
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().tip, "[possible values: id, color, none]");

  // The failure message indexes words 1 to 3, so each line here needs at least four words.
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
