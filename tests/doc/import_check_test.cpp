// The bytes an import takes in: each kind of file read as its reader sees
// its structure, and refused with the reason when it isn't that kind.

#include "doc/import_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/io/deflate.h"
#include "core/io/zip_io.h"

namespace corvantile::doc {
namespace {

// A binary STL of `triangles` zero triangles whose header counts `declared`.
std::string binary_stl(std::uint32_t triangles, std::uint32_t declared, std::string header = "") {
  // Pads the header to exactly 80 bytes, or cuts a longer one, so that the count always starts at
  // byte 80.
  header.resize(80, ' ');
  std::string out = header;
  // The count is written low byte first, whatever the byte order of the machine.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((declared >> (8 * i)) & 0xFF));
  // Each triangle takes 50 bytes after the 84 of header and count, so 3 triangles make 84 + 150 =
  // 234 bytes whatever `declared` says.
  out.append(std::size_t{50} * triangles, '\0');
  return out;
}

// Builds the 12-byte GLB header (magic, version 2, declared length) and pads it with spaces to
// `size`. A size below 12 would cut the header itself; letting the two lengths differ gives the
// mismatch case.
std::string glb(std::uint32_t declared_length, std::size_t size) {
  std::string out = "glTF";
  for (std::uint32_t v : {2u, declared_length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  out.resize(size, ' ');
  return out;
}

// Turns success into "ok" so that passing and refused cases compare as plain strings in one table.
std::string outcome(InputKind kind, std::string_view bytes) {
  auto ok = check_import_bytes(kind, bytes);
  return ok ? "ok" : ok.error();
}

TEST(ImportCheck, EachKindReadsAsItsReaderSeesIt) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="1" height="1"/></svg>)";
  const std::string model =
      *zip_io::write_archive(std::vector<zip_io::NewEntry>{{.name = "3D/3dmodel.model", .data = "<model/>"}});
  // A sound archive without a model, so the refusal comes from the missing part and not from the
  // ZIP reading.
  const std::string no_model =
      *zip_io::write_archive(std::vector<zip_io::NewEntry>{{.name = "readme.txt", .data = "x"}});
  // As /proc/self/environ reads: NUL-separated text.
  const std::string environment =
      std::string("HOME=/root\0PATH=/usr/bin\0SECRET=1\0", 34) + std::string(100, 'x');
  struct Case {
    InputKind kind;
    std::string bytes;
    std::string expected;
  };
  // In the environment text, 34 + 100 = 134 bytes, bytes 80 to 83 are all 'x' (0x78). Read as a
  // count they give 0x78787878 = 2021161080 triangles, hence the huge size expected. A binary STL
  // whose header starts with "solid" still passes, since its size fits its count. In the broken
  // gzip case the byte after 1f 8b is a space, not the deflate method 8.
  const std::vector<Case> cases{
      {InputKind::Stl, binary_stl(3, 3), "ok"},
      {InputKind::Stl, binary_stl(3, 3, "solid header of a binary file"), "ok"},
      {InputKind::Stl, "solid cube\nendsolid cube\n", "ok"},
      {InputKind::Stl, "  solid x\n facet normal 0 0 1\n", "ok"},
      {InputKind::Stl, binary_stl(3, 4),
       "a binary STL of 4 triangle(s) holds 284 bytes, not 234, and the file isn't STL text"},
      {InputKind::Stl, environment,
       "a binary STL of 2021161080 triangle(s) holds 101058054084 bytes, not 134, and the file isn't STL "
       "text"},
      {InputKind::Stl, "root:x:0:0:root:/root:/bin/bash\n",
       "it is shorter than a binary STL (84 bytes) and isn't STL text"},
      {InputKind::Svg, svg, "ok"},
      {InputKind::Svg, *deflate::gzip_member(svg), "ok"},
      {InputKind::Svg, "<?xml version=\"1.0\"?>\n<html><svg/></html>",
       "its root element is <html>, not <svg>"},
      {InputKind::Svg, "<svg><g></svg>", "it isn't XML: mismatched tag at line 1 column 11"},
      {InputKind::Svg, "\x1f\x8b not gzip", "its gzip data doesn't inflate: unknown compression method"},
      {InputKind::Dxf, "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n", "ok"},
      {InputKind::Dxf, std::string("AutoCAD Binary DXF\r\n\x1a\0rest", 26), "ok"},
      {InputKind::Dxf, "SECTION\n0\n",
       "it is neither binary DXF nor DXF text (group codes, each with its value)"},
      {InputKind::ThreeMf, model, "ok"},
      {InputKind::ThreeMf, no_model, "its ZIP package holds no 3D model part"},
      {InputKind::ThreeMf, "PK\x03\x04 broken",
       "it isn't a ZIP package: not a ZIP archive (no end of central directory record)"},
      {InputKind::Obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "ok"},
      {InputKind::Obj, environment, "OBJ is text, and the file holds NUL bytes"},
      {InputKind::Ply, "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n", "ok"},
      {InputKind::Ply, "ply\nformat ascii 1.0\n",
       "it doesn't start with a PLY header (\"ply\" … \"end_header\")"},
      {InputKind::Gltf, glb(64, 64), "ok"},
      {InputKind::Gltf, glb(64, 80), "its GLB header declares 64 bytes, not 80"},
      {InputKind::Gltf, R"({"asset": {"version": "2.0"}})", "ok"},
      {InputKind::Gltf, R"({"asset": )", "it is neither GLB nor a JSON object"},
      {InputKind::Step, "ISO-10303-21;\nHEADER;\n", "ok"},
      {InputKind::Step, "solid x\n", "it isn't STEP text (starting ISO-10303-21)"},
  };
  // Only the first 40 bytes go into the failure message, as some inputs are binary or long.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.kind, c.bytes), c.expected) << c.bytes.substr(0, 40);
}

}  // namespace
}  // namespace corvantile::doc
