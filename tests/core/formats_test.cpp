/*
 * Pins down how a file's format is told from its extension and from its leading bytes, how the
 * table of output formats hangs together with the writer kinds, and how a free-form name is
 * cleaned up. Most tests run one loop over a local table of cases, and the row test loops over the
 * enum values instead. The checks in the loops are EXPECTs with the case in the failure output, so
 * one wrong row does not hide the rows after it. The tests share no state, and a new format needs
 * rows in both the extension and the content tables.
 */
#include "core/formats.h"

#include <gtest/gtest.h>

#include <string>

namespace corvantile::core {
namespace {

using IF = InputFormat;

TEST(Formats, ByExtension) {
  struct Case {
    const char* ext;
    std::optional<InputFormat> in;
    std::optional<VectorFormat> vec;
    std::optional<MeshFormat> mesh;
    // Defaults to no format, so the rows at the end of the table, which match nothing, can leave
    // it out.
    std::optional<OutputFormat> out = std::nullopt;
  };
  // Letter case is ignored for ASCII only. Reading and writing kinds may differ: svgz is read as
  // Svg but written as Svgz, and glb is read as Gltf but written as Glb. A matching row sets
  // either vec or mesh, never both.
  const Case cases[] = {
      {"svg", IF::Svg, VectorFormat::Svg, std::nullopt, OutputFormat::Svg},
      {"SVG", IF::Svg, VectorFormat::Svg, std::nullopt, OutputFormat::Svg},
      {"svgz", IF::Svg, VectorFormat::Svgz, std::nullopt, OutputFormat::Svgz},
      {"Svgz", IF::Svg, VectorFormat::Svgz, std::nullopt, OutputFormat::Svgz},
      {"dxf", IF::Dxf, VectorFormat::Dxf, std::nullopt, OutputFormat::Dxf},
      {"stl", IF::Stl, std::nullopt, MeshFormat::Stl, OutputFormat::Stl},
      {"3mf", IF::ThreeMf, std::nullopt, MeshFormat::ThreeMf, OutputFormat::ThreeMf},
      {"3MF", IF::ThreeMf, std::nullopt, MeshFormat::ThreeMf, OutputFormat::ThreeMf},
      {"obj", IF::Obj, std::nullopt, MeshFormat::Obj, OutputFormat::Obj},
      {"ply", IF::Ply, std::nullopt, MeshFormat::Ply, OutputFormat::Ply},
      {"gltf", IF::Gltf, std::nullopt, MeshFormat::Gltf, OutputFormat::Gltf},
      {"glb", IF::Gltf, std::nullopt, MeshFormat::Glb, OutputFormat::Glb},
      {"GLB", IF::Gltf, std::nullopt, MeshFormat::Glb, OutputFormat::Glb},
      {"step", IF::Step, std::nullopt, MeshFormat::Step, OutputFormat::Step},
      {"STP", IF::Step, std::nullopt, MeshFormat::Step, OutputFormat::Step},
      // Never inferred, and near misses.
      {"stl-ascii", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"sv", std::nullopt, std::nullopt, std::nullopt},
      {"stlx", std::nullopt, std::nullopt, std::nullopt},
      {"3MF ", std::nullopt, std::nullopt, std::nullopt},
      {".stl", std::nullopt, std::nullopt, std::nullopt},
      {"\xc3\x89PS", std::nullopt, std::nullopt, std::nullopt},  // ÉPS
      {"\xc5\xbfvg", std::nullopt, std::nullopt, std::nullopt},  // long s is no ASCII s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    // All four lookups get the same extension, so a format added to one of them and forgotten in
    // another fails here.
    EXPECT_EQ(input_format_from_extension(c.ext), c.in);
    EXPECT_EQ(vector_format_from_extension(c.ext), c.vec);
    EXPECT_EQ(mesh_format_from_extension(c.ext), c.mesh);
    EXPECT_EQ(output_format_from_extension(c.ext), c.out);
  }
}

// Each output format's first row names it, and the rows agree with the
// writer kinds they select; the prose lists read as the help prints them.
TEST(Formats, OutputRows) {
  // The cast below needs the OutputFormat values to run from 0 without gaps, and the count for Any
  // to equal their number.
  for (std::size_t i = 0; i < format_count(FormatKind::Any); ++i) {
    const auto f = static_cast<OutputFormat>(i);
    const FormatRow& row = format_row(f);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.output, f);
    EXPECT_FALSE(row.alias);
    // On two bools, "not equal" means exactly one is set: a row selects a sketch writer or a mesh
    // writer, not both and not neither.
    EXPECT_NE(row.vector.has_value(), row.mesh.has_value());
    if (row.vector) {
      // Compares addresses, not contents: the lookup by writer kind must return a reference to the
      // very same table row.
      EXPECT_EQ(&format_row(*row.vector), &row);
    }
    if (row.mesh) {
      EXPECT_EQ(&format_row(*row.mesh), &row);
    }
  }
  EXPECT_EQ(format_name_list(FormatKind::Sketch), "dxf, svg or svgz");
  EXPECT_EQ(format_name_list(FormatKind::Solid, 1), "stl, stl-ascii, 3mf, obj, ply, gltf or glb");
  // The second argument skips that many names from the front. Sketch has three, so skipping 2
  // leaves "svgz" with no "or", and skipping 5 runs past the end and gives an empty string instead
  // of failing.
  EXPECT_EQ(format_name_list(FormatKind::Sketch, 2), "svgz");
  EXPECT_EQ(format_name_list(FormatKind::Sketch, 5), "");
  EXPECT_EQ(format_row(MeshFormat::StlAscii).display, "ASCII STL");
}

// Takes ints so that values such as 0xff can stand in braces, where a char would be a narrowing
// error. Zero bytes are kept, while a plain literal converted to a string would end at the first
// one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(Formats, ByContent) {
  const std::string pad600(600, ' ');
  // One byte short of the 84 that a binary STL needs before its first triangle: an 80-byte header
  // and a 4-byte triangle count.
  const std::string prose83(83, 'x');
  const std::string zeros84(84, '\0');
  struct Case {
    const char* name;
    // A std::string and not a char pointer as in the other tables, because some contents hold zero
    // bytes.
    std::string content;
    std::optional<InputFormat> want;
  };
  // Several rows fix the precedence and reach of the checks. A zip header wins over a "<svg"
  // behind it. Tags count only near the start: 600 blanks and "<svg>" make 605 bytes, the tag lies
  // beyond 512, and the content is long enough to pass for a binary STL. Blanks may precede the
  // STEP header, but a byte order mark may not.
  const Case cases[] = {
      {"zip header", bytes({'P', 'K', 3, 4}) + "<svg", IF::ThreeMf},
      {"glTF magic", "glTF" + bytes({2, 0, 0, 0}), IF::Gltf},
      {"ply LF", "ply\nfoo", IF::Ply},
      {"ply CRLF", "ply\r\nformat", IF::Ply},
      {"ply CR without LF", "ply\rformat", std::nullopt},
      {"ply CRLF needs 5 bytes", "ply\r", std::nullopt},
      {"three bytes", "ply", std::nullopt},
      {"empty", "", std::nullopt},
      {"step after blanks", "  ISO-10303-21;\nHEADER;", IF::Step},
      {"step after Unicode spaces", "\xe2\x80\x83\t\r\nISO-10303-21;", IF::Step},
      {"step after a BOM", "\xef\xbb\xbfISO-10303-21;", std::nullopt},
      {"binary dxf", "AutoCAD Binary DXF\r\n\x1a", IF::Dxf},
      {"binary dxf after a blank", " AutoCAD Binary DXF\r\n", std::nullopt},
      {"ascii dxf", "0\nSECTION\n2\nHEADER\n", IF::Dxf},
      {"ascii dxf indented", "  0\r\nSECTION\r\n", IF::Dxf},
      {"zero without SECTION", "0\nHEADER\n", std::nullopt},
      {"SECTION beyond 512 bytes", "0\n" + std::string(600, 'x') + "SECTION", IF::Stl},
      {"svg tag", "<!-- a drawing -->\n<svg xmlns='http://www.w3.org/2000/svg'/>", IF::Svg},
      {"xml declaration", "<?xml version='1.0'?><root/>", IF::Svg},
      {"svg beyond 512 bytes", pad600 + "<svg>", IF::Stl},
      {"gzip", bytes({0x1f, 0x8b, 8, 0}), IF::Svg},
      {"gzip two bytes", bytes({0x1f, 0x8b}), IF::Svg},
      {"gltf json", "  {\"asset\": {\"version\": \"2.0\"}}", IF::Gltf},
      {"asset later in the object", "{\"scenes\": [], \"asset\": {}}", IF::Gltf},
      {"empty json", "{}", std::nullopt},
      {"asset without quotes", "{asset: 1}", std::nullopt},
      {"obj", "# cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", IF::Obj},
      {"obj CRLF", "v 0 0 0\r\nf 1 1 1\r\n", IF::Obj},
      {"obj without faces", "v 0 0 0\nv 1 0 0\n", std::nullopt},
      {"obj indented lines", " v 0 0 0\n f 1 2 3\n", std::nullopt},
      {"ascii stl", "solid cube\nfacet normal 0 0 1\n", IF::Stl},
      {"ascii stl indented", "\n  solid x", IF::Stl},
      {"83 bytes of prose", prose83, std::nullopt},
      {"84 zero bytes", zeros84, IF::Stl},
      {"invalid utf-8", bytes({0xff, 0xfe, 0xc0, 'x'}), std::nullopt},
      {"invalid utf-8 before svg", bytes({0xff, 0xc3}) + "<svg/>", IF::Svg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_input_format(c.content), c.want);
  }
}

