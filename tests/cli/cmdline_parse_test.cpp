#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "cli/cmdline/command.h"
#include "cli/cmdline/help.h"
#include "cli/cmdline/parse.h"
#include "core/util/numfmt.h"

namespace corvantile::cmdline {
namespace {

// A small definition that exercises every rule: a root with positional files,
// globals and a version; "run" with defaults, negative numbers, a delimiter,
// an appending option, an enumeration with an alias, a flag and a hidden
// alias; "proj", whose own arguments exclude its actions and whose action
// lifts its requirements.
Command fixture() {
  ValueParser mode = ValueParser::enumeration("Mode", {{"fast", {"quick"}, ""}, {"slow", {}, ""}});
  Command run = Command("run")
                    .with_arg(Arg::positional("files", "FILE", ValueParser::path(), true).as_required())
                    .with_arg(Arg::option("size", ValueParser::number()).with_default("10"))
                    .with_arg(Arg::option("offset", ValueParser::number()).accepting_negative_numbers())
                    .with_arg(Arg::option("scale", ValueParser::number()))
                    .with_arg(Arg::option("at", ValueParser::number())
                                  .appending()
                                  .with_delimiter(',')
                                  .accepting_negative_numbers()
                                  .with_alias("z", true))
                    .with_arg(Arg::option("tag", ValueParser::text()).appending())
                    .with_arg(Arg::option("mode", mode))
                    .with_arg(Arg::option("name", ValueParser::text()))
                    .with_arg(Arg::flag("png"))
                    .with_alias("go", false)
                    .with_about("Run it");
  Command proj =
      Command("proj")
          .with_subcommand(
              Command("new")
                  .with_arg(Arg::positional("project", "PROJECT", ValueParser::path(), false).as_required())
                  .with_about("Make one"))
          .with_arg(Arg::positional("files", "FILE", ValueParser::path(), true).as_required())
          .with_arg(Arg::option("axis", ValueParser::text()).with_default("z"))
          .with_about("Project");
  proj.subcommand_negates_reqs = true;
  proj.args_conflict_with_subcommands = true;
  Command root = Command("tool")
                     .with_subcommand(std::move(run))
                     .with_subcommand(std::move(proj))
                     .with_arg(Arg::positional("files", "FILE", ValueParser::path(), true))
                     .with_arg(Arg::option("output", ValueParser::path()).with_short('o').as_global())
                     .with_arg(Arg::flag("json").as_global())
                     .with_arg(Arg::flag("quiet").with_short('q').as_global())
                     .with_arg(Arg::flag("recursive").with_short('r').as_global())
                     .with_arg(Arg::option("count", ValueParser::unsigned_range(0, 4)))
                     .with_about("A tool");
  root.version = "1.0";
  return root;
}

std::string show(const Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* p = std::get_if<std::filesystem::path>(&v)) return p->string();
  if (const double* d = std::get_if<double>(&v)) return numfmt::shortest_plain(*d);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
  const EnumValue& e = std::get<EnumValue>(v);
  return e.type + ":" + std::to_string(e.ordinal);
}

// The values of `id` at the level reached through `path`, "a,b" joined, with
// " (default)" when they came from the definition; "absent" when not recorded.
std::string at(const Matches& root, std::vector<std::string> path, std::string_view id) {
  const Matches* m = &root;
  for (const std::string& name : path) {
    if (m->subcommand_name() != name) return "no subcommand " + name;
    m = m->subcommand_matches();
  }
  const MatchedArg* a = m->get(id);
  if (!a) return "absent";
  std::string out;
  for (std::size_t i = 0; i < a->values.size(); ++i) out += (i ? "," : "") + show(a->values[i]);
  if (a->source == ValueSource::Default) out += " (default)";
  return out;
}

std::expected<Matches, ParseError> parse_words(std::vector<std::string> words) {
  static const Command def = fixture();
  return parse(def, words);
}

struct Accepted {
  std::vector<std::string> words;
  std::vector<std::string> path;
  std::string id;
  std::string expected;
};

TEST(CmdlineParse, RecordsValuesWithTheirSource) {
  const Accepted cases[] = {
      // Positionals keep command-line order; options may stand between them.
      {{"a", "b"}, {}, "files", "a,b"},
      {{"run", "a", "--png", "b"}, {"run"}, "files", "a,b"},
      {{}, {}, "files", "absent"},
      // Defaults are recorded as defaults, flags not given as false.
      {{"run", "a"}, {"run"}, "size", "10 (default)"},
      {{"run", "a"}, {"run"}, "png", "false (default)"},
      {{"run", "a"}, {"run"}, "scale", "absent"},
      {{"run", "--size", "10", "a"}, {"run"}, "size", "10"},
      {{"run", "a"}, {}, "json", "false (default)"},
      // Long options take "--name value" and "--name=value".
      {{"run", "--scale", "2", "a"}, {"run"}, "scale", "2"},
      {{"run", "--scale=2", "a"}, {"run"}, "scale", "2"},
      {{"run", "--name=", "a"}, {"run"}, "name", ""},
      // Short options: separate, attached, with '=', clustered flags.
      {{"-o", "x"}, {}, "output", "x"},
      {{"-ox"}, {}, "output", "x"},
      {{"-o=x"}, {}, "output", "x"},
      {{"-rq"}, {}, "recursive", "true"},
      {{"-rq"}, {}, "quiet", "true"},
      {{"-qo", "x"}, {}, "output", "x"},
      // Negative numbers: as separate words only where the argument allows them.
      {{"run", "--offset", "-0.4", "a"}, {"run"}, "offset", "-0.4"},
      {{"run", "--scale=-2", "a"}, {"run"}, "scale", "-2"},
      {{"run", "--at", "-5", "a"}, {"run"}, "at", "-5"},
      {{"run", "--at", "-5,-3", "a"}, {"run"}, "at", "-5,-3"},
      // Appending options collect every occurrence in order; the delimiter splits.
      {{"run", "--at", "1,2.5", "--z", "4", "a"}, {"run"}, "at", "1,2.5,4"},
      {{"run", "--tag", "a,b", "--tag", "c", "x"}, {"run"}, "tag", "a,b,c"},
      // Enumerations: canonical names and aliases, stored by ordinal.
      {{"run", "--mode", "slow", "a"}, {"run"}, "mode", "Mode:1"},
      {{"run", "--mode", "quick", "a"}, {"run"}, "mode", "Mode:0"},
      // A lone "-" is a value; after "--" every word is positional.
      {{"run", "-", "--name", "-"}, {"run"}, "files", "-"},
      {{"run", "-", "--name", "-"}, {"run"}, "name", "-"},
      {{"run", "--", "-x", "--png"}, {"run"}, "files", "-x,--png"},
      {{"--", "run"}, {}, "files", "run"},
      // A hidden alias selects its subcommand, recorded under its own name.
      {{"go", "a"}, {"run"}, "files", "a"},
      // Globals: given before or after the subcommand, seen at every level.
      {{"--json", "run", "a"}, {"run"}, "json", "true"},
      {{"run", "--json", "a"}, {}, "json", "true"},
      {{"run", "--json", "a"}, {"run"}, "json", "true"},
      {{"proj", "new", "-o", "x", "p"}, {"proj", "new"}, "output", "x"},
      {{"proj", "new", "-o", "x", "p"}, {}, "output", "x"},
      {{"-o", "x", "proj", "new", "p"}, {"proj", "new"}, "output", "x"},
      // A subcommand word is a subcommand only before the first positional.
      {{"a", "run"}, {}, "files", "a,run"},
      {{"./run"}, {}, "files", "./run"},
      {{"--count", "3", "run", "a"}, {"run"}, "files", "a"},
      // Own arguments of "proj" exclude its actions.
      {{"proj", "new", "p"}, {"proj", "new"}, "project", "p"},
      {{"proj", "m", "new"}, {"proj"}, "files", "m,new"},
      {{"proj", "--axis", "y", "new", "p"}, {"proj"}, "files", "new,p"},
      {{"proj", "--json", "new", "p"}, {"proj"}, "files", "new,p"},
      {{"--json", "proj", "new", "p"}, {"proj", "new"}, "project", "p"},
      // The parent of a given action still records its defaults.
      {{"proj", "new", "p"}, {"proj"}, "axis", "z (default)"},
      // Whole numbers within range, with an optional '+'.
      {{"--count", "0"}, {}, "count", "0"},
      {{"--count", "+4"}, {}, "count", "4"},
      {{"--count", "004"}, {}, "count", "4"},
  };
  for (const Accepted& c : cases) {
    std::string argv;
    for (const std::string& w : c.words) argv += " " + w;
    std::expected<Matches, ParseError> m = parse_words(c.words);
    ASSERT_TRUE(m.has_value()) << argv << ": " << m.error().message;
    EXPECT_EQ(at(*m, c.path, c.id), c.expected) << argv;
  }
}

struct Refused {
  std::vector<std::string> words;
  ErrorKind kind;
  std::string message;  // a part of the message
};

TEST(CmdlineParse, RefusesWithTheRightKind) {
  const Refused cases[] = {
      {{"-f", "x"}, ErrorKind::UnknownArgument, "unexpected argument '-f' found"},
      {{"-rx"}, ErrorKind::UnknownArgument, "unexpected argument '-x' found"},
      {{"--nope"}, ErrorKind::UnknownArgument, "'--nope'"},
      {{"run", "--count", "1", "a"}, ErrorKind::UnknownArgument, "'--count'"},  // not global
      {{"proj", "new", "--axis", "z", "p"}, ErrorKind::UnknownArgument, "'--axis'"},
      {{"proj", "new", "p", "q"}, ErrorKind::UnknownArgument, "unexpected argument 'q' found"},
      {{"run", "-5", "a"}, ErrorKind::UnknownArgument, "'-5'"},
      {{"run", "--scale", "-2", "a"}, ErrorKind::MissingValue, "'--scale <SCALE>'"},
      {{"run", "--offset", "-x", "a"}, ErrorKind::MissingValue, "'--offset <OFFSET>'"},
      {{"run", "--name", "--", "a"}, ErrorKind::MissingValue, "'--name <NAME>'"},
      {{"-o"}, ErrorKind::MissingValue, "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"run", "a", "--size"}, ErrorKind::MissingValue, "'--size <SIZE>'"},
      {{"run", "--png=yes", "a"}, ErrorKind::UnexpectedValue, "'yes'"},
      {{"-q=1"}, ErrorKind::UnexpectedValue, "'1'"},
      {{"run", "--png", "--png", "a"}, ErrorKind::ArgumentRepeated, "'--png' cannot be used more than once"},
      {{"run", "--size", "1", "--size", "2", "a"}, ErrorKind::ArgumentRepeated, "'--size <SIZE>'"},
      {{"-q", "run", "-q", "a"}, ErrorKind::ArgumentRepeated, "'--quiet'"},
      {{"-o", "x", "run", "-o", "y", "a"}, ErrorKind::ArgumentRepeated, "'--output <OUTPUT>'"},
      {{"run"}, ErrorKind::MissingRequired, "the following required argument was not provided: <FILE>..."},
      {{"proj"}, ErrorKind::MissingRequired, "<FILE>..."},
      {{"proj", "new"}, ErrorKind::MissingRequired, "<PROJECT>"},
      {{"run", "--scale", "two", "a"}, ErrorKind::InvalidValue, "invalid value 'two' for '--scale <SCALE>'"},
      {{"run", "--at", "1,,2", "a"}, ErrorKind::InvalidValue, "invalid value ''"},
      {{"run", "--mode", "Fast", "a"}, ErrorKind::InvalidValue, "'Fast'"},
      {{"run", "--mode", "fas", "a"}, ErrorKind::InvalidValue, "'fas'"},
      {{"run", "--mode", "", "a"}, ErrorKind::InvalidValue, "''"},
      {{"--count", "5"}, ErrorKind::InvalidValue, "not a whole number from 0 to 4"},
      {{"--count", "2.5"}, ErrorKind::InvalidValue, "'2.5'"},
      {{"--count", "-0"}, ErrorKind::MissingValue, "'--count <COUNT>'"},
      {{"--count=-0"}, ErrorKind::InvalidValue, "'-0'"},
      {{"-o", ""}, ErrorKind::InvalidValue, "a path can't be empty"},
      {{"run", "--name", "a\xff", "b"},
       ErrorKind::InvalidValue,
       "'a\xEF\xBF\xBD' for '--name <NAME>': not valid UTF-8"},
      {{"run", "--mode", "f\xc3", "b"}, ErrorKind::InvalidValue, "'f\xEF\xBF\xBD'"},
      {{"help", "frob"}, ErrorKind::InvalidSubcommand, "the subcommand 'frob' wasn't recognized"},
      {{"run", "--version"}, ErrorKind::UnknownArgument, "'--version'"},
      {{"--help=x"}, ErrorKind::UnexpectedValue, "'x'"},
  };
  for (const Refused& c : cases) {
    std::string argv;
    for (const std::string& w : c.words) argv += " " + w;
    std::expected<Matches, ParseError> m = parse_words(c.words);
    ASSERT_FALSE(m.has_value()) << argv;
    EXPECT_EQ(m.error().kind, c.kind) << argv << ": " << m.error().message;
    EXPECT_NE(m.error().message.find(c.message), std::string::npos) << argv << ": " << m.error().message;
  }
}

TEST(CmdlineParse, ErrorsNameTheCommandTheyBelongTo) {
  std::expected<Matches, ParseError> m = parse_words({"proj", "new", "--bad"});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().path, (std::vector<std::string>{"proj", "new"}));
  std::string text = render_error(fixture(), m.error());
  EXPECT_EQ(text,
            "error: unexpected argument '--bad' found\n\n"
            "Usage: tool proj new [OPTIONS] <PROJECT>\n\n"
            "For more information, try 'tool proj new --help'.\n");
  EXPECT_EQ(exit_status(m.error()), 2);
  EXPECT_FALSE(goes_to_stdout(m.error()));
}

TEST(CmdlineParse, NegativeValueRefusalSuggestsTheAttachedForm) {
  std::expected<Matches, ParseError> m = parse_words({"run", "--scale", "-2", "a"});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().tip, "tip: to pass '-2' as a value, write '--scale=-2'");
}

