/*
 * Turns the parsed command-line records into the option structs that the conversions take. Enum
 * values pass through the to_option overloads, optional values are copied when the user gave them
 * so that the struct's own default survives otherwise, and flags worded as negatives are stored
 * inverted. The depth text has a small parser here, which trims its pieces by Unicode rules and
 * stops at the first bad number. Input that may be vector art or a mesh starts as one shared
 * record, which is split into two records of the types that the vector and mesh builders accept.
 * The functions keep no state between calls.
 */
#include "cli/arg_options.h"

#include <cmath>

#include "cli/cmdline/parse.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace corvantile::arg_options {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a unit added without a case. The overloads below have the same shape.
options::VectorUnit to_option(args::VectorUnits v) {
  switch (v) {
    case args::VectorUnits::Auto:
      return options::VectorUnit::Auto;
    case args::VectorUnits::Css:
      return options::VectorUnit::Css;
    case args::VectorUnits::Mm:
      return options::VectorUnit::Mm;
    case args::VectorUnits::In:
      return options::VectorUnit::In;
  }
  // Reached just by a value outside the cases above, such as one made by a cast. Without it the
  // function could run off its end, which is undefined behaviour.
  return options::VectorUnit::Auto;
}

options::CurveMode to_option(args::CurveMode v) {
  switch (v) {
    case args::CurveMode::Auto:
      return options::CurveMode::Auto;
    case args::CurveMode::Spline:
      return options::CurveMode::Spline;
    case args::CurveMode::Polyline:
      return options::CurveMode::Polyline;
    case args::CurveMode::Arcs:
      return options::CurveMode::Arcs;
  }
  return options::CurveMode::Auto;
}

// The overloads are told apart by argument type alone: a SketchOrigin gives a CanvasOrigin, while
// a MeshOrigin picks the overload that gives an OriginMode.
options::CanvasOrigin to_option(args::SketchOrigin v) {
  switch (v) {
    case args::SketchOrigin::Canvas:
      return options::CanvasOrigin::Canvas;
    case args::SketchOrigin::Min:
      return options::CanvasOrigin::Min;
    case args::SketchOrigin::Center:
      return options::CanvasOrigin::Center;
  }
  return options::CanvasOrigin::Canvas;
}

options::StrokeMode to_option(args::StrokeMode v) {
  switch (v) {
    case args::StrokeMode::Centerline:
      return options::StrokeMode::Centerline;
    case args::StrokeMode::ToPath:
      return options::StrokeMode::ToPath;
    case args::StrokeMode::Drop:
      return options::StrokeMode::Drop;
  }
  return options::StrokeMode::Centerline;
}

options::LayerSource to_option(args::LayerBy v) {
  switch (v) {
    case args::LayerBy::Id:
      return options::LayerSource::Id;
    case args::LayerBy::Color:
      return options::LayerSource::Color;
    case args::LayerBy::None:
      return options::LayerSource::None;
  }
  return options::LayerSource::Id;
}

options::DxfVersion to_option(args::DxfVersionArg v) {
  switch (v) {
    case args::DxfVersionArg::R12:
      return options::DxfVersion::R12;
    case args::DxfVersionArg::R2000:
      return options::DxfVersion::R2000;
  }
  return options::DxfVersion::R12;
}

// Separate from the vector units because the sets differ: meshes have cm and m but no css.
options::LengthUnit to_option(args::MeshUnits v) {
  switch (v) {
    case args::MeshUnits::Auto:
      return options::LengthUnit::Auto;
    case args::MeshUnits::Mm:
      return options::LengthUnit::Mm;
    case args::MeshUnits::Cm:
      return options::LengthUnit::Cm;
    case args::MeshUnits::M:
      return options::LengthUnit::M;
    case args::MeshUnits::In:
      return options::LengthUnit::In;
  }
  return options::LengthUnit::Auto;
}

options::UpAxis to_option(args::UpAxisArg v) {
  switch (v) {
    case args::UpAxisArg::Auto:
      return options::UpAxis::Auto;
    case args::UpAxisArg::Z:
      return options::UpAxis::Z;
    case args::UpAxisArg::Y:
      return options::UpAxis::Y;
  }
  return options::UpAxis::Auto;
}

options::OriginMode to_option(args::MeshOrigin v) {
  switch (v) {
    case args::MeshOrigin::Keep:
      return options::OriginMode::Keep;
    case args::MeshOrigin::Min:
      return options::OriginMode::Min;
    case args::MeshOrigin::Center:
      return options::OriginMode::Center;
    case args::MeshOrigin::BottomCenter:
      return options::OriginMode::BottomCenter;
  }
  return options::OriginMode::Keep;
}

options::TextAlign to_option(args::AlignArg v) {
  switch (v) {
    case args::AlignArg::Left:
      return options::TextAlign::Left;
    case args::AlignArg::Center:
      return options::TextAlign::Center;
    case args::AlignArg::Right:
      return options::TextAlign::Right;
  }
  return options::TextAlign::Left;
}

