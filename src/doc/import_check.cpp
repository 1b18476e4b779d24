/*
 * Tests a file's bytes against the format it is imported as, and returns either nothing or a
 * phrase telling what doesn't fit. check_import_bytes hands the bytes to the one test for the
 * kind; the tests share small helpers for text and little-endian numbers but no state. They judge
 * by signatures, declared lengths, the first line, the root element or the package's entry names.
 */
#include "doc/import_check.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "core/io/deflate.h"
#include "core/io/xml.h"
#include "core/io/zip_io.h"
#include "core/util/ascii.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"

namespace corvantile::doc {

namespace {

using Check = std::expected<void, std::string>;

// As much of an SVGZ file as the SVG reader inflates.
constexpr std::size_t kMaxInflatedSvg = std::size_t{1} << 29;

bool holds_nul(std::string_view bytes) {
  return bytes.find('\0') != std::string_view::npos;
}

std::string_view after_white_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n' || text.front() == '\f' || text.front() == '\v'))
    text.remove_prefix(1);
  return text;
}

// Text that starts, after white space and a byte-order mark, with `head`.
bool text_starting(std::string_view bytes, std::string_view head) {
  // The mark has to go before white space is skipped, as it isn't white space itself. A NUL
  // anywhere in the bytes rules text out, so binary data that happens to begin with `head` doesn't
  // pass.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return !holds_nul(bytes) && after_white_space(bytes).starts_with(head);
}

// Puts the lowest byte first whatever the machine's byte order: 0C 00 00 00 gives 12. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended. The four bytes aren't
// range-checked, so a caller tests the size first.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

std::string count(std::uint64_t n) {
  return numfmt::integer(static_cast<unsigned long long>(n));
}

Check stl(std::string_view bytes) {
  if (bytes.size() >= 84) {
    // The triangle count follows an 80-byte header, and each triangle takes 50 bytes: 12 triangles
    // need 84 + 50 * 12 = 684 bytes. The 64-bit type matters, since 50 times a large 32-bit count
    // would wrap.
    const std::uint64_t triangles = le32(bytes, 80);
    const std::uint64_t expected = 84 + 50 * triangles;
    if (expected == bytes.size()) return {};
    // Tried after the length, because a binary file's header may begin with "solid" too. In a text
    // file the four bytes read as a count are just letters, so the length hardly ever fits.
    if (text_starting(bytes, "solid")) return {};
    return std::unexpected(
        fmt::format("a binary STL of {} triangle(s) holds {} bytes, not {}, and the file isn't STL text",
                    count(triangles), count(expected), count(bytes.size())));
  }
  if (text_starting(bytes, "solid")) return {};
  return std::unexpected(std::string("it is shorter than a binary STL (84 bytes) and isn't STL text"));
}

// Stops at the root element: its name is all the check wants of it.
class RootName final : public xml::Handler {
 public:
  std::string name;
  bool seen = false;
  bool start_element(const xml::Name& n, std::span<const xml::Attribute>) override {
    if (!seen) {
      seen = true;
      // The local name is compared, so a prefixed root such as <svg:svg> counts as svg. Another
      // root keeps its prefix, for the message.
      name = n.local == "svg" ? "svg" : std::string(n.qname);
    }
    return true;
  }
  bool end_element(const xml::Name&) override { return true; }
  bool text(std::string_view) override { return true; }
};

Check svg(std::string_view bytes) {
  // Declared outside the block because `bytes` is pointed at it after inflating and must stay
  // valid through the parse.
  std::string inflated;
  if (bytes.size() >= 2 && deflate::is_gzip(bytes)) {
    auto out = deflate::inflate(bytes, deflate::Wrapper::Gzip, kMaxInflatedSvg);
    if (!out) return std::unexpected("its gzip data doesn't inflate: " + out.error().message);
    inflated = std::move(*out);
    bytes = inflated;
  }
  RootName root;
  if (auto parsed = xml::parse(bytes, root, {.keep_whitespace_text = false}); !parsed)
    return std::unexpected("it isn't XML: " + shown_text::excerpt(parsed.error(), 200));
  if (root.name != "svg")
    return std::unexpected(
        fmt::format("its root element is <{}>, not <svg>", shown_text::excerpt(root.name)));
  return {};
}

Check dxf(std::string_view bytes) {
  // The length is spelled out because the signature ends in a NUL, where a view made from the bare
  // literal would stop: 18 characters of text and 4 control bytes make 22.
  static constexpr std::string_view kBinary{"AutoCAD Binary DXF\r\n\x1a\0", 22};
  if (bytes.starts_with(kBinary)) return {};
  if (!holds_nul(bytes)) {
    // Text DXF is pairs of lines, a group code number and its value.
    std::string_view first = after_white_space(bytes);
    // Without a line feed, find gives npos and the whole text counts as the first line.
    first = first.substr(0, first.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t'))
      first.remove_suffix(1);
    if (first.starts_with('-')) first.remove_prefix(1);
    // A first line of "  0\r" is down to "0" here and passes. An empty file leaves nothing and is
    // refused.
    if (!first.empty() && first.size() <= 6 &&
        first.find_first_not_of("0123456789") == std::string_view::npos)
      return {};
  }
  return std::unexpected(
      std::string("it is neither binary DXF nor DXF text (group codes, each with its value)"));
}

Check three_mf(std::string_view bytes) {
  auto archive = zip_io::Archive::open(bytes);
  if (!archive) return std::unexpected("it isn't a ZIP package: " + archive.error());
  bool project = false;
  for (const zip_io::EntryInfo& e : archive->entries()) {
    // The length test keeps size() - 6 from wrapping on a short name, which would make substr
    // throw. A model part settles the matter at once, so a package that also holds project.json
    // still passes; the flag counts only when no entry is a model.
    if (e.name.size() >= 6 && ascii::iequals(std::string_view(e.name).substr(e.name.size() - 6), ".model"))
      return {};
    project = project || e.name == "project.json";
  }
  // A project's archive is a ZIP package too.
  if (project) return std::unexpected(std::string("it is a Corvantile project, which can't be imported"));
  return std::unexpected(std::string("its ZIP package holds no 3D model part"));
}

// OBJ has no signature to look for, so the test is only that the bytes can be text; an empty file
// passes.
Check obj(std::string_view bytes) {
  if (holds_nul(bytes)) return std::unexpected(std::string("OBJ is text, and the file holds NUL bytes"));
  return {};
}

Check ply(std::string_view bytes) {
  // The line end belongs to the signature, so a text whose first word merely starts with "ply"
  // doesn't match.
  if (bytes.starts_with("ply\n") || bytes.starts_with("ply\r\n")) {
    // The header ends before the data; a megabyte of header is plenty.
    if (bytes.substr(0, std::size_t{1} << 20).find("end_header") != std::string_view::npos) return {};
  }
  return std::unexpected(std::string("it doesn't start with a PLY header (\"ply\" … \"end_header\")"));
}

Check gltf(std::string_view bytes) {
  if (bytes.starts_with("glTF")) {
    // Must come before le32, which reads bytes 8 to 11, where the header keeps the length of the
    // whole file.
    if (bytes.size() < 12) return std::unexpected(std::string("its GLB header is cut short"));
    const std::uint32_t length = le32(bytes, 8);
    if (length != bytes.size())
      return std::unexpected(
          fmt::format("its GLB header declares {} bytes, not {}", count(length), count(bytes.size())));
    return {};
  }
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The brace is tested first: it turns away arrays and bare values, which are valid JSON too, and
  // spares other files the full JSON pass.
  if (!after_white_space(text).starts_with('{') || !json::Value::accept(text))
    return std::unexpected(std::string("it is neither GLB nor a JSON object"));
  return {};
}

Check step(std::string_view bytes) {
  if (text_starting(bytes, "ISO-10303-21")) return {};
  return std::unexpected(std::string("it isn't STEP text (starting ISO-10303-21)"));
}

}  // namespace

std::string_view input_kind_article_name(InputKind kind) {
  switch (kind) {
    case InputKind::Svg:
      return "an SVG file";
    case InputKind::Dxf:
      return "a DXF file";
    case InputKind::Stl:
      return "an STL file";
    case InputKind::ThreeMf:
      return "a 3MF package";
    case InputKind::Obj:
      return "an OBJ file";
    case InputKind::Ply:
      return "a PLY file";
    case InputKind::Gltf:
      return "a glTF file";
    case InputKind::Step:
      return "a STEP file";
  }
  return "a file";
}

std::expected<void, std::string> check_import_bytes(InputKind kind, std::string_view bytes) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (kind) {
    case InputKind::Svg:
      return svg(bytes);
    case InputKind::Dxf:
      return dxf(bytes);
    case InputKind::Stl:
      return stl(bytes);
    case InputKind::ThreeMf:
      return three_mf(bytes);
    case InputKind::Obj:
      return obj(bytes);
    case InputKind::Ply:
      return ply(bytes);
    case InputKind::Gltf:
      return gltf(bytes);
    case InputKind::Step:
      return step(bytes);
  }
  return {};
}

}  // namespace corvantile::doc