TEST(CmdlineParse, EnumerationErrorListsCanonicalNamesOnly) {
  std::expected<Matches, ParseError> m = parse_words({"run", "--mode", "slowly", "a"});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().tip, "[possible values: fast, slow]");
}

TEST(CmdlineParse, HelpAndVersionRequests) {
  struct Case {
    std::vector<std::string> words;
    ErrorKind kind;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {{"-h"}, ErrorKind::DisplayHelp, {}},
      {{"--help"}, ErrorKind::DisplayHelp, {}},
      {{"run", "-h"}, ErrorKind::DisplayHelp, {"run"}},
      {{"run", "-qh"}, ErrorKind::DisplayHelp, {"run"}},
      {{"go", "--help"}, ErrorKind::DisplayHelp, {"run"}},
      {{"help"}, ErrorKind::DisplayHelp, {}},
      {{"help", "run"}, ErrorKind::DisplayHelp, {"run"}},
      {{"help", "go"}, ErrorKind::DisplayHelp, {"run"}},
      {{"help", "proj", "new"}, ErrorKind::DisplayHelp, {"proj", "new"}},
      {{"proj", "help", "new"}, ErrorKind::DisplayHelp, {"proj", "new"}},
      {{"help", "help"}, ErrorKind::DisplayHelp, {"help"}},
      {{"-V"}, ErrorKind::DisplayVersion, {}},
      {{"--json", "--version"}, ErrorKind::DisplayVersion, {}},
      // The first request or error met wins.
      {{"run", "-h", "--bad"}, ErrorKind::DisplayHelp, {"run"}},
      {{"run", "--bad", "-h"}, ErrorKind::UnknownArgument, {"run"}},
  };
  for (const Case& c : cases) {
    std::string argv;
    for (const std::string& w : c.words) argv += " " + w;
    std::expected<Matches, ParseError> m = parse_words(c.words);
    ASSERT_FALSE(m.has_value()) << argv;
    EXPECT_EQ(m.error().kind, c.kind) << argv;
    EXPECT_EQ(m.error().path, c.path) << argv;
  }
  ParseError version = ParseError::make(ErrorKind::DisplayVersion, {});
  EXPECT_EQ(render_error(fixture(), version), "tool 1.0\n");
  EXPECT_TRUE(goes_to_stdout(version));
  EXPECT_EQ(exit_status(version), 0);
}