options::SizeUnit to_option(args::SizeUnits v) {
  switch (v) {
    case args::SizeUnits::Mm:
      return options::SizeUnit::Mm;
    case args::SizeUnits::In:
      return options::SizeUnit::In;
  }
  return options::SizeUnit::Mm;
}

options::PictureView to_option(args::ViewArg v) {
  switch (v) {
    case args::ViewArg::Iso:
      return options::PictureView::Iso;
    case args::ViewArg::Top:
      return options::PictureView::Top;
    case args::ViewArg::Bottom:
      return options::PictureView::Bottom;
    case args::ViewArg::Front:
      return options::PictureView::Front;
    case args::ViewArg::Back:
      return options::PictureView::Back;
    case args::ViewArg::Left:
      return options::PictureView::Left;
    case args::ViewArg::Right:
      return options::PictureView::Right;
  }
  return options::PictureView::Iso;
}

options::Background to_option(args::BackgroundArg v) {
  switch (v) {
    case args::BackgroundArg::Light:
      return options::Background::Light;
    case args::BackgroundArg::Dark:
      return options::Background::Dark;
    case args::BackgroundArg::Transparent:
      return options::Background::Transparent;
  }
  return options::Background::Light;
}

options::SectionAxis to_option(args::AxisArg v) {
  switch (v) {
    case args::AxisArg::X:
      return options::SectionAxis::X;
    case args::AxisArg::Y:
      return options::SectionAxis::Y;
    case args::AxisArg::Z:
      return options::SectionAxis::Z;
  }
  return options::SectionAxis::X;
}

