/*
 * Turns styled characters into text chunks and filled or stroked glyph outlines. Layout settles a
 * face for each character, then walks chunks that begin at an absolute x or y, shapes each run of
 * one span and one face, and moves a single pen that carries over from chunk to chunk. Outlines
 * are drawn last, because anchoring still shifts glyphs that were already placed. Loaded faces,
 * fallback answers and the probe count live in the Impl, so later calls on the same object reuse
 * them.
 */
#include "core/svg/svg_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/svg/font_engine.h"
#include "core/util/utf8.h"

namespace corvantile::svg_text {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
// At most this many further faces are opened to find a glyph that the
// chosen faces lack.
constexpr std::size_t kMaxFallbackProbes = 128;

using font_engine::ShapingFace;

// Glyph outlines drawn into path data, placed by an affine map from font
// units (y up) into the text's user space (y down).
struct DrawTarget final : font_engine::OutlineSink {
  svg_tree::PathData* out = nullptr;
  geom2d::Affine2 m;
  // True from a move_to until the next close, so that draw_glyph can tell whether the last contour
  // still needs closing.
  bool open = false;
  geom2d::Point2 map(float x, float y) const { return geom2d::apply_point(m, {x, y}); }

  void move_to(float x, float y) override {
    const auto p = map(x, y);
    out->move_to(p.x, p.y);
    open = true;
  }
  void line_to(float x, float y) override {
    const auto p = map(x, y);
    out->line_to(p.x, p.y);
  }
  void quad_to(float cx, float cy, float x, float y) override {
    const auto c = map(cx, cy);
    const auto p = map(x, y);
    out->quad_to(c.x, c.y, p.x, p.y);
  }
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
    const auto c1 = map(c1x, c1y);
    const auto c2 = map(c2x, c2y);
    const auto p = map(x, y);
    out->cubic_to(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
  }
  void close() override {
    out->close();
    open = false;
  }
};

// Closes the final contour when the face leaves it open, so that the glyph's path data ends in a
// Close.
void draw_glyph(const ShapingFace& face, std::uint32_t gid, DrawTarget& target) {
  face.draw(gid, target);
  if (target.open) {
    target.out->close();
    target.open = false;
  }
}

font_db::Style db_style(svg_tree::FontStyle s) {
  switch (s) {
    case svg_tree::FontStyle::Italic:
      return font_db::Style::Italic;
    case svg_tree::FontStyle::Oblique:
      return font_db::Style::Oblique;
    default:
      return font_db::Style::Normal;
  }
}

// Serves two decisions: these characters never start a fallback search, and they receive word
// spacing.
bool is_space_char(char32_t c) {
  return c == U' ' || c == U'\u00A0' || c == U'\t';
}

// One glyph ready to draw. `face` is a database index, `x` and `y` are in user space (y down), and
// `scale` is user units per font unit.
struct Placed {
  std::size_t face = 0;
  std::uint32_t gid = 0;
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
  double rotate = 0.0;
  std::uint32_t span = 0;
};

}  // namespace

struct Layout::Impl {
  std::shared_ptr<const font_db::FontDb> db;
  std::string default_family;
  std::map<std::size_t, std::unique_ptr<ShapingFace>> faces;  // by database index; null when unusable
  std::map<std::pair<std::size_t, char32_t>, std::optional<std::size_t>> fallback;  // (primary, code) → face
  // Counts faces opened by the database-wide scan over the life of the object; layout calls do not
  // reset it.
  std::size_t probes = 0;

  // Loads a face once and hands out a pointer the map owns. Entries are never erased, so the
  // pointer stays valid as long as the Impl. `index` must be below the database's face count.
  ShapingFace* face(std::size_t index) {
    auto it = faces.find(index);
    if (it != faces.end()) return it->second.get();
    std::unique_ptr<ShapingFace> f;
    const font_db::FaceInfo& info = db->faces()[index];
    std::shared_ptr<const std::string> bytes = info.data;
    // Bytes held by the database come first; the file is read only when there are none.
    if (!bytes) {
      if (auto b = font_db::read_font_file(info.path))
        bytes = std::make_shared<const std::string>(std::move(*b));
    }
    if (bytes) {
      f = std::make_unique<ShapingFace>(std::move(bytes), info.index);
      if (!f->usable()) f.reset();
    }
    ShapingFace* raw = f.get();
    // A failed load is stored as null too, so an unreadable file is not tried again for every
    // character.
    faces.emplace(index, std::move(f));
    return raw;
  }

