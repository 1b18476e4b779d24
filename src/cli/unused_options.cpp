/*
 * Refuses options that a command would otherwise accept and ignore, with a message saying why. The
 * command is matched to a record holding its name, its common options and up to two rules; each
 * rule is a set of option bits with one reason. The common options are then listed with their
 * flags and whether they were given, and the first one that a rule covers becomes the error.
 * Commands without a record pass unchecked.
 */
#include "cli/unused_options.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/util/overloaded.h"

namespace corvantile::unused_options {

namespace {

// The refusable options, in their order of declaration.
enum Option : unsigned {
  // Each option has a bit of its own, so a rule can combine several with | and test one with &.
  kOutput = 1u << 0,
  kOutDir = 1u << 1,
  kOverwrite = 1u << 2,
  kDryRun = 1u << 3,
  kName = 1u << 4,
  kRecursive = 1u << 5,
  kPreview = 1u << 6,
  kPrecision = 1u << 7,
  kStdout = 1u << 8,
};

// Every option that writes or names a file, and --recursive.
constexpr unsigned kFiles = kOutput | kOutDir | kOverwrite | kDryRun | kName | kRecursive | kPreview;

struct Given {
  Option option;
  std::string_view flag;
  bool given;
};

// The order here decides which option is reported when several are refused. A new option needs a
// bit above, an entry here and a larger array size.
std::array<Given, 9> given_options(const args::Common& c) {
  return {{{kOutput, "-o/--output", c.output.has_value()},
           {kOutDir, "-d/--out-dir", c.out_dir.has_value()},
           {kOverwrite, "--overwrite", c.overwrite},
           {kDryRun, "--dry-run", c.dry_run},
           {kName, "--name", c.name.has_value()},
           {kRecursive, "-r/--recursive", c.recursive},
           {kPreview, "--preview", c.preview.has_value()},
           {kPrecision, "--precision", c.precision.has_value()},
           {kStdout, "--stdout", c.stdout_}}};
}

// What one command refuses, and why, in words for the message.
struct Rule {
  // Zero refuses nothing, so a command with a single reason leaves its second rule empty.
  unsigned refused = 0;
  std::string_view why;
};

// Up to two rules per command: options refused for different reasons.
struct Refusals {
  std::string command;
  // Not owned: it points into the parsed command line, which has to outlive this record. Some
  // commands carry their own common options and others use those of the top level, so each handler
  // must pick the right one.
  const args::Common* common = nullptr;
  Rule first;
  Rule second;
};

constexpr std::string_view kPrints = "it prints on standard output and writes no file";

// `p.action` must be set, as it is read without a check; refusals_of makes sure of that. There is
// no catch-all handler, so an action added to the variant won't compile until its refusals are
// decided here.
Refusals project_refusals(const args::cmd::Project& p) {
  // `new`, `add`, `add-font` and `remove-font` save to PROJECT or -o and
  // pass over --out-dir and --stdout.
  constexpr Rule kEditing{kRecursive | kPreview | kPrecision, "it only changes the project and saves it"};
  // Kept apart from kEditing because `new` does take --name, while the other three editing actions
  // refuse it.
  constexpr Rule kNoName{kName, "only `project new` and `apply` name a project"};
  const std::string name = "project " + std::string(args::project_action_name(*p.action));
  return std::visit(
      Overloaded{
          [&](const args::action::New&) {
            return Refusals{name, &p.common, kEditing, {}};
          },
          [&](const args::action::Add&) {
            return Refusals{name, &p.common, kEditing, kNoName};
          },
          [&](const args::action::AddFont&) {
            return Refusals{name, &p.common, kEditing, kNoName};
          },
          [&](const args::action::RemoveFont&) {
            return Refusals{name, &p.common, kEditing, kNoName};
          },
          [&](const args::action::Export&) {
            // Export does write files, so -o, --out-dir, --overwrite, --dry-run and --name stay
            // allowed and only two options are refused.
            return Refusals{
                name, &p.common, {kRecursive | kPreview, "it writes the project's export files only"}, {}};
          },
          [&](const args::action::Info&) {
            // Info refuses --precision as well, which measure and analyze below accept.
            return Refusals{name, &p.common, {kFiles | kPrecision, kPrints}, {}};
          },
          [&](const args::action::Measure&) {
            return Refusals{name, &p.common, {kFiles, kPrints}, {}};
          },
          [&](const args::action::Analyze&) {
            return Refusals{name, &p.common, {kFiles, kPrints}, {}};
          },
      },
      *p.action);
}

// The refusals of the command on the command line; none for the commands
// that use every option they are given.
std::optional<Refusals> refusals_of(const args::Cli& cli) {
  if (!cli.command) return std::nullopt;
  // Split from the picture rule so that --preview gets a hint at the command that draws one, while
  // the file options get the plain reason.
  constexpr Rule kAnalysis{kOutput | kOutDir | kOverwrite | kDryRun | kName, "it writes nothing"};
  constexpr Rule kNoPicture{kPreview, "it writes nothing; `corvantile preview FILE` draws a picture"};
  return std::visit(
      Overloaded{
          [&](const args::cmd::Analyze& c) -> std::optional<Refusals> {
            return Refusals{"analyze", &c.common, kAnalysis, kNoPicture};
          },
          [&](const args::cmd::Solidify& c) -> std::optional<Refusals> {
            // Only the listing form writes nothing; an ordinary solidify run may use all the
            // options.
            if (!c.mesh.list) return std::nullopt;
            return Refusals{"solidify --list", &c.common, kAnalysis, kNoPicture};
          },
          [&](const args::cmd::Preview& c) -> std::optional<Refusals> {
            // Refuses only the --preview option, since the command's own output is already the
            // picture.
            return Refusals{
                "preview", &c.common, {kPreview, "the picture is what it writes; name it with -o"}, {}};
          },
          [&](const args::cmd::Text& c) -> std::optional<Refusals> {
            return Refusals{"text",
                            &c.common,
                            {kPreview | kRecursive, "it reads no input files and draws no picture"},
                            {}};
          },
          [&](const args::cmd::Project& c) -> std::optional<Refusals> {
            // Without an action there is nothing to look up, so no option is refused here.
            if (!c.action) return std::nullopt;
            return project_refusals(c);
          },
          [&](const args::cmd::Apply&) -> std::optional<Refusals> {
            // -o, --overwrite, --dry-run and --name remain usable because apply saves a project.
            return Refusals{"apply",
                            &cli.common,
                            {kOutDir | kRecursive | kPreview | kPrecision | kStdout,
                             "it saves the project to PROJECT, or to -o"},
                            {}};
          },
          [&](const args::cmd::Licenses&) -> std::optional<Refusals> {
            // --stdout is let through, since printing there is what the command does anyway.
            return Refusals{"licenses",
                            &cli.common,
                            {kFiles | kPrecision, "it prints on standard output; redirect it to keep a copy"},
                            {}};
          },
          [&](const args::cmd::Completions&) -> std::optional<Refusals> {
            return Refusals{
                "completions",
                &cli.common,
                {kFiles | kPrecision, "it prints the script on standard output; redirect it to a file"},
                {}};
          },
          [&](const args::cmd::Telemetry&) -> std::optional<Refusals> {
            // These three sets together cover all nine options, so this command takes none of
            // them.
            return Refusals{
                "telemetry",
                &cli.common,
                {kFiles | kPrecision | kStdout, "it only turns usage events on or off or shows them"},
                {}};
          },
          [](const auto&) -> std::optional<Refusals> { return std::nullopt; },
      },
      *cli.command);
}

}  // namespace

cli_error::Result<void> refuse_unused_options(const args::Cli& cli) {
  const std::optional<Refusals> r = refusals_of(cli);
  if (!r) return {};
  // Only the first refused option is reported. For `text` given both --preview and -r, the
  // recursive entry comes earlier in the table, so the message names -r/--recursive.
  for (const Given& g : given_options(*r->common)) {
    if (!g.given) continue;
    // The first rule is tried before the second, so if both covered an option, the first one's
    // reason would be shown.
    for (const Rule& rule : {r->first, r->second}) {
      if ((rule.refused & g.option) == 0) continue;
      return std::unexpected(cli_error::invalid_option_error(
          r->command + " doesn't take " + std::string(g.flag) + ": " + std::string(rule.why)));
    }
  }
  return {};
}

}  // namespace corvantile::unused_options
