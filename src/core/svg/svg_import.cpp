/*
 * Reads an SVG into sketch paths measured in millimetres. The caller's unit, or else the head of
 * the file, settles how many millimetres a pixel stands for; that factor times options.scale is
 * `k`, which is needed before parsing because the reader takes its chord tolerance in document
 * pixels. The parsed tree is then walked with a SvgWalkContext, whose paths and layer colours
 * become the sketch and whose counters become notes, warnings or an error. parse_svg_tree stops at
 * the tree and drops the notes on units.
 */
#include "core/svg/svg_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/geom/flatten.h"
#include "core/io/deflate.h"
#include "core/svg/svg_values.h"
#include "core/svg/svg_walk.h"
#include "core/util/ascii.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::svg {

namespace {

// Unit detection reads at most this much of the (inflated) file.
constexpr std::size_t kHeadBytes = 32768;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A plain scan for "<text" or ":text", the latter for prefixed tags such as "<svg:text". A false
// hit only means that fonts are loaded without need.
bool mentions_text(std::string_view bytes) {
  for (std::size_t at = bytes.find("text"); at != std::string_view::npos; at = bytes.find("text", at + 1)) {
    if (at > 0 && (bytes[at - 1] == '<' || bytes[at - 1] == ':')) return true;
  }
  return false;
}

// The first 32768 bytes of the file (inflated for SVGZ, stopping quietly at
// a fault), as lower-cased text.
std::string head_of(std::string_view bytes) {
  std::string raw;
  if (deflate::is_gzip(bytes)) {
    raw = deflate::inflate_head(bytes, deflate::Wrapper::Gzip, kHeadBytes);
  } else {
    raw = std::string(bytes.substr(0, kHeadBytes));
  }
  // The cut at kHeadBytes can fall inside a multi-byte character, so the bytes pass through
  // utf8::lossy first. Everything searched for in the head must be spelled in lower case,
  // "viewbox" included.
  return ascii::lowered(utf8::lossy(raw));
}

// The text of the root tag ("<svg …" up to its '>'), comments skipped.
std::string_view root_tag(std::string_view head) {
  std::size_t i = 0;
  while ((i = head.find('<', i)) != std::string_view::npos) {
    if (i + 3 >= head.size()) break;
    if (head.compare(i, 4, "<!--") == 0) {
      // Skipping comments whole keeps an "<svg" written inside one from being taken for the root.
      // If the comment does not close within the head, no tag is found.
      const auto end = head.find("-->", i);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (head.compare(i, 4, "<svg") == 0) {
      // When the head ends before the '>', the rest of it is returned, so attributes that did fit
      // can still be read.
      const auto end = head.find('>', i);
      return head.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    }
    ++i;
  }
  return {};
}

// A percentage gives no size of its own, so "100%" counts as missing, as does a blank value.
bool usable(const std::optional<std::string_view>& v) {
  if (!v) return false;
  const auto t = trim(*v);
  return !t.empty() && t.back() != '%';
}

// Whether an Inkscape version text names a version before 0.92.
bool inkscape_before_092(std::string_view version) {
  // Collects the first two runs of digits, the major and minor version. A run too large for 32
  // bits is kept as nullopt so that it still holds its place.
  std::vector<std::optional<std::uint32_t>> runs;
  std::size_t i = 0;
  while (i < version.size() && runs.size() < 2) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < version.size() && version[j] >= '0' && version[j] <= '9') ++j;
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(version.data() + i, version.data() + j, v);
    runs.push_back(ec == std::errc() && ptr == version.data() + j ? std::optional<std::uint32_t>(v)
                                                                  : std::nullopt);
    i = j;
  }
  // "0.91 r13725" gives 0 and 91 and is old; "0.92.3" gives 0 and 92 and is not; "1.0" fails on
  // the major number. A lone "0" counts as old, while a text without digits does not.
  if (runs.empty() || !runs[0] || *runs[0] != 0) return false;
  return runs.size() < 2 || !runs[1] || *runs[1] < 92;
}

struct Program {
  const char* name;
  double ppi;
};