  // The face of a span: its first installed family, else the default
  // family, else the first face of the database.
  std::optional<std::size_t> primary(const Span& s) {
    // Later uses of `db` rely on this check: layout reaches them only for characters that got a
    // primary face.
    if (!db || db->faces().empty()) return std::nullopt;
    const font_db::Query q{s.font.font_weight, db_style(s.font.font_style), s.font.font_stretch};
    for (const std::string& fam : s.font.font_families) {
      // A family that matches but whose face cannot be loaded is passed over, and the next name is
      // tried.
      if (auto i = db->query(fam, q); i && face(*i)) return i;
    }
    if (auto i = db->query(default_family, q); i && face(*i)) return i;
    for (std::string_view g : {"sans-serif", "serif", "monospace"}) {
      if (auto i = db->query(g, q); i && face(*i)) return i;
    }
    // Last resort: opens faces in database order until one is usable. These loads do not count as
    // probes.
    for (std::size_t i = 0; i < db->faces().size(); ++i) {
      if (face(i)) return i;
    }
    return std::nullopt;
  }

  // A face for a character the primary face lacks: the span's other
  // families, the default and generic families, then other faces of the
  // database (a bounded number of them).
  std::optional<std::size_t> fallback_for(std::size_t primary_face, const Span& s, char32_t c) {
    const auto key = std::pair{primary_face, c};
    // A stored nullopt is an answer as well: the search failed before and is not repeated.
    if (auto it = fallback.find(key); it != fallback.end()) return it->second;
    std::optional<std::size_t> found;
    const font_db::Query q{s.font.font_weight, db_style(s.font.font_style), s.font.font_stretch};
    std::vector<std::string_view> names;
    for (const std::string& f : s.font.font_families) names.push_back(f);
    names.push_back(default_family);
    for (std::string_view g : {"sans-serif", "serif", "monospace"}) names.push_back(g);
    for (std::string_view n : names) {
      auto i = db->query(n, q);
      if (!i) continue;
      if (ShapingFace* f = face(*i); f && f->has_glyph(c)) {
        found = i;
        break;
      }
    }
    if (!found) {
      for (std::size_t i = 0; i < db->faces().size(); ++i) {
        const bool loaded = faces.count(i) != 0;
        if (!loaded) {
          // Skips the face instead of ending the loop, because faces already loaded cost no probe.
          // With 128 probes spent, a loaded face further down the list can still be found.
          if (probes >= kMaxFallbackProbes) continue;
          ++probes;
        }
        if (ShapingFace* f = face(i); f && f->has_glyph(c)) {
          found = i;
          break;
        }
      }
    }
    fallback.emplace(key, found);
    return found;
  }
};

