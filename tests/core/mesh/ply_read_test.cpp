/*
 * Builds PLY files in memory, as text and as binary in both byte orders, and checks what the
 * reader makes of them. A cube written in each encoding must give the same triangles; smaller text
 * files built by `ascii_ply` cover colours, odd indices and meshes that end up empty. The last two
 * tests pin the exact messages for bad headers and bad bodies, including the line number or
 * element they name, so a change to a builder's header layout also shifts expected line numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "core/mesh/mesh_read.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using mesh_fixtures::objects_of;
using mesh_fixtures::read_outcome;

core::CoreResult<RawMesh> read_ply_bytes(std::string_view bytes) {
  return read_ply(bytes, {});
}

// A unit cube: 8 corners (index x + 2y + 4z), 6 quads.
constexpr int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                              {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// The list name is a parameter because files use both `vertex_indices` and `vertex_index`, and
// both must be read. The header's unit comment is there to be ignored.
std::string ascii_cube(std::string_view list_name = "vertex_indices") {
  std::string s =
      "ply\nformat ascii 1.0\ncomment units: inch\nelement vertex 8\nproperty float x\n"
      "property float y\nproperty float z\nelement face 6\nproperty list uchar int " +
      std::string(list_name) + "\nend_header\n";
  // The bits of i are the coordinates, x lowest: corner 5 is binary 101 and becomes "1 0 1".
  for (int i = 0; i < 8; ++i) {
    s += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string((i >> 2) & 1) +
         "\n";
  }
  for (const auto& q : kQuads) {
    // The leading 4 is the list's length, followed by that many corner indices.
    s += "4 " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " +
         std::to_string(q[3]) + "\n";
  }
  return s;
}

// Appends a value in the given byte order.
template <typename T>
void put(std::string& out, T v, bool big) {
  // The value is viewed as an unsigned integer of the same size, because `std::byteswap` takes
  // integers only; the bit pattern of a float or double is kept unchanged.
  auto bits = std::bit_cast<std::conditional_t<
      sizeof(T) == 8, std::uint64_t,
      std::conditional_t<sizeof(T) == 4, std::uint32_t,
                         std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>>(v);
  // Swaps only when the wanted order differs from the machine's. On a little-endian machine the
  // left side is false, so `big` = true swaps and `big` = false does not.
  if ((std::endian::native == std::endian::big) != big) bits = std::byteswap(bits);
  char b[sizeof(T)];
  std::memcpy(b, &bits, sizeof(T));
  out.append(b, sizeof(T));
}

// The cube with double coordinates, a leading uchar property and int
// indices after a ushort count, in either byte order.
std::string binary_cube(bool big) {
  // The layout must match the writes below byte for byte. A vertex takes 1 + 3 × 8 = 25 bytes, so
  // the doubles are not aligned, and a face takes 2 + 4 × 4 + 4 = 22. The header lines end in CR
  // LF here, unlike those of the text cube.
  std::string s =
      std::string("ply\r\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
      " 1.0\r\nelement vertex 8\r\nproperty uchar flag\r\nproperty double x\r\nproperty double y\r\n"
      "property double z\r\nelement face 6\r\nproperty list ushort int vertex_indices\r\n"
      "property float quality\r\nend_header\r\n";
  for (int i = 0; i < 8; ++i) {
    put<std::uint8_t>(s, 7, big);
    put<double>(s, i & 1, big);
    put<double>(s, (i >> 1) & 1, big);
    // The upper corners lie at z = 0.1, which a float can't hold exactly, so a reader that
    // narrowed doubles would be found out. Corner 7, the third corner of triangle 2, is compared
    // for this.
    put<double>(s, ((i >> 2) & 1) * 0.1, big);
  }
  for (const auto& q : kQuads) {
    put<std::uint16_t>(s, 4, big);
    for (const int v : q) put<std::int32_t>(s, v, big);
    // A property after the list has to be consumed too, or the next face would start 4 bytes
    // early.
    put<float>(s, 1.5f, big);
  }
  return s;
}

TEST(PlyRead, CubesInEveryEncoding) {
  for (const std::string& bytes :
       {ascii_cube(), ascii_cube("vertex_index"), binary_cube(false), binary_cube(true)}) {
    const auto raw = read_ply_bytes(bytes);
    ASSERT_TRUE(raw) << read_outcome(raw);
    // Six quads split into two triangles each make 12.
    EXPECT_EQ(read_outcome(raw), "PLY with 12 triangle(s)");
    // The name between the colons is empty: a PLY file gives one object with id 1 and no name.
    EXPECT_EQ(objects_of(*raw), "1::12");
    // The comment's unit is not read.
    EXPECT_EQ(raw->unit_scale, 1.0);
    // Quad (0, 2, 3, 1) fans into (0, 2, 3) and (0, 3, 1).
    const auto& t = raw->objects[0].triangles;
    // Corners 0, 3 and 1 all have z = 0, so the same values hold for the binary cubes, whose
    // height is 0.1 and not 1.
    EXPECT_EQ(t[1][0], (Vec3{0, 0, 0}));
    EXPECT_EQ(t[1][1], (Vec3{1, 1, 0}));
    EXPECT_EQ(t[1][2], (Vec3{1, 0, 0}));
  }
  // Doubles keep their value.
  EXPECT_EQ(read_ply_bytes(binary_cube(true))->objects[0].triangles[2][2].z, 0.1);
  options::MeshOptions cm;
  cm.units = options::LengthUnit::Cm;
  // Centimetres from the options give 10 mm per unit, although the file's comment says inch.
  EXPECT_EQ(read_ply(ascii_cube(), cm)->unit_scale, 10.0);
}

// Assembles a text PLY from its parts. The counts are written as given and not compared with the
// rows, so a case can declare more entries than it supplies. The vertex properties, vertices and
// faces must bring their own line ends, while `face_list` must not.
std::string ascii_ply(std::string_view vertex_props, std::string_view vertices, std::string_view faces,
                      std::size_t n_vertices, std::size_t n_faces,
                      std::string_view face_list = "list uchar int vertex_indices") {
  return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n_vertices) + "\n" +
         std::string(vertex_props) + "element face " + std::to_string(n_faces) + "\nproperty " +
         std::string(face_list) + "\nend_header\n" + std::string(vertices) + std::string(faces);
}

TEST(PlyRead, ColoursIndicesAndEmptyMeshes) {
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  const std::string rgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  const std::string frgb = "property float red\nproperty float green\nproperty float blue\n";
  struct Case {
    const char* name;
    std::string bytes;
    // The form is id:name:triangle count, with the colour as a fourth field when one was found.
    std::string objects;  // or the error message
  };
  // Colours: 200 10 10 is C80A0A in hex; the float channels 0.5, 300 and -2 give 00, FF and 00,
  // limited to 0..255 without scaling. Indices: the quad 0 1 -1 3 would fan into (0, 1, -1) and
  // (0, -1, 3), both dropped, and the triangle 0 1 3 after it survives. The float indices -0.5,
  // 1.9 and 2.2 read as 0, 1 and 2.
  const Case cases[] = {
      {"first colour that is not white",
       ascii_ply(xyz + rgb, "0 0 0 255 255 255\n1 0 0 200 10 10\n0 1 0 1 2 3\n", "3 0 1 2\n", 3, 1),
       "1::1:#C80A0A"},
      {"all white",
       ascii_ply(xyz + rgb, "0 0 0 255 255 255\n1 0 0 255 255 255\n0 1 0 255 255 255\n", "3 0 1 2\n", 3, 1),
       "1::1"},
      {"float channels are not rescaled",
       ascii_ply(xyz + frgb, "0 0 0 0.5 300 -2\n1 0 0 1 1 1\n0 1 0 1 1 1\n", "3 0 1 2\n", 3, 1),
       "1::1:#00FF00"},
      {"a negative index loses only its triangles",
       ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n1 1 0\n", "4 0 1 -1 3\n3 0 1 3\n", 4, 2,
                 "list uchar int vertex_indices"),
       "1::1"},
      {"float indices are truncated, negative ones read 0",
       ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "3 -0.5 1.9 2.2\n", 3, 1, "list uchar float vertex_indices"),
       "1::1"},
      {"indices past the vertices", ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "3 0 1 3\n", 3, 1),
       "mesh contained no triangles"},
      {"a scalar index property", ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "2\n", 3, 1, "int vertex_indices"),
       "mesh contained no triangles"},
      {"coordinates under other names",
       ascii_ply("property float X\nproperty float Y\nproperty float Z\n", "0 0 0\n1 0 0\n0 1 0\n",
                 "3 0 1 2\n", 3, 1),
       "mesh contained no triangles"},
      {"no element", "ply\nformat ascii 1.0\nend_header\n", "mesh contained no triangles"},
      {"no face element", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n0 0 0\n",
       "mesh contained no triangles"},
  };
  for (const Case& c : cases) {
    const auto raw = read_ply_bytes(c.bytes);
    EXPECT_EQ(raw ? objects_of(*raw) : read_outcome(raw), c.objects) << c.name;
  }
}

TEST(PlyRead, HeaderErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Expected magic number 'ply'."},
      {"solid x\n", "Expected magic number 'ply', but saw 'solid x'."},
      {"format ascii 1.0\nply\n",
       "Invalid line encountered. Expected type: 'Line::MagicNumber', found: 'format ascii 1.0'"},
      {"ply\nply\n", "Unexpected 'ply' found."},
      {"ply\nformat ascii 1.0\nformat binary_big_endian 1.0\nend_header\n",
       "Found contradicting format definition:\n\tEncoding: binary_big_endian, Version: 1.0\nprevious "
       "definition:\n\tEncoding: ascii, Version: 1.0"},
      {"ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       "Property 'x' found without preceding element."},
      {"ply\nelement vertex 0\nend_header\n", "No format line found."},
      {"ply\nformat ascii 1.0\nelement vertex many\nend_header\n",
       "Line 3: Couldn't parse line.\n\tString: 'element vertex many'\n\tError: expected 'element <name> "
       "<count>'"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty flaot x\nend_header\n",
       "Line 4: Couldn't parse line.\n\tString: 'property flaot x'\n\tError: unknown type 'flaot'"},
      {"ply\nformat ascii 1.0\nelement f 1\nproperty list float int i\nend_header\n",
       "Line 4: Couldn't parse line.\n\tString: 'property list float int i'\n\tError: 'float' is not an "
       "integer type"},
      {"ply\nformat ascii one\n",
       "Line 2: Couldn't parse line.\n\tString: 'format ascii one'\n\tError: expected 'format <encoding> "
       "<major>.<minor>'"},
      {"ply\nformat ascii 1.0\nvertices 3\n",
       "Line 3: Couldn't parse line.\n\tString: 'vertices 3'\n\tError: unknown keyword 'vertices'"},
      {"ply\nformat ascii 1.0\nelement vertex 1\n",
       "Line 4: Unexpected end of file; the header has no end_header line.\n\tString: ''"},
  };
  for (const auto& [bytes, error] : cases) {
    EXPECT_EQ(read_outcome(read_ply_bytes(bytes)), "could not parse mesh: PLY: " + error) << bytes;
  }
}

TEST(PlyRead, BodyErrorsAndBounds) {
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  // A binary file cut off inside its only face. That face could be as short as one count byte, so
  // the check of declared counts lets it pass, and the end is met only while its indices are read.
  std::string short_binary = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + xyz +
                             "element face 1\nproperty list uchar uint vertex_indices\nend_header\n";
  // Three vertices of three floats, 36 bytes, all present; the face then announces 3 indices and
  // supplies one.
  for (int i = 0; i < 9; ++i) put<float>(short_binary, 1.0f, false);
  put<std::uint8_t>(short_binary, 3, false);
  put<std::uint32_t>(short_binary, 0, false);
  // A count is refused when the bytes left can't hold that many entries, as with 4000000000
  // vertices in 36 bytes. Two blank lines are enough bytes for one face, so that case gets past
  // the check and fails at the end of the file instead. In text bodies a row must hold exactly the
  // declared values, and each must fit its type: 256 is too large for uchar.
  const std::pair<std::string, std::string> cases[] = {
      // Counts are checked against the bytes left before anything is set aside.
      {"ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n" + xyz + "end_header\n" +
           std::string(36, '\0'),
       "element 'vertex' declares 4000000000 entries, more than the 36 bytes left can hold"},
      {"ply\nformat ascii 1.0\nelement vertex 4000000000\n" + xyz + "end_header\n0 0 0\n",
       "element 'vertex' declares 4000000000 entries, more than the 6 bytes left can hold"},
      {short_binary, "unexpected end of file in element 'face' 0"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 zero\n", "3 0 1 2\n", 3, 1),
       "line 12: 'zero' is not a value of type float"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1\n", "3 0 1 2\n", 3, 1),
       "line 12: too few values for element 'vertex'"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0 0\n", "3 0 1 2\n", 3, 1),
       "line 12: too many values for element 'vertex'"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "3 0 1 256\n", 3, 1, "list uchar uchar vertex_indices"),
       "line 13: '256' is not a value of type uchar"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "-3 0 1 2\n", 3, 1, "list char int vertex_indices"),
       "line 13: negative list length"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "", 3, 1),
       "element 'face' declares 1 entries, more than the 0 bytes left can hold"},
      {ascii_ply(xyz, "0 0 0\n1 0 0\n0 1 0\n", "\n\n", 3, 1), "unexpected end of file in element 'face' 0"},
  };
  for (const auto& [bytes, error] : cases) {
    // Some of these inputs are binary, so a failure shows the two messages and not the bytes.
    EXPECT_EQ(read_outcome(read_ply_bytes(bytes)), "could not parse mesh: PLY: " + error);
  }
}

}  // namespace
}  // namespace corvantile::mesh
