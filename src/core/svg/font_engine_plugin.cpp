// The one file that talks to FreeType and HarfBuzz: the plug-in library
// behind font_engine, opened on the first font read or shaped.
#include "core/svg/font_engine_plugin.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <optional>

#include "core/util/utf8.h"

namespace corvantile::font_engine {

namespace {

// One FreeType library for the scope of a call.
class FtLibrary {
 public:
  FtLibrary() {
    // A failed start leaves a null handle, which FtFace and read_faces test before they use it.
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
  }
  ~FtLibrary() {
    if (lib_) FT_Done_FreeType(lib_);
  }
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_ = nullptr;
};

// Owns one FreeType face; get() is null when the library or the font could not be opened. It has
// to be destroyed before its library, because FT_Done_FreeType also frees the faces still open in
// it.
class FtFace {
 public:
  FtFace(FT_Library lib, const std::string& path, std::string_view data, FT_Long index) {
    if (!lib) return;
    FT_Error err = 0;
    // FreeType reads a memory font in place, so the bytes behind data must outlive this object.
    if (path.empty()) {
      err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()),
                               static_cast<FT_Long>(data.size()), index, &face_);
    } else {
      err = FT_New_Face(lib, path.c_str(), index, &face_);
    }
    if (err != 0) face_ = nullptr;
  }
  ~FtFace() {
    if (face_) FT_Done_Face(face_);
  }
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// A name record as UTF-8; none when its encoding is not one we read.
std::optional<std::string> decode_name(const FT_SfntName& n) {
  std::string out;
  const bool utf16 = n.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                     (n.platform_id == TT_PLATFORM_MICROSOFT &&
                      (n.encoding_id == TT_MS_ID_UNICODE_CS || n.encoding_id == TT_MS_ID_SYMBOL_CS ||
                       n.encoding_id == TT_MS_ID_UCS_4));
  if (utf16) {
    // Each unit is a big-endian byte pair; an odd byte at the end is ignored.
    for (FT_UInt i = 0; i + 1 < n.string_len; i += 2) {
      char32_t u = static_cast<char32_t>((n.string[i] << 8) | n.string[i + 1]);
      // A high surrogate followed by a low one makes one character: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, and the extra step skips the second unit. An unpaired
      // surrogate is passed to append as it stands.
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < n.string_len) {
        const char32_t lo = static_cast<char32_t>((n.string[i + 2] << 8) | n.string[i + 3]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      utf8::append(out, u);
    }
    return out;
  }
  if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN) {
    for (FT_UInt i = 0; i < n.string_len; ++i) {
      if (n.string[i] >= 0x80) return std::nullopt;  // only the ASCII part of Mac Roman is read
      out.push_back(static_cast<char>(n.string[i]));
    }
    return out;
  }
  return std::nullopt;
}

bool is_us_english(const FT_SfntName& n) {
  // Apple Unicode records count as English whatever their language id, so they come before
  // Microsoft names in other languages.
  return (n.platform_id == TT_PLATFORM_MICROSOFT && n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) ||
         n.platform_id == TT_PLATFORM_APPLE_UNICODE;
}

// The names of one name id: the Unicode records (Mac Roman ones only when
// there are none), US English first, then the rest in table order.
std::vector<std::string> names_with_id(FT_Face face, FT_UShort name_id) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  std::vector<std::string> english, others, mac;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != name_id) continue;
    auto s = decode_name(n);
    if (!s) continue;
    if (n.platform_id == TT_PLATFORM_MACINTOSH) {
      mac.push_back(std::move(*s));
    } else {
      (is_us_english(n) ? english : others).push_back(std::move(*s));
    }
  }
  if (english.empty() && others.empty()) return mac;
  for (std::string& s : others) english.push_back(std::move(s));
  return english;
}

std::vector<std::string> family_names(FT_Face face) {
  std::vector<std::string> names = names_with_id(face, TT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (names.empty()) names = names_with_id(face, TT_NAME_ID_FONT_FAMILY);
  // The last resort is the family name FreeType worked out itself, which may be null; the list
  // then stays empty.
  if (names.empty() && face->family_name) names.emplace_back(face->family_name);
  return names;
}

font_db::FaceInfo describe(FT_Face face) {
  font_db::FaceInfo info;
  info.families = family_names(face);
  if (const char* ps = FT_Get_Postscript_Name(face)) info.post_script_name = ps;
  info.monospaced = FT_IS_FIXED_WIDTH(face);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF. Weight and slant then come from the
  // face's style flags, and the width keeps its default.
  if (os2 && os2->version != 0xFFFF) {
    unsigned w = os2->usWeightClass;
    // A weight class of 7 becomes 700, while 0 counts as unset and becomes 400 below.
    if (w >= 1 && w <= 9) w *= 100;  // an old 1…9 scale
    info.weight = static_cast<std::uint16_t>(std::clamp(w == 0 ? 400u : w, 1u, 1000u));
    info.stretch = static_cast<std::uint16_t>(
        std::clamp<unsigned>(os2->usWidthClass == 0 ? 5 : os2->usWidthClass, 1, 9));
    // Bit 0 is italic and wins over bit 9, oblique, which is defined only from table version 4 on
    // and is therefore ignored in older tables.
    if (os2->fsSelection & 0x0001) {
      info.style = font_db::Style::Italic;
    } else if (os2->version >= 4 && (os2->fsSelection & 0x0200)) {
      info.style = font_db::Style::Oblique;
    }
  } else {
    info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC) info.style = font_db::Style::Italic;
  }
  return info;
}

