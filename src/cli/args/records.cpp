/*
 * Turns parsed matches into typed records. Each record has a filler built on a Reader, which takes
 * values out by id, converts them to the field types and remembers the first error. A subcommand's
 * matches are taken out of its parent and filled on their own, and a project action is nested the
 * same way one level further down. Option groups shared by several commands have their own
 * fillers, which run on the matches of the command that contains them. A name's position in its
 * name list selects the record to fill, and a variant's index leads back to the name.
 */
#include "cli/args/records.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

namespace corvantile::args {

namespace {

using cmdline::ErrorKind;
using cmdline::Matches;
using cmdline::ParseError;

// How a field type is stored in the matches and converted back.
template <typename F>
struct Stored {
  using type = F;
  // By default the matches hold the field's own type, so the value is only moved on. The id serves
  // the conversions below, which can fail and name it in their message.
  static F convert(std::string_view, type&& v) { return std::move(v); }
};

// Integers are kept as 64 bits in the matches. The check must come before the cast, which would
// wrap silently: 4294967296 would become 0. A value that large means the definition allows more
// than the record can hold, so it ends the program instead of giving a parse error.
template <>
struct Stored<std::uint32_t> {
  using type = std::uint64_t;
  static std::uint32_t convert(std::string_view id, std::uint64_t v) {
    if (v > std::numeric_limits<std::uint32_t>::max()) {
      cmdline::internal_error("argument '" + std::string(id) + "' holds a value beyond 32 bits");
    }
    return static_cast<std::uint32_t>(v);
  }
};

template <>
struct Stored<std::uint8_t> {
  using type = std::uint64_t;
  static std::uint8_t convert(std::string_view id, std::uint64_t v) {
    // 255 still fits; 256 would be cast to 0.
    if (v > std::numeric_limits<std::uint8_t>::max()) {
      cmdline::internal_error("argument '" + std::string(id) + "' holds a value beyond 8 bits");
    }
    return static_cast<std::uint8_t>(v);
  }
};

// The type name is spelled out and the number of valid ordinals comes from the shell's value
// parser, where the other enumerations use their EnumTable. Ordinals count from 0, so one equal to
// the number of values is already out of range.
template <>
struct Stored<cmdline::Shell> {
  using type = cmdline::EnumValue;
  static cmdline::Shell convert(std::string_view id, const cmdline::EnumValue& v) {
    if (v.type != "Shell" || v.ordinal >= cmdline::shell_value_parser().values.size()) {
      cmdline::internal_error("argument '" + std::string(id) + "' holds a " + v.type +
                              " where Shell is expected");
    }
    return static_cast<cmdline::Shell>(v.ordinal);
  }
};

// The value enumerations of the records (the shell has its own reader).
template <typename F>
concept RecordEnum = std::is_enum_v<F> && !std::is_same_v<F, cmdline::Shell>;

// An enumeration used as a field type needs an EnumTable, since enum_from checks the stored type
// name and ordinal against it.
template <RecordEnum F>
struct Stored<F> {
  using type = cmdline::EnumValue;
  static F convert(std::string_view id, const cmdline::EnumValue& v) { return enum_from<F>(id, v); }
};

ParseError missing_argument(std::string_view id) {
  return ParseError::make(ErrorKind::MissingRequired,
                          "the following required argument was not provided: " + std::string(id));
}

// Reads fields in order; after the first failure it reads nothing more.
class Reader {
 public:
  // Keeps only a reference, so the matches must outlive the reader. Reading takes the value out,
  // so a record and the groups filled from the same matches must not read the same id.
  explicit Reader(Matches& m) : m_(m) {}

  // A flag read this way needs a value in the matches even when the user did not give it;
  // otherwise the whole record fails with MissingRequired. On failure the field keeps what it had.
  template <typename F>
  void required(std::string_view id, F& out) {
    if (error_) return;
    std::optional<typename Stored<F>::type> v = m_.take_one<typename Stored<F>::type>(id);
    if (!v) {
      error_ = missing_argument(id);
      return;
    }
    out = Stored<F>::convert(id, std::move(*v));
  }

