#include "cli/args/option_keys.h"

#include <set>

#include "cli/args/definition.h"
#include "cli/cmdline/parse.h"

namespace corvantile::args {

namespace {

using K = std::string_view;

constexpr K kAlign[] = {"text.align"};
constexpr K kAt[] = {"section.at"};
constexpr K kAxis[] = {"section.axis"};
constexpr K kBackground[] = {"picture.background"};
constexpr K kCloseGaps[] = {"sketch.close_gaps"};
constexpr K kClosedOnly[] = {"sketch.closed_only"};
constexpr K kCoplanarAngle[] = {"mesh_to_solid.coplanar_angle"};
constexpr K kCoplanarDistance[] = {"mesh_to_solid.coplanar_distance"};
constexpr K kCurves[] = {"sketch.curves"};
constexpr K kDecimate[] = {"mesh_to_solid.decimate"};
constexpr K kDecimateCrease[] = {"mesh_to_solid.decimate_crease"};
constexpr K kDepth[] = {"extrude.depth"};
constexpr K kDxfVersion[] = {"sketch.dxf_version"};
constexpr K kEdges[] = {"picture.edges"};
constexpr K kExclude[] = {"sketch.exclude"};
constexpr K kFlattenTolerance[] = {"sketch.flatten_tolerance"};
constexpr K kFont[] = {"text.font", "sketch.font"};
constexpr K kFontDir[] = {"sketch.font_dir"};
constexpr K kFormat[] = {"sketch.format", "extrude.format", "mesh_to_solid.format"};
constexpr K kHeight[] = {"sketch.height"};
constexpr K kIncludeHidden[] = {"sketch.include_hidden"};
constexpr K kKeepDuplicates[] = {"sketch.delete_duplicates"};
constexpr K kLayer[] = {"sketch.layer"};
constexpr K kLayerBy[] = {"sketch.layer_by"};
constexpr K kLetterSpacing[] = {"text.letter_spacing"};
constexpr K kLineSpacing[] = {"text.line_spacing"};
constexpr K kMergeDistance[] = {"mesh_to_solid.merge_distance"};
constexpr K kMinWall[] = {"mesh_to_solid.min_wall"};
constexpr K kMirror[] = {"sketch.mirror"};
constexpr K kNoAxes[] = {"picture.axes"};
constexpr K kNoClosePaths[] = {"sketch.close_paths"};
constexpr K kNoFixNormals[] = {"mesh_to_solid.fix_normals"};
constexpr K kNoJoin[] = {"sketch.join_profiles"};
constexpr K kNoLegend[] = {"picture.legend"};
constexpr K kNoMergeCoplanar[] = {"mesh_to_solid.merge_coplanar"};
constexpr K kNoSimplify[] = {"sketch.simplify", "mesh_to_solid.simplify_edges"};
constexpr K kNoSize[] = {"picture.size"};
constexpr K kNoSummary[] = {"picture.summary"};
constexpr K kObject[] = {"mesh_to_solid.object"};
constexpr K kOffset[] = {"sketch.offset"};
constexpr K kOrigin[] = {"sketch.origin", "mesh_to_solid.origin"};
constexpr K kPrismatic[] = {"mesh_to_solid.prismatic"};
constexpr K kRepair[] = {"mesh_to_solid.repair"};
constexpr K kRepairMaxHole[] = {"mesh_to_solid.repair_max_hole"};
constexpr K kScale[] = {"sketch.scale", "mesh_to_solid.scale"};
constexpr K kSelect[] = {"sketch.select"};
constexpr K kSize[] = {"text.size_mm"};
constexpr K kSizeUnits[] = {"picture.units"};
constexpr K kStepTolerance[] = {"mesh_to_solid.step_tolerance"};
constexpr K kStrokes[] = {"sketch.strokes"};
constexpr K kSurfaceBody[] = {"mesh_to_solid.surface_body"};
constexpr K kTolerance[] = {"sketch.tolerance"};
constexpr K kUnion[] = {"sketch.union"};
constexpr K kUnits[] = {"sketch.units", "mesh_to_solid.units"};
constexpr K kUp[] = {"mesh_to_solid.up"};
constexpr K kView[] = {"picture.view"};
constexpr K kWidth[] = {"sketch.width", "picture.width"};

constexpr FlagOptionKeys kFlagOptionKeys[] = {
    {"align", kAlign},
    {"at", kAt},
    {"axis", kAxis},
    {"background", kBackground},
    {"close-gaps", kCloseGaps},
    {"closed-only", kClosedOnly},
    {"coplanar-angle", kCoplanarAngle},
    {"coplanar-distance", kCoplanarDistance},
    {"curves", kCurves},
    {"decimate", kDecimate},
    {"decimate-crease", kDecimateCrease},
    {"depth", kDepth},
    {"dxf-version", kDxfVersion},
    {"edges", kEdges},
    {"exclude", kExclude},
    {"flatten-tolerance", kFlattenTolerance},
    {"font", kFont},
    {"font-dir", kFontDir},
    {"format", kFormat},
    {"height", kHeight},
    {"include-hidden", kIncludeHidden},
    {"keep-duplicates", kKeepDuplicates},
    {"layer", kLayer},
    {"layer-by", kLayerBy},
    {"letter-spacing", kLetterSpacing},
    {"line-spacing", kLineSpacing},
    {"merge-distance", kMergeDistance},
    {"min-wall", kMinWall},
    {"mirror", kMirror},
    {"no-axes", kNoAxes},
    {"no-close-paths", kNoClosePaths},
    {"no-fix-normals", kNoFixNormals},
    {"no-join", kNoJoin},
    {"no-legend", kNoLegend},
    {"no-merge-coplanar", kNoMergeCoplanar},
    {"no-simplify", kNoSimplify},
    {"no-size", kNoSize},
    {"no-summary", kNoSummary},
    {"object", kObject},
    {"offset", kOffset},
    {"origin", kOrigin},
    {"prismatic", kPrismatic},
    {"repair", kRepair},
    {"repair-max-hole", kRepairMaxHole},
    {"scale", kScale},
    {"select", kSelect},
    {"size", kSize},
    {"size-units", kSizeUnits},
    {"step-tolerance", kStepTolerance},
    {"strokes", kStrokes},
    {"surface-body", kSurfaceBody},
    {"tolerance", kTolerance},
    {"union", kUnion},
    {"units", kUnits},
    {"up", kUp},
    {"view", kView},
    {"width", kWidth},
};

constexpr K kCommandOptionGroups[] = {"picture",       "sketch",  "mesh_to_solid", "sketch",
                                      "mesh_to_solid", "section", "mesh_to_solid", "sketch",
                                      "mesh_to_solid", "text",    "extrude",       "sketch",
                                      "extrude",       "sketch",  "sketch"};

// Each command's run in kCommandOptionGroups.
struct GroupRun {
  std::string_view command;
  std::size_t offset;
  std::size_t count;
};

constexpr GroupRun kGroupRuns[] = {
    {"preview", 0, 3}, {"convert", 3, 2},  {"analyze", 3, 2},  {"validate", 3, 2},
    {"section", 5, 3}, {"project", 5, 3},  {"solidify", 8, 1}, {"split", 8, 1},
    {"text", 9, 3},    {"extrude", 12, 2}, {"sketch", 14, 1},
};

std::string_view key_group(std::string_view key) {
  return key.substr(0, key.find('.'));
}

void add_level_keys(std::string_view level_name, const cmdline::Matches& matches, const cmdline::Command& def,
                    std::set<std::string>& keys) {
  std::span<const std::string_view> groups = option_groups_for_command(level_name);
  for (const cmdline::MatchedArg& m : matches.args()) {
    if (m.source != cmdline::ValueSource::CommandLine) continue;
    const cmdline::Arg* a = def.find_arg(m.id);
    if (!a || a->long_name.empty()) continue;
    if (a->long_name == "format" && (level_name == "section" || level_name == "project")) {
      keys.insert("sketch.format");
      continue;
    }
    std::span<const std::string_view> row = option_keys_for_flag(a->long_name);
    if (row.empty() || groups.empty()) continue;
    bool added = false;
    for (std::string_view g : groups) {
      for (std::string_view k : row) {
        if (key_group(k) == g) {
          keys.insert(std::string(k));
          added = true;
          break;
        }
      }
      if (added) break;
    }
  }
}

}  // namespace

const std::span<const FlagOptionKeys> FLAG_OPTION_KEYS = kFlagOptionKeys;
const std::span<const std::string_view> COMMAND_OPTION_GROUPS = kCommandOptionGroups;

std::span<const std::string_view> option_keys_for_flag(std::string_view flag) {
  for (const FlagOptionKeys& row : kFlagOptionKeys) {
    if (row.flag == flag) return row.keys;
  }
  return {};
}

std::span<const std::string_view> option_groups_for_command(std::string_view command) {
  for (const GroupRun& run : kGroupRuns) {
    if (run.command == command)
      return std::span<const std::string_view>(kCommandOptionGroups).subspan(run.offset, run.count);
  }
  return {};
}

std::vector<std::string> changed_option_keys(std::span<const std::string> words) {
  cmdline::Command root = build_cli_command();
  std::expected<cmdline::Matches, cmdline::ParseError> parsed = cmdline::parse(root, words);
  if (!parsed) return {};
  std::set<std::string> keys;
  std::string level_name = "convert";
  const cmdline::Matches* matches = &*parsed;
  const cmdline::Command* def = &root;
  while (true) {
    add_level_keys(level_name, *matches, *def, keys);
    std::optional<std::string_view> sub = matches->subcommand_name();
    if (!sub) break;
    const cmdline::Command* next = def->find_subcommand(*sub);
    if (!next) break;
    level_name = next->name;
    def = next;
    matches = matches->subcommand_matches();
  }
  return {keys.begin(), keys.end()};
}

}  // namespace corvantile::args
