// STL reading: binary when the length matches the record count exactly,
// otherwise ASCII text.
#include <bit>
#include <cmath>
#include <cstring>

#include "core/mesh/mesh.h"
#include "core/mesh/mesh_read.h"
#include "core/mesh/text_scan.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;

// Only the first word of a line counts: "vertex" collects a corner and "endfacet" closes a
// triangle. Other lines are skipped, so stored normals are ignored and several solids in one text
// end up in one object. A text without facets gives an object with no triangles, not an error.
core::CoreResult<RawMesh> read_ascii_stl(std::string_view text, options::LengthUnit units) {
  RawMeshObject object;
  object.id = "1";
  // A facet takes well over 64 bytes of text: room set aside for that many
  // is touched only as facets arrive.
  hugepages::reserve(object.triangles, text.size() / 64);
  Vec3 corners[3];
  std::size_t have = 0;  // vertices of the current facet; more than 3 spoil it
  std::uint64_t line_no = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    if (line_no % 4096 == 0) {
      if (progress::progress_stage("read", static_cast<double>(start) / static_cast<double>(text.size()))) {
        return std::unexpected(CoreError::cancelled());
      }
    }
    ++line_no;
    std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      end = text.size();
    } else {
      line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++end;
    }
    start = end;
    std::size_t pos = 0;
    const std::string_view first = text_scan::next_token(line, pos);
    if (first == "vertex") {
      Vec3 p;
      double* xyz[3] = {&p.x, &p.y, &p.z};
      for (double* c : xyz) {
        // A missing coordinate gives an empty token, which fails to parse, so "vertex 1 2" is an
        // error. Text after the third number is ignored.
        const auto v = text_scan::parse_double(text_scan::next_token(line, pos));
        if (!v) return std::unexpected(CoreError::mesh_parse("bad vertex line: " + std::string(line)));
        *c = *v;
      }
      // `parse_double` lets infinities through: "1e999" parses as one, so the range has to be
      // tested here.
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        return std::unexpected(CoreError::mesh_parse("vertex coordinate is not a finite number on line " +
                                                     numfmt::integer(line_no) + ": " + std::string(line)));
      }
      // Counting goes on past 3 without writing past the array, so a facet with four vertices
      // arrives at "endfacet" with 4 and is dropped.
      if (have < 3) corners[have] = p;
      ++have;
    } else if (first == "endfacet") {
      if (have == 3) object.triangles.push_back({corners[0], corners[1], corners[2]});
      have = 0;
    }
  }
  RawMesh raw;
  raw.notes.push_back({"ASCII STL with " + numfmt::integer(object.triangles.size()) + " triangle(s)", false});
  raw.objects.push_back(std::move(object));
  raw.unit_scale = millimetres_per_unit(units);
  return raw;
}

}  // namespace

// The binary test comes first because a binary header may itself begin with "solid". A file of 12
// triangles matches at 84 + 12 * 50 = 684 bytes.
core::CoreResult<RawMesh> read_stl(std::string_view bytes, options::LengthUnit units) {
  if (bytes.size() >= kStlHeader) {
    std::uint32_t declared = 0;
    std::memcpy(&declared, bytes.data() + 80, 4);
    if constexpr (std::endian::native == std::endian::big) declared = std::byteswap(declared);
    // In 64 bits: no count can overflow the product.
    if (static_cast<std::uint64_t>(bytes.size()) == kStlHeader + std::uint64_t{kStlRecord} * declared) {
      RawMesh raw;
      RawMeshObject object;
      object.id = "1";
      // Only the count is recorded and `triangles` stays empty: the coordinates are still to be
      // decoded from the input bytes.
      object.binary_triangles = declared;
      raw.notes.push_back({"binary STL with " + numfmt::integer(declared) + " triangle(s)", false});
      raw.objects.push_back(std::move(object));
      raw.unit_scale = millimetres_per_unit(units);
      return raw;
    }
  }
  if (!utf8::is_valid(bytes)) {
    return std::unexpected(CoreError::mesh_parse("not ASCII STL and not a valid binary STL"));
  }
  std::size_t pos = 0;
  text_scan::skip_space(bytes, pos);
  // Just the prefix is compared, in lower case. Empty input fails the length test.
  if (bytes.size() - pos < 5 || bytes.substr(pos, 5) != "solid") {
    return std::unexpected(CoreError::mesh_parse("not an STL file"));
  }
  return read_ascii_stl(bytes, units);
}

}  // namespace corvantile::mesh
