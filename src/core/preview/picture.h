#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/vec3.h"
#include "core/model/export_records.h"
#include "core/model/sketch.h"
#include "core/model/trimesh.h"
#include "core/options/options.h"

// Preview pictures: small self-contained SVG documents, 800 units wide,
// with the drawing in one group flipped by scale(1,-1) so that drawing
// coordinates are millimetres with y up, and a caption (size label,
// summary) and legend below it. Vector art is drawn as its sketch; meshes as
// flat-shaded faces in one of seven views. Every number is written with four
// decimals, trailing zeros and point removed.
namespace corvantile::preview {

using model::Rgb;

// Colours of items that have none of their own, by position modulo 8.
inline constexpr std::array<Rgb, 8> PALETTE{{{47, 111, 181},
                                             {217, 122, 43},
                                             {60, 154, 95},
                                             {176, 58, 143},
                                             {200, 160, 46},
                                             {42, 157, 157},
                                             {139, 94, 60},
                                             {107, 107, 107}}};

// "#RRGGBB", upper-case hexadecimal.
std::string colour_text(const Rgb& c);

// The number format of pictures (four decimals, trimmed) appended to `out`.
void append_number(std::string& out, double v);

struct ViewBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// The root element line and, for the light and dark backgrounds, the
// background rectangle covering the view box.
std::string svg_header(const ViewBox& box, options::Background background);

// The colour of caption and legend text on the background.
std::string_view text_colour(options::Background background);

// Appends one text element line. The text is written as XML character
// data: "&", "<" and ">" escaped, quotes left as they are; ill-formed UTF-8
// becomes U+FFFD and characters XML does not allow (controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) are dropped, so that
// names taken from input files always leave a well-formed document.
void svg_text(std::string& out, double x, double y, double size, std::string_view colour,
              std::string_view text);

// The size label of two or three extents in millimetres: each in the unit
// with two decimals, joined by " × ", then " mm" or " in".
std::string size_label(options::SizeUnit units, std::span<const double> values);

// The colour of a layer: its own from the sketch's layer list, else the
// palette entry of its position among the distinct layer names (entry 0 when
// it is not among them).
std::string layer_colour(std::span<const geom2d::LayerColor> layers, std::span<const std::string> distinct,
                         std::string_view name);

// Characters of a UTF-8 text as widths are estimated: bytes that are not
// continuation bytes.
std::size_t char_count(std::string_view text);

// The SVG path data of a path in its own coordinates: M, then L, C or A per
// segment (a full circle as two half arcs), and Z when closed.
std::string path_data(const geom2d::Path2D& path);

// The picture of a vector sketch: closed profiles filled in their layer
// colour, open paths in red, a caption with the size and the profile
// counts, a legend of the layers when there are two or more.
std::string render_vector_picture(const geom2d::VectorSketch& sketch, const options::PictureOptions& picture);

// One planar face of a body as the mesh picture draws it: loops of vertex
// numbers of the body's mesh (outer first, then holes) and the unit normal.
struct BodyFace {
  std::vector<std::vector<std::uint32_t>> loops;
  geom3d::Vec3 normal;
};

// One body as the mesh picture draws it.
struct PreviewBody {
  std::string name;
  mesh::TriMesh mesh;
  std::vector<BodyFace> faces;
  std::optional<Rgb> colour;
};

// The picture of meshes: the faces turned to the viewer in the picture's
// view, flat-shaded and painted back to front, with optional edges, axes
// and a caption with the size, the body count and (legend on, when they
// fit) the body names.
std::string render_mesh_picture(std::span<const PreviewBody> bodies, const options::PictureOptions& picture);

}  // namespace corvantile::preview
