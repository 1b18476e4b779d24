// 3MF writing: a ZIP package of the content types, the package
// relationships and one model part in millimetres (and, laid out on build
// plates, the plate settings).
#include <algorithm>
#include <cstring>

#include "core/io/xml.h"
#include "core/io/zip_io.h"
#include "core/mesh/byte_sink.h"
#include "core/mesh/mesh_write_formats.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_write {

namespace {

using geom3d::Vec3;

// Ends with a newline, so the root element of each part built here starts on its own line.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string content_types(bool with_settings) {
  std::string out(kXmlDeclaration);
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>";
  // Every part of a package needs a content type, the plate settings too.
  if (with_settings) out += "<Default Extension=\"config\" ContentType=\"text/xml\"/>";
  out += "</Types>\n";
  return out;
}

// The target has to name the model entry that write_3mf adds as 3D/3dmodel.model; the leading
// slash makes the path start at the package root. A reader finds the model through this link.
std::string relationships() {
  std::string out(kXmlDeclaration);
  out +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
      "</Relationships>\n";
  return out;
}

// Copies of constant pieces have their length known at compile time, so the
// copy is inlined.
template <std::size_t N>
char* put_text(char* p, const char (&s)[N]) {
  // N counts the terminating zero, which must stay out of the file: the literal " y=" with both
  // its quotes has N = 6 and copies 5 bytes.
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

char* put_text(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A growing text written through raw pointers. Room is added by doubling,
// without filling it first: asking for room costs a comparison.
class TextSink {
 public:
  explicit TextSink(std::size_t expected) { grow(expected); }
  // Returns at least room writable bytes after the committed text. The pointer holds only until
  // the next grab or put, since growing may move the buffer. With 1000 bytes of which 990 are
  // used, a request for 40 adds max(40, 1000) and makes 2000.
  char* grab(std::size_t room) {
    if (text_.size() - used_ < room) grow(std::max(room, text_.size()));
    return text_.data() + used_;
  }
  // The end must come from the latest grab. Bytes written but not committed are overwritten by the
  // next write.
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  void put(std::string_view s) { commit(put_text(grab(s.size()), s)); }
  // Cuts off the unused room and moves the text out, so it has to be the last call on the sink.
  std::string take() {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  void grow(std::size_t more) {
    // The bytes past `used_` are written before they are ever read.
    text_.resize_and_overwrite(text_.size() + more, [](char*, std::size_t n) { return n; });
    // Only the unused tail is passed on; the text before it is already in place.
    hugepages::advise(text_.data() + used_, text_.size() - used_);
  }
  std::string text_;
  std::size_t used_ = 0;
};

// Two digits even for small values, as the colour needs a fixed width: 10 gives 0A.
std::string hex_byte(std::uint8_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 4], kDigits[v & 15]};
}

}  // namespace

// One triangle with three different corners is enough; a part without triangles gives false. The
// materials, objects and build items all use this test, so none of them refers to an object that
// was left out.
bool writable_in_3mf(const model::MeshPart& part) {
  return std::any_of(part.triangles.begin(), part.triangles.end(), distinct_corners);
}

std::string xml_escape(std::string_view text) {
  return xml::escaped(text, xml::Quotes::Both);
}

