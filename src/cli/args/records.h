#pragma once

// What a parsed command line becomes: the records the dispatcher reads.
// `Cli` holds the whole command line, `Commands` the given subcommand (one
// variant per subcommand), `ProjectAction` the given `project` action, and
// six records the shared option groups. Each record owns its values; fields
// are filled in declaration order from the parsed matches, which filling
// consumes. Every field is named after the argument id it is read from.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args/enums.h"
#include "cli/cmdline/completion.h"
#include "cli/cmdline/matches.h"
#include "cli/cmdline/parse.h"

namespace corvantile::args {

using Path = std::filesystem::path;

struct VectorArgs {
  std::optional<VectorUnits> units;
  std::optional<double> scale;
  std::optional<double> width;
  std::optional<double> height;
  bool mirror = false;
  std::optional<CurveMode> curves;
  std::optional<SketchOrigin> origin;
  std::optional<double> tolerance;
  std::optional<double> flatten_tolerance;
  bool keep_duplicates = false;
  bool no_close_paths = false;
  bool no_simplify = false;
  bool include_hidden = false;
  bool closed_only = false;
  std::optional<double> close_gaps;
  bool union_ = false;  // `union`
  std::optional<double> offset;
  std::optional<StrokeMode> strokes;
  std::vector<std::string> select;
  std::vector<std::string> exclude;
  std::optional<std::string> font;
  std::optional<Path> font_dir;
  bool no_join = false;
  std::optional<std::string> layer;
  std::optional<LayerBy> layer_by;
  std::optional<DxfVersionArg> dxf_version;
  bool operator==(const VectorArgs&) const = default;
};

struct AnalyzeArgs {
  std::optional<std::string> units;  // as typed; matched against VectorUnits and MeshUnits later
  std::optional<double> scale;
  std::optional<UpAxisArg> up;
  std::optional<std::string> object;
  bool repair = false;
  std::optional<std::uint32_t> repair_max_hole;
  bool surface_body = false;
  std::optional<double> tolerance;
  bool include_hidden = false;
  bool closed_only = false;
  std::optional<double> close_gaps;
  std::optional<StrokeMode> strokes;
  bool union_ = false;  // `union`
  std::optional<LayerBy> layer_by;
  std::optional<std::string> font;
  std::optional<Path> font_dir;
  std::vector<std::string> select;
  bool operator==(const AnalyzeArgs&) const = default;
};

struct MeshArgs {
  std::optional<MeshUnits> units;
  std::optional<double> scale;
  std::optional<UpAxisArg> up;
  std::optional<MeshOrigin> origin;
  std::optional<std::string> object;
  bool list = false;
  bool split = false;
  bool repair = false;
  bool prismatic = false;
  std::optional<double> coplanar_angle;
  std::optional<double> coplanar_distance;
  std::optional<double> merge_distance;
  std::optional<double> decimate;
  std::optional<double> decimate_crease;
  std::optional<std::uint32_t> repair_max_hole;
  std::optional<double> min_wall;
  std::optional<double> step_tolerance;
  bool no_merge_coplanar = false;
  bool no_simplify = false;
  bool no_fix_normals = false;
  bool surface_body = false;
  bool operator==(const MeshArgs&) const = default;
};

struct SketchArgs {
  std::optional<DxfVersionArg> dxf_version;
  std::optional<double> tolerance;
  bool operator==(const SketchArgs&) const = default;
};

struct PictureArgs {
  std::uint32_t width = 1200;
  ViewArg view = ViewArg::Iso;
  BackgroundArg background = BackgroundArg::Light;
  SizeUnits size_units = SizeUnits::Mm;
  bool no_size = false;
  bool no_summary = false;
  bool no_legend = false;
  bool no_axes = false;
  bool edges = false;
  bool operator==(const PictureArgs&) const = default;
};

struct Common {
  std::optional<Path> output;
  std::optional<Path> out_dir;
  bool overwrite = false;
  bool dry_run = false;
  std::optional<std::string> name;
  bool recursive = false;
  std::optional<Path> preview;
  bool json = false;
  std::optional<std::uint8_t> precision;  // 0 to 4
  bool quiet = false;
  bool stdout_ = false;  // `stdout`
  bool operator==(const Common&) const = default;
};

// The `project` actions.
namespace action {
struct New {
  Path project;
  bool operator==(const New&) const = default;
};
struct Add {
  Path project;
  std::vector<Path> files;
  std::optional<ShapeView> view;
  std::optional<std::string> options;  // option JSON or the name of a file holding it, unparsed
  bool operator==(const Add&) const = default;
};
struct Export {
  Path project;
  std::optional<OutputFormat> format;
  std::optional<ExportTarget> target;
  bool split = false;
  bool arrange = false;
  std::optional<std::string> plate;  // WIDTHxDEPTH, unparsed
  std::optional<double> spacing;
  std::optional<double> mesh_tolerance;
  bool bambu = false;
  std::vector<std::uint64_t> ids;
  bool operator==(const Export&) const = default;
};
struct Analyze {
  Path project;
  std::vector<std::uint64_t> ids;
  bool operator==(const Analyze&) const = default;
};
struct AddFont {
  Path project;
  std::vector<Path> files;
  bool operator==(const AddFont&) const = default;
};
struct RemoveFont {
  Path project;
  std::vector<std::string> fonts;
  bool operator==(const RemoveFont&) const = default;
};
struct Info {
  Path project;
  bool operator==(const Info&) const = default;
};
struct Measure {
  Path project;
  std::vector<std::uint64_t> ids;
  bool operator==(const Measure&) const = default;
};
}  // namespace action

using ProjectAction = std::variant<action::New, action::Add, action::Export, action::Analyze, action::AddFont,
                                   action::RemoveFont, action::Info, action::Measure>;

// The names of the actions, in variant order.
inline constexpr std::array<std::string_view, 8> kProjectActionNames = {
    "new", "add", "export", "analyze", "add-font", "remove-font", "info", "measure"};

// How the `add` action's report names a node's view, in the order of the
// document's node views (sketch, extrude, solidify, split, section, project,
// textSketch, extrudedText).
inline constexpr std::array<std::string_view, 8> kAddReportViewNames = {
    "Sketch", "Extrude", "Solidify", "Split", "Section", "Project", "TextSketch", "ExtrudedText"};

// The subcommands.
namespace cmd {
struct Convert {
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  Common common;
  bool operator==(const Convert&) const = default;
};
struct Sketch {
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  VectorArgs vector;
  Common common;
  bool operator==(const Sketch&) const = default;
};
struct Solidify {
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  MeshArgs mesh;
  Common common;
  bool operator==(const Solidify&) const = default;
};
struct Split {
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  MeshArgs mesh;
  Common common;
  bool operator==(const Split&) const = default;
};
struct Analyze {
  std::vector<Path> files;
  AnalyzeArgs analyze;
  Common common;
  bool operator==(const Analyze&) const = default;
};
struct Validate {
  std::vector<Path> files;
  AnalyzeArgs analyze;
  Common common;
  bool operator==(const Validate&) const = default;
};
struct Extrude {
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  std::string depth;  // one depth in mm or depths per layer, unparsed
  VectorArgs vector;
  Common common;
  bool operator==(const Extrude&) const = default;
};
struct Text {
  std::vector<std::string> text;
  double size = 0;
  AlignArg align = AlignArg::Left;
  double letter_spacing = 0;
  double line_spacing = 0;
  std::optional<double> depth;
  std::vector<Path> font_files;
  std::optional<OutputFormat> format;
  VectorArgs vector;
  Common common;
  bool operator==(const Text&) const = default;
};
struct Section {
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  std::vector<double> at;
  AxisArg axis = AxisArg::Z;
  MeshArgs mesh;
  SketchArgs sketch;
  Common common;
  bool operator==(const Section&) const = default;
};
struct Project {
  std::optional<ProjectAction> action;
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  AxisArg axis = AxisArg::Z;
  MeshArgs mesh;
  SketchArgs sketch;
  Common common;
  bool operator==(const Project&) const = default;
};
struct Apply {
  Path commands;
  Path project;
  bool operator==(const Apply&) const = default;
};
struct Preview {
  std::vector<Path> files;
  bool png = false;
  bool open = false;
  PictureArgs picture;
  AnalyzeArgs analyze;
  Common common;
  bool operator==(const Preview&) const = default;
};
struct Licenses {
  bool operator==(const Licenses&) const = default;
};
struct Completions {
  cmdline::Shell shell = cmdline::Shell::Bash;
  bool operator==(const Completions&) const = default;
};
struct Telemetry {
  TelemetryAction action = TelemetryAction::Status;
  bool operator==(const Telemetry&) const = default;
};
}  // namespace cmd

using Commands = std::variant<cmd::Convert, cmd::Sketch, cmd::Solidify, cmd::Split, cmd::Analyze,
                              cmd::Validate, cmd::Extrude, cmd::Text, cmd::Section, cmd::Project, cmd::Apply,
                              cmd::Preview, cmd::Licenses, cmd::Completions, cmd::Telemetry>;

// The names of the subcommands, in variant order.
inline constexpr std::array<std::string_view, 15> kCommandNames = {
    "convert", "sketch",  "solidify", "split",   "analyze",  "validate",    "extrude",  "text",
    "section", "project", "apply",    "preview", "licenses", "completions", "telemetry"};

struct Cli {
  std::optional<Commands> command;
  std::vector<Path> files;
  std::optional<OutputFormat> format;
  Common common;
  bool operator==(const Cli&) const = default;
};

template <typename T>
using FillResult = std::expected<T, cmdline::ParseError>;

// Whether a name is one of the fifteen subcommand names / eight action names
// (whole, case-sensitive).
bool is_command_name(std::string_view name);
bool is_project_action_name(std::string_view name);

// The fillers. Each takes the parsed matches of the level that carries the
// group or command and removes what it reads.
FillResult<Cli> cli_from_matches(cmdline::Matches& matches);
FillResult<Commands> commands_from_matches(cmdline::Matches& matches);
FillResult<ProjectAction> project_action_from_matches(cmdline::Matches& project_matches);
FillResult<VectorArgs> vector_args_from_matches(cmdline::Matches& matches);
FillResult<AnalyzeArgs> analyze_args_from_matches(cmdline::Matches& matches);
FillResult<MeshArgs> mesh_args_from_matches(cmdline::Matches& matches);
FillResult<SketchArgs> sketch_args_from_matches(cmdline::Matches& matches);
FillResult<PictureArgs> picture_args_from_matches(cmdline::Matches& matches);
FillResult<Common> common_from_matches(cmdline::Matches& matches);

// The name of a `Commands` variant ("convert" … "telemetry") and of a
// `ProjectAction` variant ("new" … "measure").
std::string_view command_name(const Commands& command);
std::string_view project_action_name(const ProjectAction& action);

}  // namespace corvantile::args