TEST(Formats, SanitizeName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks at the ends go first, then leading dots, which is why ". x" keeps its inner blank and
  // becomes " x". Each character that is not allowed turns into one '_', however many bytes it
  // takes. "part" stands in only when nothing is left: "..." becomes "part", but "***" becomes
  // "___".
  const Case cases[] = {
      {"My Part (2)/v1", "My Part _2__v1"},
      {"  ..hidden.stl ", "hidden.stl"},
      {". x", " x"},
      {"***", "___"},
      {"...", "part"},
      {"", "part"},
      {"   ", "part"},
      {"Stra\xc3\x9f\x65 \xe2\x84\x96\x35", "Stra\xc3\x9f\x65 _5"},  // Straße №5
      {"x\xc2\xb2", "x\xc2\xb2"},                                    // x² (No)
      {"\xe2\x85\xa7-\xc2\xbd", "\xe2\x85\xa7-\xc2\xbd"},            // Ⅷ (Nl), ½ (No)
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},      // 日本
      {"a\tb\nc", "a_b_c"},
      {"a\xe2\x80\x83"
       "b",
       "a_b"},  // em space
      {"C:\\dir\\f?.stl", "C__dir_f_.stl"},
      {"a\xff\xfe"
       "b",
       "a__b"},  // one '_' per ill-formed byte
      {"a\xe2\x82"
       "b",
       "a_b"},  // a truncated sequence is one
      {"\xf0\x9f\x98\x80 smile", "_ smile"},
      {"_.x", "_.x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvantile::core