// Expects the lower-cased head. The first match wins, so a head that names Adobe Illustrator reads
// as 72 per inch even if it also carries marks of another program.
std::optional<Program> recognise_program(std::string_view head) {
  if (head.find("adobe illustrator") != std::string_view::npos) return Program{"Adobe Illustrator", 72};
  if (auto v = find_attribute(head, "inkscape:version")) {
    if (inkscape_before_092(*v)) return Program{"Inkscape before 0.92", 90};
    return Program{"Inkscape", 96};
  }
  if (head.find("affinity") != std::string_view::npos) return Program{"Affinity", 96};
  if (head.find("serif:id") != std::string_view::npos) return Program{"Affinity", 96};
  if (head.find("figma") != std::string_view::npos) return Program{"Figma", 96};
  return std::nullopt;
}

std::string read_note(double ppi, const char* program) {
  return "Read px as " + numfmt::shortest_plain(ppi) + " per inch (" + program + ")";
}

// Every text element of the tree, hidden groups included.
void collect_texts(const svg_tree::Group& g, std::vector<const svg_tree::Text*>& out) {
  // The pointers refer into the tree and hold only while it stays in place.
  for (const auto& n : g.children) {
    if (const auto* sub = std::get_if<svg_tree::Group>(&n.item)) {
      collect_texts(*sub, out);
    } else if (const auto* t = std::get_if<svg_tree::Text>(&n.item)) {
      out.push_back(t);
    }
  }
}

// The head of the warning that a family isn't installed, up to its
// fallback.
std::string font_missing_head(std::string_view family) {
  // Both font_missing_warning and warns_font_missing build on this text, so that a warning can be
  // recognised later by its start. Change the wording here and nowhere else.
  return "font '" + std::string(family) + "' is not installed; text was set in ";
}

// Gives one note or warning per family, in the order of first use. Only the first family of a
// span's list is looked at, and generic families are passed over because they name no particular
// font.
void add_font_notes(const ParsedSvg& parsed, std::vector<core::Note>& notes, FontAdvice advice) {
  std::vector<const svg_tree::Text*> texts;
  collect_texts(parsed.tree.root, texts);
  std::vector<std::string> families;
  for (const svg_tree::Text* t : texts) {
    for (const auto& chunk : t->chunks) {
      for (const auto& span : chunk.spans) {
        if (span.font_families.empty()) continue;
        const std::string& f = span.font_families.front();
        if (font_db::is_generic_family(f)) continue;
        if (std::find(families.begin(), families.end(), f) == families.end()) families.push_back(f);
      }
    }
  }
  const auto& db = parsed.reader.fonts;
  // Without a font database no family counts as installed.
  auto installed = [&](std::string_view family) {
    return db && db->query(family, font_db::Query{}).has_value();
  };
  const std::string& fallback = parsed.reader.default_font_family;
  for (const std::string& f : families) {
    if (installed(f)) {
      core::push_note(notes, "font '" + f + "' found");
      continue;
    }
    // The fallback is named only if it can really stand in: not when it is the missing family
    // itself, nor when it isn't installed either.
    const std::string instead = (f == fallback || !installed(fallback))
                                    ? std::string("a system fallback font")
                                    : "'" + fallback + "'";
    core::push_warning(notes, font_missing_warning(f, instead, advice));
  }
}

std::string count(std::uint64_t n) {
  return numfmt::integer(static_cast<unsigned long long>(n));
}

