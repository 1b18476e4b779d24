/*
 * Checks the path from command-line words to typed records: the definition is built, the words are
 * parsed into matches, and the matches fill a Cli record with at most one command inside. Most
 * tests run that whole path through two helpers and compare fields or entire records. One test
 * instead takes values out of parsed matches, or starts from empty ones, to reach errors that a
 * sound definition doesn't produce. The definition is rebuilt for each call, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/args/definition.h"
#include "cli/args/records.h"
#include "cli/cmdline/help.h"
#include "cli/cmdline/parse.h"
#include "words_support.h"

namespace corvantile::args {
namespace {

using cmdline::ErrorKind;
using cmdline::Matches;
using testing::joined;

// Runs both stages and passes on the error of whichever fails first, so a caller sees parse errors
// and fill errors in the same way.
FillResult<Cli> fill(std::vector<std::string> words) {
  cmdline::Command root = build_cli_command();
  std::expected<Matches, cmdline::ParseError> m = cmdline::parse(root, words);
  if (!m) return std::unexpected(m.error());
  return cli_from_matches(*m);
}

// Returns the command as type T. A wrong or missing command is recorded with ADD_FAILURE and a
// default T is returned, because the ASSERT macros cannot be used in a function that returns a
// value. The caller goes on, so checks after such a failure compare against defaults.
template <typename T>
T command(std::vector<std::string> words) {
  FillResult<Cli> cli = fill(words);
  if (!cli) {
    ADD_FAILURE() << joined(words) << ": " << cli.error().message;
    return T{};
  }
  if (!cli->command || !std::holds_alternative<T>(*cli->command)) {
    ADD_FAILURE() << joined(words) << ": another command";
    return T{};
  }
  return std::get<T>(*cli->command);
}

std::vector<Path> paths(std::initializer_list<const char*> names) {
  std::vector<Path> out;
  for (const char* n : names) out.emplace_back(n);
  return out;
}

TEST(ArgsDefinition, IsSoundAndStable) {
  // Compares with an empty list instead of testing for emptiness, so that a failure prints the
  // problems found.
  EXPECT_EQ(cmdline::definition_problems(build_cli_command()), std::vector<std::string>{});
  // Two builds give the same definition: the same names in the same order.
  cmdline::Command a = build_cli_command();
  cmdline::Command b = build_cli_command();
  // The count is asserted before the loop because the index also goes into kCommandNames. The
  // definition must declare its commands in the same order as that table.
  ASSERT_EQ(a.subcommands.size(), 15u);
  for (std::size_t i = 0; i < a.subcommands.size(); ++i) {
    EXPECT_EQ(a.subcommands[i].name, kCommandNames[i]);
    EXPECT_EQ(b.subcommands[i].name, kCommandNames[i]);
    EXPECT_EQ(a.subcommands[i].args.size(), b.subcommands[i].args.size());
  }
  const cmdline::Command* project = a.find_subcommand("project");
  ASSERT_NE(project, nullptr);
  // The project actions follow the same rule: their order in the definition is the order of
  // kProjectActionNames.
  ASSERT_EQ(project->subcommands.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(project->subcommands[i].name, kProjectActionNames[i]);
}

TEST(ArgsDefinition, OnlyTheOutputOptionsHaveShortLetters) {
  // Collects each short letter once, at its first appearance, going through a command's own
  // arguments before its subcommands. The expected text therefore pins the order of declaration as
  // well as the set, and a short letter added anywhere in the tree fails the test.
  std::string letters;
  auto walk = [&](auto&& self, const cmdline::Command& c) -> void {
    for (const cmdline::Arg& a : c.args) {
      if (a.short_name != 0 && letters.find(a.short_name) == std::string::npos) letters += a.short_name;
    }
    for (const cmdline::Command& s : c.subcommands) self(self, s);
  };
  walk(walk, build_cli_command());
  EXPECT_EQ(letters, "odrq");
}

TEST(ArgsRecords, RootCommandLine) {
  // An empty command line is no error at this level: it fills a record equal to a default one,
  // with no command and no files.
  FillResult<Cli> empty = fill({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Cli{});

  FillResult<Cli> files = fill({"a.svg", "b.stl", "--format", "stp", "-q"});
  ASSERT_TRUE(files);
  EXPECT_FALSE(files->command);
  EXPECT_EQ(files->files, paths({"a.svg", "b.stl"}));
  EXPECT_EQ(files->format, OutputFormat::Step);
  EXPECT_TRUE(files->common.quiet);

  // Global output options reach the subcommand, and the root, both ways.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-o", "out.dxf", "--json", "convert", "a.svg"},
        std::vector<std::string>{"convert", "a.svg", "-o", "out.dxf", "--json"}}) {
    FillResult<Cli> cli = fill(words);
    ASSERT_TRUE(cli) << joined(words);
    // The input file belongs to the subcommand alone, while the output options are present both in
    // its record and in the root's.
    const cmd::Convert& c = std::get<cmd::Convert>(*cli->command);
    EXPECT_EQ(c.files, paths({"a.svg"}));
    EXPECT_EQ(c.common.output, Path("out.dxf"));
    EXPECT_TRUE(c.common.json);
    EXPECT_EQ(cli->common.output, Path("out.dxf"));
    EXPECT_TRUE(cli->common.json);
    EXPECT_TRUE(cli->files.empty());
  }
  // A first word naming a subcommand selects it; a path spelling it does not.
  EXPECT_EQ(fill({"./split"})->files, paths({"./split"}));
  EXPECT_EQ(command<cmd::Split>({"split", "a.stl", "b.stl", "c.stl"}).files,
            paths({"a.stl", "b.stl", "c.stl"}));
  // After an input file, a subcommand's name is one more input file.
  EXPECT_EQ(fill({"a.svg", "convert"})->files, paths({"a.svg", "convert"}));
}

TEST(ArgsRecords, ConversionCommands) {
  // The parser takes this alias and the record is the same type as for "solidify", so later code
  // doesn't see which word was typed.
  cmd::Solidify alias = command<cmd::Solidify>({"mesh-to-solid", "--repair", "a.stl"});
  EXPECT_EQ(alias.files, paths({"a.stl"}));
  EXPECT_TRUE(alias.mesh.repair);
  EXPECT_EQ(command<cmd::Sketch>({"sketch", "--format", "step", "a.svg"}).format, OutputFormat::Step);

  // A repeated --select adds to the list, and "b,c" stays one entry because commas are not split
  // here. A negative --offset may stand as its own word, but a negative --scale has to be attached
  // with an equals sign; the refused lines below include the detached form.
  cmd::Sketch sketch =
      command<cmd::Sketch>({"sketch", "--select", "a", "--select", "b,c", "--origin", "centre", "--layer-by",
                            "colour", "--offset", "-0.4", "--scale=-2", "--mirror", "--no-join", "a.svg"});
  EXPECT_EQ(sketch.vector.select, (std::vector<std::string>{"a", "b,c"}));
  EXPECT_TRUE(sketch.vector.exclude.empty());
  EXPECT_EQ(sketch.vector.origin, SketchOrigin::Center);
  EXPECT_EQ(sketch.vector.layer_by, LayerBy::Color);
  EXPECT_EQ(sketch.vector.offset, -0.4);
  EXPECT_EQ(sketch.vector.scale, -2.0);
  EXPECT_TRUE(sketch.vector.mirror);
  EXPECT_TRUE(sketch.vector.no_join);
  EXPECT_FALSE(sketch.vector.union_);

  // The units stay as typed, capitals included, because the record holds them as text instead of
  // an enum value. 4294967295 is the largest 32-bit unsigned number; one more is refused below.
  cmd::Analyze analyze =
      command<cmd::Analyze>({"analyze", "--units", "MM", "--repair-max-hole", "4294967295", "a"});
  EXPECT_EQ(analyze.analyze.units, "MM");
  EXPECT_EQ(analyze.analyze.repair_max_hole, 4294967295u);

  // With just a file given, the analysis and common groups must equal default records, so the
  // defaults of the definition and of the structs have to agree.
  cmd::Validate plain = command<cmd::Validate>({"validate", "a.svg"});
  EXPECT_EQ(plain.analyze, AnalyzeArgs{});
  EXPECT_EQ(plain.common, Common{});

  // The number reader takes "inf" and "nan" as doubles. Filling the record doesn't reject them,
  // nor does it reject --list together with --split.
  cmd::Split split = command<cmd::Split>({"split", "--decimate", "1.5", "--scale", "inf", "--coplanar-angle",
                                          "nan", "--list", "--split", "--units", "cm", "a.stl"});
  EXPECT_EQ(split.mesh.decimate, 1.5);
  EXPECT_EQ(split.mesh.scale, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(split.mesh.coplanar_angle);
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(*split.mesh.coplanar_angle));
  EXPECT_TRUE(split.mesh.list);
  EXPECT_TRUE(split.mesh.split);
  EXPECT_EQ(split.mesh.units, MeshUnits::Cm);
}

TEST(ArgsRecords, ShapeCommands) {
  // The depth is kept as text because it may name layers, as in the next check. The text command
  // further down takes a plain number instead, and leaves it empty when the flag is not given.
  cmd::Extrude plain = command<cmd::Extrude>({"extrude", "a.svg"});
  EXPECT_EQ(plain.depth, "3");
  EXPECT_FALSE(plain.format);
  EXPECT_EQ(command<cmd::Extrude>({"extrude", "--depth", "FILL_FF0000=3,default=1", "a.svg"}).depth,
            "FILL_FF0000=3,default=1");
  EXPECT_EQ(command<cmd::Extrude>({"extrude", "--format", "dxf", "a.svg"}).format, OutputFormat::Dxf);

  cmd::Text text = command<cmd::Text>({"text", "--depth", "2", "Hello", "World"});
  // Each word stays a separate entry; filling the record does not join them into one line.
  EXPECT_EQ(text.text, (std::vector<std::string>{"Hello", "World"}));
  EXPECT_EQ(text.depth, 2.0);
  EXPECT_EQ(text.size, 10.0);
  EXPECT_EQ(text.align, AlignArg::Left);
  EXPECT_EQ(text.letter_spacing, 0.0);
  EXPECT_EQ(text.line_spacing, 1.2);
  EXPECT_FALSE(command<cmd::Text>({"text", "Hi"}).depth);
  EXPECT_EQ(command<cmd::Text>({"text", "--font-file", "a.ttf", "--font-file", "b.otf", "Hi"}).font_files,
            paths({"a.ttf", "b.otf"}));
  EXPECT_EQ(command<cmd::Text>({"text", "--align", "centre", "Hi"}).align, AlignArg::Center);

  // The whole records are compared, so --z must set the same field as --at and change nothing
  // else.
  cmd::Section at5 = command<cmd::Section>({"section", "--at", "5", "m.stl"});
  EXPECT_EQ(command<cmd::Section>({"section", "--z", "5", "m.stl"}), at5);
  EXPECT_EQ(at5.at, std::vector<double>{5});
  EXPECT_EQ(at5.axis, AxisArg::Z);
  EXPECT_EQ(at5.sketch, SketchArgs{});
  EXPECT_EQ(command<cmd::Section>({"section", "--at", "-5", "m.stl"}).at, std::vector<double>{-5});
  // Comma lists and repeated flags run together into one list in the order given: "1,2.5" and then
  // "4" make three heights.
  EXPECT_EQ(command<cmd::Section>({"section", "--at", "1,2.5", "--at", "4", "m.stl"}).at,
            (std::vector<double>{1, 2.5, 4}));
  cmd::Section s =
      command<cmd::Section>({"section", "--at", "1", "--tolerance", "1e-3", "--dxf-version", "r12", "m"});
  EXPECT_EQ(s.sketch.tolerance, 0.001);
  EXPECT_EQ(s.sketch.dxf_version, DxfVersionArg::R12);
}

TEST(ArgsRecords, ProjectForms) {
  cmd::Project silhouette = command<cmd::Project>({"project", "m.stl"});
  EXPECT_FALSE(silhouette.action);
  EXPECT_EQ(silhouette.axis, AxisArg::Z);
  EXPECT_EQ(command<cmd::Project>({"project", "--axis", "x", "m.stl"}).axis, AxisArg::X);

  EXPECT_EQ(command<cmd::Project>({"project", "new", "p.corvantile"}).action,
            ProjectAction(action::New{"p.corvantile"}));
  // An action's name selects the action only as the first word after "project". Once a file or an
  // option has come before it, as in these two cases, it is read as one more input file.
  cmd::Project two = command<cmd::Project>({"project", "m.stl", "new"});
  EXPECT_FALSE(two.action);
  EXPECT_EQ(two.files, paths({"m.stl", "new"}));
  EXPECT_EQ(command<cmd::Project>({"project", "--axis", "y", "new", "p.corvantile"}).files,
            paths({"new", "p.corvantile"}));

  // The common options reach an action; the project's own fields are still
  // filled from its level.
  cmd::Project with_json = command<cmd::Project>({"project", "new", "--json", "p.corvantile"});
  EXPECT_TRUE(with_json.common.json);
  EXPECT_EQ(with_json.axis, AxisArg::Z);
  EXPECT_EQ(with_json.mesh, MeshArgs{});

  cmd::Project add = command<cmd::Project>({"project", "add", "p", "a.svg", "b.stl", "--view", "extrude"});
  // The files belong to the action's record, so the list at the project level stays empty.
  EXPECT_EQ(add.action,
            ProjectAction(action::Add{"p", paths({"a.svg", "b.stl"}), ShapeView::Extrude, std::nullopt}));
  EXPECT_TRUE(add.files.empty());

  // Only the project path is set by hand, so each other field of a plain export has to equal its
  // struct default.
  action::Export plain = std::get<action::Export>(*command<cmd::Project>({"project", "export", "p"}).action);
  action::Export expected;
  expected.project = "p";
  EXPECT_EQ(plain, expected);
  // Options and positional words may be mixed: the first free word is the project and the later
  // ones are ids. A leading plus sign is accepted, so "+17" gives 17.
  action::Export all = std::get<action::Export>(
      *command<cmd::Project>({"project",  "export",           "--split", "p",        "4",
                              "+17",      "--arrange",        "--bambu", "--format", "stp",
                              "--target", "fusion",           "--plate", "300",      "--spacing",
                              "2",        "--mesh-tolerance", "0.1",     "-o",       "out"})
           .action);
  EXPECT_TRUE(all.split && all.arrange && all.bambu);
  EXPECT_EQ(all.ids, (std::vector<std::uint64_t>{4, 17}));
  EXPECT_EQ(all.format, OutputFormat::Step);
  EXPECT_EQ(all.target, ExportTarget::Fusion);
  EXPECT_EQ(all.plate, "300");
  EXPECT_EQ(all.spacing, 2.0);
  EXPECT_EQ(all.mesh_tolerance, 0.1);

  EXPECT_EQ(command<cmd::Project>({"project", "measure", "p", "3", "7"}).action,
            ProjectAction(action::Measure{"p", {3, 7}}));
  // The largest unsigned 64-bit number is still a valid id; the next one up is among the refused
  // lines.
  EXPECT_EQ(command<cmd::Project>({"project", "measure", "p", "18446744073709551615"}).action,
            ProjectAction(action::Measure{"p", {18446744073709551615u}}));
  EXPECT_EQ(command<cmd::Project>({"project", "remove-font", "p", "Tuffy", "assets/fonts/a.ttf"}).action,
            ProjectAction(action::RemoveFont{"p", {"Tuffy", "assets/fonts/a.ttf"}}));
  EXPECT_EQ(command<cmd::Project>({"project", "add-font", "p", "a.ttf"}).action,
            ProjectAction(action::AddFont{"p", paths({"a.ttf"})}));
  EXPECT_EQ(command<cmd::Project>({"project", "analyze", "p"}).action,
            ProjectAction(action::Analyze{"p", {}}));
  EXPECT_EQ(command<cmd::Project>({"project", "info", "p"}).action, ProjectAction(action::Info{"p"}));
}

TEST(ArgsRecords, UtilityCommands) {
  FillResult<Cli> apply = fill({"apply", "cmds.json", "p.corvantile", "-o", "q.corvantile"});
  ASSERT_TRUE(apply);
  EXPECT_EQ(std::get<cmd::Apply>(*apply->command), (cmd::Apply{"cmds.json", "p.corvantile"}));
  // The Apply record compared above consists of the two paths, so the -o path is looked up in the
  // root's common options.
  EXPECT_EQ(apply->common.output, Path("q.corvantile"));

  cmd::Preview both = command<cmd::Preview>({"preview", "--png", "--open", "a.svg"});
  EXPECT_TRUE(both.png && both.open);
  cmd::Preview plain = command<cmd::Preview>({"preview", "a.svg"});
  EXPECT_FALSE(plain.png || plain.open);
  EXPECT_EQ(plain.picture, PictureArgs{});
  EXPECT_EQ(plain.picture.width, 1200u);
  // A width of 0 is a valid 32-bit number and passes at this level; no lower bound is applied
  // while parsing or filling.
  cmd::Preview pic = command<cmd::Preview>({"preview", "--width", "0", "--view", "left", "--background",
                                            "dark", "--size-units", "in", "--no-size", "--no-summary",
                                            "--no-legend", "--no-axes", "--edges", "a.stl"});
  // The expected record is given by position, so the fields must keep their declared order. The
  // five switches are all true here, which means this check would not notice two of them being
  // swapped.
  EXPECT_EQ(pic.picture, (PictureArgs{0, ViewArg::Left, BackgroundArg::Dark, SizeUnits::In, true, true, true,
                                      true, true}));

  EXPECT_EQ(command<cmd::Completions>({"completions", "powershell"}).shell, cmdline::Shell::PowerShell);
  EXPECT_EQ(command<cmd::Telemetry>({"telemetry", "status", "--quiet"}).action, TelemetryAction::Status);
  FillResult<Cli> licenses = fill({"licenses", "--json"});
  ASSERT_TRUE(licenses);
  EXPECT_TRUE(std::holds_alternative<cmd::Licenses>(*licenses->command));
  EXPECT_TRUE(licenses->common.json);

  // The long --stdout flag fills stdout_, and -d fills the output folder. Precision 0 is accepted,
  // while 5 and 2.5 are among the refused values below.
  cmd::Convert precise =
      command<cmd::Convert>({"convert", "--precision", "0", "-o", "a", "-d", "b", "--stdout", "x"});
  EXPECT_EQ(precise.common.precision, 0);
  EXPECT_EQ(precise.common.out_dir, Path("b"));
  EXPECT_TRUE(precise.common.stdout_);
  EXPECT_EQ(command<cmd::Convert>({"convert", "--preview", "p.png", "x"}).common.preview, Path("p.png"));
}

TEST(ArgsRecords, RefusedCommandLines) {
  // Many of these lines sit just past something accepted elsewhere in this test suite: 4294967296
  // is one more than a 32-bit number holds, "Color" differs from a valid word by its case, and
  // --size may not repeat although --select may. Others leave out a required word, add one too
  // many, or use a flag on a command that doesn't declare it.
  const std::vector<std::string> refused[] = {
      {"-f", "dxf", "a.svg"},
      {"--format", "dwg", "a.svg"},
      {"--format"},
      {"convert", "--version"},
      {"convert"},
      {"analyze"},
      {"validate"},
      {"analyze", "--format", "dxf", "a.svg"},
      {"convert", "-f", "dxf", "a.svg"},
      {"convert", "--scale", "2", "a.stl"},
      {"text"},
      {"text", "--size", "5", "--size", "6", "Hi"},
      {"section", "m.stl"},
      {"section", "--at", "3", "--axis", "w", "m.stl"},
      {"section", "--at", "1,,2", "m.stl"},
      {"project"},
      {"project", "new", "--axis", "z", "p.corvantile"},
      {"project", "new", "p", "q"},
      {"project", "info", "p", "q"},
      {"project", "add", "p"},
      {"project", "add-font", "p"},
      {"project", "remove-font", "p"},
      {"project", "export", "p", "1.5"},
      {"project", "export", "p", "x"},
      {"project", "export", "p", "18446744073709551616"},
      {"project", "add", "p", "a", "--view", "split"},
      {"apply", "cmds.json"},
      {"preview", "--png", "--png", "a.svg"},
      {"preview"},
      {"completions", "cmd"},
      {"completions"},
      {"telemetry"},
      {"telemetry", "maybe"},
      {"licenses", "x"},
      {"convert", "--precision", "5", "a"},
      {"convert", "--precision", "2.5", "a"},
      {"convert", "a", "--preview"},
      {"convert", "--json=1", "a"},
      {"solidify", "--repair-max-hole", "4294967296", "a"},
      {"solidify", "--repair-max-hole=-1", "a"},
      {"solidify", "--repair-max-hole", "12.5", "a"},
      {"solidify", "--scale", "-2", "a"},
      {"preview", "--width=-1", "a"},
      {"preview", "--width", "1.5", "a"},
      {"preview", "--width", "4294967296", "a"},
      {"preview", "--view", "ISO", "a"},
      {"sketch", "--units", "MM", "a"},
      {"sketch", "--layer-by", "Color", "a"},
      {"sketch", "--origin", "bottom-centre", "a"},
      {"sketch", "--origin", "cent", "a"},
      {"--format", "st", "a"},
      {"--format", "", "a"},
  };
  for (const std::vector<std::string>& words : refused) {
    FillResult<Cli> cli = fill(words);
    EXPECT_FALSE(cli.has_value()) << joined(words);
    // The status is read only on failure, since asking a filled result for its error is undefined.
    // A refused command line must end with status 2.
    if (!cli) {
      EXPECT_EQ(cmdline::exit_status(cli.error()), 2) << joined(words);
    }
  }
}

// Fill errors arise only when a definition and its records disagree, so the
// matches are made by hand here.
TEST(ArgsRecords, FillErrorsHaveFixedTexts) {
  // Works for any of the fill results, whatever record they hold, and gives "filled" on success so
  // that an unexpected success shows up as a plain text difference.
  auto message = [](auto result) { return result ? std::string("filled") : result.error().message; };

  Matches none;
  EXPECT_EQ(message(commands_from_matches(none)), "a subcommand is required but one was not provided");
  EXPECT_EQ(commands_from_matches(none).error().kind, ErrorKind::MissingSubcommand);
  EXPECT_EQ(message(project_action_from_matches(none)), "a subcommand is required but one was not provided");

  // Sets a subcommand that the definition doesn't declare, which the parser itself would not hand
  // over.
  Matches frob;
  frob.set_subcommand("frob", Matches{});
  FillResult<Commands> unknown = commands_from_matches(frob);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "the subcommand 'frob' wasn't recognized");
  EXPECT_EQ(unknown.error().kind, ErrorKind::InvalidSubcommand);
  Matches bad_action;
  // The action is spelled with a hyphen, so the underscore form has to be reported as unknown.
  bad_action.set_subcommand("add_font", Matches{});
  EXPECT_EQ(message(project_action_from_matches(bad_action)), "the subcommand 'add_font' wasn't recognized");

  // The first missing field in declaration order decides.
  EXPECT_EQ(message(vector_args_from_matches(none)),
            "the following required argument was not provided: mirror");
  EXPECT_EQ(message(analyze_args_from_matches(none)),
            "the following required argument was not provided: repair");
  EXPECT_EQ(message(mesh_args_from_matches(none)), "the following required argument was not provided: list");
  EXPECT_EQ(message(picture_args_from_matches(none)),
            "the following required argument was not provided: width");
  EXPECT_EQ(message(common_from_matches(none)),
            "the following required argument was not provided: overwrite");
  // Nothing in this group is required, so even empty matches fill it. The groups above hold
  // switches or defaulted values, for which the parser stores a value even when the flag is not
  // typed.
  EXPECT_EQ(message(sketch_args_from_matches(none)), "filled");
  EXPECT_EQ(vector_args_from_matches(none).error().kind, ErrorKind::MissingRequired);

  // Parsed matches with some values taken out.
  cmdline::Command root = build_cli_command();
  // Reports a parse failure but still returns empty matches, so the test can go on.
  auto matches_of = [&](std::vector<std::string> words) {
    std::expected<Matches, cmdline::ParseError> m = cmdline::parse(root, words);
    EXPECT_TRUE(m.has_value()) << joined(words);
    return m.value_or(Matches{});
  };
  // An unknown subcommand leaves the Cli record without a command.
  Matches root_frob = matches_of({"-q"});
  // Starts from a parsed line so that the common options have their values; with empty matches the
  // fill would fail before the subcommand mattered.
  root_frob.set_subcommand("frob", Matches{});
  FillResult<Cli> cli = cli_from_matches(root_frob);
  ASSERT_TRUE(cli);
  EXPECT_FALSE(cli->command);
  EXPECT_TRUE(cli->common.quiet);

  Matches text = matches_of({"text", "Hi"});
  // Taking the subcommand detaches its level from the parent, so after the change it has to be set
  // again under the same name.
  std::pair<std::string, Matches> text_level = *text.take_subcommand();
  text_level.second.take_one<double>("size");
  // Two values are removed, yet only the size is reported: it is the one declared first.
  text_level.second.take_one<cmdline::EnumValue>("align");
  text.set_subcommand("text", std::move(text_level.second));
  EXPECT_EQ(message(commands_from_matches(text)), "the following required argument was not provided: size");

  Matches vector = matches_of({"sketch", "a.svg"});
  Matches sketch = vector.take_subcommand()->second;
  sketch.take_one<bool>("mirror");
  sketch.take_one<bool>("keep_duplicates");
  EXPECT_EQ(message(vector_args_from_matches(sketch)),
            "the following required argument was not provided: mirror");

  Matches exported = matches_of({"project", "export", "p"});
  Matches project = exported.take_subcommand()->second;
  // An export sits two levels down, below "project", so the subcommand is taken twice to reach its
  // values.
  std::pair<std::string, Matches> export_level = *project.take_subcommand();
  export_level.second.take_one<bool>("split");
  // Taking a value removes it, so each case gets its own copy. Both lack "split" and the second
  // also lacks "project"; that one reports "project", which shows that it is checked before
  // "split".
  Matches without_split = export_level.second;
  Matches without_project = export_level.second;
  without_project.take_one<Path>("project");
  Matches again;
  again.set_subcommand("export", std::move(without_split));
  EXPECT_EQ(message(project_action_from_matches(again)),
            "the following required argument was not provided: split");
  Matches missing_project;
  missing_project.set_subcommand("export", std::move(without_project));
  EXPECT_EQ(message(project_action_from_matches(missing_project)),
            "the following required argument was not provided: project");

  // Each row names one value and a command line that parses, so that removing the value is the
  // only cause of the error. The section line needs --at for that reason, as it is refused without
  // it.
  for (auto [id, words] : std::initializer_list<std::pair<std::string, std::vector<std::string>>>{
           {"depth", {"extrude", "a"}},
           {"axis", {"section", "--at", "1", "a"}},
           {"axis", {"project", "a"}},
           {"commands", {"apply", "a", "b"}},
           {"png", {"preview", "a"}},
           {"shell", {"completions", "zsh"}},
           {"action", {"telemetry", "on"}}}) {
    Matches m = matches_of(words);
    std::pair<std::string, Matches> level = *m.take_subcommand();
    Matches& l = level.second;
    // The type given to take_one follows how the value is stored: text for the depth, a path, a
    // bool for a switch, and EnumValue for words from a fixed list.
    if (id == "depth") l.take_one<std::string>(id);
    if (id == "commands") l.take_one<Path>(id);
    if (id == "png") l.take_one<bool>(id);
    if (id == "axis" || id == "shell" || id == "action") l.take_one<cmdline::EnumValue>(id);
    m.set_subcommand(level.first, std::move(l));
    EXPECT_EQ(message(commands_from_matches(m)), "the following required argument was not provided: " + id)
        << joined(words);
  }
}

TEST(ArgsRecords, NameTests) {
  for (std::string_view name : kCommandNames) EXPECT_TRUE(is_command_name(name));
  for (std::string_view name : kProjectActionNames) EXPECT_TRUE(is_project_action_name(name));
  // Near misses are refused: an underscore, a capital, a missing hyphen and the empty word. The
  // table holds main names only, so "mesh-to-solid" is not a command name below, although the
  // parser accepts it as an alias.
  for (const char* no : {"add_font", "Add-font", "addfont", "", "mesh-to-solid", "help"}) {
    EXPECT_FALSE(is_project_action_name(no)) << no;
  }
  EXPECT_FALSE(is_command_name("Convert"));
  EXPECT_FALSE(is_command_name("mesh-to-solid"));
  // Pins the two ends of this table, so a name put before the first or after the last is noticed.
  EXPECT_EQ(kAddReportViewNames.front(), "Sketch");
  EXPECT_EQ(kAddReportViewNames.back(), "ExtrudedText");
}

}  // namespace
}  // namespace corvantile::args