Layout::Layout(std::shared_ptr<const font_db::FontDb> fonts, std::string default_family)
    : impl_(std::make_unique<Impl>()) {
  impl_->db = std::move(fonts);
  impl_->default_family = std::move(default_family);
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Layout::~Layout() = default;

// Each character's `span` must be a valid index into the input's spans; it is used unchecked.
Output Layout::layout(const Input& in) {
  Output out;
  const std::size_t n = in.chars.size();
  std::vector<std::optional<std::size_t>> primaries(in.spans.size());
  // A separate flag is needed because nullopt is a valid result: a span without any face is also
  // looked up only once.
  std::vector<bool> primary_known(in.spans.size(), false);
  auto primary_of = [&](std::uint32_t span) {
    if (!primary_known[span]) {
      primaries[span] = impl_->primary(in.spans[span]);
      primary_known[span] = true;
    }
    return primaries[span];
  };
  out.used_families.assign(in.spans.size(), std::string());

  // The face of each character.
  std::vector<std::optional<std::size_t>> char_face(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Char& c = in.chars[k];
    auto p = primary_of(c.span);
    if (!p) continue;
    char_face[k] = p;
    // Spaces and control characters stay in the primary face even if it lacks them, so they
    // neither trigger a search nor split a run.
    if (!is_space_char(c.code) && c.code >= 0x20) {
      ShapingFace* f = impl_->face(*p);
      if (f && !f->has_glyph(c.code)) {
        if (auto fb = impl_->fallback_for(*p, in.spans[c.span], c.code)) char_face[k] = fb;
      }
    }
  }
  std::vector<bool> span_seen(in.spans.size(), false);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t s = in.chars[k].span;
    // The face may be a fallback: if the span's first character needed one, that face's first
    // family name is reported.
    if (span_seen[s] || !char_face[k]) continue;
    span_seen[s] = true;
    const auto& fams = impl_->db->faces()[*char_face[k]].families;
    if (!fams.empty()) out.used_families[s] = fams.front();
  }

  std::vector<Placed> placed;
  double pen_x = 0.0;
  double pen_y = 0.0;
  std::size_t a = 0;
  while (a < n) {
    // The first character opens a chunk even without a position. With x set on characters 0 and 2
    // of four, the chunks are [0, 2) and [2, 4).
    std::size_t b = a + 1;
    while (b < n && !in.chars[b].x && !in.chars[b].y) ++b;
    // Chunk [a, b).
    if (in.chars[a].x) pen_x = *in.chars[a].x;
    // A coordinate left unset keeps the pen's value, so a chunk that gives only x stays on the
    // previous baseline.
    if (in.chars[a].y) pen_y = *in.chars[a].y;
    // Taken before any dx is added, so the offsets count towards the width used for anchoring.
    const double start_x = pen_x;
    const std::size_t first_glyph = placed.size();
    svg_tree::TextChunk chunk;
    chunk.x = in.chars[a].x;
    chunk.y = in.chars[a].y;
    chunk.anchor = in.spans[in.chars[a].span].anchor;
    for (std::size_t k = a; k < b; ++k) {
      const std::uint32_t s = in.chars[k].span;
      // A span interrupted by another one is listed again: characters of spans 0, 0, 1, 0 give
      // three text spans.
      if (chunk.spans.empty() || k == a || in.chars[k - 1].span != s) {
        svg_tree::TextSpan ts = in.spans[s].font;
        ts.text.clear();
        chunk.spans.push_back(std::move(ts));
      }
      utf8::append(chunk.spans.back().text, in.chars[k].code);
    }
    out.chunks.push_back(std::move(chunk));

    // Runs of one span and one face, shaped one by one.
    std::size_t r = a;
    while (r < b) {
      // Two empty optionals compare equal, so neighbouring characters without a face also form one
      // run.
      std::size_t e = r + 1;
      while (e < b && in.chars[e].span == in.chars[r].span && char_face[e] == char_face[r]) ++e;
      const Span& span = in.spans[in.chars[r].span];
      const double size = span.font.font_size;
      ShapingFace* face = char_face[r] ? impl_->face(*char_face[r]) : nullptr;
      if (!face) {
        // Nothing can draw these characters: they still take their offsets.
        for (std::size_t k = r; k < e; ++k) {
          pen_x += in.chars[k].dx;
          pen_y += in.chars[k].dy;
        }
        r = e;
        continue;
      }
      // With a size of 16 and 1000 units per em the scale is 0.016, so an advance of 500 becomes 8
      // user units.
      const double scale = size / face->upem();
      std::vector<char32_t> codes;
      codes.reserve(e - r);
      for (std::size_t k = r; k < e; ++k) codes.push_back(in.chars[k].code);
      const std::vector<font_engine::Glyph> glyphs = face->shape(codes);
      const std::size_t count = glyphs.size();
      std::size_t next_char = r;  // offsets of characters up to here are applied
      for (std::size_t g = 0; g < count; ++g) {
        // Clusters count from the start of the run, so cluster 1 in a run starting at character 4
        // means character 5. The cap keeps the index inside the run.
        const std::size_t c = r + std::min<std::size_t>(glyphs[g].cluster, e - r - 1);
        // Also catches up on characters merged into an earlier glyph. If characters 0 and 1 share
        // one glyph, the dx of character 1 is applied just before the glyph of character 2.
        while (next_char <= c) {
          pen_x += in.chars[next_char].dx;
          pen_y += in.chars[next_char].dy;
          ++next_char;
        }
        // A character no face has comes out as glyph 0, the "missing"
        // box: it keeps its advance but draws nothing.
        Placed p;
        p.face = *char_face[r];
        p.gid = glyphs[g].id;
        p.x = pen_x + glyphs[g].x_offset * scale;
        // Font offsets point up and user space points down, hence the subtraction here and for the
        // advance below.
        p.y = pen_y - glyphs[g].y_offset * scale;
        p.scale = scale;
        p.rotate = in.chars[c].rotate;
        p.span = in.chars[r].span;
        if (p.gid != 0) placed.push_back(p);
        pen_x += glyphs[g].x_advance * scale;
        pen_y -= glyphs[g].y_advance * scale;
        // Spacing is added once per cluster, so a base letter and a mark set as two glyphs of one
        // cluster are not pushed apart.
        const bool last_of_cluster = g + 1 == count || glyphs[g + 1].cluster != glyphs[g].cluster;
        if (last_of_cluster) {
          pen_x += span.font.letter_spacing;
          if (is_space_char(in.chars[c].code)) pen_x += span.font.word_spacing;
        }
      }
      // Characters merged into the run's last glyph have no later glyph to apply their offsets, so
      // that happens here.
      while (next_char < e) {
        pen_x += in.chars[next_char].dx;
        pen_y += in.chars[next_char].dy;
        ++next_char;
      }
      r = e;
    }
    // Anchor the chunk.
    const double width = pen_x - start_x;
    double shift = 0.0;
    if (out.chunks.back().anchor == svg_tree::TextAnchor::Middle) shift = -width / 2.0;
    if (out.chunks.back().anchor == svg_tree::TextAnchor::End) shift = -width;
    for (std::size_t g = first_glyph; g < placed.size(); ++g) placed[g].x += shift;
    // The pen moves along, so a following chunk without its own x starts at the end of the shifted
    // text.
    pen_x += shift;
    a = b;
  }

  // Outlines: one path per run of glyphs of one span in one face.
  std::size_t g = 0;
  // Groups ignore chunk borders: adjacent glyphs of the same span and face share a path even when
  // they come from different chunks.
  while (g < placed.size()) {
    std::size_t h = g + 1;
    while (h < placed.size() && placed[h].span == placed[g].span && placed[h].face == placed[g].face) ++h;
    const Span& span = in.spans[placed[g].span];
    svg_tree::Path path;
    ShapingFace* face = impl_->face(placed[g].face);
    for (std::size_t k = g; k < h && face; ++k) {
      const Placed& p = placed[k];
      DrawTarget t;
      t.out = &path.data;
      // Font units (y up) → user space (y down) at the glyph's origin, then
      // the glyph's rotation about that origin.
      geom2d::Affine2 m{p.scale, 0.0, 0.0, -p.scale, 0.0, 0.0};
      if (p.rotate != 0.0) m = geom2d::affine2_compose(geom2d::affine2_rotate(p.rotate), m);
      // With scale 0.016 and the glyph at (100, 50), font point (500, 700) becomes (8, -11.2) and
      // then, unrotated, (108, 38.8).
      t.m = geom2d::affine2_compose(geom2d::affine2_translate(p.x, p.y), m);
      draw_glyph(*face, p.gid, t);
    }
    // Glyphs without contours, such as a space, add no verbs; a group made only of those yields no
    // path.
    if (!path.data.empty()) {
      path.fill = span.fill;
      path.stroke = span.stroke;
      path.visible = span.visible && (path.fill || path.stroke);
      out.paths.push_back(std::move(path));
    }
    g = h;
  }
  return out;
}

}  // namespace corvantile::svg_text
