// PLY reading: the header, then the body of every element (ASCII, binary
// little-endian or binary big-endian) into columns of values; one object
// from the "vertex" and "face" elements, coloured by the first vertex colour
// that is not white.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/mesh/mesh_read.h"
#include "core/mesh/text_scan.h"
#include "core/progress.h"
#include "core/util/checked.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;

// Reads a PLY file in three steps: the header becomes a list of elements with empty property
// columns, a text or binary reader fills those columns, and the vertex and face elements are
// joined into one object of separate triangles. Values are held as doubles beside their declared
// type, so the last step doesn't depend on the encoding. A body reader keeps one position that
// runs on from element to element, so elements must be read in header order, unused ones included.
// Errors travel as plain text until read_ply wraps them.
enum class PlyType : std::uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };
enum class Encoding : std::uint8_t { Ascii, BinaryLittleEndian, BinaryBigEndian };

std::size_t size_of(PlyType t) {
  switch (t) {
    case PlyType::Int8:
    case PlyType::UInt8:
      return 1;
    case PlyType::Int16:
    case PlyType::UInt16:
      return 2;
    case PlyType::Int32:
    case PlyType::UInt32:
    case PlyType::Float32:
      return 4;
    case PlyType::Float64:
      break;
  }
  return 8;
}

bool is_float(PlyType t) {
  return t == PlyType::Float32 || t == PlyType::Float64;
}

// Floats give false as well, so next_value asks only after it has dealt with both float types.
bool is_signed(PlyType t) {
  return t == PlyType::Int8 || t == PlyType::Int16 || t == PlyType::Int32;
}

