// The DXF reader: pairs, sections, header variables, blocks, units,
// notes, and the options that concern DXF input.
#include "core/vector/dxf_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/geom/flatten.h"
#include "core/report.h"
#include "core/util/utf8.h"

namespace corvantile::dxf_read {

namespace {

using geom2d::Path2D;

bool is(const DxfPair& p, std::int32_t code, std::string_view value) {
  return p.code == code && p.value == value;
}

// An optional sign and at least one digit, nothing else, within range (no
// minus for unsigned types).
template <typename Int>
std::optional<Int> parse_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  Int v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

struct UnitRow {
  double mm;
  std::string_view label;
};

UnitRow unit_of(std::uint32_t insunits) {
  switch (insunits) {
    case 1:
      return {25.4, "inches"};
    case 2:
      return {304.8, "feet"};
    case 4:
      return {1.0, "mm"};
    case 5:
      return {10.0, "cm"};
    case 6:
      return {1000.0, "m"};
    case 13:
      return {0.001, "microns"};
    default:
      return {1.0, "unitless, assumed mm"};
  }
}

std::string release_of(const std::optional<std::string_view>& acadver) {
  if (!acadver) return "unknown";
  static constexpr std::pair<std::string_view, std::string_view> kReleases[] = {
      {"AC1009", "R12"},   {"AC1012", "R14"},   {"AC1014", "R14"},   {"AC1015", "R2000"}, {"AC1018", "R2004"},
      {"AC1021", "R2007"}, {"AC1024", "R2010"}, {"AC1027", "R2013"}, {"AC1032", "R2018"},
  };
  for (const auto& [code, label] : kReleases) {
    if (*acadver == code) return std::string(label);
  }
  return std::string(*acadver);
}

std::string entities_word(std::uint64_t n) {
  return n == 1 ? "entity" : "entities";
}

// What the section walk collects.
struct Drawing {
  std::uint32_t insunits = 0;
  std::optional<std::string_view> acadver;
  std::vector<DxfEntity> entities;
  BlockTable blocks;
  SkipCounts skipped;
  // Whether the last pair is the EOF marker: a section without its ENDSEC
  // is then no sign of a file cut off.
  bool ends_with_eof = false;
  // The warning that the file ends inside a section, where that loses some
  // of the drawing; empty otherwise.
  std::string cut_off;
};

// The type and layer of the entity at `index`, as messages name it.
std::string entity_label(std::span<const DxfPair> pairs, std::size_t index) {
  const std::size_t end = entity_end(pairs, index + 1);
  std::string_view layer = "0";
  for (std::size_t k = index + 1; k < end; ++k) {
    if (pairs[k].code == 8) {
      layer = pairs[k].value;
      break;
    }
  }
  return std::string(pairs[index].value) + " on layer '" + std::string(layer) + "'";
}

std::size_t read_header(std::span<const DxfPair> pairs, std::size_t j, Drawing& d) {
  const std::size_t n = pairs.size();
  for (; j < n && !is(pairs[j], 0, "ENDSEC"); ++j) {
    if (pairs[j].code != 9 || j + 1 >= n) continue;
    if (pairs[j].value == "$INSUNITS" && pairs[j + 1].code == 70) {
      d.insunits = parse_integer<std::uint32_t>(pairs[j + 1].value).value_or(0);
    } else if (pairs[j].value == "$ACADVER" && pairs[j + 1].code == 1) {
      d.acadver = pairs[j + 1].value;
    }
  }
  return j;
}

// Reads entities from `k` up to the pair with code 0 and value `end`
// (ENDSEC or ENDBLK), and returns its index. When the file ends first,
// `cut_off` says so (unless the file ends with its EOF marker): inside
// `where`, naming the entity it ends in.
std::size_t read_entities(std::span<const DxfPair> pairs, std::size_t k, std::string_view end,
                          std::vector<DxfEntity>& entities, Drawing& d, const std::string& where) {
  const std::size_t n = pairs.size();
  std::size_t last = n;
  while (k < n && !is(pairs[k], 0, end)) {
    last = k;
    k = dispatch_dxf_entity(pairs, k, entities, d.skipped);
  }
  if (k >= n && !d.ends_with_eof) {
    d.cut_off = "the file is cut off inside " + where +
                (last < n ? "; its last entity (" + entity_label(pairs, last) + ") may be incomplete"
                          : std::string());
  }
  return k;
}

std::size_t read_blocks(std::span<const DxfPair> pairs, std::size_t j, Drawing& d) {
  const std::size_t n = pairs.size();
  while (j < n && !is(pairs[j], 0, "ENDSEC")) {
    if (!is(pairs[j], 0, "BLOCK")) {
      ++j;
      continue;
    }
    const std::size_t head_end = entity_end(pairs, j + 1);
    const std::span<const DxfPair> head = pairs.subspan(j + 1, head_end - j - 1);
    std::string name;
    for (const DxfPair& p : head) {
      if (p.code == 2) {
        name = std::string(p.value);
        break;
      }
    }
    DxfBlock block;
    block.base = {find_number(head, 10, 0.0), find_number(head, 20, 0.0)};
    const std::size_t k = read_entities(pairs, head_end, "ENDBLK", block.entities, d,
                                        "block '" + name + "' of its BLOCKS section");
    d.blocks.insert_or_assign(std::move(name), std::move(block));
    j = k < n ? k + 1 : n;
  }
  if (j >= n && d.cut_off.empty() && !d.ends_with_eof)
    d.cut_off = "the file is cut off inside its BLOCKS section";
  return j;
}

Drawing walk_sections(std::span<const DxfPair> pairs) {
  Drawing d;
  const std::size_t n = pairs.size();
  d.ends_with_eof = n > 0 && is(pairs[n - 1], 0, "EOF");
  std::size_t i = 0;
  // Whether an ENTITIES section ended with its ENDSEC.
  bool entities_done = false;
  while (i < n) {
    if (!is(pairs[i], 0, "SECTION")) {
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      if (!entities_done) d.cut_off = "the file is cut off at the start of a section, before any entities";
      break;
    }
    const std::string_view name = pairs[i + 1].value;
    std::size_t j = i + 2;
    if (name == "ENTITIES") {
      // Room for every entity head up to the end of the section.
      std::size_t heads = d.entities.size();
      for (std::size_t k = j; k < n && !is(pairs[k], 0, "ENDSEC"); ++k)
        heads += pairs[k].code == 0 && pairs[k].value != "VERTEX";
      d.entities.reserve(heads);
      j = read_entities(pairs, j, "ENDSEC", d.entities, d, "its ENTITIES section");
      entities_done = entities_done || j < n;
    } else if (name == "HEADER") {
      j = read_header(pairs, j, d);
    } else if (name == "BLOCKS") {
      j = read_blocks(pairs, j, d);
    } else {
      while (j < n && !is(pairs[j], 0, "ENDSEC")) ++j;
    }
    // A file that ends in a section before its entities came holds none of
    // them; one that ends after them lost nothing of the drawing.
    if (j >= n && d.cut_off.empty() && !entities_done && !d.ends_with_eof) {
      d.cut_off = "the file is cut off inside its " + std::string(name) + " section, before any entities";
    }
    i = j + 1;
  }
  return d;
}

// Splines read with fit points only, in the drawing and its blocks.
std::uint64_t fit_point_splines(const Drawing& d) {
  std::uint64_t count = 0;
  const auto scan = [&count](const std::vector<DxfEntity>& list) {
    for (const DxfEntity& e : list) {
      const auto* s = std::get_if<DxfSpline>(&e.kind);
      if (s != nullptr && s->control.size() < 2 && s->fit.size() >= 2) ++count;
    }
  };
  scan(d.entities);
  for (const auto& [name, block] : d.blocks) scan(block.entities);
  return count;
}

// The smallest and largest x plus each other of the paths flattened at 0.05
// drawing units, or nothing when they have no point.
std::optional<double> mirror_sum(const std::vector<Path2D>& paths) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool any = false;
  geom2d::FlatPath flat;
  for (const Path2D& p : paths) {
    geom2d::flatten_path_into(p, 0.05, flat);
    for (const geom2d::Point2& q : flat.points) {
      lo = std::min(lo, q.x);
      hi = std::max(hi, q.x);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return lo + hi;
}

// What a drawing that gave no path holds instead, for the message that
// says so: its entities, what kept them from giving a path, and a cut-off
// end.
std::string drawing_holds(const Drawing& d, const MapContext& mapped, std::size_t excluded) {
  std::vector<std::string> parts;
  const std::uint64_t count = d.entities.size();
  if (count == 0 && d.skipped.empty()) {
    parts.emplace_back(d.blocks.empty()
                           ? "the drawing holds no entities"
                           : "the drawing holds no entities, only " + std::to_string(d.blocks.size()) +
                                 " block definition(s) that nothing inserts");
  }
  for (const auto& [type, n] : d.skipped) {
    parts.push_back("skipped " + std::to_string(n) + " " + type + " " + entities_word(n) +
                    "; only sketch geometry is converted");
  }
  if (mapped.missing_blocks > 0) {
    parts.push_back(std::to_string(mapped.missing_blocks) +
                    " INSERT(s) name a block the file doesn't define");
  }
  if (mapped.too_deep > 0) {
    parts.push_back("blocks nested more than " + std::to_string(kMaxInsertDepth) +
                    " levels deep are left out");
  }
  if (excluded > 0) parts.push_back("--exclude left out " + std::to_string(excluded) + " path(s)");
  if (!d.cut_off.empty()) parts.push_back(d.cut_off);
  if (parts.empty()) {
    parts.push_back(count == 1 ? std::string("its 1 entity draws nothing")
                               : "its " + std::to_string(count) + " entities draw nothing");
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& s : names) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

core::CoreResult<std::vector<DxfPair>> split_pairs(std::string_view text) {
  std::vector<DxfPair> pairs;
  pairs.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) / 2 + 1);
  std::size_t pos = 0;
  const std::size_t size = text.size();
  const auto next_line = [&](std::string_view& line) {
    if (pos >= size) return false;
    const char* start = text.data() + pos;
    const void* lf = std::memchr(start, '\n', size - pos);
    const std::size_t end =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : size;
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && lf != nullptr) line.remove_suffix(1);
    pos = lf != nullptr ? end + 1 : size;
    return true;
  };
  std::string_view code_line, value_line;
  while (next_line(code_line)) {
    const std::string_view code_text = utf8::trim_white_space(code_line);
    if (code_text.empty()) continue;
    if (!next_line(value_line)) break;
    const std::optional<std::int32_t> code = parse_integer<std::int32_t>(code_text);
    if (!code) {
      return std::unexpected(
          core::CoreError::dxf_parse("expected a group code, found '" + std::string(code_text) + "'"));
    }
    pairs.push_back({*code, utf8::trim_white_space(value_line)});
  }
  return pairs;
}

core::CoreResult<geom2d::RawSketch> read_dxf(std::string_view bytes, const options::VectorOptions& options) {
  if (bytes.size() > 17 && bytes.starts_with("AutoCAD Binary DXF")) {
    return std::unexpected(core::CoreError::dxf_parse("binary DXF is not supported; save as ASCII DXF"));
  }
  // A byte-order mark that an editor put in front is no part of the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string decoded;
  std::string_view text = bytes;
  if (!utf8::is_valid(bytes)) {
    decoded = utf8::lossy(bytes);
    text = decoded;
  }
  core::CoreResult<std::vector<DxfPair>> pairs = split_pairs(text);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (pairs->empty()) return std::unexpected(core::CoreError::dxf_parse("empty file"));

  const Drawing d = walk_sections(*pairs);

  UnitRow unit = unit_of(d.insunits);
  std::string unit_label(unit.label);
  if (options.units == options::VectorUnit::Mm) {
    unit = {1.0, ""};
    unit_label = "mm (forced)";
  } else if (options.units == options::VectorUnit::In) {
    unit = {25.4, ""};
    unit_label = "inches (forced)";
  }
  const double factor = unit.mm * options.scale;

  geom2d::RawSketch raw;
  std::vector<core::Note>& notes = raw.report.notes;
  const std::uint64_t count = d.entities.size();
  core::push_note(notes, "DXF " + release_of(d.acadver) + " with " + std::to_string(count) + " " +
                             entities_word(count) + ", " + unit_label);
  for (const auto& [type, n] : d.skipped) {
    core::push_warning(notes, "skipped " + std::to_string(n) + " " + type + " " + entities_word(n) +
                                  "; only sketch geometry is converted");
  }
  if (!d.cut_off.empty()) core::push_warning(notes, d.cut_off);
  if (const std::uint64_t n = fit_point_splines(d); n > 0) {
    core::push_note(notes, std::to_string(n) + " SPLINE " + entities_word(n) +
                               " defined by fit points only were interpolated through them");
  }

  // Mirror about the middle of the drawing's x extent, then scale to mm:
  // one placement for the final mapping.
  geom2d::Affine2 placement = geom2d::affine2_scale(factor, factor);
  if (options.mirror) {
    MapContext scratch_context{&d.blocks, options.flatten_tolerance};
    std::vector<Path2D> scratch;
    if (auto r = map_dxf_entities(d.entities, scratch_context, {}, scratch); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (const std::optional<double> s = mirror_sum(scratch))
      placement = {-factor, 0.0, 0.0, factor, factor * *s, 0.0};
  }
  MapContext context{&d.blocks, options.flatten_tolerance};
  if (auto r = map_dxf_entities(d.entities, context, {placement, 0}, raw.paths); !r) {
    return std::unexpected(std::move(r.error()));
  }

  if (options.layer != "0") {
    for (Path2D& p : raw.paths) p.layer = options.layer;
  }
  const auto listed = [](const std::vector<std::string>& list, const std::string& layer) {
    return std::find(list.begin(), list.end(), layer) != list.end();
  };
  if (!options.select.empty() && !raw.paths.empty()) {
    std::vector<std::string> layers;
    for (const Path2D& p : raw.paths) layers.push_back(p.layer);
    std::sort(layers.begin(), layers.end());
    layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
    std::erase_if(raw.paths, [&](const Path2D& p) { return !listed(options.select, p.layer); });
    if (raw.paths.empty()) return std::unexpected(core::CoreError::nothing_selected(joined(layers)));
  }
  std::size_t excluded = 0;
  if (!options.exclude.empty()) {
    excluded = std::erase_if(raw.paths, [&](const Path2D& p) { return listed(options.exclude, p.layer); });
  }
  if (raw.paths.empty()) raw.holds = drawing_holds(d, context, excluded);
  return raw;
}

}  // namespace corvantile::dxf_read