TEST(CmdlineParse, SubcommandMatchesAreTakenOutOnce) {
  std::expected<Matches, ParseError> m = parse_words({"run", "--tag", "a", "--tag", "b", "x"});
  ASSERT_TRUE(m);
  std::optional<std::pair<std::string, Matches>> sub = m->take_subcommand();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->first, "run");
  EXPECT_FALSE(m->take_subcommand());
  Matches& run = sub->second;
  EXPECT_EQ(run.take_many<std::string>("tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(run.take_many<std::string>("tag"));
  EXPECT_EQ(run.take_one<double>("size"), 10.0);
  EXPECT_FALSE(run.take_one<double>("scale"));
}

TEST(CmdlineParse, NumberGrammar) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"-0.4", -0.4},
      {"+2", 2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-3", 0.001},
      {"1E+2", 100.0},
      {"-1.5e2", -150.0},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0},
      {"0.0001e-330", 0.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"1,5", std::nullopt},
      {"++1", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_number(c.text), c.value) << "'" << c.text << "'";
  }
  ASSERT_TRUE(parse_number("NaN"));
  EXPECT_TRUE(std::isnan(*parse_number("NaN")));
  EXPECT_TRUE(std::isnan(*parse_number("-nan")));
}

TEST(CmdlineParse, WholeNumberGrammar) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(parse_unsigned("18446744073709551615", 0, max), max);
  EXPECT_EQ(parse_unsigned("+12", 0, max), 12u);
  EXPECT_FALSE(parse_unsigned("18446744073709551616", 0, max));
  EXPECT_FALSE(parse_unsigned("99999999999999999999999", 0, max));
  EXPECT_EQ(parse_unsigned("4294967295", 0, 4294967295u), 4294967295u);
  EXPECT_FALSE(parse_unsigned("4294967296", 0, 4294967295u));
  for (const char* bad : {"", "+", "-1", "-0", "1.5", "x", " 1", "1e3"}) {
    EXPECT_FALSE(parse_unsigned(bad, 0, max)) << "'" << bad << "'";
  }
}