// The draw callbacks receive as data the pointer that draw() gives HarfBuzz. The casts are valid
// only because draw() passes the address of an OutlineSink, not of some other type.
void draw_move(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<OutlineSink*>(data)->move_to(x, y);
}
void draw_line(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<OutlineSink*>(data)->line_to(x, y);
}
void draw_quad(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  static_cast<OutlineSink*>(data)->quad_to(cx, cy, x, y);
}
void draw_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y,
                float x, float y, void*) {
  static_cast<OutlineSink*>(data)->cubic_to(c1x, c1y, c2x, c2y, x, y);
}
void draw_close(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  static_cast<OutlineSink*>(data)->close();
}

hb_draw_funcs_t* draw_funcs() {
  // Built once, on the first glyph drawn, and shared by later calls. Being immutable it can serve
  // several threads, and it is not destroyed before the process ends.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, draw_move, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, draw_line, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, draw_quad, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, draw_cubic, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, draw_close, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

std::vector<font_db::FaceInfo> read_faces(const std::string& path, std::string_view data) {
  std::vector<font_db::FaceInfo> out;
  // Declared before the faces, so that it is destroyed after them.
  FtLibrary lib;
  if (!lib.get()) return out;
  FT_Long count = 0;
  {
    // Face index -1 makes FreeType check the format and report the number of faces without loading
    // a particular one. The probe is closed before the real faces are opened.
    FtFace probe(lib.get(), path, data, -1);
    if (!probe.get()) return out;
    count = probe.get()->num_faces;
  }
  // The count comes from the file, so it is bounded before it drives the loop.
  count = std::clamp<FT_Long>(count, 0, 4096);
  for (FT_Long i = 0; i < count; ++i) {
    FtFace f(lib.get(), path, data, i);
    // A skipped face leaves a gap: if face 1 of three is unusable, the results carry the indexes 0
    // and 2, which still are positions in the file.
    if (!f.get() || !FT_IS_SFNT(f.get()) || !FT_IS_SCALABLE(f.get())) continue;
    font_db::FaceInfo info = describe(f.get());
    info.index = static_cast<std::uint32_t>(i);
    out.push_back(std::move(info));
  }
  return out;
}

// What the opaque pointer in the entry table stands for. The three HarfBuzz references are taken
// in open_face and given back in close_face.
struct Face {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  unsigned upem = 1000;
};

const Face& face_of(const void* f) {
  return *static_cast<const Face*>(f);
}

void* open_face(const std::string& bytes, unsigned index) {
  auto* d = new Face;
  // Read-only mode lets HarfBuzz use the caller's bytes without a copy, so they must stay alive
  // and unchanged until close_face. Creation functions return an empty object instead of null on
  // failure; bad bytes therefore show up later as a glyph count of 0.
  d->blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                           nullptr, nullptr);
  d->face = hb_face_create(d->blob, index);
  d->font = hb_font_create(d->face);
  d->upem = hb_face_get_upem(d->face);
  if (d->upem == 0) d->upem = 1000;
  // With the scale equal to the units per em, advances, offsets and outlines come out in font
  // units.
  hb_font_set_scale(d->font, static_cast<int>(d->upem), static_cast<int>(d->upem));
  return d;
}

void close_face(void* f) {
  auto* d = static_cast<Face*>(f);
  hb_font_destroy(d->font);
  hb_face_destroy(d->face);
  hb_blob_destroy(d->blob);
  delete d;
}

std::uint32_t glyph_count(const void* f) {
  return hb_face_get_glyph_count(face_of(f).face);
}

bool has_glyph(const void* f, char32_t code) {
  // Looks only at the character map: 0 means that the font maps no glyph to the character.
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(face_of(f).font, code, &g) != 0;
}

unsigned upem(const void* f) {
  return face_of(f).upem;
}

std::vector<Glyph> shape(const void* f, std::span<const char32_t> text) {
  std::vector<std::uint32_t> codes(text.begin(), text.end());
  hb_buffer_t* buf = hb_buffer_create();
  // The item covers the whole text from offset 0, so each cluster value is an index into text.
  hb_buffer_add_utf32(buf, codes.data(), static_cast<int>(codes.size()), 0, static_cast<int>(codes.size()));
  hb_buffer_guess_segment_properties(buf);
  // No feature list is given, which leaves the shaper's default features on.
  hb_shape(face_of(f).font, buf, nullptr, 0);
  unsigned count = 0;
  // Both arrays belong to the buffer and run in parallel, so they are copied out before it is
  // destroyed. After shaping, codepoint holds a glyph index and no longer a character.
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  std::vector<Glyph> out(count);
  for (unsigned g = 0; g < count; ++g) {
    out[g] = {info[g].codepoint, info[g].cluster, pos[g].x_advance,
              pos[g].y_advance,  pos[g].x_offset, pos[g].y_offset};
  }
  hb_buffer_destroy(buf);
  return out;
}

void draw(const void* f, std::uint32_t glyph, OutlineSink& sink) {
#if HB_VERSION_ATLEAST(7, 0, 0)
  hb_font_draw_glyph(face_of(f).font, glyph, draw_funcs(), &sink);
#else
  hb_font_get_glyph_shape(face_of(f).font, glyph, draw_funcs(), &sink);
#endif
}

// The initialisers are positional: their order must follow the members of PluginApi, and
// kPluginVersion has to stay first.
constexpr PluginApi kApi{kPluginVersion, &read_faces, &open_face, &close_face, &glyph_count,
                         &has_glyph,     &upem,       &shape,     &draw};

}  // namespace

}  // namespace corvantile::font_engine

extern "C" __attribute__((visibility("default"))) const void* corvantile_font_engine_entry() {
  // The table is a constant with static storage, so the pointer stays valid for as long as the
  // library is loaded.
  return &corvantile::font_engine::kApi;
}
