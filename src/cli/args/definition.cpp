/*
 * Builds the description of the whole command line: the root command, its subcommands, and their
 * arguments with value parsers, defaults and help texts. Small helpers make typed options, the
 * augment functions attach a set of related options to a command, and the command builders chain
 * both. A Command is passed by value and moved through each step, so a caller must keep the
 * returned one. Groups refer to arguments by id as plain text, so the two spellings have to agree.
 * build_cli_command assembles the tree afresh, while cli_definition keeps one shared copy made on
 * first use.
 */
#include "cli/args/definition.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "cli/args/enums.h"
#include "cli/cmdline/completion.h"

namespace corvantile::args {

namespace {

using cmdline::Arg;
using cmdline::ArgGroup;
using cmdline::Command;
using cmdline::ValueParser;

// A group that allows several members and requires none.
ArgGroup group(std::string id, std::initializer_list<std::string_view> members = {}) {
  // The member names are copied into the group as text. Nothing in this function checks that an
  // argument with such an id exists, so a misspelt member still compiles; change the id and the
  // group's list together.
  ArgGroup g;
  g.id = std::move(id);
  for (std::string_view m : members) g.members.emplace_back(m);
  return g;
}

// These helpers fix the value parser and leave the rest to the caller, who chains the value name,
// help, default and other settings onto the returned Arg.
Arg number(std::string id) {
  return Arg::option(std::move(id), ValueParser::number());
}
Arg text(std::string id) {
  return Arg::option(std::move(id), ValueParser::text());
}
Arg path(std::string id) {
  return Arg::option(std::move(id), ValueParser::path());
}
// The upper bound is the largest unsigned 32-bit number, so a value that the parser accepts fits a
// 32-bit field without being cut.
Arg u32(std::string id) {
  return Arg::option(std::move(id), ValueParser::unsigned_range(0, 4294967295u));
}
// E appears in no parameter, so it can't be deduced and a call must name it, as in
// choice<AxisArg>("axis"). The accepted words come from value_parser<E>(), which keeps them out of
// this file except where a default or a help text repeats one.
template <typename E>
Arg choice(std::string id) {
  return Arg::option(std::move(id), value_parser<E>());
}

// The final true lets the argument take several values, in contrast to the false given for single
// ones such as `project`. The root command makes its own `files` argument instead of calling this,
// because its files are optional and have their own help.
Arg files_arg(bool required) {
  Arg a = Arg::positional("files", "FILE", ValueParser::path(), true);
  a.required = required;
  return a;
}

// The id is "format" and the type is OutputFormat wherever this is used, so the commands differ
// just in the help text. That text is an argument because the formats on offer depend on what the
// command produces.
Arg format_arg(std::string help) {
  return choice<OutputFormat>("format").with_help(std::move(help));
}

// The --format help texts, their lists of formats taken from the format
// table: "dxf (default), svg or svgz".
std::string first_format(core::FormatKind kind) {
  // The order of the table decides: the first row of the kind is the one that the help calls the
  // default. Moving rows in core::kFormats therefore changes the help. A kind without a row gives
  // an empty string.
  for (const core::FormatRow& row : core::kFormats) {
    if (core::is_kind(row, kind)) return std::string(row.name);
  }
  return {};
}
// The 1 leaves the first name out of the list, since it has just been printed as the default and
// would otherwise appear twice.
std::string with_default(core::FormatKind kind) {
  return first_format(kind) + " (default), " + core::format_name_list(kind, 1);
}
// Serves the root command and `convert`, whose input may be vector art or a mesh. That is why both
// lists are given in full and both defaults come at the end, instead of being marked inside the
// lists.
std::string format_any_help() {
  return "Output format: " + core::format_name_list(core::FormatKind::Sketch) + " for vector art; " +
         core::format_name_list(core::FormatKind::Solid) +
         " for meshes. Default: from -o's extension, else " + first_format(core::FormatKind::Sketch) +
         " or " + first_format(core::FormatKind::Solid);
}
std::string format_sketch_help() {
  return "Output format: " + with_default(core::FormatKind::Sketch) + ". Also taken from -o's extension";
}
// Words stand between the default and the other formats here, to set editable CAD apart from
// meshes, so this can't use with_default. It still starts the list at 1 for the same reason as
// there.
std::string format_solid_help() {
  return "Output format: " + first_format(core::FormatKind::Solid) +
         " (default; editable CAD), or a mesh for printing and viewing: " +
         core::format_name_list(core::FormatKind::Solid, 1) + ". Also taken from -o's extension";
}
// The text command writes a sketch, or a solid once --depth is given, so its help names a default
// for both cases.
std::string format_text_help() {
  return "Output format: " + with_default(core::FormatKind::Sketch) + "; with --depth " +
         with_default(core::FormatKind::Solid) + ". Also taken from -o's extension";
}
constexpr std::string_view kProjectFileHelp = "The project file (`.corvantile`)";

std::string after_help() {
  std::string docs(kDocsSite);
  std::string site(kProductSite);
  return "Documentation: " + docs + "/cli/\n" +                                                            //
         "Web app: " + site + "/app\n" +                                                                   //
         "Support: " + site + "/support\n" +                                                               //
         "Install: " + site + "/download\n" +                                                              //
         "\n" +                                                                                            //
         "Telemetry: builds made with an analytics address send anonymous usage events (command names,\n"  //
         "file formats, error kinds; never files or paths). Turn it off with `corvantile telemetry off`,\n"  //
         "CORVANTILE_TELEMETRY=0 or DO_NOT_TRACK=1; it is always off when CI is set.\n"  //
         "See `corvantile telemetry status`. Privacy policy: " +
         std::string(kPrivacyPolicyUrl);
}

// A conversion subcommand: group, FILE, an optional --format, the option
// groups, then the description.
Command conversion(std::string name, std::string group_id, std::string_view format_help,
                   Command (*middle)(Command), std::string about) {
  // The group and the files come first, so the input argument is declared before the options that
  // `middle` and the common set add.
  Command c = Command(std::move(name)).with_group(group(std::move(group_id))).with_arg(files_arg(true));
  // An empty help text means that the command has no --format at all. `analyze` and `validate`
  // pass one, as they write no converted file.
  if (!format_help.empty()) c = std::move(c).with_arg(format_arg(std::string(format_help)));
  // `convert` passes a null pointer here: it works with defaults, so it offers neither the vector
  // nor the mesh options.
  if (middle) c = middle(std::move(c));
  c = augment_common_args(std::move(c));
  // The description has to be set last. `middle` may set one itself, as augment_analyze_args does,
  // and the command's own text must replace it.
  return std::move(c).with_about(std::move(about));
}

// The depth is a text option, not a number, because it may also hold pairs such as
// "FILL_FF0000=3,default=1", which extrude_options_from_args takes apart. Its default is text too
// and goes through the same grammar, where "3" becomes the depth for layers without an entry of
// their own.
Command extrude_command() {
  Command c =
      Command("extrude")
          .with_group(group("Extrude"))
          .with_arg(files_arg(true))
          .with_arg(format_arg(format_solid_help()))
          .with_arg(
              text("depth")
                  .with_value_name("MM|LAYER=MM,\u2026")
                  .with_default("3")
                  .with_help("Depth in mm, or per layer: \"FILL_FF0000=3,default=1\" (0 skips a layer). "
                             "Every layer starts at z=0"));
  // The inner call runs first, so the vector options are attached before the common ones.
  c = augment_common_args(augment_vector_args(std::move(c)));
  return std::move(c).with_about("Extrude vector art (SVG, DXF) straight into a STEP solid");
}

Command text_command() {
  Command c =
      Command("text")
          .with_group(group("Text"))
          .with_arg(
              Arg::positional("text", "TEXT", ValueParser::text(), true)
                  .as_required()
                  .with_help("The text; use \\n or several arguments for several lines. The font is --font "
                             "(default: sans-serif, or --font-dir's first match)"))
          .with_arg(number("size").with_value_name("MM").with_default("10").with_help(
              "Font size (em height) in mm"))
          .with_arg(
              choice<AlignArg>("align").with_default("left").with_help("Line alignment for multi-line text"))
          .with_arg(number("letter_spacing")
                        .with_value_name("MM")
                        .with_default("0")
                        .with_help("Extra space between glyphs in mm"))
          .with_arg(
              number("line_spacing").with_default("1.2").with_help("Line pitch as a multiple of the size"))
          .with_arg(number("depth").with_value_name("MM").with_help(
              "Extrude the text this many mm into a STEP solid instead"))
          .with_arg(
              path("font_files")
                  .with_long("font-file")
                  .with_value_name("FILE")
                  .appending()
                  .with_help("Set the text in this font file (TTF or OTF); its family is the font unless "
                             "--font names another"))
          .with_arg(format_arg(format_text_help()));
  // The vector options apply to text as well, since its outlines are vector art. They bring --font
  // and --font-dir, which the help of the text argument refers to.
  c = augment_common_args(augment_vector_args(std::move(c)));
  return std::move(c).with_about(
      "Set text in a font and write it as a DXF sketch, or with --depth a STEP solid");
}

// --at can be repeated and also splits at commas, so "--at 5,10" and "--at 5 --at 10" both give
// two cuts. Negative numbers have to be allowed explicitly, because a value such as -5 would
// otherwise look like an option.
Command section_command() {
  Command c = Command("section")
                  .with_group(group("Section"))
                  .with_arg(files_arg(true))
                  .with_arg(format_arg(format_sketch_help()))
                  .with_arg(number("at")
                                .with_value_name("MM[,MM\u2026]")
                                .with_alias("z", true)
                                .as_required()
                                .appending()
                                .with_delimiter(',')
                                .accepting_negative_numbers()
                                .with_help("Position(s) along the axis to cut at, in mm (one layer each)"))
                  .with_arg(choice<AxisArg>("axis").with_default("z").with_help(
                      "Axis the cutting plane is perpendicular to"));
  // The mesh and sketch sets can be combined because they share no id. The vector set couldn't be
  // added as well: it has its own `tolerance` and `dxf_version`, and also `units`, `scale` and
  // `origin`.
  c = augment_common_args(augment_sketch_args(augment_mesh_args(std::move(c))));
  // Set after the augment calls, because augment_sketch_args gives the command a description of
  // its own that must not remain.
  return std::move(c).with_about("Cut a mesh with a plane and write the section as a DXF sketch");
}

// This command has two forms: with mesh files it writes a silhouette, and with an action such as
// `new` or `export` it works on a project file. Both are described in one Command, and the two
// settings at the end keep them apart.
Command project_command() {
  Command c = Command("project").with_group(group("Project"));
  c = build_project_command(std::move(c));
  c = std::move(c)
          .with_arg(files_arg(true))
          .with_arg(format_arg(format_sketch_help()))
          .with_arg(choice<AxisArg>("axis").with_default("z").with_help("Axis to look along"));
  c = augment_common_args(augment_sketch_args(augment_mesh_args(std::move(c))));
  // Replaces the descriptions that build_project_command and augment_sketch_args have put on the
  // command by now.
  c = std::move(c).with_about(
      "Project a mesh along an axis and write its silhouette as a DXF sketch; or, with `new`, `add`, "
      "`export` or "
      "`info`, work with a .corvantile project");
  // The files are required for the silhouette form, but `project new` and the other actions have
  // no use for them. With this set, naming an action lifts that requirement.
  c.subcommand_negates_reqs = true;
  // Keeps the forms from being mixed: the silhouette's own arguments can't be given together with
  // an action.
  c.args_conflict_with_subcommands = true;
  return c;
}

// Two single positionals, the commands file first and the project second, so swapping the with_arg
// calls would swap their places on the command line. The common options aren't attached here;
// `-o`, which the help mentions, comes from the root, where they are added as global ones.
Command apply_command() {
  return Command("apply")
      .with_group(group("Apply", {"commands", "project"}))
      .with_arg(Arg::positional("commands", "COMMANDS", ValueParser::path(), false)
                    .as_required()
                    .with_help("A JSON array of commands (`[{\"op\": \"set\", \"id\": 1, \"path\": "
                               "\"transform.translate\", \"value\": [10, 0, 0]}]`), or one command"))
      .with_arg(Arg::positional("project", "PROJECT", ValueParser::path(), false)
                    .as_required()
                    .with_help("The project to change; `-o` saves the result elsewhere"))
      .with_about(
          "Apply commands from a JSON file to a .corvantile project (made if it doesn't exist) and save it. "
          "Imports "
          "without `data` read `file` relative to the commands file");
}

// PNG output can be asked for by the flag or by the output's extension, as the help says, so an
// unset `png` doesn't settle the format by itself.
Command preview_command() {
  Command c =
      Command("preview")
          .with_group(group("Preview"))
          .with_arg(files_arg(true))
          .with_arg(Arg::flag("png").with_help("Write a PNG instead of an SVG (also implied by `-o x.png`)"))
          .with_arg(Arg::flag("open").with_help(
              "Open the preview when done (`open` on macOS, `xdg-open` on Linux, `start` on Windows)"));
  // The picture set goes with the analyze set, not with the vector set, whose `width` is a length
  // in mm while the picture's `width` counts pixels. Two arguments with one id couldn't stand in
  // the same command.
  c = augment_common_args(augment_analyze_args(augment_picture_args(std::move(c))));
  // Both the picture and the analyze set leave a description on the command, so this one has to
  // follow them.
  return std::move(c).with_about(
      "Render what a conversion would produce as an SVG (or PNG) picture: closed profiles filled, open paths "
      "red; "
      "meshes as an isometric view");
}

// Has no group because it declares no arguments of its own.
Command licenses_command() {
  return Command("licenses")
      .with_about("Print the licences of the third-party software in this build (also at " +
                  std::string(kProductSite) + "/acknowledgements/cli)");
}

// The shell names come from the command-line library and not from an enum in args, so the list
// stays in step with the shells that the library's completion code names.
Command completions_command() {
  return Command("completions")
      .with_group(group("Completions", {"shell"}))
      .with_arg(Arg::positional("shell", "SHELL", cmdline::shell_value_parser(), false).as_required())
      .with_about("Print a shell completion script");
}

// The action is a required positional taken from TelemetryAction, so a bare `telemetry` is an
// error and doesn't fall back to showing the status.
Command telemetry_command() {
  return Command("telemetry")
      .with_group(group("Telemetry", {"action"}))
      .with_arg(Arg::positional("action", "ACTION", value_parser<TelemetryAction>(), false).as_required())
      .with_about("Turn anonymous usage telemetry on or off, or show whether it is on");
}

// Makes a new Arg at each call, since the command it goes to takes ownership of it. The project
// actions all start with this argument, which keeps its id, place and help the same for them.
Arg project_file_arg() {
  return Arg::positional("project", "PROJECT", ValueParser::path(), false)
      .as_required()
      .with_help(std::string(kProjectFileHelp));
}

// Node ids use the full unsigned 64-bit range. The list isn't required, and what leaving it out
// means differs by command: the whole project for `export`, the shown shapes for `analyze`. The
// caller therefore supplies the help, which has to say so.
Arg ids_arg(std::string help) {
  return Arg::positional("ids", "ID", ValueParser::unsigned_range(0, UINT64_MAX), true)
      .with_help(std::move(help));
}

}  // namespace

Command augment_common_args(Command cmd) {
  // Lists the same ids as the array below. An option added to one needs adding to the other, or it
  // won't belong to the group.
  cmd = std::move(cmd).with_group(
      group("Common", {"output", "out_dir", "overwrite", "dry_run", "name", "recursive", "preview", "json",
                       "precision", "quiet", "stdout"}));
  // Gathered in an array first so that the loop after it can mark them as global in one place.
  // --precision has no default at the parser, because the fallback depends on the command: 3
  // decimals for `project measure` and 2 for reports. The reader must be able to tell an unset
  // value from a given one.
  Arg args[] = {
      path("output").with_short('o').with_help("Output file (single input only). Defaults to the input name "
                                               "with the new extension, next to the input"),
      path("out_dir").with_short('d').with_help("Output directory for one or more inputs"),
      Arg::flag("overwrite").with_help("Replace output files that already exist (default: refuse)"),
      Arg::flag("dry_run").with_help("Convert and report, but write nothing"),
      text("name").with_help("Name inside the output: STEP part name (default: the input's file name), or "
                             "for vector input a DXF block "
                             "wrapping the sketch (default: no block)"),
      Arg::flag("recursive")
          .with_short('r')
          .with_help("Treat directory arguments as every supported file inside them"),
      path("preview").with_value_name("PATH").with_help(
          "Also write a preview picture (.svg or .png) of what was converted"),
      Arg::flag("json").with_help("Print the report as JSON instead of text"),
      Arg::option("precision", ValueParser::unsigned_range(0, 4))
          .with_value_name("N")
          .with_help(
              "Decimals (0-4) for lengths in text output, `project measure` and reports. Default: 3 for "
              "`project measure`, 2 for reports. `--json` always keeps full precision"),
      Arg::flag("quiet").with_short('q').with_help("Only print warnings"),
      Arg::flag("stdout").with_help("Write the converted file to stdout instead of a file"),
  };
  // The arguments are moved out, so the array holds nothing usable after the loop. as_global is
  // applied here and nowhere else, which is what sets the common options apart from the other
  // sets.
  for (Arg& a : args) cmd = std::move(cmd).with_arg(std::move(a).as_global());
  return cmd;
}

// None of these options has a default at the parser. sketch_options_from_args depends on that: an
// option left out stays unset, and the value in options::VectorOptions applies. A default added
// here would override that one in every run.
Command augment_vector_args(Command cmd) {
  cmd =
      std::move(cmd).with_group(group("VectorArgs", {"units",           "scale",          "width",
                                                     "height",          "mirror",         "curves",
                                                     "origin",          "tolerance",      "flatten_tolerance",
                                                     "keep_duplicates", "no_close_paths", "no_simplify",
                                                     "include_hidden",  "closed_only",    "close_gaps",
                                                     "union",           "offset",         "strokes",
                                                     "select",          "exclude",        "font",
                                                     "font_dir",        "no_join",        "layer",
                                                     "layer_by",        "dxf_version"}));
  // --offset accepts negative numbers because shrinking is written as one, while the other lengths
  // here have no such setting. --select and --exclude append, so repeating them adds to the list
  // instead of replacing it. Options that turn off something done by default are named with no_ or
  // keep_, and the options builder inverts them.
  Arg args[] = {
      choice<VectorUnits>("units").with_help(
          "How to read unitless SVG coordinates: auto (px per inch from the generator: Illustrator 72, "
          "Inkscape before 0.92 90, else 96), css (always 96), mm, or in. For DXF input, mm or in overrides "
          "the file's own units"),
      number("scale").with_help("Extra scale factor"),
      number("width").with_value_name("MM").with_help("Scale uniformly so the result is this many mm wide"),
      number("height").with_value_name("MM").with_help(
          "Scale uniformly so the result is this many mm tall. With --width, fits inside both"),
      Arg::flag("mirror").with_help("Mirror left\u2194right (for stamping, back-side etching, negatives)"),
      choice<CurveMode>("curves").with_help("Curve output: auto (arcs+splines), spline, or polyline"),
      choice<SketchOrigin>("origin").with_help(
          "Where (0,0) lands: canvas corner, geometry min corner, or center"),
      number("tolerance").with_help("Snap/simplify tolerance in mm"),
      number("flatten_tolerance").with_help("Flattening chord error in mm (polyline mode and R12)"),
      Arg::flag("keep_duplicates").with_help("Keep duplicate paths"),
      Arg::flag("no_close_paths").with_help("Don't close paths by snapping nearby endpoints together"),
      Arg::flag("no_simplify").with_help("Don't simplify collinear points"),
      Arg::flag("include_hidden").with_help("Include hidden elements"),
      Arg::flag("closed_only").with_help("Drop paths that are still open instead of warning about them"),
      number("close_gaps")
          .with_value_name("MM")
          .with_help("Join open paths whose ends are up to this many mm apart (a path's own ends first, then "
                     "different paths', the closest first); each join is reported. 0 is off"),
      Arg::flag("union").with_help("Merge overlapping shapes into one outline (per layer); nested shapes "
                                   "stay holes. Arcs stay arcs; other "
                                   "curves are fitted with arcs"),
      number("offset").with_value_name("MM").accepting_negative_numbers().with_help(
          "Grow (+) or shrink (\u2212) every closed shape by this many mm: kerf, clearance, shrinkage. "
          "Flattens curves"),
      choice<StrokeMode>("strokes").with_help("Stroked SVG paths: keep the centerline, convert them to paths "
                                              "with their width (closed shapes), or drop "
                                              "stroke-only paths"),
      text("select")
          .with_value_name("ID|LAYER")
          .appending()
          .with_help("Convert only elements with this id, inside this <g id>, or on this layer. Repeatable"),
      text("exclude")
          .with_value_name("ID|LAYER")
          .appending()
          .with_help("Skip elements with this id, inside this <g id>, or on this layer"),
      text("font").with_help("Font family for text that doesn't name one or whose font is missing"),
      path("font_dir").with_value_name("DIR").with_help("Extra directory of font files to load"),
      Arg::flag("no_join").with_help("Write lines and arcs as separate LINE/ARC entities instead of one "
                                     "polyline with bulges per profile"),
      text("layer").with_help("DXF layer name (with --layer-by, the layer for anything unassigned; for DXF "
                              "input, moves everything onto "
                              "this layer)"),
      choice<LayerBy>("layer_by").with_help("Put elements on layers by enclosing <g> id or by fill color"),
      choice<DxfVersionArg>("dxf_version")
          .with_help("DXF version: r2000 (default) or r12 for old importers (no splines)"),
  };
  // Left without as_global, unlike the common set, so these options belong to the command they are
  // attached to.
  for (Arg& a : args) cmd = std::move(cmd).with_arg(std::move(a));
  return cmd;
}

// A mix of the vector and mesh options under the same ids, so this set can't be joined with either
// of those in one command. analyze_args_to_groups splits the parsed record into the two later, and
// an option added here needs copying there to have an effect.
Command augment_analyze_args(Command cmd) {
  cmd = std::move(cmd).with_group(
      group("AnalyzeArgs", {"units", "scale", "up", "object", "repair", "repair_max_hole", "surface_body",
                            "tolerance", "include_hidden", "closed_only", "close_gaps", "strokes", "union",
                            "layer_by", "font", "font_dir", "select"}));
  // --units is text, not a choice, because the words come from two enums: css belongs to vector
  // art, cm and m to meshes. An unknown word therefore passes the parser and is turned down in
  // analyze_args_to_groups, whose message lists both sets.
  Arg args[] = {
      text("units").with_help("Input units: auto|css|mm|in for vector art, auto|mm|cm|m|in for meshes"),
      number("scale").with_help("Extra scale factor"),
      choice<UpAxisArg>("up").with_help("Meshes: which axis is up in the file"),
      text("object").with_value_name("ID|NAME").with_help(
          "3MF: look at only the object with this id or name"),
      Arg::flag("repair").with_help("Meshes: repair before checking"),
      u32("repair_max_hole")
          .with_value_name("N")
          .with_help("Meshes, with --repair: fill holes of up to this many boundary edges"),
      Arg::flag("surface_body").with_help("Meshes: accept open meshes (validate as a surface body)"),
      number("tolerance").with_help("Vector art: snap/simplify tolerance in mm"),
      Arg::flag("include_hidden").with_help("Vector art: include hidden elements"),
      Arg::flag("closed_only").with_help("Vector art: drop open paths instead of warning"),
      number("close_gaps")
          .with_value_name("MM")
          .with_help("Vector art: join open paths up to this many mm apart first"),
      choice<StrokeMode>("strokes").with_help("Vector art: how stroked paths are treated"),
      Arg::flag("union").with_help("Vector art: merge overlapping shapes first"),
      choice<LayerBy>("layer_by").with_help("Vector art: layers by enclosing <g> id or by fill color"),
      text("font").with_help("Vector art: font family for text without one"),
      path("font_dir").with_value_name("DIR").with_help("Vector art: extra directory of font files"),
      text("select")
          .with_value_name("ID|LAYER")
          .appending()
          .with_help("Look at only elements with this id / group / layer. Repeatable"),
  };
  for (Arg& a : args) cmd = std::move(cmd).with_arg(std::move(a));
  // This describes the set and not a command. The callers, conversion and preview_command, put
  // their own description over it afterwards; a new caller has to do the same, or its help shows
  // this text.
  return std::move(cmd).with_about(
      "The subset of options that change what `analyze` / `validate` see, valid for both vector and mesh "
      "inputs");
}

// Used by `solidify`, `split`, `section` and `project`. Unlike the analyze, picture and sketch
// sets it leaves the command's description alone.
Command augment_mesh_args(Command cmd) {
  cmd = std::move(cmd).with_group(group("MeshArgs", {"units",
                                                     "scale",
                                                     "up",
                                                     "origin",
                                                     "object",
                                                     "list",
                                                     "split",
                                                     "repair",
                                                     "prismatic",
                                                     "coplanar_angle",
                                                     "coplanar_distance",
                                                     "merge_distance",
                                                     "decimate",
                                                     "decimate_crease",
                                                     "repair_max_hole",
                                                     "min_wall",
                                                     "step_tolerance",
                                                     "no_merge_coplanar",
                                                     "no_simplify",
                                                     "no_fix_normals",
                                                     "surface_body"}));
  // The 30 degrees and 128 edges are just words in the help: no option here has a default at the
  // parser, and mesh_options_from_args leaves unset ones to options::MeshOptions. If a default
  // changes there, its help text must change too. `list` and `split` are still parsed but hidden
  // from the help, which points to the subcommands that do the same.
  Arg args[] = {
      choice<MeshUnits>("units").with_help("Input units (STL has none; defaults to mm)"),
      number("scale").with_help("Extra scale factor"),
      choice<UpAxisArg>("up").with_help("Which axis is up in the file: auto (Z, or Y for glTF), z, or y "
                                        "(rotates Blender/game assets to Z-up)"),
      choice<MeshOrigin>("origin").with_help("Move the result: keep coordinates, min corner, center, or "
                                             "bottom-center (centered in XY, sitting on "
                                             "Z=0). With split, applied to each file separately"),
      text("object").with_value_name("ID|NAME").with_help("Convert only the object with this id or name (see "
                                                          "analyze) in a multi-object file (3MF, OBJ, glTF)"),
      Arg::flag("list").as_hidden().with_help("Same as `corvantile analyze`"),
      Arg::flag("split").as_hidden().with_help("Same as `corvantile split`"),
      Arg::flag("repair").with_help("Try to fix broken meshes first: drop duplicate faces, weld cracks, "
                                    "unify winding, fill small holes"),
      Arg::flag("prismatic")
          .with_help("Prismatic conversion: recognize faceted cylinders (holes, bosses, fillets) and write "
                     "true cylindrical "
                     "faces you can select, fillet and constrain"),
      number("coplanar_angle").with_help("Max angle between normals (degrees) to merge as one face"),
      number("coplanar_distance").with_help("Max off-plane distance (mm) to merge as one face"),
      number("merge_distance").with_value_name("MM").with_help("Merge vertices closer than this many mm"),
      number("decimate")
          .with_value_name("RATIO")
          .with_help("Keep only this fraction (0 to 1) of the triangles, by quadric-error decimation that "
                     "preserves boundaries "
                     "and sharp edges"),
      number("decimate_crease")
          .with_value_name("DEG")
          .with_help(
              "With --decimate: edges whose faces turn by more than this many degrees are creases and are "
              "kept (default 30)"),
      u32("repair_max_hole")
          .with_value_name("N")
          .with_help(
              "With --repair: fill holes of up to this many boundary edges; longer ones stay open (default "
              "128)"),
      number("min_wall")
          .with_value_name("MM")
          .with_help("Warn about walls thinner than this many mm (measured by a ray cast inward from each "
                     "triangle). Off by "
                     "default"),
      number("step_tolerance")
          .with_value_name("MM")
          .with_help(
              "STEP input: the largest distance in mm a triangle may stray from a curved face (smaller is "
              "finer and slower)"),
      Arg::flag("no_merge_coplanar").with_help("One face per triangle (don't merge coplanar faces)"),
      Arg::flag("no_simplify").with_help("Don't remove collinear edge vertices"),
      Arg::flag("no_fix_normals").with_help("Don't fix normals (flip inside-out shells)"),
      Arg::flag("surface_body").with_help("Convert even if the mesh isn't watertight, as a surface body"),
  };
  for (Arg& a : args) cmd = std::move(cmd).with_arg(std::move(a));
  return cmd;
}

// Shares `width` with the vector set but with another meaning, pixels instead of mm, so a command
// can have one of the two sets and not both.
Command augment_picture_args(Command cmd) {
  cmd =
      std::move(cmd).with_group(group("PictureArgs", {"width", "view", "background", "size_units", "no_size",
                                                      "no_summary", "no_legend", "no_axes", "edges"}));
  // Here the defaults are set at the parser, so width, view, background and size units have a
  // value even when the user gives none. They are written as text and must be words or numbers
  // that the option's own parser accepts.
  Arg args[] = {
      u32("width").with_default("1200").with_help("PNG width in pixels"),
      choice<ViewArg>("view").with_default("iso").with_help(
          "Which way a mesh is seen: iso (default), or straight on from one side"),
      choice<BackgroundArg>("background")
          .with_default("light")
          .with_help("What's behind the drawing: light (default), dark, or transparent"),
      choice<SizeUnits>("size_units").with_default("mm").with_help("Give the size in mm (default) or in"),
      Arg::flag("no_size").with_help("Leave out the size"),
      Arg::flag("no_summary").with_help("Leave out the counts of profiles, open paths or bodies"),
      Arg::flag("no_legend").with_help("Leave out the layer legend or the bodies' names"),
      Arg::flag("no_axes").with_help("Leave out a mesh's X, Y and Z axes"),
      Arg::flag("edges").with_help("Outline each face of a mesh"),
  };
  for (Arg& a : args) cmd = std::move(cmd).with_arg(std::move(a));
  // Describes the set; preview_command replaces it with the command's text.
  return std::move(cmd).with_about("What `preview` draws and how");
}

// The part of the vector options that still has a meaning when the sketch comes from a mesh. The
// ids are the same as in the vector set, so code can treat them alike, but a command can't take
// both sets.
Command augment_sketch_args(Command cmd) {
  return std::move(cmd)
      .with_group(group("SketchArgs", {"dxf_version", "tolerance"}))
      .with_arg(choice<DxfVersionArg>("dxf_version")
                    .with_help("DXF version: r2000 (default) or r12 for old importers"))
      .with_arg(number("tolerance").with_help("Snap/simplify tolerance in mm for the sketch"))
      .with_about("How a sketch made from a mesh is written");
}

// Adds the actions and no arguments of its own, so project_command can add the silhouette's
// arguments to the same Command afterwards.
Command build_project_command(Command cmd) {
  // Each action has a group that lists its own arguments, and none attaches the common options,
  // although the help speaks of --name, -o and -q; those are the global ones. --plate, and
  // --options of `add`, are plain text because their values have a form that the value parsers
  // used here don't cover: WIDTHxDEPTH, and JSON or the name of a file with it. Defaults named in
  // the help, such as a 5 mm gap, aren't set at the parser, so leaving the option out can be told
  // from typing that value.
  Command actions[] = {
      Command("new")
          .with_group(group("New", {"project"}))
          .with_arg(project_file_arg())
          .with_about("Write an empty project, named after the file (or `--name`)"),
      Command("add")
          .with_group(group("Add", {"project", "files", "view", "options"}))
          .with_arg(project_file_arg())
          .with_arg(Arg::positional("files", "FILE", ValueParser::path(), true)
                        .as_required()
                        .with_help("Files to add: vector art or meshes"))
          .with_arg(
              choice<ShapeView>("view").with_help("How each file shows: sketch or extrude (vector art); "
                                                  "solidify, section or project (meshes). Default: "
                                                  "sketch, or solidify"))
          .with_arg(
              text("options")
                  .with_value_name("JSON|FILE")
                  .with_help(
                      "Options for the new shapes, as profile JSON or a file holding it (`{\"extrude\": "
                      "{\"depth\": 2}}`); unset options take their defaults"))
          .with_about("Add files to a project, each a new shape, and save it"),
      Command("export")
          .with_group(group("Export", {"project", "format", "target", "split", "arrange", "plate", "spacing",
                                       "mesh_tolerance", "bambu", "ids"}))
          .with_arg(project_file_arg())
          .with_arg(format_arg("Export in this format instead of the project's (not saved)"))
          .with_arg(choice<ExportTarget>("target").with_help(
              "Write for this CAD tool or slicer: its preset's format and options replace the project's for "
              "this "
              "run (not saved). Save one with `apply` and `set_project export`"))
          .with_arg(
              Arg::flag("split").with_help("One file per body (or sketch) instead of the project's choice"))
          .with_arg(Arg::flag("arrange").with_help("A 3MF laid out for printing: every body set down on the "
                                                   "bed, side by side on build plates, with its "
                                                   "name"))
          .with_arg(text("plate").with_value_name("WxD").with_help(
              "The build plate for --arrange, mm: WIDTHxDEPTH (default 256x256)"))
          .with_arg(number("spacing").with_value_name("MM").with_help(
              "The gap between bodies for --arrange, mm (default 5)"))
          .with_arg(
              number("mesh_tolerance")
                  .with_value_name("MM")
                  .with_help("How far a modelled part's facets may stray from its curved faces, mm (default "
                             "the project's, else 0.05): smaller is smoother. Applies with --bambu too"))
          .with_arg(Arg::flag("bambu").with_help("Open the export in Bambu Studio (macOS): a 3MF laid out "
                                                 "for printing, as --format 3mf --arrange"))
          .with_arg(ids_arg(
              "Only these layers (node ids from `project info`), with what is under them, named after "
              "the first unless the project names its export (default: the whole project)"))
          .with_about("Export a project as its export settings say: every shown sketch (DXF, SVG) or solid "
                      "(STEP and the "
                      "mesh formats) in one file, or one file per body with `--split`. Written next to the "
                      "project unless -o "
                      "or -d say otherwise"),
      Command("analyze")
          .with_group(group("Analyze", {"project", "ids"}))
          .with_arg(project_file_arg())
          .with_arg(ids_arg("Only these shapes (node ids from `project info`; default: every shown one)"))
          .with_about("The analysis of a project's shapes: the conversion report's counts and warnings, "
                      "a feature's build and a solid's size. Writes nothing. Exit code 0 clean, 2 if "
                      "anything needs attention, 1 if a shape fails to build; with -q it prints nothing "
                      "unless something needs attention"),
      Command("add-font")
          .with_group(group("AddFont", {"project", "files"}))
          .with_arg(project_file_arg())
          .with_arg(Arg::positional("files", "FILE", ValueParser::path(), true)
                        .as_required()
                        .with_help("Font files (TTF or OTF)"))
          .with_about("Keep fonts in a project, for every shape's text, and save it"),
      Command("remove-font")
          .with_group(group("RemoveFont", {"project", "fonts"}))
          .with_arg(project_file_arg())
          .with_arg(Arg::positional("fonts", "FONT", ValueParser::text(), true)
                        .as_required()
                        .with_help(
                            "Fonts to remove: a path as `project info` prints it (`assets/fonts/Tuffy.ttf`), "
                            "or a family when only one font has it"))
          .with_about("Take fonts out of a project and save it; text still set in a removed family is "
                      "set in another font, as text whose family can't be found"),
      Command("info")
          .with_group(group("Info", {"project"}))
          .with_arg(project_file_arg())
          .with_about("List a project's shapes, fonts and export settings"),
      Command("measure")
          .with_group(group("Measure", {"project", "ids"}))
          .with_arg(project_file_arg())
          .with_arg(ids_arg("Only these node ids (default: every solid shown and exported)"))
          .with_about(
              "Measure a project's solids where they are on the canvas: size, volume and surface area"),
  };
  // Attached in array order; the array's commands are moved from and not used again.
  for (Command& a : actions) cmd = std::move(cmd).with_subcommand(std::move(a));
  return std::move(cmd).with_about("Work with a .corvantile project");
}

// conversion covers the commands that differ just in name, help and option set; those with
// arguments of their own have a builder above. Where an option set is given, it is passed as a
// plain function pointer, so a replacement must take a Command and return one.
Command add_subcommands(Command cmd) {
  // `solidify` and `split` have the same format help and the same mesh options, so a change to
  // either of those reaches both commands. `analyze` and `validate` share the analyze set in the
  // same way and pass an empty format help, which leaves --format out. The alias of `solidify` is
  // chained onto the finished command, as conversion has no parameter for one.
  Command subs[] = {
      conversion(
          "convert", "Convert", format_any_help(), nullptr,
          "Convert with defaults: vector art to a DXF sketch, a mesh to a STEP solid. The same as giving no "
          "command"),
      conversion("sketch", "Sketch", format_sketch_help(), augment_vector_args,
                 "Convert vector art (SVG, DXF) into a DXF sketch"),
      conversion("solidify", "Solidify", format_solid_help(), augment_mesh_args,
                 "Convert a mesh (STL, 3MF, OBJ, PLY, glTF) into a STEP solid")
          .with_alias("mesh-to-solid", false),
      conversion("split", "Split", format_solid_help(), augment_mesh_args,
                 "Convert a mesh into one STEP file per separate part"),
      conversion(
          "analyze", "Analyze", {}, augment_analyze_args,
          "Show what a file contains and whether it will convert cleanly. Writes nothing. Exit code 2 if "
          "anything needs attention"),
      conversion(
          "validate", "Validate", {}, augment_analyze_args,
          "Convert without writing and print nothing unless there are warnings or errors. Exit code 0 clean, "
          "2 warnings, 1 failure"),
      extrude_command(),
      text_command(),
      section_command(),
      project_command(),
      apply_command(),
      preview_command(),
      licenses_command(),
      completions_command(),
      telemetry_command(),
  };
  for (Command& s : subs) cmd = std::move(cmd).with_subcommand(std::move(s));
  return cmd;
}

// The tree is built at the first call, and the language makes that happen once even when threads
// call together.
const Command& cli_definition() {
  // Allocated and not deleted, so no destructor runs at exit and the reference stays valid while
  // other static objects are torn down. Callers get it as const because they share it; one that
  // needs a tree to change can call build_cli_command.
  static const Command* const root = new Command(build_cli_command());
  return *root;
}

// The returned tree belongs to the caller. The root keeps its arguments next to the subcommands,
// so the program also runs with files and no command name.
Command build_cli_command() {
  Command root = Command("corvantile").with_group(group("Cli"));
  root = add_subcommands(std::move(root));
  // These files aren't required, because a subcommand may stand in their place. Beside them the
  // root takes --format and the common options, the same arguments as `convert`, which its help
  // calls equal to giving no command. An argument added to one should be added to the other.
  root = std::move(root)
             .with_arg(Arg::positional("files", "FILE", ValueParser::path(), true)
                           .with_help("Input file(s) when no subcommand is given"))
             .with_arg(format_arg(format_any_help()));
  // Adding the common options at the root as global ones is what lets commands without a call of
  // their own, such as `apply` and the project actions, use them.
  root = augment_common_args(std::move(root));
  root = std::move(root).with_about("Bring vector art and mesh files into parametric CAD");
  // The version is a macro that the build has to define; without it this line doesn't compile.
  root.version = std::string(CORVANTILE_VERSION);
  root.after_help = after_help();
  return root;
}

}  // namespace corvantile::args