// Placements, when given, are indexed by part number and so need an entry for every part, skipped
// ones included. With null the coordinates are written unshifted and the build items carry no
// transform.
core::CoreResult<std::string> model_xml(std::string_view title, const Parts& parts,
                                        const std::vector<PlatePlacement>* placements) {
  // A starting size only, as grab adds room when it runs out: 1000 vertices and 2000 triangles ask
  // for 1024 + 64000 + 112000 = 177024 bytes.
  TextSink out(1024 + 64 * total_vertices(parts) + 56 * total_triangles(parts));
  out.put(kXmlDeclaration);
  out.put(
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n");
  out.put(" <metadata name=\"Title\">" + xml_escape(title) + "</metadata>\n");
  out.put(" <metadata name=\"Application\">Corvantile</metadata>\n");
  out.put(" <resources>\n");

  // Base materials of the coloured parts that get an object, in part order.
  std::vector<std::optional<std::size_t>> entry(parts.size());
  std::size_t coloured = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The number is the position among the base elements written below, not the part number:
    // coloured, plain, coloured gives 0, none, 1. Both loops must keep the same order, or objects
    // would point at the wrong colour.
    if (parts[i]->colour && writable_in_3mf(*parts[i])) entry[i] = coloured++;
  }
  if (coloured > 0) {
    // Id 1 is kept for this group, and resource ids must be unique in the model, which is why
    // object ids start at 2.
    out.put("  <basematerials id=\"1\">\n");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!entry[i]) continue;
      const model::Rgb& c = *parts[i]->colour;
      // The trailing FF is full opacity: red 255, green 128, blue 0 becomes #FF8000FF.
      out.put("   <base name=\"" + xml_escape(parts[i]->name) + "\" displaycolor=\"#" + hex_byte(c.r) +
              hex_byte(c.g) + hex_byte(c.b) + "FF\"/>\n");
    }
    out.put("  </basematerials>\n");
  }

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const model::MeshPart& part = *parts[i];
    if (!writable_in_3mf(part)) continue;
    // The id follows from the part index, so a skipped part leaves a gap: parts 0 and 2 get ids 2
    // and 4. The build items repeat the same sum and must change with it.
    out.put("  <object id=\"" + numfmt::integer(static_cast<unsigned long long>(i + 2)) +
            "\" type=\"model\" name=\"" + xml_escape(part.name) + "\"");
    if (entry[i])
      out.put(" pid=\"1\" pindex=\"" + numfmt::integer(static_cast<unsigned long long>(*entry[i])) + "\"");
    out.put(">\n   <mesh>\n    <vertices>\n");
    // The shift is baked into the vertices, while the translation of the same placement goes into
    // the build item's transform.
    const Vec3 shift = placements != nullptr ? (*placements)[i].shift : Vec3{0, 0, 0};
    std::uint64_t step = 0;
    for (const Vec3& v : part.vertices) {
      if (progress::progress_tick(step++)) return std::unexpected(core::CoreError::cancelled());
      // The fixed text of one line takes 30 bytes, so 40 covers it beside the three numbers. Room
      // is asked for once per vertex because the writes below check nothing.
      char* p = out.grab(3 * kCoordinateRoom + 40);
      p = put_text(p, "     <vertex x=\"");
      p = put_coordinate(p, v.x + shift.x);
      p = put_text(p, "\" y=\"");
      p = put_coordinate(p, v.y + shift.y);
      p = put_text(p, "\" z=\"");
      p = put_coordinate(p, v.z + shift.z);
      p = put_text(p, "\"/>\n");
      out.commit(p);
    }
    out.put("    </vertices>\n    <triangles>\n");
    step = 0;
    for (const auto& t : part.triangles) {
      if (progress::progress_tick(step++)) return std::unexpected(core::CoreError::cancelled());
      // Corners that repeat make no face and are not allowed in 3MF.
      if (!distinct_corners(t)) continue;
      // Ten digits hold the largest 32-bit index, 4294967295, and the fixed text takes 35 of the
      // 40 bytes.
      char* p = out.grab(3 * 10 + 40);
      p = put_text(p, "     <triangle v1=\"");
      // Every vertex of the part was written in list order, used or not, so the indices need no
      // renumbering.
      p = put_index(p, t[0]);
      p = put_text(p, "\" v2=\"");
      p = put_index(p, t[1]);
      p = put_text(p, "\" v3=\"");
      p = put_index(p, t[2]);
      p = put_text(p, "\"/>\n");
      out.commit(p);
    }
    out.put("    </triangles>\n   </mesh>\n  </object>\n");
  }
  out.put(" </resources>\n <build>\n");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!writable_in_3mf(*parts[i])) continue;
    out.put("  <item objectid=\"" + numfmt::integer(static_cast<unsigned long long>(i + 2)) + "\"");
    if (placements != nullptr) {
      const Vec3& t = (*placements)[i].translation;
      // The first nine numbers are the identity matrix, the last three the translation.
      out.put(" transform=\"1 0 0 0 1 0 0 0 1 " + format_coordinate(t.x) + " " + format_coordinate(t.y) +
              " " + format_coordinate(t.z) + "\" printable=\"1\"");
    }
    out.put("/>\n");
  }
  out.put(" </build>\n</model>\n");
  return out.take();
}

core::CoreResult<Bytes> write_3mf(std::string_view product_name, const Parts& parts,
                                  const PlateOptions& plate) {
  std::optional<PlateLayout> layout;
  if (plate.arrange) layout = layout_plate(parts, plate);
  // The pointer leads into layout, which therefore has to outlive this call.
  auto model = model_xml(product_name, parts, layout ? &layout->placements : nullptr);
  if (!model) return std::unexpected(std::move(model.error()));
  // The content type and the settings entry below hang on the same condition; one without the
  // other would leave the part undeclared or declare a type for nothing.
  const std::string types = content_types(layout.has_value());
  const std::string rels = relationships();
  const std::string settings = layout ? plate_settings_xml(parts, *layout) : std::string();
  std::vector<zip_io::NewEntry> entries{
      {.name = "[Content_Types].xml", .data = types},
      {.name = "_rels/.rels", .data = rels},
      {.name = "3D/3dmodel.model", .data = *model},
  };
  if (layout) entries.push_back({.name = "Metadata/model_settings.config", .data = settings});
  auto zip = zip_io::write_archive(entries);
  if (!zip) return std::unexpected(core::CoreError::unsupported("3MF package: " + zip.error()));
  // The archive is built, so the model text can go before the output copy is allocated. Swapping
  // releases the memory, where clearing would keep the capacity.
  std::string().swap(*model);
  Bytes out;
  hugepages::reserve(out, zip->size());
  out.assign(zip->begin(), zip->end());
  return out;
}

}  // namespace corvantile::mesh_write