std::optional<PlyType> type_named(std::string_view name) {
  // Two spellings lead to the same type, and type_name knows only the first: a column declared
  // int32 is called "int" in messages.
  static constexpr std::pair<std::string_view, PlyType> kNames[] = {
      {"char", PlyType::Int8},       {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
      {"uint8", PlyType::UInt8},     {"short", PlyType::Int16},     {"int16", PlyType::Int16},
      {"ushort", PlyType::UInt16},   {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
      {"int32", PlyType::Int32},     {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
      {"float", PlyType::Float32},   {"float32", PlyType::Float32}, {"double", PlyType::Float64},
      {"float64", PlyType::Float64},
  };
  for (const auto& [n, t] : kNames) {
    if (n == name) return t;
  }
  return std::nullopt;
}

std::string_view type_name(PlyType t) {
  // Indexed by the enumerator's value, so the order must stay that of PlyType.
  static constexpr std::string_view kNames[] = {"char", "uchar", "short", "ushort",
                                                "int",  "uint",  "float", "double"};
  return kNames[static_cast<std::size_t>(t)];
}

// One property of an element with its values, one per element (a scalar) or
// a list per element (`offsets` has count + 1 entries into `values`). Every
// kind fits a 64-bit float exactly; the kind says how to read it back.
struct PlyProperty {
  std::string name;
  bool is_list = false;
  PlyType type = PlyType::Float32;      // of the scalar, or of a list's items
  PlyType count_type = PlyType::UInt8;  // of a list's length
  std::vector<double> values;
  // List i covers values[offsets[i]] up to, but not including, values[offsets[i + 1]]: lists of 3
  // and 4 items give 0, 3, 7.
  std::vector<std::uint64_t> offsets;
};

struct PlyElement {
  std::string name;
  // As the header declares it; the body readers check it against the bytes left before they
  // reserve memory.
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;

  const PlyProperty* property(std::string_view n) const {
    // With duplicate names the first one wins. The pointer holds only while the property list
    // isn't changed.
    for (const PlyProperty& p : properties) {
      if (p.name == n) return &p;
    }
    return nullptr;
  }
};

struct PlyFile {
  Encoding encoding = Encoding::Ascii;
  std::vector<PlyElement> elements;

  const PlyElement* element(std::string_view n) const {
    for (const PlyElement& e : elements) {
      if (e.name == n) return &e;
    }
    return nullptr;
  }
};

std::string encoding_text(Encoding e) {
  switch (e) {
    case Encoding::Ascii:
      return "ascii";
    case Encoding::BinaryLittleEndian:
      return "binary_little_endian";
    case Encoding::BinaryBigEndian:
      break;
  }
  return "binary_big_endian";
}

// ---- header -------------------------------------------------------------------

struct Header {
  PlyFile file;
  std::size_t body = 0;  // offset of the first body byte
  // Lines read up to and including end_header, so that messages about an ASCII body can count from
  // the start of the file.
  std::uint64_t lines = 0;
};

std::string grammar_error(std::uint64_t line_no, std::string_view line, std::string_view error) {
  // The line may hold bytes that aren't UTF-8, hence the lossy conversion before it goes into a
  // message.
  return "Line " + numfmt::integer(line_no) + ": Couldn't parse line.\n\tString: '" + utf8::lossy(line) +
         "'\n\tError: " + std::string(error);
}

// Whether the line is a header line of another kind than the magic one.
bool is_header_keyword(std::string_view word) {
  return word == "format" || word == "comment" || word == "obj_info" || word == "element" ||
         word == "property" || word == "end_header";
}

// Goes through the header line by line up to end_header. Properties belong to the element declared
// last, so the order of the lines shapes the result; the columns stay empty here.
std::expected<Header, std::string> read_header(std::string_view bytes) {
  Header h;
  std::size_t pos = 0;
  if (bytes.empty()) return std::unexpected("Expected magic number 'ply'.");
  {
    const std::string_view first = text_scan::next_line(bytes, pos);
    std::size_t at = 0;
    const std::string_view word = text_scan::next_token(first, at);
    const bool alone = text_scan::next_token(first, at).empty();
    if (word != "ply" || !alone) {
      // A known header keyword in the first line means that the magic line is missing, which gets
      // a message of its own.
      if (is_header_keyword(word)) {
        return std::unexpected("Invalid line encountered. Expected type: 'Line::MagicNumber', found: '" +
                               utf8::lossy(first) + "'");
      }
      return std::unexpected("Expected magic number 'ply', but saw '" + utf8::lossy(first) + "'.");
    }
  }
  std::uint64_t line_no = 1;
  std::optional<std::pair<Encoding, std::string>> format;
  while (true) {
    if (pos >= bytes.size()) {
      return std::unexpected("Line " + numfmt::integer(line_no + 1) +
                             ": Unexpected end of file; the header has no end_header line.\n\tString: ''");
    }
    const std::string_view line = text_scan::next_line(bytes, pos);
    ++line_no;
    std::size_t at = 0;
    const std::string_view word = text_scan::next_token(line, at);
    // Blank lines are skipped but have already been counted, so later messages still give the
    // right line.
    if (word.empty()) continue;
    if (word == "ply") return std::unexpected("Unexpected 'ply' found.");
    if (word == "comment" || word == "obj_info") continue;
    if (word == "end_header") {
      if (!text_scan::next_token(line, at).empty()) {
        return std::unexpected(grammar_error(line_no, line, "end_header takes no arguments"));
      }
      break;
    }
    if (word == "format") {
      const std::string_view enc = text_scan::next_token(line, at);
      const std::string_view version = text_scan::next_token(line, at);
      Encoding e;
      if (enc == "ascii") {
        e = Encoding::Ascii;
      } else if (enc == "binary_little_endian") {
        e = Encoding::BinaryLittleEndian;
      } else if (enc == "binary_big_endian") {
        e = Encoding::BinaryBigEndian;
      } else {
        return std::unexpected(grammar_error(line_no, line, "unknown encoding '" + utf8::lossy(enc) + "'"));
      }
      const std::size_t dot = version.find('.');
      // Only the form is checked, so 2.7 passes as well as 1.0. The dot test must come first,
      // since both halves are cut relative to it, and a leading plus sign is refused in either
      // half.
      const bool version_ok =
          dot != std::string_view::npos && text_scan::parse_unsigned(version.substr(0, dot)) &&
          text_scan::parse_unsigned(version.substr(dot + 1)) && version[0] != '+' && version[dot + 1] != '+';
      if (!version_ok || !text_scan::next_token(line, at).empty()) {
        return std::unexpected(grammar_error(line_no, line, "expected 'format <encoding> <major>.<minor>'"));
      }
      // A repeated format line is accepted if it says the same. Versions are compared as text, so
      // 1.0 and 1.00 contradict each other.
      if (format && (format->first != e || format->second != version)) {
        return std::unexpected("Found contradicting format definition:\n\tEncoding: " + encoding_text(e) +
                               ", Version: " + std::string(version) + "\nprevious definition:\n\tEncoding: " +
                               encoding_text(format->first) + ", Version: " + format->second);
      }
      format = {e, std::string(version)};
      continue;
    }
    if (word == "element") {
      const std::string_view name = text_scan::next_token(line, at);
      const std::string_view count = text_scan::next_token(line, at);
      const auto n = text_scan::parse_unsigned(count);
      // Evaluated left to right: the first character of the count is looked at only once the count
      // has parsed.
      if (name.empty() || !n || count[0] == '+' || !text_scan::next_token(line, at).empty()) {
        return std::unexpected(grammar_error(line_no, line, "expected 'element <name> <count>'"));
      }
      PlyElement e;
      e.name = std::string(name);
      e.count = *n;
      h.file.elements.push_back(std::move(e));
      continue;
    }
    if (word == "property") {
      PlyProperty p;
      std::string_view type = text_scan::next_token(line, at);
      if (type == "list") {
        p.is_list = true;
        const std::string_view count_type = text_scan::next_token(line, at);
        const auto ct = type_named(count_type);
        // The length is used as an item count later, so a float type is refused here.
        if (!ct || is_float(*ct)) {
          return std::unexpected(
              grammar_error(line_no, line, "'" + utf8::lossy(count_type) + "' is not an integer type"));
        }
        p.count_type = *ct;
        // In a list the item type comes after the length type; for a scalar, `type` already holds
        // the only type there is.
        type = text_scan::next_token(line, at);
      }
      const auto t = type_named(type);
      if (!t)
        return std::unexpected(grammar_error(line_no, line, "unknown type '" + utf8::lossy(type) + "'"));
      p.type = *t;
      const std::string_view name = text_scan::next_token(line, at);
      if (name.empty() || !text_scan::next_token(line, at).empty()) {
        return std::unexpected(grammar_error(line_no, line, "expected one property name"));
      }
      p.name = std::string(name);
      if (h.file.elements.empty())
        return std::unexpected("Property '" + p.name + "' found without preceding element.");
      h.file.elements.back().properties.push_back(std::move(p));
      continue;
    }
    return std::unexpected(grammar_error(line_no, line, "unknown keyword '" + utf8::lossy(word) + "'"));
  }
  // The format line may stand anywhere before end_header, so its absence shows only now.
  if (!format) return std::unexpected("No format line found.");
  h.file.encoding = format->first;
  // next_line has moved past the end_header line, so this is where the body starts.
  h.body = pos;
  h.lines = line_no;
  return h;
}

// ---- body ---------------------------------------------------------------------

// The smallest number of bytes one element can take in a binary body.
std::uint64_t min_binary_size(const PlyElement& e) {
  std::uint64_t n = 0;
  // A list counts with its length field alone, as it may be empty: three floats give 12 bytes, a
  // uchar list of ints just 1.
  for (const PlyProperty& p : e.properties) n += size_of(p.is_list ? p.count_type : p.type);
  return n;
}

// Room for the values of `e.count` entries, which the caller has checked
// against the data; a list's items are set aside for three per entry, but
// never more than `max_items` (as many as the data left can hold).
void reserve_columns(PlyElement& e, std::uint64_t max_items) {
  const auto n = static_cast<std::size_t>(e.count);
  for (PlyProperty& p : e.properties) {
    if (p.is_list) {
      // One more than the count because of the leading 0, which lets each list's end also serve as
      // the start of the next.
      hugepages::reserve(p.offsets, n + 1);
      p.offsets.push_back(0);
      // The caller's check bounds the count by the data size, so the product stays small. With 400
      // faces and a limit of 900 the reservation is 900, not 1200; longer lists simply make the
      // column grow.
      hugepages::reserve(p.values, static_cast<std::size_t>(std::min<std::uint64_t>(3 * e.count, max_items)));
    } else {
      hugepages::reserve(p.values, n);
    }
  }
}

// Reads packed values straight from the bytes. pos_ never passes the end of the data: each read is
// preceded by a size check, and the unsigned subtractions here rely on that, as they would wrap
// otherwise.
class BinaryBody {
 public:
  BinaryBody(std::string_view data, bool big_endian) : data_(data), big_(big_endian) {}

  std::expected<void, std::string> read(PlyElement& e) {
    const std::uint64_t min = min_binary_size(e);
    // Happens only for an element without properties, which takes no bytes; it also keeps the
    // division below from dividing by zero.
    if (min == 0) return {};
    const std::uint64_t left = data_.size() - pos_;
    // Dividing avoids the overflow that count times size could give with a huge declared count.
    // With 120 bytes left and 12 per entry, 10 entries are the limit.
    if (e.count > left / min) {
      return std::unexpected("element '" + e.name + "' declares " + numfmt::integer(e.count) +
                             " entries, more than the " + numfmt::integer(left) + " bytes left can hold");
    }
    reserve_columns(e, left);
    for (std::uint64_t i = 0; i < e.count; ++i) {
      // A cancel returns success with columns only partly filled, so the caller has to ask for a
      // cancel before it uses them.
      if (i % 65536 == 0 && progress::progress_tick(0)) return {};
      for (PlyProperty& p : e.properties) {
        if (!p.is_list) {
          if (!has(size_of(p.type))) return short_file(e, i);
          p.values.push_back(value(p.type));
          continue;
        }
        if (!has(size_of(p.count_type))) return short_file(e, i);
        const double length = value(p.count_type);
        // Possible only with a signed length type; it must be caught before the cast to unsigned.
        if (length < 0) {
          return std::unexpected("element '" + e.name + "' " + numfmt::integer(i) + ": negative list length");
        }
        const auto n = static_cast<std::uint64_t>(length);
        // Checks the whole list at once, so the loop below needs no test per item: 10 bytes left
        // with 4-byte items allow n up to 2. Dividing again avoids an overflow.
        if (n > (data_.size() - pos_) / size_of(p.type)) return short_file(e, i);
        for (std::uint64_t k = 0; k < n; ++k) p.values.push_back(value(p.type));
        p.offsets.push_back(p.values.size());
      }
    }
    return {};
  }

 private:
  std::unexpected<std::string> short_file(const PlyElement& e, std::uint64_t i) const {
    return std::unexpected("unexpected end of file in element '" + e.name + "' " + numfmt::integer(i));
  }

  bool has(std::size_t n) const { return data_.size() - pos_ >= n; }

  template <typename U>
  U raw() {
    U v;
    // Copied because a value may start at any byte, while a cast pointer would need alignment.
    std::memcpy(&v, data_.data() + pos_, sizeof(U));
    pos_ += sizeof(U);
    // Swapped only when the machine and the file differ in byte order; for a single byte the swap
    // changes nothing.
    if ((std::endian::native == std::endian::big) != big_) v = std::byteswap(v);
    return v;
  }

  // Reads the unsigned integer of the same width first, so that bytes are swapped before they are
  // taken as signed or as a float. The byte 0xFF gives -1 as Int8 and 255 as UInt8.
  double value(PlyType t) {
    switch (t) {
      case PlyType::Int8:
        return static_cast<std::int8_t>(raw<std::uint8_t>());
      case PlyType::UInt8:
        return raw<std::uint8_t>();
      case PlyType::Int16:
        return static_cast<std::int16_t>(raw<std::uint16_t>());
      case PlyType::UInt16:
        return raw<std::uint16_t>();
      case PlyType::Int32:
        return static_cast<std::int32_t>(raw<std::uint32_t>());
      case PlyType::UInt32:
        return raw<std::uint32_t>();
      case PlyType::Float32:
        return std::bit_cast<float>(raw<std::uint32_t>());
      case PlyType::Float64:
        break;
    }
    return std::bit_cast<double>(raw<std::uint64_t>());
  }

  std::string_view data_;
  bool big_;
  std::size_t pos_ = 0;
};

// Expects each entry on one line of its own, with blank lines allowed between entries. The line
// number starts at the header's last line and goes up with each line taken, so it names the
// current line in messages.
class AsciiBody {
 public:
  AsciiBody(std::string_view text, std::uint64_t first_line) : text_(text), line_no_(first_line) {}

  std::expected<void, std::string> read(PlyElement& e) {
    // Such an element has no lines to read, and the division below would be by zero.
    if (e.properties.empty()) return {};
    // Every value takes a character and a separator (the last one of the
    // file may lack its line feed).
    const std::uint64_t left = text_.size() - pos_;
    // Two entries of three values, "1 2 3" and "4 5 6", take 11 bytes without a final line feed:
    // (11 + 1) / 6 = 2, so they just fit.
    if (e.count > (left + 1) / (2 * e.properties.size())) {
      return std::unexpected("element '" + e.name + "' declares " + numfmt::integer(e.count) +
                             " entries, more than the " + numfmt::integer(left) + " bytes left can hold");
    }
    // An item and its separator take two bytes, so half of what is left bounds the items of a list
    // column.
    reserve_columns(e, left / 2);
    for (std::uint64_t i = 0; i < e.count; ++i) {
      // As in the binary reader, a cancel looks like success here and leaves the columns
      // incomplete.
      if (i % 4096 == 0 && progress::progress_tick(0)) return {};
      std::string_view line;
      do {
        // Tested before each line, so trailing blank lines can't stand in for missing entries.
        if (pos_ >= text_.size())
          return std::unexpected("unexpected end of file in element '" + e.name + "' " + numfmt::integer(i));
        line = text_scan::next_line(text_, pos_);
        ++line_no_;
        std::size_t probe = 0;
        text_scan::skip_space(line, probe);
        if (probe < line.size()) break;
      } while (true);
      std::size_t at = 0;
      for (PlyProperty& p : e.properties) {
        if (!p.is_list) {
          auto v = next_value(line, at, p.type, e);
          if (!v) return std::unexpected(v.error());
          p.values.push_back(*v);
          continue;
        }
        auto length = next_value(line, at, p.count_type, e);
        if (!length) return std::unexpected(length.error());
        if (*length < 0) return std::unexpected(where() + "negative list length");
        // Each item takes at least two bytes of the line.
        if (*length > static_cast<double>(line.size()))
          return std::unexpected(where() + "too few values for element '" + e.name + "'");
        const auto n = static_cast<std::uint64_t>(*length);
        for (std::uint64_t k = 0; k < n; ++k) {
          auto v = next_value(line, at, p.type, e);
          if (!v) return std::unexpected(v.error());
          p.values.push_back(*v);
        }
        p.offsets.push_back(p.values.size());
      }
      // An entry must use up its whole line; otherwise surplus values would be dropped unnoticed.
      if (!text_scan::next_token(line, at).empty()) {
        return std::unexpected(where() + "too many values for element '" + e.name + "'");
      }
    }
    return {};
  }

 private:
  std::string where() const { return "line " + numfmt::integer(line_no_) + ": "; }

  // Takes one token and checks it against the declared type, so a text body can't bring in values
  // that the same column couldn't hold in a binary one. `at` moves on, which makes successive
  // calls walk along the line.
  std::expected<double, std::string> next_value(std::string_view line, std::size_t& at, PlyType t,
                                                const PlyElement& e) {
    const std::string_view tok = text_scan::next_token(line, at);
    if (tok.empty()) return std::unexpected(where() + "too few values for element '" + e.name + "'");
    const auto bad = [&] {
      return std::unexpected(where() + "'" + utf8::lossy(tok) + "' is not a value of type " +
                             std::string(type_name(t)));
    };
    if (t == PlyType::Float32) {
      const auto v = text_scan::parse_float(tok);
      if (!v) return bad();
      return static_cast<double>(*v);
    }
    if (t == PlyType::Float64) {
      const auto v = text_scan::parse_double(tok);
      if (!v) return bad();
      return *v;
    }
    // All integer types go through a signed 64-bit value, which has room for the full UInt32 range
    // as well.
    const auto v = text_scan::parse_signed(tok);
    if (!v) return bad();
    // Limits follow from the width: Int8 gives -128 to 127, UInt16 0 to 65535. The widest shift is
    // by 32 bits, well inside 64.
    const std::int64_t lo = is_signed(t) ? -(std::int64_t{1} << (8 * size_of(t) - 1)) : 0;
    const std::int64_t hi = is_signed(t) ? (std::int64_t{1} << (8 * size_of(t) - 1)) - 1
                                         : (std::int64_t{1} << (8 * size_of(t))) - 1;
    if (*v < lo || *v > hi) return bad();
    return static_cast<double>(*v);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_no_;
};

// ---- the mesh of a PLY file ---------------------------------------------------

// The points of the vertex elements that have scalar "x", "y" and "z".
std::vector<Vec3> ply_vertex_positions(const PlyElement* vertices) {
  std::vector<Vec3> out;
  if (vertices == nullptr) return out;
  const PlyProperty* x = vertices->property("x");
  const PlyProperty* y = vertices->property("y");
  const PlyProperty* z = vertices->property("z");
  // With no points every face fails the index test in read_ply, so the file ends up as an empty
  // mesh.
  if (!x || !y || !z || x->is_list || y->is_list || z->is_list) return out;
  // The three columns are equally long, as each entry adds one value to each scalar column and
  // failed or cancelled reads don't get this far.
  const std::size_t n = x->values.size();
  hugepages::reserve(out, n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({x->values[i], y->values[i], z->values[i]});
  return out;
}

// A colour byte of element i from a scalar property: clamped to 0..255 and
// truncated; none when the property is absent or a list.
std::optional<std::uint8_t> ply_color_channel(const PlyProperty* p, std::size_t i) {
  if (p == nullptr || p->is_list) return std::nullopt;
  // i comes from the length of the red column, and the other scalar columns of the element are
  // just as long.
  const double v = p->values[i];
  // Clamping comes before the narrowing, so 300 gives 255 and -4 gives 0.
  return checked::saturating_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The first vertex colour that is not white.
std::optional<model::Rgb> object_color(const PlyElement* vertices) {
  if (vertices == nullptr) return std::nullopt;
  const PlyProperty* r = vertices->property("red");
  const PlyProperty* g = vertices->property("green");
  const PlyProperty* b = vertices->property("blue");
  // A missing or list-valued red leaves nothing to look at, so the object gets no colour.
  const std::size_t n = r && !r->is_list ? r->values.size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto cr = ply_color_channel(r, i);
    const auto cg = ply_color_channel(g, i);
    const auto cb = ply_color_channel(b, i);
    // A channel missing for one vertex is missing for the rest too, so there is no point in going
    // on.
    if (!cr || !cg || !cb) return std::nullopt;
    // One channel below 255 is enough: after two white vertices, (255, 255, 254) becomes the
    // colour of the whole object.
    if (*cr != 255 || *cg != 255 || *cb != 255) return model::Rgb{*cr, *cg, *cb};
  }
  return std::nullopt;
}

// A list value as a vertex number: negative integers never name a vertex;
// floats are truncated, negative ones and NaN giving 0.
std::uint64_t index_of(double v, PlyType t) {
  // The largest number is never below the vertex count, so the caller's range test drops the
  // triangle. An integer -1 is refused this way, while a float -1.0 names vertex 0.
  if (!is_float(t) && v < 0) return std::numeric_limits<std::uint64_t>::max();
  return checked::saturating_cast<std::uint64_t>(v < 0 ? 0.0 : v);
}

}  // namespace

core::CoreResult<RawMesh> read_ply(std::string_view bytes, const options::MeshOptions& options) {
  auto header = read_header(bytes);
  if (!header) return std::unexpected(CoreError::mesh_parse("PLY: " + header.error()));
  PlyFile& file = header->file;
  const std::string_view body = bytes.substr(header->body);
  // Starts out as success, so a file without elements passes to the checks below.
  std::expected<void, std::string> read_ok;
  if (file.encoding == Encoding::Ascii) {
    AsciiBody reader(body, header->lines);
    // Elements nobody uses are read as well, since only reading them moves the position to the
    // next one.
    for (PlyElement& e : file.elements) {
      if (read_ok = reader.read(e); !read_ok) break;
    }
  } else {
    BinaryBody reader(body, file.encoding == Encoding::BinaryBigEndian);
    for (PlyElement& e : file.elements) {
      if (read_ok = reader.read(e); !read_ok) break;
    }
  }
  if (!read_ok) return std::unexpected(CoreError::mesh_parse("PLY: " + read_ok.error()));
  // Must stand before the first use of the columns, because a cancelled reader has reported
  // success.
  if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
  if (file.elements.empty()) return std::unexpected(CoreError::mesh_empty());

  const PlyElement* vertex = file.element("vertex");
  const std::vector<Vec3> points = ply_vertex_positions(vertex);
  RawMeshObject object;
  object.id = "1";
  object.colour = object_color(vertex);

  const PlyElement* face = file.element("face");
  // A file with points alone counts as empty, as only faces make triangles.
  if (face == nullptr) return std::unexpected(CoreError::mesh_empty());
  const PlyProperty* list = face->property("vertex_indices");
  // Tried only if the first name is absent: a scalar vertex_indices isn't replaced by a
  // vertex_index list.
  if (list == nullptr) list = face->property("vertex_index");
  if (list != nullptr && list->is_list) {
    // Exact for triangles and only a starting size for larger polygons: a quad has 4 items but
    // gives 2 triangles.
    hugepages::reserve(object.triangles, list->values.size() / 3);
    const std::size_t n = points.size();
    for (std::size_t f = 0; f + 1 < list->offsets.size(); ++f) {
      const std::size_t first = list->offsets[f];
      const std::size_t end = list->offsets[f + 1];
      // Points and edges have no area to add. Offsets never decrease, so the subtraction can't
      // wrap.
      if (end - first < 3) continue;
      const std::uint64_t i0 = index_of(list->values[first], list->type);
      // Fans the polygon around its first corner: corners 0, 1, 2, 3 give the triangles 0-1-2 and
      // 0-2-3, keeping the winding.
      for (std::size_t k = first + 1; k + 1 < end; ++k) {
        const std::uint64_t i1 = index_of(list->values[k], list->type);
        const std::uint64_t i2 = index_of(list->values[k + 1], list->type);
        // A triangle that names a missing vertex is left out by itself; the rest of its polygon
        // stays and no error is raised.
        if (i0 < n && i1 < n && i2 < n) object.triangles.push_back({points[i0], points[i1], points[i2]});
      }
    }
  }
  // Also reached when the face list is missing or no triangle passed the tests above.
  if (object.triangles.empty()) return std::unexpected(CoreError::mesh_empty());
  std::vector<RawMeshObject> objects;
  objects.push_back(std::move(object));
  return finish_raw_mesh(std::move(objects), options.units, "PLY", false);
}

}  // namespace corvantile::mesh