TEST(CmdlineParse, GroupsConstrainWhenAsked) {
  Command c = Command("t")
                  .with_arg(Arg::flag("a"))
                  .with_arg(Arg::flag("b"))
                  .with_group(ArgGroup{"one", {"a", "b"}, false, true});
  std::vector<std::string> none;
  std::vector<std::string> both{"--a", "--b"};
  std::vector<std::string> one{"--b"};
  EXPECT_EQ(parse(c, none).error().kind, ErrorKind::MissingRequired);
  EXPECT_EQ(parse(c, both).error().kind, ErrorKind::GroupConflict);
  EXPECT_TRUE(parse(c, one).has_value());
}

TEST(CmdlineParse, DefinitionProblemsAreFound) {
  EXPECT_EQ(definition_problems(fixture()), std::vector<std::string>{});
  Command bad = Command("t")
                    .with_arg(Arg::flag("a").with_short('o'))
                    .with_arg(Arg::option("a", ValueParser::number()).with_default("x"))
                    .with_arg(Arg::positional("f", "F", ValueParser::path(), true))
                    .with_arg(Arg::positional("g", "G", ValueParser::path(), false))
                    .with_arg(Arg::flag("h2").with_short('h'))
                    .with_group(ArgGroup{"grp", {"missing"}, true, false})
                    .with_subcommand(Command("s"))
                    .with_subcommand(Command("s2").with_alias("s", false));
  std::vector<std::string> problems = definition_problems(bad);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  for (const char* expected :
       {"duplicate id 'a'", "default 'x' of 'a' is refused", "follows one that takes all",
        "duplicate short letter 'h'", "names unknown 'missing'", "duplicate subcommand 's'"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
  }
}

}  // namespace
}  // namespace corvantile::cmdline