  // An absent value is no error and leaves the field as it was, which is empty in a fresh record.
  template <typename F>
  void optional(std::string_view id, std::optional<F>& out) {
    if (error_) return;
    std::optional<typename Stored<F>::type> v = m_.take_one<typename Stored<F>::type>(id);
    if (v) out = Stored<F>::convert(id, std::move(*v));
  }

  // Appends in the stored order, so the field should start empty. An absent list and a list
  // without items give the same result.
  template <typename F>
  void list(std::string_view id, std::vector<F>& out) {
    if (error_) return;
    std::optional<std::vector<typename Stored<F>::type>> v = m_.take_many<typename Stored<F>::type>(id);
    if (!v) return;
    for (auto& item : *v) out.push_back(Stored<F>::convert(id, std::move(item)));
  }

  // A nested record filled by its own filler on the same matches.
  template <typename R>
  void group(FillResult<R> (*filler)(Matches&), R& out) {
    // Without this check the nested filler would go on taking values, and its error could replace
    // the first one.
    if (error_) return;
    FillResult<R> r = filler(m_);
    if (!r) {
      error_ = std::move(r.error());
      return;
    }
    out = std::move(*r);
  }

  void fail(ParseError e) {
    if (!error_) error_ = std::move(e);
  }

  // Must be the last call on a reader, because it moves the error out. After a failure the caller
  // still hands over its half-filled record, which is dropped here. Callers pass a temporary or a
  // moved value; for an lvalue, R would be a reference type, which the result cannot hold.
  template <typename R>
  FillResult<R> finish(R&& record) {
    if (error_) return std::unexpected(std::move(*error_));
    return std::forward<R>(record);
  }

  Matches& matches() { return m_; }
  bool failed() const { return error_.has_value(); }