// What a drawing that gave no path holds instead, for the message that
// says so.
std::string drawing_holds(const svg_tree::RenderTree& tree, const SvgWalkContext& ctx) {
  // Gathers the reasons that apply and joins them with "; ". It reads only counters and flags, so
  // it works whatever has become of the paths.
  std::vector<std::string> parts;
  if (tree.root_ruled_out) {
    parts.emplace_back(
        "the root <svg> element's systemLanguage or requiredExtensions rules the whole drawing out");
  }
  if (ctx.images > 0) {
    parts.push_back("skipped " + count(ctx.images) + " raster image(s); only vector geometry is converted");
  }
  if (tree.unused_shapes > 0) {
    parts.push_back(count(tree.unused_shapes) +
                    " shape(s) stand only inside <defs> or <symbol>, and no <use> draws them");
  }
  if (ctx.hidden > 0) {
    parts.push_back(count(ctx.hidden) +
                    " hidden or unpainted element(s) left out, which --include-hidden converts");
  }
  if (ctx.excluded > 0) parts.push_back("--exclude left out " + count(ctx.excluded) + " path(s)");
  if (ctx.stroke_only_dropped > 0) {
    parts.push_back("dropped " + count(ctx.stroke_only_dropped) +
                    " stroke-only path(s) under --strokes drop");
  }
  // A drawing with text but no other reason gets an empty string, since saying that nothing draws
  // a shape would be wrong for it.
  if (parts.empty() && ctx.texts == 0) parts.emplace_back("nothing in the file draws a shape or a path");
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

std::string font_missing_warning(std::string_view family, std::string_view instead, FontAdvice advice) {
  // This advice stands for CommandLine; the project cases replace it.
  std::string_view fix = "use --font or --font-dir";
  switch (advice) {
    case FontAdvice::ProjectText:
      fix =
          "set options.text.font to an installed family, or keep the font in the project with `corvantile "
          "project add-font`";
      break;
    case FontAdvice::ProjectArt:
      fix =
          "keep the font in the project with `corvantile project add-font`, or set options.sketch.font to "
          "the family to use instead";
      break;
    case FontAdvice::CommandLine:
      break;
  }
  return font_missing_head(family) + std::string(instead) + " instead (" + std::string(fix) + ")";
}

bool warns_font_missing(std::span<const core::Note> notes, std::string_view family) {
  // The head has the closing quote after the family, so asking for "Arial" does not match a
  // warning about "Arial Black".
  const std::string head = font_missing_head(family);
  return std::any_of(notes.begin(), notes.end(),
                     [&](const core::Note& n) { return n.warning && n.message.starts_with(head); });
}

// Searches the raw text instead of parsing XML: a hit counts if a blank stands before the name and
// '=' and a quote follow. Thus "width" is not found inside "stroke-width". The case must match,
// and the returned view points into `text`.
std::optional<std::string_view> find_attribute(std::string_view text, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::size_t at = text.find(name);
  while (at != std::string_view::npos) {
    std::size_t i = at + name.size();
    bool qualifies = at > 0 && is_space(text[at - 1]);
    if (qualifies) {
      while (i < text.size() && is_space(text[i])) ++i;
      qualifies = i < text.size() && text[i] == '=';
      // Steps past the '='. If there was none, `qualifies` is already false and keeps the next two
      // lines from reading on.
      ++i;
      while (qualifies && i < text.size() && is_space(text[i])) ++i;
      qualifies = qualifies && i < text.size() && (text[i] == '"' || text[i] == '\'');
    }
    if (qualifies) {
      const char quote = text[i];
      const auto end = text.find(quote, i + 1);
      // A value without its closing quote, as when the head was cut in the middle of it, counts as
      // absent.
      if (end == std::string_view::npos) return std::nullopt;
      return text.substr(i + 1, end - i - 1);
    }
    at = text.find(name, at + 1);
  }
  return std::nullopt;
}

// Looks only at the ending: "210mm" passes, while "800px", "50%" and a bare "800" do not. The CSS
// unit Q is a single letter, so it is tested before the two-letter ones.
bool has_absolute_unit(std::string_view length) {
  const std::string t = ascii::lowered(trim(length));
  if (t.empty()) return false;
  if (t.back() == 'q') return true;
  if (t.size() < 2) return false;
  const std::string_view end = std::string_view(t).substr(t.size() - 2);
  return end == "mm" || end == "cm" || end == "in" || end == "pt" || end == "pc";
}

double millimetres_per_pixel(std::string_view bytes, options::VectorUnit units,
                             std::vector<core::Note>& notes) {
  // A unit chosen by the caller decides at once: the file is not looked at and no note is added.
  switch (units) {
    case options::VectorUnit::Css:
      return 25.4 / 96.0;
    case options::VectorUnit::Mm:
      return 1.0;
    case options::VectorUnit::In:
      return 25.4;
    case options::VectorUnit::Auto:
      break;
  }
  // `tag`, `width` and the other views below point into this string, so it has to outlive them.
  const std::string head = head_of(bytes);
  const std::string_view tag = root_tag(head);
  const auto width = find_attribute(tag, "width");
  const auto height = find_attribute(tag, "height");
  const bool sized = usable(width) && usable(height);
  // CSS fixes an inch at 96 pixels, so a document sized in real units needs no guess from its
  // generator. A width of 25.4mm is 96 pixels, and 96 times 25.4 / 96 gives 25.4 mm again.
  if (sized && has_absolute_unit(*width) && has_absolute_unit(*height)) return 25.4 / 96.0;
  const auto program = recognise_program(head);
  const double ppi = program ? program->ppi : 96.0;
  if (!sized) {
    // Without a view box the reader sizes the document to what it draws.
    const auto view_box = find_attribute(tag, "viewbox");
    // Parsed here only to choose the wording of the note; the factor does not depend on it.
    const bool boxed = view_box && svg_values::parse_view_box(*view_box);
    core::push_note(notes, std::string(boxed ? "SVG has no width and height; sized from its viewBox"
                                             : "SVG has no width and height and no viewBox; sized from the "
                                               "origin to the far edges of what it draws") +
                               ", reading px as " + numfmt::shortest_plain(ppi) + " per inch");
    if (program) core::push_note(notes, read_note(ppi, program->name));
  } else {
    core::push_note(notes, program ? read_note(ppi, program->name)
                                   : std::string("Read px as 96 per inch (no known generator)"));
  }
  // At 72 per inch a pixel is about 0.353 mm and at 96 about 0.265 mm, so a line of 100 pixels
  // comes out as 35.3 mm or 26.5 mm.
  return 25.4 / ppi;
}

namespace {

// As `parse_svg_tree`, with `k` millimetres of the sketch per pixel of the
// document: the reader counts the chords of the drawing at the flatten
// tolerance in its own pixels.
core::CoreResult<ParsedSvg> parse_scaled(std::string_view bytes, const options::VectorOptions& options,
                                         std::span<const font_db::FontBytes> fonts, double k) {
  ParsedSvg parsed;
  const double tolerance =
      options.flatten_tolerance > 0.0 ? options.flatten_tolerance : geom2d::kMinFlattenTolerance;
  // Converts the tolerance from millimetres to pixels: 0.05 mm at k = 0.2646 is about 0.19 pixels.
  // The absolute value keeps it positive if the scale is negative.
  parsed.reader.chord_tolerance = tolerance / std::abs(k);
  // Fonts are fetched only when text may need them. Compressed bytes can't be searched for a tag,
  // so a gzip file gets them regardless.
  if ((bytes.size() >= 2 && deflate::is_gzip(bytes)) || mentions_text(bytes)) {
    std::shared_ptr<const font_db::FontDb> db = font_db::system_fonts();
    if (options.font_dir || !fonts.empty()) {
      // The system database is shared and const, so the folder and the extra fonts go into a copy
      // that belongs to this parse alone.
      auto own = std::make_shared<font_db::FontDb>(*db);
      if (options.font_dir) own->load_folder(*options.font_dir, font_db::FontDb::Links::InsideOnly);
      for (const auto& f : fonts) own->load_font_data(f);
      db = std::move(own);
    }
    parsed.reader.fonts = std::move(db);
  }
  // add_font_notes names this same family as the fallback in its warnings.
  if (options.font) parsed.reader.default_font_family = *options.font;
  auto tree = svg_read::read_svg(bytes, parsed.reader);
  if (!tree) return std::unexpected(core::CoreError::svg_parse(std::move(tree.error())));
  parsed.tree = std::move(*tree);
  return parsed;
}

}  // namespace

core::CoreResult<ParsedSvg> parse_svg_tree(std::string_view bytes, const options::VectorOptions& options,
                                           std::span<const font_db::FontBytes> fonts) {
  // Needed for the call below and then discarded; read_svg_sketch is the one that reports the
  // notes.
  std::vector<core::Note> notes;
  return parse_scaled(bytes, options, fonts,
                      millimetres_per_pixel(bytes, options.units, notes) * options.scale);
}

core::CoreResult<geom2d::RawSketch> read_svg_sketch(std::string_view bytes,
                                                    const options::VectorOptions& options,
                                                    std::span<const font_db::FontBytes> fonts,
                                                    FontAdvice advice) {
  std::vector<core::Note> notes;
  // The same factor goes to the parser and to the walk, so the chord tolerance and the scaled
  // coordinates agree.
  const double k = millimetres_per_pixel(bytes, options.units, notes) * options.scale;
  auto parsed = parse_scaled(bytes, options, fonts, k);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  SvgWalkContext ctx(options);
  ctx.mirror = options.mirror;
  ctx.k = k;
  ctx.doc_width = parsed->tree.width * ctx.k;
  ctx.doc_height = parsed->tree.height * ctx.k;
  ctx.chords = parsed->tree.chords;
  ctx.max_chords = parsed->reader.max_chords;
  ctx.chord_tolerance = parsed->reader.chord_tolerance;
  walk_group(ctx, parsed->tree.root);
  // Going over the chord budget fails the whole read instead of returning part of the drawing.
  if (ctx.over_budget) {
    return std::unexpected(core::CoreError::svg_parse(svg_read::too_many_chords(ctx.max_chords)));
  }
  // When the selection matches nothing, the error lists the names the walk met, sorted and without
  // repeats, or "(none)", so the user can see what could be selected.
  if (!options.select.empty() && ctx.selected == 0) {
    std::vector<std::string> names = ctx.names;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return std::unexpected(core::CoreError::nothing_selected(names.empty() ? std::string("(none)") : list));
  }
  if (ctx.images > 0) {
    core::push_warning(
        notes, "skipped " + count(ctx.images) + " raster image(s); only vector geometry is converted");
  }
  if (ctx.texts > 0) {
    core::push_note(notes,
                    count(ctx.texts) +
                        " text element(s) converted to outlines using installed fonts; outline text in your "
                        "design tool for exact results");
  }
  add_font_notes(*parsed, notes, advice);
  // Neither format of the sketch carries a clip.
  const std::string_view unkept = options.format == core::VectorFormat::Dxf
                                      ? "which DXF cannot represent"
                                      : "which the SVG sketch does not keep";
  if (ctx.clipped > 0) {
    core::push_warning(notes, count(ctx.clipped) + " group(s) use clip-path/mask, " + std::string(unkept) +
                                  "; geometry was exported unclipped");
  }
  if (ctx.viewports_clipped > 0) {
    core::push_warning(notes, count(ctx.viewports_clipped) +
                                  " nested <svg>/<symbol> viewport(s) cut off what overflows them, " +
                                  std::string(unkept) + "; geometry was exported unclipped");
  }
  if (ctx.strokes_converted > 0)
    core::push_note(notes, "converted " + count(ctx.strokes_converted) + " stroke(s) to paths");
  if (ctx.stroke_crossings > 0) {
    core::push_note(notes,
                    count(ctx.stroke_crossings) +
                        " stroke outline(s) crossed themselves at joins and were resolved (curves flattened "
                        "there)");
  }
  if (ctx.stroke_only_dropped > 0) {
    core::push_note(notes, "dropped " + count(ctx.stroke_only_dropped) + " stroke-only path(s)");
  }
  geom2d::RawSketch result;
  // Has to be tested before the move on the next line, after which ctx.paths can no longer be
  // relied on.
  if (ctx.paths.empty()) result.holds = drawing_holds(parsed->tree, ctx);
  result.paths = std::move(ctx.paths);
  result.report.notes = std::move(notes);
  result.layers = std::move(ctx.layer_colors);
  return result;
}

}  // namespace corvantile::svg
