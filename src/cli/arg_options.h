#pragma once

// The option groups of the pipelines made from the command line's argument
// records: vector-art options, mesh options, extrusion options (with the
// grammar of --depth), and the split of the shared group of analyze, validate
// and preview into a vector-art and a mesh record. A flag not given leaves
// its option at the group's default.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "core/error.h"
#include "core/options/options.h"

namespace corvantile::arg_options {

// The option value each argument value stands for, value by value.
options::VectorUnit to_option(args::VectorUnits v);
options::CurveMode to_option(args::CurveMode v);
options::CanvasOrigin to_option(args::SketchOrigin v);
options::StrokeMode to_option(args::StrokeMode v);
options::LayerSource to_option(args::LayerBy v);
options::DxfVersion to_option(args::DxfVersionArg v);
options::LengthUnit to_option(args::MeshUnits v);
options::UpAxis to_option(args::UpAxisArg v);
options::OriginMode to_option(args::MeshOrigin v);
options::TextAlign to_option(args::AlignArg v);
options::SizeUnit to_option(args::SizeUnits v);
options::PictureView to_option(args::ViewArg v);
options::Background to_option(args::BackgroundArg v);
options::SectionAxis to_option(args::AxisArg v);

options::VectorOptions sketch_options_from_args(const args::VectorArgs& v, const args::Common& common);

options::MeshOptions mesh_options_from_args(const args::MeshArgs& m, const std::filesystem::path& input,
                                            const args::Common& common);

// "3", "2.5", "default=1,FILL_FF0000=3": a depth for every layer and depths
// for named layers, each zero or more millimetres.
core::CoreResult<options::ExtrudeOptions> extrude_options_from_args(
    std::string_view depth, const std::optional<std::filesystem::path>& input, const args::Common& common);

// The shared group of analyze, validate and preview as vector-art and mesh
// records; its --units must name a unit of at least one of them.
cli_error::Result<std::pair<args::VectorArgs, args::MeshArgs>> analyze_args_to_groups(
    const args::AnalyzeArgs& a);

// The file stem of a path's final component ("part" when it has none): the
// text before its last '.', or the whole name when it has no '.' or only a
// leading one; bytes that are not UTF-8 become U+FFFD.
std::string file_stem_or_part(const std::filesystem::path& p);

// The text with Unicode white space removed at both ends.
std::string_view trim_white_space(std::string_view s);

}  // namespace corvantile::arg_options
