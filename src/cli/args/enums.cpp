/*
 * Keeps the fixed word lists for the enum-valued command-line arguments and looks words up in
 * them. Each list is a constexpr table of names with optional aliases and help, and an entry's
 * position in its table is the number that stands for it. The output format table is worked out at
 * compile time from core::kFormats, while the others are written by hand. EnumTable<E>::entries()
 * hands a table out as a span, which match_entry searches for typed text and possible_values
 * copies into the form the command definition takes. Nothing here changes at run time.
 */
#include "cli/args/enums.h"

#include <array>
#include <string>
#include <utility>

#include "core/util/ascii.h"

namespace corvantile::args {

namespace {

constexpr std::string_view kColour[] = {"colour"};
constexpr std::string_view kCentre[] = {"centre"};
constexpr std::string_view kBottomCentre[] = {"bottom-centre"};

// --format's values: the format table's first rows, each with the names of
// its alias rows, grouped here in the order of the formats.
constexpr std::size_t kAliasCount = std::size(core::kFormats) - core::format_count(core::FormatKind::Any);
// Scanning the whole table again for each non-alias row puts the aliases of one format side by
// side, even if their rows are scattered. As this runs at compile time, a write past kAliasCount
// stops the build.
constexpr std::array<std::string_view, kAliasCount> kFormatAliases = [] {
  std::array<std::string_view, kAliasCount> out{};
  std::size_t n = 0;
  for (const core::FormatRow& first : core::kFormats) {
    for (const core::FormatRow& row : core::kFormats) {
      if (!first.alias && row.alias && row.output == first.output) out[n++] = row.name;
    }
  }
  return out;
}();

// Finds a format's slice of kFormatAliases by counting: aliases of lower formats give the start,
// its own give the length. If formats 0, 1 and 2 have 1, 0 and 2 aliases, format 2 gets subspan(1,
// 2) and format 1 an empty span. This holds only while the non-alias rows of kFormats stand in
// ascending order of output.
constexpr std::span<const std::string_view> aliases_of(core::OutputFormat f) {
  std::size_t from = 0;
  for (const core::FormatRow& row : core::kFormats) {
    if (row.alias && row.output < f) ++from;
  }
  std::size_t n = 0;
  for (const core::FormatRow& row : core::kFormats) {
    if (row.alias && row.output == f) ++n;
  }
  return std::span<const std::string_view>(kFormatAliases).subspan(from, n);
}

template <std::size_t... I>
constexpr std::array<EnumEntry, sizeof...(I)> output_format_entries(std::index_sequence<I...>) {
  constexpr auto names = core::format_names<core::FormatKind::Any>();
  return {EnumEntry(names[I], aliases_of(static_cast<core::OutputFormat>(I)))...};
}

constexpr auto kOutputFormat =
    output_format_entries(std::make_index_sequence<core::format_count(core::FormatKind::Any)>{});
// Order matters in this table and those below: match_entry returns the position, so moving an
// entry changes the number its word yields.
constexpr EnumEntry kLayerBy[] = {{"id"}, {"color", kColour}, {"none"}};
constexpr EnumEntry kStrokeMode[] = {{"centerline"}, {"to-path"}, {"drop"}};
constexpr EnumEntry kCurveMode[] = {{"auto"}, {"spline"}, {"polyline"}, {"arcs"}};
constexpr EnumEntry kVectorUnits[] = {{"auto"}, {"css"}, {"mm"}, {"in"}};
constexpr EnumEntry kSketchOrigin[] = {{"canvas"}, {"min"}, {"center", kCentre}};
constexpr EnumEntry kDxfVersionArg[] = {{"r12"}, {"r2000"}};
constexpr EnumEntry kMeshUnits[] = {{"auto"}, {"mm"}, {"cm"}, {"m"}, {"in"}};
constexpr EnumEntry kUpAxisArg[] = {{"auto"}, {"z"}, {"y"}};
constexpr EnumEntry kMeshOrigin[] = {
    {"keep"}, {"min"}, {"center", kCentre}, {"bottom-center", kBottomCentre}};
constexpr EnumEntry kViewArg[] = {{"iso"}, {"top"}, {"bottom"}, {"front"}, {"back"}, {"left"}, {"right"}};
constexpr EnumEntry kBackgroundArg[] = {{"light"}, {"dark"}, {"transparent"}};
constexpr EnumEntry kSizeUnits[] = {{"mm"}, {"in"}};
constexpr EnumEntry kAxisArg[] = {{"x"}, {"y"}, {"z"}};
constexpr EnumEntry kAlignArg[] = {{"left"}, {"center", kCentre}, {"right"}};
constexpr EnumEntry kShapeView[] = {{"sketch"}, {"extrude"}, {"solidify"}, {"section"}, {"project"}};
constexpr EnumEntry kExportTarget[] = {{"generic"}, {"shapr3d"},    {"fusion"}, {"onshape"},
                                       {"freecad"}, {"solidworks"}, {"bambu"}};
// The empty braces fill the alias slot so that the text lands in help.
constexpr EnumEntry kTelemetryAction[] = {
    {"on", {}, "Send anonymous usage events"},
    {"off", {}, "Send nothing"},
    {"status", {}, "Say whether telemetry is on, why, and where the setting lives"},
};

bool same(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? ascii::iequals(a, b) : a == b;
}

}  // namespace

// Pastes k onto the enum's name to find its table, so LayerBy needs one called kLayerBy.
#define CORVANTILE_ENUM_ENTRIES(E)                     \
  std::span<const EnumEntry> EnumTable<E>::entries() { \
    return k##E;                                       \
  }

CORVANTILE_ENUM_ENTRIES(OutputFormat)
CORVANTILE_ENUM_ENTRIES(LayerBy)
CORVANTILE_ENUM_ENTRIES(StrokeMode)
CORVANTILE_ENUM_ENTRIES(CurveMode)
CORVANTILE_ENUM_ENTRIES(VectorUnits)
CORVANTILE_ENUM_ENTRIES(SketchOrigin)
CORVANTILE_ENUM_ENTRIES(DxfVersionArg)
CORVANTILE_ENUM_ENTRIES(MeshUnits)
CORVANTILE_ENUM_ENTRIES(UpAxisArg)
CORVANTILE_ENUM_ENTRIES(MeshOrigin)
CORVANTILE_ENUM_ENTRIES(ViewArg)
CORVANTILE_ENUM_ENTRIES(BackgroundArg)
CORVANTILE_ENUM_ENTRIES(SizeUnits)
CORVANTILE_ENUM_ENTRIES(AxisArg)
CORVANTILE_ENUM_ENTRIES(AlignArg)
CORVANTILE_ENUM_ENTRIES(ShapeView)
CORVANTILE_ENUM_ENTRIES(ExportTarget)
CORVANTILE_ENUM_ENTRIES(TelemetryAction)

#undef CORVANTILE_ENUM_ENTRIES

std::optional<std::uint8_t> match_entry(std::span<const EnumEntry> entries, std::string_view text,
                                        bool ignore_case) {
  // The first match wins, with an entry's name tried before its aliases. In kLayerBy "colour"
  // gives 1, and "COLOUR" does so only with ignore_case. The cast to uint8_t limits a table to 256
  // entries.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (same(entries[i].name, text, ignore_case)) return static_cast<std::uint8_t>(i);
    for (std::string_view alias : entries[i].aliases) {
      if (same(alias, text, ignore_case)) return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

// Keeps table order, so a value's index here equals the one match_entry returns.
std::vector<cmdline::PossibleValue> possible_values(std::span<const EnumEntry> entries) {
  std::vector<cmdline::PossibleValue> out;
  for (const EnumEntry& e : entries) {
    cmdline::PossibleValue v;
    v.name = std::string(e.name);
    for (std::string_view a : e.aliases) v.aliases.emplace_back(a);
    v.help = std::string(e.help);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace corvantile::args