// The result is a view into the caller's text and is valid as long as that text is. Text made up
// of white space gives an empty view: the first loop moves begin to the end, so the second doesn't
// run.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // Decoding advances a copy, so begin moves past a code point after it has proved to be white
    // space. Bytes that don't decode end the trimming and stay in the result.
    std::size_t pos = begin;
    std::optional<char32_t> cp = utf8::decode(s, pos);
    if (!cp || !utf8::is_white_space(*cp)) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // start now sits on a lead byte, or on begin. For U+3000, stored as E3 80 80, the loop above
    // steps back over both continuation bytes to E3.
    std::size_t pos = start;
    std::optional<char32_t> cp = utf8::decode(s, pos);
    // The code point must end exactly at end. In the bytes 20 80 the step back lands on the space,
    // which decodes to one byte; without the pos test the stray 80 would be cut off along with it.
    if (!cp || pos != end || !utf8::is_white_space(*cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// "a/b.tar.gz" gives "b.tar" and ".svg" stays ".svg"; "dir/" has an empty final component and
// gives "part", as ".." does.
std::string file_stem_or_part(const std::filesystem::path& p) {
  std::string name = p.filename().native();
  if (name.empty() || name == "..") return "part";
  std::size_t dot = name.rfind('.');
  // A dot at index 0 is kept as part of the name, since cutting there would leave an empty stem.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return utf8::lossy(name);
}

options::VectorOptions sketch_options_from_args(const args::VectorArgs& v, const args::Common& common) {
  options::VectorOptions o;
  if (v.units) o.units = to_option(*v.units);
  if (v.scale) o.scale = *v.scale;
  // Copied without a test, unlike units and scale: whatever the record holds replaces the struct's
  // initial value.
  o.width = v.width;
  o.height = v.height;
  o.mirror = v.mirror;
  if (v.curves) o.curves = to_option(*v.curves);
  if (v.origin) o.origin = to_option(*v.origin);
  if (v.tolerance) o.tolerance = *v.tolerance;
  if (v.flatten_tolerance) o.flatten_tolerance = *v.flatten_tolerance;
  // Negative flags are inverted, so leaving the flag out sets the option to true whatever default
  // the struct has.
  o.close_paths = !v.no_close_paths;
  o.delete_duplicates = !v.keep_duplicates;
  o.simplify = !v.no_simplify;
  o.include_hidden = v.include_hidden;
  o.closed_only = v.closed_only;
  if (v.close_gaps) o.close_gaps = *v.close_gaps;
  o.union_ = v.union_;
  if (v.offset) o.offset = *v.offset;
  if (v.strokes) o.strokes = to_option(*v.strokes);
  o.select = v.select;
  o.exclude = v.exclude;
  o.font = v.font;
  if (v.font_dir) o.font_dir = utf8::lossy(v.font_dir->native());
  o.join_profiles = !v.no_join;
  if (v.layer) o.layer = *v.layer;
  if (v.layer_by) o.layer_by = to_option(*v.layer_by);
  if (v.dxf_version) o.dxf_version = to_option(*v.dxf_version);
  // Passed on as given, with no fallback to a file name as mesh_options_from_args has, so a sketch
  // can stay unnamed.
  o.name = common.name;
  return o;
}

// The input path serves as the source of the name alone; nothing is read from the file.
options::MeshOptions mesh_options_from_args(const args::MeshArgs& m, const std::filesystem::path& input,
                                            const args::Common& common) {
  options::MeshOptions o;
  o.name = common.name ? *common.name : file_stem_or_part(input);
  o.object = m.object;
  if (m.scale) o.scale = *m.scale;
  if (m.merge_distance) o.merge_distance = *m.merge_distance;
  if (m.step_tolerance) o.step_tolerance = *m.step_tolerance;
  if (m.coplanar_angle) o.coplanar_angle = *m.coplanar_angle;
  if (m.coplanar_distance) o.coplanar_distance = *m.coplanar_distance;
  if (m.decimate) o.decimate = *m.decimate;
  if (m.decimate_crease) o.decimate_crease = *m.decimate_crease;
  if (m.min_wall) o.min_wall = *m.min_wall;
  if (m.repair_max_hole) o.repair_max_hole = *m.repair_max_hole;
  o.merge_coplanar = !m.no_merge_coplanar;
  o.simplify_edges = !m.no_simplify;
  o.fix_normals = !m.no_fix_normals;
  o.repair = m.repair;
  o.prismatic = m.prismatic;
  o.surface_body = m.surface_body;
  if (m.up) o.up = to_option(*m.up);
  if (m.origin) o.origin = to_option(*m.origin);
  if (m.units) o.units = to_option(*m.units);
  return o;
}

// A later default replaces an earlier one, while layer entries are appended in the order written,
// repeats included. The first bad entry returns an error and the options gathered so far are
// dropped. An empty depth text leaves the depth at the struct's default.
core::CoreResult<options::ExtrudeOptions> extrude_options_from_args(
    std::string_view depth, const std::optional<std::filesystem::path>& input, const args::Common& common) {
  options::ExtrudeOptions o;
  if (common.name) {
    o.name = *common.name;
  } else if (input) {
    o.name = file_stem_or_part(*input);
  } else {
    o.name = "part";
  }
  std::size_t start = 0;
  // A start of size() + 1 marks the end. For "3" no comma is found, start becomes 2 and the loop
  // stops after one pass. For "3," start becomes 2, which equals the size, so the empty last piece
  // is visited and skipped.
  while (start <= depth.size()) {
    std::size_t comma = depth.find(',', start);
    std::string_view item = trim_white_space(
        depth.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? depth.size() + 1 : comma + 1;
    if (item.empty()) continue;
    // A bare number counts as an entry for the default depth: "3" means the same as "default=3".
    std::string_view key = "default";
    std::string_view value = item;
    // The first '=' splits the item, so a layer name ends there and the rest must read as a
    // number.
    if (std::size_t eq = item.find('='); eq != std::string_view::npos) {
      key = trim_white_space(item.substr(0, eq));
      value = trim_white_space(item.substr(eq + 1));
    }
    std::optional<double> mm = cmdline::parse_number(value);
    if (!mm)
      return std::unexpected(
          core::CoreError::invalid_option("depth '" + std::string(value) + "' is not a number of mm"));
    // NaN compares false with everything, so the `< 0` test alone would let it pass; isfinite
    // stops it and infinity too. Zero is accepted.
    if (!std::isfinite(*mm) || *mm < 0)
      return std::unexpected(
          core::CoreError::invalid_option("depth '" + std::string(value) + "' must be zero or more mm"));
    // The word is matched without regard to ASCII case, so "Default=1" sets the general depth.
    // Layer names keep the case they were typed in.
    if (ascii::iequals(key, "default")) {
      o.depth = *mm;
    } else {
      o.layer_depths.push_back(options::LayerDepth{std::string(key), *mm});
    }
  }
  return o;
}

cli_error::Result<std::pair<args::VectorArgs, args::MeshArgs>> analyze_args_to_groups(
    const args::AnalyzeArgs& a) {
  std::optional<args::VectorUnits> vector_units;
  std::optional<args::MeshUnits> mesh_units;
  if (a.units) {
    // The text is tried against both unit sets: "css" fits vector art, "cm" fits meshes and "mm"
    // fits both. The side that doesn't match stays unset, and the error comes when neither does.
    vector_units = args::from_name<args::VectorUnits>(*a.units, /*ignore_case=*/true);
    mesh_units = args::from_name<args::MeshUnits>(*a.units, /*ignore_case=*/true);
    if (!vector_units && !mesh_units)
      return std::unexpected(cli_error::Error::message(
          "unknown units '" + *a.units + "'; use auto, css, mm, in (vector) or auto, mm, cm, m, in (mesh)"));
  }
  // Fields not assigned here stay as the record starts them. scale goes into both records, because
  // the kind of input isn't known at this point.
  args::VectorArgs v;
  v.scale = a.scale;
  v.tolerance = a.tolerance;
  v.close_gaps = a.close_gaps;
  v.select = a.select;
  v.font = a.font;
  v.font_dir = a.font_dir;
  v.include_hidden = a.include_hidden;
  v.closed_only = a.closed_only;
  v.union_ = a.union_;
  v.strokes = a.strokes;
  v.layer_by = a.layer_by;
  v.units = vector_units;
  args::MeshArgs m;
  m.scale = a.scale;
  m.object = a.object;
  m.repair_max_hole = a.repair_max_hole;
  m.repair = a.repair;
  m.surface_body = a.surface_body;
  m.up = a.up;
  m.units = mesh_units;
  return std::pair{std::move(v), std::move(m)};
}

}  // namespace corvantile::arg_options
