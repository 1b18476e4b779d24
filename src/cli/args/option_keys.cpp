/*
 * Works out which dotted option keys a parsed command line changed. A walk starts at the root
 * definition and follows the chosen subcommands, and at each level an option given by the user is
 * turned into at most one key. Two constant tables meet there: one gives the keys a flag can stand
 * for, the other the groups that count for the command, in order of preference. The first of those
 * groups that owns one of the flag's keys decides.
 */
#include "cli/args/option_keys.h"

#include <set>

#include "cli/args/definition.h"
#include "cli/cmdline/parse.h"

namespace corvantile::args {

namespace {

using K = std::string_view;

constexpr K kAlignKeys[] = {"text.align"};
constexpr K kAtKeys[] = {"section.at"};
constexpr K kAxisKeys[] = {"section.axis"};
constexpr K kBackgroundKeys[] = {"picture.background"};
constexpr K kCloseGapsKeys[] = {"sketch.close_gaps"};
constexpr K kClosedOnlyKeys[] = {"sketch.closed_only"};
constexpr K kCoplanarAngleKeys[] = {"mesh_to_solid.coplanar_angle"};
constexpr K kCoplanarDistanceKeys[] = {"mesh_to_solid.coplanar_distance"};
constexpr K kCurvesKeys[] = {"sketch.curves"};
constexpr K kDecimateKeys[] = {"mesh_to_solid.decimate"};
constexpr K kDecimateCreaseKeys[] = {"mesh_to_solid.decimate_crease"};
constexpr K kDepthKeys[] = {"extrude.depth"};
constexpr K kDxfVersionKeys[] = {"sketch.dxf_version"};
constexpr K kEdgesKeys[] = {"picture.edges"};
constexpr K kExcludeKeys[] = {"sketch.exclude"};
constexpr K kFlattenToleranceKeys[] = {"sketch.flatten_tolerance"};
// The order inside a row does not choose between groups; the command's group order does. The text
// command has the groups text, extrude, sketch, so font gives text.font, while convert has no text
// group and gets sketch.font.
constexpr K kFontKeys[] = {"text.font", "sketch.font"};
constexpr K kFontDirKeys[] = {"sketch.font_dir"};
constexpr K kFormatKeys[] = {"sketch.format", "extrude.format", "mesh_to_solid.format"};
constexpr K kHeightKeys[] = {"sketch.height"};
constexpr K kIncludeHiddenKeys[] = {"sketch.include_hidden"};
// The flag and the key point in opposite directions, as with the no- flags below. A key only says
// that a setting was changed, not to which value.
constexpr K kKeepDuplicatesKeys[] = {"sketch.delete_duplicates"};
constexpr K kLayerKeys[] = {"sketch.layer"};
constexpr K kLayerByKeys[] = {"sketch.layer_by"};
constexpr K kLetterSpacingKeys[] = {"text.letter_spacing"};
constexpr K kLineSpacingKeys[] = {"text.line_spacing"};
constexpr K kMergeDistanceKeys[] = {"mesh_to_solid.merge_distance"};
constexpr K kMinWallKeys[] = {"mesh_to_solid.min_wall"};
constexpr K kMirrorKeys[] = {"sketch.mirror"};
constexpr K kNoAxesKeys[] = {"picture.axes"};
constexpr K kNoClosePathsKeys[] = {"sketch.close_paths"};
constexpr K kNoFixNormalsKeys[] = {"mesh_to_solid.fix_normals"};
constexpr K kNoJoinKeys[] = {"sketch.join_profiles"};
constexpr K kNoLegendKeys[] = {"picture.legend"};
constexpr K kNoMergeCoplanarKeys[] = {"mesh_to_solid.merge_coplanar"};
constexpr K kNoSimplifyKeys[] = {"sketch.simplify", "mesh_to_solid.simplify_edges"};
constexpr K kNoSizeKeys[] = {"picture.size"};
constexpr K kNoSummaryKeys[] = {"picture.summary"};
constexpr K kObjectKeys[] = {"mesh_to_solid.object"};
constexpr K kOffsetKeys[] = {"sketch.offset"};
constexpr K kOriginKeys[] = {"sketch.origin", "mesh_to_solid.origin"};
constexpr K kPrismaticKeys[] = {"mesh_to_solid.prismatic"};
constexpr K kRepairKeys[] = {"mesh_to_solid.repair"};
constexpr K kRepairMaxHoleKeys[] = {"mesh_to_solid.repair_max_hole"};
constexpr K kScaleKeys[] = {"sketch.scale", "mesh_to_solid.scale"};
constexpr K kSelectKeys[] = {"sketch.select"};
constexpr K kSizeKeys[] = {"text.size_mm"};
constexpr K kSizeUnitsKeys[] = {"picture.units"};
constexpr K kStepToleranceKeys[] = {"mesh_to_solid.step_tolerance"};
constexpr K kStrokesKeys[] = {"sketch.strokes"};
constexpr K kSurfaceBodyKeys[] = {"mesh_to_solid.surface_body"};
constexpr K kToleranceKeys[] = {"sketch.tolerance"};
constexpr K kUnionKeys[] = {"sketch.union"};
constexpr K kUnitsKeys[] = {"sketch.units", "mesh_to_solid.units"};
constexpr K kUpKeys[] = {"mesh_to_solid.up"};
constexpr K kViewKeys[] = {"picture.view"};
constexpr K kWidthKeys[] = {"sketch.width", "picture.width"};

// Flags are spelled with hyphens, keys with underscores. The lookup stops at the first match, so a
// second row for the same flag would never be reached, and a long option without a row adds no
// key.
constexpr FlagOptionKeys kFlagOptionKeys[] = {
    {"align", kAlignKeys},
    {"at", kAtKeys},
    {"axis", kAxisKeys},
    {"background", kBackgroundKeys},
    {"close-gaps", kCloseGapsKeys},
    {"closed-only", kClosedOnlyKeys},
    {"coplanar-angle", kCoplanarAngleKeys},
    {"coplanar-distance", kCoplanarDistanceKeys},
    {"curves", kCurvesKeys},
    {"decimate", kDecimateKeys},
    {"decimate-crease", kDecimateCreaseKeys},
    {"depth", kDepthKeys},
    {"dxf-version", kDxfVersionKeys},
    {"edges", kEdgesKeys},
    {"exclude", kExcludeKeys},
    {"flatten-tolerance", kFlattenToleranceKeys},
    {"font", kFontKeys},
    {"font-dir", kFontDirKeys},
    {"format", kFormatKeys},
    {"height", kHeightKeys},
    {"include-hidden", kIncludeHiddenKeys},
    {"keep-duplicates", kKeepDuplicatesKeys},
    {"layer", kLayerKeys},
    {"layer-by", kLayerByKeys},
    {"letter-spacing", kLetterSpacingKeys},
    {"line-spacing", kLineSpacingKeys},
    {"merge-distance", kMergeDistanceKeys},
    {"min-wall", kMinWallKeys},
    {"mirror", kMirrorKeys},
    {"no-axes", kNoAxesKeys},
    {"no-close-paths", kNoClosePathsKeys},
    {"no-fix-normals", kNoFixNormalsKeys},
    {"no-join", kNoJoinKeys},
    {"no-legend", kNoLegendKeys},
    {"no-merge-coplanar", kNoMergeCoplanarKeys},
    {"no-simplify", kNoSimplifyKeys},
    {"no-size", kNoSizeKeys},
    {"no-summary", kNoSummaryKeys},
    {"object", kObjectKeys},
    {"offset", kOffsetKeys},
    {"origin", kOriginKeys},
    {"prismatic", kPrismaticKeys},
    {"repair", kRepairKeys},
    {"repair-max-hole", kRepairMaxHoleKeys},
    {"scale", kScaleKeys},
    {"select", kSelectKeys},
    {"size", kSizeKeys},
    {"size-units", kSizeUnitsKeys},
    {"step-tolerance", kStepToleranceKeys},
    {"strokes", kStrokesKeys},
    {"surface-body", kSurfaceBodyKeys},
    {"tolerance", kToleranceKeys},
    {"union", kUnionKeys},
    {"units", kUnitsKeys},
    {"up", kUpKeys},
    {"view", kViewKeys},
    {"width", kWidthKeys},
};

// The runs lie end to end and kGroupRuns addresses them by position: 0 to 2 is preview, 3 and 4
// convert, 5 to 7 section, 8 solidify, 9 to 11 text, 12 and 13 extrude, 14 sketch. An entry
// inserted in the middle shifts the later runs, so their offsets must move with it.
constexpr K kCommandOptionGroupsKeys[] = {"picture",       "sketch",  "mesh_to_solid", "sketch",
                                          "mesh_to_solid", "section", "mesh_to_solid", "sketch",
                                          "mesh_to_solid", "text",    "extrude",       "sketch",
                                          "extrude",       "sketch",  "sketch"};

// Each command's run in kCommandOptionGroupsKeys.
struct GroupRun {
  std::string_view command;
  std::size_t offset;
  std::size_t count;
};

// Commands with the same groups share a run, as convert, analyze and validate do. Offset plus
// count must stay within the 15 entries above, because subspan does not check it.
constexpr GroupRun kGroupRuns[] = {
    {"preview", 0, 3}, {"convert", 3, 2},  {"analyze", 3, 2},  {"validate", 3, 2},
    {"section", 5, 3}, {"project", 5, 3},  {"solidify", 8, 1}, {"split", 8, 1},
    {"text", 9, 3},    {"extrude", 12, 2}, {"sketch", 14, 1},
};

// A key without a dot is its own group: find gives npos and substr then returns the whole key.
std::string_view key_group(std::string_view key) {
  return key.substr(0, key.find('.'));
}

// Tries the level's groups in order for each option and takes the first key that belongs to one.
// Example: scale on section meets the groups section, mesh_to_solid, sketch; no key of its row is
// in section, so mesh_to_solid.scale is added and sketch.scale is not.
void add_level_keys(std::string_view level_name, const cmdline::Matches& matches, const cmdline::Command& def,
                    std::set<std::string>& keys) {
  std::span<const std::string_view> groups = option_groups_for_command(level_name);
  for (const cmdline::MatchedArg& m : matches.args()) {
    // A value from any other source was not typed by the user and does not count as a change.
    if (m.source != cmdline::ValueSource::CommandLine) continue;
    const cmdline::Arg* a = def.find_arg(m.id);
    if (!a || a->long_name.empty()) continue;
    // Both commands list mesh_to_solid ahead of sketch, so the general rule below would give
    // mesh_to_solid.format.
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
      // The break above leaves only the inner loop; this one keeps a less preferred group from
      // adding a second key for the same option.
      if (added) break;
    }
  }
}

}  // namespace

