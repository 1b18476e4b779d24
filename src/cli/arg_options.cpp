#include "cli/arg_options.h"

#include <cmath>

#include "cli/cmdline/parse.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace corvantile::arg_options {

namespace {

options::VectorUnit vector_unit(args::VectorUnits u) {
  return static_cast<options::VectorUnit>(static_cast<std::uint8_t>(u));
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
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
    std::size_t pos = start;
    std::optional<char32_t> cp = utf8::decode(s, pos);
    if (!cp || pos != end || !utf8::is_white_space(*cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string file_stem_or_part(const std::filesystem::path& p) {
  std::string name = p.filename().native();
  if (name.empty() || name == "..") return "part";
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return utf8::lossy(name);
}

options::VectorOptions sketch_options_from_args(const args::VectorArgs& v, const args::Common& common) {
  options::VectorOptions o;
  if (v.units) o.units = vector_unit(*v.units);
  if (v.scale) o.scale = *v.scale;
  o.width = v.width;
  o.height = v.height;
  o.mirror = v.mirror;
  if (v.curves) o.curves = static_cast<options::CurveMode>(static_cast<std::uint8_t>(*v.curves));
  if (v.origin) o.origin = static_cast<options::CanvasOrigin>(static_cast<std::uint8_t>(*v.origin));
  if (v.tolerance) o.tolerance = *v.tolerance;
  if (v.flatten_tolerance) o.flatten_tolerance = *v.flatten_tolerance;
  o.close_paths = !v.no_close_paths;
  o.delete_duplicates = !v.keep_duplicates;
  o.simplify = !v.no_simplify;
  o.include_hidden = v.include_hidden;
  o.closed_only = v.closed_only;
  if (v.close_gaps) o.close_gaps = *v.close_gaps;
  o.union_ = v.union_;
  if (v.offset) o.offset = *v.offset;
  if (v.strokes) o.strokes = static_cast<options::StrokeMode>(static_cast<std::uint8_t>(*v.strokes));
  o.select = v.select;
  o.exclude = v.exclude;
  o.font = v.font;
  if (v.font_dir) o.font_dir = utf8::lossy(v.font_dir->native());
  o.join_profiles = !v.no_join;
  if (v.layer) o.layer = *v.layer;
  if (v.layer_by) {
    switch (*v.layer_by) {
      case args::LayerBy::Id:
        o.layer_by = options::LayerSource::Id;
        break;
      case args::LayerBy::Color:
        o.layer_by = options::LayerSource::Color;
        break;
      case args::LayerBy::None:
        o.layer_by = options::LayerSource::None;
        break;
    }
  }
  if (v.dxf_version)
    o.dxf_version =
        *v.dxf_version == args::DxfVersionArg::R12 ? options::DxfVersion::R12 : options::DxfVersion::R2000;
  o.name = common.name;
  return o;
}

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
  if (m.up) o.up = static_cast<options::UpAxis>(static_cast<std::uint8_t>(*m.up));
  if (m.origin) o.origin = static_cast<options::OriginMode>(static_cast<std::uint8_t>(*m.origin));
  if (m.units) o.units = static_cast<options::LengthUnit>(static_cast<std::uint8_t>(*m.units));
  return o;
}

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
  while (start <= depth.size()) {
    std::size_t comma = depth.find(',', start);
    std::string_view item = trim_white_space(
        depth.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? depth.size() + 1 : comma + 1;
    if (item.empty()) continue;
    std::string_view key = "default";
    std::string_view value = item;
    if (std::size_t eq = item.find('='); eq != std::string_view::npos) {
      key = trim_white_space(item.substr(0, eq));
      value = trim_white_space(item.substr(eq + 1));
    }
    std::optional<double> mm = cmdline::parse_number(value);
    if (!mm)
      return std::unexpected(
          core::CoreError::invalid_option("depth '" + std::string(value) + "' is not a number of mm"));
    if (!std::isfinite(*mm) || *mm < 0)
      return std::unexpected(
          core::CoreError::invalid_option("depth '" + std::string(value) + "' must be zero or more mm"));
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
    vector_units = args::from_name<args::VectorUnits>(*a.units, /*ignore_case=*/true);
    mesh_units = args::from_name<args::MeshUnits>(*a.units, /*ignore_case=*/true);
    if (!vector_units && !mesh_units)
      return std::unexpected(cli_error::Error::message(
          "unknown units '" + *a.units + "'; use auto, css, mm, in (vector) or auto, mm, cm, m, in (mesh)"));
  }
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