 private:
  Matches& m_;
  // The first failure in reading order, so the order of calls in a filler decides which missing
  // argument is reported.
  std::optional<ParseError> error_;
};

// The index is a position in kCommandNames, and command_name goes from the variant's index back to
// the same list. These cases, the names and the alternatives of Commands must therefore keep one
// order: 3 fills a Split, whose variant index must again be 3.
FillResult<Commands> fill_variant(std::size_t index, Matches& m) {
  Reader r(m);
  switch (index) {
    case 0: {
      cmd::Convert c;
      r.list("files", c.files);
      r.optional("format", c.format);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 1: {
      cmd::Sketch c;
      r.list("files", c.files);
      r.optional("format", c.format);
      r.group(vector_args_from_matches, c.vector);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 2:
    case 3: {
      // Solidify and Split are read by one path and differ only in the type built at the end. The
      // braces there place the values by position, so the order must follow the members of both
      // structs.
      std::vector<Path> files;
      std::optional<OutputFormat> format;
      MeshArgs mesh;
      Common common;
      r.list("files", files);
      r.optional("format", format);
      r.group(mesh_args_from_matches, mesh);
      r.group(common_from_matches, common);
      if (index == 2)
        return r.finish(Commands(cmd::Solidify{std::move(files), format, std::move(mesh), common}));
      return r.finish(Commands(cmd::Split{std::move(files), format, std::move(mesh), common}));
    }
    case 4:
    case 5: {
      std::vector<Path> files;
      AnalyzeArgs analyze;
      Common common;
      r.list("files", files);
      r.group(analyze_args_from_matches, analyze);
      r.group(common_from_matches, common);
      if (index == 4) return r.finish(Commands(cmd::Analyze{std::move(files), std::move(analyze), common}));
      return r.finish(Commands(cmd::Validate{std::move(files), std::move(analyze), common}));
    }
    case 6: {
      cmd::Extrude c;
      r.list("files", c.files);
      r.optional("format", c.format);
      r.required("depth", c.depth);
      r.group(vector_args_from_matches, c.vector);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 7: {
      cmd::Text c;
      r.list("text", c.text);
      r.required("size", c.size);
      r.required("align", c.align);
      r.required("letter_spacing", c.letter_spacing);
      r.required("line_spacing", c.line_spacing);
      // Optional here, while a missing depth fails an Extrude.
      r.optional("depth", c.depth);
      r.list("font_files", c.font_files);
      r.optional("format", c.format);
      r.group(vector_args_from_matches, c.vector);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 8: {
      cmd::Section c;
      r.list("files", c.files);
      r.optional("format", c.format);
      r.list("at", c.at);
      r.required("axis", c.axis);
      r.group(mesh_args_from_matches, c.mesh);
      r.group(sketch_args_from_matches, c.sketch);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 9: {
      cmd::Project c;
      std::optional<std::string_view> action = m.subcommand_name();
      // A name that is no action leaves the field empty instead of failing. An action is filled
      // first, so its error is returned before project's own fields are read. Those are read in
      // either case, so axis must hold a value even when an action was given.
      if (action && is_project_action_name(*action)) {
        FillResult<ProjectAction> a = project_action_from_matches(m);
        if (!a) return std::unexpected(std::move(a.error()));
        c.action = std::move(*a);
      }
      r.list("files", c.files);
      r.optional("format", c.format);
      r.required("axis", c.axis);
      r.group(mesh_args_from_matches, c.mesh);
      r.group(sketch_args_from_matches, c.sketch);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 10: {
      cmd::Apply c;
      r.required("commands", c.commands);
      r.required("project", c.project);
      return r.finish(Commands(std::move(c)));
    }
    case 11: {
      cmd::Preview c;
      r.list("files", c.files);
      r.required("png", c.png);
      r.required("open", c.open);
      r.group(picture_args_from_matches, c.picture);
      r.group(analyze_args_from_matches, c.analyze);
      r.group(common_from_matches, c.common);
      return r.finish(Commands(std::move(c)));
    }
    case 12:
      return Commands(cmd::Licenses{});
    case 13: {
      cmd::Completions c;
      r.required("shell", c.shell);
      return r.finish(Commands(std::move(c)));
    }
    // Takes index 14 and anything above it. A command name added at the end of the list needs its
    // own case, or it would be read as Telemetry.
    default: {
      cmd::Telemetry c;
      r.required("action", c.action);
      return r.finish(Commands(std::move(c)));
    }
  }
}

// Follows the same rule as fill_variant, with kProjectActionNames and ProjectAction: index 2 fills
// an Export. Every action reads its project first, so a missing project is reported ahead of other
// missing values. The default case takes index 7 and above.
FillResult<ProjectAction> fill_action(std::size_t index, Matches& m) {
  Reader r(m);
  switch (index) {
    case 0: {
      action::New a;
      r.required("project", a.project);
      return r.finish(ProjectAction(std::move(a)));
    }
    case 1: {
      action::Add a;
      r.required("project", a.project);
      r.list("files", a.files);
      r.optional("view", a.view);
      r.optional("options", a.options);
      return r.finish(ProjectAction(std::move(a)));
    }
    case 2: {
      action::Export a;
      r.required("project", a.project);
      r.optional("format", a.format);
      r.optional("target", a.target);
      r.required("split", a.split);
      r.required("arrange", a.arrange);
      r.optional("plate", a.plate);
      r.optional("spacing", a.spacing);
      r.optional("mesh_tolerance", a.mesh_tolerance);
      r.required("bambu", a.bambu);
      r.list("ids", a.ids);
      return r.finish(ProjectAction(std::move(a)));
    }
    case 3: {
      action::Analyze a;
      r.required("project", a.project);
      r.list("ids", a.ids);
      return r.finish(ProjectAction(std::move(a)));
    }
    case 4: {
      action::AddFont a;
      r.required("project", a.project);
      r.list("files", a.files);
      return r.finish(ProjectAction(std::move(a)));
    }
    case 5: {
      action::RemoveFont a;
      r.required("project", a.project);
      r.list("fonts", a.fonts);
      return r.finish(ProjectAction(std::move(a)));
    }
    case 6: {
      action::Info a;
      r.required("project", a.project);
      return r.finish(ProjectAction(std::move(a)));
    }
    default: {
      action::Measure a;
      r.required("project", a.project);
      r.list("ids", a.ids);
      return r.finish(ProjectAction(std::move(a)));
    }
  }
}

// Compares exactly, including case. The result is a position that selects a record, so reordering
// a name list changes which record gets filled.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

ParseError missing_subcommand() {
  return ParseError::make(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
}

ParseError invalid_subcommand(std::string_view name) {
  return ParseError::make(ErrorKind::InvalidSubcommand,
                          "the subcommand '" + std::string(name) + "' wasn't recognized");
}

}  // namespace

bool is_command_name(std::string_view name) {
  return index_of(kCommandNames, name).has_value();
}
bool is_project_action_name(std::string_view name) {
  return index_of(kProjectActionNames, name).has_value();
}

// A subcommand that is not a command name leaves the command empty without an error. A known one
// is filled first, so its error wins over those of the top level. The top-level fields are read
// even when a command is present, so the root matches must hold the required values of Common too.
FillResult<Cli> cli_from_matches(Matches& matches) {
  Cli cli;
  std::optional<std::string_view> sub = matches.subcommand_name();
  if (sub && is_command_name(*sub)) {
    FillResult<Commands> c = commands_from_matches(matches);
    if (!c) return std::unexpected(std::move(c.error()));
    cli.command = std::move(*c);
  }
  Reader r(matches);
  r.list("files", cli.files);
  r.optional("format", cli.format);
  r.group(common_from_matches, cli.common);
  return r.finish(std::move(cli));
}

// Takes the subcommand out of the matches, so it can be called once for a command line. The local
// owns the nested matches while the filler reads them by reference.
FillResult<Commands> commands_from_matches(Matches& matches) {
  std::optional<std::pair<std::string, Matches>> sub = matches.take_subcommand();
  if (!sub) return std::unexpected(missing_subcommand());
  std::optional<std::size_t> index = index_of(kCommandNames, sub->first);
  if (!index) return std::unexpected(invalid_subcommand(sub->first));
  return fill_variant(*index, sub->second);
}

// Expects the matches of the project command, not those of the root.
FillResult<ProjectAction> project_action_from_matches(Matches& project_matches) {
  std::optional<std::pair<std::string, Matches>> sub = project_matches.take_subcommand();
  if (!sub) return std::unexpected(missing_subcommand());
  std::optional<std::size_t> index = index_of(kProjectActionNames, sub->first);
  if (!index) return std::unexpected(invalid_subcommand(sub->first));
  return fill_action(*index, sub->second);
}

// Used by sketch, extrude and text. Options left out by the user stay empty, which keeps "not
// given" apart from a chosen value.
FillResult<VectorArgs> vector_args_from_matches(Matches& matches) {
  Reader r(matches);
  VectorArgs v;
  r.optional("units", v.units);
  r.optional("scale", v.scale);
  r.optional("width", v.width);
  r.optional("height", v.height);
  r.required("mirror", v.mirror);
  r.optional("curves", v.curves);
  r.optional("origin", v.origin);
  r.optional("tolerance", v.tolerance);
  r.optional("flatten_tolerance", v.flatten_tolerance);
  r.required("keep_duplicates", v.keep_duplicates);
  r.required("no_close_paths", v.no_close_paths);
  r.required("no_simplify", v.no_simplify);
  r.required("include_hidden", v.include_hidden);
  r.required("closed_only", v.closed_only);
  r.optional("close_gaps", v.close_gaps);
  // union is a C++ keyword, so the field has an underscore that the id lacks.
  r.required("union", v.union_);
  r.optional("offset", v.offset);
  r.optional("strokes", v.strokes);
  r.list("select", v.select);
  r.list("exclude", v.exclude);
  r.optional("font", v.font);
  r.optional("font_dir", v.font_dir);
  r.required("no_join", v.no_join);
  r.optional("layer", v.layer);
  r.optional("layer_by", v.layer_by);
  r.optional("dxf_version", v.dxf_version);
  return r.finish(std::move(v));
}

// Used by analyze, validate and preview. It reads ids that the vector and mesh fillers also read,
// such as units and scale, so it must not share matches with either of them.
FillResult<AnalyzeArgs> analyze_args_from_matches(Matches& matches) {
  Reader r(matches);
  AnalyzeArgs a;
  r.optional("units", a.units);
  r.optional("scale", a.scale);
  r.optional("up", a.up);
  r.optional("object", a.object);
  r.required("repair", a.repair);
  r.optional("repair_max_hole", a.repair_max_hole);
  r.required("surface_body", a.surface_body);
  r.optional("tolerance", a.tolerance);
  r.required("include_hidden", a.include_hidden);
  r.required("closed_only", a.closed_only);
  r.optional("close_gaps", a.close_gaps);
  r.optional("strokes", a.strokes);
  r.required("union", a.union_);
  r.optional("layer_by", a.layer_by);
  r.optional("font", a.font);
  r.optional("font_dir", a.font_dir);
  r.list("select", a.select);
  return r.finish(std::move(a));
}

// Used by solidify, split, section and project. It leaves tolerance unread, which section and
// project then read through sketch_args_from_matches.
FillResult<MeshArgs> mesh_args_from_matches(Matches& matches) {
  Reader r(matches);
  MeshArgs m;
  r.optional("units", m.units);
  r.optional("scale", m.scale);
  r.optional("up", m.up);
  r.optional("origin", m.origin);
  r.optional("object", m.object);
  r.required("list", m.list);
  r.required("split", m.split);
  r.required("repair", m.repair);
  r.required("prismatic", m.prismatic);
  r.optional("coplanar_angle", m.coplanar_angle);
  r.optional("coplanar_distance", m.coplanar_distance);
  r.optional("merge_distance", m.merge_distance);
  r.optional("decimate", m.decimate);
  r.optional("decimate_crease", m.decimate_crease);
  r.optional("repair_max_hole", m.repair_max_hole);
  r.optional("min_wall", m.min_wall);
  r.optional("step_tolerance", m.step_tolerance);
  r.required("no_merge_coplanar", m.no_merge_coplanar);
  r.required("no_simplify", m.no_simplify);
  r.required("no_fix_normals", m.no_fix_normals);
  r.required("surface_body", m.surface_body);
  return r.finish(std::move(m));
}

// Runs after the mesh filler on the same matches, so it reads only ids that one does not take;
// units and scale belong to the mesh record.
FillResult<SketchArgs> sketch_args_from_matches(Matches& matches) {
  Reader r(matches);
  SketchArgs s;
  r.optional("dxf_version", s.dxf_version);
  r.optional("tolerance", s.tolerance);
  return r.finish(std::move(s));
}

// All fields are required, so preview's matches must hold a value for each of them, width and view
// included, even when the user gave none.
FillResult<PictureArgs> picture_args_from_matches(Matches& matches) {
  Reader r(matches);
  PictureArgs p;
  r.required("width", p.width);
  r.required("view", p.view);
  r.required("background", p.background);
  r.required("size_units", p.size_units);
  r.required("no_size", p.no_size);
  r.required("no_summary", p.no_summary);
  r.required("no_legend", p.no_legend);
  r.required("no_axes", p.no_axes);
  r.required("edges", p.edges);
  return r.finish(std::move(p));
}

// The root and each command with a common field fill it from their own matches, so the two are
// separate records.
FillResult<Common> common_from_matches(Matches& matches) {
  Reader r(matches);
  Common c;
  r.optional("output", c.output);
  r.optional("out_dir", c.out_dir);
  r.required("overwrite", c.overwrite);
  r.required("dry_run", c.dry_run);
  r.optional("name", c.name);
  r.required("recursive", c.recursive);
  r.optional("preview", c.preview);
  r.required("json", c.json);
  r.optional("precision", c.precision);
  r.required("quiet", c.quiet);
  // stdout is a macro in the C library, so the field cannot bear the id's name.
  r.required("stdout", c.stdout_);
  return r.finish(std::move(c));
}

// Right only while Commands lists its alternatives in the order of kCommandNames. The variant must
// hold a value, since a valueless one has an index outside the list.
std::string_view command_name(const Commands& command) {
  return kCommandNames[command.index()];
}

std::string_view project_action_name(const ProjectAction& action) {
  return kProjectActionNames[action.index()];
}

}  // namespace corvantile::args