// The extern declarations in the header give these two constants external linkage; a const at
// namespace scope would otherwise be local to this file.
const std::span<const FlagOptionKeys> FLAG_OPTION_KEYS = kFlagOptionKeys;
const std::span<const std::string_view> COMMAND_OPTION_GROUPS = kCommandOptionGroupsKeys;

std::span<const std::string_view> option_keys_for_flag(std::string_view flag) {
  for (const FlagOptionKeys& row : kFlagOptionKeys) {
    if (row.flag == flag) return row.keys;
  }
  return {};
}

std::span<const std::string_view> option_groups_for_command(std::string_view command) {
  for (const GroupRun& run : kGroupRuns) {
    if (run.command == command)
      return std::span<const std::string_view>(kCommandOptionGroupsKeys).subspan(run.offset, run.count);
  }
  return {};
}

// The root level counts as convert, so options placed before a subcommand are judged by convert's
// groups. The set drops keys repeated across levels and keeps them in byte order.
std::vector<std::string> changed_option_keys(const cmdline::Command& root, const cmdline::Matches& parsed) {
  std::set<std::string> keys;
  std::string level_name = "convert";
  const cmdline::Matches* matches = &parsed;
  const cmdline::Command* def = &root;
  while (true) {
    add_level_keys(level_name, *matches, *def, keys);
    std::optional<std::string_view> sub = matches->subcommand_name();
    if (!sub) break;
    const cmdline::Command* next = def->find_subcommand(*sub);
    if (!next) break;
    // Name, definition and matches move down together, because add_level_keys looks up the ids of
    // the matches in the definition of the same level.
    level_name = next->name;
    def = next;
    matches = matches->subcommand_matches();
  }
  return {keys.begin(), keys.end()};
}

std::vector<std::string> changed_option_keys(std::span<const std::string> words) {
  cmdline::Command root = build_cli_command();
  std::expected<cmdline::Matches, cmdline::ParseError> parsed = cmdline::parse(root, words);
  if (!parsed) return {};
  return changed_option_keys(root, *parsed);
}

}  // namespace corvantile::args
